#!/usr/bin/env python3
"""Preview benchmark in the real WebKit view.

usage: run.py [path/to/kadenza_window_driver] [counts, default 1000,10000]
Needs a display (run it under xvfb-run) and a driver built with the current page. Writes the SRT
fixtures to a fresh folder, runs preview.js in the window and prints, per cue count, the time from
choosing the file to the preview drawn (and, of it, the time until the rows were in the document),
the time of a status-only redraw and the time to draw the preview scrolled to its middle, with ratios
to the first count as the baseline. A report, not a test: it never fails on a time.
"""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))


def timestamp(ms):
    h, rest = divmod(ms, 3_600_000)
    m, rest = divmod(rest, 60_000)
    s, ms = divmod(rest, 1000)
    return f"{h:02}:{m:02}:{s:02},{ms:03}"


def fixture(count):
    blocks = []
    for i in range(count):
        start = 1000 + i * 2500
        text = f"<i>Line {i + 1}</i>\nそれは字幕の二行目です" if i % 4 == 0 else f"字幕 {i + 1} の台詞です"
        blocks.append(f"{i + 1}\r\n{timestamp(start)} --> {timestamp(start + 2000)}\r\n{text.replace(chr(10), chr(13) + chr(10))}\r\n")
    return ("\ufeff" + "\r\n".join(blocks)).encode("utf-8")


def run_scenario(driver, script, args, timeout):
    """Runs a scenario of this folder in the window: its result, or the exit code after printing why
    it failed."""
    # Standard error goes straight through: the long runs report their progress there.
    proc = subprocess.run(
        [driver, os.path.join(HERE, script), *args, f"timeout={timeout}"],
        stdout=subprocess.PIPE, text=True, timeout=timeout + 300,
    )
    if proc.returncode != 0 or "{" not in proc.stdout:
        sys.stderr.write(proc.stdout)
        return proc.returncode or 1
    result = json.loads(proc.stdout[proc.stdout.index("{"):])
    if not result.get("ok"):
        print(json.dumps(result, ensure_ascii=False, indent=2))
        return 1
    return result


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "kadenza_window_driver")
    counts = sys.argv[2] if len(sys.argv) > 2 else "1000,10000"
    with tempfile.TemporaryDirectory(prefix="kadenza-preview-bench-") as folder:
        for count in map(int, counts.split(",")):
            with open(os.path.join(folder, f"cues-{count}.srt"), "wb") as f:
                f.write(fixture(count))
        result = run_scenario(driver, "preview.js", ["dir=" + folder, "counts=" + counts], 600)
    if isinstance(result, int):
        return result
    rows = result["results"]
    base = rows[0]
    columns = [("choose→drawn ms", "loadMs"), ("of it, in DOM", "insertedMs"), ("status-only ms", "statusOnlyMs"), ("scroll ms", "scrollMs")]
    print(f"{'cues':>7}" + "".join(f" {title:>16} {'ratio':>6}" for title, _ in columns))
    for row in rows:
        cells = "".join(f" {row[key]:>16} {row[key] / max(base[key], 1):>6.2f}" for _, key in columns)
        print(f"{row['count']:>7}{cells}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
