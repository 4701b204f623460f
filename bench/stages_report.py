#!/usr/bin/env python3
"""Writes bench/STAGES.md and bench/stages.svg (a stacked bar per payload and
variant, drawn as plain SVG) from build/bench/stages/results.json.
usage: stages_report.py RESULTS.json   (the page under build/bench/pages)"""
import json
import sys
from pathlib import Path

import helpers
from stages import SEGMENTS

MIB = 1024 * 1024
FRAMES_BEGIN = "<!-- multi-frame: written by bench/frame_stages.py -->"
FRAMES_END = "<!-- end of multi-frame -->"
LABELS = {"before": "before", "old-delete": "before, shell delete", "after": "after",
          "early-child": "after + early child (not shipped)"}
BARS = ["before", "after", "early-child"]
COLOURS = ["#4e79a7", "#f28e2b", "#ffbe7d", "#e15759", "#ff9d9a", "#b07aa1", "#bab0ac", "#59a14f",
           "#8cd17d", "#76b7b2", "#d4a6c8", "#9c755f", "#79706e"]


def ms(cell):
    return f"{cell['median']:.0f}"


spread = helpers.cell


def svg(res):
    rows = [(name, v) for name in res["payloads"] for v in BARS if v in res["payloads"][name]["variants"]]
    longest = max(sum(res["payloads"][n]["variants"][v][k]["median"] for k, _ in SEGMENTS) for n, v in rows)
    longest = max(longest, max(res["payloads"][n]["zstd_file"]["median"] for n in res["payloads"]))
    left, top, bar, gap, width = 250, 40, 26, 12, 620
    scale = width / longest
    height = top + len(rows) * (bar + gap) + 40 + 18 * ((len(SEGMENTS) + 1) // 2) + 20
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 40}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="100%" height="100%" fill="white"/>',
           f'<text x="10" y="20" font-size="14">Where a launcher run goes (medians, ms; '
           f'| marks zstd.exe decoding the same frame to one file)</text>']
    y = top
    for name, v in rows:
        cells = res["payloads"][name]["variants"][v]
        out.append(f'<text x="10" y="{y + bar * 0.7:.0f}">{name}: {LABELS[v]}</text>')
        x = left
        for i, (key, _) in enumerate(SEGMENTS):
            w = max(0.0, cells[key]["median"]) * scale
            out.append(f'<rect x="{x:.1f}" y="{y}" width="{w:.1f}" height="{bar}" fill="{COLOURS[i]}"/>')
            x += w
        out.append(f'<text x="{x + 4:.1f}" y="{y + bar * 0.7:.0f}">{cells["e2e"]["median"]:.0f}</text>')
        z = left + res["payloads"][name]["zstd_file"]["median"] * scale
        out.append(f'<line x1="{z:.1f}" y1="{y - 3}" x2="{z:.1f}" y2="{y + bar + 3}" stroke="black" '
                   f'stroke-width="2"/>')
        y += bar + gap
    out += svg_legend([(COLOURS[i], text) for i, (_, text) in enumerate(SEGMENTS)], y + 10, 360)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def svg_legend(items, y, column):
    """SVG lines of a legend in two columns: a coloured square and its text
    for each (colour, text)."""
    out = []
    for i, (colour, text) in enumerate(items):
        lx, ly = 10 + (i % 2) * column, y + (i // 2) * 18
        out.append(f'<rect x="{lx}" y="{ly}" width="12" height="12" fill="{colour}"/>')
        out.append(f'<text x="{lx + 18}" y="{ly + 11}">{text}</text>')
    return out


def main():
    res = json.loads(Path(sys.argv[1]).read_text())
    m = res["machine"]
    lines = []
    w = lines.append
    w("# Stage breakdown of a launcher run\n")
    w("Written by `bench/run stages` (`bench/stages.py`, `bench/stages_report.py`); the end-to-end ratios, "
      "memory and packing figures of the full benchmark are in [E2E_VS_CODEC.md](E2E_VS_CODEC.md).\n")
    w("Each variant is the launcher runtime built with stage stamps (`TARNWICK_STAGE_CLOCK`, "
      "`bench/stage_runtime`; the deliverables are built without them) and made by its own tree's "
      "`tarnwick-pack` around the same blob (linked, before; written from the stamped stub, after):\n")
    w(f"- **before**: the code at `{res['before']}` (the stamps on the code as it was): SHELL32 imported, "
      "512-byte file alignment, clean-up by the launcher's own walk;")
    w(f"- **before, shell delete**: the same with the clean-up of `{res['old_delete']}`, the shell's recursive "
      "delete;")
    w("- **after**: this tree: no SHELL32, 4096-byte file alignment, USER32 and ADVAPI32 not imported "
      "(the parent loads ADVAPI32 for its first directory, the GUI parent USER32 on its end-of-session "
      "window's thread), the checksum and the rest of what came since;")
    early_child = "early-child" in res["payloads"][next(iter(res["payloads"]))]["variants"]
    if early_child:
        w("- **after + early child**: an experiment, `bench/archive/early_child/early_child.patch`, not shipped: "
          "the child is created suspended on a helper thread while the payload is extracted, and resumed once "
          "it is out.\n")
    else:
        w("")
    w("Stamps (QueryPerformanceCounter): the bench driver right before `CreateProcessW` and after the wait; "
      "each launcher process at its entry point; the parent after extraction, around `CreateProcessW`, after "
      "the child's end and after clean-up, with the time inside the decoder, `WriteFile`, file creation and "
      "closing, and directory making summed up; the application module at `run_code`. The segments add up to "
      "the end-to-end time." + (" For the early child, CreateProcessW counts only where it outlasts extraction "
      "(the parent then waits for the helper thread), and the child's start from its resumption." if early_child
      else "") + "\n")
    w(f"Run: {m['date']}; {m['cpu']}, {m['cores']} cores; {m['wine']}. Load average (1 min) "
      f"{m['load_start']:.1f} at the start, {m['load_end']:.1f} at the end; {m['bench_s'] / 60:.1f} minutes. "
      f"Every variant, zstd.exe → file and an empty process alternate round by round: one warm-up and "
      f"{res['runs']} counted rounds; cells are medians in ms (with [min–max] where shown).\n")
    w("![Stage breakdown](stages.svg)\n")
    for name, p in res["payloads"].items():
        vs = p["variants"]
        w(f"## {name} payload\n")
        w("| stage (ms) | " + " | ".join(LABELS[v] for v in vs) + " |")
        w("|---|" + "---:|" * len(vs))
        for key, text in SEGMENTS:
            w(f"| {text} | " + " | ".join(ms(vs[v][key]) for v in vs) + " |")
        w("| **end to end** | " + " | ".join(f"**{spread(vs[v]['e2e'])}**" for v in vs) + " |")
        zf = p["zstd_file"]["median"]
        w(f"| e2e / zstd.exe → file ({zf:.0f} ms) | " +
          " | ".join(f"**{vs[v]['e2e']['median'] / zf:.2f}**" for v in vs) + " |")
        w("| start latency (driver's CreateProcessW → run_code) | " +
          " | ".join(spread(vs[v]["latency"]) for v in vs) + " |")
        empty = p["empty"]["median"]
        w(f"| child start / empty process, start to exit ({empty:.0f} ms) | " +
          " | ".join(f"{vs[v]['child_start']['median'] / empty:.2f}" for v in vs) + " |")
        w(f"| parent start / empty process | " +
          " | ".join(f"{vs[v]['parent_start']['median'] / empty:.2f}" for v in vs) + " |")
        w("| the CreateProcessW call, whole | " + " | ".join(ms(vs[v]["create_call"]) for v in vs) + " |")
        w("| peak working set, parent / child at run_code (MiB, sampled runs) | " + " | ".join(
            f"{vs[v]['parent_peak']['median'] / MIB:.1f} / {vs[v]['child_peak']['median'] / MIB:.1f}"
            if "parent_peak" in vs[v] else "–" for v in vs) + " |")
        w("")
    w("## Clean-up: the shell's recursive delete against the launcher's own walk\n")
    w("| payload | shell's recursive delete | own walk (before) | own walk (after) |")
    w("|---|---:|---:|---:|")
    for name, p in res["payloads"].items():
        vs = p["variants"]
        w(f"| {name} | {spread(vs['old-delete']['clean_up'])} | {spread(vs['before']['clean_up'])} | "
          f"{spread(vs['after']['clean_up'])} |")
    w("")
    # The multi-frame section is bench/frame_stages.py's: kept as it stands.
    old = helpers.current_page("STAGES.md")
    if FRAMES_BEGIN in old and FRAMES_END in old:
        w(FRAMES_BEGIN + old.split(FRAMES_BEGIN, 1)[1].split(FRAMES_END, 1)[0] + FRAMES_END + "\n")
    w(helpers.notes("stages_notes.md"))
    helpers.write_page("STAGES.md", "\n".join(lines).rstrip("\n") + "\n")
    helpers.write_page("stages.svg", svg(res))


if __name__ == "__main__":
    main()
