#!/usr/bin/env python3
"""The start-up as a process: its fatal failures and running out of memory, the real executable's
window and name whatever its arguments, and a restart that passes the arguments on."""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.environ.get("KADENZA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DRIVER = os.path.join(BUILD, "kadenza_startup_driver")
APP = os.path.join(BUILD, "kadenza")


def run(args, env=None, timeout=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


def without_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class StartupFailures(unittest.TestCase):
    def test_thread_creation_failure(self):
        proc = run([DRIVER, "thread"])
        self.assertEqual(proc.returncode, 101)
        self.assertIn("thread 'main' panicked at src/lib.cpp:", proc.stderr)
        self.assertIn("unable to create thread with 8MiB stack: ", proc.stderr)
        self.assertIn("(os error 11)", proc.stderr)

    def test_context_failure_writes_one_line_after_the_thread_report(self):
        proc = run([DRIVER, "context"])
        self.assertEqual(proc.returncode, 101)
        lines = proc.stderr.splitlines()
        self.assertTrue(lines[0].startswith("thread 'create-context' panicked"), proc.stderr)
        self.assertIn("invalid port number", proc.stderr)
        self.assertEqual(lines[-1], "the generated context panicked during creation")
        self.assertEqual(sum("generated context panicked" in line for line in lines), 1)

    def test_running_out_of_memory_in_the_context_builder_aborts(self):
        cases = [
            ("a failed allocation", "out-of-memory", "memory allocation of 4611686018427387904 bytes failed"),
            ("a bare allocation failure", "bad-alloc", "memory allocation failed"),
        ]
        for name, mode, message in cases:
            with self.subTest(name):
                proc = subprocess.run([DRIVER, mode], capture_output=True, text=True, timeout=60,
                                      preexec_fn=without_core_dump)
                self.assertEqual(proc.returncode, -signal.SIGABRT, proc.stderr)
                self.assertEqual(proc.stderr.splitlines()[-1:], [message], proc.stderr)
                self.assertNotIn("generated context panicked", proc.stderr)

    def test_updater_settings_with_plain_http_fail_the_run(self):
        proc = run([DRIVER, "http-endpoint"])
        self.assertEqual(proc.returncode, 101)
        self.assertIn("thread 'main' panicked at src/lib.cpp:", proc.stderr)
        self.assertIn("error while running the application", proc.stderr)
        self.assertIn("updater", proc.stderr)

    def test_no_display_fails_the_run(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        proc = run([DRIVER, "http-endpoint"], env=env)
        self.assertEqual(proc.returncode, 101)
        self.assertIn("error while running the application", proc.stderr)


# Arguments that GTK would take as its own options if it were given them.
GTK_LOOKING = [
    ["--display=:4242"],
    ["--class=Other", "--name=other"],
    ["--gtk-module=no-such-module"],
    ["--g-fatal-warnings"],
]


def window_of(pid, deadline):
    while time.time() < deadline:
        # --all: the window must both belong to the process and carry the name.
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "Kadenza"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


def window_class(window):
    return subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True).stdout.split("=", 1)[-1].strip()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (the test command starts Xvfb)")
class RealWindow(unittest.TestCase):
    def start(self, extra_args):
        """What the executable run with `extra_args` shows: the window's title, size and class and the
        process's name; and what it wrote to standard error."""
        with tempfile.TemporaryFile() as errors:
            proc = subprocess.Popen([APP] + extra_args, stdout=subprocess.DEVNULL, stderr=errors)
            try:
                window = window_of(proc.pid, time.time() + 60)
                self.assertIsNotNone(window, "the window never appeared (status %s)" % proc.poll())
                with open("/proc/%d/comm" % proc.pid) as comm:
                    name = comm.read().strip()
                title = subprocess.run(["xdotool", "getwindowname", window], capture_output=True).stdout.decode().strip()
                info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
                width = int(info.split("Width:")[1].split()[0])
                height = int(info.split("Height:")[1].split()[0])
                seen = {"title": title, "size": (width, height), "class": window_class(window), "process": name}
            finally:
                proc.terminate()
                proc.wait(timeout=20)
                errors.seek(0)
                stderr = errors.read().decode(errors="replace")
        return seen, stderr

    def test_window_title_and_size(self):
        seen, _ = self.start([])
        self.assertEqual(seen["title"], "Kadenza（SRT）")
        self.assertEqual(seen["size"], (1080, 800))
        self.assertEqual(seen["process"], os.path.basename(APP))

    def test_arguments_change_nothing(self):
        plain, _ = self.start([])
        for args in [["--help", "-x", "file.srt"]] + GTK_LOOKING:
            with self.subTest(args=args):
                seen, stderr = self.start(args)
                self.assertEqual(seen, plain)
                self.assertNotIn("no-such-module", stderr)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (the test command starts Xvfb)")
class Restart(unittest.TestCase):
    def test_the_relaunched_process_gets_exactly_the_arguments_given(self):
        with tempfile.TemporaryDirectory(prefix="kadenza-restart-") as folder:
            record = os.path.join(folder, "record")
            args = ["restart", record, "-x", "with space", "字幕.srt"] + sum(GTK_LOOKING, [])
            proc = run([DRIVER] + args, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            arguments = record + ".arguments"
            deadline = time.time() + 60
            while not os.path.exists(arguments) and time.time() < deadline:
                time.sleep(0.1)
            with open(arguments, encoding="utf-8") as f:
                self.assertEqual(f.read().splitlines(), args)


if __name__ == "__main__":
    unittest.main(verbosity=2)
