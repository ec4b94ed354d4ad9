// The serialiser: turns a Workbook into the bytes of an .xlsx package (SpreadsheetML in a ZIP
// container), wholly in memory. Every part but the worksheet, the shared strings and the core
// properties is fixed text; cell formats and shared strings are numbered by first use while the
// cells are walked, header row first.

import { ByteChunks } from "./byte-chunks";
import type { DeflateStream, Deflaters } from "./deflate";
import { pageDeflaters } from "./deflate-pool";
import { THEME_XML } from "./theme";
import { ZipWriter } from "./zip";
import { XML_DECLARATION, escapeXml, formatNumber, textElement } from "./xml";
import type { Alignment, Column, RichText, Row, Workbook } from "./model";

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

// The parts worth compressing off the page's thread; the rest are small and fixed, or nearly so.
const LARGE_PARTS: ReadonlySet<string> = new Set(["xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"]);

/**
 * Serialises the workbook; `clock` gives the moment each ZIP entry is added. The worksheet and the
 * shared strings are compressed by `deflaters` while they are written, the other parts here.
 */
export async function writeXlsx(workbook: Workbook, clock: () => Date = () => new Date(), deflaters: Deflaters = pageDeflaters): Promise<Uint8Array> {
  const zip = new ZipWriter(clock);
  const streams: DeflateStream[] = [];
  try {
    for (const [name, content] of packageParts(workbook)) {
      if (!LARGE_PARTS.has(name)) {
        zip.addFile(name, content);
        continue;
      }
      const stream = deflaters.open();
      streams.push(stream);
      zip.addCompressed(name, stream.result);
      for (const chunk of content) stream.push(chunk);
      stream.end();
    }
    return await zip.complete();
  } catch (error) {
    for (const stream of streams) stream.abort();
    throw error;
  }
}

/**
 * The parts in the order they are added, each as UTF-8 chunks made while they are read. The walk
 * over the cells numbers the formats and shared strings, so each part is to be read whole before
 * the next is asked for.
 */
export function* packageParts(workbook: Workbook): Generator<[string, Iterable<Uint8Array>]> {
  const { worksheet } = workbook;
  const formats = new CellFormats();
  const strings = new SharedStrings();
  yield ["[Content_Types].xml", utf8Chunks([contentTypesXml()])];
  yield ["_rels/.rels", utf8Chunks([packageRelsXml()])];
  yield ["xl/_rels/workbook.xml.rels", utf8Chunks([workbookRelsXml()])];
  yield ["xl/worksheets/sheet1.xml", worksheetXml(worksheet.columns, worksheet.rows, formats, strings)];
  yield ["xl/sharedStrings.xml", utf8Chunks(strings.xml())];
  yield ["xl/theme/theme1.xml", utf8Chunks([THEME_XML])];
  yield ["xl/styles.xml", utf8Chunks([stylesXml(formats.xfs)])];
  yield ["docProps/app.xml", utf8Chunks([appXml(worksheet.name)])];
  yield ["docProps/core.xml", utf8Chunks([coreXml(workbook.created)])];
  yield ["xl/workbook.xml", utf8Chunks([workbookXml(worksheet.name)])];
}

// The large parts are produced in pieces and compressed as they come, so that no part needs to
// exist whole as one string or one byte array.
const CHUNK_CHARS = 1 << 16;

function* utf8Chunks(pieces: Iterable<string>): Generator<Uint8Array> {
  const encoder = new TextEncoder();
  let pending: string[] = [];
  let length = 0;
  for (const piece of pieces) {
    pending.push(piece);
    length += piece.length;
    if (length >= CHUNK_CHARS) {
      yield encoder.encode(pending.join(""));
      pending = [];
      length = 0;
    }
  }
  if (length > 0) yield encoder.encode(pending.join(""));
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
 * texts by their written form, in separate tables, so the two kinds never share an item.
 */
class SharedStrings {
  count = 0;
  private readonly items: string[] = [];
  private readonly plain = new Map<string, number>();
  private readonly rich = new Map<string, number>();

  indexOfText(text: string): number {
    this.count++;
    let index = this.plain.get(text);
    if (index === undefined) {
      index = this.items.length;
      this.items.push(`<si>${textElement(text)}</si>`);
      this.plain.set(text, index);
    }
    return index;
  }

  indexOfRichText(value: RichText): number {
    this.count++;
    const si = richTextSi(value);
    let index = this.rich.get(si);
    if (index === undefined) {
      index = this.items.length;
      this.items.push(si);
      this.rich.set(si, index);
    }
    return index;
  }

  *xml(): Generator<string> {
    yield XML_DECLARATION + `<sst xmlns="${NS_MAIN}" count="${this.count}" uniqueCount="${this.items.length}">`;
    yield* this.items;
    yield "</sst>";
  }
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

function* worksheetXml(
  columns: readonly Column[],
  rows: readonly Row[],
  formats: CellFormats,
  strings: SharedStrings,
): Generator<Uint8Array> {
  const letters = columns.map((_, i) => columnName(i + 1));
  const lastColumn = letters[letters.length - 1] ?? "A";
  const out = new ByteChunks();
  out.text(
    XML_DECLARATION +
      `<worksheet xmlns="${NS_MAIN}" xmlns:r="${NS_REL}" xmlns:mc="${NS_MC}" mc:Ignorable="x14ac" xmlns:x14ac="${NS_X14AC}">` +
      `<dimension ref="A1:${lastColumn}${rows.length}"/>` +
      '<sheetFormatPr defaultRowHeight="15" outlineLevelRow="0" outlineLevelCol="0" x14ac:dyDescent="55"/>' +
      "<cols>",
  );
  for (const [min, max, width] of columnRuns(columns)) {
    out.text(`<col min="${min}" max="${max}" width="${formatNumber(width)}" customWidth="1"/>`);
  }
  out.text("</cols><sheetData>");

  const rowTail = `" spans="1:${columns.length}" x14ac:dyDescent="0.25">`;
  const cellHeads = letters.map((letter) => `<c r="${letter}`);
  for (let r = 0; r < rows.length; r++) {
    const { values, alignments } = rows[r];
    const rowNumber = r + 1;
    out.text('<row r="');
    out.uint(rowNumber);
    out.text(rowTail);
    for (let c = 0; c < values.length; c++) {
      const s = formats.indexOf(alignments[c]);
      const value = values[c];
      out.text(cellHeads[c] ?? `<c r="${columnName(c + 1)}`);
      out.uint(rowNumber);
      out.text('" s="');
      out.uint(s);
      if (typeof value === "number") {
        if (!Number.isFinite(value)) throw new RangeError(`A cell of row ${rowNumber} holds a number that cannot be written: ${value}`);
        out.text('"><v>');
        out.text(formatNumber(value));
      } else {
        out.text('" t="s"><v>');
        out.uint(typeof value === "string" ? strings.indexOfText(value) : strings.indexOfRichText(value));
      }
      out.text("</v></c>");
    }
    out.text("</row>");
    if (out.full) yield out.take();
  }

  out.text(
    "</sheetData>" +
      '<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>' +
      '<pageSetup orientation="portrait" horizontalDpi="4294967295" verticalDpi="4294967295" scale="100" fitToWidth="1" fitToHeight="1"/>' +
      "</worksheet>",
  );
  yield out.take();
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
