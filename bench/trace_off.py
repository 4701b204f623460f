#!/usr/bin/env python3
"""What the trace costs when it is off: this tree's launcher with
TARNWICK_TRACE unset against the same tree with the trace taken out
entirely, call sites included (bench/no_trace.patch), on the bench payloads
(bench/make_payloads.py, packed with the packer's defaults): a per-run start
and a later kept start, end to end, alternating round by round, with an
empty process beside them. Prints a Markdown table (it writes no page of
its own).

usage: python3 bench/trace_off.py     (after scripts/build)
  BENCH_RUNS=N      counted rounds (default 15, one more as warm-up)
"""
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
import stages  # noqa: E402
from helpers import BIN, OUT, PAYLOADS, TEMP, alternate, drive, run, win  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "15"))
WORK = OUT / "trace_off"
KEPT = WORK / "kept"


def per_run(exe):
    res = drive(win(exe), report=helpers.SCRATCH / "run_code.txt")
    helpers.check_run_directory(exe, res)
    return res["s"] * 1000


def kept_later(exe, base):
    return helpers.kept_run(exe, base)["s"] * 1000


def main():
    os.environ.pop("TARNWICK_TRACE", None)
    helpers.build_programs()
    machine = helpers.machine_info()
    payload_root = helpers.payloads_and_scratch(WORK / "exe")
    trees = {"off": stages.ROOT, "none": stages.patched_tree("no-trace", "no_trace.patch")}
    runtimes = stages.build_runtimes(trees, out=WORK / "runtimes")
    shutil.rmtree(KEPT, ignore_errors=True)
    exes = {}
    for name, (folder, module, program, subsystem, _) in PAYLOADS.items():
        blob = WORK / f"{name}.blob"
        if not blob.exists():
            run([str(helpers.PACK), "blob", str(payload_root / folder), "--module", module, "-o", str(blob)],
                stdout=subprocess.DEVNULL)
        for variant in trees:
            for mode, extra in (("run", []), ("keep", ["--keep", "--run-base", win(KEPT / variant / name)])):
                exe = WORK / "exe" / variant / f"{name}-{mode}" / f"{program}.exe"
                exe.parent.mkdir(parents=True, exist_ok=True)
                run([str(helpers.PACK), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe),
                     "--runtime", str(runtimes[variant]), *extra], stdout=subprocess.DEVNULL)
                exes[(variant, name, mode)] = exe
    rows = []
    helpers.wine_start()
    try:
        for name in PAYLOADS:
            for variant in trees:
                kept_later(exes[(variant, name, "keep")], KEPT / variant / name)  # the kept first start
            commands = {"empty process": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle")["s"] * 1000}
            for variant in trees:
                commands[f"{variant}: per-run"] = lambda v=variant: per_run(exes[(v, name, "run")])
                commands[f"{variant}: kept later"] = lambda v=variant: kept_later(exes[(v, name, "keep")],
                                                                                  KEPT / v / name)
            rows.append((name, alternate(commands, runs=RUNS)))
    finally:
        helpers.wine_stop()
        shutil.rmtree(KEPT, ignore_errors=True)
    med = statistics.median
    print(f"{machine['date']}; load average (1 min) {machine['load_start']:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end; milliseconds, median [min-max] of {RUNS} rounds after one warm-up; "
          "stamped launchers of both trees\n")
    print("| payload | start | trace off (this tree) | no trace (taken out) | off / none | empty process |")
    print("|---|---|---:|---:|---:|---:|")
    for name, r in rows:
        empty = med(r["empty process"])
        for mode in ("per-run", "kept later"):
            off, none = r[f"off: {mode}"], r[f"none: {mode}"]
            print(f"| {name} | {mode} | {med(off):.0f} [{min(off):.0f}-{max(off):.0f}] | "
                  f"{med(none):.0f} [{min(none):.0f}-{max(none):.0f}] | {med(off) / med(none):.3f} | {empty:.0f} |")


if __name__ == "__main__":
    main()
