#!/usr/bin/env python3
"""Payload size against xz -9e, and the per-run start, for the packer's
layouts: the large bench payload (bench/make_payloads.py) and the 1,404-file
folder (bench/make_many_files.py). Writes build/bench/pages/PAYLOAD_SIZE.md (the hand-kept notes of
bench/PAYLOAD_SIZE.md, below the marker line, are kept; bench/run --publish
payload_size puts it into bench/) and build/bench/payload_size.json.

For each layout: the blob's and the launcher's size, both against xz -9e of
the same entry stream (the stream decoded from the layout's own blob, so a
change of order would show), and the per-run start under Wine (the bench's
prefix and driver), medians of alternating rounds after one warm-up, with the
processor count. Blobs and xz sizes are cached under build/bench/payload_size
by the packer's and the folder's digests: a second run packs nothing.

usage: bench/payload_size.py            (after scripts/build)
  BENCH_RUNS=N        counted rounds of the start (default 7)
  PAYLOAD_SIZE_START=0  sizes only, no start times
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from helpers import BIN, OUT, PACK, ROOT, RUNTIME, SCRATCH, TEMP, alternate, drive, log, run, stats, win  # noqa: E402

sys.path.insert(0, str(ROOT / "tests" / "common"))
from payload_format import data_frames  # noqa: E402

RUNS = max(5, int(os.environ.get("BENCH_RUNS", "7")))
WORK = OUT / "payload_size"
NOTES_MARKER = "## Notes (kept by hand)"
THREADS = "4"  # packing threads: the frames are the same for any number

# The entry streams' sizes (bench/make_payloads.py, bench/make_many_files.py).
STREAM_SIZES = {"large": 105_886_756, "files1404": 52_372_231}
# name: (folder maker, folder, module, program, subsystem)
PAYLOADS = {
    "large": ("payloads", "large", "tarnwick_server.dll", "tarnwick", "--gui"),
    "files1404": ("many", "files1404", "app.dll", "manyapp", "--console"),
}

# name: (packer options, kept as a default or the documented setting, what it is)
LAYOUTS = {
    "8M frames (before)": (["--frame-size", "8M"], False, "the former default: 8 MiB frames, level 19"),
    "default": ([], True, "frames chosen from the stream's size, level 19"),
    "16M frames": (["--frame-size", "16M"], False, "16 MiB frames, level 19"),
    "4 frames": ("4 frames", False, "4 frames of equal whole MiB, level 19"),
    "single frame": (["--single-frame"], False, "one frame, level 19, window up to 2^25"),
    "smallest": (["--smallest"], True, "--smallest: one frame, level 22, window up to 2^27, long matching"),
}
# The layouts whose start is measured, against each other.
TIMED = ["8M frames (before)", "default", "16M frames", "4 frames", "smallest"]


def options_of(layout, stream_size):
    options = LAYOUTS[layout][0]
    if options == "4 frames":
        mib = -(-stream_size // (4 << 20))
        return ["--frame-size", f"{mib}M"]
    return options


def digest(paths):
    h = hashlib.sha256()
    for path in paths:
        for p in sorted(path.rglob("*")) if path.is_dir() else [path]:
            if p.is_file():
                h.update(str(p.relative_to(path) if path.is_dir() else p.name).encode())
                h.update(helpers.sha256_file(p).encode())
    return h.hexdigest()[:16]


def make_folders():
    helpers.make_bench_payloads()
    if not (OUT / "many" / "files1404").exists():
        run([sys.executable, str(ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"),
             str(OUT / "many")], stdout=subprocess.DEVNULL)


def blob_of(payload, layout, folder_digest):
    _, folder, module, _, _ = PAYLOADS_RESOLVED[payload]
    options = options_of(layout, STREAM_SIZES[payload])
    key = hashlib.sha256((folder_digest + PACK_DIGEST + " ".join(options)).encode()).hexdigest()[:16]
    blob = WORK / f"{payload}-{key}.blob"
    if not blob.exists():
        log(f"== packing {payload}, {layout} ({' '.join(options) or 'no options'})")
        start = time.perf_counter()
        partial = blob.with_suffix(".partial")
        run([str(PACK), "blob", str(folder), "--module", module, "--threads", THREADS, *options, "-o", str(partial)],
            stdout=subprocess.DEVNULL)
        partial.rename(blob)
        log(f"   {time.perf_counter() - start:.0f} s")
    return blob


def frames_of(blob):
    """The data frames' count, from the packer's own listing."""
    last = run([str(PACK), "list", str(blob)], capture_output=True, text=True).stdout.strip().splitlines()[-1]
    found = re.search(r"in (\d+) frames", last)
    return int(found.group(1)) if found else 1


def xz_of_stream(payload, blob):
    """xz -9e of the entry stream that blob holds, cached by the stream."""
    stream = SCRATCH / f"{payload}.stream"
    with open(stream, "wb") as f:
        run(["zstd", "-d", "-q", "-c", "--long=27"], input=b"".join(data_frames(blob.read_bytes())), stdout=f)
    key = helpers.sha256_file(stream)[:16]
    cached = WORK / f"xz-{key}.json"
    if not cached.exists():
        log(f"== xz -9e of the {payload} entry stream")
        with open(stream, "rb") as f:
            size = len(run(["xz", "-9e", "-T1", "-c"], stdin=f, capture_output=True).stdout)
        cached.write_text(json.dumps({"xz": size, "stream": stream.stat().st_size}))
    stream.unlink()
    return json.loads(cached.read_text())


def exe_of(payload, layout, blob):
    _, _, _, program, subsystem = PAYLOADS_RESOLVED[payload]
    exe = WORK / "exe" / f"{payload}-{list(LAYOUTS).index(layout)}.exe"
    exe.parent.mkdir(parents=True, exist_ok=True)
    run([str(PACK), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe), "--runtime",
         str(RUNTIME)], stdout=subprocess.DEVNULL)
    return exe


# The start again on two processors (the driver's BENCH_AFFINITY mask): the
# launcher's unpacking workers follow the process's affinity.
TWO_PROCESSORS = "3"


def per_run_start(exe, affinity=None):
    res = drive(win(exe), report=SCRATCH / "run_code.txt",
                extra_env={"BENCH_AFFINITY": affinity} if affinity else None)
    helpers.check_run_directory(exe, res)
    return {"s": res["s"], "load": os.getloadavg()[0]}


def measure():
    results = {"machine": helpers.machine_info(), "runs": RUNS, "payloads": {}}
    for payload in PAYLOADS:
        folder = PAYLOADS_RESOLVED[payload][1]
        folder_digest = digest([folder])
        rows = {}
        for layout in LAYOUTS:
            blob = blob_of(payload, layout, folder_digest)
            exe = exe_of(payload, layout, blob)
            sizes = xz_of_stream(payload, blob)
            if sizes["stream"] != STREAM_SIZES[payload]:
                raise SystemExit(f"{payload}: a stream of {sizes['stream']} bytes, not {STREAM_SIZES[payload]}")
            rows[layout] = {"blob": blob.stat().st_size, "exe": exe.stat().st_size, "frames": frames_of(blob),
                            "xz": sizes["xz"], "stream": sizes["stream"], "exe_path": str(exe),
                            "blob_path": str(blob)}
        results["payloads"][payload] = rows
    # Blobs of an older packer or folder are not used again.
    used = {Path(row["blob_path"]) for rows in results["payloads"].values() for row in rows.values()}
    for stale in set(WORK.glob("*.blob")) - used:
        stale.unlink()
    if os.environ.get("PAYLOAD_SIZE_START", "1") != "0":
        TEMP.mkdir(parents=True, exist_ok=True)
        helpers.wine_start()
        try:
            for payload, rows in results["payloads"].items():
                log(f"== {payload}: per-run starts, 1+{RUNS} rounds")
                commands = {}
                for layout in TIMED:
                    exe = rows[layout]["exe_path"]
                    commands[(layout, "start")] = lambda e=exe: per_run_start(e)
                    commands[(layout, "start2")] = lambda e=exe: per_run_start(e, TWO_PROCESSORS)
                r = alternate(commands, runs=RUNS)
                for (layout, key), ms in r.items():
                    rows[layout][key] = stats([m["s"] for m in ms])
                    rows[layout]["load"] = max(rows[layout].get("load", 0), max(m["load"] for m in ms))
        finally:
            helpers.wine_stop()
    results["machine"]["load_end"] = os.getloadavg()[0]
    return results


def page(results):
    m = results["machine"]
    lines = ["# Payload size against xz -9e, and the per-run start", "",
             "Written by `bench/payload_size.py` (see its docstring); run it with `bench/run payload_size` after "
             "`scripts/build`. Sizes in bytes; \"x xz\" is the size over `xz -9e -T1` of the same entry stream "
             "(decoded from that layout's blob). Start: a per-run start under Wine (run directory made, "
             f"unpacked, module run, removed), median [min-max] of {results['runs']} counted rounds after one "
             "warm-up, the layouts alternating, on every processor and on two (the driver's affinity mask "
             f"{TWO_PROCESSORS}).", "",
             f"Machine: {m['cpu']}, {m['cores']} processors, {m['mem_gib']} GiB, {m['wine']}, {m['zstd']}, "
             f"{m['date']}; load average {m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end.", ""]
    for payload, rows in results["payloads"].items():
        first = next(iter(rows.values()))
        before = rows["8M frames (before)"]
        lines += [f"## {payload} ({first['stream']:,} byte entry stream; xz -9e {first['xz']:,})", "",
                  f"| layout | frames | blob | launcher | launcher x xz | blob vs before | start ms, {m['cores']} "
                  "processors | vs before | start ms, 2 processors | vs before |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for layout, row in rows.items():
            timed = []
            for key in ("start", "start2"):
                start = row.get(key)
                timed.append((f"{start['median'] * 1000:.0f} [{start['min'] * 1000:.0f}-{start['max'] * 1000:.0f}] | "
                              f"{start['median'] / before[key]['median']:.3f}x") if start and key in before else " | ")
            lines.append(f"| {layout}: {LAYOUTS[layout][2]} | {row['frames']} | {row['blob']:,} | {row['exe']:,} | "
                         f"{row['exe'] / row['xz']:.3f}x | {row['blob'] / before['blob']:.3f}x | {' | '.join(timed)} |")
        lines.append("")
    notes = ""
    current = helpers.current_page("PAYLOAD_SIZE.md")
    if NOTES_MARKER in current:
        notes = current.split(NOTES_MARKER, 1)[1]
    return "\n".join(lines) + "\n" + NOTES_MARKER + (notes or "\n")


def main():
    global PACK_DIGEST, PAYLOADS_RESOLVED
    helpers.build_programs()
    make_folders()
    for d in (WORK, SCRATCH):
        d.mkdir(parents=True, exist_ok=True)
    PACK_DIGEST = helpers.sha256_file(PACK)[:16]
    PAYLOADS_RESOLVED = {name: (maker, OUT / maker / folder, *rest)
                         for name, (maker, folder, *rest) in PAYLOADS.items()}
    results = measure()
    (OUT / "payload_size.json").write_text(json.dumps(results, indent=1))
    helpers.write_page("PAYLOAD_SIZE.md", page(results))


if __name__ == "__main__":
    main()
