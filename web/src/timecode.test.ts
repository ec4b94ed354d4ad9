import { describe, expect, it } from "vitest";
import {
  DEFAULT_FRAME_RATE_INDEX,
  frameRateIndexOrDefault,
  frameRates,
  framesToSmpte,
  pad2,
  parseTimestampSeconds,
  roundHalfUp,
  secondsToFrames,
  selectFrameRate,
  timestampToFrames,
  trimCharacters,
  trimText,
} from "./timecode";

describe("frameRates", () => {
  it("lists the eight rates in select order, with their labels, values and drop-frame flags", () => {
    expect(frameRates).toEqual([
      { label: "23.976 fps (Film / Drop-Frame)", value: 23.976, dropFrame: false },
      { label: "24 fps", value: 24, dropFrame: false },
      { label: "25 fps (PAL)", value: 25, dropFrame: false },
      { label: "29.97 fps (NTSC / Drop-Frame)", value: 29.97, dropFrame: true },
      { label: "30 fps", value: 30, dropFrame: false },
      { label: "50 fps", value: 50, dropFrame: false },
      { label: "59.94 fps (Drop-Frame)", value: 59.94, dropFrame: true },
      { label: "60 fps", value: 60, dropFrame: false },
    ]);
  });

  it("cannot be changed by a caller", () => {
    expect(Object.isFrozen(frameRates)).toBe(true);
    expect(frameRates.every((entry) => Object.isFrozen(entry))).toBe(true);
  });

  it.each([
    [0, 0],
    [3, 3],
    [7, 7],
    ["6", 6],
    [-1, 1],
    [8, 1],
    [1.5, 1],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    ["", 1],
    [" 3", 1],
    ["3.0", 1],
    ["x", 1],
    [undefined, 1],
    [null, 1],
  ])("index %j selects entry %i", (index, expected) => {
    expect(frameRateIndexOrDefault(index)).toBe(expected);
    expect(selectFrameRate(index)).toBe(frameRates[expected]);
  });

  it("starts at 24 fps", () => {
    expect(frameRates[DEFAULT_FRAME_RATE_INDEX].label).toBe("24 fps");
  });
});

describe("roundHalfUp", () => {
  it.each([
    [2.5, 3],
    [0.5, 1],
    [-2.5, -2],
    [-0.5, 0],
    [1799.4, 1799],
    [1799.5, 1800],
    [14.499999999999998, 14],
    // floor(x + 0.5) would give 1 here, because x + 0.5 rounds to 1 in doubles.
    [0.49999999999999994, 0],
    [-3.7, -4],
  ])("%d rounds to %d", (x, expected) => {
    expect(roundHalfUp(x) + 0).toBe(expected);
  });
});

describe("trimText", () => {
  const set = [
    "\t", "\n", "\v", "\f", "\r", " ", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff",
  ];

  it("holds exactly the listed characters", () => {
    expect([...trimCharacters].sort()).toEqual([...set].sort());
  });

  it("removes every listed character from both ends and keeps inner ones", () => {
    const all = set.join("");
    expect(trimText(all + "a" + all + "b" + all)).toBe("a" + all + "b");
    expect(trimText(all)).toBe("");
  });

  it.each([
    ["U+0085 NEXT LINE", "\u0085"],
    ["U+200B ZERO WIDTH SPACE", "\u200b"],
    ["U+180E MONGOLIAN VOWEL SEPARATOR", "\u180e"],
    ["U+0000", "\u0000"],
    ["U+FFFD", "\ufffd"],
  ])("keeps %s", (_name, ch) => {
    expect(trimText(ch + "a" + ch)).toBe(ch + "a" + ch);
  });
});

describe("parseTimestampSeconds", () => {
  it.each([
    ["00:00:01,000", 1],
    ["00:00:01.500", 1.5],
    ["00:00:01,5", 1.5],
    ["00:00:01,05", 1.05],
    ["00:00:01,050", 1.05],
    ["00:00:00,580", 0.58],
    ["01:02:03,004", 3723.004],
    ["00:75:00,000", 4500],
    ["99:99:99,999", 362439.999],
    ["  00:00:01,000\t", 1],
    ["\u3000\ufeff00:00:01,000\u3000\r\n", 1],
    ["\u00a000:00:01,000\u2028", 1],
  ])("%j is %d s", (text, seconds) => {
    expect(parseTimestampSeconds(text)).toBe(seconds);
  });

  it.each([
    ["four fraction digits", "00:00:01,0000"],
    ["one hour digit", "0:00:01,000"],
    ["three hour digits", "100:00:01,000"],
    ["no fraction", "00:00:01"],
    ["separator but no fraction", "00:00:01,"],
    ["text after the time", "00:00:01,000 X1:100"],
    ["empty", ""],
    ["whitespace only", " \t "],
    ["semicolon before the fraction", "00:00:01;000"],
    ["colon before the fraction", "00:00:01:000"],
    ["sign", "-00:00:01,000"],
    ["full-width digits", "００:００:０１,０００"],
    ["Arabic-Indic digits", "٠٠:٠٠:٠١,٠٠٠"],
    ["full-width comma", "00:00:01，000"],
    ["zero width space around", "\u200b00:00:01,000"],
    ["inner space", "00:00: 01,000"],
  ])("%s gives 0", (_name, text) => {
    expect(parseTimestampSeconds(text)).toBe(0);
  });
  it("agrees with the form written as a regular expression, on random near-timestamps", () => {
    const literal = (text: string) => {
      const m = /^(\d\d):(\d\d):(\d\d)[,.](\d{1,3})$/.exec(trimText(text));
      return m ? Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + Number(m[4].padEnd(3, "0")) / 1000 : 0;
    };
    let x = 12345;
    const random = () => {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      return (x >>> 0) / 2 ** 32;
    };
    const alphabet = "0123456789:,.; \t\u3000０x";
    for (let i = 0; i < 20000; i++) {
      const base = "00:00:00,000".split("");
      // Mostly valid shapes with a few characters changed, inserted or cut.
      for (let k = Math.floor(random() * 3); k > 0; k--) {
        const at = Math.floor(random() * (base.length + 1));
        const ch = alphabet[Math.floor(random() * alphabet.length)];
        const op = random();
        if (op < 0.4) base[at] = ch;
        else if (op < 0.7) base.splice(at, 0, ch);
        else base.splice(at, 1);
      }
      for (let k = 0; k < base.length; k++) base[k] = base[k] === "0" ? String(Math.floor(random() * 10)) : base[k];
      const text = base.join("");
      expect(parseTimestampSeconds(text), JSON.stringify(text)).toBe(literal(text));
    }
  });
});

describe("secondsToFrames / timestampToFrames", () => {
  const rates = frameRates.map((r) => r.value);
  // Rows: timestamp, then frames at 23.976, 24, 25, 29.97, 30, 50, 59.94, 60.
  const table: [string, number[]][] = [
    ["00:00:01,000", [24, 24, 25, 30, 30, 50, 60, 60]],
    ["00:00:00,500", [12, 12, 13, 15, 15, 25, 30, 30]],
    ["00:01:00,000", [1439, 1440, 1500, 1798, 1800, 3000, 3596, 3600]],
    ["00:10:00,000", [14386, 14400, 15000, 17982, 18000, 30000, 35964, 36000]],
    ["01:00:00,000", [86314, 86400, 90000, 107892, 108000, 180000, 215784, 216000]],
  ];

  it.each(table)("%s in frames at every rate", (timestamp, frames) => {
    expect(rates.map((fps) => timestampToFrames(timestamp, fps))).toEqual(frames);
  });

  it("rounds the product as computed, without decimal correction", () => {
    expect(0.58 * 25).toBe(14.499999999999998);
    expect(timestampToFrames("00:00:00,580", 25)).toBe(14);
    expect(timestampToFrames("00:00:00,500", 25)).toBe(13);
    expect(secondsToFrames(0.5, 25)).toBe(13);
  });

  it("gives the largest count a timestamp can give", () => {
    expect(timestampToFrames("99:99:99,999", 60)).toBe(21746400);
    expect(framesToSmpte(21746400, 60, false)).toBe("100:40:40:00");
  });

  it("counts an unreadable timestamp as frame 0", () => {
    expect(timestampToFrames("00:00:01,000 X1:100", 29.97)).toBe(0);
    expect(framesToSmpte(timestampToFrames("junk", 29.97), 29.97, true)).toBe("00:00:00;00");
  });
});

describe("pad2", () => {
  it.each([
    [0, "00"],
    [5, "05"],
    [42, "42"],
    [100, "100"],
    [7.9, "07"],
    [-7, "07"],
    [-123.4, "123"],
    [1e21, "1000000000000000000000"],
    [Number.NaN, "00"],
  ])("%d → %s", (x, text) => {
    expect(pad2(x)).toBe(text);
  });
});

describe("framesToSmpte", () => {
  // Rows: fps, dropFrame, frames, text.
  const table: [number, boolean, number, string][] = [
    [29.97, true, 1798, "00:00:59;28"],
    [29.97, true, 1799, "00:00:59;29"],
    [29.97, true, 1800, "00:01:00;02"],
    [29.97, true, 3598, "00:02:00;02"],
    [29.97, true, 17982, "00:10:00;00"],
    [29.97, true, 19780, "00:10:59;28"],
    [29.97, true, 107892, "01:00:00;00"],
    [30, false, 1800, "00:01:00:00"],
    [59.94, true, 3596, "00:00:59;56"],
    [59.94, true, 3599, "00:00:59;59"],
    [59.94, true, 3600, "00:01:00;04"],
    [59.94, true, 35964, "00:10:00;00"],
    [59.94, true, 215784, "01:00:00;00"],
    [23.976, false, 1439, "00:00:59:23"],
    [23.976, false, 1440, "00:01:00:00"],
    [23.976, false, 86314, "00:59:56:10"],
    [25, false, 90000, "01:00:00:00"],
    [29.97, true, 1799.4, "00:00:59;29"],
    [29.97, true, 1799.5, "00:01:00;02"],
    [29.97, true, -3, "00:00:00;00"],
    [59.94, true, 21724654, "100:40:39;58"],
    // Edge cases beyond the worked examples.
    [24, false, 0, "00:00:00:00"],
    [24, false, 0.5, "00:00:00:01"],
    [24, false, 0.49, "00:00:00:00"],
    [24, false, -0.5, "00:00:00:00"],
    [25, false, -1e9, "00:00:00:00"],
    [29.97, true, Number.NEGATIVE_INFINITY, "00:00:00;00"],
    [29.97, true, Number.NaN, "00:00:00;00"],
    [60, false, Number.POSITIVE_INFINITY, "00:00:00:00"],
    [29.97, true, 0, "00:00:00;00"],
    [29.97, true, 1, "00:00:00;01"],
    [25, false, 360000, "04:00:00:00"],
    [24, false, 24 * 3600 * 100, "100:00:00:00"],
    [24, false, 24 * 3600 * 1000, "1000:00:00:00"],
    [29.97, true, 107892 * 100, "100:00:00;00"],
    // Where the two-digit fields stop: hour 99 to 100, and a frames field past 99 at a high rate.
    [30, false, 10799999, "99:59:59:29"],
    [29.97, true, 10789199, "99:59:59;29"],
    [120, false, 99, "00:00:00:99"],
    [120, false, 100, "00:00:00:100"],
    [120, false, 119, "00:00:00:119"],
    [240, false, 250, "00:00:01:10"],
    // Rates no select offers still give what the arithmetic gives.
    [0, false, 5, "00:00:00:00"],
    [0.4, false, 5, "00:00:00:00"],
    [-30, false, 5, "01:01:01:05"],
    [Number.NaN, false, 5, "00:00:00:00"],
    [Number.POSITIVE_INFINITY, false, 5, "00:00:00:05"],
    [1e300, false, 99, "00:00:00:99"],
    [25, false, 1e20, "1111111111111111:06:40:00"],
  ];

  it.each(table)("%d fps, drop %s: %d frames → %s", (fps, drop, frames, text) => {
    expect(framesToSmpte(frames, fps, drop)).toBe(text);
  });

  // Reference for the cross-check: a timecode counter that steps one label per frame, like a deck's
  // counter, and jumps over the dropped labels when it reaches second 0 of a minute not divisible by ten.
  // It shares no arithmetic with framesToSmpte, which computes each label directly from the count.
  function* labelsCountedForward(nominal: number, dropped: number, count: number): Generator<string> {
    const two = (v: number) => (v < 10 ? "0" : "") + v;
    let h = 0, m = 0, s = 0, ff = 0;
    for (let i = 0; i < count; i++) {
      yield `${two(h)}:${two(m)}:${two(s)};${two(ff)}`;
      if (++ff < nominal) continue;
      ff = 0;
      if (++s < 60) continue;
      s = 0;
      if (++m === 60) {
        m = 0;
        h++;
      }
      if (m % 10 !== 0) ff = dropped;
    }
  }

  it.each([
    [29.97, 30, 2],
    [59.94, 60, 4],
  ])(
    "at %d drop-frame agrees, frame by frame from 0 past 1 h 10 min, with a forward-counting label counter",
    (fps, nominal, dropped) => {
      const perBlock = nominal * 600 - 9 * dropped;
      const perHour = 6 * perBlock;
      const count = perHour + perBlock + nominal * 60; // 1 h, one ten-minute block, and one more minute
      let frame = 0;
      let mismatches = 0;
      let firstMismatch = "";
      for (const expected of labelsCountedForward(nominal, dropped, count)) {
        const actual = framesToSmpte(frame, fps, true);
        if (actual !== expected) {
          if (mismatches++ === 0) firstMismatch = `frame ${frame}: ${actual} != ${expected}`;
        }
        frame++;
      }
      expect(firstMismatch).toBe("");
      expect(mismatches).toBe(0);
      expect(frame).toBe(count);
    },
  );

  it.each([
    [29.97, 30, 2],
    [59.94, 60, 4],
  ])("at %d skips the first labels of minutes 1–9 of each block, never of minutes 0, 10, 20…", (fps, nominal, d) => {
    const perBlock = nominal * 600 - 9 * d;
    const seen = new Set<string>();
    for (let f = 0; f < 6 * perBlock + perBlock; f++) seen.add(framesToSmpte(f, fps, true));
    const wrong: string[] = [];
    for (let minute = 0; minute < 70; minute++) {
      const hh = pad2(Math.floor(minute / 60));
      const mm = pad2(minute % 60);
      const skipped = minute % 10 !== 0;
      for (let label = 0; label < nominal; label++) {
        const text = `${hh}:${mm}:00;${pad2(label)}`;
        if (seen.has(text) === (skipped && label < d)) wrong.push(text);
      }
      // Only second 00 loses labels.
      if (!seen.has(`${hh}:${mm}:01;00`)) wrong.push(`${hh}:${mm}:01;00`);
    }
    expect(wrong).toEqual([]);
    expect(seen.has("00:01:00;00")).toBe(false);
    expect(seen.has("00:10:00;00")).toBe(true);
  });

  it("counts non-drop 23.976 in whole 24-frame seconds", () => {
    expect(framesToSmpte(23, 23.976, false)).toBe("00:00:00:23");
    expect(framesToSmpte(24, 23.976, false)).toBe("00:00:01:00");
  });
});
