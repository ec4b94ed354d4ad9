// Reading throughput: UTF-8 decode + parseSrt + buildSpottingRows on generated files of 1k, 10k and 100k
// cues at 29.97 drop-frame (the costliest formatting). Prints the median per size, cues per second and the
// 10k → 100k time ratio (about 10 when growth is linear). Reports only; nothing here fails on a time.
import { bench, describe } from "vitest";
import { buildSpottingRows, decodeSrtBytes, parseSrt } from "../src/srt";

const SIZES = [1_000, 10_000, 100_000];

function two(v: number): string {
  return v < 10 ? "0" + v : String(v);
}

function timestamp(ms: number): string {
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${two(h)}:${two(m)}:${two(s)},${String(ms % 1000).padStart(3, "0")}`;
}

// A realistic file: CR LF line ends, one or two text lines, Japanese text and some italics markup.
function generateSrt(cues: number): Uint8Array {
  const parts: string[] = [];
  for (let i = 0; i < cues; i++) {
    const start = i * 2_317;
    const text = i % 3 === 0 ? `<i>第${i}話</i>、ありがとう。\r\nまた明日 — line ${i}` : `さようなら ${i}`;
    parts.push(`${i + 1}\r\n${timestamp(start)} --> ${timestamp(start + 1_850)}\r\n${text}\r\n\r\n`);
  }
  return new TextEncoder().encode("\ufeff" + parts.join(""));
}

const files = new Map(SIZES.map((n) => [n, generateSrt(n)]));

function readFile(bytes: Uint8Array): number {
  return buildSpottingRows(parseSrt(decodeSrtBytes(bytes)), 29.97, true).length;
}

function medianMs(bytes: Uint8Array, runs: number): number {
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    readFile(bytes);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}


// Own median over a fixed number of runs, printed while the file loads (vitest bench runs no afterAll),
// so the ratio comes from one process and one method.
function report(): void {
  for (const bytes of files.values()) readFile(bytes); // warm-up
  const medians = new Map<number, number>();
  for (const n of SIZES) {
    const bytes = files.get(n)!;
    if (readFile(bytes) !== n) throw new Error(`generated file of ${n} cues read wrongly`);
    medians.set(n, medianMs(bytes, n >= 100_000 ? 9 : 21));
  }
  const lines = SIZES.map((n) => {
    const ms = medians.get(n)!;
    const perSecond = Math.round((n / ms) * 1000).toLocaleString("en");
    return `  ${n.toLocaleString("en").padStart(7)} cues: median ${ms.toFixed(2).padStart(8)} ms, ${perSecond} cues/s`;
  });
  const ratio = medians.get(100_000)! / medians.get(10_000)!;
  lines.push(`  10k -> 100k time ratio: ${ratio.toFixed(2)} (10 = linear)`);
  process.stdout.write(["", "SRT read throughput (median of own runs):", ...lines, ""].join("\n") + "\n");
}

report();

describe("decode + parseSrt + buildSpottingRows (29.97 drop-frame)", () => {
  for (const n of SIZES) {
    const bytes = files.get(n)!;
    bench(`${n.toLocaleString("en")} cues (${(bytes.length / 1e6).toFixed(1)} MB)`, () => {
      readFile(bytes);
    });
  }
});
