#!/usr/bin/env python3
"""Runs one window scenario with the driver and fixtures in a fresh folder; extra checks per scenario."""
import json
import os
import subprocess
import sys
import tempfile
import zipfile


def fixtures(folder):
    with open(os.path.join(folder, "bom_invalid.srt"), "wb") as f:
        f.write(b"\xef\xbb\xbf1\n\xff\xfeA\r\n")
    with open(os.path.join(folder, "secret.txt"), "wb") as f:
        f.write(b"not picked\n")


def main():
    driver, scenario = sys.argv[1], sys.argv[2]
    extra = sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="kadenza-window-") as folder:
        fixtures(folder)
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
        if os.path.isdir(source):
            for name in os.listdir(source):
                with open(os.path.join(source, name), "rb") as src, open(os.path.join(folder, name), "wb") as dst:
                    dst.write(src.read())
        artifacts = os.environ.get("KADENZA_ARTIFACTS", folder)
        os.makedirs(artifacts, exist_ok=True)
        proc = subprocess.run([driver, scenario, "dir=" + folder, "artifacts=" + artifacts] + extra, capture_output=True, text=True, timeout=300)
        sys.stdout.write(proc.stdout)
        sys.stderr.write(proc.stderr[-4000:])
        if proc.returncode != 0:
            return proc.returncode
        result = json.loads(proc.stdout[proc.stdout.index("{"):])
        checker = result.get("check")
        if checker == "xlsx":
            return check_xlsx(result)
        return 0


def check_xlsx(result):
    import openpyxl
    path = result["xlsx"]
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            print("corrupt zip member")
            return 1
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    rows = [[c.value for c in row] for row in sheet.iter_rows()]
    expected = result["rows"]
    for i, want in enumerate(expected):
        got = rows[i + 1]
        # The preview shows No., start, end, duration and the dialog; the sheet has the source-text
        # column before the dialog.
        for j, value in zip((0, 1, 2, 3, 5), want):
            text = str(got[j]) if got[j] is not None else ""
            if text != value:
                print(f"row {i + 1} column {j + 1}: {text!r} != {value!r}")
                return 1
    print(f"xlsx ok: {len(expected)} rows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
