// SubRip reader and spotting rows. File bytes → text (UTF-8), text → cues, cues → rows at a frame rate.
// Lenient by design: nothing here throws; blocks it cannot read are dropped silently, and a text without
// any cue gives an empty list (the screen says so, not this module).

import { framesToSmpte, isTrimCode, timestampToFrames } from "./timecode";

/** One subtitle block as written in the file; all fields are text, nothing is validated. */
export interface SrtCue {
  /** First line, trimmed: usually a number, but any text (or empty) is accepted. */
  id: string;
  /** Timing line before its first "-->", trimmed. */
  startAt: string;
  /** Timing line after that "-->", to the end of the line, trimmed (position coordinates stay in). */
  endAt: string;
  /** Third and later lines joined with LF, untrimmed, markup kept. */
  line: string;
}

/** One row of the spotting list. */
export interface SpottingRow {
  no: string;
  startTimecode: string;
  endTimecode: string;
  startSmpte: string;
  endSmpte: string;
  durationSmpte: string;
  startFrame: number;
  endFrame: number;
  durationFrames: number;
  dialog: string;
}

/** What the native file read hands over: a byte buffer, or a plain list of byte values. */
export type SrtBytes = Uint8Array | ArrayBuffer | ArrayBufferView | ArrayLike<number>;

function toUint8Array(bytes: SrtBytes): Uint8Array {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes == null || typeof (bytes as ArrayLike<number>).length !== "number") return new Uint8Array(0);
  // Uint8Array.from keeps the low 8 bits of each value, which is what a byte list means.
  return Uint8Array.from(bytes as ArrayLike<number>);
}

/**
 * The file's text: UTF-8 by the WHATWG decoder, non-fatal, in one piece. One leading EF BB BF is
 * skipped; every ill-formed sequence becomes U+FFFD. No other encoding is guessed, so UTF-16 and legacy
 * encodings come out garbled rather than failing.
 */
export function decodeSrtBytes(bytes: SrtBytes): string {
  // A fresh decoder per call: the default (ignoreBOM: false) strips exactly one leading BOM.
  return new TextDecoder("utf-8", { fatal: false }).decode(toUint8Array(bytes));
}

// A blank line between blocks: exactly two line ends, each LF with an optional CR around it. A third
// line end stays at the start of the next block, which is why an even run of blank lines loses a cue.
// The text is walked once from line end to line end instead of being split into blocks first: every
// LF is one search, and a block is read where it stands.
const LF = 0x0a;
const CR = 0x0d;
const ARROW = "-->";

// Where the blank line that begins with the LF at `lf` ends, or -1 when that LF starts none.
function separatorEnd(text: string, lf: number, end: number): number {
  const next = lf + 1;
  if (next >= end) return -1;
  const c = text.charCodeAt(next);
  if (c === LF) return next + 1;
  return c === CR && next + 1 < end && text.charCodeAt(next + 1) === LF ? next + 2 : -1;
}

// The text from `start` to `end` without the trim characters at either end.
function trimmedSlice(text: string, start: number, end: number): string {
  while (start < end && isTrimCode(text.charCodeAt(start))) start++;
  while (end > start && isTrimCode(text.charCodeAt(end - 1))) end--;
  return text.slice(start, end);
}

// The end of a line that ends at the LF at `lf`: a CR right before that LF goes with it.
function lineEnd(text: string, start: number, lf: number): number {
  return lf > start && text.charCodeAt(lf - 1) === CR ? lf - 1 : lf;
}

/** Cues of an SRT text in file order; never throws, possibly empty. */
export function parseSrt(text: string): SrtCue[] {
  const cues: SrtCue[] = [];
  let start = 0;
  let end = text.length;
  while (start < end && isTrimCode(text.charCodeAt(start))) start++;
  while (end > start && isTrimCode(text.charCodeAt(end - 1))) end--;
  let blockStart = start;
  // The block's first two LFs, and whether a later one has a CR before it.
  let firstLf = -1;
  let secondLf = -1;
  let crLfInText = false;
  let arrow = -1;
  for (let from = start; ; ) {
    let lf = text.indexOf("\n", from);
    if (lf >= end) lf = -1;
    const after = lf < 0 ? -1 : separatorEnd(text, lf, end);
    if (lf >= 0 && after < 0) {
      if (firstLf < 0) firstLf = lf;
      else if (secondLf < 0) secondLf = lf;
      else if (text.charCodeAt(lf - 1) === CR) crLfInText = true;
      from = lf + 1;
      continue;
    }
    // The block ends here: at a blank line (with the CR before its LF) or at the end of the text.
    const blockEnd = lf < 0 ? end : lineEnd(text, blockStart, lf);
    // A cue needs three lines: number, timing and at least one text line (which may be empty).
    if (secondLf >= 0) {
      const timingStart = firstLf + 1;
      const timingEnd = lineEnd(text, timingStart, secondLf);
      // The first arrow at or after the timing line's start. One found further on is the first for
      // every later block before it too, so a file without arrows is searched once, not per block.
      if (arrow < timingStart) {
        arrow = text.indexOf(ARROW, timingStart);
        if (arrow < 0) arrow = text.length;
      }
      if (arrow + ARROW.length <= timingEnd) readCue(text, blockStart, firstLf, timingEnd, arrow, secondLf, blockEnd, crLfInText, cues);
    }
    if (lf < 0) break;
    blockStart = from = after;
    firstLf = secondLf = -1;
    crLfInText = false;
  }
  return cues;
}

function readCue(text: string, start: number, firstLf: number, timingEnd: number, arrow: number, secondLf: number, end: number, crLfInText: boolean, cues: SrtCue[]): void {
  // The text lines joined with LF: the rest of the block with each CR LF turned into LF.
  const rest = text.slice(secondLf + 1, end);
  cues.push({
    id: trimmedSlice(text, start, lineEnd(text, start, firstLf)),
    startAt: trimmedSlice(text, firstLf + 1, arrow),
    endAt: trimmedSlice(text, arrow + ARROW.length, timingEnd),
    line: crLfInText ? rest.replace(/\r\n/g, "\n") : rest,
  });
}

/** Spotting rows for the cues at a rate; a duration that would be negative is 0. */
export function buildSpottingRows(cues: readonly SrtCue[], fps: number, dropFrame: boolean): SpottingRow[] {
  return cues.map((cue) => {
    const startFrame = timestampToFrames(cue.startAt, fps);
    const endFrame = timestampToFrames(cue.endAt, fps);
    const durationFrames = Math.max(0, endFrame - startFrame);
    return {
      no: cue.id,
      startTimecode: cue.startAt,
      endTimecode: cue.endAt,
      startSmpte: framesToSmpte(startFrame, fps, dropFrame),
      endSmpte: framesToSmpte(endFrame, fps, dropFrame),
      durationSmpte: framesToSmpte(durationFrames, fps, dropFrame),
      startFrame,
      endFrame,
      durationFrames,
      dialog: cue.line,
    };
  });
}
