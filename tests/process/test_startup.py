#!/usr/bin/env python3
"""The start-up as a process: its three fatal failures, and the real executable's window."""
import os
import subprocess
import sys
import time
import unittest

BUILD = os.environ.get("KADENZA_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DRIVER = os.path.join(BUILD, "kadenza_startup_driver")
APP = os.path.join(BUILD, "kadenza")


def run(args, env=None, timeout=60):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)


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


def window_of(pid, deadline):
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "Kadenza"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    return None


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (the test command starts Xvfb)")
class RealWindow(unittest.TestCase):
    def check_window(self, extra_args):
        proc = subprocess.Popen([APP] + extra_args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            window = window_of(proc.pid, time.time() + 60)
            self.assertIsNotNone(window, "the window never appeared")
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True).stdout.decode().strip()
            self.assertEqual(name, "Kadenza（SRT）")
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
            width = int(info.split("Width:")[1].split()[0])
            height = int(info.split("Height:")[1].split()[0])
            self.assertEqual((width, height), (1080, 800))
        finally:
            proc.terminate()
            proc.wait(timeout=20)

    def test_window_title_and_size(self):
        self.check_window([])

    def test_arguments_change_nothing(self):
        self.check_window(["--help", "-x", "file.srt"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
