#!/usr/bin/env python3
"""Packing time and peak resident set of two packers on the same folder.

    bench/pack_memory.py BEFORE_PACKER AFTER_PACKER RUNTIME_DIR [FOLDER_MIB | APPDIR MODULE]

Makes an incompressible folder of FOLDER_MIB MiB (default 1024, seven files,
fixed seed) in a scratch directory, or takes APPDIR (a bench payload of
make_payloads.py), packs it with each packer as a blob and as an
executable, single frame and multi-frame, at --level 1 (PACK_LEVEL), under
/usr/bin/time -v, and prints a markdown table. Each cell is one run: the
machine is shared, so read the times as rough."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "common"))
from pe_maker import module_dll  # noqa: E402

MIB = 1 << 20
CASES = [  # (label, command, options)
    ("blob, single frame", "blob", []),
    ("blob, 32 MiB frames, 2 threads", "blob", ["--frame-size", str(32 * MIB), "--threads", "2"]),
    ("exe, single frame", "exe", []),
    ("exe, 32 MiB frames, 2 threads", "exe", ["--frame-size", str(32 * MIB), "--threads", "2"]),
]


def write_folder(root, total_mib):
    rng = random.Random(1024)
    sizes = [total_mib // 7] * 7
    sizes[0] += total_mib - sum(sizes)
    for number, mib in enumerate(sizes):
        with open(os.path.join(root, "app.dll" if number == 0 else f"part{number}.bin"), "wb") as f:
            if number == 0:
                f.write(module_dll())  # a module that 'exe' takes, random bytes after it
            for _ in range(mib):
                f.write(rng.randbytes(MIB))


def measure(packer, command, options, folder, module, output, runtime):
    level = os.environ.get("PACK_LEVEL", "1")
    args = [packer, command, folder, "--module", module, "--level", level, *options, "-o", output]
    if command == "exe":
        args += ["--name", "bench", "--console", "--runtime", runtime]
    result = subprocess.run(["/usr/bin/time", "-v", *args], capture_output=True, text=True)
    if result.returncode != 0:
        return None, None, result.stderr.strip().splitlines()[0]
    wall = re.search(r"Elapsed \(wall clock\) time.*: (?:(\d+):)?(\d+):([\d.]+)", result.stderr)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    rss_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", result.stderr).group(1))
    os.remove(output)
    return seconds, rss_kib / 1024, None


def main():
    before, after, runtime = sys.argv[1:4]
    level = os.environ.get("PACK_LEVEL", "1")
    scratch = tempfile.mkdtemp(prefix="tarnwick-pack-memory-")
    try:
        if len(sys.argv) > 5:
            folder, module = sys.argv[4:6]
            print(f"{folder}, --level {level}\n")
        else:
            total_mib = int(sys.argv[4]) if len(sys.argv) > 4 else 1024
            folder, module = os.path.join(scratch, "app"), "app.dll"
            os.mkdir(folder)
            write_folder(folder, total_mib)
            print(f"{total_mib} MiB incompressible folder, 7 files, --level {level}\n")
        print("| case | before: time | before: peak RSS | after: time | after: peak RSS |")
        print("|---|---|---|---|---|")
        for label, command, options in CASES:
            cells = []
            for packer in (before, after):
                seconds, rss, error = measure(packer, command, options, folder, module, os.path.join(scratch, "out"),
                                               runtime)
                cells += [f"failed: {error}", ""] if error else [f"{seconds:.1f} s", f"{rss:.0f} MiB"]
            print(f"| {label} | " + " | ".join(cells) + " |", flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
