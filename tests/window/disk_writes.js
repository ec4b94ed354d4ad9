// Saves in place on nearly full real file systems: the runner starts the shell as an unprivileged
// user with each case's file (the user's own) in a folder that takes no new file. A save either
// writes the whole new content or fails with the system's text; the runner then compares each
// file's bytes and each disk's free space with what they were.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const full = (path) => "failed to write bytes to file at path: " + path + " with error: No space left on device (os error 28)";
for (const c of JSON.parse(test.env.cases)) {
  await test.answerSave(c.path);
  check((await bridge.invoke("plugin:dialog|save", { options: {} })) === c.path, c.name + ": the save dialog answers the picked path");
  const payload = new Uint8Array(c.size).fill(c.byte);
  const written = await bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(c.path) }).then(() => null, (e) => String(e));
  if (c.expect === "written") check(written === null, c.name + ": the save succeeds: " + written);
  else check(written === full(c.path), c.name + ": the save fails with the system's text: " + written);
}
await test.done({ ok: failures.length === 0, failures, check: "disks" });
