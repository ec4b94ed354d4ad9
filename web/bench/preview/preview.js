// Preview benchmark, run in the real window by the window driver: for each fixture, the time from the
// load button's click (the open dialog answers at once) to the preview drawn with every row, split at
// the moment the rows reach the document (the page's own work before it, the engine's style, layout
// and paint after it); the time of a status-only redraw (a cancelled open) with those rows on screen;
// and the time to draw the preview scrolled to its middle. The runner prints the times and their
// ratios to the 1,000-cue baseline measured in the same window.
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
  // Mutation callbacks run right after the commit that inserts the rows, before the engine lays them out.
  let inserted = 0;
  const observer = new MutationObserver(() => {
    if (inserted === 0 && bodyRowCount() === count) inserted = performance.now();
  });
  observer.observe(document.getElementById("root"), { childList: true, subtree: true });
  const start = performance.now();
  byText("button", "SRTを読み込む").click();
  await until(() => bodyRowCount() === count && status() === `${count}件のセリフを読み込みました`);
  await painted();
  const load = performance.now() - start;
  observer.disconnect();

  await test.answerOpen(null);
  const redrawStart = performance.now();
  byText("button", "SRTを読み込む").click();
  await until(() => status() === "ファイル選択がキャンセルされました");
  await painted();
  const statusOnly = performance.now() - redrawStart;

  const box = document.querySelector("table").parentElement;
  const scrollStart = performance.now();
  box.scrollTop = (box.scrollHeight - box.clientHeight) / 2;
  await painted();
  const scroll = performance.now() - scrollStart;

  results.push({
    count,
    loadMs: Math.round(load),
    insertedMs: Math.round(inserted - start),
    statusOnlyMs: Math.round(statusOnly),
    scrollMs: Math.round(scroll),
  });
}
await test.done({ ok: true, failures: [], results });
