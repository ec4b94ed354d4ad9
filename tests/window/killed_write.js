// A save killed with SIGKILL while its bytes go to disk: the driver kills itself the moment the
// write holds a file in the target's folder; the runner then finds the old file whole and nothing
// beside it. Reaching the end of this script means the kill never came.
const bridge = window.__KADENZA__;
const folder = test.env.dir + "/kill";
await test.answerSave(folder + "/list.xlsx");
const target = await bridge.invoke("plugin:dialog|save", { options: {} });
await test.killWhenWriting(folder, "list.xlsx");
const payload = new Uint8Array(64 * 1024 * 1024).fill(0x6e);
const result = await bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(target) }).then(() => "written", (e) => String(e));
await test.done({ ok: false, failures: ["the write ended before it could be killed: " + result] });
