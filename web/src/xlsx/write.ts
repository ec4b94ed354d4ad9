// The serialiser: turns a Workbook into the bytes of an .xlsx package (SpreadsheetML in a ZIP
// container), wholly in memory. Every part but the worksheet, the shared strings and the core
// properties is fixed text; cell formats and shared strings are numbered by first use while the
// cells are walked, header row first.

import { ByteChunks, encoded } from "./byte-chunks";
import { TextTable } from "./text-table";
import { Deflater, type Compressed, type DeflateStream, type Deflaters } from "./deflate";
import { pageDeflaters } from "./deflate-pool";
import { THEME_XML } from "./theme";
import { ZipWriter } from "./zip";
import { XML_DECLARATION, escapeXml, formatNumber, needsSpacePreserve, textElement } from "./xml";
import type { Alignment, Column, RichText, TextRun, Workbook, Worksheet } from "./model";

const NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const NS_MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const NS_X14AC = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac";
const NS_X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
const NS_X15 = "http://schemas.microsoft.com/office/spreadsheetml/2010/11/main";
const NS_X16R2 = "http://schemas.microsoft.com/office/spreadsheetml/2015/02/main";
const NS_CONTENT_TYPES = "http://schemas.openxmlformats.org/package/2006/content-types";
const NS_PACKAGE_REL = "http://schemas.openxmlformats.org/package/2006/relationships";
const NS_EXTENDED = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
const NS_VT = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
const NS_CORE = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";

const REL_OFFICE_DOCUMENT = NS_REL + "/officeDocument";
const REL_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
const REL_EXTENDED = NS_REL + "/extended-properties";
const REL_STYLES = NS_REL + "/styles";
const REL_THEME = NS_REL + "/theme";
const REL_SHARED_STRINGS = NS_REL + "/sharedStrings";
const REL_WORKSHEET = NS_REL + "/worksheet";

const CT_PREFIX = "application/vnd.openxmlformats-officedocument.";

const EMPTY_XF = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>';
const XF_PREFIX = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">';

const SHEET_PART = "xl/worksheets/sheet1.xml";
const SHARED_STRINGS_PART = "xl/sharedStrings.xml";

/**
 * Serialises the workbook; `clock` gives the moment each ZIP entry is added. The worksheet and the
 * shared strings are handed to `deflaters` in chunks while the cells are walked; the shared strings'
 * root, which carries the counts, goes before them once the walk is over. The small parts are
 * compressed here.
 */
export async function writeXlsx(workbook: Workbook, clock: () => Date = () => new Date(), deflaters: Deflaters = pageDeflaters): Promise<Uint8Array> {
  const { worksheet } = workbook;
  const zip = new ZipWriter(clock);
  const streams: DeflateStream[] = [];
  const open = (name: string, headLater: boolean) => {
    const stream = deflaters.open(headLater);
    streams.push(stream);
    zip.addCompressed(name, stream.result);
    return stream;
  };
  const addFixed = (name: string, text: string) => zip.addCompressed(name, Promise.resolve(fixedPart(text)));
  try {
    addFixed("[Content_Types].xml", CONTENT_TYPES_XML);
    addFixed("_rels/.rels", PACKAGE_RELS_XML);
    addFixed("xl/_rels/workbook.xml.rels", WORKBOOK_RELS_XML);
    const sheet = open(SHEET_PART, false);
    const formats = new CellFormats();
    const strings = new SharedStrings(open(SHARED_STRINGS_PART, true));
    await writeWorksheet(worksheet, formats, strings, sheet);
    sheet.end();
    strings.end();
    addFixed("xl/theme/theme1.xml", THEME_XML);
    zip.addFile("xl/styles.xml", [encoded(stylesXml(formats.xfs))]);
    zip.addFile("docProps/app.xml", [encoded(appXml(worksheet.name))]);
    zip.addFile("docProps/core.xml", [encoded(coreXml(workbook.created))]);
    zip.addFile("xl/workbook.xml", [encoded(workbookXml(worksheet.name))]);
    return await zip.complete();
  } catch (error) {
    for (const stream of streams) stream.abort();
    throw error;
  }
}

// The parts that are the same text in every workbook, compressed once for the page and then reused.
const fixedParts = new Map<string, Compressed>();

function fixedPart(text: string): Compressed {
  let compressed = fixedParts.get(text);
  if (compressed === undefined) {
    const deflater = new Deflater();
    deflater.push(encoded(text));
    compressed = deflater.finish();
    fixedParts.set(text, compressed);
  }
  return compressed;
}

/** Cell formats in order of first use; index 0, the empty format, exists from the start. */
class CellFormats {
  readonly xfs: string[] = [EMPTY_XF];
  private readonly byXf = new Map<string, number>([[EMPTY_XF, 0]]);
  private readonly byAlignment = new Map<Alignment | undefined, number>();

  indexOf(alignment: Alignment | undefined): number {
    const known = this.byAlignment.get(alignment);
    if (known !== undefined) return known;
    const xf = xfXml(alignment);
    let index = this.byXf.get(xf);
    if (index === undefined) {
      index = this.xfs.length;
      this.xfs.push(xf);
      this.byXf.set(xf, index);
    }
    this.byAlignment.set(alignment, index);
    return index;
  }
}

function xfXml(alignment: Alignment | undefined): string {
  if (!alignment) return EMPTY_XF;
  let attrs = "";
  if (alignment.horizontal !== undefined) attrs += ` horizontal="${escapeXml(alignment.horizontal)}"`;
  if (alignment.vertical !== undefined) attrs += ` vertical="${escapeXml(alignment.vertical)}"`;
  if (alignment.wrapText !== undefined) attrs += ` wrapText="${alignment.wrapText ? 1 : 0}"`;
  if (attrs === "") return EMPTY_XF;
  return `${XF_PREFIX}<alignment${attrs}/></xf>`;
}

/**
 * Shared strings in order of first use. Plain texts are looked up by their characters and rich
 * texts by their written form, in separate tables, so the two kinds never share an item. Each new
 * item is written at once into the part's body; the part's root, which carries the counts, is put
 * before the body once the walk is over.
 */
class SharedStrings {
  private count = 0;
  private items = 0;
  private readonly plain = new TextTable();
  private readonly rich = new TextTable();
  // Rich texts by their runs, to skip writing the form of one met before: a single run by its text
  // (one table per kind), several runs by a key of their kinds, lengths and texts.
  private readonly byUprightRun = new TextTable();
  private readonly byItalicRun = new TextTable();
  private readonly byRuns = new TextTable();
  private readonly body = new ByteChunks();

  constructor(private readonly stream: DeflateStream) {}

  indexOfText(text: string): number {
    this.count++;
    const known = this.plain.getOrAdd(text, this.items);
    if (known >= 0) return known;
    const out = this.body;
    out.bytes(needsSpacePreserve(text) ? SI_T_PRESERVE : SI_T);
    out.text(escapeXml(text));
    out.bytes(T_SI_END);
    this.flushIfFull();
    return this.items++;
  }

  indexOfRichText(value: RichText): number {
    this.count++;
    const runs = value.richText;
    const single = runs.length === 1;
    const table = single ? (runs[0].font?.italic ? this.byItalicRun : this.byUprightRun) : this.byRuns;
    const key = single ? runs[0].text : runsKey(runs);
    const seen = table.get(key);
    if (seen >= 0) return seen;
    const si = richTextSi(value);
    // Runs that differ only in characters that are dropped write the same form, and share its item.
    const written = this.rich.getOrAdd(si, this.items);
    const index = written >= 0 ? written : this.items++;
    table.getOrAdd(key, index);
    if (written < 0) {
      this.body.text(si);
      this.flushIfFull();
    }
    return index;
  }

  /** Closes the part, its root with the counts put before the items. */
  end(): void {
    this.body.text("</sst>");
    this.body.handOver(this.stream);
    this.stream.end(encoded(XML_DECLARATION + `<sst xmlns="${NS_MAIN}" count="${this.count}" uniqueCount="${this.items}">`));
  }

  private flushIfFull(): void {
    if (this.body.full) this.body.handOver(this.stream);
  }
}

const SI_T = encoded("<si><t>");
const SI_T_PRESERVE = encoded('<si><t xml:space="preserve">');
const T_SI_END = encoded("</t></si>");

/** Each run as its kind, its length and its text, which no other list of runs gives. */
function runsKey(runs: readonly TextRun[]): string {
  let key = "";
  for (const run of runs) key += (run.font?.italic ? "i" : "u") + run.text.length + ":" + run.text;
  return key;
}

function richTextSi(value: RichText): string {
  const runs = value.richText;
  if (runs.length === 0) return "<si><t></t></si>";
  let si = "<si>";
  for (const run of runs) {
    si += run.font?.italic ? "<r><rPr><i/></rPr>" : "<r>";
    si += textElement(run.text) + "</r>";
  }
  return si + "</si>";
}

/** Column letters: 1 → A, 26 → Z, 27 → AA. */
function columnName(column: number): string {
  let name = "";
  for (let n = column; n > 0; n = Math.floor((n - 1) / 26)) {
    name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  }
  return name;
}

/** Neighbouring columns of equal width, as `[first, last, width]` with 1-based column numbers. */
function columnRuns(columns: readonly Column[]): Array<[number, number, number]> {
  const runs: Array<[number, number, number]> = [];
  columns.forEach((column, i) => {
    const last = runs[runs.length - 1];
    if (last && last[2] === column.width) last[1] = i + 1;
    else runs.push([i + 1, i + 1, column.width]);
  });
  return runs;
}

/**
 * What follows a cell's reference for each column of rows laid out alike: the format attribute
 * and the start of the value, for a text and for a number. Worked out on first use, in the order
 * of the walk, so the formats keep their numbering by first use.
 */
class CellStarts {
  private readonly text: Uint8Array[] = [];
  private readonly number: Uint8Array[] = [];

  constructor(
    private readonly alignments: readonly (Alignment | undefined)[],
    private readonly formats: CellFormats,
  ) {}

  forText(column: number): Uint8Array {
    return this.text[column] ?? this.make(column)[0];
  }

  forNumber(column: number): Uint8Array {
    return this.number[column] ?? this.make(column)[1];
  }

  private make(column: number): [Uint8Array, Uint8Array] {
    const s = this.formats.indexOf(this.alignments[column]);
    this.text[column] = encoded(`" s="${s}" t="s"><v>`);
    this.number[column] = encoded(`" s="${s}"><v>`);
    return [this.text[column], this.number[column]];
  }
}

const ROW_START = encoded('<row r="');
const ROW_END = encoded("</row>");
const CELL_END = encoded("</v></c>");

async function writeWorksheet({ columns, rowCount, rows }: Worksheet, formats: CellFormats, strings: SharedStrings, stream: DeflateStream): Promise<void> {
  const letters = columns.map((_, i) => columnName(i + 1));
  const lastColumn = letters[letters.length - 1] ?? "A";
  const out = new ByteChunks();
  out.text(
    XML_DECLARATION +
      `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL}" xmlns:mc="${NS_MC}" mc:Ignorable="x14ac" xmlns:x14ac="${NS_X14AC}">` +
      `<dimension ref="A1:${lastColumn}${rowCount}"/>` +
      '<sheetFormatPr defaultRowHeight="15" outlineLevelRow="0" outlineLevelCol="0" x14ac:dyDescent="55"/>' +
      "<cols>",
  );
  for (const [min, max, width] of columnRuns(columns)) {
    out.text(`<col min="${min}" max="${max}" width="${formatNumber(width)}" customWidth="1"/>`);
  }
  out.text("</cols><sheetData>");

  const rowTail = encoded(`" spans="1:${columns.length}" x14ac:dyDescent="0.25">`);
  const cellHeads: Uint8Array[] = letters.map((letter) => encoded(`<c r="${letter}`));
  const starts = new Map<readonly (Alignment | undefined)[], CellStarts>();
  let rowNumber = 0;
  for (const { values, alignments } of rows) {
    let cellStarts = starts.get(alignments);
    if (cellStarts === undefined) {
      cellStarts = new CellStarts(alignments, formats);
      starts.set(alignments, cellStarts);
    }
    rowNumber++;
    out.bytes(ROW_START);
    out.uint(rowNumber);
    out.bytes(rowTail);
    for (let c = 0; c < values.length; c++) {
      const value = values[c];
      out.bytes(cellHeads[c] ?? (cellHeads[c] = encoded(`<c r="${columnName(c + 1)}`)));
      out.uint(rowNumber);
      if (typeof value === "number") {
        if (!Number.isFinite(value)) throw new RangeError(`A cell of row ${rowNumber} holds a number that cannot be written: ${value}`);
        out.bytes(cellStarts.forNumber(c));
        if (Number.isSafeInteger(value) && value >= 0) out.uint(value);
        else out.text(formatNumber(value));
      } else {
        out.bytes(cellStarts.forText(c));
        out.uint(typeof value === "string" ? strings.indexOfText(value) : strings.indexOfRichText(value));
      }
      out.bytes(CELL_END);
    }
    out.bytes(ROW_END);
    if (out.full) {
      out.handOver(stream);
      // A worker that falls behind is waited for, so that the chunks it has yet to take stay few.
      const caughtUp = stream.caughtUp();
      if (caughtUp) await caughtUp;
    }
  }
  if (rowNumber !== rowCount) throw new Error(`The worksheet gave ${rowNumber} rows, not ${rowCount}`);

  out.text(
    "</sheetData>" +
      '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>' +
      '<pageSetup orientation="portrait" horizontalDpi="4294967295" verticalDpi="4294967295" scale="100" fitToWidth="1" fitToHeight="1"/>' +
      "</worksheet>",
  );
  out.handOver(stream);
}

function contentTypesXml(): string {
  const def = (ext: string, type: string) => `<Default Extension="${ext}" ContentType="${type}"/>`;
  const over = (part: string, type: string) => `<Override PartName="${part}" ContentType="${type}"/>`;
  return (
    XML_DECLARATION +
    `<Types xmlns="${NS_CONTENT_TYPES}">` +
    def("rels", "application/vnd.openxmlformats-package.relationships+xml") +
    def("xml", "application/xml") +
    over("/xl/workbook.xml", CT_PREFIX + "spreadsheetml.sheet.main+xml") +
    over("/xl/worksheets/sheet1.xml", CT_PREFIX + "spreadsheetml.worksheet+xml") +
    over("/xl/theme/theme1.xml", CT_PREFIX + "theme+xml") +
    over("/xl/styles.xml", CT_PREFIX + "spreadsheetml.styles+xml") +
    over("/xl/sharedStrings.xml", CT_PREFIX + "spreadsheetml.sharedStrings+xml") +
    def("vml", CT_PREFIX + "vmlDrawing") +
    over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml") +
    over("/docProps/app.xml", CT_PREFIX + "extended-properties+xml") +
    "</Types>"
  );
}

function relationshipsXml(rels: Array<[string, string]>): string {
  const items = rels.map(([type, target], i) => `<Relationship Id="rId${i + 1}" Type="${type}" Target="${target}"/>`);
  return XML_DECLARATION + `<Relationships xmlns="${NS_PACKAGE_REL}">` + items.join("") + "</Relationships>";
}

function packageRelsXml(): string {
  return relationshipsXml([
    [REL_OFFICE_DOCUMENT, "xl/workbook.xml"],
    [REL_CORE, "docProps/core.xml"],
    [REL_EXTENDED, "docProps/app.xml"],
  ]);
}

function workbookRelsXml(): string {
  return relationshipsXml([
    [REL_STYLES, "styles.xml"],
    [REL_THEME, "theme/theme1.xml"],
    [REL_SHARED_STRINGS, "sharedStrings.xml"],
    [REL_WORKSHEET, "worksheets/sheet1.xml"],
  ]);
}

const CONTENT_TYPES_XML = contentTypesXml();
const PACKAGE_RELS_XML = packageRelsXml();
const WORKBOOK_RELS_XML = workbookRelsXml();

function workbookXml(sheetName: string): string {
  return (
    XML_DECLARATION +
    `<workbook xmlns="${NS_MAIN}" xmlns:r="${NS_REL}" xmlns:mc="${NS_MC}" mc:Ignorable="x15" xmlns:x15="${NS_X15}">` +
    '<fileVersion appName="xl" lastEdited="5" lowestEdited="5" rupBuild="9303"/>' +
    '<workbookPr defaultThemeVersion="164011" filterPrivacy="1"/>' +
    `<sheets><sheet sheetId="1" name="${escapeXml(sheetName)}" state="visible" r:id="rId4"/></sheets>` +
    '<calcPr calcId="171027"/>' +
    "</workbook>"
  );
}

function stylesXml(xfs: readonly string[]): string {
  return (
    XML_DECLARATION +
    `<styleSheet xmlns="${NS_MAIN}" xmlns:mc="${NS_MC}" mc:Ignorable="x14ac x16r2" xmlns:x14ac="${NS_X14AC}" xmlns:x16r2="${NS_X16R2}">` +
    '<fonts count="1" x14ac:knownFonts="1"><font><color theme="1"/><family val="2"/><scheme val="minor"/><sz val="11"/><name val="Calibri"/></font></fonts>' +
    '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>' +
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>' +
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>' +
    `<cellXfs count="${xfs.length}">${xfs.join("")}</cellXfs>` +
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>' +
    '<dxfs count="0"/>' +
    '<tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>' +
    "<extLst>" +
    `<ext uri="{EB79DEF2-80B8-43e5-95BD-54CBDDF9020C}" xmlns:x14="${NS_X14}"><x14:slicerStyles defaultSlicerStyle="SlicerStyleLight1"/></ext>` +
    `<ext uri="{9260A510-F301-46a8-8635-F512D64BE5F5}" xmlns:x15="${NS_X15}"><x15:timelineStyles defaultTimelineStyle="TimeSlicerStyleLight1"/></ext>` +
    "</extLst>" +
    "</styleSheet>"
  );
}

function appXml(sheetName: string): string {
  return (
    XML_DECLARATION +
    `<Properties xmlns="${NS_EXTENDED}" xmlns:vt="${NS_VT}">` +
    "<Application>Microsoft Excel</Application>" +
    "<DocSecurity>0</DocSecurity>" +
    "<ScaleCrop>false</ScaleCrop>" +
    '<HeadingPairs><vt:vector size="2" baseType="variant">' +
    "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>" +
    "</vt:vector></HeadingPairs>" +
    `<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>${escapeXml(sheetName)}</vt:lpstr></vt:vector></TitlesOfParts>` +
    "<Company></Company>" +
    "<Manager></Manager>" +
    "<LinksUpToDate>false</LinksUpToDate>" +
    "<SharedDoc>false</SharedDoc>" +
    "<HyperlinksChanged>false</HyperlinksChanged>" +
    "<AppVersion>16.0300</AppVersion>" +
    "</Properties>"
  );
}

/** A moment in UTC as 2024-05-06T07:08:09Z, without fractions of a second. */
function w3cdtf(moment: Date): string {
  return moment.toISOString().replace(/\.\d+Z$/, "Z");
}

function coreXml(created: Date): string {
  const when = w3cdtf(created);
  return (
    XML_DECLARATION +
    `<cp:coreProperties xmlns:cp="${NS_CORE}" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">` +
    "<dc:creator>Unknown</dc:creator>" +
    "<dc:title></dc:title><dc:subject></dc:subject><dc:description></dc:description>" +
    "<cp:keywords></cp:keywords><cp:category></cp:category>" +
    "<cp:lastModifiedBy>Unknown</cp:lastModifiedBy>" +
    `<dcterms:created xsi:type="dcterms:W3CDTF">${when}</dcterms:created>` +
    `<dcterms:modified xsi:type="dcterms:W3CDTF">${when}</dcterms:modified>` +
    "</cp:coreProperties>"
  );
}
