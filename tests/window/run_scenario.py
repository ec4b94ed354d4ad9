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
    # Enough cues for a worksheet of many 64 KiB chunks.
    with open(os.path.join(folder, "many_cues.srt"), "w", encoding="utf-8") as f:
        for i in range(3000):
            text = f"<i>心の声 {i}</i>\nThat was close." if i % 7 == 3 else f"Line {i} & more\nさようなら、また明日。"
            f.write(f"{i + 1}\n{srt_time(i * 2000)} --> {srt_time(i * 2000 + 1500)}\n{text}\n\n")


def srt_time(ms):
    return f"{ms // 3_600_000:02}:{ms // 60_000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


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
        server = None
        if os.path.basename(scenario) == "updater.js":
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            from update_server import UpdateServer
            server = UpdateServer(folder)
            bundle = os.path.join(folder, "installed", "Kadenza.app")
            os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
            with open(os.path.join(bundle, "Contents", "VERSION"), "w") as f:
                f.write("0.1.1\n")
            os.makedirs(os.path.join(folder, "tmp"))
            extra = extra + ["endpoint=" + server.endpoint(), "ca=" + server.ca, "pubkey=" + server.pubkey,
                             "bundle=" + bundle, "tmp=" + os.path.join(folder, "tmp")]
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
        if checker == "deflate":
            return check_deflate(result)
        if checker == "bundle":
            return check_bundle(result, server, folder)
        return 0


def check_bundle(result, server, folder):
    bundle = result["bundle"]
    with open(os.path.join(bundle, "Contents", "VERSION")) as f:
        version = f.read().strip()
    if version != "0.2.0":
        print("the bundle was not replaced: " + version)
        return 1
    if not os.access(os.path.join(bundle, "Contents", "MacOS", "kadenza"), os.X_OK):
        print("the installed executable lost its permissions")
        return 1
    if os.listdir(os.path.join(folder, "tmp")):
        print("temporary folders were left behind: " + str(os.listdir(os.path.join(folder, "tmp"))))
        return 1
    paths = [p for p, _ in server.requests]
    if "/v1/darwin/x86_64/0.1.1" not in paths:
        print("the endpoint template was not filled as expected: " + str(paths))
        return 1
    print("bundle replaced with 0.2.0; requests: " + ", ".join(paths))
    return 0


def check_deflate(result):
    import zlib
    for path in result["files"]:
        with open(path, "rb") as f:
            data = f.read()
        with zipfile.ZipFile(path) as z:
            if z.testzip() is not None:
                print(path + ": corrupt zip member")
                return 1
            for info in z.infolist():
                if info.is_dir():
                    continue
                c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
                expected = c.compress(z.read(info)) + c.flush()
                start = info.header_offset + 30 + len(info.filename)
                if data[start:start + info.compress_size] != expected:
                    print(f"{path}: {info.filename} is not zlib's raw DEFLATE of its content")
                    return 1
        if check_xlsx({"xlsx": path, "rows": result["rows"]}) != 0:
            return 1
    print("every entry is zlib's raw DEFLATE: " + ", ".join(result["files"]))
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
