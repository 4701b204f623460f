#!/usr/bin/env python3
"""The bench suite: every benchmark whose page is kept in bench/, by name.

    bench/run                   every entry, in the table's order
    bench/run NAME ...          those entries
    bench/run NAME -- ARGS      one entry, its script's own arguments
    bench/run --list            the entries, what each measures, its pages
    bench/run --dry-run [NAME]  what would run, without running it
    bench/run --quick NAME      fewest rounds: whether it starts and its plumbing works
    bench/run --publish NAME    copies the entry's last result into its tracked page(s)

A run writes under build/bench/pages only; the tracked pages in bench/
change only by --publish. An entry either writes whole pages (`pages`), or
prints a table (`printed`), which is kept as build/bench/pages/NAME.md and
published between the page's two marker lines (see MARKERS).

To add a benchmark: one Entry in SUITE below.
"""
import fcntl
import os
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from helpers import BENCH, OUT, PACK, PAGES, ROOT, RUNTIME  # noqa: E402

WINE_TOOLS = ("wine", "wineserver", "cmake", "ninja", "x86_64-w64-mingw32-gcc-win32")
ONE_ROUND = {"BENCH_RUNS": "1"}

# The lines between which a printed entry's output stands in its page.
MARKERS = ("<!-- bench/run {name}: printed results from here -->", "<!-- bench/run {name}: to here -->")


@dataclass
class Entry:
    name: str
    what: str
    script: str                      # in bench/: a Python script or an executable
    args: list = field(default_factory=list)
    pages: tuple = ()                # files the script writes with write_page()
    printed: bool = False            # what it prints is the result: build/bench/pages/NAME.md
    marked: str = ""                 # the page whose marked part --publish replaces with it
    tools: tuple = WINE_TOOLS
    quick: dict = field(default_factory=dict)   # environment of --quick
    quick_args: list = None          # arguments of --quick (default: args)
    needs_args: str = ""             # what the caller must give after --; not run by default
    packages: dict = field(default_factory=dict)  # tool -> Debian package, installed when missing


SUITE = [
    Entry("e2e", "end to end against the codec's limit, packing against the zstd tool, the encoder's trade-off",
          "bench.py", pages=("E2E_VS_CODEC.md", "e2e_vs_codec.png"),
          tools=WINE_TOOLS + ("zstd", "tar", "gnuplot"), packages={"gnuplot": "gnuplot-nox"}, quick=ONE_ROUND),
    Entry("frames", "the multi-frame layout against the single frame", "frames.py", pages=("FRAMES.md",),
          quick=ONE_ROUND),
    Entry("stages", "a run stage by stage, before and after (stamped runtimes)", "stages.py",
          pages=("STAGES.md", "stages.svg"), tools=WINE_TOOLS + ("git", "zstd"), quick=ONE_ROUND),
    Entry("frame_stages", "the multi-frame layout stage by stage (the multi-frame section of STAGES.md)",
          "frame_stages.py", pages=("STAGES.md",), quick=ONE_ROUND),
    Entry("many_files", "1,404 and 5,000 files against the floor program, phase by phase", "many_files.py",
          pages=("MANY_FILES.md", "many_files.svg"),
          tools=("wine", "wineserver", "cmake", "ninja", "x86_64-w64-mingw32-g++-win32", "/usr/bin/python3.11"),
          quick=dict(ONE_ROUND, MANY_FILES="files1404", MANY_FILES_BEFORE="")),
    Entry("many_files_cpus", "the 1,404-file folder on two processors and on all, the whole of Wine under taskset",
          "many_files_cpus.py", printed=True, marked="MANY_FILES_CPUS.md",
          tools=("wine", "wineserver", "taskset", "cmake", "ninja", "x86_64-w64-mingw32-g++-win32",
                 "/usr/bin/python3.11"), quick=dict(ONE_ROUND, MANY_FILES_CPUS_BEFORE="")),
    Entry("payload_size", "payload size against xz -9e for each layout, and the per-run start of each",
          "payload_size.py", pages=("PAYLOAD_SIZE.md",), tools=WINE_TOOLS + ("xz",), quick=ONE_ROUND),
    Entry("removal_steps", "the run directory's removal call by call", "removal_steps.py",
          pages=("REMOVAL_STEPS.md",), tools=WINE_TOOLS + ("git", "x86_64-w64-mingw32-g++-win32"),
          quick=dict(ONE_ROUND, REMOVAL_VARIANTS="floor after")),
    Entry("kept_stages", "a later kept start stamp by stamp", "kept_stages.py", pages=("KEPT_STAGES.md",),
          quick=ONE_ROUND),
    Entry("kept_start", "kept mode: first, later and content-checked starts against a per-run start",
          "kept_start.py", printed=True, marked="KEPT_START.md", quick=ONE_ROUND, quick_args=["small"]),
    Entry("program_start", "a program packed as it is (exe --run) against it started directly",
          "program_start.py", printed=True, marked="PROGRAM_START.md", quick=ONE_ROUND, quick_args=["small"]),
    Entry("trace_off", "what the trace costs when it is off", "trace_off.py", printed=True, marked="TRACE_OFF.md",
          quick=ONE_ROUND),
    Entry("pack_memory", "packing time and peak memory of two packers (PACK_MEMORY_BEFORE, default this one)",
          "pack_memory.py", args=[os.environ.get("PACK_MEMORY_BEFORE", str(PACK)), str(PACK), str(RUNTIME)],
          printed=True, marked="PACK_MEMORY.md", tools=(), quick_args=[str(PACK), str(PACK), str(RUNTIME), "16"]),
    Entry("gui_exit", "a GUI launcher's end as a caller reading its pipes sees it, in fresh prefixes",
          "gui_exit_fresh_prefix.sh", printed=True, tools=("wine", "wineserver"),
          needs_args="EXE... (launchers built with --gui)"),
    Entry("before_after", "this tree against an earlier revision (BEFORE_REV), end to end and kept later starts",
          "before_after.py", printed=True, tools=WINE_TOOLS + ("git",), quick=ONE_ROUND),
]


def entry_named(name):
    for e in SUITE:
        if e.name == name:
            return e
    raise SystemExit(f"bench/run: no benchmark named {name!r}; bench/run --list names them")


def command_of(e, args, quick):
    script = BENCH / e.script
    chosen = args if args else (e.quick_args if quick and e.quick_args is not None else e.args)
    prefix = [sys.executable] if e.script.endswith(".py") else []
    return prefix + [str(script), *chosen]


def missing_tools(e):
    """The tools that are not there, once those of a Debian package have
    been installed."""
    for tool, package in e.packages.items():
        if shutil.which(tool) is None:
            print(f"== installing {package} (for {tool})", file=sys.stderr, flush=True)
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            install = ["apt-get", "install", "-y", "-q", package]
            if subprocess.run(install, env=env, stdout=subprocess.DEVNULL).returncode != 0:
                subprocess.run(["apt-get", "update", "-q"], env=env, stdout=subprocess.DEVNULL)
                subprocess.run(install, env=env, stdout=subprocess.DEVNULL)
    return [t for t in e.tools if shutil.which(t) is None]


def run_entry(e, args, quick, dry_run):
    if e.needs_args and not args:
        raise SystemExit(f"bench/run {e.name}: give {e.needs_args} after --, e.g. bench/run {e.name} -- ...")
    command = command_of(e, args, quick)
    env = dict(os.environ, **(e.quick if quick else {}))
    out = PAGES / f"{e.name}.md" if e.printed else None
    shown = " ".join(f"{k}={v}" for k, v in (e.quick if quick else {}).items())
    print(f"== {e.name}: {shown + ' ' if shown else ''}{' '.join(command)}"
          + (f" > {out.relative_to(ROOT)}" if out else ""), file=sys.stderr, flush=True)
    if dry_run:
        return 0
    missing = missing_tools(e)
    if missing:
        print(f"bench/run {e.name}: missing {', '.join(missing)}: install it", file=sys.stderr)
        return 1
    PAGES.mkdir(parents=True, exist_ok=True)
    # A quick run's figures are not for a page: --publish refuses them.
    quick_mark = PAGES / f"{e.name}.quick"
    quick_mark.unlink(missing_ok=True)
    if out is None:
        code = subprocess.run(command, env=env, cwd=ROOT).returncode
    else:
        partial = out.with_suffix(".partial")
        with open(partial, "w") as f:
            code = subprocess.run(command, env=env, cwd=ROOT, stdout=f).returncode
        if code == 0:
            partial.replace(out)
            where = (f"bench/run --publish {e.name} puts it into bench/{e.marked}" if e.marked
                     else "no page takes it as it is")
            print(f"== {out.relative_to(ROOT)} written ({where})", file=sys.stderr)
    if quick:
        quick_mark.write_text("the last run of this benchmark was bench/run --quick\n")
    return code


def publish(e):
    """Copies the entry's last result into bench/; says what it did."""
    if (PAGES / f"{e.name}.quick").exists():
        raise SystemExit(f"bench/run --publish {e.name}: its last run was --quick, whose figures are no "
                         f"measurement; run bench/run {e.name} first")
    if e.marked:
        result = PAGES / f"{e.name}.md"
        if not result.exists():
            raise SystemExit(f"bench/run --publish {e.name}: no result in {result.relative_to(ROOT)}; "
                             f"run bench/run {e.name} first")
        page = BENCH / e.marked
        begin, end = (m.format(name=e.name) for m in MARKERS)
        text = page.read_text()
        if text.count(begin) != 1 or text.count(end) != 1 or text.index(begin) > text.index(end):
            raise SystemExit(f"bench/run --publish {e.name}: bench/{e.marked} needs the lines\n  {begin}\n  {end}\n"
                             "once each, around the part that the printed results replace")
        head, rest = text.split(begin, 1)
        tail = rest.split(end, 1)[1]
        page.write_text(f"{head}{begin}\n{result.read_text().strip()}\n{end}{tail}")
        print(f"bench/{e.marked}: its printed results replaced by {result.relative_to(ROOT)}")
        return
    if not e.pages:
        raise SystemExit(f"bench/run --publish {e.name}: no page takes its printed results as they are "
                         f"(build/bench/pages/{e.name}.md); a page of it is written by hand")
    missing = [p for p in e.pages if not (PAGES / p).exists()]
    if missing:
        raise SystemExit(f"bench/run --publish {e.name}: no result for {', '.join(missing)} in "
                         f"{PAGES.relative_to(ROOT)}; run bench/run {e.name} first")
    for p in e.pages:
        shutil.copyfile(PAGES / p, BENCH / p)
        print(f"bench/{p}: copied from {(PAGES / p).relative_to(ROOT)}")


def list_suite():
    for e in SUITE:
        pages = ", ".join(e.pages) or (f"{e.marked} (its marked part)" if e.marked else f"{e.name}.md, printed")
        extra = f"; needs {e.needs_args}" if e.needs_args else ""
        print(f"{e.name:14} {e.what} -> {pages}{extra}")


def main(argv):
    args = []
    if "--" in argv:
        at = argv.index("--")
        argv, args = argv[:at], argv[at + 1:]
    flags = {a for a in argv if a.startswith("--")}
    names = [a for a in argv if not a.startswith("--")]
    unknown = flags - {"--list", "--dry-run", "--quick", "--publish"}
    if unknown:
        raise SystemExit(f"bench/run: unknown option {sorted(unknown)[0]}; see bench/README.md")
    if "--list" in flags:
        list_suite()
        return 0
    if "--publish" in flags:
        if not names:
            raise SystemExit("bench/run --publish NAME...: name the benchmarks whose results go into their pages")
        for name in names:
            publish(entry_named(name))
        return 0
    if args and len(names) != 1:
        raise SystemExit("bench/run NAME -- ARGS: arguments go to one benchmark")
    chosen = [entry_named(n) for n in names] if names else [e for e in SUITE if not e.needs_args]
    if "--dry-run" not in flags:
        # One run at a time: every benchmark starts and ends the bench
        # prefix's wineserver.
        OUT.mkdir(parents=True, exist_ok=True)
        lock = open(OUT / "bench.lock", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise SystemExit("bench/run: another bench run is going on in this clone (build/bench/bench.lock); "
                             "one at a time, as each ends the bench prefix's wineserver")
    failed = []
    for e in chosen:
        if run_entry(e, args, "--quick" in flags, "--dry-run" in flags) != 0:
            failed.append(e.name)
    if failed:
        print(f"bench/run: failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
