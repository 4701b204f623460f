#!/usr/bin/env python3
"""Kept mode (exe --keep) against a per-run start, end to end under Wine,
for the bench payloads (bench/make_payloads.py, and files1404 of
bench/make_many_files.py): an empty process, a per-run start, a kept first
start (the kept directory removed before each run), a later kept start, a
later kept start with --keep-check-content, and zstd.exe decoding the same
frame to a file. Prints a Markdown table of wall seconds (median, min-max).
Then the content check step by step (bench/kept_check_steps.cpp, built here
against build/target's launcher library) on each payload's folder: opening,
reading, mapping, hashing, and the check on one thread and on its pool.
Uses helpers.py's programs, prefix and driver.

usage: bench/kept_start.py [PAYLOAD ...]   (default: small large files1404)
  BENCH_RUNS=N     counted rounds (default 5)
  BENCH_LEVEL=N    level of the blobs packed here (default 19; the start
                   times hardly depend on it, the packing time does)
"""
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from helpers import BIN, OUT, PACK, ROOT, SCRATCH, TEMP, alternate, drive, kept_run, run, spread, stats, win  # noqa: E402

LEVEL = os.environ.get("BENCH_LEVEL", "19")
KEPT = OUT / "kept"
STEPS = OUT / "kept_check"
# The many-files folder: name -> (folder below OUT, module, program name, subsystem flag)
MANY = {"files1404": ("many/files1404", "app.dll", "manyapp", "--console")}
STEP_VARIANTS = [
    ("attributes", "GetFileAttributesExW per file (the check without the content)"),
    ("open", "CreateFileW and CloseHandle per file, one thread"),
    ("read", "open, 1 MiB reads to the end, close, one thread"),
    ("map", "open, a mapping of the whole file, one byte per page, unmap, close, one thread"),
    ("hash", "XXH64 over the bytes in memory, one thread"),
    ("hash-fnv", "the byte-serial FNV-1a of earlier records over the same bytes"),
    ("check-1", "kept_files_match with the content, affinity one processor (this thread alone)"),
    ("check-2", "the same, affinity two processors (a pool of two)"),
    ("check-4", "the same, affinity four processors"),
    ("check-pool", "kept_files_match with the content, every processor (the pool)"),
    ("check-none", "kept_files_match without the content"),
]


def build_steps():
    """bench/kept_check_steps.cpp against the target build's launcher library."""
    STEPS.mkdir(parents=True, exist_ok=True)
    exe = STEPS / "kept_check_steps.exe"
    target = ROOT / "build" / "target"
    run(["x86_64-w64-mingw32-g++-win32", "-std=c++17", "-O2", "-municode", "-DUNICODE", "-D_UNICODE",
         "-D_WIN32_WINNT=0x0A00", "-I", str(ROOT), "-I", str(helpers.ZSTD_SOURCE / "lib"),
         str(ROOT / "bench" / "kept_check_steps.cpp"), "-o", str(exe), str(target / "libtarnwick_core.a"),
         str(target / "libzstd_decoder.a"), "-static", "-lntdll", "-lshell32", "-ladvapi32", "-luser32",
         "-lole32"])
    return exe


def check_steps(exe, folder, rounds):
    """Milliseconds per variant (median, min, max) after one warm-up round,
    and the processor and worker counts the program saw."""
    res = drive(f"{win(exe)} {win(folder)} {rounds + 1}")
    rows, seen = {}, {}
    for line in res["output"].splitlines():
        if line.startswith("processors="):
            seen = {k: int(v) for k, v in (kv.split("=") for kv in line.split())}
        if line.startswith("variant="):
            d = dict(kv.split("=") for kv in line.split())
            if int(d["round"]) > 0:
                rows.setdefault(d["variant"], []).append(float(d["us"]) / 1000)
                seen.update(files=int(d["files"]), bytes=int(d["bytes"]))
    return {v: (statistics.median(x), min(x), max(x)) for v, x in rows.items()}, seen


def pack(blob, program, subsystem, exe, *extra):
    helpers.pack_exe(exe, program, subsystem, "--blob", blob, *extra)


def per_run_start(exe):
    """A per-run start: its run directory in the bench's TEMP, gone after."""
    res = drive(win(exe), report=SCRATCH / "run_code.txt")
    helpers.check_run_directory(exe, res)
    return res


def main():
    names = sys.argv[1:] or ["small", "large", "files1404"]
    helpers.build_programs()
    payload_root = helpers.make_bench_payloads()
    if any(n in MANY for n in names):
        run([sys.executable, str(ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"),
             str(OUT / "many")], stdout=subprocess.DEVNULL)
    steps_exe = build_steps()
    steps = {}
    for d in (SCRATCH, OUT / "exe"):
        d.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(TEMP, ignore_errors=True)
    TEMP.mkdir()
    shutil.rmtree(KEPT, ignore_errors=True)
    rows = {}
    helpers.wine_start()
    try:
        for name in names:
            if name in MANY:
                folder, module, program, subsystem = MANY[name]
                source = OUT / folder
            else:
                folder, module, program, subsystem, _ = helpers.PAYLOADS[name]
                source = payload_root / folder
            blob = OUT / f"kept-{name}-L{LEVEL}.blob"
            if not blob.exists():
                helpers.log(f"== packing {name} at level {LEVEL}")
                run([str(PACK), "blob", str(source), "--module", module, "--level", LEVEL,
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
            helpers.log(f"== {name}: the content check step by step")
            steps[name] = check_steps(steps_exe, next(p for p in (base / "check").iterdir() if p.is_dir()),
                                      helpers.RUNS)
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
        later = rows[n]["kept, later start"]["median"]
        print(f"\n{n}: later kept start {later / empty:.2f}x an empty process; "
              f"first kept start {rows[n]['kept, first start']['median'] / per_run:.2f}x a per-run start; "
              f"content checked {rows[n]['kept, later start, content checked']['median'] / later:.2f}x unchecked")
    print(f"\nThe content check step by step, inside one process on the kept directory of the content-checked "
          f"launcher; milliseconds, median (min-max) of {helpers.RUNS} rounds after one warm-up; "
          f"{os.cpu_count()} processors on the host\n")
    print("| step | " + " | ".join(names) + " |")
    print("|---|" + "---|" * len(names))
    for variant, _ in STEP_VARIANTS:
        cells = []
        for n in names:
            med, lo, hi = steps[n][0][variant]
            cells.append(f"{med:.1f} ({lo:.1f}-{hi:.1f})")
        print(f"| {variant} | " + " | ".join(cells) + " |")
    print()
    for n in names:
        seen = steps[n][1]
        print(f"- {n}: {seen.get('files')} files, {seen.get('bytes') / 1e6:.1f} MB; {seen.get('processors')} "
              f"processors seen inside Wine, a pool of {seen.get('workers')}")
    print()
    for variant, text in STEP_VARIANTS:
        print(f"- `{variant}`: {text}")


if __name__ == "__main__":
    main()
