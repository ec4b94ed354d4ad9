#!/usr/bin/env python3
"""Workbook benchmark in the real WebKit view, against libxlsxwriter and Python's XlsxWriter.

usage: run.py [build folder, default build] [counts, default 1500,10000,100000] [--job-only] [--rounds N]
             [--settle MS]
Needs a display (run it under xvfb-run) and a build (scripts/build: the window driver, the page's
packages and bench_xlsxwriter_peer). Writes SRT fixtures and bundles in_page.js with the page's modules.
First the whole job, the first export of a session: for each count, in rounds that alternate which goes
first, a fresh window reads the fixture through the bridge, decodes and parses it, makes the rows at
29.97 fps drop-frame, runs buildWorkbook and writes the file through the bridge, and libxlsxwriter's
program does the same job once in a fresh process (--job); the ratio of each round and their median.
The window's job starts after the page has been idle for --settle ms (default 1000), as while the user
picks the file. Then, in one window, where a part of each size is compressed fastest: on the page's
thread, in a kept worker or in a worker started for it. With --job-only that is all; otherwise it runs in the application's window: buildWorkbook's median per count on the rows the page makes
of each fixture at 29.97 fps drop-frame, and on the same rows the split into layout, XML generation
and DEFLATE, each measured alone on the page's thread. A second window loads the largest fixture
through the screen and exports it; the web process's memory growth from the drawn preview to the
peak of the export is reported beside libxlsxwriter's peak for the same rows. A third window loads
each fixture through the screen and exports it with its preview drawn: the times from the click to
the first frame, to the save dialog's request and to the final status drawn, each beside
buildWorkbook's median as a ratio. Then both peers write the rows that the page made. A report, not a test: it never fails on a time.
"""
import importlib.util
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
WEB = os.path.join(ROOT, "web")
SYSTEM_PYTHON = "/usr/bin/python3"
BUNDLE_NAME = "kadenzaWorkbookBench"

BUNDLE_SCRIPT = """
import { build } from "vite";
const [entry, outDir] = process.argv.slice(1);
await build({
  configFile: false,
  logLevel: "silent",
  build: {
    lib: { entry, formats: ["iife"], name: %s, fileName: () => "bench.js" },
    outDir,
    emptyOutDir: true,
  },
});
""" % json.dumps(BUNDLE_NAME)


def preview_bench():
    """The preview benchmark's runner, for its SRT timestamps."""
    spec = importlib.util.spec_from_file_location("preview_run", os.path.join(WEB, "bench", "preview", "run.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


timestamp = preview_bench().timestamp


def fixture(count):
    """Subtitles as a list carries them: one or two lines, Japanese and English, every 7th cue italic."""
    blocks = []
    for i in range(count):
        start = 1000 + i * 2370
        end = start + 1800 + (i % 40) * 33
        if i % 7 == 3:
            text = f"<i>心の声 {i}</i>\nThat was close."
        elif i % 5 == 0:
            text = f"ありがとう、{i}回目。"
        else:
            text = f"Line {i} of the film\nさようなら、また明日。"
        blocks.append(f"{i + 1}\n{timestamp(start)} --> {timestamp(end)}\n{text}\n")
    return "\n".join(blocks).encode("utf-8")


def bundle(folder):
    out = os.path.join(folder, "bundle")
    subprocess.run(["node", "--input-type=module", "-e", BUNDLE_SCRIPT, os.path.join(HERE, "in_page.js"), out],
                   cwd=WEB, check=True, timeout=300)
    with open(os.path.join(out, "bench.js"), encoding="utf-8") as f:
        source = f.read()
    scenario = os.path.join(folder, "scenario.js")
    with open(scenario, "w", encoding="utf-8") as f:
        f.write(source + f"\nawait {BUNDLE_NAME}.run();\n")
    return scenario


def in_window(driver, scenario, folder, counts, mode, *extra):
    proc = subprocess.run([driver, scenario, "dir=" + folder, "counts=" + counts, "mode=" + mode, "timeout=1800", *extra],
                          capture_output=True, text=True, timeout=2000)
    if proc.returncode != 0 or "{" not in proc.stdout:
        sys.stderr.write(proc.stdout[-4000:] + proc.stderr[-4000:])
        raise SystemExit(f"the {mode} run in the window failed")
    return json.loads(proc.stdout[proc.stdout.index("{"):])["results"]


def run_json(args):
    proc = subprocess.run(args, capture_output=True, text=True, timeout=1800)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed: {proc.stderr[-2000:]}")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def peers(build, folder, count, runs):
    rows_json = os.path.join(folder, f"rows-{count}.json")
    with open(rows_json, encoding="utf-8") as f:
        rows = json.load(f)
    rows_c = os.path.join(folder, f"rows-{count}.bin")
    with open(rows_c, "wb") as f:
        for row in rows:
            f.write("\x1f".join(row).encode("utf-8") + b"\x1e")
    c = run_json([os.path.join(build, "bench_xlsxwriter_peer"), rows_c, os.path.join(folder, f"c-{count}.xlsx"), str(runs)])
    py = run_json([SYSTEM_PYTHON, os.path.join(WEB, "bench", "xlsxwriter_peer.py"), rows_json, str(min(runs, 5))])
    return c, py


def whole_job(build, driver, scenario, folder, counts, rounds, settle):
    """The first export of a session beside libxlsxwriter's program, alternating, one fresh window
    and one fresh process per round and count."""
    peer = os.path.join(build, "bench_xlsxwriter_peer")
    print(f"whole job, first export in a fresh window (settle {settle} ms), {rounds} rounds alternating")
    print(f"{'cues':>7} {'ours ms':>9} {'libxlsxwriter':>13} {'ratio':>6} | {'read':>5} {'rows':>5} {'build':>6} {'write':>5} | rounds' ratios")
    for count in counts:
        ours, theirs, ratios, splits = [], [], [], []
        for r in range(rounds):
            def window():
                result = in_window(driver, scenario, folder, str(count), "job", f"settle={settle}")[0]
                splits.append(result)
                return result["jobMs"]

            def c():
                result = run_json([peer, "--job", os.path.join(folder, f"cues-{count}.srt"), os.path.join(folder, f"c-job-{count}.xlsx")])
                if result["rows"] != count:
                    raise SystemExit(f"the native peer read {result['rows']} rows, not {count}")
                return result["jobMs"]

            if r % 2 == 0:
                a, b = window(), c()
            else:
                b, a = c(), window()
            ours.append(a)
            theirs.append(b)
            ratios.append(a / b)
        parts = " ".join(f"{median([x[key] for x in splits]):>{width}.0f}" for key, width in
                         (("readMs", 5), ("rowsMs", 5), ("buildMs", 6), ("writeMs", 5)))
        print(f"{count:>7} {median(ours):>9.1f} {median(theirs):>13.1f} {median(ratios):>6.2f} | {parts} | "
              + " ".join(f"{x:.2f}" for x in ratios))


def where_compressed(driver, scenario, folder, count):
    """One part of each size, cut from the worksheet's markup, compressed on the page's thread, in a kept
    worker that has compressed before and in a worker started for it (medians of 5, in one window)."""
    result = in_window(driver, scenario, folder, str(count), "threshold")[0]
    print(f"where a part is compressed, from its first chunk to its result, all chunks at once (first on the page's thread "
          f"{result['firstPageMs']:.0f} ms):")
    print(f"{'bytes':>9} {'page ms':>8} {'kept worker':>11} {'new worker':>10}")
    for entry in result["sizes"]:
        print(f"{entry['size']:>9} {entry['pageMs']:>8.1f} {entry['warmWorkerMs']:>11.1f} {entry['newWorkerMs']:>10.1f}")


def median(xs):
    return sorted(xs)[len(xs) // 2]


def mib(n):
    return n / 2**20


def main():
    args = sys.argv[1:]
    options = {"--rounds": "5", "--settle": "1000"}
    job_only = "--job-only" in args
    args = [a for a in args if a != "--job-only"]
    for key in options:
        if key in args:
            at = args.index(key)
            options[key] = args[at + 1]
            del args[at:at + 2]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    counts = args[1] if len(args) > 1 else "1500,10000,100000"
    driver = os.path.join(build, "kadenza_window_driver")
    # In memory where the machine has it: the files' writes then cost both sides what the work costs,
    # not what the disk's other users make a sync wait.
    memory_folder = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(prefix="kadenza-workbook-bench-", dir=memory_folder) as folder:
        for count in map(int, counts.split(",")):
            with open(os.path.join(folder, f"cues-{count}.srt"), "wb") as f:
                f.write(fixture(count))
        scenario = bundle(folder)
        whole_job(build, driver, scenario, folder, list(map(int, counts.split(","))), int(options["--rounds"]), int(options["--settle"]))
        where_compressed(driver, scenario, folder, max(map(int, counts.split(","))))
        if job_only:
            return 0
        ours = in_window(driver, scenario, folder, counts, "timing")
        memory = in_window(driver, scenario, folder, counts, "memory")[0]
        through_screen = in_window(driver, scenario, folder, counts, "screen")
        lines = []
        medians = {}
        peak_c = None
        print(f"{'cues':>7} {'ours ms':>9} {'libxlsxwriter':>13} {'XlsxWriter':>10} {'ours/C':>7} {'ours/py':>7} "
              f"| {'layout':>7} {'XML gen':>7} {'DEFLATE':>7} {'(sheet':>7} {'strings)':>8} {'rest':>7} | {'sheet MB':>8} {'sst MB':>6}")
        for entry in ours:
            count = entry["count"]
            runs = 5 if count >= 100_000 else 9 if count >= 10_000 else 21
            c, py = peers(build, folder, count, runs)
            if c["rows"] != count:
                raise SystemExit(f"the native peer read {c['rows']} rows, not {count}")
            medians[count] = (entry["medianMs"], c["medianMs"])
            peak_c = c["peakBytes"]
            rest = entry["medianMs"] - entry["layoutMs"] - entry["generationMs"] - entry["deflateMs"]
            print(f"{count:>7} {entry['medianMs']:>9.1f} {c['medianMs']:>13.1f} {py['medianMs']:>10.1f} "
                  f"{entry['medianMs'] / c['medianMs']:>7.2f} {entry['medianMs'] / py['medianMs']:>7.2f} "
                  f"| {entry['layoutMs']:>7.1f} {entry['generationMs']:>7.1f} {entry['deflateMs']:>7.1f} "
                  f"{entry['sheetDeflateMs']:>7.1f} {entry['stringsDeflateMs']:>8.1f} {rest:>7.1f} "
                  f"| {entry['sheetBytes'] / 1e6:>8.1f} {entry['stringsBytes'] / 1e6:>6.1f}")
        same = all(entry["identical"] for entry in ours)
        lines.append(f"page's default path ({'workers' if ours[0]['workers'] else 'no Worker'}) against DEFLATE on the page's "
                     f"thread: {'the same bytes' if same else 'DIFFERENT BYTES'} at every count")
        if 10_000 in medians and 100_000 in medians:
            ours_factor = medians[100_000][0] / medians[10_000][0]
            c_factor = medians[100_000][1] / medians[10_000][1]
            lines.append(f"10k -> 100k factor: ours {ours_factor:.2f}, libxlsxwriter {c_factor:.2f} (10 is linear)")
        lines.append(f"split: layout, XML generation and DEFLATE each measured alone on the page's thread; "
                     f"rest = median - their sum (negative where work overlaps)")
        lines.append(f"memory, {memory['count']} cues: web process growth from the drawn preview to the export's peak "
                     f"{mib(memory['growth']):.1f} MiB (RSS before {mib(memory['rssBefore']):.1f} MiB, export through the "
                     f"screen {memory['exportMs']:.0f} ms); libxlsxwriter peak above its loaded rows {mib(peak_c):.1f} MiB")
        print("\n".join(lines))
        print("export through the screen with the preview drawn, from the click (ratio to buildWorkbook's median):")
        print(f"{'cues':>7} {'buildWorkbook':>13} {'first frame':>11} {'ratio':>6} {'save dialog':>11} {'ratio':>6} "
              f"{'saved drawn':>11} {'ratio':>6}")
        for entry in through_screen:
            build_ms = medians[entry["count"]][0]
            cells = "".join(f" {entry[key]:>11.0f} {entry[key] / build_ms:>6.2f}" for key in ("firstFrameMs", "saveDialogMs", "savedDrawnMs"))
            print(f"{entry['count']:>7} {build_ms:>13.1f}{cells}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
