#!/usr/bin/env python3
"""A later kept start stamp by stamp, against an empty process: where its
time goes in its one process. A copy of this tree gets extra stage
stamps along the kept path (inserted here at fixed places of the code; a
place that has changed is named and the script stops), is built as a
stamped runtime, and a launcher packed with --keep around each payload is
started again and again once its kept directory is made, alternating with
a plain launcher of the same kind and an empty process. Writes
bench/KEPT_STAGES.md.

usage: python3 bench/kept_stages.py [PAYLOAD ...]   (default: files1404 small large)
  BENCH_RUNS=N   counted rounds (default 9, one more as warm-up)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
import many_files  # noqa: E402
import stages  # noqa: E402
from helpers import BIN, OUT, ROOT, RUNTIME, SCRATCH, alternate, drive, log, run, win  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "9"))
WORK = OUT / "kept_stages"
EXTRA_MARKS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"]

# (file, text to find, text to put instead): the stamps along the kept path.
# A later start of a module runs the application in the launcher's own
# process: every stamp is that one process's.
STAMPS = [
    ("base/stage_clock.h", "    kMarkCount\n", "    kM1, kM2, kM3, kM4, kM5, kM6, kM7, kM8, kM9,\n    kMarkCount\n"),
    ("base/stage_clock.cpp", '"entries_made", "frames_done"};',
     '"entries_made", "frames_done", ' + ", ".join(f'"{m}"' for m in EXTRA_MARKS) + "};"),
    ("launcher/launcher_run.cpp", "    find_run_directory();\n    sweep_stale_runs();\n",
     "    find_run_directory();\n    mark_stage(kM2);\n    sweep_stale_runs();\n    mark_stage(kM3);\n"),
    ("launcher/launcher_run.cpp", "    const StartKind kind = take_kept_directory_or_prepare_fresh();\n",
     "    mark_stage(kM4);\n    const StartKind kind = take_kept_directory_or_prepare_fresh();\n    mark_stage(kM8);\n"),
    ("launcher/launcher_run.cpp", "    return run_application_module(",
     "    mark_stage(kM9);\n    return run_application_module("),
    ("run_directory/kept_directory.cpp", '#include "base/fixed_buffer.h"',
     '#include "base/fixed_buffer.h"\n#include "base/stage_clock.h"'),
    ("run_directory/kept_directory.cpp", "    if (!is_private_folder(kept_directory)) {\n",
     "    mark_stage(kM5);\n    if (!is_private_folder(kept_directory)) {\n"),
    ("run_directory/kept_directory.cpp", "    HANDLE record = hold_record(kept_directory);\n    if (record == INVALID_HANDLE_VALUE) {\n",
     "    mark_stage(kM6);\n    HANDLE record = hold_record(kept_directory);\n    mark_stage(kM7);\n"
     "    if (record == INVALID_HANDLE_VALUE) {\n"),
    ("launcher/child_role.cpp", '#include "launcher/child_role.h"',
     '#include "launcher/child_role.h"\n#include "base/stage_clock.h"'),
    ("launcher/child_role.cpp", "    if (module == nullptr) {\n        const DWORD error = GetLastError();\n",
     "    mark_stage(kM1);\n    if (module == nullptr) {\n        const DWORD error = GetLastError();\n"),
]

# (label, from, to): "p." the launcher's stamps, "d." the driver's.
SPANS = [
    ("launcher start (to its entry point)", "d.start_qpc", "p.entry"),
    ("role, handler, run directory's name", "p.entry", "p.m2"),
    ("sweep of stale runs", "p.m2", "p.m3"),
    ("to the kept directory's look-up", "p.m3", "p.m4"),
    ("kept directory there?", "p.m4", "p.m5"),
    ("a private folder of its own? (is_private_folder)", "p.m5", "p.m6"),
    ("record held (hold_record)", "p.m6", "p.m7"),
    ("record against every file (read_kept_record, kept_files_match)", "p.m7", "p.m8"),
    ("hand-off, other versions' folders (prune_kept_directories)", "p.m8", "p.extracted"),
    ("console handler off, module path", "p.extracted", "p.m9"),
    ("module loaded", "p.m9", "p.m1"),
    ("to run_code", "p.m1", "d.run_code_qpc"),
    ("run_code to the process's end", "d.run_code_qpc", "d.end_qpc"),
]


def stamped_tree():
    tree = stages.copy_of_tree("kept-stages")
    for name, old, new in STAMPS:
        path = tree / name
        text = path.read_text()
        if old not in text:
            raise SystemExit(f"kept_stages: {name} has changed; no place for a stamp at {old.strip()!r}")
        path.write_text(text.replace(old, new, 1))
    return tree


def blob_of(name, payload_root):
    if name.startswith("files"):
        return many_files.blob_of(name)
    return stages.blob_for(name, payload_root, helpers.PACK)


def stamped_run(exe, base):
    report, stage_file = SCRATCH / "run_code.txt", SCRATCH / "stages.txt"
    stage_file.unlink(missing_ok=True)
    res = drive(win(exe), report=report, extra_env={"TARNWICK_STAGE_REPORT": win(stage_file)})
    helpers.check_kept_run(exe, res, base)
    lines = [line for line in stage_file.read_text().splitlines() if line]
    if len(lines) != 1:
        raise SystemExit(f"kept_stages: a later start is one process with one stamp line, got {lines}")
    stamps = {f"p.{k}": int(v) for k, v in (kv.split("=") for kv in lines[0].split())}
    stamps.update({"d.start_qpc": res["start_qpc"], "d.end_qpc": res["end_qpc"], "d.run_code_qpc": res["run_code_qpc"]})
    f = res["freq"] / 1000.0
    out = {label: (stamps[b] - stamps[a]) / f for label, a, b in SPANS}
    out["e2e"] = res["s"] * 1000
    return out


def main():
    names = sys.argv[1:] or ["files1404", "small", "large"]
    t0 = time.perf_counter()
    helpers.build_programs()
    machine = helpers.machine_info()
    payload_root = helpers.payloads_and_scratch(WORK / "exe")
    run([sys.executable, str(ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"),
         str(many_files.MANY)], stdout=subprocess.DEVNULL)
    runtime = stages.build_runtimes({"kept-stages": stamped_tree()}, out=WORK / "stages")["kept-stages"]
    kept_root = WORK / "kept"
    shutil.rmtree(kept_root, ignore_errors=True)
    rows = {}
    helpers.wine_start()
    try:
        for name in names:
            blob = blob_of(name, payload_root)
            base = kept_root / name
            exes = {kind: many_files.pack(blob, WORK / "exe" / name / kind / "app.exe", rt,
                                          extra=("--keep", "--run-base", win(base / kind)))
                    for kind, rt in (("stamped", runtime), ("plain", RUNTIME))}
            for kind, exe in exes.items():
                many_files.kept_run(exe, base / kind)  # the first start makes the kept directory
            log(f"== {name}: 1+{RUNS} rounds")
            r = alternate({"stamped": lambda: stamped_run(exes["stamped"], base / "stamped"),
                           "plain": lambda: many_files.kept_run(exes["plain"], base / "plain"),
                           "empty": many_files.empty_run}, runs=RUNS)
            rows[name] = r
    finally:
        helpers.wine_stop()
        shutil.rmtree(kept_root, ignore_errors=True)
    machine["load_end"] = os.getloadavg()[0]
    write_report(machine, rows, time.perf_counter() - t0)


def med(values):
    return statistics.median(values)


def write_report(m, rows, seconds):
    names = list(rows)
    out = ["# A later kept start, stamp by stamp", "",
           "Written by `bench/kept_stages.py` (see its docstring): a launcher packed with `--keep` around each "
           "payload, its kept directory made by a first start, started again and again, alternating round by round "
           "with a plain launcher of the same kind and an empty process (`bench_driver.exe --idle`). The stamped "
           "launcher is a copy of this tree with extra stage stamps along the kept path. Milliseconds, medians of "
           f"{RUNS} rounds after one warm-up; the spans add up to the stamped launcher's end to end.", "",
           f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_gib']} GiB; {m['wine']}; {m['date']}; load average "
           f"(1 min) {m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end; {seconds / 60:.1f} minutes.",
           "", "| span | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for label, _, _ in SPANS:
        out.append(f"| {label} | " + " | ".join(f"{med([x[label] for x in rows[n]['stamped']]):.1f}" for n in names)
                   + " |")
    out.append("| **stamped, end to end** | " + " | ".join(
        f"**{med([x['e2e'] for x in rows[n]['stamped']]):.0f}**" for n in names) + " |")
    out.append("| plain launcher, end to end | " + " | ".join(
        f"{med([x['e2e'] for x in rows[n]['plain']]):.0f}" for n in names) + " |")
    out.append("| empty process, end to end | " + " | ".join(
        f"{med([x['e2e'] for x in rows[n]['empty']]):.0f}" for n in names) + " |")
    out.append("| **plain / empty process (target ≤ 1.3)** | " + " | ".join(
        f"**{med([x['e2e'] for x in rows[n]['plain']]) / med([x['e2e'] for x in rows[n]['empty']]):.2f}**"
        for n in names) + " |")
    out.append("| load average (1 min) in the rounds | " + " | ".join(
        f"{med([x['load'] for x in rows[n]['plain']]):.1f}" for n in names) + " |")
    helpers.write_page("KEPT_STAGES.md", "\n".join(out) + "\n" + helpers.notes("kept_stages_notes.md"))


if __name__ == "__main__":
    main()
