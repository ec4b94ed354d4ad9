// The workbook as the serialiser receives it: one worksheet of rows of cells, each cell a text,
// a number or a rich text with its alignment, and the moment the workbook was made.

/** One run of rich text; `font` is present on italic runs only. */
export interface TextRun {
  text: string;
  font?: { italic: true };
}

/** A rich text: its runs in reading order, possibly none. */
export interface RichText {
  richText: TextRun[];
}

export type CellValue = string | number | RichText;

export interface Alignment {
  horizontal?: "right" | "center";
  vertical?: "top";
  wrapText?: boolean;
}

/** One sheet row: its cell values from column A on, and each cell's alignment by position. */
export interface Row {
  values: CellValue[];
  /** Rows laid out alike may share one list. */
  alignments: readonly (Alignment | undefined)[];
}

export interface Column {
  key: string;
  /** Width in the spreadsheet's character-width units. */
  width: number;
}

export interface Worksheet {
  name: string;
  columns: Column[];
  /** How many rows `rows` gives. */
  rowCount: number;
  /**
   * Rows from row 1 on, read once, one after another; a row's lists may be used again for the
   * next row once it has been read, so a large sheet need not exist as rows all at once.
   */
  rows: Iterable<Row>;
}

export interface Workbook {
  /** Written as the document's creation and modification time. */
  created: Date;
  worksheet: Worksheet;
}
