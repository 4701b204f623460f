#!/usr/bin/env python3
"""Stage by stage, the single frame against the multi-frame layout: the
launcher runtime of this tree built with stage stamps (bench/stage_runtime),
around the blobs that bench/frames.py made (packed here when missing); the
multi-frame launcher with all processors and with its affinity limited to one.
Rewrites the multi-frame section of bench/STAGES.md (between its markers).

Environment:
  BENCH_RUNS=N           counted rounds (default 15)
  BENCH_STAGE_FRAMES     the frame size per payload (default "large=8M;small=2M")
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402
import stages  # noqa: E402
from helpers import OUT, PAYLOADS, ROOT, SCRATCH, alternate, log, run, stats  # noqa: E402
from frames import zstd_default_frame  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "15"))
BEGIN = "<!-- multi-frame: written by bench/frame_stages.py -->"
END = "<!-- end of multi-frame -->"

# Rows of the table: (key, text). Keys that a layout does not have are left blank.
ROWS = [
    ("parent_start", "parent start (to its entry point)"),
    ("extraction", "extraction, whole"),
    ("decode", "  decode (single frame)"),
    ("write", "  writes (single frame)"),
    ("before_workers", "  index, directories and empty files (before the workers)"),
    ("workers", "  the workers, start to last one done (wall)"),
    ("worker_decode", "  workers' decode time, summed over workers"),
    ("worker_write", "  workers' writes (open, write, close), summed"),
    ("after_workers", "  after the workers (release, checks)"),
    ("to_child", "command line, hand-off and CreateProcessW"),
    ("child_start", "child start (to its entry point)"),
    ("run_code", "child entry to run_code"),
    ("child_end", "run_code to the child's end seen"),
    ("clean_up", "clean-up (run directory removed)"),
    ("parent_exit", "parent exit"),
    ("e2e", "**end to end**"),
]


def frame_sizes():
    sizes = {}
    for part in os.environ.get("BENCH_STAGE_FRAMES", "large=8M;small=2M").split(";"):
        name, _, size = part.partition("=")
        sizes[name] = size
    return sizes


def blob(name, layout, options):
    path = OUT / "frames" / f"{name}-{layout}.blob"
    if not path.exists():
        folder, module = PAYLOADS[name][0], PAYLOADS[name][1]
        log(f"== {name}: packing {layout}")
        run([str(helpers.PACK), "blob", str(OUT / "payloads" / folder), "--module", module, "-o", str(path), *options],
            stdout=subprocess.DEVNULL)
    return path


def segments(res, parent, child):
    f = res["freq"] / 1000.0
    seg = {
        "parent_start": (parent["entry"] - res["start_qpc"]) / f,
        "extraction": (parent["extracted"] - parent["entry"]) / f,
        "to_child": (parent["create_end"] - parent["extracted"]) / f,
        "child_start": (child["entry"] - parent["create_end"]) / f,
        "run_code": (res["run_code_qpc"] - child["entry"]) / f,
        "child_end": (parent["waited"] - res["run_code_qpc"]) / f,
        "clean_up": (parent["cleaned_up"] - parent["waited"]) / f,
        "parent_exit": (res["end_qpc"] - parent["cleaned_up"]) / f,
        "e2e": (res["end_qpc"] - res["start_qpc"]) / f,
    }
    if "frames_done" in parent:
        seg.update(before_workers=(parent["entries_made"] - parent["entry"]) / f,
                   workers=(parent["frames_done"] - parent["entries_made"]) / f,
                   worker_decode=parent["decode"] / f, worker_write=parent["write"] / f,
                   after_workers=(parent["extracted"] - parent["frames_done"]) / f)
    else:
        seg.update(decode=parent["decode"] / f, write=parent["write"] / f)
    return seg


def stamped_run(exe, affinity=None):
    return segments(*stages.stamped_stamps(exe, {"BENCH_AFFINITY": affinity} if affinity else None))


def main():
    t0 = time.perf_counter()
    helpers.build_programs()
    machine = helpers.machine_info()
    helpers.payloads_and_scratch(stages.STAGES / "exe")
    (OUT / "frames").mkdir(parents=True, exist_ok=True)
    log("== stamped runtime of this tree")
    runtime = stages.build_runtimes({"after": ROOT})["after"]
    results = {"machine": machine, "runs": RUNS, "payloads": {}}
    helpers.wine_start()
    try:
        for name, size in frame_sizes().items():
            _, _, program, subsystem, _ = PAYLOADS[name]
            layouts = {"single": blob(name, "single", ["--single-frame"]),
                       f"F={size}": blob(name, f"F{size}", ["--frame-size", size])}
            exes = {}
            for layout, path in layouts.items():
                exe = stages.STAGES / "exe" / f"{name}-{layout.replace('=', '')}" / f"{program}.exe"
                exe.parent.mkdir(parents=True, exist_ok=True)
                run([str(helpers.PACK), "exe", "--blob", str(path), "--name", program, subsystem, "-o", str(exe),
                     "--runtime", str(runtime)], stdout=subprocess.DEVNULL)
                exes[layout] = exe
            frame = SCRATCH / f"{name}-single.zst"
            frame.write_bytes(helpers.frame_of_blob(layouts["single"]))
            tool_frame = zstd_default_frame(name, frame)
            multi = f"F={size}"
            commands = {
                "single": lambda: stamped_run(exes["single"]),
                multi: lambda: stamped_run(exes[multi]),
                f"{multi}, one processor": lambda: stamped_run(exes[multi], "1"),
                "zstd -19": lambda: helpers.zstd_exe_to_file(tool_frame),
            }
            log(f"== {name}: {', '.join(commands)}, 1+{RUNS} rounds")
            r = alternate(commands, runs=RUNS)
            entry = {"reference": stats([m["s"] * 1000 for m in r["zstd -19"]]), "layouts": {}}
            for layout in (k for k in commands if k != "zstd -19"):
                keys = r[layout][0].keys()
                entry["layouts"][layout] = {k: stats([m[k] for m in r[layout]]) for k in keys}
            results["payloads"][name] = entry
    finally:
        helpers.wine_stop()
    machine["load_end"] = os.getloadavg()[0]
    machine["bench_s"] = time.perf_counter() - t0
    (stages.STAGES / "frame_stages.json").write_text(json.dumps(results, indent=1))
    write_section(results)
    log(f"== done in {machine['bench_s']:.0f} s")


def section(results):
    m = results["machine"]
    lines = [BEGIN, "## The multi-frame layout, stage by stage", "",
             f"Written by `bench/frame_stages.py`: this tree's stamped runtime around the single-frame blob and the "
             f"multi-frame blob of `bench/frames.py`; the multi-frame launcher also with its affinity limited to one "
             f"processor; the zstd tool decoding the frame it makes at -19 to a file as the reference. One warm-up and "
             f"{results['runs']} counted rounds, alternating; medians in ms [min–max]. {m['date']}, {m['cpu']}, "
             f"{m['cores']} cores, {m['wine']}; load average {m['load_start']:.1f} at the start, "
             f"{m['load_end']:.1f} at the end.", ""]
    for name, p in results["payloads"].items():
        layouts = list(p["layouts"])
        lines += [f"### {name} payload", "", "| stage (ms) | " + " | ".join(layouts) + " |",
                  "|---|" + "---:|" * len(layouts)]
        for key, text in ROWS:
            cells = []
            for layout in layouts:
                cell = p["layouts"][layout].get(key)
                if cell is None:
                    cells.append("")
                elif key in ("e2e", "workers", "clean_up"):
                    cells.append(f"{cell['median']:.0f} [{cell['min']:.0f}–{cell['max']:.0f}]")
                else:
                    cells.append(f"{cell['median']:.0f}")
            lines.append(f"| {text} | " + " | ".join(cells) + " |")
        reference = p["reference"]["median"]
        lines.append(f"| e2e / zstd.exe -19 → file ({reference:.0f} ms) | " +
                     " | ".join(f"**{p['layouts'][l]['e2e']['median'] / reference:.2f}**" for l in layouts) + " |")
        multi = layouts[1]
        all_w, one = p["layouts"][multi]["workers"]["median"], p["layouts"][f"{multi}, one processor"]["workers"]["median"]
        single_decode = p["layouts"]["single"]["decode"]["median"] + p["layouts"]["single"]["write"]["median"]
        lines += ["", f"The workers' phase with every processor against one processor: {all_w:.0f} / {one:.0f} ms = "
                      f"**{all_w / one:.2f}x**; against the single frame's decode and writes "
                      f"({single_decode:.0f} ms): {all_w / single_decode:.2f}x.", ""]
    lines.append(END)
    return "\n".join(lines)


def write_section(results):
    text = helpers.current_page("STAGES.md")
    new = section(results)
    if BEGIN in text and END in text:
        head, rest = text.split(BEGIN, 1)
        text = head + new + rest.split(END, 1)[1]
    else:
        marker = "## Reading the figures"
        head, tail = text.split(marker, 1) if marker in text else (text, None)
        text = head + new + "\n\n" + (marker + tail if tail is not None else "")
    helpers.write_page("STAGES.md", text)


if __name__ == "__main__":
    if sys.argv[1:] == ["--report"]:
        write_section(json.loads((stages.STAGES / "frame_stages.json").read_text()))
    else:
        main()
