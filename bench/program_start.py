#!/usr/bin/env python3
"""A program packed as it is (exe --run) against the same program started
directly, and against a module start of the same payload, end to end under
Wine, alternating in one run. The program is the bench driver's empty
process (bench_driver.exe --idle), added to the bench payloads' files
(bench/make_payloads.py), so that every launcher unpacks the same folder:
- the program started directly, from that folder on disk;
- a module start (--module, the payload's module; a second copy of the
  launcher calls its run_code);
- the --run launcher, per-run start (the parent starts the program itself);
- the --run launcher, kept mode, later start (the kept folder checked, the
  program started from it).
Prints a Markdown table of wall seconds (median, min-max) and the ratios
against the targets: a per-run --run start at most 1.1x the module start,
a later kept --run start at most 2.0x the program started directly.

usage: bench/program_start.py [PAYLOAD ...]   (default: small large)
  BENCH_RUNS=N     counted rounds (default 5)
  BENCH_LEVEL=N    level of the launchers packed here (default 19)
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from helpers import BIN, OUT, PACK, SCRATCH, TEMP, alternate, drive, run, spread, stats, win  # noqa: E402

LEVEL = os.environ.get("BENCH_LEVEL", "19")
PROGRAM = "bench_driver.exe"
WORK = OUT / "program-start"


def pack(folder, exe, subsystem, *start):
    helpers.pack_exe(exe, exe.stem, subsystem, folder, *start, "--level", LEVEL)


def checked(exe, res, base=None):
    """The run left nothing in the bench's TEMP (a per-run start removed its
    directory; a kept start made none there)."""
    left = list(TEMP.iterdir())
    if left:
        raise SystemExit(f"{exe}: left {left} in TEMP")
    if base is not None and not any(base.iterdir()):
        raise SystemExit(f"{exe}: no kept folder in {base}")
    return res


def main():
    names = sys.argv[1:] or ["small", "large"]
    helpers.build_programs()
    payload_root = helpers.make_bench_payloads()
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    SCRATCH.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(TEMP, ignore_errors=True)
    TEMP.mkdir()
    rows = {}
    helpers.wine_start()
    try:
        for name in names:
            source, module, _, subsystem, _ = helpers.PAYLOADS[name]
            folder = WORK / name
            shutil.copytree(payload_root / source, folder)
            shutil.copyfile(BIN / PROGRAM, folder / PROGRAM)
            exes = {kind: WORK / f"{name}-{kind}.exe" for kind in ("module", "program", "kept")}
            kept_base = WORK / f"{name}-kept-base"
            helpers.log(f"== packing {name} at level {LEVEL}")
            pack(folder, exes["module"], subsystem, "--module", module)
            pack(folder, exes["program"], subsystem, "--run", PROGRAM, "--run-arg", "--idle")
            pack(folder, exes["kept"], subsystem, "--run", PROGRAM, "--run-arg", "--idle", "--keep", "--run-base",
                 win(kept_base))
            drive(win(exes["kept"]))  # the later starts find the kept folder made
            helpers.log(f"== {name}: {helpers.WARMUP}+{helpers.RUNS} rounds")
            r = alternate({
                "program started directly": lambda: drive(f"{win(folder / PROGRAM)} --idle"),
                "module start, per run": lambda: checked(exes["module"], drive(win(exes["module"]))),
                "--run start, per run": lambda: checked(exes["program"], drive(win(exes["program"]))),
                "--run start, kept, later": lambda: checked(exes["kept"], drive(win(exes["kept"])), kept_base),
            })
            rows[name] = {label: stats([m["s"] for m in ms]) for label, ms in r.items()}
    finally:
        helpers.wine_stop()
        shutil.rmtree(WORK, ignore_errors=True)
    labels = list(next(iter(rows.values())))
    print(f"wall seconds, median (min-max) of {helpers.RUNS} rounds after {helpers.WARMUP} warm-up; "
          f"launchers at level {LEVEL}; {os.cpu_count()} processors\n")
    print("| | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for label in labels:
        print(f"| {label} | " + " | ".join(spread(rows[n][label]) for n in names) + " |")
    for n in names:
        m = {label: rows[n][label]["median"] for label in labels}
        print(f"\n{n}: --run per-run start {m['--run start, per run'] / m['module start, per run']:.2f}x a module "
              f"start (target <= 1.1x); --run kept later start "
              f"{m['--run start, kept, later'] / m['program started directly']:.2f}x the program started directly "
              f"(target <= 2.0x)")


if __name__ == "__main__":
    main()
