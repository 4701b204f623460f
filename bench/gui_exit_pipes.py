#!/usr/bin/env python3
"""A GUI launcher's end under Wine, seen from a caller that reads its output
through pipes: for each run, when the process ended and when each pipe
reached end of file, and which Windows processes of the prefix still run at
the end and two seconds later (the session's desktop process, explorer.exe,
is the one to watch: it inherits the standard error of the process that made
the session's first window).

usage: bench/gui_exit_pipes.py PREFIX EXE [RUNS] [end-server]
  PREFIX      a Wine prefix made as the tests make theirs (wineboot -i, the
              crash debugger off); its wineserver kept running (-p)
  EXE         a launcher built with --gui
  end-server  ends the wineserver after each run (wineserver -k, -w)
A pipe still open 30 s after the start is reported as open.
"""
import os
import select
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import helpers  # noqa: E402

HANG_GUARD_S = 30


def prefix_processes(prefix):
    """'pid:state:command line' of the processes whose environment names prefix."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            args = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace").strip()
            environ = (entry / "environ").read_bytes()
            state = (entry / "stat").read_text().split()[2]
        except OSError:
            continue
        if prefix.encode() in environ and ".exe" in args.lower():
            found.append(f"{entry.name}:{state}:{args[:70]}")
    return found


def one_run(env, exe):
    start = time.monotonic()
    proc = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pipes = {proc.stdout.fileno(): "stdout", proc.stderr.fileno(): "stderr"}
    eof, ended = {}, None
    while pipes and time.monotonic() - start < HANG_GUARD_S:
        ready, _, _ = select.select(list(pipes), [], [], 0.01)
        for fd in ready:
            if not os.read(fd, 65536):
                eof[pipes.pop(fd)] = time.monotonic() - start
        if ended is None and proc.poll() is not None:
            ended = time.monotonic() - start
    proc.wait()
    if ended is None:
        ended = time.monotonic() - start
    return proc.returncode, ended, eof, sorted(pipes.values())


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    prefix, exe = str(Path(sys.argv[1]).resolve()), sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    end_server = len(sys.argv) > 4 and sys.argv[4] == "end-server"
    env = helpers.wine_env(prefix)
    for i in range(runs):
        code, ended, eof, still_open = one_run(env, exe)
        eof_text = ", ".join(f"{name} {at:.3f}" for name, at in sorted(eof.items()))
        print(f"run {i}: exit {code}, ended at {ended:.3f} s, end of file: {eof_text or '-'}, "
              f"open after {HANG_GUARD_S} s: {still_open or '-'}")
        print("  at the end:", prefix_processes(prefix))
        time.sleep(2)
        print("  2 s later:", prefix_processes(prefix))
        if end_server:
            subprocess.run(["wineserver", "-k"], env=env)
            subprocess.run(["wineserver", "-w"], env=env)


if __name__ == "__main__":
    main()
