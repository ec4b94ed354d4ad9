// The export in the real window compresses the worksheet and the shared strings in workers started
// from the page's own bundle; the runner reads both written files back, checks their rows against the
// preview's and that every entry is zlib's raw DEFLATE of its content, byte for byte.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const dir = test.env.dir;
const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const status = () => (document.querySelector('[role="status"]') || {}).textContent || "";

// Counts the workers the page starts from now on, and records which workers take each export's
// chunks however early the page started them, without changing what they do.
let started = 0;
const PageWorker = window.Worker;
window.Worker = class extends PageWorker {
  constructor(...args) {
    super(...args);
    started++;
  }
};
const used = [];
const post = PageWorker.prototype.postMessage;
PageWorker.prototype.postMessage = function (message, transfer) {
  const current = used[used.length - 1];
  if (message && message.chunk && current && !current.includes(this)) current.push(this);
  return post.call(this, message, transfer);
};

await test.waitFor(() => byText("button", "SRTを読み込む"), "the load button");
// The page starts its workers in the first task after its first frame, long before a user's first export.
await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
await test.answerOpen(dir + "/many_cues.srt");
byText("button", "SRTを読み込む").click();
await test.waitFor(() => status().includes("3000件のセリフを読み込みました"), "the loaded status", 60000);

const startedBefore = [];
for (const name of ["first.xlsx", "second.xlsx"]) {
  used.push([]);
  startedBefore.push(started);
  await test.answerSave(dir + "/" + name);
  byText("button", "Excelで書き出す").click();
  await test.waitFor(() => status() === "保存完了: " + dir + "/" + name, "the saved status of " + name, 60000);
}
// Two workers for the first export, kept for the second, which starts none.
check(used[0].length === 2, "workers that took the first export's parts: " + used[0].length);
check(used[1].length === 2 && used[1].every((worker) => used[0].includes(worker)), "the second export's workers are the first's");
check(started <= 2 && started === startedBefore[1], "workers started: " + started + ", before the second export: " + startedBefore[1]);
const rows = Array.from(document.querySelectorAll("tbody tr")).map((tr) => Array.from(tr.querySelectorAll("td")).slice(0, 5).map((td) => td.textContent.trim()));
check(rows.length === 3000, "preview rows: " + rows.length);
await test.done({ ok: failures.length === 0, failures, check: "deflate", files: [dir + "/first.xlsx", dir + "/second.xlsx"], rows });
