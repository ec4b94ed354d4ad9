// Workbook benchmark, run inside the application's window by the window driver (bundled by run.py
// with the page's own modules). Five modes:
//   job: the first export of a session in this fresh window, timed whole: the read through the bridge,
//     decoding, parsing, the rows at 29.97 fps drop-frame, buildWorkbook and the write through the
//     bridge. The dialogs are answered first and not timed; the job starts once the page has been
//     idle for `settle` ms, as it is while the user picks the file in the open dialog.
//   threshold: where a part is compressed fastest (see `threshold`).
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
import { buildWorkbook, layoutWorkbook, prepareExportWhenIdle } from "../../web/src/workbook";
import { Deflater, localDeflaters } from "../../web/src/xlsx/deflate";
import { writeXlsx } from "../../web/src/xlsx/write";
import { RemoteDeflate } from "../../web/src/xlsx/deflate-worker";
import DeflateWorker from "../../web/src/xlsx/deflate.worker?worker&inline";

const bridge = window.__KADENZA__;
// As the page itself does at its start: this bundle has its own copy of the serialiser and its pool.
prepareExportWhenIdle();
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

async function job() {
  const count = Number(test.env.counts);
  const path = `${test.env.dir}/cues-${count}.srt`;
  const out = `${test.env.dir}/job-${count}.xlsx`;
  await test.answerOpen(path);
  await bridge.invoke("plugin:dialog|open", { options: { multiple: false } });
  await test.answerSave(out);
  await bridge.invoke("plugin:dialog|save", { options: {} });
  await test.sleep(Number(test.env.settle ?? 1000));
  const marks = [performance.now()];
  const bytes = await bridge.invoke("plugin:fs|read_text_file", { path });
  marks.push(performance.now());
  const rows = buildSpottingRows(parseSrt(decodeSrtBytes(bytes)), 29.97, true);
  marks.push(performance.now());
  const workbook = await buildWorkbook(rows);
  marks.push(performance.now());
  await bridge.invokeRaw("plugin:fs|write_file", workbook, { path: encodeURIComponent(out), options: "{}" });
  marks.push(performance.now());
  const [readMs, rowsMs, buildMs, writeMs] = marks.slice(1).map((mark, i) => mark - marks[i]);
  return [{ count, jobMs: marks[4] - marks[0], readMs, rowsMs, buildMs, writeMs, bytes: workbook.length }];
}

// One part of `size` bytes, cut from the worksheet markup in chunks, compressed on this thread, in a
// worker started for it, and in a worker that has compressed before; each from the first chunk to
// the result, all chunks at once (no generation to overlap with).
async function threshold() {
  const rows = await readRows(`${test.env.dir}/cues-${test.env.counts}.srt`);
  const kept = collecting(true);
  await writeXlsx(layoutWorkbook(rows), () => new Date(), kept);
  const sheet = kept.parts[0].chunks;
  const total = sheet.reduce((sum, chunk) => sum + chunk.length, 0);
  const cut = (size) => {
    const out = [];
    for (let i = 0, left = Math.min(size, total); left > 0; i++, left -= sheet[i - 1].length) out.push(sheet[i].slice(0, Math.min(left, sheet[i].length)));
    return out;
  };
  const inWorker = async (worker, chunks) => {
    const stream = new RemoteDeflate(worker, false, () => {});
    for (const chunk of chunks) stream.push(chunk.slice());
    stream.end();
    await stream.result;
  };
  const onPage = (chunks) => {
    const d = new Deflater();
    for (const chunk of chunks) d.push(chunk);
    d.finish();
  };
  const sizes = [4096, 16384, 65536, 131072, 262144, 1 << 20, 4 << 20].filter((s) => s <= total);
  const results = [];
  const warm = new DeflateWorker();
  await inWorker(warm, cut(1 << 20));
  const firstPage = timed(() => onPage(cut(sizes[0])))[0];
  for (let i = 0; i < 3; i++) onPage(cut(1 << 20));
  for (const size of sizes) {
    const chunks = cut(size);
    const page = [], hot = [], cold = [];
    for (let r = 0; r < 5; r++) {
      page.push(timed(() => onPage(chunks))[0]);
      let start = performance.now();
      await inWorker(warm, chunks);
      hot.push(performance.now() - start);
      start = performance.now();
      const fresh = new DeflateWorker();
      await inWorker(fresh, chunks);
      cold.push(performance.now() - start);
      fresh.terminate();
    }
    results.push({ size, pageMs: median(page), warmWorkerMs: median(hot), newWorkerMs: median(cold) });
  }
  warm.terminate();
  return [{ firstPageMs: firstPage, sizes: results }];
}

export async function run() {
  const modes = { timing, memory, screen, job, threshold };
  const results = await modes[test.env.mode]();
  await test.done({ ok: true, results });
}
