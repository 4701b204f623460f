#!/usr/bin/env python3
"""Stage breakdown of a launcher run, before and after a change: run by
bench/run stages. See bench/STAGES.md (which this rewrites, with
bench/stages.svg) for what is measured and how.

Every variant is a launcher runtime built with stage stamps
(bench/stage_runtime, TARNWICK_STAGE_CLOCK) from a source tree, linked by
that tree's own tarnwick-pack around the same blob:
  before      the tree at STAGES_BEFORE (default: the commit that added the
              stamps to the code as it was)
  old-delete  before, with the shell's recursive delete as clean-up
              (launcher/clean_up.cpp of STAGES_OLD_DELETE)
  after       this working tree
(The early-child variant of STAGES.md, the child created suspended during
extraction, is an experiment kept in bench/archive/early_child with the
commit it was measured on.)

Environment:
  BENCH_RUNS=N          counted rounds (default 15)
  STAGES_BEFORE=REV     the before tree (default 37022d7)
  STAGES_OLD_DELETE=REV the revision whose clean_up.cpp used the shell (4e90f4f)
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
from helpers import (BIN, OUT, PAYLOADS, ROOT, SCRATCH, TEMP, ZSTD_SOURCE, alternate, drive, log, run,  # noqa: E402
                   sha256_file, stats, win)

STAGES = OUT / "stages"
TREES = STAGES / "trees"
RUNS = int(os.environ.get("BENCH_RUNS", "15"))
BEFORE = os.environ.get("STAGES_BEFORE", "37022d7")
OLD_DELETE = os.environ.get("STAGES_OLD_DELETE", "4e90f4f")
VARIANTS = ["before", "old-delete", "after"]

# Segments of one run, in order; they add up to the driver's end-to-end time.
SEGMENTS = [
    ("parent_start", "parent start (to its entry point)"),
    ("decode", "extraction: decode"),
    ("write", "extraction: writes"),
    ("files", "extraction: file creation and closing"),
    ("directories", "extraction: directories"),
    ("extract_other", "extraction: the rest (template, reader, entry paths)"),
    ("prepare", "command line and hand-off"),
    ("create", "CreateProcessW (what the parent waits of it)"),
    ("child_start", "child start (to its entry point)"),
    ("run_code", "child entry to run_code"),
    ("child_end", "run_code to the child's end seen"),
    ("clean_up", "clean-up (run directory removed)"),
    ("parent_exit", "parent exit"),
]


def tree_of(revision, name, clean_up_from=None):
    """The source tree of a revision, unpacked once into TREES/name."""
    target = TREES / name
    stamp = target / ".revision"
    key = f"{revision} {clean_up_from}"
    if stamp.exists() and stamp.read_text() == key:
        return target
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", revision], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", str(target)], input=archive, check=True)
    if clean_up_from is not None:
        old = subprocess.run(["git", "-C", str(ROOT), "show", f"{clean_up_from}:launcher/clean_up.cpp"],
                             check=True, capture_output=True).stdout
        # The clean-up moved from launcher/ to run_directory/ later on.
        folder = "run_directory" if (target / "run_directory").is_dir() else "launcher"
        (target / folder / "clean_up.cpp").write_bytes(old)
    stamp.write_text(key)
    return target


def copy_of_tree(name):
    """This working tree's launcher sources, copied into TREES/name."""
    target = TREES / name
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    files = subprocess.run(["git", "-C", str(ROOT), "ls-files", "--cached", "--others", "--exclude-standard", "base",
                            "launcher", "payload", "run_directory", "runtime_env", "resources", "cmake"],
                           check=True, capture_output=True, text=True).stdout.split()
    for f in files:
        (target / f).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / f, target / f)
    return target


def patched_tree(name, patch_file):
    """This working tree's launcher sources with bench/<patch_file> applied
    (what it changes in tests/ is left out), copied into TREES/name."""
    target = copy_of_tree(name)
    # Applied as outside any repository: inside the clone's build tree, git
    # would take the patch's paths from the clone's top and skip them all.
    run(["git", "apply", "--exclude=tests/*", str(ROOT / "bench" / patch_file)], cwd=target,
        env=dict(os.environ, GIT_CEILING_DIRECTORIES=str(target.parent)))
    return target


def build_packer(tree, name):
    """The tree's own tarnwick-pack (its link step is part of what differs)."""
    build = STAGES / name / "host"
    run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(build), "--target", "tarnwick-pack", "-j", "2"], stdout=subprocess.DEVNULL)
    return build / "tools" / "pack" / "tarnwick-pack"


def build_runtimes(trees, out=STAGES):
    tree_list = ";".join(f"{name}={tree}" for name, tree in trees.items())
    run(["cmake", "-S", str(ROOT / "bench" / "stage_runtime"), "-B", str(out), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64-x86_64.cmake'}",
         f"-DZSTD_SOURCE_DIR={ZSTD_SOURCE}", f"-DSTAGE_TREES={tree_list}"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(out), "-j", "2"], stdout=subprocess.DEVNULL)
    return {name: out / name / "runtime" for name in trees}


def blob_for(name, payload_root, packer):
    """The payload's blob, packed once and cached by the payload files (the
    blob format is the same for every variant)."""
    folder, module = PAYLOADS[name][0], PAYLOADS[name][1]
    src = payload_root / folder
    key = hashlib.sha256("".join(sha256_file(p) for p in sorted(src.rglob("*")) if p.is_file()).encode())
    cached = helpers.CACHE / f"stages-{name}-{key.hexdigest()[:16]}.blob"
    if not cached.exists():
        log(f"== packing {name} (once, cached)")
        run([str(packer), "blob", str(src), "--module", module, "-o", str(cached)], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
    return cached


def parse_stage_report(path):
    lines = [dict(kv.split("=") for kv in line.split()) for line in path.read_text().splitlines() if line]
    lines = [{k: int(v) for k, v in line.items()} for line in lines]
    parents = [line for line in lines if "create_begin" in line]
    children = [line for line in lines if "create_begin" not in line]
    if len(parents) != 1 or len(children) != 1:
        raise SystemExit(f"stage report: expected one parent and one child line, got {lines}")
    return parents[0], children[0]


def segments_of(res, parent, child):
    """Milliseconds per segment; they add up to the end-to-end time."""
    f = res["freq"] / 1000.0
    ext = parent["extracted"]
    create_end = parent["create_end"]
    ready = max(create_end, ext)
    totals = {k: parent[k] / f for k in ("decode", "write", "files", "directories")}
    seg = {
        "parent_start": (parent["entry"] - res["start_qpc"]) / f,
        **totals,
        "extract_other": (ext - parent["entry"]) / f - sum(totals.values()),
        "prepare": max(0, parent["create_begin"] - ext) / f,
        "create": max(0, create_end - max(parent["create_begin"], ext)) / f,
        "child_start": (child["entry"] - ready) / f,
        "run_code": (res["run_code_qpc"] - child["entry"]) / f,
        "child_end": (parent["waited"] - res["run_code_qpc"]) / f,
        "clean_up": (parent["cleaned_up"] - parent["waited"]) / f,
        "parent_exit": (res["end_qpc"] - parent["cleaned_up"]) / f,
    }
    seg["e2e"] = (res["end_qpc"] - res["start_qpc"]) / f
    seg["latency"] = (res["run_code_qpc"] - res["start_qpc"]) / f
    # The child's creation as a whole, also where it overlaps extraction.
    seg["create_call"] = (create_end - parent["create_begin"]) / f
    return seg


def stamped_stamps(exe, extra_env=None):
    """One run of a stamped launcher: (the driver's result, the parent's
    stamp line, the child's)."""
    report = SCRATCH / "run_code.txt"
    stages = SCRATCH / "stages.txt"
    stages.unlink(missing_ok=True)
    res = drive(win(exe), report=report, extra_env={"TARNWICK_STAGE_REPORT": win(stages), **(extra_env or {})})
    helpers.check_run_directory(exe, res)
    return (res, *parse_stage_report(stages))


def stamped_run(exe, extra_env=None):
    """Segments of one run; "parent" holds the parent's own stamp line."""
    res, parent, child = stamped_stamps(exe, extra_env)
    return dict(segments_of(res, parent, child), parent=parent)


def sampled_run(exe):
    res = drive(win(exe), sample=True, report=SCRATCH / "run_code.txt")
    helpers.check_run_directory(exe, res)
    return {"parent_peak": res["peak"], "child_peak": res["child_peak"]}


def main():
    t0 = time.perf_counter()
    log("== building bench programs")
    helpers.build_programs()
    machine = helpers.machine_info()
    payload_root = helpers.payloads_and_scratch(STAGES / "exe")

    log("== source trees and stamped runtimes")
    trees = {"before": tree_of(BEFORE, "before"), "old-delete": tree_of(BEFORE, "old-delete", OLD_DELETE),
             "after": ROOT}
    variants = [v for v in VARIANTS if v in trees]
    runtimes = build_runtimes(trees)
    before_packer = build_packer(trees["before"], "before")
    packers = {"before": before_packer, "old-delete": before_packer, "after": helpers.PACK}

    exes = {}
    for name, (_, _, program, subsystem, _) in PAYLOADS.items():
        blob = blob_for(name, payload_root, helpers.PACK)
        frame = SCRATCH / f"{name}.zst"
        frame.write_bytes(helpers.frame_of_blob(blob))
        for variant in variants:
            exe = STAGES / "exe" / variant / name / f"{program}.exe"
            exe.parent.mkdir(parents=True, exist_ok=True)
            run([str(packers[variant]), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe),
                 "--runtime", str(runtimes[variant])], stdout=subprocess.DEVNULL)
            exes[(variant, name)] = exe

    results = {"machine": machine, "runs": RUNS, "before": BEFORE, "old_delete": OLD_DELETE, "payloads": {}}
    log("== starting wineserver (own prefix in build/bench)")
    helpers.wine_start()
    try:
        for name in PAYLOADS:
            log(f"== {name}: {', '.join(variants)}, zstd.exe and an empty process, 1+{RUNS} rounds")
            frame = SCRATCH / f"{name}.zst"
            commands = {v: (lambda v=v: stamped_run(exes[(v, name)])) for v in variants}
            commands["zstd_file"] = lambda: helpers.zstd_exe_to_file(frame)
            commands["empty"] = lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle")
            r = alternate(commands, runs=RUNS)
            log(f"== {name}: peak working set, before and after (sampled runs)")
            mem = alternate({v: (lambda v=v: sampled_run(exes[(v, name)])) for v in ("before", "after")},
                            runs=3, warmup=0)
            entry = {"zstd_file": stats([m["s"] * 1000 for m in r["zstd_file"]]),
                     "empty": stats([m["s"] * 1000 for m in r["empty"]]), "variants": {}}
            for v in variants:
                keys = [k for k, _ in SEGMENTS] + ["e2e", "latency", "create_call"]
                entry["variants"][v] = {k: stats([m[k] for m in r[v]]) for k in keys}
            for v in ("before", "after"):
                entry["variants"][v]["parent_peak"] = stats([m["parent_peak"] for m in mem[v]])
                entry["variants"][v]["child_peak"] = stats([m["child_peak"] for m in mem[v]])
            results["payloads"][name] = entry
    finally:
        helpers.wine_stop()
    results["machine"]["load_end"] = os.getloadavg()[0]
    results["machine"]["bench_s"] = time.perf_counter() - t0
    (STAGES / "results.json").write_text(json.dumps(results, indent=1))
    run([sys.executable, str(ROOT / "bench" / "stages_report.py"), str(STAGES / "results.json")])
    log(f"== done in {results['machine']['bench_s']:.0f} s")


if __name__ == "__main__":
    main()
