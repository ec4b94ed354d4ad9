#!/usr/bin/env python3
"""The preview against the engine's floor, in the real WebKit view.

usage: floor.py [path/to/kadenza_window_driver] [counts, default 1500,10000,100000] [rounds per count,
default 7,5,3] [steps, default load,busy,rate]
Needs a display (run it under xvfb-run) and a driver built with the current page. Writes the SRT
fixtures to a fresh folder, runs floor.js in the window and prints, per cue count, the medians of the
screen's times and of the floor's (the same markup drawn as a static copy, changed in place), measured
in interleaved rounds, and their ratio: loading a file, a busy on/off redraw, and a frame-rate change
to the new timecodes painted (and to the re-read's end). A report, not a test: it never fails on a time.
"""
import json
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
from run import fixture, run_scenario  # noqa: E402


def paired(row, key, floor):
    screen, base = row["samples"][key[:-2]], row["samples"][floor[:-2]]
    ratios = sorted(a / max(b, 1) for a, b in zip(screen, base))
    return ratios[len(ratios) // 2]


def main():
    driver = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "kadenza_window_driver")
    counts = sys.argv[2] if len(sys.argv) > 2 else "1500,10000,100000"
    rounds = sys.argv[3] if len(sys.argv) > 3 else "7,5,3"
    steps = sys.argv[4] if len(sys.argv) > 4 else "load,busy,rate"
    if len(rounds.split(",")) != len(counts.split(",")):
        sys.stderr.write("one round count per cue count\n")
        return 2
    with tempfile.TemporaryDirectory(prefix="kadenza-floor-bench-") as folder:
        for count in map(int, counts.split(",")):
            with open(os.path.join(folder, f"cues-{count}.srt"), "wb") as f:
                f.write(fixture(count))
        with open(os.path.join(folder, "empty.srt"), "wb") as f:
            f.write(b"no cue here\n")
        result = run_scenario(driver, "floor.js", ["dir=" + folder, "counts=" + counts, "rounds=" + rounds, "steps=" + steps], 3000)
    if isinstance(result, int):
        return result
    columns = [("load", "loadMs", "loadFloorMs"), ("busy on/off", "busyMs", "busyFloorMs"),
               ("rate change", "rateMs", "rateFloorMs"), ("rate, re-read done", "rateSettledMs", "rateFloorMs")]
    columns = [column for column in columns if column[1] in result["results"][0]]
    # Besides the ratio of the medians, the median of each round's own ratio: the screen and the floor
    # of one round ran side by side, so a slow moment of the machine weighs on both.
    print(f"{'cues':>7}" + "".join(f" {title + ' ms':>22} {'floor':>7} {'ratio':>6} {'paired':>6}" for title, _, _ in columns))
    for row in result["results"]:
        cells = "".join(f" {row[key]:>22} {row[floor]:>7} {row[key] / max(row[floor], 1):>6.2f} {paired(row, key, floor):>6.2f}"
                        for _, key, floor in columns)
        print(f"{row['count']:>7}{cells}")
    if "rateInDomMs" in result["results"][0]:
        print("of the rate change, until the new timecodes were in the document (the page's own work): "
              + ", ".join(f"{row['count']}: {row['rateInDomMs']} ms" for row in result["results"]))
    if os.environ.get("KADENZA_BENCH_SAMPLES"):
        for row in result["results"]:
            print(row["count"], json.dumps(row["samples"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
