#!/usr/bin/env python3
"""Runs one window scenario with the driver and fixtures in a fresh folder; extra checks per scenario."""
import json
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile


def fixtures(folder):
    with open(os.path.join(folder, "bom_invalid.srt"), "wb") as f:
        f.write(b"\xef\xbb\xbf1\n\xff\xfeA\r\n")
    with open(os.path.join(folder, "secret.txt"), "wb") as f:
        f.write(b"not picked\n")
    # The swap race: a picked folder beside a symlink to a folder never picked, for reads and writes.
    race = os.path.join(folder, "race")
    for name, content in (("pick", b"picked\n"), ("secret", b"secret\n"), ("vault", b"vault\n")):
        os.makedirs(os.path.join(race, name))
        with open(os.path.join(race, name, "cue.srt" if name != "vault" else "keep.txt"), "wb") as f:
            f.write(content)
    os.makedirs(os.path.join(race, "out"))
    os.symlink("secret", os.path.join(race, "decoy"))
    os.symlink("vault", os.path.join(race, "trap"))
    os.mkfifo(os.path.join(folder, "pipe.srt"))
    os.makedirs(os.path.join(folder, "kill"))
    with open(os.path.join(folder, "kill", "list.xlsx"), "wb") as f:
        f.write(OLD_WORKBOOK)
    # Enough cues for a worksheet of many 64 KiB chunks.
    with open(os.path.join(folder, "many_cues.srt"), "w", encoding="utf-8") as f:
        for i in range(3000):
            text = f"<i>心の声 {i}</i>\nThat was close." if i % 7 == 3 else f"Line {i} & more\nさようなら、また明日。"
            f.write(f"{i + 1}\n{srt_time(i * 2000)} --> {srt_time(i * 2000 + 1500)}\n{text}\n\n")


def srt_time(ms):
    return f"{ms // 3_600_000:02}:{ms // 60_000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


OLD_WORKBOOK = b"PK old workbook " * 4096


def folder_listing(path):
    return sorted(os.listdir(path))


def check_race(folder):
    race = os.path.join(folder, "race")
    vault = folder_listing(os.path.join(race, "vault"))
    if vault != ["keep.txt"]:
        print("a write reached the never-picked folder: " + str(vault))
        return 1
    # Whichever name the picked folder has now, it holds the written file and nothing else.
    out = [name for name in ("out", "trap") if not os.path.islink(os.path.join(race, name))][0]
    left = folder_listing(os.path.join(race, out))
    if left != ["list.xlsx"]:
        print("the writes left more than the file: " + str(left))
        return 1
    print("no read or write escaped the pick")
    return 0


def check_killed(folder):
    left = folder_listing(os.path.join(folder, "kill"))
    if left != ["list.xlsx"]:
        print("the killed write left files behind: " + str(left))
        return 1
    with open(os.path.join(folder, "kill", "list.xlsx"), "rb") as f:
        if f.read() != OLD_WORKBOOK:
            print("the killed write damaged the old file")
            return 1
    print("the killed write left the old file whole and nothing else")
    return 0


UNPRIVILEGED = "nobody"


def as_unprivileged(folder, command, env):
    """The command as an unprivileged user when run as root, with what the shell needs to start;
    None where no such user can be used."""
    if os.geteuid() != 0:
        return command
    setpriv = shutil.which("setpriv")
    try:
        user = pwd.getpwnam(UNPRIVILEGED)
    except KeyError:
        return None
    if not setpriv:
        return None
    home = os.path.join(folder, "home")
    os.makedirs(home)
    os.chown(home, user.pw_uid, user.pw_gid)
    os.chmod(folder, 0o755)
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in filenames:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | stat.S_IROTH)
    if env.get("XAUTHORITY"):
        copy = os.path.join(home, "Xauthority")
        shutil.copyfile(env["XAUTHORITY"], copy)
        os.chown(copy, user.pw_uid, user.pw_gid)
        env["XAUTHORITY"] = copy
    env.update(HOME=home, XDG_CACHE_HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home, NO_AT_BRIDGE="1")
    return [setpriv, "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups", "--"] + command


def settle(folder):
    """The web engine's helper processes outlive the driver for a moment and may still write
    their caches; the folder can be removed once they are gone."""
    home = os.path.join(folder, "home")
    for _ in range(100):
        if not os.path.exists(home):
            return
        shutil.rmtree(home, ignore_errors=True)
        time.sleep(0.05)


def locked_folder(folder):
    """A folder nobody but root may write, holding a file anyone may write."""
    locked = os.path.join(folder, "locked")
    os.makedirs(locked)
    with open(os.path.join(locked, "list.xlsx"), "wb") as f:
        f.write(OLD_WORKBOOK)
    os.chmod(os.path.join(locked, "list.xlsx"), 0o666)
    os.chmod(locked, 0o555)


FULL_DISK_BYTES = 64 * 1024
OLD_IN_PLACE = bytes((i * 37 + 11) & 0xFF for i in range(8000))


def full_disk(folder):
    """A small file system with no room left: the user's own file in a folder only root may write.
    Answers a reason when no such file system can be mounted here."""
    full = os.path.join(folder, "full")
    os.makedirs(full)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % FULL_DISK_BYTES, "tmpfs", full],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        return "cannot mount a small file system: " + mounted.stderr.strip()
    try:
        user = pwd.getpwnam(UNPRIVILEGED)
    except KeyError:
        return "no unprivileged user to run the shell as"
    target = os.path.join(full, "list.xlsx")
    with open(target, "wb") as f:
        f.write(OLD_IN_PLACE)
    os.chown(target, user.pw_uid, user.pw_gid)
    filler = os.open(os.path.join(full, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while os.write(filler, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(filler)
    os.chmod(full, 0o555)
    return None


def check_full(folder):
    full = os.path.join(folder, "full")
    left = folder_listing(full)
    if left != ["filler", "list.xlsx"]:
        print("the failed write left files behind: " + str(left))
        return 1
    with open(os.path.join(full, "list.xlsx"), "rb") as f:
        now = f.read()
    if now != OLD_IN_PLACE:
        print("the failed write changed the old file: %d bytes now, %d before" % (len(now), len(OLD_IN_PLACE)))
        return 1
    print("the failed write left the old file byte for byte")
    return 0


def unmount(folder):
    full = os.path.join(folder, "full")
    if os.path.ismount(full):
        subprocess.run(["umount", full], check=False)


EXISTING_DOWNLOAD = b"a file of the user's own, in the download folder\n"


def download_home(folder, env):
    """A HOME of the scenario's own whose download folder holds a file named as the page's
    downloads are, with the engine's caches and the desktop's settings outside it: whatever
    appears in HOME was written for the page."""
    home = os.path.join(folder, "download-home")
    downloads = os.path.join(home, "Downloads")
    config = os.path.join(folder, "download-config")
    os.makedirs(downloads)
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    with open(os.path.join(downloads, "x.txt"), "wb") as f:
        f.write(EXISTING_DOWNLOAD)
    engine = os.path.join(folder, "engine")
    env.update(HOME=home, XDG_CONFIG_HOME=config, XDG_DOWNLOAD_DIR=downloads, XDG_CACHE_HOME=os.path.join(engine, "cache"),
               XDG_DATA_HOME=os.path.join(engine, "data"), XDG_STATE_HOME=os.path.join(engine, "state"),
               # no session bus started on the spot, which keeps its address in HOME
               DBUS_SESSION_BUS_ADDRESS=os.environ.get("DBUS_SESSION_BUS_ADDRESS", "disabled:"))
    return home


def check_home(home):
    found = sorted(os.path.relpath(os.path.join(path, name), home) for path, folders, files in os.walk(home) for name in files + folders)
    if found != ["Downloads", os.path.join("Downloads", "x.txt")]:
        print("something was written to HOME or the download folder: " + str(found))
        return 1
    with open(os.path.join(home, "Downloads", "x.txt"), "rb") as f:
        if f.read() != EXISTING_DOWNLOAD:
            print("the file in the download folder was changed")
            return 1
    print("nothing was written to HOME or the download folder")
    return 0


SKIPPED = 77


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
        if os.path.basename(scenario) in ("updater.js", "page_state.js"):
            sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
            from update_server import UpdateServer
            hold = None
            if os.path.basename(scenario) == "page_state.js":
                hold = os.path.join(folder, "hold")
                os.mkfifo(hold)
                extra = extra + ["rerun=1", "hold=" + hold]
            server = UpdateServer(folder, hold=hold)
            bundle = os.path.join(folder, "installed", "Kadenza.app")
            os.makedirs(os.path.join(bundle, "Contents", "MacOS"))
            with open(os.path.join(bundle, "Contents", "VERSION"), "w") as f:
                f.write("0.1.1\n")
            os.makedirs(os.path.join(folder, "tmp"))
            extra = extra + ["endpoint=" + server.endpoint(), "ca=" + server.ca, "pubkey=" + server.pubkey,
                             "bundle=" + bundle, "tmp=" + os.path.join(folder, "tmp")]
        artifacts = os.environ.get("KADENZA_ARTIFACTS", folder)
        os.makedirs(artifacts, exist_ok=True)
        command = [driver, scenario, "dir=" + folder, "artifacts=" + artifacts] + extra
        env = dict(os.environ)
        name = os.path.basename(scenario)
        if name == "readonly_folder.js":
            locked_folder(folder)
            command = as_unprivileged(folder, command, env)
            if command is None:
                print("skipped: no unprivileged user to run the shell as")
                return SKIPPED
        if name == "full_disk.js":
            if os.geteuid() != 0:
                print("skipped: mounting a small file system needs root")
                return SKIPPED
            try:
                reason = full_disk(folder)
                command = as_unprivileged(folder, command, env) if reason is None else None
                if reason is None and command is None:
                    reason = "no unprivileged user to run the shell as"
                if reason is not None:
                    print("skipped: " + reason)
                    return SKIPPED
                return run_full_disk(folder, command, env)
            finally:
                unmount(folder)
        if name == "disk_writes.js":
            return run_disk_writes(folder, command, env)
        if name == "held_reads.js" and os.geteuid() != 0:
            print("skipped: holding reads with a fanotify permission gate needs root")
            return SKIPPED
        home = download_home(folder, env) if name == "ways_out.js" else None
        if name == "web_process.js":
            return run_web_process(folder, command + ["rerun=1"], env)
        proc = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
        settle(folder)
        sys.stdout.write(proc.stdout)
        sys.stderr.write(proc.stderr[-4000:])
        if name == "killed_write.js":
            if proc.returncode != -signal.SIGKILL:
                print("the shell was not killed during the write (status %d)" % proc.returncode)
                return 1
            return check_killed(folder)
        if proc.returncode != 0:
            return proc.returncode
        result = json.loads(proc.stdout[proc.stdout.index("{"):])
        if result.get("skipped"):
            print("skipped: " + result["skipped"])
            return SKIPPED
        checker = result.get("check")
        if checker == "xlsx":
            return check_xlsx(result)
        if checker == "deflate":
            return check_deflate(result)
        if checker == "bundle":
            return check_bundle(result, server, folder)
        if checker == "race":
            return check_race(folder)
        if checker == "large":
            return check_large(result)
        if checker == "downloads":
            return check_home(home)
        return 0


def run_full_disk(folder, command, env):
    proc = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
    settle(folder)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr[-4000:])
    status = check_full(folder)
    return proc.returncode or status


def run_disk_writes(folder, command, env):
    """Saves on small loop- or FUSE-mounted file systems of each kind, as an unprivileged user; the
    argument disks= names the set (writes in place by default)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import loop_disks
    chosen = [a.split("=", 1)[1] for a in command if a.startswith("disks=")]
    wanted = loop_disks.DISK_SETS[chosen[0] if chosen else "in_place"]
    if os.geteuid() != 0:
        print("skipped: mounting file systems from image files needs root")
        return SKIPPED
    if loop_disks.missing_tools(wanted):
        print("skipped: missing " + ", ".join(loop_disks.missing_tools(wanted)))
        return SKIPPED
    try:
        disks = loop_disks.Disks(UNPRIVILEGED, wanted)
    except KeyError:
        print("skipped: no unprivileged user to run the shell as")
        return SKIPPED
    try:
        reason = disks.prepare()
        if reason:
            print("skipped: " + reason)
            return SKIPPED
        command = as_unprivileged(folder, command + ["cases=" + json.dumps(disks.scenario_cases())], env)
        if command is None:
            print("skipped: no unprivileged user to run the shell as")
            return SKIPPED
        proc = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
        settle(folder)
        sys.stdout.write(proc.stdout)
        sys.stderr.write(proc.stderr[-4000:])
        failures = disks.check()
        for failure in failures:
            print(failure)
        if not failures:
            print("every file holds its new bytes, or its old bytes with the disk's free space as it was")
        return proc.returncode or (1 if failures else 0)
    finally:
        disks.close()


RELOADED = "the page's web process ended"
GAVE_UP = "times within a minute"


def run_web_process(folder, command, env):
    """The web process killed three times: the page comes back after the first two, and the third
    ends the application with a message and a non-zero status."""
    proc = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
    settle(folder)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr[-4000:])
    reports = [json.loads(line) for line in proc.stdout.splitlines() if line.startswith("{")]
    lines = proc.stderr.splitlines()
    reloads = [line for line in lines if line.startswith(RELOADED) and GAVE_UP not in line]
    if [r.get("kills") for r in reports if r.get("ok")] != [0, 1, 2]:
        print("the page did not come back and answer after each kill: " + json.dumps(reports))
        return 1
    if len(reloads) != 2:
        print("not one line on standard error per reload: " + json.dumps(reloads))
        return 1
    if proc.returncode in (0, 1) or proc.returncode < 0 or not any(GAVE_UP in line for line in lines):
        print("the third ending within a minute did not end the application with a message (status %d)" % proc.returncode)
        return 1
    print("the page came back twice, and the third ending ended the application (status %d)" % proc.returncode)
    return 0


def check_large(result):
    with open(result["file"], "rb") as f:
        data = f.read()
    if len(data) != result["size"] or data.strip(b"\x5a"):
        print("the large write did not leave exactly the sent bytes (%d bytes)" % len(data))
        return 1
    print("the large write left exactly the sent bytes; longest stalls: " + json.dumps(result["stalls"]))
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
