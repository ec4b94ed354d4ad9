import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { buildSpottingRows, decodeSrtBytes, parseSrt, type SpottingRow, type SrtCue } from "./srt";

const utf8 = (text: string) => new TextEncoder().encode(text);
const cue = (id: string, startAt: string, endAt: string, line: string): SrtCue => ({ id, startAt, endAt, line });
const SMPTE = /^\d{2,}:\d\d:\d\d[:;]\d\d$/;

const WORKED_EXAMPLE = [
  "1",
  "00:00:59,900 --> 00:01:02,000",
  "ありがとう",
  "",
  "2",
  "00:09:58,000 --> 00:10:01,500",
  "さようなら",
  "また明日",
  "",
  "3",
  "00:10:05,000 --> 00:10:04,000",
  "X",
  "",
].join("\n");

const WORKED_CUES: SrtCue[] = [
  cue("1", "00:00:59,900", "00:01:02,000", "ありがとう"),
  cue("2", "00:09:58,000", "00:10:01,500", "さようなら\nまた明日"),
  cue("3", "00:10:05,000", "00:10:04,000", "X"),
];

describe("decodeSrtBytes", () => {
  it("takes a Uint8Array, an ArrayBuffer, another view or a plain list of byte values alike", () => {
    const bytes = utf8("1\n00:00:01,000 --> 00:00:02,000\nこんにちは");
    const padded = new Uint8Array(bytes.length + 4);
    padded.set(bytes, 2);
    const text = decodeSrtBytes(bytes);
    expect(text).toBe("1\n00:00:01,000 --> 00:00:02,000\nこんにちは");
    expect(decodeSrtBytes(bytes.buffer)).toBe(text);
    expect(decodeSrtBytes(Array.from(bytes))).toBe(text);
    expect(decodeSrtBytes(new DataView(padded.buffer, 2, bytes.length))).toBe(text);
    expect(decodeSrtBytes([])).toBe("");
  });

  it.each([
    ["one leading BOM is skipped", [0xef, 0xbb, 0xbf, 0x41], "A"],
    ["a second BOM stays in the text", [0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x41], "\ufeffA"],
    ["a BOM later in the file stays", [0x41, 0xef, 0xbb, 0xbf], "A\ufeff"],
    ["a stray continuation byte", [0x41, 0x80, 0x42], "A\ufffdB"],
    ["a truncated sequence before ASCII is one U+FFFD", [0x41, 0xe3, 0x81, 0x42], "A\ufffdB"],
    ["an incomplete sequence at the end is one U+FFFD", [0x41, 0xf0, 0x9f, 0x98], "A\ufffd"],
    ["an encoded surrogate is three U+FFFD", [0xed, 0xa0, 0x80], "\ufffd\ufffd\ufffd"],
    ["an overlong form is two U+FFFD", [0xc0, 0xaf], "\ufffd\ufffd"],
    ["FF and FE are never UTF-8", [0xff, 0xfe, 0x41, 0x00], "\ufffd\ufffdA\u0000"],
    ["byte values keep their low 8 bits", [0x141, 0x42], "AB"],
  ])("%s", (_name, bytes, text) => {
    expect(decodeSrtBytes(bytes)).toBe(text);
    expect(decodeSrtBytes(Uint8Array.from(bytes))).toBe(text);
  });

  it("reads a file with a UTF-8 BOM like the same file without it, and trims a doubled BOM away", () => {
    const plain = parseSrt(decodeSrtBytes(utf8(WORKED_EXAMPLE)));
    expect(parseSrt(decodeSrtBytes(utf8("\ufeff" + WORKED_EXAMPLE)))).toEqual(plain);
    expect(parseSrt(decodeSrtBytes(utf8("\ufeff\ufeff" + WORKED_EXAMPLE)))).toEqual(plain);
    expect(plain).toEqual(WORKED_CUES);
  });

  it.each([
    ["UTF-16 LE", (s: string) => [0xff, 0xfe, ...[...s].flatMap((c) => [c.charCodeAt(0), 0])]],
    ["UTF-16 BE", (s: string) => [0xfe, 0xff, ...[...s].flatMap((c) => [0, c.charCodeAt(0)])]],
  ])("a %s file gives no cue", (_name, encode) => {
    const text = decodeSrtBytes(encode("1\n00:00:01,000 --> 00:00:02,000\nHello\n"));
    expect(text.startsWith("\ufffd\ufffd")).toBe(true);
    expect(text).toContain("\u0000");
    expect(parseSrt(text)).toEqual([]);
  });

  it("a Shift_JIS file keeps its numbers and timestamps, while its Japanese comes out garbled", () => {
    const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));
    // "ありがとう" and "さようなら" in Shift_JIS.
    const arigatou = [0x82, 0xa0, 0x82, 0xe8, 0x82, 0xaa, 0x82, 0xc6, 0x82, 0xa4];
    const sayounara = [0x82, 0xb3, 0x82, 0xe6, 0x82, 0xa4, 0x82, 0xc8, 0x82, 0xe7];
    const bytes = [
      ...ascii("1\r\n00:00:01,000 --> 00:00:02,500\r\n"), ...arigatou,
      ...ascii("\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"), ...sayounara, ...ascii("\r\n"),
    ];
    const cues = parseSrt(decodeSrtBytes(bytes));
    expect(cues.map(({ id, startAt, endAt }) => [id, startAt, endAt])).toEqual([
      ["1", "00:00:01,000", "00:00:02,500"],
      ["2", "00:00:03,000", "00:00:04,000"],
    ]);
    for (const { line } of cues) {
      expect(line).toContain("\ufffd");
      expect(line).not.toMatch(/[ぁ-ん]/);
    }
    expect(buildSpottingRows(cues, 25, false).map((r) => r.durationFrames)).toEqual([38, 25]);
  });
});

describe("parseSrt", () => {
  it("reads the worked example into three cues, joining multi-line text with one LF", () => {
    expect(parseSrt(WORKED_EXAMPLE)).toEqual(WORKED_CUES);
  });

  it("reads the fixture file like the inline text", () => {
    const bytes = readFileSync(new URL("./__fixtures__/srt/worked-example.srt", import.meta.url));
    expect(parseSrt(decodeSrtBytes(bytes))).toEqual(WORKED_CUES);
  });

  it("gives identical cues for LF and CR LF line ends, and none for CR alone", () => {
    expect(parseSrt(WORKED_EXAMPLE.replace(/\n/g, "\r\n"))).toEqual(WORKED_CUES);
    expect(parseSrt(WORKED_EXAMPLE.replace(/\n/g, "\r"))).toEqual([]);
  });

  it.each(["\n\n", "\r\n\r\n", "\r\n\n", "\n\r\n"])("splits blocks at %j", (separator) => {
    const text = `1\n00:00:01,000 --> 00:00:02,000\nA${separator}2\n00:00:03,000 --> 00:00:04,000\nB`;
    expect(parseSrt(text).map((c) => c.id)).toEqual(["1", "2"]);
  });

  // An odd run of blank lines leaves a whole number of separators; an even run leaves one line end at the
  // start of the next block, so its number line is taken for the timing line and the cue is dropped.
  it.each([
    [1, ["1", "2"]],
    [2, ["1"]],
    [3, ["1", "2"]],
    [4, ["1"]],
    [5, ["1", "2"]],
  ])("with %i blank line(s) between two cues reads %j", (blankLines, ids) => {
    for (const eol of ["\n", "\r\n"]) {
      const gap = eol.repeat(blankLines + 1);
      const text = `1${eol}00:00:01,000 --> 00:00:02,000${eol}A${gap}2${eol}00:00:03,000 --> 00:00:04,000${eol}B`;
      const cues = parseSrt(text);
      expect(cues.map((c) => c.id)).toEqual(ids);
      expect(cues[0].line).toBe("A");
    }
  });

  it("does not separate at a line of only spaces or tabs: the next cue becomes text of the one before", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\nA\n \t\n2\n00:00:03,000 --> 00:00:04,000\nB\n\n3\n00:00:05,000 --> 00:00:06,000\nC";
    expect(parseSrt(text)).toEqual([
      cue("1", "00:00:01,000", "00:00:02,000", "A\n \t\n2\n00:00:03,000 --> 00:00:04,000\nB"),
      cue("3", "00:00:05,000", "00:00:06,000", "C"),
    ]);
  });

  it.each([
    ["empty", ""],
    ["whitespace only", " \r\n\t\n\u3000\ufeff "],
    ["only separators", "\n\n".repeat(1000)],
    ["only CR LF separators", "\r\n\r\n".repeat(1000)],
    ["CR only", "1\r00:00:01,000 --> 00:00:02,000\rA\r"],
  ])("%s gives no cue", (_name, text) => {
    expect(parseSrt(text)).toEqual([]);
  });

  it.each([
    ["a block of only number and timing lines", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB", ["2"]],
    ["a block without its number line", "00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB", ["2"]],
    ["a single-hyphen arrow", "1\n00:00:01,000 -> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB", ["2"]],
    ["a timing line without an arrow", "1\n00:00:01,000 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB", ["2"]],
    ["a spaced arrow", "1\n00:00:01,000 - -> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB", ["2"]],
  ])("drops %s and reads the next block", (_name, text, ids) => {
    expect(parseSrt(text).map((c) => c.id)).toEqual(ids);
  });

  it("takes a timing line for the number line when the block has none but its first text line has an arrow", () => {
    expect(parseSrt("00:00:01,000 --> 00:00:02,000\nsee --> there\nA")).toEqual([
      cue("00:00:01,000 --> 00:00:02,000", "see", "there", "A"),
    ]);
  });

  it("keeps an arrow in a text line as ordinary text", () => {
    expect(parseSrt("1\n00:00:01,000 --> 00:00:02,000\nleft --> right")[0].line).toBe("left --> right");
  });

  it("splits the timing line at its first arrow and keeps everything after it in endAt", () => {
    expect(parseSrt("1\n 00:00:01,000-->00:00:02,000  X1:100 X2:200 Y1:10 \nA")[0]).toEqual(
      cue("1", "00:00:01,000", "00:00:02,000  X1:100 X2:200 Y1:10", "A"),
    );
    expect(parseSrt("1\n00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\nA")[0].endAt).toBe(
      "00:00:02,000 --> 00:00:03,000",
    );
    expect(parseSrt("1\n --> \nA")[0]).toEqual(cue("1", "", "", "A"));
  });

  it("accepts any ids, an empty one included, and keeps file order", () => {
    const text = ["7", "a", "", "   ", "7", "", "1"]
      .map((id, i) => `${id}\n00:00:0${i},000 --> 00:00:0${i},500\nline ${i}`)
      .join("\n\n");
    expect(parseSrt(text).map((c) => [c.id, c.line])).toEqual([
      ["7", "line 0"],
      ["a", "line 1"],
      ["", "line 2"],
      ["", "line 3"],
      ["7", "line 4"],
      ["", "line 5"],
      ["1", "line 6"],
    ]);
  });

  it("keeps text lines untrimmed and markup in, except trailing whitespace at the end of the file", () => {
    const text = "1\n00:00:01,000 --> 00:00:02,000\n  <i>lead</i>  \n\ttab\t\n\n2\n00:00:03,000 --> 00:00:04,000\n  last  \n\n\n";
    expect(parseSrt(text).map((c) => c.line)).toEqual(["  <i>lead</i>  \n\ttab\t", "  last"]);
  });

  it("keeps a CR that is not followed by LF as text", () => {
    expect(parseSrt("1\n00:00:01,000 --> 00:00:02,000\nA\rB\r\nC")[0].line).toBe("A\rB\nC");
  });

  it("passes lone surrogates through without failing", () => {
    const cues = parseSrt("\ud800\n00:00:01,000 --> 00:00:02,000\udc00\n\udbff text \ud800");
    expect(cues).toEqual([cue("\ud800", "00:00:01,000", "00:00:02,000\udc00", "\udbff text \ud800")]);
    expect(buildSpottingRows(cues, 24, false)[0].endFrame).toBe(0);
  });
});

describe("buildSpottingRows", () => {
  type Expected = [string, number, number, number, string, string, string];
  // Rows: no, startFrame, endFrame, durationFrames, startSmpte, endSmpte, durationSmpte.
  const table: [string, number, boolean, Expected[]][] = [
    ["29.97 drop-frame", 29.97, true, [
      ["1", 1795, 1858, 63, "00:00:59;25", "00:01:02;00", "00:00:02;03"],
      ["2", 17922, 18027, 105, "00:09:58;00", "00:10:01;15", "00:00:03;15"],
      ["3", 18132, 18102, 0, "00:10:05;00", "00:10:04;00", "00:00:00;00"],
    ]],
    ["24", 24, false, [
      ["1", 1438, 1488, 50, "00:00:59:22", "00:01:02:00", "00:00:02:02"],
      ["2", 14352, 14436, 84, "00:09:58:00", "00:10:01:12", "00:00:03:12"],
      ["3", 14520, 14496, 0, "00:10:05:00", "00:10:04:00", "00:00:00:00"],
    ]],
    ["23.976", 23.976, false, [["1", 1436, 1487, 51, "00:00:59:20", "00:01:01:23", "00:00:02:03"]]],
  ];

  it.each(table)("turns the worked example into rows at %s", (_name, fps, dropFrame, expected) => {
    const rows = buildSpottingRows(WORKED_CUES, fps, dropFrame).slice(0, expected.length);
    expect(
      rows.map((r) => [r.no, r.startFrame, r.endFrame, r.durationFrames, r.startSmpte, r.endSmpte, r.durationSmpte]),
    ).toEqual(expected);
  });

  it("carries the cue's texts and lays the fields out in order", () => {
    const [row] = buildSpottingRows([WORKED_CUES[1]], 29.97, true);
    expect(row).toEqual<SpottingRow>({
      no: "2",
      startTimecode: "00:09:58,000",
      endTimecode: "00:10:01,500",
      startSmpte: "00:09:58;00",
      endSmpte: "00:10:01;15",
      durationSmpte: "00:00:03;15",
      startFrame: 17922,
      endFrame: 18027,
      durationFrames: 105,
      dialog: "さようなら\nまた明日",
    });
    expect(Object.keys(row)).toEqual([
      "no", "startTimecode", "endTimecode", "startSmpte", "endSmpte", "durationSmpte",
      "startFrame", "endFrame", "durationFrames", "dialog",
    ]);
  });

  it("formats a duration like a position from zero", () => {
    const [row] = buildSpottingRows([cue("1", "00:00:00,000", "00:01:00,060", "")], 29.97, true);
    expect([row.durationFrames, row.durationSmpte]).toEqual([1800, "00:01:00;02"]);
  });

  it("counts an end with position coordinates as frame 0, so the end reads zero and the duration is 0", () => {
    const cues = parseSrt("1\n00:00:01,000 --> 00:00:02,000 X1:100 X2:200\nA");
    expect(buildSpottingRows(cues, 25, false)[0]).toMatchObject({
      endTimecode: "00:00:02,000 X1:100 X2:200",
      startFrame: 25,
      endFrame: 0,
      durationFrames: 0,
      endSmpte: "00:00:00:00",
      durationSmpte: "00:00:00:00",
    });
  });

  it("reads '.' before the milliseconds like ','", () => {
    const [dot, comma] = buildSpottingRows(
      parseSrt("1\n00:00:01.500 --> 00:00:02.250\nA\n\n2\n00:00:01,500 --> 00:00:02,250\nA"),
      25,
      false,
    );
    expect([dot.startFrame, dot.endFrame, dot.durationSmpte]).toEqual([comma.startFrame, comma.endFrame, comma.durationSmpte]);
    expect([dot.startFrame, dot.endFrame, dot.durationFrames]).toEqual([38, 56, 18]);
  });

  it("gives an empty list for no cues", () => {
    expect(buildSpottingRows([], 24, false)).toEqual([]);
  });
});

describe("bad input", () => {
  // Small deterministic generator so a failure can be replayed.
  function xorshift(seed: number) {
    let x = seed >>> 0 || 1;
    return () => {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      return (x >>> 0) / 2 ** 32;
    };
  }

  function checkRows(rows: SpottingRow[]) {
    for (const r of rows) {
      for (const n of [r.startFrame, r.endFrame, r.durationFrames]) expect(Number.isInteger(n) && n >= 0).toBe(true);
      expect(r.durationFrames).toBe(Math.max(0, r.endFrame - r.startFrame));
      for (const t of [r.startSmpte, r.endSmpte, r.durationSmpte]) expect(t).toMatch(SMPTE);
    }
  }

  it("never throws on random bytes, plain or biased toward SRT syntax", () => {
    const random = xorshift(20240601);
    const alphabet = utf8("0123456789:,.-> \r\n\n\n\t\u3000\ufeffあ");
    for (let i = 0; i < 300; i++) {
      const length = Math.floor(random() * 4096);
      const biased = i % 2 === 1;
      const bytes = new Uint8Array(length);
      for (let j = 0; j < length; j++) {
        bytes[j] = biased ? alphabet[Math.floor(random() * alphabet.length)] : Math.floor(random() * 256);
      }
      const text = decodeSrtBytes(bytes);
      const cues = parseSrt(text);
      for (const rate of [23.976, 29.97, 59.94, 60]) checkRows(buildSpottingRows(cues, rate, rate === 29.97 || rate === 59.94));
    }
  });

  // The reader scans with indexOf for speed; this is the rule written out literally with regular
  // expressions, to compare against on inputs full of CRs, LFs, arrows and blank runs.
  const TRIM_SET = "[\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff]";
  const literalTrim = (t: string) => t.replace(new RegExp(`^${TRIM_SET}+|${TRIM_SET}+$`, "g"), "");
  function literalParse(text: string): SrtCue[] {
    const cues: SrtCue[] = [];
    for (const block of literalTrim(text).split(/\r?\n\r?\n/)) {
      const lines = block.split(/\r?\n/);
      if (lines.length < 3) continue;
      const at = lines[1].indexOf("-->");
      if (at < 0) continue;
      const [id, timing] = lines;
      cues.push(cue(literalTrim(id), literalTrim(timing.slice(0, at)), literalTrim(timing.slice(at + 3)), lines.slice(2).join("\n")));
    }
    return cues;
  }

  it("splits blocks and lines exactly as the literal rule does, on random SRT-like text", () => {
    const random = xorshift(7);
    const pieces = ["\n", "\r", "\r\n", "\n\n", " ", "\t", "-->", "->", "1", "00:00:01,000", "a", "\u3000", "\ufeff"];
    for (let i = 0; i < 2000; i++) {
      let text = "";
      const count = Math.floor(random() * 40);
      for (let j = 0; j < count; j++) text += pieces[Math.floor(random() * pieces.length)];
      expect(parseSrt(text), JSON.stringify(text)).toEqual(literalParse(text));
    }
  });

  it("reads a 50 MB file of one line as no cue", () => {
    const line = utf8("00:00:01,000 --> 00:00:02,000 ");
    const bytes = new Uint8Array(50 * 1024 * 1024);
    for (let at = 0; at < bytes.length; at += line.length) bytes.set(line.subarray(0, bytes.length - at), at);
    const text = decodeSrtBytes(bytes);
    expect(text.length).toBe(bytes.length);
    expect(parseSrt(text)).toEqual([]);
  });
});
