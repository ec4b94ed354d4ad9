// A save in place on a full disk: the runner starts the shell as an unprivileged user, with the
// picked file (the user's own) in a folder only root may write, on a small file system with no
// room left. The write must fail with the system's text and leave the old file as it was; the
// runner compares its bytes.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const target = test.env.dir + "/full/list.xlsx";
await test.answerSave(target);
check((await bridge.invoke("plugin:dialog|save", { options: {} })) === target, "the save dialog answers the picked path");
const payload = new Uint8Array(1024 * 1024).fill(0x6e);
const written = await bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(target) }).then(() => null, (e) => String(e));
const expected = "failed to write bytes to file at path: " + target + " with error: No space left on device (os error 28)";
check(written === expected, "the write fails with the system's text: " + written);
await test.done({ ok: failures.length === 0, failures, check: "full" });
