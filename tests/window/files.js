// Reads and writes while the disk changes under them: a folder of the picked path swapped for a
// symlink in a loop never lets a read answer, or a write reach, a file the user did not pick; pipes
// and devices get a clear error at once and leave the workers free. The runner then checks that
// no write left anything in the never-picked folder.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const bridge = window.__KADENZA__;
const dir = test.env.dir;
const race = dir + "/race";
const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error) }));
const text = (bytes) => new TextDecoder().decode(bytes);
const pickOpen = async (path) => {
  await test.answerOpen(path);
  return bridge.invoke("plugin:dialog|open", { options: {} });
};
const pickSave = async (path) => {
  await test.answerSave(path);
  return bridge.invoke("plugin:dialog|save", { options: {} });
};

// Reads: race/pick holds the picked file; race/decoy is a symlink to race/secret.
const picked = await pickOpen(race + "/pick/cue.srt");
await test.startSwapping(race + "/pick", race + "/decoy");
const reads = { picked: 0, refused: 0, escaped: 0 };
for (let i = 0; i < 600; i++) {
  const got = await outcome(bridge.invoke("plugin:fs|read_text_file", { path: picked }));
  if (got.error !== undefined) reads.refused++;
  else if (text(got.value) === "picked\n") reads.picked++;
  else reads.escaped++;
}
const readSwaps = await test.stopSwapping();
check(reads.escaped === 0, "no read answers a file that was not picked: " + JSON.stringify(reads));
check(readSwaps > 0 && reads.refused > 0, "the swap raced the reads: " + readSwaps + " swaps, " + JSON.stringify(reads));

// Writes: race/out is the picked folder; race/trap is a symlink to race/vault.
const target = await pickSave(race + "/out/list.xlsx");
await test.startSwapping(race + "/out", race + "/trap");
const writes = { done: 0, refused: 0 };
const payload = new TextEncoder().encode("written\n");
for (let i = 0; i < 150; i++) {
  const got = await outcome(bridge.invokeRaw("plugin:fs|write_file", payload, { path: encodeURIComponent(target) }));
  writes[got.error === undefined ? "done" : "refused"]++;
}
const writeSwaps = await test.stopSwapping();
check(writeSwaps > 0 && writes.refused > 0, "the swap raced the writes: " + writeSwaps + " swaps, " + JSON.stringify(writes));

// A pipe and a device answer at once with a clear text, more of them than there are workers,
// and an ordinary read right after them still answers.
const notRegular = (path) => "failed to open file at path: " + path + " with error: not a regular file";
const pipe = await pickOpen(dir + "/pipe.srt");
const zero = await pickOpen("/dev/zero");
const special = await Promise.all([pipe, zero, pipe, zero, pipe, zero, pipe, zero].map((path) => outcome(bridge.invoke("plugin:fs|read_text_file", { path }))));
special.forEach((got, i) => check(got.error === notRegular(i % 2 ? zero : pipe), "special file " + i + " is refused: " + JSON.stringify(got)));
const ordinary = await pickOpen(dir + "/bom_invalid.srt");
const after = await outcome(bridge.invoke("plugin:fs|read_text_file", { path: ordinary }));
check(after.value instanceof Uint8Array && after.value.length === 10, "an ordinary read still answers: " + JSON.stringify(after));

await test.done({ ok: failures.length === 0, failures, check: "race", reads, writes });
