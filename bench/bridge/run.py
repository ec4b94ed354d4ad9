#!/usr/bin/env python3
"""Benchmark: 1 MB and 50 MB files written and read through the bridge (page -> shell -> disk),
as a ratio to a plain write and read of the same bytes in this process. Aim: at most 3x."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
here = os.path.dirname(os.path.abspath(__file__))
sizes = [1_000_000, 50_000_000]
runs = 5
with tempfile.TemporaryDirectory() as folder:
    out = subprocess.run([os.path.join(build, "kadenza_window_driver"), os.path.join(here, "bridge.js"), "dir=" + folder,
                          "sizes=" + ",".join(map(str, sizes)), f"runs={runs}", "timeout=600"],
                         capture_output=True, text=True, check=True, timeout=900).stdout
    bridge = json.loads(out[out.index("{"):])["results"]
    for entry in bridge:
        size = entry["size"]
        data = bytes(i & 0xFF for i in range(256)) * (size // 256) + bytes(range(size % 256))
        path = os.path.join(folder, "plain.bin")
        writes, reads = [], []
        for _ in range(runs):
            t = time.perf_counter()
            with open(path, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            writes.append((time.perf_counter() - t) * 1000)
            t = time.perf_counter()
            with open(path, "rb") as f:
                f.read()
            reads.append((time.perf_counter() - t) * 1000)
        pw, pr = statistics.median(writes), statistics.median(reads)
        print(f"{size / 1e6:>5.0f} MB  write: bridge {entry['write']:8.1f} ms, plain {pw:8.1f} ms, ratio {entry['write'] / pw:5.2f}"
              f" (the engine's share alone {entry['engine']:8.1f} ms)"
              f"   read: bridge {entry['read']:8.1f} ms, plain {pr:8.1f} ms, ratio {entry['read'] / max(pr, 0.001):5.2f}")
