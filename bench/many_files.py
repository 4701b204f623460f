#!/usr/bin/env python3
"""The many-files bench: the launcher on the 1,404-file and the 5,000-file
folders (bench/make_many_files.py) against the floor program (bench/floor.c:
the same folders and files made from memory and deleted, one thread, each
phase timed inside the process), run side by side in alternating rounds,
with the stage figures of stamped launchers for a per-run start and for a
later kept start. Run by bench/run many_files; writes
build/bench/many_files/results.json, then bench/MANY_FILES.md and
bench/many_files.svg (bench/many_files_report.py).

Per round, in an order that rotates round by round:
  floor        floor.exe on the folder (its make and delete phases)
  launcher     a console launcher of this tree, packed with the packer's
               defaults (frames of 8 MiB, level 19), per-run start
  stamped      the same blob in a launcher with stage stamps
  one-thread removal  stamped, the end of the run removing on its own
               thread alone (a copy of this tree without the helpers)
  one cpu      the launcher limited to one processor (BENCH_AFFINITY=1)
  before       a stamped launcher of an earlier revision (MANY_FILES_BEFORE)
  kept         a later kept start (exe --keep, its folder made before the
               rounds), plain and stamped
  empty        an empty process (bench_driver.exe --idle)

Environment:
  BENCH_RUNS=N             counted rounds per folder (default 7, one more as warm-up)
  MANY_FILES=a,b           the folders (default files1404,files5000)
  MANY_FILES_BEFORE=REV    the before revision (default fd86ce6; empty: none)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
import stages  # noqa: E402
from helpers import BIN, OUT, PACK, ROOT, RUNTIME, SCRATCH, TEMP, alternate, drive, log, run, stats, win  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
FOLDERS = os.environ.get("MANY_FILES", "files1404,files5000").split(",")
BEFORE = os.environ.get("MANY_FILES_BEFORE", "fd86ce6")
WORK = OUT / "many_files"
MANY = OUT / "many"
MODULE = "app.dll"
PROGRAM = "manyapp"


def one_thread_removal_tree():
    """A copy of this tree's launcher sources whose end of a run removes the
    run directory without helper threads (as the console handler does)."""
    tree = stages.copy_of_tree("one-thread-removal")
    run_sequence = tree / "launcher" / "launcher_run.cpp"
    text = run_sequence.read_text()
    if "clean_up_run_at_end();" not in text:
        raise SystemExit("many_files: launcher_run.cpp no longer calls clean_up_run_at_end()")
    run_sequence.write_text(text.replace("clean_up_run_at_end();", "clean_up_run();"))
    return tree


def digest_of(folder):
    h = hashlib.sha256(helpers.sha256_file(PACK).encode())
    for p in sorted(folder.rglob("*")):
        if p.is_file():
            h.update(str(p.relative_to(folder)).encode() + helpers.sha256_file(p).encode())
    return h.hexdigest()[:16]


def blob_of(name):
    """The folder's blob with the packer's defaults, packed once and cached."""
    folder = MANY / name
    cached = helpers.CACHE / f"many-{name}-{digest_of(folder)}.blob"
    if not cached.exists():
        log(f"== packing {name} with the packer's defaults (once, cached)")
        start = time.perf_counter()
        run([str(PACK), "blob", str(folder), "--module", MODULE, "-o", str(cached)], stdout=subprocess.DEVNULL)
        log(f"   {time.perf_counter() - start:.0f} s")
    return cached


def pack(blob, exe, runtime, packer=PACK, extra=()):
    exe.parent.mkdir(parents=True, exist_ok=True)
    run([str(packer), "exe", "--blob", str(blob), "--name", PROGRAM, "--console", "-o", str(exe), "--runtime",
         str(runtime), *extra], stdout=subprocess.DEVNULL)
    return exe


def floor_run(folder):
    res = drive(f"{win(BIN / 'floor.exe')} {win(folder)}")
    line = next(l for l in res["output"].splitlines() if l.startswith("files="))
    d = {k: int(v) for k, v in (kv.split("=") for kv in line.split())}
    if d["failures"] or list(TEMP.iterdir()):
        raise SystemExit(f"floor: {line}; left {list(TEMP.iterdir())}")
    return {"e2e": res["s"] * 1000, "make": d["make_us"] / 1000, "delete": d["delete_us"] / 1000,
            "files": d["files"], "folders": d["folders"], "load": os.getloadavg()[0]}


def launcher_run(exe, affinity=None):
    report = SCRATCH / "run_code.txt"
    res = drive(win(exe), report=report, extra_env={"BENCH_AFFINITY": affinity} if affinity else None)
    helpers.check_run_directory(exe, res)
    return {"e2e": res["s"] * 1000, "latency": res["latency"] * 1000, "load": os.getloadavg()[0]}


def per_run_segments(res, parent, child):
    """Milliseconds per phase of a per-run start; they add up to e2e. The
    workers' summed decode, write and file times are given beside their
    wall time (with two workers they can add up to more)."""
    f = res["freq"] / 1000.0
    seg = {"parent_start": (parent["entry"] - res["start_qpc"]) / f}
    if "frames_done" in parent:
        seg["set_up"] = (parent["entries_made"] - parent["entry"]) / f - parent["directories"] / f
        seg["directories"] = parent["directories"] / f
        seg["workers"] = (parent["frames_done"] - parent["entries_made"]) / f
        seg["after_workers"] = (parent["extracted"] - parent["frames_done"]) / f
    else:
        seg["set_up"] = (parent["extracted"] - parent["entry"]) / f
        seg["directories"] = seg["workers"] = seg["after_workers"] = 0.0
    seg.update({
        "child_create": (parent["create_end"] - parent["extracted"]) / f,
        "child_start": (child["entry"] - parent["create_end"]) / f,
        "run_code": (res["run_code_qpc"] - child["entry"]) / f,
        "child_end": (parent["waited"] - res["run_code_qpc"]) / f,
        "removal": (parent["cleaned_up"] - parent["waited"]) / f,
        "parent_exit": (res["end_qpc"] - parent["cleaned_up"]) / f,
        "decode_sum": parent["decode"] / f,
        "write_sum": parent["write"] / f,
        "files_sum": parent["files"] / f,
        "e2e": (res["end_qpc"] - res["start_qpc"]) / f,
    })
    return seg


def stamped_run(exe, kept_base=None):
    report, stage_file = SCRATCH / "run_code.txt", SCRATCH / "stages.txt"
    stage_file.unlink(missing_ok=True)
    res = drive(win(exe), report=report, extra_env={"TARNWICK_STAGE_REPORT": win(stage_file)})
    if kept_base is None:
        helpers.check_run_directory(exe, res)
    else:
        helpers.check_kept_run(exe, res, kept_base)
    parent, child = stages.parse_stage_report(stage_file)
    seg = per_run_segments(res, parent, child)
    seg["load"] = os.getloadavg()[0]
    return seg


def kept_run(exe, base):
    res = helpers.kept_run(exe, base)
    return {"e2e": res["s"] * 1000, "load": os.getloadavg()[0]}


def empty_run():
    return {"e2e": drive(f"{win(BIN / 'bench_driver.exe')} --idle")["s"] * 1000, "load": os.getloadavg()[0]}


def summarise(ms):
    keys = ms[0].keys()
    return {k: stats([m[k] for m in ms]) for k in keys}


def main():
    t0 = time.perf_counter()
    log("== building bench programs, the many-files folders and stamped runtimes")
    helpers.build_programs()
    machine = helpers.machine_info()
    made = run([sys.executable, str(ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"), str(MANY)],
               capture_output=True, text=True).stdout
    trees = {"after": ROOT, "one-thread": one_thread_removal_tree()}
    if BEFORE:
        trees["before"] = stages.tree_of(BEFORE, "before")
    runtimes = stages.build_runtimes(trees, out=WORK / "stages")
    before_packer = stages.build_packer(trees["before"], "before") if BEFORE else None
    for d in (SCRATCH, helpers.CACHE):
        d.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(TEMP, ignore_errors=True)
    TEMP.mkdir()
    kept_root = WORK / "kept"
    shutil.rmtree(kept_root, ignore_errors=True)

    results = {"machine": machine, "runs": RUNS, "before": BEFORE, "folders": {},
               "packages": [l for l in made.splitlines() if l.startswith("package ")],
               "made": [l for l in made.splitlines() if l.startswith("files")]}
    helpers.wine_start()
    try:
        for name in FOLDERS:
            blob = blob_of(name)
            exe = WORK / "exe" / name
            exes = {"launcher": pack(blob, exe / "plain" / f"{PROGRAM}.exe", RUNTIME),
                    "stamped": pack(blob, exe / "stamped" / f"{PROGRAM}.exe", runtimes["after"]),
                    "one-thread removal": pack(blob, exe / "one-thread" / f"{PROGRAM}.exe", runtimes["one-thread"])}
            base = kept_root / name
            exes["kept"] = pack(blob, exe / "kept" / f"{PROGRAM}.exe", RUNTIME, extra=("--keep", "--run-base", win(base / "plain")))
            exes["kept stamped"] = pack(blob, exe / "kept-stamped" / f"{PROGRAM}.exe", runtimes["after"],
                                        extra=("--keep", "--run-base", win(base / "stamped")))
            if BEFORE:
                exes["before"] = pack(blob, exe / "before" / f"{PROGRAM}.exe", runtimes["before"], packer=before_packer)
            # The later kept starts find their folders made.
            kept_run(exes["kept"], base / "plain")
            kept_run(exes["kept stamped"], base / "stamped")
            folder = MANY / name
            commands = {
                "floor": lambda: floor_run(folder),
                "launcher": lambda: launcher_run(exes["launcher"]),
                "stamped": lambda: stamped_run(exes["stamped"]),
                "one-thread removal": lambda: stamped_run(exes["one-thread removal"]),
                "one cpu": lambda: launcher_run(exes["launcher"], affinity="1"),
                "kept": lambda: kept_run(exes["kept"], base / "plain"),
                "kept stamped": lambda: stamped_run(exes["kept stamped"], base / "stamped"),
                "empty": empty_run,
            }
            if BEFORE:
                commands["before"] = lambda: stamped_run(exes["before"])
            log(f"== {name}: {', '.join(commands)}; 1+{RUNS} rounds")
            r = alternate(commands, runs=RUNS)
            results["folders"][name] = {
                "blob_bytes": blob.stat().st_size,
                "variants": {k: summarise(v) for k, v in r.items()},
                "load": stats([m["load"] for ms in r.values() for m in ms]),
            }
    finally:
        helpers.wine_stop()
        shutil.rmtree(kept_root, ignore_errors=True)
    results["machine"]["load_end"] = os.getloadavg()[0]
    results["machine"]["bench_s"] = time.perf_counter() - t0
    WORK.mkdir(parents=True, exist_ok=True)
    (WORK / "results.json").write_text(json.dumps(results, indent=1))
    run([sys.executable, str(ROOT / "bench" / "many_files_report.py"), str(WORK / "results.json")])
    log(f"== done in {results['machine']['bench_s'] / 60:.1f} min")


if __name__ == "__main__":
    main()
