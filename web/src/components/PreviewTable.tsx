// The preview card: every spotting row at once, dialog and italic indications drawn run by run exactly as
// the workbook will hold them.

import { memo, useLayoutEffect, useRef, type ReactNode } from "react";
import type { SpottingRow } from "../srt";
import { toDialogRichText, toItalicIndications, type TextRun } from "../workbook";

type CellValue = string | { richText: TextRun[] };

const TIME_CELL_MUTED = "px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-600";
const TIME_CELL = "px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-800";
const DIALOG_CELL = "max-w-md truncate px-4 py-2.5 align-top whitespace-pre-wrap text-slate-800";
const INDICATIONS_CELL = "px-4 py-2.5 text-center align-top font-mono whitespace-pre-wrap text-red-600";
const SCROLL_BOX_CONTAINMENT = { contain: "layout paint" } as const;

// Plain functions rather than components: with ten thousand rows, two fewer fibers per row is a
// noticeable part of drawing the table.
function dialogRuns(value: CellValue): ReactNode {
  if (typeof value === "string") return value;
  return value.richText.map((run, index) => (
    <span key={index} className={run.font?.italic ? "italic" : undefined}>
      {run.text}
    </span>
  ));
}

function indicationRuns(value: CellValue): ReactNode {
  if (typeof value === "string") return value;
  return value.richText.map((run, index) => <span key={index}>{run.text}</span>);
}

interface RowValues {
  no: string;
  start: string;
  end: string;
  duration: string;
  dialog: string;
}

/**
 * A row is drawn again only when its number or its dialog changes. Its three timecodes are drawn with
 * it, and after that written by the table straight into the cells' texts (`writeTimecodes`): a new frame
 * rate changes them in every row, and rendering ten thousand rows for three texts each cost the page
 * several times the writes themselves.
 */
const PreviewRow = memo(
  function PreviewRow({ no, start, end, duration, dialog }: RowValues) {
    return (
      <tr className="hover:bg-slate-50">
        <td className={TIME_CELL_MUTED}>{no}</td>
        <td className={TIME_CELL}>{start}</td>
        <td className={TIME_CELL}>{end}</td>
        <td className={TIME_CELL_MUTED}>{duration}</td>
        <td className={DIALOG_CELL} title={dialog}>
          {dialogRuns(toDialogRichText(dialog))}
        </td>
        <td className={INDICATIONS_CELL}>{indicationRuns(toItalicIndications(dialog))}</td>
      </tr>
    );
  },
  (before, after) => before.no === after.no && before.dialog === after.dialog,
);

// In place, as the renderer itself would: the cell's one text node gets the new value; a cell without
// one gets its content replaced.
function setCellText(cell: Element, text: string) {
  const node = cell.firstChild;
  if (node !== null && node === cell.lastChild && node.nodeType === Node.TEXT_NODE) {
    if (node.nodeValue !== text) node.nodeValue = text;
  } else if (cell.textContent !== text) {
    cell.textContent = text;
  }
}

/** The start, end and duration texts of every body row, in the rows' order; unchanged texts are left. */
function writeTimecodes(body: HTMLTableSectionElement, rows: readonly SpottingRow[]) {
  let tr = body.firstElementChild;
  for (const row of rows) {
    if (tr === null) return;
    const start = tr.firstElementChild!.nextElementSibling!;
    const end = start.nextElementSibling!;
    setCellText(start, row.startSmpte);
    setCellText(end, row.endSmpte);
    setCellText(end.nextElementSibling!, row.durationSmpte);
    tr = tr.nextElementSibling;
  }
}

function previewRow(row: SpottingRow, index: number) {
  return (
    <PreviewRow
      key={`${row.no}-${index}`}
      no={row.no}
      start={row.startSmpte}
      end={row.endSmpte}
      duration={row.durationSmpte}
      dialog={row.dialog}
    />
  );
}

/**
 * Drawn again only when `rows` changes: the screen renders for every status or busy change, and
 * redrawing ten thousand rows each time would stall the window.
 */
export const PreviewTable = memo(function PreviewTable({ rows }: { rows: readonly SpottingRow[] }) {
  const body = useRef<HTMLTableSectionElement>(null);
  // Before the browser paints: the rows just committed and their timecodes show together.
  useLayoutEffect(() => {
    if (body.current !== null) writeTimecodes(body.current, rows);
  }, [rows]);
  return (
    <div className="overflow-hidden rounded-xl border border-slate-200 bg-white shadow-sm">
      <div className="border-b border-slate-200 px-4 py-3">
        <h2 className="text-sm font-semibold text-slate-800">プレビュー</h2>
      </div>
      {/* Contained, so that a change elsewhere on the screen (the status line, the busy dot's pulse)
          repaints without walking every row of the table. */}
      <div className="max-h-96 overflow-auto" style={SCROLL_BOX_CONTAINMENT}>
        <table className="w-full text-left text-sm">
          <thead className="sticky top-0 bg-slate-100 text-xs tracking-wide text-slate-600 uppercase">
            <tr>
              <th className="px-4 py-2.5">No.</th>
              <th className="px-4 py-2.5">表示開始時間</th>
              <th className="px-4 py-2.5">表示終了時間</th>
              <th className="px-4 py-2.5">表示時間</th>
              <th className="px-4 py-2.5">字幕</th>
              <th className="px-4 py-2.5">斜体</th>
            </tr>
          </thead>
          <tbody ref={body} className="divide-y divide-slate-100">
            {rows.map(previewRow)}
          </tbody>
        </table>
      </div>
    </div>
  );
});
