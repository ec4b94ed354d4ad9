// The spotting-list workbook: the column table, the two readings of a dialog's italic markup
// (the dialog value with italic runs and the italic-indications column), the builder that lays
// the rows out on the one worksheet and serialises it, and the file name the save dialog suggests.
// The preview draws the same two values, so their shapes are shared with it.

import { buildSpottingRows, decodeSrtBytes, parseSrt, type SpottingRow } from "./srt";
import type { Alignment, CellValue, RichText, Row, TextRun, Workbook } from "./xlsx/model";
import { localDeflaters } from "./xlsx/deflate";
import { prestartDeflaters, whenFirstIdle } from "./xlsx/deflate-pool";
import { writeXlsx } from "./xlsx/write";

export type { RichText, TextRun } from "./xlsx/model";

/** The empty text, a plain text, or a rich text. */
export type DialogValue = string | RichText;
export type IndicationsValue = string | RichText;

export interface ColumnSpec {
  key: string;
  header: string;
  width: number;
}

export const dialogColumnWidth = 40;

export const spottingColumns: readonly ColumnSpec[] = Object.freeze([
  { key: "no", header: "No.", width: 6 },
  { key: "startSmpte", header: "表示開始時間", width: 14 },
  { key: "endSmpte", header: "表示終了時間", width: 14 },
  { key: "durationSmpte", header: "表示時間", width: 14 },
  { key: "source", header: "原文", width: 40 },
  { key: "dialog", header: "字幕", width: dialogColumnWidth },
  { key: "italicIndications", header: "斜体", width: 6 },
  { key: "comments", header: "コメント", width: 36 },
]);

export const SHEET_NAME = "スポッティングリスト";

// The dialog column starts this wide and grows only for rich-text dialogs.
const MIN_DIALOG_WIDTH = 10;

const OPEN_TAG = "<i>";
const CLOSE_TAG = "</i>";

interface ScannedRun {
  text: string;
  italic: boolean;
}

/**
 * Splits a dialog into upright and italic runs. At each position: "<i>" with a later "</i>"
 * makes an italic run of what lies between (nothing for an empty pair); otherwise the longest
 * stretch in which no position begins "<i>" or "</i>" is an upright run; otherwise the position
 * holds an unpaired tag, whose "<" alone is skipped. Pairs do not nest.
 */
function scanMarkup(dialog: string): ScannedRun[] {
  const runs: ScannedRun[] = [];
  // Once no "</i>" is found from some position on, none is found from any later one.
  let noCloseFrom = Infinity;
  let pos = 0;
  while (pos < dialog.length) {
    if (dialog.startsWith(OPEN_TAG, pos) && pos + OPEN_TAG.length < noCloseFrom) {
      const close = dialog.indexOf(CLOSE_TAG, pos + OPEN_TAG.length);
      if (close >= 0) {
        if (close > pos + OPEN_TAG.length) runs.push({ text: dialog.slice(pos + OPEN_TAG.length, close), italic: true });
        pos = close + CLOSE_TAG.length;
        continue;
      }
      noCloseFrom = pos + OPEN_TAG.length;
    }
    const end = nextTag(dialog, pos);
    if (end > pos) {
      runs.push({ text: dialog.slice(pos, end), italic: false });
      pos = end;
      continue;
    }
    pos += 1; // an unpaired tag: drop its "<"
  }
  return runs;
}

/** The first position at or after `from` that begins "<i>" or "</i>", or the text's length. */
function nextTag(text: string, from: number): number {
  for (let lt = text.indexOf("<", from); lt >= 0; lt = text.indexOf("<", lt + 1)) {
    if (text.startsWith(OPEN_TAG, lt) || text.startsWith(CLOSE_TAG, lt)) return lt;
  }
  return text.length;
}

export function toDialogRichText(dialog: string): DialogValue {
  if (dialog === "") return "";
  return dialogValueOf(scanMarkup(dialog));
}

export function toItalicIndications(dialog: string): IndicationsValue {
  if (dialog === "") return "";
  return indicationsOf(scanMarkup(dialog));
}

function dialogValueOf(runs: readonly ScannedRun[]): DialogValue {
  if (runs.length === 1 && !runs[0].italic) return runs[0].text;
  return {
    richText: runs.map((run): TextRun => (run.italic ? { text: run.text, font: { italic: true } } : { text: run.text })),
  };
}

function indicationsOf(runs: readonly ScannedRun[]): IndicationsValue {
  if (runs.length === 0) return "";
  const richText: TextRun[] = runs.map((run) => ({ text: run.italic ? "*\n" : "\n" }));
  const last = richText[richText.length - 1];
  last.text = last.text.replace(/\r?\n/g, "");
  return { richText };
}

const ALIGN_TOP: Alignment = Object.freeze({ vertical: "top" });
const ALIGN_NO: Alignment = Object.freeze({ vertical: "top", horizontal: "right" });
const ALIGN_DIALOG: Alignment = Object.freeze({ vertical: "top", wrapText: true });
const ALIGN_INDICATIONS: Alignment = Object.freeze({ vertical: "top", horizontal: "center", wrapText: true });

const HEADER_ALIGNMENTS: readonly Alignment[] = Object.freeze(spottingColumns.map(() => ALIGN_TOP));
// no, startSmpte, endSmpte, durationSmpte, source, dialog, italicIndications, comments
const DATA_ALIGNMENTS: readonly Alignment[] = Object.freeze([
  ALIGN_NO,
  ALIGN_TOP,
  ALIGN_TOP,
  ALIGN_TOP,
  ALIGN_TOP,
  ALIGN_DIALOG,
  ALIGN_INDICATIONS,
  ALIGN_TOP,
]);

// The indications of every dialog without markup; shared, since the serialiser only reads it.
const PLAIN_INDICATIONS: RichText = Object.freeze({ richText: Object.freeze([Object.freeze({ text: "" })]) as TextRun[] });

const ASCII_DIGITS = /^[0-9]+$/;

/**
 * The `no` cell: an id of ASCII digits only is the number they spell; anything else stays text.
 * An id too long to be a finite double also stays text, since no spreadsheet can hold infinity.
 */
function idValue(no: string): string | number {
  if (!ASCII_DIGITS.test(no)) return no;
  const value = Number(no);
  return Number.isFinite(value) ? value : no;
}

function longestRun(value: RichText): number {
  let longest = 0;
  for (const run of value.richText) if (run.text.length > longest) longest = run.text.length;
  return longest;
}

/** Lays the rows out on the spotting-list worksheet and resolves with the whole .xlsx file. */
export async function buildWorkbook(rows: readonly SpottingRow[]): Promise<Uint8Array> {
  return writeXlsx(layoutWorkbook(rows));
}

/**
 * The spotting-list worksheet of the rows, as the serialiser receives it, created now. Its rows are
 * laid out while the serialiser reads them; the dialog column's width is known before.
 */
export function layoutWorkbook(rows: readonly SpottingRow[]): Workbook {
  const created = new Date();
  let dialogWidth = MIN_DIALOG_WIDTH;
  for (const row of rows) {
    // Without a "<" there is no markup, and a dialog without markup is a plain text.
    if (row.dialog.indexOf("<") < 0) continue;
    const dialog = dialogValueOf(scanMarkup(row.dialog));
    if (typeof dialog !== "string") dialogWidth = Math.max(dialogWidth, longestRun(dialog));
  }
  const columns = spottingColumns.map(({ key, width }) => ({ key, width: key === "dialog" ? dialogWidth : width }));
  return { created, worksheet: { name: SHEET_NAME, columns, rowCount: rows.length + 1, rows: { [Symbol.iterator]: () => sheetRows(rows) } } };
}

function* sheetRows(rows: readonly SpottingRow[]): Generator<Row> {
  yield { values: spottingColumns.map((column) => column.header), alignments: HEADER_ALIGNMENTS };
  // One row object for all data rows, filled anew for each.
  const values: CellValue[] = ["", "", "", "", "", "", "", ""];
  const row: Row = { values, alignments: DATA_ALIGNMENTS };
  for (const { no, startSmpte, endSmpte, durationSmpte, dialog } of rows) {
    values[0] = idValue(no);
    values[1] = startSmpte;
    values[2] = endSmpte;
    values[3] = durationSmpte;
    values[4] = "";
    if (dialog === "") {
      values[5] = "";
      values[6] = "";
    } else if (dialog.indexOf("<") < 0) {
      // One upright run: the dialog as it stands, and its indications one empty run.
      values[5] = dialog;
      values[6] = PLAIN_INDICATIONS;
    } else {
      const runs = scanMarkup(dialog);
      values[5] = dialogValueOf(runs);
      values[6] = indicationsOf(runs);
    }
    values[7] = "";
    yield row;
  }
}

// Rows of the kinds a subtitle file gives (plain, two-line, italic, empty), for the warm-up below.
const SAMPLE_ROWS = 200;

function sampleRow(i: number): SpottingRow {
  const smpte = (frames: number) => `00:${String(Math.floor(frames / 1800) % 60).padStart(2, "0")}:${String(Math.floor(frames / 30) % 60).padStart(2, "0")};${String(frames % 30).padStart(2, "0")}`;
  const dialog = i % 7 === 3 ? `<i>Sample ${i}</i>\nサンプル` : i % 11 === 5 ? "" : `Sample line ${i}\nサンプル ${i % 13}`;
  return { no: String(i + 1), startTimecode: "", endTimecode: "", startSmpte: smpte(i * 71), endSmpte: smpte(i * 71 + 50), durationSmpte: smpte(50 + (i % 9)), startFrame: 0, endFrame: 0, durationFrames: 0, dialog };
}

// Cues of a sample file for the reader's warm-up: enough for the engine to compile its loops.
const SAMPLE_CUES = 1000;

function sampleFile(): Uint8Array {
  const at = (ms: number) => `${String(Math.floor(ms / 3_600_000)).padStart(2, "0")}:${String(Math.floor(ms / 60_000) % 60).padStart(2, "0")}:${String(Math.floor(ms / 1000) % 60).padStart(2, "0")},${String(ms % 1000).padStart(3, "0")}`;
  const blocks = Array.from({ length: SAMPLE_CUES }, (_, i) => `${i + 1}\r\n${at(i * 2370)} --> ${at(i * 2370 + 1800)}\r\n${sampleRow(i).dialog || "…"}\r\n`);
  return new TextEncoder().encode(blocks.join("\r\n"));
}

/**
 * Readies the first export once the page is idle after its first frame: the compression workers
 * start and warm up, and then, in tasks of their own, this thread reads a sample file into rows and
 * builds a small workbook of sample rows, and drops both, so that the code of reading a file and of
 * the export is compiled and the parts that never change are compressed before the user's first
 * file and export.
 */
export function prepareExportWhenIdle(): void {
  whenFirstIdle(() => {
    prestartDeflaters();
    setTimeout(() => {
      buildSpottingRows(parseSrt(decodeSrtBytes(sampleFile())), 29.97, true);
      setTimeout(() => {
        const rows = Array.from({ length: SAMPLE_ROWS }, (_, i) => sampleRow(i));
        writeXlsx(layoutWorkbook(rows), undefined, localDeflaters).catch(() => {});
      }, 0);
    }, 0);
  });
}

// Both literals are kept decomposed (ポ as ホ + U+309A, グ as ク + U+3099), unlike the sheet name.
const EXPORT_SUFFIX = "_\u30B9\u30DB\u309A\u30C3\u30C6\u30A3\u30F3\u30AF\u3099\u30EA\u30B9\u30C8.xlsx";
const EXPORT_FALLBACK = "\u30B9\u30DB\u309A\u30C3\u30C6\u30A3\u30F3\u30AF\u3099\u30EA\u30B9\u30C8.xlsx";
const UNKNOWN_FILE = "不明なファイル";
// ASCII letters only: without the u flag, /i never matches a non-ASCII character to s, r or t.
const SRT_ENDING = /\.srt$/i;

/** The file name the save dialog suggests for the workbook of `filePath`. */
export function exportFileName(filePath: string | null | undefined): string {
  const base = filePath == null ? UNKNOWN_FILE : filePath.slice(Math.max(filePath.lastIndexOf("/"), filePath.lastIndexOf("\\")) + 1);
  if (base === "") return EXPORT_FALLBACK;
  if (SRT_ENDING.test(base)) return base.slice(0, -4) + EXPORT_SUFFIX;
  return base;
}
