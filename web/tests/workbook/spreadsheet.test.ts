// The workbook opened by real programs: LibreOffice Calc (headless, converting to CSV) and
// openpyxl. Both read fixtures of ordinary and hostile rows; nothing here is mocked.

import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import type { SpottingRow } from "../../src/srt";
import { buildWorkbook, toDialogRichText, toItalicIndications } from "../../src/workbook";
import { SYSTEM_PYTHON } from "./package-reader";

const SOFFICE = "/usr/bin/soffice";

function row(no: string, dialog: string, k = 0): SpottingRow {
  const tc = (s: number) => `00:${String(Math.floor(s / 60) % 60).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}:00`;
  return {
    no,
    startTimecode: "",
    endTimecode: "",
    startSmpte: tc(k),
    endSmpte: tc(k + 2),
    durationSmpte: tc(2),
    startFrame: 0,
    endFrame: 0,
    durationFrames: 0,
    dialog,
  };
}

const controls = [...Array.from({ length: 0x20 }, (_, i) => i), 0x7f, ...Array.from({ length: 0x20 }, (_, i) => 0x80 + i)].map((c) =>
  String.fromCharCode(c),
);

/** 100,000 rows, about 15% of them with italic runs. */
function manyRows(count: number): SpottingRow[] {
  return Array.from({ length: count }, (_, i) =>
    row(String(i + 1), i % 7 === 3 ? `<i>Line ${i}</i>\nand more` : `Plain dialog ${i % 1000}\nsecond line`, i),
  );
}

const fixtures: Record<string, SpottingRow[]> = {
  basic: [
    row("1", "ありがとう"),
    row("007", "<i>Italic</i>", 2),
    row("A-3", "A\n<i>B</i>", 4),
    row("4", "<i></i>", 6),
    row("5", "Tom & Jerry <3 \u0007!", 8),
    row("6", " lead and trail ", 10),
    row("7", "\u3000全角\u3000", 12),
    row("", "", 14),
    row("9", "a<i>b", 16),
    row("10", "<i>x<i>y</i>z</i>", 18),
    row("１２", '<I>upper</I> <b>bold</b> "quotes" \'apos\' >', 20),
    row("9".repeat(400), "an id of 400 digits", 22),
  ],
  controls: [
    row("1", controls.join("")),
    ...controls.map((c, i) => row(`${i + 2}${c}`, `before${c}after <i>it${c}al</i>`, i)),
    row("99", "non\uFFFEchar\uFFFFacters"),
    row("100", "cr\r\nlf and lone\rcr"),
  ],
  surrogates: [
    row("1", "lone high \uD83D here"),
    row("2", "lone low \uDE00 here"),
    row("3", "reversed \uDE00\uD83D pair"),
    row("4", "<i>\uD83D</i>"),
    row("\uD800", "a real pair 😀"),
  ],
  long: [
    row("1", "長".repeat(200_000)),
    // Calc breaks a rich-text paragraph of more than about 16,000 characters into several.
    row("2", `<i>${"x".repeat(16_000)}</i>\n${"y".repeat(1000)}`),
    row("3", Array.from({ length: 2000 }, (_, i) => `line ${i}`).join("\n")),
    row("4", "<i>".repeat(5_000)),
  ],
  many: manyRows(100_000),
};

/** What a reader sees of a text: dropped characters gone, lone surrogates replaced, line ends normalised. */
function asRead(text: string): string {
  return (
    new TextDecoder()
      .decode(new TextEncoder().encode(text))
      // eslint-disable-next-line no-control-regex
      .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\uFFFE\uFFFF]/g, "")
      .replace(/\r\n?/g, "\n")
  );
}

function plain(value: string | { richText: { text: string }[] }): string {
  return typeof value === "string" ? value : value.richText.map((r) => r.text).join("");
}

/** The eight cell texts that a reader should show for a row. */
function expectedTexts(r: SpottingRow): string[] {
  const id = /^[0-9]+$/.test(r.no) && Number.isFinite(Number(r.no)) ? String(Number(r.no)) : r.no;
  const dialog = r.dialog === "" ? "" : plain(toDialogRichText(r.dialog));
  const indications = r.dialog === "" ? "" : plain(toItalicIndications(r.dialog));
  return [id, r.startSmpte, r.endSmpte, r.durationSmpte, "", dialog, indications, ""].map(asRead);
}

const HEADERS = ["No.", "表示開始時間", "表示終了時間", "表示時間", "原文", "字幕", "斜体", "コメント"];

/** RFC 4180 records: quoted fields may hold commas, quotes (doubled) and line feeds. */
function parseCsv(text: string): string[][] {
  const records: string[][] = [];
  let field = "";
  let record: string[] = [];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ",") {
      record.push(field);
      field = "";
    } else if (ch === "\n") {
      record.push(field);
      records.push(record);
      record = [];
      field = "";
    } else if (ch !== "\r") field += ch;
  }
  if (field !== "" || record.length > 0) records.push([...record, field]);
  return records;
}

let dir = "";
const files: Record<string, string> = {};

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "kadenza-workbook-"));
  for (const [name, rows] of Object.entries(fixtures)) {
    files[name] = join(dir, `${name}.xlsx`);
    writeFileSync(files[name], await buildWorkbook(rows));
  }
}, 120_000);

afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("LibreOffice Calc", () => {
  const csv: Record<string, string[][]> = {};

  beforeAll(() => {
    if (!existsSync(SOFFICE)) throw new Error("LibreOffice Calc is missing: apt-get install libreoffice-calc");
    const profile = join(dir, "lo-profile");
    const out = join(dir, "csv");
    // Comma, double quote, UTF-8, from row 1.
    const result = spawnSync(
      SOFFICE,
      [
        `-env:UserInstallation=file://${profile}`,
        "--headless",
        "--norestore",
        "--convert-to",
        "csv:Text - txt - csv (StarCalc):44,34,76,1",
        "--outdir",
        out,
        ...Object.values(files),
      ],
      { encoding: "utf8", timeout: 540_000 },
    );
    if (result.status !== 0) throw new Error(`soffice failed (${result.status}): ${result.stderr}`);
    for (const name of Object.keys(files)) {
      const path = join(out, `${name}.csv`);
      if (!existsSync(path)) throw new Error(`soffice wrote no CSV for ${name}: ${result.stdout} ${result.stderr}`);
      csv[name] = parseCsv(readFileSync(path, "utf8"));
    }
  }, 600_000);

  test.each(Object.keys(fixtures))("opens %s and shows every row as written", (name) => {
    const records = csv[name];
    expect(records[0]).toEqual(HEADERS);
    expect(records.length).toBe(fixtures[name].length + 1);
    fixtures[name].forEach((r, i) => expect(records[i + 1], `row ${i + 2}`).toEqual(expectedTexts(r)));
  });
});

describe("openpyxl", () => {
  interface ReadBack {
    sheets: string[];
    dimension: string;
    rows: Array<Array<string | number | null>>;
    alignments: Array<Array<[string | null, string | null, boolean]>>;
    widths: Array<[number, number, number]>;
    dialogRuns: Array<string | Array<[string, boolean]>>;
  }

  function readBack(name: string): ReadBack {
    const script = join(__dirname, "read_back.py");
    const result = spawnSync(SYSTEM_PYTHON, [script, files[name]], { encoding: "utf8", maxBuffer: 1 << 30 });
    if (result.status !== 0) throw new Error(`read_back.py failed: ${result.stderr}`);
    return JSON.parse(result.stdout) as ReadBack;
  }

  test("reads the italic runs, values, alignments and widths back", () => {
    const back = readBack("basic");
    const rows = fixtures.basic;
    expect(back.sheets).toEqual(["スポッティングリスト"]);
    expect(back.dimension).toBe(`A1:H${rows.length + 1}`);
    expect(back.widths).toEqual([
      [1, 1, 6],
      [2, 4, 14],
      [5, 5, 40],
      [6, 6, 10],
      [7, 7, 6],
      [8, 8, 36],
    ]);
    expect(back.dialogRuns).toEqual(
      rows.map((r) => {
        const value = r.dialog === "" ? "" : toDialogRichText(r.dialog);
        if (typeof value === "string") return asRead(value);
        return value.richText.length === 0 ? "" : value.richText.map((run) => [asRead(run.text), run.font?.italic === true]);
      }),
    );
    expect(back.rows[1][0]).toBe(1);
    expect(back.rows[2][0]).toBe(7);
    expect(back.rows[3][0]).toBe("A-3");
    expect(back.rows[11][0]).toBe("１２");
    expect(back.rows[12][0]).toBe("9".repeat(400));
    expect(back.alignments[0]).toEqual(Array(8).fill([null, "top", false]));
    for (const a of back.alignments.slice(1)) {
      expect(a).toEqual([
        ["right", "top", false],
        ...Array(4).fill([null, "top", false]),
        [null, "top", true],
        ["center", "top", true],
        [null, "top", false],
      ]);
    }
  });

  test.each(["controls", "surrogates", "long"])("opens %s", (name) => {
    const back = readBack(name);
    expect(back.rows.length).toBe(fixtures[name].length + 1);
    fixtures[name].forEach((r, i) => {
      const cells = back.rows[i + 1].map((v) => (v === null ? "" : String(v)));
      expect(cells, `row ${i + 2}`).toEqual(expectedTexts(r));
    });
  });

  test("the dialog column is as wide as the longest italic run of the long fixture", () => {
    expect(readBack("long").widths).toContainEqual([6, 6, 16_000]);
  });
});
