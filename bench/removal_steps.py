#!/usr/bin/env python3
"""The run directory's removal step by step against the floor's deletes, on
the 1,404-file folder (bench/make_many_files.py): bench/removal_steps.cpp,
built here with this tree's run_directory/tree_removal.cpp ("after") and an
earlier revision's ("before"), runs every variant in one process, the
order rotating round by round, and times each step inside the process.
Rewrites bench/REMOVAL_STEPS.md (bench/removal_steps_notes.md, kept by
hand, is appended).

usage: python3 bench/removal_steps.py          (after scripts/build)
  BENCH_RUNS=N            counted rounds (default 9, one more as warm-up)
  REMOVAL_BEFORE=REV      the before revision (default fd86ce6)
  REMOVAL_VARIANTS="..."  the variants (default: all, see removal_steps.cpp)
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
from helpers import BIN, OUT, ROOT, TEMP, cell, log, run, win  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "9"))
BEFORE = os.environ.get("REMOVAL_BEFORE", "fd86ce6")
VARIANTS = os.environ.get("REMOVAL_VARIANTS", "floor before after after-h1 after-h2 path path-noinfo rel rel-obj "
                          "rel-nocheck rel-ex rel-doc path-obj").split()
STEPS = OUT / "removal_steps"
COLUMNS = [("total", "removal"), ("list", "listing"), ("open", "open"), ("check", "check"), ("mark", "mark"),
           ("close", "close"), ("dirs", "folders")]
DESCRIPTIONS = {
    "floor": "DeleteFileW per file, RemoveDirectoryW per folder (the floor program's delete phase)",
    "before": f"the removal at {BEFORE}",
    "after": "the removal of this tree, the walk alone (the console handler's and a failure's clean-up)",
    "after-h1": "the same with one helper thread (the end of a run on two processors)",
    "after-h2": "the same with two helper threads",
    "path": "the walk at the before revision, step by step: FindFirstFileExW by path, each entry opened by its full "
            "path, GetFileInformationByHandle (volume serial number), name on the volume, disposition, close",
    "path-noinfo": "path without GetFileInformationByHandle",
    "rel": "listing through a held directory handle, each entry opened relative to it, name on the volume, "
           "disposition, close",
    "rel-obj": "rel, checked by the object name (volume and place in one query): what the removal now does",
    "rel-nocheck": "rel without any check (unsafe under Wine; measured only)",
    "rel-ex": "rel, with the one-call deletion (FILE_DISPOSITION_INFORMATION_EX) tried first",
    "rel-doc": "rel-nocheck, opened with FILE_DELETE_ON_CLOSE instead of a disposition (what DeleteFileW does; "
               "unsafe, measured only)",
    "path-obj": "rel-obj, each file opened by its full path instead",
}


def build():
    STEPS.mkdir(parents=True, exist_ok=True)
    before = STEPS / "before_tree_removal.cpp"
    before.write_bytes(run(["git", "-C", str(ROOT), "show", f"{BEFORE}:run_directory/tree_removal.cpp"],
                           capture_output=True).stdout)
    # Its own header, found before this tree's.
    header = STEPS / "include" / "run_directory" / "tree_removal.h"
    header.parent.mkdir(parents=True, exist_ok=True)
    header.write_bytes(run(["git", "-C", str(ROOT), "show", f"{BEFORE}:run_directory/tree_removal.h"],
                           capture_output=True).stdout)
    exe = STEPS / "removal_steps.exe"
    gxx = ["x86_64-w64-mingw32-g++-win32", "-std=c++17", "-O2", "-municode", "-DUNICODE", "-D_UNICODE",
           "-D_WIN32_WINNT=0x0A00", "-I", str(ROOT)]
    renames = [f"-D{name}=before_{name}" for name in ("remove_directory_tree", "make_extended_path",
                                                       "directory_exists", "remove_directory_tree_patiently")]
    run(gxx[:-2] + ["-I", str(STEPS / "include"), "-I", str(ROOT)] + renames +
        ["-c", str(before), "-o", str(STEPS / "before.o")])
    run(gxx + [str(ROOT / "bench" / "removal_steps.cpp"), str(ROOT / "run_directory" / "tree_removal.cpp"),
               str(ROOT / "run_directory" / "entry_identity.cpp"), str(ROOT / "base" / "extended_path.cpp"),
               str(ROOT / "base" / "processor_count.cpp"),
               str(STEPS / "before.o"), "-o", str(exe),
               "-static", "-lntdll"])
    return exe


def main():
    t0 = time.perf_counter()
    helpers.build_programs()
    machine = helpers.machine_info()
    run([sys.executable, str(ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"),
         str(OUT / "many")], stdout=subprocess.DEVNULL)
    exe = build()
    TEMP.mkdir(parents=True, exist_ok=True)
    helpers.wine_start()
    try:
        log(f"== removal steps: {', '.join(VARIANTS)}; 1+{RUNS} rounds")
        res = helpers.drive(f"{win(exe)} {win(OUT / 'many' / 'files1404')} {RUNS + 1} {' '.join(VARIANTS)}")
    finally:
        helpers.wine_stop()
    rows = {}
    for line in res["output"].splitlines():
        if line.startswith("variant="):
            d = dict(kv.split("=") for kv in line.split())
            if int(d["round"]) == 0:
                continue  # warm-up
            if int(d["left"]) != 0:
                raise SystemExit(f"{d['variant']}: left {d['left']} entries")
            rows.setdefault(d["variant"], []).append({k: float(d[f"{k}_us"]) / 1000 for k, _ in COLUMNS})
    machine["load_end"] = os.getloadavg()[0]
    write_report(machine, rows, time.perf_counter() - t0)


def write_report(m, rows, seconds):
    floor = statistics.median(r["total"] for r in rows["floor"])
    out = ["# Removal step by step (many files)", "",
           "Written by `bench/removal_steps.py` (see its docstring); one process under Wine makes the 1,404-file "
           "folder of [MANY_FILES.md](MANY_FILES.md) in TEMP before each variant (not timed) and removes it as the "
           "variant does, timed inside the process; the variants alternate round by round. Milliseconds, median "
           f"[min–max] of {RUNS} rounds after one warm-up; a step is the sum over all entries of the time spent "
           "in its calls (\"folders\": opening, checking and deleting the folders; the floor's \"close\" is its "
           "DeleteFileW calls).", "",
           f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_gib']} GiB; {m['wine']}; {m['date']}; load average "
           f"(1 min) {m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end; {seconds / 60:.1f} "
           "minutes.", "",
           "| variant | " + " | ".join(label for _, label in COLUMNS) + " | removal / floor |",
           "|---|" + "---:|" * (len(COLUMNS) + 1)]
    for v in VARIANTS:
        if v not in rows:
            continue
        r = rows[v]
        ratio = statistics.median(x["total"] for x in r) / floor
        out.append(f"| {v} | " + " | ".join(cell([x[k] for x in r]) for k, _ in COLUMNS) + f" | {ratio:.2f} |")
    out += ["", "Variants:", ""]
    out += [f"- `{v}`: {DESCRIPTIONS[v]}" for v in VARIANTS if v in DESCRIPTIONS]
    if helpers.notes("removal_steps_notes.md"):
        out += ["", helpers.notes("removal_steps_notes.md").rstrip()]
    helpers.write_page("REMOVAL_STEPS.md", "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
