// A file the user may write, in a folder the user may not write (the runner starts the shell as
// an unprivileged user): the save still succeeds and the file holds exactly the sent bytes.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const folder = test.env.dir + "/locked";
await test.answerSave(folder + "/list.xlsx");
const target = await bridge.invoke("plugin:dialog|save", { options: {} });
const payload = new Uint8Array(70000).map((_, i) => (i * 7) & 0xff);
const written = await bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(target) }).then(() => null, (e) => String(e));
check(written === null, "the save succeeds: " + written);
const back = await bridge.invoke("plugin:fs|read_text_file", { path: target });
check(back.length === payload.length && back.every((v, i) => v === payload[i]), "the file holds the sent bytes");
await test.done({ ok: failures.length === 0, failures, check: "locked" });
