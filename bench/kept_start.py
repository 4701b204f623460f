#!/usr/bin/env python3
"""Kept mode (exe --keep) against a per-run start, end to end under Wine,
for the bench payloads (bench/make_payloads.py): an empty process, a
per-run start, a kept first start (the kept directory removed before each
run), a later kept start, a later kept start with --keep-check-content,
and zstd.exe decoding the same frame to a file. Prints a Markdown table of
wall seconds (median, min-max). Uses bench.py's programs, prefix and driver.

usage: bench/kept_start.py [PAYLOAD ...]   (default: small large)
  BENCH_RUNS=N     counted rounds (default 5)
  BENCH_LEVEL=N    level of the blobs packed here (default 19; the start
                   times hardly depend on it, the packing time does)
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from helpers import BIN, OUT, PACK, SCRATCH, TEMP, alternate, drive, kept_run, run, spread, stats, win  # noqa: E402

LEVEL = os.environ.get("BENCH_LEVEL", "19")
KEPT = OUT / "kept"


def pack(blob, program, subsystem, exe, *extra):
    helpers.pack_exe(exe, program, subsystem, "--blob", blob, *extra)


def per_run_start(exe):
    """A per-run start: its run directory in the bench's TEMP, gone after."""
    res = drive(win(exe), report=SCRATCH / "run_code.txt")
    helpers.check_run_directory(exe, res)
    return res


def main():
    names = sys.argv[1:] or ["small", "large"]
    helpers.build_programs()
    payload_root = helpers.make_bench_payloads()
    for d in (SCRATCH, OUT / "exe"):
        d.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(TEMP, ignore_errors=True)
    TEMP.mkdir()
    shutil.rmtree(KEPT, ignore_errors=True)
    rows = {}
    helpers.wine_start()
    try:
        for name in names:
            folder, module, program, subsystem, _ = helpers.PAYLOADS[name]
            blob = OUT / f"kept-{name}-L{LEVEL}.blob"
            if not blob.exists():
                helpers.log(f"== packing {name} at level {LEVEL}")
                run([str(PACK), "blob", str(payload_root / folder), "--module", module, "--level", LEVEL,
                     "--single-frame", "-o", str(blob)], stdout=subprocess.DEVNULL)
            frame = SCRATCH / f"kept-{name}.zst"
            frame.write_bytes(helpers.frame_of_blob(blob))
            exes = {kind: OUT / "exe" / f"kept-{name}-{kind}.exe" for kind in ("run", "keep", "check")}
            base = KEPT / name
            pack(blob, program, subsystem, exes["run"])
            pack(blob, program, subsystem, exes["keep"], "--keep", "--run-base", win(base / "keep"))
            pack(blob, program, subsystem, exes["check"], "--keep", "--keep-check-content", "--run-base",
                 win(base / "check"))
            # The later starts find their kept directories made.
            kept_run(exes["keep"], base / "keep")
            kept_run(exes["check"], base / "check")

            first_exe = OUT / "exe" / f"kept-{name}-first.exe"
            pack(blob, program, subsystem, first_exe, "--keep", "--run-base", win(base / "first"))

            def first_start():
                shutil.rmtree(base / "first", ignore_errors=True)
                return kept_run(first_exe, base / "first")

            helpers.log(f"== {name}: {helpers.WARMUP}+{helpers.RUNS} rounds")
            r = alternate({
                "empty process": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle"),
                "per-run start": lambda: per_run_start(exes["run"]),
                "kept, first start": first_start,
                "kept, later start": lambda: kept_run(exes["keep"], base / "keep"),
                "kept, later start, content checked": lambda: kept_run(exes["check"], base / "check"),
                "zstd.exe to file": lambda: helpers.zstd_exe_to_file(frame),
            })
            rows[name] = {label: stats([m["s"] for m in ms]) for label, ms in r.items()}
    finally:
        helpers.wine_stop()
        shutil.rmtree(KEPT, ignore_errors=True)
    labels = list(next(iter(rows.values())))
    print(f"wall seconds, median (min-max) of {helpers.RUNS} rounds after {helpers.WARMUP} warm-up; blobs at level {LEVEL}\n")
    print("| | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for label in labels:
        print(f"| {label} | " + " | ".join(spread(rows[n][label]) for n in names) + " |")
    for n in names:
        empty = rows[n]["empty process"]["median"]
        per_run = rows[n]["per-run start"]["median"]
        print(f"\n{n}: later kept start {rows[n]['kept, later start']['median'] / empty:.2f}x an empty process; "
              f"first kept start {rows[n]['kept, first start']['median'] / per_run:.2f}x a per-run start")


if __name__ == "__main__":
    main()
