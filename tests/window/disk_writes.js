// Saves on nearly full real file systems: the runner starts the shell as an unprivileged user with
// each case's file (the user's own) in a folder that takes no new file or in one that does. A save
// either writes the whole new content or fails with the system's text; the runner then compares
// each file's bytes, what lies beside it and each disk's free space with what they were. A race
// case saves its file twice at once, round after round: both saves succeed and the file holds one
// of the two contents whole.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const save = (c, size, byte) => bridge.invokeRaw("plugin:fs|write_file", new Uint8Array(size).fill(byte), { path: encodeURIComponent(c.path) })
  .then(() => null, (e) => String(e));
const holdsOneWhole = (bytes, c) => [[c.size, c.byte], [c.other, c.otherByte]]
  .some(([size, byte]) => bytes.length === size && bytes.every((v) => v === byte));
for (const c of JSON.parse(test.env.cases)) {
  await test.answerSave(c.path);
  check((await bridge.invoke("plugin:dialog|save", { options: {} })) === c.path, c.name + ": the save dialog answers the picked path");
  if (c.expect === "race") {
    for (let round = 0; round < c.rounds; round++) {
      const [first, second] = round % 2 ? [[c.other, c.otherByte], [c.size, c.byte]] : [[c.size, c.byte], [c.other, c.otherByte]];
      const both = await Promise.all([save(c, ...first), save(c, ...second)]);
      check(both.every((e) => e === null), c.name + ", round " + round + ": both saves succeed: " + both);
      const back = await bridge.invoke("plugin:fs|read_text_file", { path: c.path });
      check(holdsOneWhole(back, c), c.name + ", round " + round + ": the file holds one whole version (" + back.length + " bytes)");
    }
    continue;
  }
  const written = await save(c, c.size, c.byte);
  if (c.error === null) check(written === null, c.name + ": the save succeeds: " + written);
  else check(written === c.error, c.name + ": the save fails with the system's text: " + written);
}
await test.done({ ok: failures.length === 0, failures, check: "disks" });
