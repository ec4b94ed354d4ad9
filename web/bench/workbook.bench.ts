// Workbook throughput: buildWorkbook on 1,000, 10,000 and 100,000 generated rows (about 15% with
// italic runs), against XlsxWriter writing the same list in the same run. Each size is measured in
// a fresh Node process (the page's modules bundled once with Vite) so that its peak memory is its
// own: median time, peak RSS above the process's baseline, bytes out; then the peer's median.
// Prints a table and the 10k → 100k time ratio (about 10 when growth is linear). Reports only.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import { bench, describe } from "vitest";
import type { SpottingRow } from "../src/srt";
import { framesToSmpte } from "../src/timecode";
import { buildWorkbook } from "../src/workbook";

const SIZES = [1_000, 10_000, 100_000];
const RUNS: Record<number, number> = { 1_000: 21, 10_000: 9, 100_000: 5 };
const SYSTEM_PYTHON = "/usr/bin/python3";
const here = resolve(__dirname);

type Row = [no: string, start: string, end: string, duration: string, dialog: string];

// Subtitles as a list carries them: one or two lines, Japanese and English, every 7th cue italic.
function generateRows(count: number): Row[] {
  const rows: Row[] = [];
  for (let i = 0; i < count; i++) {
    const start = i * 71;
    const end = start + 55 + (i % 40);
    const dialog =
      i % 7 === 3
        ? `<i>心の声 ${i}</i>\nThat was close.`
        : i % 5 === 0
          ? `ありがとう、${i}回目。`
          : `Line ${i} of the film\nさようなら、また明日。`;
    const t = (f: number) => framesToSmpte(f, 29.97, true);
    rows.push([String(i + 1), t(start), t(end), t(end - start), dialog]);
  }
  return rows;
}

function toSpottingRows(rows: Row[]): SpottingRow[] {
  return rows.map(([no, startSmpte, endSmpte, durationSmpte, dialog]) => ({
    no,
    startTimecode: "",
    endTimecode: "",
    startSmpte,
    endSmpte,
    durationSmpte,
    startFrame: 0,
    endFrame: 0,
    durationFrames: 0,
    dialog,
  }));
}

// The child: loads the rows, measures one build's peak RSS, then the median of timed builds.
const CHILD_SOURCE = `
import { readFileSync } from "node:fs";
import { buildWorkbook } from ${JSON.stringify(join(here, "../src/workbook.ts"))};
const [path, runs] = process.argv.slice(2);
const rows = JSON.parse(readFileSync(path, "utf8")).map(([no, startSmpte, endSmpte, durationSmpte, dialog]) => ({
  no, startTimecode: "", endTimecode: "", startSmpte, endSmpte, durationSmpte, startFrame: 0, endFrame: 0, durationFrames: 0, dialog,
}));
globalThis.gc?.();
const baseline = process.memoryUsage.rss();
const bytes = (await buildWorkbook(rows)).length;
const peak = process.resourceUsage().maxRSS * 1024 - baseline;
const times = [];
for (let i = 0; i < Number(runs); i++) {
  const t0 = performance.now();
  await buildWorkbook(rows);
  times.push(performance.now() - t0);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({ medianMs: times[Math.floor(times.length / 2)], peakBytes: peak, bytes }));
`;

async function bundleChild(dir: string): Promise<string> {
  const entry = join(dir, "child-entry.ts");
  writeFileSync(entry, CHILD_SOURCE);
  await build({
    configFile: false,
    logLevel: "silent",
    root: dir,
    ssr: { noExternal: true },
    build: { ssr: entry, outDir: join(dir, "out"), minify: false, rollupOptions: { output: { entryFileNames: "child.mjs" } } },
  });
  return join(dir, "out", "child.mjs");
}

function runJson(command: string, args: string[]): Record<string, number> {
  const result = spawnSync(command, args, { encoding: "utf8", maxBuffer: 1 << 26 });
  if (result.status !== 0) throw new Error(`${command} ${args.join(" ")} failed: ${result.stderr}`);
  return JSON.parse(result.stdout.trim().split("\n").pop()!);
}

async function report(): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), "kadenza-workbook-bench-"));
  try {
    const child = await bundleChild(dir);
    const lines: string[] = [];
    const medians = new Map<number, number>();
    for (const n of SIZES) {
      const rowsFile = join(dir, `rows-${n}.json`);
      writeFileSync(rowsFile, JSON.stringify(generateRows(n)));
      const ours = runJson(process.execPath, ["--expose-gc", child, rowsFile, String(RUNS[n])]);
      const peer = runJson(SYSTEM_PYTHON, [join(here, "xlsxwriter_peer.py"), rowsFile, String(Math.min(RUNS[n], 5))]);
      medians.set(n, ours.medianMs);
      lines.push(
        `${String(n).padStart(7)} rows | ${ours.medianMs.toFixed(1).padStart(8)} ms | ${(ours.peakBytes / 2 ** 20).toFixed(1).padStart(7)} MiB peak | ` +
          `${String(ours.bytes).padStart(9)} B | peer ${peer.medianMs.toFixed(1).padStart(8)} ms, ${String(peer.bytes).padStart(9)} B | ` +
          `peer/ours ${(peer.medianMs / ours.medianMs).toFixed(1)}x`,
      );
    }
    const ratio = medians.get(100_000)! / medians.get(10_000)!;
    console.log(
      ["buildWorkbook (median, fresh process per size) vs XlsxWriter " + "(median, same rows):", ...lines, `10k → 100k time ratio: ${ratio.toFixed(2)} (10 is linear)`].join("\n"),
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Vitest's bench mode runs no afterAll, so the comparison is printed while the file loads.
await report();

describe("buildWorkbook", () => {
  for (const n of SIZES) {
    const rows = toSpottingRows(generateRows(n));
    bench(`${n} rows`, async () => {
      await buildWorkbook(rows);
    }, { iterations: RUNS[n], time: 0 });
  }
});
