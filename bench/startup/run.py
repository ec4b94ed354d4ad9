#!/usr/bin/env python3
"""Benchmark: time from process start to the page's load event, median of several cold starts.

The window driver runs the real start-up and reports as soon as the page has loaded (its scenario
runs on the load event); the asset get benchmark decodes the script from the table."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(os.environ.get("RUNS", "7"))
with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as scenario:
    scenario.write("await test.done({ ok: true });\n")
samples = []
for _ in range(runs):
    start = time.monotonic()
    subprocess.run([os.path.join(build, "kadenza_window_driver"), scenario.name], capture_output=True, check=True, timeout=120)
    samples.append((time.monotonic() - start) * 1000)
os.unlink(scenario.name)
print(f"process start -> page load event: median {statistics.median(samples):.0f} ms over {runs} runs "
      f"(min {min(samples):.0f}, max {max(samples):.0f})")
subprocess.run([os.path.join(build, "bench_asset_get")], check=True)
