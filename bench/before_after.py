#!/usr/bin/env python3
"""This tree against an earlier revision on the bench payloads (large and
small, bench/make_payloads.py), each blob packed with the packer's defaults
and with --single-frame: end to end of stamped launchers, alternating round
by round, and the parent's peak working set in sampled runs; and a later
kept start (exe --keep, default layout) of both, alternating. For the check
that a change makes nothing else slower; prints Markdown tables (it writes
no page of its own).

usage: python3 bench/before_after.py     (after scripts/build)
  BENCH_RUNS=N      counted rounds (default 9, one more as warm-up)
  BEFORE_REV=REV    the earlier revision (default fd86ce6)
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
from helpers import OUT, PAYLOADS, SCRATCH, alternate, drive, run, win  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "9"))
BEFORE = os.environ.get("BEFORE_REV", "fd86ce6")
WORK = OUT / "before_after"
KEPT = WORK / "kept"


def timed(exe):
    res = stages.stamped_run(exe)
    return {"e2e": res["e2e"], "clean_up": res["clean_up"], "load": os.getloadavg()[0]}


def sampled(exe):
    res = drive(win(exe), sample=True, report=SCRATCH / "run_code.txt")
    helpers.check_run_directory(exe, res)
    return {"peak": res["peak"] / (1 << 20)}


def kept_later(exe, base):
    """A later kept start: its module loaded from a kept directory in base."""
    return {"e2e": helpers.kept_run(exe, base)["s"] * 1000}


def main():
    helpers.build_programs()
    machine = helpers.machine_info()
    payload_root = helpers.payloads_and_scratch(WORK / "exe")
    trees = {"before": stages.tree_of(BEFORE, "before"), "after": stages.ROOT}
    runtimes = stages.build_runtimes(trees, out=WORK / "stages")
    packers = {"before": stages.build_packer(trees["before"], "before"), "after": helpers.PACK}
    exes = {}
    for name, (folder, module, program, subsystem, _) in PAYLOADS.items():
        for layout, extra in (("default", []), ("single", ["--single-frame"])):
            blob = WORK / f"{name}-{layout}.blob"
            if not blob.exists():
                run([str(helpers.PACK), "blob", str(payload_root / folder), "--module", module, *extra, "-o", str(blob)],
                    stdout=subprocess.DEVNULL)
            for variant in trees:
                exe = WORK / "exe" / variant / f"{name}-{layout}" / f"{program}.exe"
                exe.parent.mkdir(parents=True, exist_ok=True)
                run([str(packers[variant]), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe),
                     "--runtime", str(runtimes[variant])], stdout=subprocess.DEVNULL)
                exes[(variant, name, layout)] = exe
                if layout == "default":
                    kept = WORK / "exe" / variant / f"{name}-kept" / f"{program}.exe"
                    kept.parent.mkdir(parents=True, exist_ok=True)
                    run([str(packers[variant]), "exe", "--blob", str(blob), "--name", program, subsystem, "-o",
                         str(kept), "--runtime", str(runtimes[variant]), "--keep", "--run-base",
                         win(KEPT / variant / name)], stdout=subprocess.DEVNULL)
                    exes[(variant, name, "kept")] = kept
    rows, kept_rows = [], []
    shutil.rmtree(KEPT, ignore_errors=True)
    helpers.wine_start()
    try:
        for name in PAYLOADS:
            for layout in ("default", "single"):
                r = alternate({v: (lambda v=v: timed(exes[(v, name, layout)])) for v in trees}, runs=RUNS)
                m = alternate({v: (lambda v=v: sampled(exes[(v, name, layout)])) for v in trees}, runs=3, warmup=0)
                rows.append((name, layout, r, m))
            for variant in trees:
                kept_later(exes[(variant, name, "kept")], KEPT / variant / name)  # the first start
            kept_rows.append((name, alternate({v: (lambda v=v: kept_later(exes[(v, name, "kept")], KEPT / v / name))
                                               for v in trees}, runs=RUNS)))
    finally:
        helpers.wine_stop()
        shutil.rmtree(KEPT, ignore_errors=True)
    med = statistics.median
    print(f"{machine['date']}; load average (1 min) {machine['load_start']:.1f} at the start, "
          f"{os.getloadavg()[0]:.1f} at the end; medians of {RUNS} rounds (peaks: 3 sampled runs); before = {BEFORE}\n")
    print("| payload | layout | load | before: end to end | after | after / before | before: clean-up | after | "
          "before: parent peak | after |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, layout, r, m in rows:
        b, a = med(x["e2e"] for x in r["before"]), med(x["e2e"] for x in r["after"])
        print(f"| {name} | {layout} | {med(x['load'] for x in r['after']):.1f} | {b:.0f} | {a:.0f} | {a / b:.2f} | "
              f"{med(x['clean_up'] for x in r['before']):.0f} | {med(x['clean_up'] for x in r['after']):.0f} | "
              f"{med(x['peak'] for x in m['before']):.1f} MiB | {med(x['peak'] for x in m['after']):.1f} MiB |")

    print("\n| payload | before: later kept start | after | after / before |")
    print("|---|---:|---:|---:|")
    for name, r in kept_rows:
        b, a = med(x["e2e"] for x in r["before"]), med(x["e2e"] for x in r["after"])
        print(f"| {name} | {b:.0f} | {a:.0f} | {a / b:.2f} |")


if __name__ == "__main__":
    main()
