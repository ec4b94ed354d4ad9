// The preview card: every spotting row at once, dialog and italic indications drawn run by run exactly as
// the workbook will hold them.

import type { SpottingRow } from "../srt";
import { toDialogRichText, toItalicIndications, type TextRun } from "../workbook";

type CellValue = string | { richText: TextRun[] };

function Runs({ value, italics }: { value: CellValue; italics: boolean }) {
  if (typeof value === "string") return <>{value}</>;
  return (
    <>
      {value.richText.map((run, index) => (
        <span key={index} className={italics && run.font?.italic ? "italic" : undefined}>
          {run.text}
        </span>
      ))}
    </>
  );
}

export function PreviewTable({ rows }: { rows: readonly SpottingRow[] }) {
  return (
    <div className="overflow-hidden rounded-xl border border-slate-200 bg-white shadow-sm">
      <div className="border-b border-slate-200 px-4 py-3">
        <h2 className="text-sm font-semibold text-slate-800">プレビュー</h2>
      </div>
      <div className="max-h-96 overflow-auto">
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
          <tbody className="divide-y divide-slate-100">
            {rows.map((row, index) => (
              <tr key={`${row.no}-${index}`} className="hover:bg-slate-50">
                <td className="px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-600">{row.no}</td>
                <td className="px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-800">{row.startSmpte}</td>
                <td className="px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-800">{row.endSmpte}</td>
                <td className="px-4 py-2.5 align-top font-mono whitespace-nowrap text-slate-600">{row.durationSmpte}</td>
                <td className="max-w-md truncate px-4 py-2.5 align-top whitespace-pre-wrap text-slate-800" title={row.dialog}>
                  <Runs value={toDialogRichText(row.dialog)} italics />
                </td>
                <td className="px-4 py-2.5 text-center align-top font-mono whitespace-pre-wrap text-red-600">
                  <Runs value={toItalicIndications(row.dialog)} italics={false} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
