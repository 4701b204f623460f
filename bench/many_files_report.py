#!/usr/bin/env python3
"""Writes bench/MANY_FILES.md and bench/many_files.svg from
build/bench/many_files/results.json (bench/many_files.py); the notes kept by
hand in bench/many_files_notes.md are appended.
usage: many_files_report.py RESULTS.json   (the page under build/bench/pages)"""
import json
import sys
from pathlib import Path

import helpers
from stages_report import svg_legend

# Phases of a per-run start, in order; they add up to its end to end.
PHASES = [
    ("parent_start", "parent start (to its entry point)"),
    ("set_up", "set-up: run directory's name, sweep, marker, index"),
    ("directories", "making the folders"),
    ("workers", "workers: making the files, decoding, writing (wall)"),
    ("after_workers", "after the workers"),
    ("child_create", "hand-off and CreateProcessW"),
    ("child_start", "child start (to its entry point)"),
    ("run_code", "child entry to run_code"),
    ("child_end", "run_code to the child's end seen"),
    ("removal", "removal of the run directory"),
    ("parent_exit", "parent exit"),
]
SUMS = [("files_sum", "files made, opened, closed"), ("decode_sum", "decode"), ("write_sum", "writes")]
COLOURS = ["#4e79a7", "#bab0ac", "#9c755f", "#f28e2b", "#ffbe7d", "#b07aa1", "#e15759", "#59a14f", "#8cd17d",
           "#76b7b2", "#79706e"]
FLOOR_COLOURS = {"make": "#f28e2b", "delete": "#76b7b2"}
FOLDER_TEXT = {"files1404": "1,404 files", "files5000": "5,000 files"}


def med(cell):
    return cell["median"]


spread = helpers.cell


def svg(res):
    bars = []
    for name, entry in res["folders"].items():
        v = entry["variants"]
        floor = v["floor"]
        bars.append((f"{FOLDER_TEXT.get(name, name)}: floor", [("make", med(floor["make"]), FLOOR_COLOURS["make"]),
                                                              ("delete", med(floor["delete"]), FLOOR_COLOURS["delete"])]))
        for key, label in (("stamped", "launcher"), ("before", f"before ({res['before']})")):
            if key in v:
                bars.append((f"{FOLDER_TEXT.get(name, name)}: {label}",
                             [(p, max(0.0, med(v[key][p])), COLOURS[i]) for i, (p, _) in enumerate(PHASES)]))
    longest = max(sum(w for _, w, _ in parts) for _, parts in bars)
    left, top, bar, gap, width = 230, 40, 24, 10, 640
    scale = width / longest
    legend = PHASES + [("make", "floor: make (in-process)"), ("delete", "floor: delete (in-process)")]
    height = top + len(bars) * (bar + gap) + 30 + 18 * ((len(legend) + 1) // 2) + 10
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 70}" height="{height}" '
           f'font-family="sans-serif" font-size="12">', '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14">Many files: a per-run start phase by phase against the floor '
           '(medians, ms)</text>']
    y = top
    for label, parts in bars:
        out.append(f'<text x="10" y="{y + bar * 0.7:.0f}">{label}</text>')
        x = left
        for _, w, colour in parts:
            out.append(f'<rect x="{x:.1f}" y="{y}" width="{w * scale:.1f}" height="{bar}" fill="{colour}"/>')
            x += w * scale
        out.append(f'<text x="{x + 4:.1f}" y="{y + bar * 0.7:.0f}">{sum(w for _, w, _ in parts):.0f}</text>')
        y += bar + gap
    colours = dict(FLOOR_COLOURS, **{p: COLOURS[i] for i, (p, _) in enumerate(PHASES)})
    out += svg_legend([(colours[key], text) for key, text in legend], y + 10, 380)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    res = json.loads(Path(sys.argv[1]).read_text())
    m = res["machine"]
    lines = []
    w = lines.append
    w("# Many files: a start that costs no more than its files do\n")
    w("Written by `bench/run many_files` (`bench/many_files.py`, `bench/many_files_report.py`); the notes at the "
      "end are kept by hand in `bench/many_files_notes.md`. Rerun: `bench/run many_files` after `scripts/build` "
      "(about 15 minutes; `BENCH_RUNS=N` rounds, default 7).\n")
    w(f"Machine: {m['cpu']}, {m['cores']} cores, {m['mem_gib']} GiB; {m['wine']}; {m['date']}. Load average "
      f"(1 min) {m['load_start']:.1f} at the start and {m['load_end']:.1f} at the end; the whole run took "
      f"{m['bench_s'] / 60:.1f} minutes. Milliseconds, median [min–max] of {res['runs']} counted rounds after one "
      "warm-up, the commands of a folder alternating round by round; ratios are of medians.\n")
    w("## The folders\n")
    w("Made by `bench/make_many_files.py` from Python 3.11's standard library as Debian 12's packages install it "
      "(`/usr/lib/python3.11`; symbolic links left out, the `.pyc` files made again by python3.11 with "
      "unchecked-hash invalidation, so that they are the same bytes on every machine with these packages), and "
      "the bench module as `app.dll` at the root:\n")
    for line in res["packages"]:
        w(f"- {line.removeprefix('package ')}")
    w("")
    for line in res["made"]:
        w(f"- {line}")
    w("\nThe launcher is a console launcher packed with the packer's defaults (frames of 8 MiB at level 19). "
      "The floor (`bench/floor.c`) holds the folder's files in memory and makes them in TEMP (`CreateDirectoryW`, "
      "`CreateFileW` with `CREATE_NEW`, one `WriteFile`, `CloseHandle`), then deletes them (`DeleteFileW`, "
      "`RemoveDirectoryW`, deepest first), on one thread; its two phases are timed inside its process, so its "
      "start and the reading of the content are not in its figure, while the launcher's figure is its whole run "
      "from `CreateProcessW` to its end. Both work in the same TEMP, set inside Windows by the bench driver; every "
      "launcher run is checked to have made its run directory there and to have left nothing.\n")
    w("![Phases against the floor](many_files.svg)\n")

    w("## Per-run start against the floor\n")
    w("| folder | load (1 min) | floor: make | floor: delete | floor: make + delete | launcher end to end | "
      "launcher / floor (target ≤ 1.3) | one processor | / floor | before | / floor |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, entry in res["folders"].items():
        v = entry["variants"]
        floor = med(v["floor"]["make"]) + med(v["floor"]["delete"])
        row = [FOLDER_TEXT.get(name, name), spread(entry["load"], 1), spread(v["floor"]["make"]),
               spread(v["floor"]["delete"]), f"{floor:.0f}", spread(v["launcher"]["e2e"]),
               f"**{med(v['launcher']['e2e']) / floor:.2f}**", spread(v["one cpu"]["e2e"]),
               f"{med(v['one cpu']['e2e']) / floor:.2f}"]
        if "before" in v:
            row += [spread(v["before"]["e2e"]), f"{med(v['before']['e2e']) / floor:.2f}"]
        else:
            row += ["–", "–"]
        w("| " + " | ".join(row) + " |")
    w("\n\"before\" is a stamped launcher of the tree at " + f"`{res['before']}` " +
      "(the removal and unpacking as they were), packed around the same blob.\n")

    w("## Removal alone against the floor's delete\n")
    w("| folder | floor: delete | launcher: removal (stamped) | / floor (target ≤ 1.5) | removal on one thread | "
      "/ floor | before: removal | / floor |")
    w("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, entry in res["folders"].items():
        v = entry["variants"]
        d = med(v["floor"]["delete"])
        row = [FOLDER_TEXT.get(name, name), spread(v["floor"]["delete"]), spread(v["stamped"]["removal"]),
               f"**{med(v['stamped']['removal']) / d:.2f}**"]
        for key in ("one-thread removal", "before"):
            row += [spread(v[key]["removal"]), f"{med(v[key]['removal']) / d:.2f}"] if key in v else ["–", "–"]
        w("| " + " | ".join(row) + " |")
    w("\nThe launcher's removal at the end of a run has helper threads (one fewer than the processors); \"removal "
      "on one thread\" is the same launcher without them (a copy of the tree whose end of a run removes as the "
      "console handler does), in the same rounds.\n")

    w("## Phase by phase (stamped launchers)\n")
    for name, entry in res["folders"].items():
        v = entry["variants"]
        cols = [k for k in ("stamped", "before") if k in v]
        w(f"**{FOLDER_TEXT.get(name, name)}** (floor: make {med(v['floor']['make']):.0f}, delete "
          f"{med(v['floor']['delete']):.0f})\n")
        w("| phase | " + " | ".join("launcher" if c == "stamped" else f"before ({res['before']})" for c in cols) + " |")
        w("|---|" + "---:|" * len(cols))
        for key, text in PHASES:
            w(f"| {text} | " + " | ".join(spread(v[c][key]) for c in cols) + " |")
        w("| **end to end** | " + " | ".join(f"**{spread(v[c]['e2e'])}**" for c in cols) + " |")
        for key, text in SUMS:
            w(f"| summed over the workers: {text} | " + " | ".join(spread(v[c][key]) for c in cols) + " |")
        w("")

    w("## Later kept start against an empty process\n")
    w("| folder | empty process | kept, later start | / empty process (target ≤ 2.5) | stamped |")
    w("|---|---:|---:|---:|---:|")
    for name, entry in res["folders"].items():
        v = entry["variants"]
        w(f"| {FOLDER_TEXT.get(name, name)} | {spread(v['empty']['e2e'])} | {spread(v['kept']['e2e'])} | "
          f"**{med(v['kept']['e2e']) / med(v['empty']['e2e']):.2f}** | {spread(v['kept stamped']['e2e'])} |")
    w("\nWhere a later kept start goes (stamped):\n")
    kept_phases = [("parent_start", "parent start (to its entry point)"),
                   ("set_up", "finding and checking the kept directory (sweep, record, every file's size and time)"),
                   ("child_create", "hand-off and CreateProcessW"), ("child_start", "child start (to its entry point)"),
                   ("run_code", "child entry to run_code (joining the kept directory, loading the module)"),
                   ("child_end", "run_code to the child's end seen"), ("removal", "clean-up (nothing to remove)"),
                   ("parent_exit", "parent exit")]
    names = list(res["folders"])
    w("| phase | " + " | ".join(FOLDER_TEXT.get(n, n) for n in names) + " |")
    w("|---|" + "---:|" * len(names))
    for key, text in kept_phases:
        w(f"| {text} | " + " | ".join(spread(res['folders'][n]['variants']['kept stamped'][key]) for n in names) + " |")
    w("| **end to end** | " + " | ".join(f"**{spread(res['folders'][n]['variants']['kept stamped']['e2e'])}**"
                                        for n in names) + " |")
    w("| empty process, for comparison | " + " | ".join(spread(res['folders'][n]['variants']['empty']['e2e'])
                                                        for n in names) + " |")
    if helpers.notes("many_files_notes.md"):
        w("\n" + helpers.notes("many_files_notes.md").rstrip())
    helpers.write_page("MANY_FILES.md", "\n".join(lines) + "\n")
    helpers.write_page("many_files.svg", svg(res))


if __name__ == "__main__":
    main()
