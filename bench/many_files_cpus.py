#!/usr/bin/env python3
"""The 1,404-file folder on a given set of processors: the floor
(bench/floor.c) against a per-run start of this tree's launcher and of an
earlier revision's, with the wineserver's own processor time per run. For
each processor set the whole of Wine runs on those processors only: this
script starts itself again under `taskset -c SET`, so that the bench's own
wineserver (started by helpers.wine_start in build/bench/wineprefix) and
every Wine process inherit the set. Run by bench/run many_files_cpus;
writes build/bench/many_files_cpus/results.json and results.md (the figures
that bench/many_files_notes.md quotes).

Per round, in an order that rotates round by round:
  floor     floor.exe on the folder (its make and delete phases)
  launcher  a console launcher of this tree (packer's defaults), per-run start
  stamped   the same blob in a launcher of this tree with stage stamps
  before    the same blob in a stamped launcher of MANY_FILES_CPUS_BEFORE

Environment:
  BENCH_RUNS=N                counted rounds per processor set (default 7, one more as warm-up)
  MANY_FILES_CPUS=0,1;all     the processor sets, ';' between them ("all": no limit)
  MANY_FILES_CPUS_BEFORE=REV  the revision shown beside (default 403b0a6; empty: none)
  MANY_FILES_FOLDER=files1404 the folder (files1404 or files5000)
  MANY_FILES_CPUS_TREES=NAME=DIR;...  more source trees, each as a stamped
                              launcher beside (an experiment's copy of the tree)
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
import many_files  # noqa: E402
import many_files_report  # noqa: E402
import stages  # noqa: E402
from helpers import BIN, OUT, PREFIX, RUNTIME, SCRATCH, TEMP, alternate, log, run, stats  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "7"))
CPU_SETS = os.environ.get("MANY_FILES_CPUS", "0,1;all").split(";")
BEFORE = os.environ.get("MANY_FILES_CPUS_BEFORE", "403b0a6")
FOLDER = os.environ.get("MANY_FILES_FOLDER", "files1404")
WORK = OUT / "many_files_cpus"
TICKS = os.sysconf("SC_CLK_TCK")


def wineserver_pid():
    """The bench prefix's wineserver (the one helpers.wine_start started)."""
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            if not os.path.basename(os.readlink(proc / "exe")).startswith("wineserver"):
                continue
            if f"WINEPREFIX={PREFIX}".encode() in (proc / "environ").read_bytes().split(b"\0"):
                return int(proc.name)
        except OSError:
            continue
    raise SystemExit("many_files_cpus: the bench's wineserver is not running")


def cpu_ms(pid):
    """User and system time of a process so far, in milliseconds."""
    fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / TICKS


def with_server_time(measure, pid):
    def measured():
        before = cpu_ms(pid)
        m = measure()
        m["server_cpu"] = cpu_ms(pid) - before
        return m
    return measured


def inner(cpu_set, out):
    """One processor set: this process already runs on it."""
    runtimes = json.loads(os.environ["MANY_FILES_CPUS_RUNTIMES"])
    blob = Path(os.environ["MANY_FILES_CPUS_BLOB"])
    exe = WORK / "exe"
    exes = {"launcher": many_files.pack(blob, exe / "plain" / f"{many_files.PROGRAM}.exe", RUNTIME),
            "stamped": many_files.pack(blob, exe / "stamped" / f"{many_files.PROGRAM}.exe",
                                       Path(runtimes["after"]))}
    for name in runtimes:
        if name not in ("after", "before"):
            exes[name] = many_files.pack(blob, exe / name / f"{many_files.PROGRAM}.exe", Path(runtimes[name]))
    if "before" in runtimes:
        exes["before"] = many_files.pack(blob, exe / "before" / f"{many_files.PROGRAM}.exe", Path(runtimes["before"]),
                                         packer=Path(os.environ["MANY_FILES_CPUS_BEFORE_PACKER"]))
    folder = many_files.MANY / FOLDER
    helpers.wine_start()
    try:
        pid = wineserver_pid()
        commands = {
            "floor": lambda: many_files.floor_run(folder),
            "launcher": lambda: many_files.launcher_run(exes["launcher"]),
            "stamped": lambda: many_files.stamped_run(exes["stamped"]),
        }
        for name in exes:
            if name not in ("launcher", "stamped"):
                commands[name] = lambda name=name: many_files.stamped_run(exes[name])
        commands = {name: with_server_time(measure, pid) for name, measure in commands.items()}
        log(f"== {FOLDER} on processors {cpu_set} ({len(os.sched_getaffinity(0))}): "
            f"{', '.join(commands)}; 1+{RUNS} rounds")
        r = alternate(commands, runs=RUNS)
    finally:
        helpers.wine_stop()
    Path(out).write_text(json.dumps({name: many_files.summarise(ms) for name, ms in r.items()}))


def cell(c, digits=0):
    return f"{c['median']:.{digits}f} [{c['min']:.{digits}f}–{c['max']:.{digits}f}]"


def stamped_names(v):
    """The stamped launchers of a set: this tree's, the experiments', the earlier revision's."""
    return [n for n in v if n not in ("floor", "launcher", "count")]


def report(results):
    m = results["machine"]
    sets = results["sets"]
    names = stamped_names(next(iter(sets.values())))
    lines = [f"# {FOLDER} by processor set", "",
             f"{m['cpu']}, {m['cores']} processors; {m['wine']}; {m['date']}; load (1 min) {m['load_start']:.1f} at "
             f"the start, {m['load_end']:.1f} at the end. Milliseconds, median [min–max] of {results['runs']} rounds; ratios "
             "are of medians; server: the wineserver's processor time during the run; \"stamped\" is this tree"
             + (f", \"before\" {BEFORE}" if BEFORE else "") + ".", "",
             "| processors | floor: make + delete | server | launcher | / floor | server | "
             + " | ".join(f"{n} | / floor" for n in names) + " |",
             "|---|---:|---:|---:|---:|---:|" + "---:|---:|" * len(names)]
    for cpu_set, v in sets.items():
        floor = v["floor"]["make"]["median"] + v["floor"]["delete"]["median"]
        row = (f"| {cpu_set} ({v['count']}) | {floor:.0f} ({v['floor']['make']['median']:.0f} + "
               f"{v['floor']['delete']['median']:.0f}) | {v['floor']['server_cpu']['median']:.0f} | "
               f"{cell(v['launcher']['e2e'])} | **{v['launcher']['e2e']['median'] / floor:.2f}** | "
               f"{v['launcher']['server_cpu']['median']:.0f} |")
        for n in names:
            row += f" {cell(v[n]['e2e'])} | {v[n]['e2e']['median'] / floor:.2f} |"
        lines.append(row)
    lines += ["", "Phases of the stamped launchers (medians; the last row is the wineserver's processor time):", "",
              "| phase | " + " | ".join(f"{s}: {n}" for s in sets for n in names) + " |",
              "|---|" + "---:|" * (len(sets) * len(names))]
    for key, text in PHASES + [("server_cpu", "wineserver's processor time")]:
        lines.append(f"| {text} |" + "".join(f" {v[n][key]['median']:.0f} |" for v in sets.values() for n in names))
    return "\n".join(lines) + "\n"


# The phases of a per-run start, the summed worker times after the wall
# time, the end to end last.
PHASES = (many_files_report.PHASES[:4] + [(k, f"summed over the workers: {t}") for k, t in many_files_report.SUMS]
          + many_files_report.PHASES[4:] + [("e2e", "end to end")])


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
        return
    t0 = time.perf_counter()
    log("== building bench programs, the folder and stamped runtimes")
    helpers.build_programs()
    machine = helpers.machine_info()
    run([sys.executable, str(helpers.ROOT / "bench" / "make_many_files.py"), str(BIN / "bench_module.dll"),
         str(many_files.MANY)], stdout=subprocess.DEVNULL)
    trees = {"after": helpers.ROOT}
    if BEFORE:
        trees["before"] = stages.tree_of(BEFORE, "cpus-before")
    for pair in filter(None, os.environ.get("MANY_FILES_CPUS_TREES", "").split(";")):
        name, _, tree = pair.partition("=")
        trees[name] = Path(tree)
    runtimes = stages.build_runtimes(trees, out=WORK / "stages")
    env = dict(os.environ, MANY_FILES_CPUS_RUNTIMES=json.dumps({k: str(v) for k, v in runtimes.items()}))
    if BEFORE:
        env["MANY_FILES_CPUS_BEFORE_PACKER"] = str(stages.build_packer(trees["before"], "cpus-before"))
    for d in (SCRATCH, helpers.CACHE, WORK):
        d.mkdir(parents=True, exist_ok=True)
    shutil.rmtree(TEMP, ignore_errors=True)
    TEMP.mkdir()
    env["MANY_FILES_CPUS_BLOB"] = str(many_files.blob_of(FOLDER))
    results = {"machine": machine, "runs": RUNS, "before": BEFORE, "folder": FOLDER, "sets": {}}
    for cpu_set in CPU_SETS:
        out = WORK / f"set-{cpu_set.replace(',', '_')}.json"
        prefix = [] if cpu_set == "all" else ["taskset", "-c", cpu_set]
        # The wineserver must start inside the set: none may be left running.
        helpers.wine_stop()
        run(prefix + [sys.executable, __file__, "--inner", cpu_set, str(out)], env=env)
        count = int(run(prefix + ["nproc"], capture_output=True, text=True).stdout)
        results["sets"][cpu_set] = dict(json.loads(out.read_text()), count=count)
    results["machine"]["load_end"] = os.getloadavg()[0]
    results["machine"]["bench_s"] = time.perf_counter() - t0
    (WORK / "results.json").write_text(json.dumps(results, indent=1))
    (WORK / "results.md").write_text(report(results))
    sys.stdout.write(report(results))
    log(f"== done in {results['machine']['bench_s'] / 60:.1f} min; {WORK / 'results.md'}")


if __name__ == "__main__":
    main()
