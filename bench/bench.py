#!/usr/bin/env python3
"""Launcher benchmarks: run by bench/run. See bench/README.md for what is
measured and how; this script rewrites the results part of that README.

Environment:
  BENCH_RUNS=N        counted runs per comparison (default 5; at least 5)
  BENCH_PACK_LARGE=1  also compare packing on the large stream (about
                      6 minutes per run pair more)
"""
import hashlib
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
OUT = ROOT / "build" / "bench"
BIN = OUT / "bin"
PACK = ROOT / "build" / "host" / "tools" / "pack" / "tarnwick-pack"
RUNTIME = ROOT / "build" / "target" / "runtime"
ZSTD_SOURCE = ROOT / "build" / "deps" / "libzstd"
SCRATCH = OUT / "scratch"
TEMP = SCRATCH / "temp"
CACHE = OUT / "cache"
PREFIX = OUT / "wineprefix"

RUNS = max(5, int(os.environ.get("BENCH_RUNS", "5")))
WARMUP = 1
THREADS = 2  # the machine's cores; the packer's default is one worker per CPU

PAYLOADS = {
    # name: (folder, module, program name, subsystem flag, stream size)
    "large": ("large", "tarnwick_server.dll", "tarnwick", "--gui", 105_886_756),
    "small": ("small", "tarnwick-update.dll", "tarnwick-update", "--console", 15_628_698),
}

# Level and window cells of the trade-off table, per payload. The first cell
# is the packer's current default (level 19, window fitted to the stream).
CELLS = {
    "large": [(19, 27), (19, 25), (19, 24), (19, 23), (15, 27), (3, 27)],
    "small": [(19, 24), (19, 23), (19, 22), (15, 24), (3, 24)],
}


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def run(cmd, **kw):
    kw.setdefault("check", True)
    return subprocess.run(cmd, **kw)


def win(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def stats(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values)}


def spread(m):
    """A stats() figure as "median (min-max)" seconds."""
    return f"{m['median']:.3f} ({m['min']:.3f}-{m['max']:.3f})"


def make_bench_payloads():
    """The bench payloads' folders (make_payloads.py); returns their root."""
    payload_root = OUT / "payloads"
    run([sys.executable, str(BENCH / "make_payloads.py"), str(BIN / "bench_module.dll"), str(payload_root)],
        stdout=subprocess.DEVNULL)
    return payload_root


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# The packer's own rule (tools/pack/window_log.cpp): the smallest window that
# holds the stream, at most 2^25.
PACK_WINDOW_LOG = 25


def fitted_window_log(size):
    log2 = 10
    while log2 < PACK_WINDOW_LOG and (1 << log2) < size:
        log2 += 1
    return log2


def alternate(commands, runs=RUNS, warmup=WARMUP):
    """Runs the commands in turn, round after round (the order rotates each
    round); the first `warmup` rounds are not counted. Each command returns
    a dict of measurements; returns name -> list of those dicts."""
    names = list(commands)
    results = {n: [] for n in names}
    for r in range(warmup + runs):
        shift = r % len(names)
        for name in names[shift:] + names[:shift]:
            m = commands[name]()
            if r >= warmup:
                results[name].append(m)
    return results


# ---- blobs and frames ------------------------------------------------------

def blob_from_frame(frame):
    body = b"VYX" + frame
    body += b"\0" * (-len(body) % 8)
    return body + struct.pack("<Q", len(body))


def frame_of_blob(blob_path):
    text = run([str(PACK), "list", str(blob_path)], capture_output=True, text=True).stdout
    last = text.strip().splitlines()[-1]
    frame_size = int(last.split(" stream bytes, ")[1].split(" frame bytes")[0])
    return Path(blob_path).read_bytes()[3:3 + frame_size]


# ---- Wine ------------------------------------------------------------------

WINE_ENV = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


QUIET = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def wine_start():
    # No pipes: Wine's background services would inherit them and keep them open.
    PREFIX.mkdir(parents=True, exist_ok=True)
    run(["wineserver", "-p"], env=WINE_ENV, check=False, **QUIET)
    run(["wineboot", "-i"], env=WINE_ENV, check=False, **QUIET)
    run(["wineserver", "-p"], env=WINE_ENV, check=False, **QUIET)
    # A crash ends the process at once with its code, as in the tests' prefix.
    run([str(ROOT / "scripts" / "wine-no-crash-debugger")], env=WINE_ENV, check=False, **QUIET)
    run(["wine", "cmd.exe", "/c", "exit", "0"], env=WINE_ENV, check=False, **QUIET)


def wine_stop():
    run(["wineserver", "-k"], env=WINE_ENV, check=False, **QUIET)
    run(["wineserver", "-w"], env=WINE_ENV, check=False, **QUIET)


def drive(command_line, sample=False, report=None, extra_env=None, temp=None):
    """One run of a Windows command line through the bench driver, with
    TEMP and TMP set inside Windows (BENCH_TEMP: under Wine the Linux
    environment's TEMP does not reach a Windows process) to `temp`, by
    default TEMP. With `report`, the module's report gives "module", the
    path that the launcher loaded it from."""
    env = dict(WINE_ENV, BENCH_TEMP=win(temp or TEMP), **(extra_env or {}))
    if report is not None:
        report.unlink(missing_ok=True)
        env["BENCH_RUN_CODE_REPORT"] = win(report)
    args = ["wine", str(BIN / "bench_driver.exe")] + (["--sample"] if sample else []) + [command_line]
    result = SCRATCH / "driver.out"
    with open(result, "w") as f:
        run(args, env=env, stdout=f, stderr=subprocess.DEVNULL)
    out = result.read_text()
    line = [l for l in out.splitlines() if l.startswith("exit=")][-1]
    m = {k: int(v) for k, v in (kv.split("=") for kv in line.split())}
    if m["exit"] != 0:
        raise SystemExit(f"{command_line}: exit code {m['exit']}")
    res = {"s": m["elapsed_us"] / 1e6, "peak": max(m["peak_ws"], m["sampled_peak_ws"])}
    if report is not None:
        first, module = report.read_text(encoding="utf-8").splitlines()[:2]
        r = {k: int(v) for k, v in (kv.split("=") for kv in first.split())}
        res["latency"] = (r["qpc"] - m["start_qpc"]) / m["freq"]
        res["child_peak"] = r["peak_ws"]
        res["run_code_qpc"] = r["qpc"]
        res["module"] = module.partition("=")[2]
    res.update(start_qpc=m["start_qpc"], end_qpc=m["end_qpc"], freq=m["freq"], output=out)
    return res


def check_run_directory(exe, res, temp=None):
    """The run directory was made in the TEMP the bench gave (the module's
    path says where) and is gone, marker and all."""
    temp = temp or TEMP
    run_directory = res["module"].rpartition("\\")[0]
    if run_directory.rpartition("\\")[0].lower() != win(temp).lower():
        raise SystemExit(f"{exe}: ran in {run_directory}, not in {win(temp)}")
    left = list(temp.iterdir())
    if left:
        raise SystemExit(f"{exe}: run directory left behind: {left}")


def launcher_run(exe, sample=False):
    report = SCRATCH / "run_code.txt"
    res = drive(win(exe), sample=sample, report=report)
    check_run_directory(exe, res)
    return res


def zstd_exe_to_file(frame):
    target = TEMP / "decoded.bin"
    res = drive(f"{win(BIN / 'zstd.exe')} -q -d -f --no-sparse {win(frame)} -o {win(target)}")
    target.unlink()
    return res


def zstd_exe_to_nul(frame):
    return drive(f"{win(BIN / 'zstd.exe')} -q -d -f {win(frame)} -o NUL")


# ---- host side ---------------------------------------------------------------

def timed(cmd, **kw):
    start = time.perf_counter()
    run(cmd, **kw)
    return {"s": time.perf_counter() - start}


def zstd_compress_cmd(level, wlog):
    # Same settings as the packer: level, worker count, window log, a
    # content checksum, no content size; input from a file given as stdin so
    # that, as in the packer, no source size is pledged.
    return ["zstd", "-q", f"-{level}", f"-T{THREADS}", "--check", "--no-content-size",
            f"--zstd=wlog={wlog}", "-c"]


def build_programs():
    if not PACK.exists() or not (RUNTIME / "launcher-gui.stub").exists():
        raise SystemExit("tarnwick-pack or the launcher runtime is missing: run scripts/build first")
    run(["cmake", "-S", str(BENCH), "-B", str(OUT), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'mingw-w64-x86_64.cmake'}",
         f"-DZSTD_SOURCE_DIR={ZSTD_SOURCE}"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", str(OUT), "-j", "2"], stdout=subprocess.DEVNULL)


def machine_info():
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(Path("/proc/meminfo").read_text().split()[1]) // (1024 * 1024)
    wine = run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    zstd = "zstd " + run(["zstd", "-V"], capture_output=True, text=True).stdout.split(" v")[1].split(",")[0]
    return {"cpu": cpu, "cores": os.cpu_count(), "mem_gib": mem, "kernel": platform.release(),
            "wine": wine, "zstd": zstd, "date": time.strftime("%Y-%m-%d %H:%M %Z"),
            "load_start": os.getloadavg()[0]}


def main():
    t0 = time.perf_counter()
    results = {"machine": None, "payloads": {}, "packing": {}, "tradeoff": {}, "native": {}}
    log("== building bench programs")
    build_programs()
    results["machine"] = machine_info()
    payload_root = OUT / "payloads"
    run([sys.executable, str(BENCH / "make_payloads.py"), str(BIN / "bench_module.dll"), str(payload_root)],
        stdout=subprocess.DEVNULL)
    for d in (SCRATCH, CACHE, OUT / "exe", OUT / "streams"):
        d.mkdir(parents=True, exist_ok=True)
    if TEMP.exists():
        shutil.rmtree(TEMP)
    TEMP.mkdir()

    # ---- packing (5) and the default blobs ---------------------------------
    blobs, frames, streams = {}, {}, {}
    for name, (folder, module, _, _, stream_size) in PAYLOADS.items():
        src = payload_root / folder
        wlog = fitted_window_log(stream_size)
        blob = OUT / f"{name}.blob"
        stream = OUT / "streams" / f"{name}.bin"
        compare = name == "small" or os.environ.get("BENCH_PACK_LARGE") == "1"
        # One frame, as the zstd tool makes it (frames.py measures the frames).
        pack_cmd = [str(PACK), "blob", str(src), "--module", module, "--single-frame", "-o", str(blob)]
        if compare:
            log(f"== packing {name}: tarnwick-pack blob vs zstd -19 -T{THREADS} (window log {wlog})")
            # The entry stream for zstd: decoded from a first packer run.
            run(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            frame = frame_of_blob(blob)
            with open(stream, "wb") as f:
                run(["zstd", "-d", "-q", "-c"], input=frame, stdout=f)
            zst = SCRATCH / f"{name}.host.zst"
            def pack_packer():
                return timed(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            def pack_zstd():
                with open(stream, "rb") as fin, open(zst, "wb") as fout:
                    return timed(zstd_compress_cmd(19, wlog), stdin=fin, stdout=fout)
            r = alternate({"tarnwick-pack": pack_packer, "zstd": pack_zstd})
            frame = frame_of_blob(blob)
            zframe = zst.read_bytes()
            results["packing"][name] = {
                "packer": stats([m["s"] for m in r["tarnwick-pack"]]),
                "zstd": stats([m["s"] for m in r["zstd"]]),
                "packer_frame": len(frame), "zstd_frame": len(zframe), "identical": frame == zframe,
                "wlog": wlog, "stream": stream_size}
            zst.unlink()
        else:
            key = hashlib.sha256((sha256_file(PACK) + "".join(
                sha256_file(p) for p in sorted(src.rglob("*")) if p.is_file())).encode()).hexdigest()[:16]
            cached = CACHE / f"{name}-{key}.blob"
            if cached.exists():
                log(f"== packing {name}: reusing {cached.name}")
                shutil.copyfile(cached, blob)
                pack_s = json.loads((CACHE / f"{name}-{key}.json").read_text())["s"]
            else:
                log(f"== packing {name} (one run, not compared)")
                pack_s = timed(pack_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)["s"]
                shutil.copyfile(blob, cached)
                (CACHE / f"{name}-{key}.json").write_text(json.dumps({"s": pack_s}))
            frame = frame_of_blob(blob)
            if not stream.exists() or stream.stat().st_size != stream_size:
                with open(stream, "wb") as f:
                    run(["zstd", "-d", "-q", "-c"], input=frame, stdout=f)
            results["packing"][name] = {"packer_single_s": pack_s, "packer_frame": len(frame),
                                        "wlog": wlog, "stream": stream_size}
        assert stream.stat().st_size == stream_size
        blobs[name], streams[name] = blob, stream
        frames[name] = SCRATCH / f"{name}.zst"
        frames[name].write_bytes(frame)

    exes = {}
    for name, (_, _, program, subsystem, _) in PAYLOADS.items():
        exes[name] = OUT / "exe" / f"{program}.exe"
        run([str(PACK), "exe", "--blob", str(blobs[name]), "--name", program, subsystem, "-o", str(exes[name]),
             "--runtime", str(RUNTIME)], stdout=subprocess.DEVNULL)

    log("== starting wineserver (own prefix in build/bench)")
    wine_start()
    try:
        # ---- end to end (1), codec limit (2), start latency (3) ------------
        for name in PAYLOADS:
            log(f"== {name}: launcher vs zstd.exe (to file, to NUL), {WARMUP}+{RUNS} rounds")
            r = alternate({
                "launcher": lambda: launcher_run(exes[name]),
                "zstd_file": lambda: zstd_exe_to_file(frames[name]),
                "zstd_nul": lambda: zstd_exe_to_nul(frames[name]),
                "empty": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle"),
            })
            # zstd.exe decodes the very same frame to the very same bytes.
            target = TEMP / "check.bin"
            drive(f"{win(BIN / 'zstd.exe')} -q -d -f {win(frames[name])} -o {win(target)}")
            assert sha256_file(target) == sha256_file(streams[name])
            target.unlink()
            # ---- peak working set (4): separate runs, sampled ------------------
            log(f"== {name}: peak working set (sampled runs)")
            mem = alternate({
                "launcher": lambda: launcher_run(exes[name], sample=True),
                "zstd_file": lambda: drive(
                    f"{win(BIN / 'zstd.exe')} -q -d -f --no-sparse {win(frames[name])} -o {win(SCRATCH / 'm.bin')}",
                    sample=True),
                "idle": lambda: drive(f"{win(BIN / 'bench_driver.exe')} --idle 300", sample=True),
            }, runs=3, warmup=0)
            (SCRATCH / "m.bin").unlink(missing_ok=True)
            results["payloads"][name] = {
                "e2e": stats([m["s"] for m in r["launcher"]]),
                "latency": stats([m["latency"] for m in r["launcher"]]),
                "zstd_file": stats([m["s"] for m in r["zstd_file"]]),
                "zstd_nul": stats([m["s"] for m in r["zstd_nul"]]),
                "empty": stats([m["s"] for m in r["empty"]]),
                "parent_peak": stats([m["peak"] for m in mem["launcher"]]),
                "child_peak": stats([m["child_peak"] for m in mem["launcher"]]),
                "zstd_peak": stats([m["peak"] for m in mem["zstd_file"]]),
                "idle_peak": stats([m["peak"] for m in mem["idle"]]),
                "frame": frames[name].stat().st_size,
                "wlog": fitted_window_log(PAYLOADS[name][4]),
            }

        # ---- trade-off: level and window ------------------------------------
        for name, cells in CELLS.items():
            log(f"== {name}: level/window trade-off ({len(cells)} cells)")
            cell_exes, rows = {}, {}
            program, subsystem = PAYLOADS[name][2], PAYLOADS[name][3]
            for level, wlog in cells:
                label = f"L{level} w{wlog}"
                default = (level, wlog) == (19, fitted_window_log(PAYLOADS[name][4]))
                fpath = CACHE / f"{name}-{sha256_file(streams[name])[:12]}-L{level}-w{wlog}-check.zst"
                tpath = fpath.with_suffix(".json")
                if default:
                    fpath.write_bytes(frames[name].read_bytes())
                    pack_s = None
                elif fpath.exists() and tpath.exists():
                    pack_s = json.loads(tpath.read_text())["s"]
                else:
                    log(f"   compressing {label}")
                    with open(streams[name], "rb") as fin, open(fpath, "wb") as fout:
                        pack_s = timed(zstd_compress_cmd(level, wlog), stdin=fin, stdout=fout)["s"]
                    tpath.write_text(json.dumps({"s": pack_s}))
                frame = fpath.read_bytes()
                # Frame header descriptor: only the content checksum flag.
                assert frame[4] == 0x04 and frame[5] == ((wlog - 10) << 3), f"{label}: unexpected frame header"
                cblob = SCRATCH / f"cell-{name}-{label.replace(' ', '')}.blob"
                cblob.write_bytes(blob_from_frame(frame))
                exe = OUT / "exe" / f"cell-{name}-L{level}-w{wlog}.exe"
                run([str(PACK), "exe", "--blob", str(cblob), "--name", program, subsystem, "-o", str(exe),
                     "--runtime", str(RUNTIME)], stdout=subprocess.DEVNULL)
                cell_exes[label] = exe
                rows[label] = {"level": level, "wlog": wlog, "frame": len(frame), "pack_single_s": pack_s,
                               "default": default}
            r = alternate({label: (lambda e=exe: launcher_run(e)) for label, exe in cell_exes.items()})
            mem = alternate({label: (lambda e=exe: launcher_run(e, sample=True)) for label, exe in cell_exes.items()},
                            runs=2, warmup=0)
            for label in rows:
                rows[label]["e2e"] = stats([m["s"] for m in r[label]])
                rows[label]["parent_peak"] = stats([m["peak"] for m in mem[label]])
            results["tradeoff"][name] = rows
    finally:
        wine_stop()

    # ---- native Linux context (6) ---------------------------------------------
    for name, (folder, _, _, _, stream_size) in PAYLOADS.items():
        log(f"== {name}: native tar+zstd extraction vs zstd -d")
        wlog = fitted_window_log(stream_size)
        src = payload_root / folder
        archive = CACHE / f"{name}-{sha256_file(streams[name])[:12]}.tar.zst"
        if not archive.exists():
            tar = run(["tar", "-C", str(src), "--sort=name", "-cf", "-", "."], capture_output=True).stdout
            with open(archive, "wb") as fout:
                run(zstd_compress_cmd(19, wlog), input=tar, stdout=fout)
        dest = SCRATCH / "native"

        def tar_x():
            if dest.exists():
                shutil.rmtree(dest)
            dest.mkdir()
            res = timed(["tar", "--zstd", "-xf", str(archive), "-C", str(dest)])
            shutil.rmtree(dest)
            return res

        def zstd_file():
            res = timed(["zstd", "-q", "-d", "-f", str(frames[name]), "-o", str(SCRATCH / "native.bin")])
            (SCRATCH / "native.bin").unlink()
            return res

        r = alternate({"tar": tar_x, "zstd_file": zstd_file,
                       "zstd_null": lambda: timed(["zstd", "-q", "-d", "-f", str(frames[name]), "-o", "/dev/null"])})
        results["native"][name] = {k: stats([m["s"] for m in v]) for k, v in r.items()}
        results["native"][name]["archive"] = archive.stat().st_size

    results["machine"]["load_end"] = os.getloadavg()[0]
    results["machine"]["bench_s"] = time.perf_counter() - t0
    (OUT / "results.json").write_text(json.dumps(results, indent=1))
    run([sys.executable, str(BENCH / "report.py"), str(OUT / "results.json"), str(BENCH)])
    log(f"== done in {results['machine']['bench_s']:.0f} s; bench/README.md and bench/e2e_vs_codec.png written")


if __name__ == "__main__":
    main()
