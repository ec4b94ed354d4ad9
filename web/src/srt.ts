// SubRip reader and spotting rows. File bytes → text (UTF-8), text → cues, cues → rows at a frame rate.
// Lenient by design: nothing here throws; blocks it cannot read are dropped silently, and a text without
// any cue gives an empty list (the screen says so, not this module).

import { framesToSmpte, timestampToFrames, trimText } from "./timecode";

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
const BLOCK_SEPARATOR = /\r?\n\r?\n/;
const ARROW = "-->";

// Lines end at LF, taking a CR right before it along; a CR anywhere else is ordinary text.
function withoutLineEndCr(text: string, start: number, lf: number): string {
  return text.slice(start, lf > start && text.charCodeAt(lf - 1) === 0x0d ? lf - 1 : lf);
}

/** Cues of an SRT text in file order; never throws, possibly empty. */
export function parseSrt(text: string): SrtCue[] {
  const cues: SrtCue[] = [];
  for (const block of trimText(text).split(BLOCK_SEPARATOR)) {
    // A cue needs three lines: number, timing and at least one text line (which may be empty).
    const firstLf = block.indexOf("\n");
    if (firstLf < 0) continue;
    const secondLf = block.indexOf("\n", firstLf + 1);
    if (secondLf < 0) continue;
    const timing = withoutLineEndCr(block, firstLf + 1, secondLf);
    const arrow = timing.indexOf(ARROW);
    if (arrow < 0) continue;
    // The text lines joined with LF: the rest of the block with each CR LF turned into LF.
    const rest = block.slice(secondLf + 1);
    cues.push({
      id: trimText(withoutLineEndCr(block, 0, firstLf)),
      startAt: trimText(timing.slice(0, arrow)),
      endAt: trimText(timing.slice(arrow + ARROW.length)),
      line: rest.includes("\r") ? rest.replace(/\r\n/g, "\n") : rest,
    });
  }
  return cues;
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
