#!/usr/bin/env python3
"""The multi-frame layout against the single frame: frame size against blob
size, packing time, unpack time end to end and the parent's peak working
set, on both payloads; all workers against one (the launcher's affinity
limited to one processor); the zstd tool decoding, to a file, the packer's
single frame and the frame that it makes itself at -19 with its own defaults
(the ratios are against that one). Writes bench/FRAMES.md (with
bench/frames_notes.md, kept by hand, appended); `--report` rewrites it from
the last results. Uses
bench.py's programs, payloads and Wine prefix.

Environment:
  BENCH_RUNS=N          counted runs per comparison (default 5)
  BENCH_FRAME_SIZES     per payload, e.g. "large=8M,16M,32M;small=2M,4M"
  BENCH_FRAMES_REUSE=1  reuse the blobs (and packing times) of the last run
"""
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
from helpers import (BIN, OUT, PACK, PAYLOADS, SCRATCH, TEMP, alternate, drive, frame_of_blob, log, run, stats,  # noqa: E402
                   timed, win, zstd_exe_to_file)

DEFAULT_SIZES = "large=4M,8M,16M,32M;small=1M,2M,4M,8M"


def frame_sizes():
    sizes = {}
    for part in os.environ.get("BENCH_FRAME_SIZES", DEFAULT_SIZES).split(";"):
        name, _, values = part.partition("=")
        sizes[name] = values.split(",")
    return sizes


def pack(src, module, out, options):
    cmd = [str(PACK), "blob", str(src), "--module", module, "-o", str(out), *options]
    return timed(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)["s"]


REFERENCE = "zstd.exe -> file, zstd -19"


def zstd_default_frame(name, packer_frame):
    """The entry stream as the zstd tool compresses it at -19 with its own
    defaults (window, one thread); made once per stream."""
    stream = SCRATCH / f"{name}.stream"
    run(["zstd", "-q", "-d", "-f", str(packer_frame), "-o", str(stream)])
    digest = helpers.sha256_file(stream)[:16]
    frame = OUT / "frames" / f"{name}-zstd19-{digest}.zst"
    if not frame.exists():
        log(f"== {name}: zstd -19 of the stream (once)")
        run(["zstd", "-q", "-19", "-f", str(stream), "-o", str(frame)])
    stream.unlink()
    return frame


def launcher(exe, affinity=None):
    report = SCRATCH / "run_code.txt"
    res = drive(win(exe), sample=True, report=report, extra_env={"BENCH_AFFINITY": affinity} if affinity else None)
    helpers.check_run_directory(exe, res)
    return res


def main():
    t0 = time.perf_counter()
    helpers.build_programs()
    machine = helpers.machine_info()
    payload_root = helpers.payloads_and_scratch(OUT / "frames")
    results = {"machine": machine, "payloads": {}}
    previous = {}
    if os.environ.get("BENCH_FRAMES_REUSE") == "1" and (OUT / "frames.json").exists():
        previous = json.loads((OUT / "frames.json").read_text())["payloads"]
    helpers.wine_start()
    try:
        for name, sizes in frame_sizes().items():
            folder, module, program, subsystem, stream_size = PAYLOADS[name]
            src = payload_root / folder
            layouts = {"single": ["--single-frame"]}
            layouts.update({f"F={size}": ["--frame-size", size] for size in sizes})
            cells = {}
            exes = {}
            for layout, options in layouts.items():
                blob = OUT / "frames" / f"{name}-{layout.replace('=', '')}.blob"
                old = previous.get(name, {}).get("cells", {}).get(layout)
                if old and blob.exists() and blob.stat().st_size == old["blob"]:
                    log(f"== {name}: reusing {blob.name}")
                    seconds = old["pack_s"]
                else:
                    log(f"== {name}: packing {layout}")
                    seconds = pack(src, module, blob, options)
                exe = OUT / "frames" / f"{program}-{layout.replace('=', '')}.exe"
                run([str(PACK), "exe", "--blob", str(blob), "--name", program, subsystem, "-o", str(exe)],
                    stdout=subprocess.DEVNULL)
                exes[layout] = exe
                cells[layout] = {"pack_s": seconds, "blob": blob.stat().st_size}
            frame = SCRATCH / f"{name}-single.zst"
            frame.write_bytes(frame_of_blob(OUT / "frames" / f"{name}-single.blob"))
            tool_frame = zstd_default_frame(name, frame)
            commands = {REFERENCE: lambda: zstd_exe_to_file(tool_frame),
                        "zstd.exe -> file, the packer's frame": lambda: zstd_exe_to_file(frame)}
            for layout, exe in exes.items():
                commands[layout] = lambda exe=exe: launcher(exe)
                if layout != "single":
                    commands[f"{layout}, one processor"] = lambda exe=exe: launcher(exe, "1")
            log(f"== {name}: end to end, {len(commands)} commands")
            timings = alternate(commands)
            results["payloads"][name] = {
                "stream": stream_size, "cells": cells, "tool_frame": tool_frame.stat().st_size,
                "runs": {k: {"s": stats([m["s"] for m in v]), "peak": stats([m["peak"] for m in v])}
                         for k, v in timings.items()}}
    finally:
        helpers.wine_stop()
    machine["bench_s"] = time.perf_counter() - t0
    machine["load_end"] = os.getloadavg()[0]
    (OUT / "frames.json").write_text(json.dumps(results, indent=1))
    write_report(results)
    log(f"== done in {machine['bench_s']:.0f} s")


def write_report(results):
    m = results["machine"]
    lines = ["# The multi-frame layout against the single frame", "",
             "Written by `bench/frames.py` (see its docstring); medians [min–max] of "
             f"{helpers.RUNS} counted runs after one warm-up, commands alternating.", "",
             f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_gib']} GiB, {m['wine']}, {m['zstd']}, {m['date']}; "
             f"load average {m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end.", ""]
    for name, p in results["payloads"].items():
        single = p["cells"]["single"]
        reference = p["runs"][REFERENCE]["s"]["median"]
        lines += [f"## {name} payload ({p['stream']:,} byte entry stream)", "",
                  f"The zstd tool's frame of the stream at -19: {p['tool_frame']:,} bytes.", "",
                  "| layout | blob bytes | vs single | packing s (vs single) | end to end ms | vs zstd.exe | vs single | parent peak MiB |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|"]
        base = p["runs"]["single"]["s"]["median"]
        for key, run_stats in p["runs"].items():
            layout = key.split(",")[0]
            cell = p["cells"].get(layout)
            s = run_stats["s"]
            blob = f"{cell['blob']:,}" if cell and key == layout else ""
            rel = f"{cell['blob'] / single['blob']:.3f}x" if cell and key == layout else ""
            packing = f"{cell['pack_s']:.1f} ({cell['pack_s'] / single['pack_s']:.2f}x)" if cell and key == layout else ""
            lines.append(f"| {key} | {blob} | {rel} | {packing} | {1000 * s['median']:.0f} "
                         f"[{1000 * s['min']:.0f}–{1000 * s['max']:.0f}] | {s['median'] / reference:.2f}x | "
                         f"{s['median'] / base:.2f}x | {run_stats['peak']['median'] / 2**20:.0f} |")
        lines.append("")
    if helpers.notes("frames_notes.md"):
        lines += [helpers.notes("frames_notes.md").rstrip()]
    helpers.write_page("FRAMES.md", "\n".join(lines) + "\n")


if __name__ == "__main__":
    # --report: rewrite FRAMES.md from the last results (notes edited) without measuring.
    if sys.argv[1:] == ["--report"]:
        write_report(json.loads((OUT / "frames.json").read_text()))
    else:
        main()
