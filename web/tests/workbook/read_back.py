"""Reads a spotting-list workbook back with openpyxl and prints what it finds as JSON.

Cell values, alignments and column widths come from openpyxl's workbook reader. The rich-text
runs of the dialog column come from openpyxl's shared-string model (Text.from_tree), looked up
through the indices that the worksheet's F cells hold.
"""

import json
import sys
import zipfile
import xml.etree.ElementTree as ET

from openpyxl import load_workbook
from openpyxl.cell.text import Text

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def dialog_runs(path):
    with zipfile.ZipFile(path) as z:
        items = list(ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si"))
        sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
    runs = []
    for cell in sheet.iter(MAIN + "c"):
        ref = cell.get("r")
        if not ref.startswith("F") or ref == "F1":
            continue
        text = Text.from_tree(items[int(cell.find(MAIN + "v").text)])
        if text.r:
            runs.append([[r.t, bool(r.rPr is not None and r.rPr.i)] for r in text.r])
        else:
            runs.append(text.t if text.t is not None else "")
    return runs


def main(path):
    wb = load_workbook(path)
    ws = wb.active
    rows, alignments = [], []
    for row in ws.iter_rows():
        rows.append([c.value for c in row])
        alignments.append([[c.alignment.horizontal, c.alignment.vertical, bool(c.alignment.wrap_text)] for c in row])
    widths = [[d.min, d.max, d.width] for d in ws.column_dimensions.values() if d.customWidth]
    json.dump(
        {
            "sheets": wb.sheetnames,
            "dimension": ws.dimensions,
            "rows": rows,
            "alignments": alignments,
            "widths": widths,
            "dialogRuns": dialog_runs(path),
        },
        sys.stdout,
        ensure_ascii=False,
    )


if __name__ == "__main__":
    main(sys.argv[1])
