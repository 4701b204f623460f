#!/usr/bin/env python3
# Archived: made on commit 596b37a (bench/archive/README.md).
"""Times the exe step alone: `tarnwick-pack exe --blob BLOB`, the blob already
made, for one or more packers (each with its own runtime folder), in turn
after a warm-up run each, and prints a Markdown table of wall and CPU
seconds (whole process, median and range).

usage: exe_step.py BLOB RUNS LABEL=PACK,RUNTIME [LABEL=PACK,RUNTIME ...]

For example, the packer that linked with the cross tools (a build of an
earlier revision) against the one that writes the image itself:

  bench/exe_step.py build/bench/large.blob 7 \\
      linker=/old/build/host/tools/pack/tarnwick-pack,/old/build/target/runtime \\
      stub=build/host/tools/pack/tarnwick-pack,build/target/runtime
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(pack, runtime, blob, out):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([pack, "exe", "--blob", blob, "--name", "tarnwick", "--gui", "--runtime", runtime, "-o", out],
                   check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}–{max(values):.2f})"


def main():
    blob, runs = sys.argv[1], int(sys.argv[2])
    packers = [(label, *paths.split(",", 1)) for label, paths in (a.split("=", 1) for a in sys.argv[3:])]
    times = {label: [] for label, _, _ in packers}
    with tempfile.TemporaryDirectory(prefix="tarnwick-exe-step-") as work:
        outputs = {label: os.path.join(work, f"{label}.exe") for label, _, _ in packers}
        for round_ in range(runs + 1):  # round 0 warms up
            for label, pack, runtime in packers:
                measured = run_once(pack, runtime, blob, outputs[label])
                if round_ > 0:
                    times[label].append(measured)
        sizes = {label: os.path.getsize(path) for label, path in outputs.items()}
    print(f"exe step on a {os.path.getsize(blob):,} byte blob, {runs} runs each, median (min–max)\n")
    print("| packer | wall s | CPU s | launcher bytes |")
    print("|---|---|---|---|")
    for label, _, _ in packers:
        walls, cpus = zip(*times[label])
        print(f"| {label} | {spread(walls)} | {spread(cpus)} | {sizes[label]:,} |")


if __name__ == "__main__":
    main()
