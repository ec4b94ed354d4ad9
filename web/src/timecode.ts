// Frame rates and SMPTE timecodes. Turns SRT timestamps into whole frame counts and frame counts into
// HH:MM:SS:FF (or HH:MM:SS;FF drop-frame) texts. Pure arithmetic in doubles: no state, no I/O, no errors;
// an unreadable timestamp simply counts as zero.

export interface FrameRateOption {
  /** What the frame-rate select shows. */
  readonly label: string;
  /** Frames per second, used unrounded when converting seconds to frames. */
  readonly value: number;
  /** Drop-frame counting and ";" before the frames field. */
  readonly dropFrame: boolean;
}

// Entry 0 names drop-frame in its label but counts non-drop at a nominal 24: film at 23.976 is
// conventionally labelled that way, yet its timecodes have no dropped labels.
export const frameRates: readonly FrameRateOption[] = Object.freeze(
  [
    { label: "23.976 fps (Film / Drop-Frame)", value: 23.976, dropFrame: false },
    { label: "24 fps", value: 24, dropFrame: false },
    { label: "25 fps (PAL)", value: 25, dropFrame: false },
    { label: "29.97 fps (NTSC / Drop-Frame)", value: 29.97, dropFrame: true },
    { label: "30 fps", value: 30, dropFrame: false },
    { label: "50 fps", value: 50, dropFrame: false },
    { label: "59.94 fps (Drop-Frame)", value: 59.94, dropFrame: true },
    { label: "60 fps", value: 60, dropFrame: false },
  ].map((entry) => Object.freeze(entry)),
);

/** The rate selected at start, and whenever an index names no entry. */
export const DEFAULT_FRAME_RATE_INDEX = 1;

/**
 * The index itself when it names an entry of `frameRates`, otherwise the default index. Accepts the
 * select's string value too ("3"); anything that is not a whole number from 0 to 7 gives the default.
 */
export function frameRateIndexOrDefault(index: unknown): number {
  let n: number;
  if (typeof index === "number") n = index;
  else if (typeof index === "string" && /^[0-9]+$/.test(index)) n = Number(index);
  else return DEFAULT_FRAME_RATE_INDEX;
  return Number.isInteger(n) && n >= 0 && n < frameRates.length ? n : DEFAULT_FRAME_RATE_INDEX;
}

/** The entry an index selects; an index that names no entry selects "24 fps". */
export function selectFrameRate(index: unknown): FrameRateOption {
  return frameRates[frameRateIndexOrDefault(index)];
}

/**
 * Characters removed from both ends wherever the page trims a text: TAB, LF, VT, FF, CR, SPACE, U+00A0,
 * U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF. Kept explicit rather than
 * relying on String.prototype.trim, whose set follows the engine's Unicode version.
 */
export const trimCharacters: ReadonlySet<string> = new Set([
  "\t",
  "\n",
  "\v",
  "\f",
  "\r",
  " ",
  "\u00a0",
  "\u1680",
  ..."\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a",
  "\u2028",
  "\u2029",
  "\u202f",
  "\u205f",
  "\u3000",
  "\ufeff",
]);

/** Whether a UTF-16 code unit is one of `trimCharacters`. */
export function isTrimCode(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** Removes the characters of `trimCharacters` from both ends of the text. */
export function trimText(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isTrimCode(text.charCodeAt(start))) start++;
  while (end > start && isTrimCode(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

/**
 * Nearest whole number, an exact half going toward positive infinity (2.5 → 3, −2.5 → −2), applied to the
 * double as computed. Math.round has exactly this rule, and unlike floor(x + 0.5) it does not turn
 * 0.49999999999999994 into 1.
 */
export function roundHalfUp(x: number): number {
  return Math.round(x);
}

const DIGIT_0 = 0x30;
const COLON = 0x3a;
const SEMICOLON = 0x3b;
const COMMA = 0x2c;
const FULL_STOP = 0x2e;

// Value of the ASCII digit at i, or -1. Only 0-9 count: full-width and other script digits do not.
function digitAt(text: string, i: number): number {
  const d = text.charCodeAt(i) - DIGIT_0;
  return d >= 0 && d <= 9 ? d : -1;
}

function twoDigitsAt(text: string, i: number): number {
  const tens = digitAt(text, i);
  const ones = digitAt(text, i + 1);
  return tens < 0 || ones < 0 ? -1 : tens * 10 + ones;
}

/**
 * Seconds denoted by an SRT timestamp: exactly HH:MM:SS, then "," or ".", then 1 to 3 fraction digits,
 * after trimming. Any other text gives 0. Read by hand rather than by a regular expression, since every
 * cue has two of these.
 */
export function parseTimestampSeconds(text: string): number {
  const t = trimText(text);
  if (t.length < 10 || t.length > 12) return 0;
  if (t.charCodeAt(2) !== COLON || t.charCodeAt(5) !== COLON) return 0;
  const separator = t.charCodeAt(8);
  if (separator !== COMMA && separator !== FULL_STOP) return 0;
  const hours = twoDigitsAt(t, 0);
  const minutes = twoDigitsAt(t, 3);
  const seconds = twoDigitsAt(t, 6);
  if (hours < 0 || minutes < 0 || seconds < 0) return 0;
  // The fraction is right-padded to three digits: "5" is 500 ms, "05" is 50 ms.
  let milliseconds = 0;
  for (let i = 9, scale = 100; i < 12; i++, scale /= 10) {
    if (i >= t.length) break;
    const d = digitAt(t, i);
    if (d < 0) return 0;
    milliseconds += d * scale;
  }
  return hours * 3600 + minutes * 60 + seconds + milliseconds / 1000;
}

/** Whole frames at a rate. The product is rounded as computed: 0.58 s at 25 fps is 14.4999… → 14. */
export function secondsToFrames(seconds: number, fps: number): number {
  return roundHalfUp(seconds * fps);
}

export function timestampToFrames(text: string, fps: number): number {
  return secondsToFrames(parseTimestampSeconds(text), fps);
}

/** Decimal digits of floor(|x|), at least two, never cut. */
export function pad2(x: number): string {
  const whole = Math.floor(Math.abs(x));
  if (!Number.isFinite(whole)) return "00";
  // Beyond 1e21 String() switches to exponent notation; BigInt gives the plain digits.
  const digits = whole < 1e21 ? String(whole) : BigInt(whole).toString();
  return digits.length < 2 ? "0" + digits : digits;
}

/**
 * SMPTE text of a frame count (a position counted from zero; durations are formatted the same way).
 * Fields count in the nominal rate, fps rounded. Drop-frame skips the first 2 labels (4 at 60) of every
 * minute that is not a multiple of ten, so that labels keep pace with real time at 29.97 / 59.94.
 */
export function framesToSmpte(frames: number, fps: number, dropFrame: boolean): string {
  const n = roundHalfUp(fps);
  let f = roundHalfUp(frames);
  // Negative counts clamp to zero; NaN and +Infinity cannot come from a timestamp and read as zero too.
  if (!(f > 0) || !Number.isFinite(f)) f = 0;

  if (dropFrame) {
    const d = n === 60 ? 4 : 2;
    const framesPerBlock = n * 600 - 9 * d;
    const framesPerDropMinute = n * 60 - d;
    const blocks = Math.floor(f / framesPerBlock);
    const r = f % framesPerBlock;
    f += 9 * d * blocks + d * Math.max(0, Math.floor((r - d) / framesPerDropMinute));
  }

  const perHour = n * 3600;
  const perMinute = n * 60;
  const hours = Math.floor(f / perHour);
  const minutes = Math.floor((f % perHour) / perMinute);
  const seconds = Math.floor((f % perMinute) / n);
  const frameField = f % n;
  if (n > 0 && hours < 100 && frameField < 100) {
    // One flat text made at once, rather than a chain of joins that is flattened when first read.
    return String.fromCharCode(
      DIGIT_0 + Math.floor(hours / 10),
      DIGIT_0 + (hours % 10),
      COLON,
      DIGIT_0 + Math.floor(minutes / 10),
      DIGIT_0 + (minutes % 10),
      COLON,
      DIGIT_0 + Math.floor(seconds / 10),
      DIGIT_0 + (seconds % 10),
      dropFrame ? SEMICOLON : COLON,
      DIGIT_0 + Math.floor(frameField / 10),
      DIGIT_0 + (frameField % 10),
    );
  }
  const separator = dropFrame ? ";" : ":";
  return `${pad2(hours)}:${pad2(minutes)}:${pad2(seconds)}${separator}${pad2(frameField)}`;
}
