import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { SpottingRow } from "./srt";
import {
  buildWorkbook,
  dialogColumnWidth,
  exportFileName,
  spottingColumns,
  toDialogRichText,
  toItalicIndications,
} from "./workbook";
import { readPackage, runPython } from "../tests/workbook/package-reader";

const italic = (text: string) => ({ text, font: { italic: true as const } });
const upright = (text: string) => ({ text });
const rich = (...runs: Array<{ text: string; font?: { italic: true } }>) => ({ richText: runs });

function row(no: string, dialog: string, start = "00:00:01:00", end = "00:00:03:00", duration = "00:00:02:00"): SpottingRow {
  return {
    no,
    startTimecode: "",
    endTimecode: "",
    startSmpte: start,
    endSmpte: end,
    durationSmpte: duration,
    startFrame: 0,
    endFrame: 0,
    durationFrames: 0,
    dialog,
  };
}

describe("spottingColumns", () => {
  test("the eight columns A to H", () => {
    expect(dialogColumnWidth).toBe(40);
    expect(spottingColumns.map((c) => [c.key, c.header, c.width])).toEqual([
      ["no", "No.", 6],
      ["startSmpte", "表示開始時間", 14],
      ["endSmpte", "表示終了時間", 14],
      ["durationSmpte", "表示時間", 14],
      ["source", "原文", 40],
      ["dialog", "字幕", 40],
      ["italicIndications", "斜体", 6],
      ["comments", "コメント", 36],
    ]);
  });
});

describe("dialog markup", () => {
  test.each([
    ["no markup", "Hello\nworld", "Hello\nworld", rich(upright(""))],
    ["one italic word", "<i>word</i>", rich(italic("word")), rich(upright("*"))],
    ["a line, then an italic line", "A\n<i>B</i>", rich(upright("A\n"), italic("B")), rich(upright("\n"), upright("*"))],
    ["an empty italic pair alone", "<i></i>", rich(), ""],
    ["text and an empty pair", "text<i></i>", "text", rich(upright(""))],
    ["upper-case tags", "<I>word</I>", "<I>word</I>", rich(upright(""))],
    ["other tags", '<b>x</b><font color="red">y</font>', '<b>x</b><font color="red">y</font>', rich(upright(""))],
    ["tags with spaces", "< i>x</i >", "< i>x</i >", rich(upright(""))],
    ["an unpaired <i>", "a<i>b", rich(upright("a"), upright("i>b")), rich(upright("\n"), upright(""))],
    ["an unpaired </i>", "x</i>y", rich(upright("x"), upright("/i>y")), rich(upright("\n"), upright(""))],
    [
      "nested pairs",
      "<i>x<i>y</i>z</i>",
      rich(italic("x<i>y"), upright("z"), upright("/i>")),
      rich(upright("*\n"), upright("\n"), upright("")),
    ],
    ["an italic pair across lines", "<i>A\nB</i>", rich(italic("A\nB")), rich(upright("*"))],
    [
      "two italic runs around text",
      "<i>a</i> and <i>b</i>",
      rich(italic("a"), upright(" and "), italic("b")),
      rich(upright("*\n"), upright("\n"), upright("*")),
    ],
    ["a lone < that is no tag", "1 < 2", "1 < 2", rich(upright(""))],
    ["only an unpaired tag", "<i>", "i>", rich(upright(""))],
    ["an italic run ending the dialog with CR LF", "<i>A\r\n</i>", rich(italic("A\r\n")), rich(upright("*"))],
  ])("%s", (_, dialog, dialogValue, indications) => {
    expect(toDialogRichText(dialog)).toEqual(dialogValue);
    expect(toItalicIndications(dialog)).toEqual(indications);
  });

  test("an empty dialog gives the empty text twice", () => {
    expect(toDialogRichText("")).toBe("");
    expect(toItalicIndications("")).toBe("");
  });

  test("upright runs carry no font; italic runs carry only italic", () => {
    const value = toDialogRichText("a<i>b</i>") as { richText: object[] };
    expect(value.richText[0]).not.toHaveProperty("font");
    expect(value.richText[1]).toEqual({ text: "b", font: { italic: true } });
  });

  test("a long run of unpaired tags stays linear", () => {
    const dialog = "<i>".repeat(200_000) + "x";
    const value = toDialogRichText(dialog) as { richText: unknown[] };
    expect(value.richText).toHaveLength(200_000);
    expect(value.richText.at(-1)).toEqual({ text: "i>x" });
  });
});

describe("exportFileName", () => {
  const SUFFIX = "_スポッティングリスト.xlsx".normalize("NFD");
  const FALLBACK = "スポッティングリスト.xlsx".normalize("NFD");

  test.each([
    ["/Users/me/movie.srt", "movie" + SUFFIX],
    ["C:\\subs\\Ep1.SRT", "Ep1" + SUFFIX],
    ["/x/b.srt.srt", "b.srt" + SUFFIX],
    ["/x/mixed.SrT", "mixed" + SUFFIX],
    ["/x/notes.txt", "notes.txt"],
    ["/x/y/", FALLBACK],
    ["C:\\x\\", FALLBACK],
    ["plain.srt", "plain" + SUFFIX],
    [".srt", SUFFIX],
    ["a/b\\c.srt", "c" + SUFFIX],
    ["/x/film.srtx", "film.srtx"],
    [null, "不明なファイル"],
    [undefined, "不明なファイル"],
  ])("%j gives %j", (path, name) => {
    expect(exportFileName(path)).toBe(name);
  });

  test("the two literals are decomposed, with the stated lengths", () => {
    const suffix = exportFileName("a.srt").slice(1);
    const fallback = exportFileName("/");
    expect(suffix).toBe("_\u30B9\u30DB\u309A\u30C3\u30C6\u30A3\u30F3\u30AF\u3099\u30EA\u30B9\u30C8.xlsx");
    expect([suffix.length, new TextEncoder().encode(suffix).length]).toEqual([18, 42]);
    expect([fallback.length, new TextEncoder().encode(fallback).length]).toEqual([17, 41]);
    expect(suffix).not.toBe(suffix.normalize("NFC"));
    expect(exportFileName(null)).toBe(exportFileName(null).normalize("NFC"));
  });
});

// A fixed clock makes the core properties and the ZIP times predictable.
const MOMENT = new Date("2024-05-06T07:08:09.750Z");

describe("buildWorkbook", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(MOMENT);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const build = async (rows: SpottingRow[]) => readPackage(await buildWorkbook(rows));
  const sheetOf = async (rows: SpottingRow[]) => (await build(rows)).part("xl/worksheets/sheet1.xml");
  const colsOf = (sheet: string) => sheet.match(/<cols>.*<\/cols>/)![0];

  test("resolves with a Uint8Array holding the sixteen entries in order", async () => {
    const bytes = await buildWorkbook([row("1", "x")]);
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(readPackage(bytes).names).toEqual([
      "[Content_Types].xml",
      "_rels/",
      "_rels/.rels",
      "xl/",
      "xl/_rels/",
      "xl/_rels/workbook.xml.rels",
      "xl/worksheets/",
      "xl/worksheets/sheet1.xml",
      "xl/sharedStrings.xml",
      "xl/theme/",
      "xl/theme/theme1.xml",
      "xl/styles.xml",
      "docProps/",
      "docProps/app.xml",
      "docProps/core.xml",
      "xl/workbook.xml",
    ]);
  });

  test("ZIP times are the UTC clock's, seconds halved", async () => {
    const pkg = await build([row("1", "x")]);
    const time = (7 << 11) | (8 << 5) | 4;
    const date = ((2024 - 1980) << 9) | (5 << 5) | 6;
    for (const e of pkg.entries) expect([e.local.time, e.local.date, e.central.time, e.central.date]).toEqual([time, date, time, date]);
  });

  describe("the dialog column width", () => {
    test.each([
      ["no rich text at all, however long", [row("1", "x".repeat(80)), row("2", "plain")], 10],
      ["a rich text shorter than 10", [row("1", "<i>short</i>")], 10],
      ["an italic run of 25 beside a plain dialog of 80", [row("1", `<i>${"a".repeat(25)}</i>`), row("2", "b".repeat(80))], 25],
      ["a longest run counted in UTF-16 code units", [row("1", `<i>${"😀".repeat(15)}</i>`)], 30],
      ["line feeds count", [row("1", `${"a".repeat(11)}\n<i>b</i>`)], 12],
      ["an unpaired tag makes a rich text", [row("1", `a<i>${"b".repeat(20)}`)], 22],
      ["an empty italic pair leaves it alone", [row("1", "<i></i>")], 10],
      ["the empty list", [], 10],
    ])("%s: %d", async (_, rows, width) => {
      expect(colsOf(await sheetOf(rows))).toContain(`<col min="6" max="6" width="${width}" customWidth="1"/>`);
    });

    test("exactly 40 joins the dialog column to the source column", async () => {
      const cols = colsOf(await sheetOf([row("1", `<i>${"x".repeat(40)}</i>`)]));
      expect(cols).toBe(
        '<cols><col min="1" max="1" width="6" customWidth="1"/><col min="2" max="4" width="14" customWidth="1"/>' +
          '<col min="5" max="6" width="40" customWidth="1"/><col min="7" max="7" width="6" customWidth="1"/>' +
          '<col min="8" max="8" width="36" customWidth="1"/></cols>',
      );
    });
  });

  describe("the no cell", () => {
    test.each([
      ["12", "<v>12</v>"],
      ["007", "<v>7</v>"],
      ["0", "<v>0</v>"],
      ["9007199254740993", "<v>9007199254740992</v>"],
      ["1".repeat(25), "<v>1.1111111111111111e+24</v>"],
    ])("%s becomes a number", async (no, v) => {
      expect(await sheetOf([row(no, "x")])).toContain(`<c r="A2" s="2">${v}</c>`);
    });

    test.each([["1 2"], ["a1"], ["１２"], [""], ["-1"], ["1.5"], [" 12"], ["9".repeat(400)]])("%j stays text", async (no) => {
      const pkg = await build([row(no, "x")]);
      const index = pkg.part("xl/worksheets/sheet1.xml").match(/<c r="A2" s="2" t="s"><v>(\d+)<\/v><\/c>/)![1];
      const items = pkg.part("xl/sharedStrings.xml").match(/<si>.*?<\/si>/g)!;
      expect(items[Number(index)]).toMatch(new RegExp(`^<si><t( xml:space="preserve")?>${no}</t></si>$`));
    });
  });

  test("shared-string counts for one cue: 15 with a numeric id, 16 with a text id", async () => {
    const numeric = (await build([row("1", "こんにちは")])).part("xl/sharedStrings.xml");
    const text = (await build([row("A", "こんにちは")])).part("xl/sharedStrings.xml");
    expect(numeric).toContain('count="15" uniqueCount="14"');
    expect(text).toContain('count="16" uniqueCount="15"');
  });

  test("dialogs without italics share one indications item", async () => {
    const pkg = await build([row("1", "a"), row("2", "b"), row("3", "c")]);
    const sheet = pkg.part("xl/worksheets/sheet1.xml");
    const indices = [...sheet.matchAll(/<c r="G\d+" s="4" t="s"><v>(\d+)<\/v>/g)].map((m) => m[1]);
    expect(new Set(indices).size).toBe(1);
    expect(pkg.part("xl/sharedStrings.xml").match(/<si>.*?<\/si>/g)![Number(indices[0])]).toBe("<si><r><t></t></r></si>");
  });

  test("an empty list gives the header row alone", async () => {
    const pkg = await build([]);
    const sheet = pkg.part("xl/worksheets/sheet1.xml");
    expect(sheet).toContain('<dimension ref="A1:H1"/>');
    expect(sheet.match(/<row /g)).toHaveLength(1);
    expect(pkg.part("xl/styles.xml")).toContain('<cellXfs count="2">');
    expect(pkg.part("xl/sharedStrings.xml")).toContain('count="8" uniqueCount="8"');
  });

  test("the sheet name is precomposed in the workbook and the application properties", async () => {
    const pkg = await build([row("1", "x")]);
    const name = pkg.part("xl/workbook.xml").match(/name="([^"]+)" state/)![1];
    expect(name).toBe("スポッティングリスト");
    expect(name).toBe(name.normalize("NFC"));
    expect(name).not.toBe(name.normalize("NFD"));
    expect(pkg.part("docProps/app.xml")).toContain("<vt:lpstr>スポッティングリスト</vt:lpstr>");
  });

  test("creation and modification time are the same UTC second", async () => {
    const core = (await build([row("1", "x")])).part("docProps/core.xml");
    const times = [...core.matchAll(/<dcterms:(created|modified) xsi:type="dcterms:W3CDTF">([^<]*)</g)].map((m) => m[2]);
    expect(times).toEqual(["2024-05-06T07:08:09Z", "2024-05-06T07:08:09Z"]);
  });

  test("every file entry is zlib's raw DEFLATE of its content", async () => {
    const bytes = await buildWorkbook([row("1", "<i>a</i>b"), row("2", "c".repeat(5000))]);
    const script =
      "import io, sys, zipfile, zlib\n" +
      "data = sys.stdin.buffer.read()\nz = zipfile.ZipFile(io.BytesIO(data))\n" +
      "for i in z.infolist():\n" +
      "    if i.is_dir(): continue\n" +
      "    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)\n" +
      "    expected = c.compress(z.read(i)) + c.flush()\n" +
      "    start = i.header_offset + 30 + len(i.filename)\n" +
      "    assert data[start:start + i.compress_size] == expected, i.filename\n" +
      "print('ok')\n";
    expect(runPython(script, bytes).toString().trim()).toBe("ok");
  });

  test("fails with the serialiser's error and no bytes", async () => {
    vi.resetModules();
    const failure = new RangeError("too large");
    vi.doMock("./xlsx/write", () => ({
      writeXlsx: () => {
        throw failure;
      },
    }));
    try {
      const { buildWorkbook: failing } = await import("./workbook");
      await expect(failing([row("1", "x")])).rejects.toBe(failure);
    } finally {
      vi.doUnmock("./xlsx/write");
      vi.resetModules();
    }
  });
});

describe("every part of a small workbook, as written", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(MOMENT);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const t = (k: number) => `00:00:${String(k).padStart(2, "0")}:00`;
  const fixture = [
    row("1", "ありがとう", t(1), t(3), t(2)),
    row("007", "<i>Italic</i>", t(3), t(5), t(2)),
    row("A-3", "A\n<i>B</i>", t(5), t(7), t(2)),
    row("4", "<i></i>", t(7), t(9), t(2)),
    row("5", "Tom & Jerry <3 \u0007!", t(9), t(11), t(2)),
    row("6", " lead and trail ", t(11), t(13), t(2)),
    row("7", "\u3000全角\u3000", t(13), t(15), t(2)),
    row("8", "", t(15), t(17), t(2)),
  ];

  const DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n';
  const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
  const X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac";

  // Each data row as [no cell, shared-string indices of B to H]; a number id has no t="s".
  const cells: Array<[string, number[]]> = [
    ['<c r="A{r}" s="2"><v>1</v></c>', [8, 9, 10, 11, 12, 13, 11]],
    ['<c r="A{r}" s="2"><v>7</v></c>', [9, 14, 10, 11, 15, 16, 11]],
    ['<c r="A{r}" s="2" t="s"><v>17</v></c>', [14, 18, 10, 11, 19, 20, 11]],
    ['<c r="A{r}" s="2"><v>4</v></c>', [18, 21, 10, 11, 22, 11, 11]],
    ['<c r="A{r}" s="2"><v>5</v></c>', [21, 23, 10, 11, 24, 13, 11]],
    ['<c r="A{r}" s="2"><v>6</v></c>', [23, 25, 10, 11, 26, 13, 11]],
    ['<c r="A{r}" s="2"><v>7</v></c>', [25, 27, 10, 11, 28, 13, 11]],
    ['<c r="A{r}" s="2"><v>8</v></c>', [27, 29, 10, 11, 11, 11, 11]],
  ];
  const styleOf = { B: 1, C: 1, D: 1, E: 1, F: 3, G: 4, H: 1 } as const;
  const headerRow =
    '<row r="1" spans="1:8" x14ac:dyDescent="0.25">' +
    [..."ABCDEFGH"].map((col, i) => `<c r="${col}1" s="1" t="s"><v>${i}</v></c>`).join("") +
    "</row>";
  const dataRows = cells
    .map(([a, rest], i) => {
      const r = i + 2;
      const others = rest.map((v, j) => {
        const col = "BCDEFGH"[j] as keyof typeof styleOf;
        return `<c r="${col}${r}" s="${styleOf[col]}" t="s"><v>${v}</v></c>`;
      });
      return `<row r="${r}" spans="1:8" x14ac:dyDescent="0.25">` + a.replace("{r}", String(r)) + others.join("") + "</row>";
    })
    .join("");

  const expected: Record<string, string> = {
    "[Content_Types].xml":
      DECL +
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' +
      '<Override PartName="/xl/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>' +
      '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>' +
      '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' +
      '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>' +
      '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>' +
      '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>' +
      "</Types>",
    "_rels/.rels":
      DECL +
      '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/>` +
      '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>' +
      `<Relationship Id="rId3" Type="${REL}/extended-properties" Target="docProps/app.xml"/>` +
      "</Relationships>",
    "xl/_rels/workbook.xml.rels":
      DECL +
      '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      `<Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/>` +
      `<Relationship Id="rId2" Type="${REL}/theme" Target="theme/theme1.xml"/>` +
      `<Relationship Id="rId3" Type="${REL}/sharedStrings" Target="sharedStrings.xml"/>` +
      `<Relationship Id="rId4" Type="${REL}/worksheet" Target="worksheets/sheet1.xml"/>` +
      "</Relationships>",
    "xl/worksheets/sheet1.xml":
      DECL +
      `<worksheet xmlns="${MAIN}" xmlns:r="${REL}" xmlns:mc="${MC}" mc:Ignorable="x14ac" xmlns:x14ac="${X14AC}">` +
      '<dimension ref="A1:H9"/>' +
      '<sheetFormatPr defaultRowHeight="15" outlineLevelRow="0" outlineLevelCol="0" x14ac:dyDescent="55"/>' +
      '<cols><col min="1" max="1" width="6" customWidth="1"/><col min="2" max="4" width="14" customWidth="1"/>' +
      '<col min="5" max="5" width="40" customWidth="1"/><col min="6" max="6" width="10" customWidth="1"/>' +
      '<col min="7" max="7" width="6" customWidth="1"/><col min="8" max="8" width="36" customWidth="1"/></cols>' +
      "<sheetData>" +
      headerRow +
      dataRows +
      "</sheetData>" +
      '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>' +
      '<pageSetup orientation="portrait" horizontalDpi="4294967295" verticalDpi="4294967295" scale="100" fitToWidth="1" fitToHeight="1"/>' +
      "</worksheet>",
    "xl/sharedStrings.xml":
      DECL +
      `<sst xmlns="${MAIN}" count="65" uniqueCount="30">` +
      [
        "<si><t>No.</t></si>",
        "<si><t>表示開始時間</t></si>",
        "<si><t>表示終了時間</t></si>",
        "<si><t>表示時間</t></si>",
        "<si><t>原文</t></si>",
        "<si><t>字幕</t></si>",
        "<si><t>斜体</t></si>",
        "<si><t>コメント</t></si>",
        "<si><t>00:00:01:00</t></si>",
        "<si><t>00:00:03:00</t></si>",
        "<si><t>00:00:02:00</t></si>",
        "<si><t></t></si>",
        "<si><t>ありがとう</t></si>",
        "<si><r><t></t></r></si>",
        "<si><t>00:00:05:00</t></si>",
        "<si><r><rPr><i/></rPr><t>Italic</t></r></si>",
        "<si><r><t>*</t></r></si>",
        "<si><t>A-3</t></si>",
        "<si><t>00:00:07:00</t></si>",
        '<si><r><t xml:space="preserve">A\n</t></r><r><rPr><i/></rPr><t>B</t></r></si>',
        '<si><r><t xml:space="preserve">\n</t></r><r><t>*</t></r></si>',
        "<si><t>00:00:09:00</t></si>",
        "<si><t></t></si>",
        "<si><t>00:00:11:00</t></si>",
        "<si><t>Tom &amp; Jerry &lt;3 !</t></si>",
        "<si><t>00:00:13:00</t></si>",
        '<si><t xml:space="preserve"> lead and trail </t></si>',
        "<si><t>00:00:15:00</t></si>",
        '<si><t xml:space="preserve">\u3000全角\u3000</t></si>',
        "<si><t>00:00:17:00</t></si>",
      ].join("") +
      "</sst>",
    "xl/styles.xml":
      DECL +
      `<styleSheet xmlns="${MAIN}" xmlns:mc="${MC}" mc:Ignorable="x14ac x16r2" xmlns:x14ac="${X14AC}" xmlns:x16r2="http://schemas.microsoft.com/office/spreadsheetml/2015/02/main">` +
      '<fonts count="1" x14ac:knownFonts="1"><font><color theme="1"/><family val="2"/><scheme val="minor"/><sz val="11"/><name val="Calibri"/></font></fonts>' +
      '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
      '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
      '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
      '<cellXfs count="5">' +
      '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>' +
      '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment vertical="top"/></xf>' +
      '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment horizontal="right" vertical="top"/></xf>' +
      '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>' +
      '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment horizontal="center" vertical="top" wrapText="1"/></xf>' +
      "</cellXfs>" +
      '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
      '<dxfs count="0"/>' +
      '<tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>' +
      "<extLst>" +
      '<ext uri="{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:slicerStyles defaultSlicerStyle="SlicerStyleLight1"/></ext>' +
      '<ext uri="{9260A510-F301-46a8-8635-F512D64BE5F5}" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main"><x15:timelineStyles defaultTimelineStyle="TimeSlicerStyleLight1"/></ext>' +
      "</extLst>" +
      "</styleSheet>",
    "docProps/app.xml":
      DECL +
      '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">' +
      "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>" +
      '<HeadingPairs><vt:vector size="2" baseType="variant"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector></HeadingPairs>' +
      '<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>スポッティングリスト</vt:lpstr></vt:vector></TitlesOfParts>' +
      "<Company></Company><Manager></Manager><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>" +
      "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>16.0300</AppVersion>" +
      "</Properties>",
    "docProps/core.xml":
      DECL +
      '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' +
      "<dc:creator>Unknown</dc:creator><dc:title></dc:title><dc:subject></dc:subject><dc:description></dc:description>" +
      "<cp:keywords></cp:keywords><cp:category></cp:category><cp:lastModifiedBy>Unknown</cp:lastModifiedBy>" +
      '<dcterms:created xsi:type="dcterms:W3CDTF">2024-05-06T07:08:09Z</dcterms:created>' +
      '<dcterms:modified xsi:type="dcterms:W3CDTF">2024-05-06T07:08:09Z</dcterms:modified>' +
      "</cp:coreProperties>",
    "xl/workbook.xml":
      DECL +
      `<workbook xmlns="${MAIN}" xmlns:r="${REL}" xmlns:mc="${MC}" mc:Ignorable="x15" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main">` +
      '<fileVersion appName="xl" lastEdited="5" lowestEdited="5" rupBuild="9303"/>' +
      '<workbookPr defaultThemeVersion="164011" filterPrivacy="1"/>' +
      '<sheets><sheet sheetId="1" name="スポッティングリスト" state="visible" r:id="rId4"/></sheets>' +
      '<calcPr calcId="171027"/>' +
      "</workbook>",
  };

  test.each(Object.keys(expected))("%s", async (name) => {
    const pkg = readPackage(await buildWorkbook(fixture));
    expect(pkg.part(name)).toBe(expected[name]);
  });

  test("theme1.xml: the Office theme on one line after the declaration", async () => {
    const theme = readPackage(await buildWorkbook(fixture)).part("xl/theme/theme1.xml");
    expect(theme.startsWith(DECL + '<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office Theme"> <a:themeElements>')).toBe(true);
    expect(theme.endsWith("</a:objectDefaults> <a:extraClrSchemeLst/> </a:theme>")).toBe(true);
    const body = theme.slice(DECL.length);
    expect(body).not.toMatch(/[\n\r\t]|> {2,}<|><|^ | $/);
    const colours = [...body.matchAll(/<a:(\w+)> <a:(?:sysClr val="(\w+)" lastClr|srgbClr val)="(\w+)"\/>/g)].map((m) => [m[1], m[2] ?? "", m[3]]);
    expect(colours).toEqual([
      ["dk1", "windowText", "000000"],
      ["lt1", "window", "FFFFFF"],
      ["dk2", "", "1F497D"],
      ["lt2", "", "EEECE1"],
      ["accent1", "", "4F81BD"],
      ["accent2", "", "C0504D"],
      ["accent3", "", "9BBB59"],
      ["accent4", "", "8064A2"],
      ["accent5", "", "4BACC6"],
      ["accent6", "", "F79646"],
      ["hlink", "", "0000FF"],
      ["folHlink", "", "800080"],
    ]);
    expect(body).toContain('<a:majorFont> <a:latin typeface="Cambria"/> <a:ea typeface=""/> <a:cs typeface=""/> <a:font script="Jpan" typeface="ＭＳ Ｐゴシック"/>');
    expect(body).toContain('<a:minorFont> <a:latin typeface="Calibri"/> <a:ea typeface=""/> <a:cs typeface=""/> <a:font script="Jpan" typeface="ＭＳ Ｐゴシック"/>');
    for (const scheme of ["clrScheme", "fontScheme", "fmtScheme"]) expect(body).toContain(`<a:${scheme} name="Office">`);
    for (const list of ["fillStyleLst", "lnStyleLst", "effectStyleLst", "bgFillStyleLst", "spDef", "lnDef"]) expect(body).toContain(`<a:${list}>`);
  });

  test("every part is well-formed XML", async () => {
    const bytes = await buildWorkbook(fixture);
    const script =
      "import io, sys, zipfile\nimport xml.etree.ElementTree as ET\n" +
      "z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))\n" +
      "for i in z.infolist():\n" +
      "    if not i.is_dir(): ET.fromstring(z.read(i))\n" +
      "print(len(z.infolist()))\n";
    expect(runPython(script, bytes).toString().trim()).toBe("16");
  });
});
