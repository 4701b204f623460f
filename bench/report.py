#!/usr/bin/env python3
"""Writes the page E2E_VS_CODEC.md (the latest run's tables) and
e2e_vs_codec.png under build/bench/pages from build/bench/results.json.
usage: report.py RESULTS.json"""
import json
import shutil
import subprocess
import sys
from pathlib import Path

import helpers

MIB = 1024 * 1024

HEAD = """# End to end against the codec's limit

Written by `bench/run e2e` (`bench/bench.py`, then `bench/report.py`); see
[README.md](README.md) for the suite. Measured on two payloads made from real
Windows binaries:

1. **End to end**: a launcher built around the payload, from the moment it is
   started to the parent's exit (extraction, child start, `run_code`, clean-up),
   under Wine.
2. **The codec's limit**, under Wine, on the very same frame: the zstd
   command-line tool cross-built (MinGW) from the same libzstd source as the
   launcher's decoder, with the same flags (`-O3`, no legacy formats, no
   assembly), decoding to one file (`--no-sparse`, in the same folder as the
   run directories) and to `NUL`.
3. **Start latency**: from right before `CreateProcessW` in the bench driver to
   the moment `run_code` runs in the child (both read `QueryPerformanceCounter`).
4. **Peak working set** of the parent and of the child.
5. **Packing**: `tarnwick-pack blob` against the host zstd tool with the same
   settings, on the same entry stream: time and frame size.
6. For context, natively on Linux: `tar --zstd -x` of the same files, `zstd -d`.

Then a trade-off table of encoder level and window log against frame size,
unpack time and memory, from which the packer's defaults are chosen.

All of this is the single-frame layout (`--single-frame`), the one the zstd
tool makes too. The packer's default, frames of 8 MiB unpacked on every
processor, is measured against it in [FRAMES.md](FRAMES.md) (`bench/run frames`)
and stage by stage at the end of [STAGES.md](STAGES.md) (`bench/run frame_stages`).

## How to run

    scripts/build        # once: tarnwick-pack, the launcher runtime, the libzstd source
    bench/run e2e        # writes build/bench/pages/E2E_VS_CODEC.md and e2e_vs_codec.png
    bench/run --publish e2e   # copies them over this page and its plot

A run takes about 5 minutes once `build/bench/cache` holds the compressed
frames; the first run also packs the large payload and the trade-off cells at
level 19 (single-threaded at these windows), roughly 10 minutes more on 2 cores.

`BENCH_RUNS=N` sets the counted runs per comparison (default 5, never fewer);
`BENCH_PACK_LARGE=1` adds the packing comparison on the large stream (each
level-19 run of it takes minutes, so it is off by default; the large blob is
packed once and cached in `build/bench/cache`, keyed by the packer binary and
the payload files). Compressed trade-off cells are cached there too: delete
`build/bench/cache` for a run from scratch.

## Payloads

Made by `make_payloads.py` from Wine's PE DLLs (`/usr/lib/x86_64-linux-gnu/wine/x86_64-windows`,
one file per name family, 1-8 MB, in sorted-name order) and the MinGW runtime
DLLs (`/usr/lib/gcc/x86_64-w64-mingw32/12-win32`); the module is `bench_module.dll`
(statically linked) under the program's module name. The last entry of each
stream is a cut copy of a real file, so that the stream size is exact.

| payload | launcher | entries | entry stream | layout |
|---|---|---:|---:|---|
| large | `tarnwick.exe` (GUI) | 41 | 105,886,756 bytes | module, 29 more files at the root, 11 in `DLLs`, `lib\\runtime`, `lib\\ext\\codecs`, `plugins` (6 directories, 4 holding files, three levels deep) |
| small | `tarnwick-update.exe` (console) | 15 | 15,628,698 bytes | module and 14 files at the root |

## Method

- Every comparison runs its commands in turn, round after round, with the order
  rotating each round: one warm-up round, then 5 counted rounds. Cells are
  median [min–max]; the figures that count are the ratios of medians.
- Wine runs are timed inside Windows by the bench driver (QPC before
  `CreateProcessW`, after the wait), so Wine's own start of the driver is
  outside the figure, while the start of the measured process is inside it for
  both the launcher and zstd.exe. `TEMP` and `TMP` point into
  `build/bench/scratch/temp`, set inside Windows by the bench driver
  (`BENCH_TEMP`: under Wine a process started from Linux takes both from the
  prefix's registry, never from the Linux environment); each launcher run is
  checked for exit code 0, for a run directory in that `TEMP` (the module
  reports the path it was loaded from) and for an empty `TEMP` afterwards,
  and zstd.exe's output is checked against the entry stream.
- Wine reports no memory counters for a process that has ended, so the peak
  working set comes from separate runs in which the driver samples the
  process's `PeakWorkingSetSize` every 2 ms (it is a high-water mark, and the
  peak is reached during extraction, long before the end); the child reports
  its own at `run_code`. Timed runs do not sample.
- Host timings (packing, native) are wall-clock times of the whole command.
- The machine is shared: the load average at the start and the end of the run
  is recorded below; under load the absolute figures spread, the ratios less.
"""



def choice(res):
    """The packer's defaults, chosen from the trade-off table; the figures
    quoted come from this run."""
    T = res["tradeoff"]

    def row(name, level, wlog):
        return next(r for r in T[name].values() if r["level"] == level and r["wlog"] == wlog)

    def size(name, level, wlog):
        """Frame size against level 19 with the largest window measured."""
        widest = max(r["wlog"] for r in T[name].values())
        return row(name, level, wlog)["frame"] / row(name, 19, widest)["frame"] - 1

    def peak(name, level, wlog):
        return row(name, level, wlog)["parent_peak"]["median"] / MIB

    def e2e(name, level, wlog):
        return row(name, level, wlog)["e2e"]["median"]

    L = "large"
    return f"""## What the trade-off shows, and the packer's defaults

- **Level: 19, unchanged.** Below 19 the frame grows fast: level 15 costs
  {size(L, 15, 27):+.1%} on the large stream and {size("small", 15, 24):+.1%} on the small
  one, level 3 {size(L, 3, 27):+.1%} and {size("small", 3, 24):+.1%}, and unpacking gains less
  from a lower level than from a smaller window (end to end, large: {e2e(L, 19, 27):.2f} s at
  level 19, {e2e(L, 15, 27):.2f} s at 15, {e2e(L, 3, 27):.2f} s at 3, against {e2e(L, 19, 25):.2f} s at
  level 19 with a 2^25 window; the frame is read from memory and decoding is
  a small share of the run). Levels 20-22 need zstd's ultra mode and are
  slower to pack again; not measured.
- **Window: the smallest that holds the stream, but at most 2^25 (32 MiB)
  instead of 2^27.** These payloads are distinct binaries, and matches seldom
  reach further back than a few MiB: on the large stream 2^25 costs only
  {size(L, 19, 25):+.2%} of frame size against 2^27 ({size(L, 19, 24):+.2%} at 2^24,
  {size(L, 19, 23):+.2%} at 2^23). The decoder's memory, though, follows the window
  as soon as the stream is longer than it: the parent's peak working set goes
  from {peak(L, 19, 27):.0f} MiB at 2^27 to {peak(L, 19, 25):.0f} MiB at 2^25
  ({peak(L, 19, 24):.0f} MiB at 2^24, {peak(L, 19, 23):.0f} MiB at 2^23), and unpacking
  gets faster as well: {e2e(L, 19, 25):.2f} s end to end against {e2e(L, 19, 27):.2f} s
  ({e2e(L, 19, 25) / e2e(L, 19, 27):.2f}), as fewer fresh pages are faulted in. 2^25 keeps the
  size within half a per cent of the best while taking about
  {peak(L, 19, 27) - peak(L, 19, 25):.0f} MiB off the peak; at 2^24 and below the size
  cost grows faster than the memory saved ({peak(L, 19, 25) - peak(L, 19, 24):.0f} MiB more
  for another {size(L, 19, 24) - size(L, 19, 25):+.2%}, and a smaller further gain in time: {e2e(L, 19, 24):.2f} s). The small stream
  keeps its fitted 2^24; 2^23 would cost {size("small", 19, 23):+.2%} for
  {peak("small", 19, 24) - peak("small", 19, 23):.0f} MiB less and a shorter run
  ({e2e("small", 19, 23):.2f} s against {e2e("small", 19, 24):.2f} s), but a cap that low costs the
  large payload {size(L, 19, 23):+.1%}, so one cap at 2^25 is the simpler rule; a
  rule "one below the fitted window" would be the next thing to try.
- **Threads: unchanged** (one worker per CPU; the output is the same for any
  count from 1). Note that libzstd's multi-threaded job is four windows long
  (2^27 bytes at window 2^25), so a stream of up to 128 MiB is one job and is
  compressed on one core whatever the worker count; a fixed job size would
  spread it over the cores at some cost in size, not measured here.

The packer follows this: `tools/pack/frame/window_log.cpp` fits the window to the
stream and stops at 2^25 (`kPackWindowLog`), while `verify` still accepts any
frame up to the launcher's limit of 2^27. The large frame's Window_Descriptor
is 0x78 (2^25), the small one's 0x70 (2^24).
"""


def t(s):
    """A timing cell: median [min–max]."""
    f = (lambda v: f"{v * 1000:.0f} ms") if s["median"] < 1 else (lambda v: f"{v:.2f} s")
    return f"{f(s['median'])} [{f(s['min'])}–{f(s['max'])}]"


def m(s):
    return f"{s['median'] / MIB:.1f} MiB [{s['min'] / MIB:.1f}–{s['max'] / MIB:.1f}]"


def n(v):
    return f"{v:,}"


def plot(res):
    gnuplot = shutil.which("gnuplot")
    png = helpers.page_path("e2e_vs_codec.png")
    if gnuplot is None:
        print("gnuplot not found: plot not redrawn", file=sys.stderr)
        return
    data = Path(sys.argv[1]).resolve().parent / "plot.dat"
    lines = ["# payload launcher lo hi zstd_file lo hi zstd_nul lo hi"]
    for name, label in (("large", "large (105.9 MB)"), ("small", "small (15.6 MB)")):
        p = res["payloads"][name]
        row = [f'"{label}"']
        for k in ("e2e", "zstd_file", "zstd_nul"):
            row += [f"{p[k]['median']:.4f}", f"{p[k]['min']:.4f}", f"{p[k]['max']:.4f}"]
        lines.append(" ".join(row))
    data.write_text("\n".join(lines) + "\n")
    script = f"""
set terminal pngcairo size 900,520 font ",11" noenhanced
set output "{png}"
set title "End to end (launcher under Wine) against the codec's limit (zstd.exe under Wine), same frame"
set ylabel "seconds (median; bars: min-max of {res['payloads']['large']['e2e']['n']} runs)"
set style data histograms
set style histogram errorbars gap 2 lw 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set yrange [0:*]
set key below horizontal
set grid ytics
plot "{data}" using 2:3:4:xtic(1) title "launcher: extract, child, run_code, clean-up", \\
     "" using 5:6:7 title "zstd.exe -d to one file", \\
     "" using 8:9:10 title "zstd.exe -d to NUL"
"""
    r = subprocess.run([gnuplot], input=script, text=True, capture_output=True)
    if r.returncode != 0 or "pngcairo" in r.stderr:
        script = script.replace('set terminal pngcairo size 900,520 font ",11" noenhanced',
                                "set terminal png size 900,520 noenhanced")
        subprocess.run([gnuplot], input=script, text=True, check=True)


def main():
    res = json.loads(Path(sys.argv[1]).read_text())
    plot(res)
    mc = res["machine"]
    P, K, T, N = res["payloads"], res["packing"], res["tradeoff"], res["native"]
    out = []
    w = out.append
    w(HEAD)
    w("## Latest run\n")
    w(f"{mc['date']}; {mc['cpu']}, {mc['cores']} cores, {mc['mem_gib']} GiB; Linux {mc['kernel']}; "
      f"{mc['wine']}; host {mc['zstd']}. Load average (1 min) {mc['load_start']:.1f} at the start and "
      f"{mc['load_end']:.1f} at the end of the run; the whole run took {mc['bench_s'] / 60:.1f} minutes. "
      f"Timings: median [min–max] of {P['large']['e2e']['n']} counted runs after one warm-up, the commands "
      "of a comparison alternating round by round; ratios are of medians.\n")
    w("![End to end against the codec's limit](e2e_vs_codec.png)\n")

    w("### 1–2. End to end against the codec's limit (under Wine, same frame)\n")
    w("| payload | stream | frame (window) | launcher end to end | zstd.exe → file | zstd.exe → NUL | "
      "e2e / file (target ≤ 1.15) | e2e / NUL | empty process, start to exit |")
    w("|---|---:|---:|---|---|---|---:|---:|---|")
    for name in ("large", "small"):
        p = P[name]
        w(f"| {name} | {n(K[name]['stream'])} B | {n(p['frame'])} B (2^{p['wlog']}) | {t(p['e2e'])} | "
          f"{t(p['zstd_file'])} | {t(p['zstd_nul'])} | "
          f"**{p['e2e']['median'] / p['zstd_file']['median']:.2f}** | "
          f"{p['e2e']['median'] / p['zstd_nul']['median']:.2f} | {t(p['empty'])} |")
    w("")
    lg, sm = P["large"], P["small"]
    w(f"The launcher starts two processes where zstd.exe is one, and an empty process costs "
      f"{lg['empty']['median'] * 1000:.0f} ms under Wine here (median of the same rounds); the launcher also "
      f"writes every entry as a file of its own (41 and 15), makes the directories and deletes it all again. Without the second process start the ratios would be "
      f"{(lg['e2e']['median'] - lg['empty']['median']) / lg['zstd_file']['median']:.2f} (large) and "
      f"{(sm['e2e']['median'] - sm['empty']['median']) / sm['zstd_file']['median']:.2f} (small). After "
      f"`run_code` (child exit, clean-up of the run directory) the parent needs "
      f"{(lg['e2e']['median'] - lg['latency']['median']) * 1000:.0f} ms (large) and "
      f"{(sm['e2e']['median'] - sm['latency']['median']) * 1000:.0f} ms (small). The window counts too: "
      "the same large payload with a 2^25 window runs in a clearly shorter time (trade-off table below), "
      "since the decoder then faults in 32 MiB of fresh pages instead of 101 MiB.\n")
    w("### 3. Start latency (launcher started → run_code entered in the child)\n")
    w("| payload | start latency | share of end to end |")
    w("|---|---|---:|")
    for name in ("large", "small"):
        p = P[name]
        w(f"| {name} | {t(p['latency'])} | {p['latency']['median'] / p['e2e']['median']:.0%} |")
    w("")
    w("### 4. Peak working set (sampled runs)\n")
    w("An empty process (the driver idling 300 ms) is Wine's floor; a launcher process sits higher, since "
      "it maps its own image and the libraries it imports and creates the decoder: the child's peak at `run_code` (same image, same DLLs, "
      "decoder created, one output window decoded) is the floor of a launcher process. The parent's peak "
      "also holds the pages of the blob that the decoder has read (the blob lies in the executable's "
      "read-only data). So the decoder's and extraction's share is the parent's peak less the child's "
      "less the frame, compared with the target.\n")
    w("| payload | parent | child (at run_code) | zstd.exe → file | empty process | window | "
      "parent − child − frame | target: window + 2 MiB |")
    w("|---|---|---|---|---|---:|---:|---:|")
    for name in ("large", "small"):
        p = P[name]
        window = 1 << p["wlog"]
        net = p["parent_peak"]["median"] - p["child_peak"]["median"] - p["frame"]
        w(f"| {name} | {m(p['parent_peak'])} | {m(p['child_peak'])} | {m(p['zstd_peak'])} | "
          f"{m(p['idle_peak'])} | {window / MIB:.0f} MiB | {net / MIB:.1f} MiB | {(window + 2 * MIB) / MIB:.0f} MiB |")
    w("")
    w("### 5. Packing (host): tarnwick-pack blob against the zstd tool, same settings\n")
    w("zstd runs as `zstd -19 -T2 --check --no-content-size --zstd=wlog=W -c < stream`, with W the window "
      "log that the packer fits to the stream and the stream on standard input (no pledged size, like the "
      "packer); the packer runs with its defaults (2 workers on this machine). \"identical\" compares the "
      "two frames byte for byte.\n")
    w("| stream | tarnwick-pack | zstd | time ratio (target ≤ 1.05) | packer frame | zstd frame | "
      "size ratio (target ≤ 1.005) | identical |")
    w("|---|---|---|---:|---:|---:|---:|---|")
    for name in ("large", "small"):
        k = K[name]
        if "packer" in k:
            w(f"| {name} | {t(k['packer'])} | {t(k['zstd'])} | **{k['packer']['median'] / k['zstd']['median']:.3f}** | "
              f"{n(k['packer_frame'])} | {n(k['zstd_frame'])} | {k['packer_frame'] / k['zstd_frame']:.4f} | "
              f"{'yes' if k['identical'] else 'no'} |")
        else:
            w(f"| {name} | {k['packer_single_s']:.1f} s (one run, cached between runs; not compared, "
              f"see BENCH_PACK_LARGE) | – | – | {n(k['packer_frame'])} | – | – | – |")
    w("")
    w("### 6. Native Linux, for context (same files, host tools)\n")
    w("| payload | tar --zstd -x (files) | zstd -d → file | zstd -d → /dev/null | launcher e2e (Wine) / native zstd -d → file |")
    w("|---|---|---|---|---:|")
    for name in ("large", "small"):
        x = N[name]
        w(f"| {name} | {t(x['tar'])} | {t(x['zstd_file'])} | {t(x['zstd_null'])} | "
          f"{P[name]['e2e']['median'] / x['zstd_file']['median']:.2f} |")
    w("")
    w("### Encoder settings: level and window against size, unpack time and memory\n")
    w("Frames made by the host zstd tool with the packer's settings (2 workers, a content checksum, no content size) at each level and window log, linked into a launcher each; unpack = the launcher's end to end "
      "under Wine (the cells of one payload alternating), memory = the parent's peak working set. "
      "Pack time is a single host run, cached between bench runs, so only a rough guide; the default row "
      "comes from the packer itself.\n")
    for name in ("large", "small"):
        rows = T[name]
        base = next(r for r in rows.values() if r["default"])
        w(f"**{name}** (stream {n(K[name]['stream'])} bytes)\n")
        w("| level | window | frame | vs default | end to end | vs default | parent peak | pack time (1 run) |")
        w("|---:|---:|---:|---:|---|---:|---|---:|")
        for label, r in rows.items():
            pack = "packer default" if r["default"] else (f"{r['pack_single_s']:.1f} s" if r["pack_single_s"] else "–")
            w(f"| {r['level']} | 2^{r['wlog']} ({(1 << r['wlog']) / MIB:g} MiB) | {n(r['frame'])} | "
              f"{r['frame'] / base['frame'] - 1:+.2%} | {t(r['e2e'])} | "
              f"{r['e2e']['median'] / base['e2e']['median']:.2f} | {m(r['parent_peak'])} | {pack} |")
        w("")
    w(choice(res))
    helpers.write_page("E2E_VS_CODEC.md", "\n".join(out))


if __name__ == "__main__":
    main()
