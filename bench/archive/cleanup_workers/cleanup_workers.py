#!/usr/bin/env python3
# Archived: made on commit 7e96adc and run there from bench/ (bench/archive/README.md).
"""Clean-up on several threads, an experiment: the run directory's files
deleted by helper threads (bench/cleanup_workers.patch, not shipped; it also
adds a unit test, which the bench leaves out) against
today's walk on one thread, measured as the stage bench measures the
clean-up (the span between the child's end seen and the run directory
removed, stamped runtimes from bench/stage_runtime). Writes
bench/CLEANUP_WORKERS.md (with bench/cleanup_workers_notes.md, kept by hand,
appended); `--report` rewrites it from the last results.

Variants, alternating round by round, on three payloads (the large and the
small bench payloads, and "many": 2,000 files of 4 KiB):
  one thread                 this tree
  W=2                        the patch; W from the process's affinity (2 here)
  one thread, one processor  this tree, affinity limited to one processor
  W=2, one processor         the patch forced to 2 threads
                             (TARNWICK_CLEANUP_WORKERS=2), one processor

Environment:
  BENCH_RUNS=N  counted rounds (default 15, at least 10)
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402
import stages  # noqa: E402
from bench import BIN, OUT, PAYLOADS, ROOT, alternate, log, run, stats  # noqa: E402

WORK = OUT / "cleanup_workers"
RUNS = max(10, int(os.environ.get("BENCH_RUNS", "15")))
ONE_PROCESSOR = {"BENCH_AFFINITY": "1"}
# variant: (runtime, extra environment)
VARIANTS = {
    "one thread": ("after", {}),
    "W=2": ("workers", {}),
    "one thread, one processor": ("after", ONE_PROCESSOR),
    "W=2, one processor": ("workers", dict(ONE_PROCESSOR, TARNWICK_CLEANUP_WORKERS="2")),
}
# What each variant's parent must report of its clean-up's walk: threads.
EXPECTED_THREADS = {"one thread": None, "W=2": 2, "one thread, one processor": None, "W=2, one processor": 2}

MANY_FILES = 2000
MANY_SIZE = 4096


def make_many(folder):
    """2,000 files of 4 KiB: 1,000 at the root, 1,000 in 20 folders of 50
    two levels down; the bench module as the application. Same bytes every
    time."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    shutil.copyfile(BIN / "bench_module.dll", folder / "tarnwick-update.dll")
    for n in range(MANY_FILES):
        if n < MANY_FILES // 2:
            path = folder / f"file{n:04}.dat"
        else:
            k = n - MANY_FILES // 2
            path = folder / "data" / f"group{k // 250}" / f"set{k // 50 % 5}" / f"file{k:04}.dat"
            path.parent.mkdir(parents=True, exist_ok=True)
        line = f"file {n:04} line ".encode()
        path.write_bytes(b"".join(line + b"%04d\n" % i for i in range(MANY_SIZE // (len(line) + 5) + 1))[:MANY_SIZE])


def main():
    t0 = time.perf_counter()
    bench.build_programs()
    machine = bench.machine_info()
    payload_root = stages.make_payloads_and_scratch(WORK / "exe")
    make_many(payload_root / "many")

    log("== stamped runtimes: this tree, and with bench/cleanup_workers.patch")
    trees = {"after": ROOT, "workers": stages.patched_tree("cleanup-workers", "cleanup_workers.patch")}
    runtimes = stages.build_runtimes(trees, WORK / "runtimes")

    payloads = {"large": PAYLOADS["large"][:4], "small": PAYLOADS["small"][:4],
                "many": ("many", "tarnwick-update.dll", "tarnwick-update", "--console")}
    exes = {}
    for name, (folder, module, program, subsystem) in payloads.items():
        if name == "many":
            blob = WORK / "many.blob"
            run([str(bench.PACK), "blob", str(payload_root / folder), "--module", module, "-o", str(blob)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            blob = stages.blob_for(name, payload_root, bench.PACK)
        for tree in trees:
            exe = WORK / "exe" / tree / name / f"{program}.exe"
            exe.parent.mkdir(parents=True, exist_ok=True)
            run([str(bench.PACK), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe),
                 "--runtime", str(runtimes[tree])], stdout=subprocess.DEVNULL)
            exes[(tree, name)] = exe

    results = {"machine": machine, "runs": RUNS, "payloads": {}}
    bench.wine_start()
    try:
        for name in payloads:
            log(f"== {name}: {', '.join(VARIANTS)}, 1+{RUNS} rounds")
            loads = []

            def command(variant, name=name, loads=loads):
                tree, env = VARIANTS[variant]
                loads.append(os.getloadavg()[0])
                return stages.stamped_run(exes[(tree, name)], env)

            r = alternate({v: (lambda v=v: command(v)) for v in VARIANTS}, runs=RUNS)
            entry = {"load": stats(loads), "variants": {}}
            for v, measured in r.items():
                threads = {m["parent"].get("clean_up_threads") for m in measured}
                if EXPECTED_THREADS[v] is not None and threads != {EXPECTED_THREADS[v]}:
                    raise SystemExit(f"{name}, {v}: clean-up threads {threads}, expected {EXPECTED_THREADS[v]}")
                entry["variants"][v] = {
                    "clean_up": stats([m["clean_up"] for m in measured]),
                    "e2e": stats([m["e2e"] for m in measured]),
                    "by_helpers": stats([m["parent"].get("clean_up_by_helpers", 0) for m in measured]),
                }
            results["payloads"][name] = entry
    finally:
        bench.wine_stop()
    machine["load_end"] = os.getloadavg()[0]
    machine["bench_s"] = time.perf_counter() - t0
    (WORK / "results.json").write_text(json.dumps(results, indent=1))
    write_report(results)
    log(f"== done in {machine['bench_s']:.0f} s; bench/CLEANUP_WORKERS.md written")


def cell(s):
    return f"{s['median']:.1f} [{s['min']:.1f}–{s['max']:.1f}]"


def write_report(results):
    m = results["machine"]
    lines = ["# Clean-up on several threads (an experiment, not shipped)", "",
             "Written by `bench/cleanup_workers.py` (see its docstring); medians [min–max] in ms of "
             f"{results['runs']} counted rounds after one warm-up, the four variants alternating round by round. "
             "Clean-up is the span between the child's end seen and the run directory removed (stamped runtimes, "
             "as in [STAGES.md](STAGES.md)).", "",
             f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_gib']} GiB, {m['wine']}, {m['date']}; "
             f"load average (1 min) {m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end.", ""]
    described = {"large": "large payload (41 files, 106 MB)", "small": "small payload (15 files, 16 MB)",
                 "many": f"many files ({MANY_FILES:,} files of 4 KiB and the module; 1,000 at the root, "
                         "1,000 in 20 folders two levels down)"}
    for name, p in results["payloads"].items():
        v = p["variants"]
        lines += [f"## {described[name]}", "",
                  f"Load average (1 min) during these rounds: {p['load']['median']:.1f} "
                  f"[{p['load']['min']:.1f}–{p['load']['max']:.1f}].", "",
                  "| variant | clean-up | vs one thread, same processors | entries deleted by the helper | end to end |",
                  "|---|---:|---:|---:|---:|"]
        for variant, s in v.items():
            base = v["one thread, one processor" if "one processor" in variant else "one thread"]
            ratio = s["clean_up"]["median"] / base["clean_up"]["median"]
            helped = f"{s['by_helpers']['median']:.0f}" if VARIANTS[variant][0] == "workers" else "–"
            lines.append(f"| {variant} | {cell(s['clean_up'])} | {ratio:.2f}x | {helped} | {cell(s['e2e'])} |")
        lines.append("")
    notes = bench.BENCH / "cleanup_workers_notes.md"
    if notes.exists():
        lines += [notes.read_text().rstrip()]
    (bench.BENCH / "CLEANUP_WORKERS.md").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["--report"]:
        write_report(json.loads((WORK / "results.json").read_text()))
    else:
        main()
