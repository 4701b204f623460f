#!/usr/bin/env python3
"""What the bench scripts share: the paths under build/bench, the bench
payloads, alternating rounds and their figures, the bench's own Wine prefix
and wineserver, the bench driver, and the pages. Every script of the suite
(bench/suite.py) imports this one module; none keeps a copy of these.

Pages: a script writes its page with write_page(), which puts it under
build/bench/pages, never over the tracked page in bench/; `bench/run
--publish NAME` copies it there on purpose. Notes kept by hand
(bench/*_notes.md) are read with notes().

Environment:
  BENCH_RUNS=N   counted rounds of alternate() (default 5, at least 5; some
                 scripts set their own default and floor)
"""
import hashlib
import os
import platform
import shutil
import statistics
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

PAYLOADS = {
    # name: (folder, module, program name, subsystem flag, stream size)
    "large": ("large", "tarnwick_server.dll", "tarnwick", "--gui", 105_886_756),
    "small": ("small", "tarnwick-update.dll", "tarnwick-update", "--console", 15_628_698),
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

def frame_of_blob(blob_path):
    text = run([str(PACK), "list", str(blob_path)], capture_output=True, text=True).stdout
    last = text.strip().splitlines()[-1]
    frame_size = int(last.split(" stream bytes, ")[1].split(" frame bytes")[0])
    return Path(blob_path).read_bytes()[3:3 + frame_size]


# ---- Wine ------------------------------------------------------------------

def wine_env(prefix):
    """The environment of a Wine command in `prefix`: no debug output, no
    Mono or Gecko installer."""
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


WINE_ENV = wine_env(PREFIX)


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


def check_kept_run(exe, res, base):
    """The module was loaded from a kept directory in `base` (the module's
    path says where), and the run left nothing in the bench's TEMP."""
    folder = res["module"].rpartition("\\")[0]
    if folder.rpartition("\\")[0].lower() != win(base).lower():
        raise SystemExit(f"{exe}: ran in {folder}, not in a kept directory in {win(base)}")
    if list(TEMP.iterdir()):
        raise SystemExit(f"{exe}: left {list(TEMP.iterdir())} in TEMP")


def kept_run(exe, base):
    """A kept start of exe, its kept directory in `base`, checked."""
    res = drive(win(exe), report=SCRATCH / "run_code.txt")
    check_kept_run(exe, res, base)
    return res


def payloads_and_scratch(*folders):
    """The bench payloads (returns their root), the scratch folders and the
    given ones made, TEMP emptied."""
    payload_root = make_bench_payloads()
    for d in (SCRATCH, CACHE, *folders):
        d.mkdir(parents=True, exist_ok=True)
    if TEMP.exists():
        shutil.rmtree(TEMP)
    TEMP.mkdir()
    return payload_root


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


# ---- figures -----------------------------------------------------------------

def cell(figure, digits=0, scale=1):
    """"median [min–max]" of a list of values or of a stats() figure."""
    if not isinstance(figure, dict):
        figure = stats(list(figure))
    return (f"{figure['median'] * scale:.{digits}f} "
            f"[{figure['min'] * scale:.{digits}f}–{figure['max'] * scale:.{digits}f}]")


# ---- launchers -----------------------------------------------------------------

def pack_exe(exe, name, subsystem, *inputs_and_options, packer=PACK, runtime=RUNTIME):
    """`tarnwick-pack exe` into exe: the program `name`, `subsystem` ("--gui"
    or "--console"), the inputs and options as given (a folder, or "--blob",
    BLOB)."""
    exe.parent.mkdir(parents=True, exist_ok=True)
    run([str(packer), "exe", *map(str, inputs_and_options), "--name", name, subsystem, "-o", str(exe),
         "--runtime", str(runtime)], stdout=subprocess.DEVNULL)
    return exe


# ---- pages -----------------------------------------------------------------------

PAGES = OUT / "pages"


def page_path(name):
    """Where a run writes the page `name` (e.g. "FRAMES.md")."""
    PAGES.mkdir(parents=True, exist_ok=True)
    return PAGES / name


def write_page(name, text):
    """Writes the page (or picture) `name` under build/bench/pages."""
    path = page_path(name)
    if isinstance(text, bytes):
        path.write_bytes(text)
    else:
        path.write_text(text)
    log(f"== {path.relative_to(ROOT)} written (bench/run --publish puts it into bench/)")
    return path


def current_page(name):
    """The page as a script that rewrites part of it must start from: this
    build's result if there is one, the tracked page otherwise."""
    for path in (PAGES / name, BENCH / name):
        if path.exists():
            return path.read_text()
    return ""


def notes(name):
    """The notes kept by hand in bench/ that a page ends with ("" if none)."""
    path = BENCH / name
    return path.read_text() if path.exists() else ""
