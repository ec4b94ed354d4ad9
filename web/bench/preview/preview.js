// Preview benchmark, run in the real window by the window driver: for each fixture, the time from the
// load button's click (the open dialog answers at once) to the preview drawn with every row, and the
// time of a status-only redraw (a cancelled open) with those rows on screen. The runner prints the
// times and their ratios to the 1,000-cue baseline measured in the same window.
const dir = test.env.dir;
const counts = test.env.counts.split(",").map(Number);
const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const status = () => (document.querySelector('[role="status"]') || {}).textContent || "";
const bodyRowCount = () => document.querySelectorAll("tbody tr").length;
// Two animation frames: the first runs before the paint that shows the new rows, the second after it.
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function until(predicate) {
  while (!predicate()) await new Promise((resolve) => setTimeout(resolve, 0));
}

await test.waitFor(() => byText("button", "SRTを読み込む"), "the load button");
const results = [];
for (const count of counts) {
  await test.answerOpen(`${dir}/cues-${count}.srt`);
  const start = performance.now();
  byText("button", "SRTを読み込む").click();
  await until(() => bodyRowCount() === count && status() === `${count}件のセリフを読み込みました`);
  await painted();
  const load = performance.now() - start;

  await test.answerOpen(null);
  const redrawStart = performance.now();
  byText("button", "SRTを読み込む").click();
  await until(() => status() === "ファイル選択がキャンセルされました");
  await painted();
  const statusOnly = performance.now() - redrawStart;

  results.push({ count, loadMs: Math.round(load), statusOnlyMs: Math.round(statusOnly) });
}
await test.done({ ok: true, failures: [], results });
