// Loads and re-reads at once in the real window, with reads held the way a slow network share holds
// them (the driver's gate): the load the user started last decides what is shown, and a load that
// loaded nothing leaves a pending re-read's result to be shown.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const dir = test.env.dir;
const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const status = () => (document.querySelector('[role="status"]') || {}).textContent || "";
const fileLine = () => { const label = byText("span", "読み込みファイル:"); return label ? label.parentElement.textContent : null; };
const loadButton = () => byText("button", "SRTを読み込む");
const bodyRows = () => Array.from(document.querySelectorAll("tbody tr"));
const dialogs = () => bodyRows().map((tr) => tr.cells[4].textContent);
const idle = () => !loadButton().disabled;
const screen = () => JSON.stringify({ status: status(), file: fileLine(), dialogs: dialogs() });

const cue = (n, text) => `${n}\n00:00:0${n},000 --> 00:00:0${n},500\n${text}\n\n`;
const A = dir + "/a.srt", B = dir + "/b.srt", C = dir + "/c.srt";
const files = {
  [A]: cue(1, "Hello") + cue(2, "<i>Italic</i> line") + cue(3, "Three"),
  [B]: cue(1, "Other") + cue(2, "Next"),
  [C]: cue(1, "Chosen last"),
};
for (const [path, text] of Object.entries(files)) check(await test.post({ op: "writeText", value: { path, text } }), "wrote " + path);

const gate = async (path) => {
  const refused = await test.post({ op: "holdReads", value: path });
  if (refused) throw { skipped: refused };
};
const release = async (path) => check(await test.post({ op: "releaseRead", value: path }), "a read of " + path + " was held to release");
async function held(path, count) {
  for (const start = Date.now(); (await test.post({ op: "heldReads", value: path })) !== count; await test.sleep(20)) {
    if (Date.now() - start > 20000) throw new Error(`timed out waiting for ${count} held reads of ${path}`);
  }
}
async function pick(path) {
  if (path !== null) await test.answerOpen(path);
  loadButton().click();
}
function setRate(label) {
  const select = document.querySelector("select");
  select.value = Array.from(select.options).find((o) => o.textContent === label).value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
}
// Waits until no action keeps the buttons busy and `predicate` holds; on a time-out says what was shown.
async function settled(predicate, what) {
  try {
    await test.waitFor(() => idle() && predicate(), what);
  } catch (e) {
    throw new Error(e.message + "; the screen: " + screen());
  }
}

await test.waitFor(loadButton, "the load button");
try {
  await gate(B);
} catch (e) {
  if (e && e.skipped) return await test.done({ ok: true, skipped: e.skipped });
  throw e;
}

const target = dir + "/chosen_last.xlsx";
let rows = [];

// With a.srt shown, b.srt is loaded and its read held; a rate change's re-read of a.srt ends and frees
// the buttons; c.srt is loaded at once. b.srt's read ends last.
async function loadOvertakenByLaterLoad() {
  await pick(A);
  await settled(() => status() === "3件のセリフを読み込みました", "a.srt loaded");
  await pick(B);
  await test.waitFor(() => status() === "ファイルを読み込んでいます...", "b.srt being read");
  await held(B, 1);
  setRate("25 fps (PAL)");
  await settled(() => status() === "3件のセリフを読み込みました", "the re-read of a.srt");
  await pick(C);
  await settled(() => fileLine() === "読み込みファイル: c.srt|1 件|25 fps", "c.srt loaded");
  // b.srt's load shows nothing when it ends; to see when it has ended, a re-read of c.srt is held,
  // which keeps the buttons busy until b.srt's load ends and frees them.
  await gate(C);
  setRate("30 fps");
  await held(C, 1);
  check(loadButton().disabled, "the re-read of c.srt keeps the buttons busy");
  await release(B);
  await settled(() => true, "b.srt's load to end");
  check(status() === "1件のセリフを読み込みました", "the status stays c.srt's after b.srt's load ends: " + status());
  check(fileLine() === "読み込みファイル: c.srt|1 件|30 fps", "the file line stays c.srt's: " + fileLine());
  check(JSON.stringify(dialogs()) === '["Chosen last"]', "the preview stays c.srt's: " + JSON.stringify(dialogs()));
  await release(C);

  await test.answerSave(target);
  byText("button", "Excelで書き出す").click();
  await settled(() => status().startsWith("保存完了: "), "the export");
  rows = bodyRows().map((tr) => Array.from(tr.querySelectorAll("td")).slice(0, 5).map((td) => td.textContent.trim()));
  check(rows.length === 1 && rows[0][4] === "Chosen last", "the rows exported are c.srt's: " + JSON.stringify(rows));
}

// With a.srt shown, two rate changes: the first re-read ends and frees the buttons, the second is held.
// A load is cancelled, another fails to read, and a.srt grows on disk; then the held re-read ends.
async function rereadAcrossLoadsThatLoadNothing() {
  await pick(A);
  await settled(() => fileLine() === "読み込みファイル: a.srt|3 件|30 fps", "a.srt loaded again");
  await gate(A);
  setRate("50 fps");
  await held(A, 1);
  setRate("60 fps");
  await held(A, 2);
  await release(A);
  await settled(() => true, "the first re-read to end");
  await pick(null);
  await settled(() => status() === "ファイル選択がキャンセルされました", "the cancelled load");
  await pick(dir + "/gone.srt");
  await settled(() => status().startsWith("読み込みエラー: "), "the load whose read fails");
  check(await test.post({ op: "writeText", value: { path: A, text: files[A] + cue(4, "Added") } }), "a.srt grew");
  await release(A);
  await settled(() => status() === "4件のセリフを読み込みました", "the held re-read's result after the loads that loaded nothing");
  check(fileLine() === "読み込みファイル: a.srt|4 件|60 fps", "the file line shows the grown a.srt: " + fileLine());
  check(dialogs().at(-1) === "Added", "the preview shows the added cue: " + JSON.stringify(dialogs()));
}

// A step that times out ends its sequence with what was seen so far.
for (const sequence of [loadOvertakenByLaterLoad, rereadAcrossLoadsThatLoadNothing]) {
  try {
    await sequence();
  } catch (e) {
    failures.push(sequence.name + ": " + (e instanceof Error ? e.message : String(e)));
  }
}
failures.push(...(await test.post({ op: "gateFailures" })));
await test.done({ ok: failures.length === 0, failures, check: "xlsx", xlsx: target, rows });
