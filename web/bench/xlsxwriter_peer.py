"""Peer for the workbook benchmark: the same spotting list written by XlsxWriter, in memory.

Reads rows as JSON (a list of [no, start, end, duration, dialog]) from the file named on the
command line, lays them out like the page's workbook (eight columns with their widths, a top-
aligned header row, number ids, italic runs as rich strings, the indications column) and writes
the .xlsx into a BytesIO. Prints JSON: the median of the timed runs in milliseconds and the size
of the file. Only the building and writing is timed, not the interpreter start or the JSON load.
"""

import io
import json
import re
import statistics
import sys
import time

import xlsxwriter

PAIR = re.compile(r"<i>(.*?)</i>", re.S)
HEADERS = ["No.", "表示開始時間", "表示終了時間", "表示時間", "原文", "字幕", "斜体", "コメント"]
WIDTHS = [6, 14, 14, 14, 40, None, 6, 36]


def runs_of(dialog):
    """Upright and italic runs of a dialog whose tags are all paired (as the generated rows are)."""
    runs, pos = [], 0
    for m in PAIR.finditer(dialog):
        if m.start() > pos:
            runs.append((dialog[pos : m.start()], False))
        if m.group(1):
            runs.append((m.group(1), True))
        pos = m.end()
    if pos < len(dialog):
        runs.append((dialog[pos:], False))
    return runs


def build(rows):
    out = io.BytesIO()
    wb = xlsxwriter.Workbook(out, {"in_memory": True})
    ws = wb.add_worksheet("スポッティングリスト")
    top = wb.add_format({"valign": "top"})
    right = wb.add_format({"valign": "top", "align": "right"})
    wrap = wb.add_format({"valign": "top", "text_wrap": True})
    centre = wb.add_format({"valign": "top", "align": "center", "text_wrap": True})
    italic = wb.add_format({"italic": True})
    for col, header in enumerate(HEADERS):
        ws.write_string(0, col, header, top)
    width = 10
    for r, (no, start, end, duration, dialog) in enumerate(rows, start=1):
        if no.isascii() and no.isdigit():
            ws.write_number(r, 0, float(no), right)
        else:
            ws.write_string(r, 0, no, right)
        ws.write_string(r, 1, start, top)
        ws.write_string(r, 2, end, top)
        ws.write_string(r, 3, duration, top)
        ws.write_string(r, 4, "", top)
        runs = runs_of(dialog) if dialog else []
        if len(runs) == 1 and not runs[0][1]:
            ws.write_string(r, 5, runs[0][0], wrap)
        elif len(runs) >= 2:
            width = max(width, max(len(t.encode("utf-16-le")) // 2 for t, _ in runs))
            parts = []
            for text, is_italic in runs:
                parts += [italic, text] if is_italic else [text]
            ws.write_rich_string(r, 5, *parts, wrap)
        elif runs:
            width = max(width, len(runs[0][0].encode("utf-16-le")) // 2)
            ws.write_string(r, 5, runs[0][0], wb.add_format({"italic": True, "valign": "top", "text_wrap": True}))
        else:
            ws.write_string(r, 5, "", wrap)
        marks = ["*\n" if is_italic else "\n" for _, is_italic in runs]
        if marks:
            marks[-1] = marks[-1].replace("\n", "")
        ws.write_string(r, 6, "".join(marks), centre)
        ws.write_string(r, 7, "", top)
    for col, w in enumerate(WIDTHS):
        ws.set_column(col, col, width if w is None else w)
    wb.close()
    return out.getvalue()


def main(path, runs):
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)
    times, size = [], 0
    for _ in range(runs):
        t0 = time.perf_counter()
        size = len(build(rows))
        times.append((time.perf_counter() - t0) * 1000)
    json.dump({"medianMs": statistics.median(times), "bytes": size}, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3)
