// Workbook benchmark, run inside the application's window by the window driver (bundled by run.py
// with the page's own modules). Two modes:
//   timing: for each fixture, read through the bridge and turned into rows at 29.97 fps drop-frame as
//     the page does, then buildWorkbook timed (median), and on the same rows its parts timed one by one
//     on this thread: the layout of the sheet, the XML generation, the DEFLATE of the two large parts. The rows
//     go back to a file for the peers. The bytes of the page's default path (compression in workers,
//     where the page has them) are checked against those of compression on the page's thread.
//   memory: the largest fixture loaded through the screen itself; once its preview is drawn the web
//     process's peak memory is reset, the export is run through the screen, and the peak read back.
//   screen: each fixture loaded through the screen and, with its preview drawn, exported through it:
//     the times from the click to the first frame, to the save dialog's request and to the final
//     status drawn.
import { buildSpottingRows, decodeSrtBytes, parseSrt } from "../../web/src/srt";
import { buildWorkbook, layoutWorkbook } from "../../web/src/workbook";
import { Deflater, localDeflaters } from "../../web/src/xlsx/deflate";
import { writeXlsx } from "../../web/src/xlsx/write";

const bridge = window.__KADENZA__;
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function readRows(path) {
  await test.answerOpen(path);
  await bridge.invoke("plugin:dialog|open", { options: { multiple: false } });
  const bytes = await bridge.invoke("plugin:fs|read_text_file", { path });
  return buildSpottingRows(parseSrt(decodeSrtBytes(bytes)), 29.97, true);
}

async function writeFile(path, bytes) {
  await test.answerSave(path);
  await bridge.invoke("plugin:dialog|save", { options: {} });
  await bridge.invokeRaw("plugin:fs|write_file", bytes, { path: encodeURIComponent(path), options: "{}" });
}

function timed(fn) {
  const start = performance.now();
  const value = fn();
  return [performance.now() - start, value];
}

// Streams that only take the large parts' chunks in: kept when asked, otherwise handed straight
// back to be written into again. The serialiser then does everything but compressing them.
function collecting(keep) {
  const parts = [];
  return {
    parts,
    open(headLater) {
      const part = { chunks: [], head: undefined, headLater };
      let last = null;
      parts.push(part);
      return {
        result: Promise.resolve({ data: new Uint8Array(0), crc: 0, size: 0 }),
        push: (chunk) => (keep ? part.chunks.push(chunk) : (last = chunk)),
        spare: () => (last ? new Uint8Array(last.buffer) : null),
        end: (head) => (part.head = head),
        caughtUp: () => null,
        abort: () => {},
      };
    },
  };
}

// The serialiser's two halves apart, on this thread: generating every part's bytes, then deflating
// the two large ones (the small ones take well under a millisecond).
async function split(rows) {
  const [layoutMs, workbook] = timed(() => layoutWorkbook(rows));
  const clock = () => workbook.created;
  const start = performance.now();
  await writeXlsx(workbook, clock, collecting(false));
  const generationMs = performance.now() - start;
  const kept = collecting(true);
  await writeXlsx(workbook, clock, kept);
  const [sheet, strings] = kept.parts.map((part) => {
    const chunks = part.head ? [part.head, ...part.chunks] : part.chunks;
    const [ms] = timed(() => {
      const deflater = new Deflater();
      for (const chunk of chunks) deflater.push(chunk);
      deflater.finish();
    });
    return { ms, bytes: chunks.reduce((sum, chunk) => sum + chunk.length, 0) };
  });
  return {
    layoutMs,
    generationMs,
    deflateMs: sheet.ms + strings.ms,
    sheetDeflateMs: sheet.ms,
    stringsDeflateMs: strings.ms,
    sheetBytes: sheet.bytes,
    stringsBytes: strings.bytes,
  };
}

async function timing() {
  const results = [];
  for (const count of test.env.counts.split(",").map(Number)) {
    const rows = await readRows(`${test.env.dir}/cues-${count}.srt`);
    const runs = count >= 100_000 ? 5 : count >= 10_000 ? 9 : 21;
    const bytes = await buildWorkbook(rows); // warm-up
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = performance.now();
      await buildWorkbook(rows);
      times.push(performance.now() - start);
    }
    const splits = [];
    for (let i = 0; i < Math.min(runs, 3); i++) splits.push(await split(rows));
    const parts = Object.fromEntries(Object.keys(splits[0]).map((key) => [key, median(splits.map((s) => s[key]))]));
    const workbook = layoutWorkbook(rows);
    const clock = () => workbook.created;
    const [usual, onThisThread] = [await writeXlsx(workbook, clock), await writeXlsx(workbook, clock, localDeflaters)];
    const identical = usual.length === onThisThread.length && usual.every((b, i) => b === onThisThread[i]);
    const peerRows = rows.map((r) => [r.no, r.startSmpte, r.endSmpte, r.durationSmpte, r.dialog]);
    await writeFile(`${test.env.dir}/rows-${count}.json`, new TextEncoder().encode(JSON.stringify(peerRows)));
    results.push({ count, medianMs: median(times), bytes: bytes.length, identical, workers: typeof Worker !== "undefined", ...parts });
  }
  return results;
}

const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
const status = () => (document.querySelector('[role="status"]') || {}).textContent || "";
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function memory() {
  const count = Number(test.env.counts.split(",").pop());
  await test.waitFor(() => byText("button", "SRTを読み込む"), "the load button");
  await loadThroughScreen(count);
  await test.sleep(1000);
  const before = await test.post({ op: "webProcessMemory", value: true });
  await test.answerSave(`${test.env.dir}/export-${count}.xlsx`);
  const start = performance.now();
  byText("button", "Excelで書き出す").click();
  await test.waitFor(() => status().startsWith("保存完了: "), "the saved status", 600_000);
  const exportMs = performance.now() - start;
  const after = await test.post({ op: "webProcessMemory", value: false });
  return [{ count, exportMs, rssBefore: before.rss, peak: after.peak, growth: after.peak - before.rss }];
}

// Loads a fixture through the screen at 29.97 fps drop-frame and waits for its preview drawn.
async function loadThroughScreen(count) {
  const select = document.querySelector("select");
  const drop = Array.from(select.options).find((o) => o.textContent === "29.97 fps (NTSC / Drop-Frame)");
  if (select.value !== drop.value) {
    select.value = drop.value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }
  await test.answerOpen(`${test.env.dir}/cues-${count}.srt`);
  byText("button", "SRTを読み込む").click();
  await test.waitFor(() => document.querySelectorAll("tbody tr").length === count && status().includes(`${count}件`), "the preview", 600_000);
  await painted();
}

// An export through the screen with the preview drawn: from the click to the first frame after it
// (the one that draws the building status), to the status that announces the save dialog (set as the
// dialog is asked for), and to the final status drawn.
async function screenExport(count) {
  await test.answerSave(`${test.env.dir}/screen-${count}.xlsx`);
  const seen = {};
  const box = document.querySelector('[role="status"]');
  const observer = new MutationObserver(() => (seen[status()] ??= performance.now()));
  observer.observe(box, { childList: true, subtree: true, characterData: true });
  let firstFrame = 0;
  const start = performance.now();
  requestAnimationFrame(() => (firstFrame = performance.now()));
  byText("button", "Excelで書き出す").click();
  await test.waitFor(() => status().startsWith("保存完了: "), "the saved status", 600_000);
  await painted();
  const end = performance.now();
  observer.disconnect();
  return { firstFrameMs: firstFrame - start, saveDialogMs: seen["保存先を選択してください..."] - start, savedDrawnMs: end - start };
}

async function screen() {
  await test.waitFor(() => byText("button", "SRTを読み込む"), "the load button");
  const results = [];
  for (const count of test.env.counts.split(",").map(Number)) {
    await loadThroughScreen(count);
    await test.sleep(300);
    results.push({ count, ...(await screenExport(count)) });
  }
  return results;
}

export async function run() {
  const modes = { timing, memory, screen };
  const results = await modes[test.env.mode]();
  await test.done({ ok: true, results });
}
