"""Console events (SIGINT to the launcher's process group, a Ctrl+C for
every process in it under Wine) at random moments of a run: during the
extraction of a large payload, as the child starts after a small one,
while the application runs, while the parent cleans up. Whatever the
moment, the launcher ends, leaves no process behind, and removes its run
directory whenever the event came after the directory was made and nothing
else held its files.

Replay: failures name the seed and the case number (TARNWICK_INTERRUPT_SEED, and
TARNWICK_INTERRUPT_CASES for a comma-separated list of case numbers); the
moments depend on timing as well, so a replay may land elsewhere.
TARNWICK_INTERRUPT_PHASES=extraction (or any of PHASES, comma-separated)
runs the cases of those phases only."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

import harness
from harness import spawn_command, win

PHASES = ("extraction", "child start", "application", "clean-up")


launcher_processes = harness.launcher_processes

# The exit codes of a process that the system's default handling of Ctrl+C
# ended: STATUS_CONTROL_C_EXIT on Windows, 0 under Wine (its default handler
# calls RtlExitUserProcess(0)). The parent's handler cleans up and leaves the
# event to it, and a child without a handler of its own ends the same way.
CONTROL_C_EXIT = 0xC000013A
SYSTEM_END_ON_CTRL_C = {CONTROL_C_EXIT, 0}


def exit_codes_after_event(seen, style):
    """The launcher's exit codes that an event in phase `seen` allows: the
    event's own (the system's end on Ctrl+C), also when the event came
    before the application began or the clean-up took the child; the
    application's when it ended first: 0 once it has ended normally, 77 when
    it ended by itself on the event. Nothing else: no 1 (a run that went on
    after the event), no error (2), no abnormal end (3), no crash."""
    codes = set(SYSTEM_END_ON_CTRL_C)
    if seen == "application" and style == "exit-on-ctrl":
        codes.add(77)
    return codes


def ended_within(proc, timeout):
    """Waits up to timeout seconds for the driver to end; True when it did."""
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        return False


def thread_states(pid):
    """What each thread of a hung process waits in, as the kernel shows it
    (state and wait channel), counted."""
    counts = {}
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/stat") as f:
                    state = f.read().rpartition(")")[2].split()[0]
                with open(f"/proc/{pid}/task/{task}/wchan") as f:
                    wchan = f.read().strip() or "-"
            except OSError:
                continue
            counts[f"{state}:{wchan}"] = counts.get(f"{state}:{wchan}", 0) + 1
    except OSError:
        return "gone"
    return ", ".join(f"{k} x{v}" for k, v in sorted(counts.items()))


def native_backtraces(pid):
    """Every thread's native backtrace (gdb, with the C library's symbols),
    or None where gdb cannot be run."""
    if shutil.which("gdb") is None:
        return None
    try:
        return subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=120).stdout
    except subprocess.TimeoutExpired:
        return None


# A thread waiting for the C library's malloc lock. The launcher, a Windows
# program, never takes it; Wine's Unix side does, and Wine's signal handlers
# call functions that take it (a Ctrl+C handler thread is created from the
# SIGINT handler; a thread ends through pthread_exit, whose first use loads
# libgcc_s). A signal that lands while the thread is inside malloc waits for
# the lock that the thread itself holds.
MALLOC_LOCK_WAIT = re.compile(r"lll_lock_wait_private \(futex=[^)]*<main_arena>\)")


def wine_malloc_deadlock(pids):
    """(bool, text): whether a thread of one of the processes waits for the C
    library's malloc lock (Wine's own deadlock, above), with every process's
    thread states and native backtraces for the record."""
    found, text = False, []
    for pid in pids:
        trace = native_backtraces(pid)
        found = found or (trace is not None and MALLOC_LOCK_WAIT.search(trace) is not None)
        text.append(f"process {pid}: {thread_states(pid)}\n{trace or '(no backtrace: gdb not available)'}")
    return found, "\n".join(text)


# A run that hangs because a process of it waits, in Wine's Unix side, for
# the C library's malloc lock, taken again by a signal handler of Wine's
# that interrupted it (seen about once in 1,000 interrupted runs): shown by
# the processes' native backtraces, printed with them, counted and bounded. Not the launcher's doing, and nothing more of
# such a run can be judged; interrupt_once reports it as the phase seen.
WINE_DEADLOCK = "hung in Wine's signal handling (malloc lock)"
WINE_DEADLOCKS_ALLOWED = 4


def wine_deadlock_shown(case, running, what):
    """Whether the backtraces of the processes still running show Wine's
    malloc lock deadlock; prints them either way, for the record."""
    found, evidence = wine_malloc_deadlock([pid for pid, _ in running])
    print(f"\n{case.name}: {what}; {evidence}", file=sys.stderr)
    return found


def end_wine_deadlock(copy, temp, problems=()):
    """Ends what is left of a run that Wine's deadlock stopped, and its files."""
    harness.end_launcher_processes(copy)
    time.sleep(0.5)
    shutil.rmtree(temp, ignore_errors=True)
    return WINE_DEADLOCK, True, list(problems)


def kill_group(proc):
    """Ends the driver's process group at once, if the driver still runs."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def big_payload(test):
    # Zeros compress to almost nothing but take a while to write. One frame,
    # read front to back (the frames that workers unpack are interrupted in
    # test_parallel_unpack).
    files = {f"big{i}.bin": bytes(50 * 1024 * 1024) for i in range(4)}
    files["sub\\small.txt"] = b"small"
    return test.pack(files, extra=("--level", "1", "--single-frame"))


def small_payload(test):
    # Unpacked within about 50 ms under Wine, so that the events of the
    # "child start" phase fall while the parent starts its child.
    files = {f"small{i}.bin": bytes(2 * 1024 * 1024) for i in range(2)}
    return test.pack(files, name="small", extra=("--level", "1"))


def interrupt_once(test, exe, phase, style, delay, index, seed, gated=False):
    """One run of a copy of exe, interrupted in the given phase after the
    given delay; returns (what was seen at the event, whether the run
    directory existed then, problems). gated: exe has the gated stub, and
    an "extraction" event comes while the start waits at its first stop."""
    case = test.dir / f"case{index}"
    case.mkdir()
    copy = case / f"int{index}.exe"
    os.link(exe, copy)
    temp = case / "temp"
    temp.mkdir()
    temp_time = harness.folder_time(temp)
    started, finished, saw = case / "started.json", case / "finished", case / "saw-event"
    if phase == "application":
        actions = f"{style}={win(saw)};sleep=60000;mark={win(finished)}"
    else:
        actions = f"mark={win(finished)}"
    trace = case / "trace.txt"
    env = {"PROBE_ACTION": actions, "PROBE_REPORT": win(started), "TEMP": win(temp), "TMP": win(temp),
           "TARNWICK_TRACE": win(trace)}
    gate = case / "gate"
    if gated:
        gate.mkdir()
        env["TARNWICK_UNPACK_GATE"] = win(gate)
    cwd = case / "cwd"
    cwd.mkdir()
    # Output goes to files: a process that outlives the launcher must not
    # keep the test waiting on a pipe.
    out_path, err_path = case / "stdout", case / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(spawn_command(case, copy, cwd=cwd, env=env),
                                stdout=out, stderr=err, start_new_session=True)
    problems = []
    seen = "never"
    try:
        reached = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and reached is None:
            if gated and (gate / "held-1").exists():
                reached = True
            elif not gated and phase in ("extraction", "child start") and list(temp.glob("onefile_*")):
                reached = True
            elif phase == "application" and started.exists():
                reached = True
            elif phase == "clean-up" and finished.exists():
                reached = True
            elif proc.poll() is not None:
                reached = False
            else:
                time.sleep(0.01)
        if reached:
            time.sleep(delay)
            made = bool(list(temp.glob("onefile_*")))
            seen = ("extraction" if not started.exists() else "application" if not finished.exists() else "clean-up")
            if proc.poll() is not None:
                seen = "after the end"
            else:
                os.killpg(proc.pid, signal.SIGINT)
        else:
            # No event is sent: the phase that it was for never came, which a
            # launcher that failed or crashed early shows this way.
            made = bool(list(temp.glob("onefile_*")))
        if not ended_within(proc, 120):
            running = launcher_processes(copy)
            if wine_deadlock_shown(case, running, "no end within 120 s of the event"):
                kill_group(proc)
                return end_wine_deadlock(copy, temp)
            problems.append(f"the launcher did not end within 120 s of the event; still running: {running}")
            kill_group(proc)
    except BaseException:
        kill_group(proc)
        raise
    run = harness.Run(proc, out_path.read_bytes(), err_path.read_bytes())
    if reached is False and harness.may_run_again(run, copy, temp, [], temp_time, trace):
        # Lost by Wine before the launcher started: the same case once more.
        shutil.rmtree(case)
        return interrupt_once(test, exe, phase, style, delay, index, seed, gated)
    if seen == "after the end":
        # The run ended before the event: it must have ended as a normal run.
        allowed = {0}
    else:
        allowed = exit_codes_after_event(seen, style)
    if seen == "never":
        problems.append(f"the phase never came; the launcher ended with {run.exit_code}, stdout {run.stdout[-300:]!r}, "
                        f"stderr {run.stderr[-300:]!r}")
    elif (run.exit_code not in allowed or run.stderr or run.stdout.strip()):
        problems.append(f"exit code {run.exit_code} (expected one of {sorted(allowed)}), "
                        f"stdout {run.stdout[-300:]!r}, stderr {run.stderr[-300:]!r}")
    # Nothing starts once an event has cut the unpacking short (the trace
    # says both).
    lines = trace.read_text(errors="replace").splitlines() if trace.exists() else []
    cut = next((i for i, line in enumerate(lines) if "cut short by a console event" in line), None)
    if cut is not None and any(" started, process " in line for line in lines[cut:]):
        problems.append("the application was started after a console event had cut the unpacking short: "
                        + " | ".join(lines[cut:cut + 6]))
    # A child that ignores the event is terminated 5 s after it: allow for that.
    left = []
    for _ in range(150):
        left = launcher_processes(copy)
        if not left:
            break
        time.sleep(0.1)
    stdout, stderr = out_path.read_bytes()[-300:], err_path.read_bytes()[-300:]
    if left and wine_deadlock_shown(case, left, "left running after the launcher ended"):
        # The launcher's own end was judged above.
        return end_wine_deadlock(copy, temp, problems)
    if left:
        problems.append(f"launcher processes left running after the launcher ended: {left}; "
                        f"application started: {started.exists()}; stdout {stdout!r}, stderr {stderr!r}")
        for pid, _ in left:
            os.kill(pid, signal.SIGKILL)
    if (made or seen == "after the end") and list(temp.iterdir()):
        problems.append(f"run directory left: {sorted(str(p.relative_to(temp)) for p in temp.rglob('*'))[:8]}; "
                        f"stdout {stdout!r}, stderr {stderr!r}")
    outside = [p.name for p in temp.iterdir() if not p.name.startswith("onefile_")]
    if outside:
        problems.append(f"written outside the run directory: {outside}")
    label = f"seed={seed} case={index} phase={phase} seen={seen} delay={delay:.3f}s"
    return seen, made, [f"{label}: {p}" for p in problems]


# Where each phase's events fall after its sign: a delay from 0 to this.
DELAY_RANGE = {"extraction": 0.4, "child start": 0.12, "application": 0.4, "clean-up": 0.03}
# Cases more for a phase that no event of the campaign hit: its moments
# depend on the machine's speed, so each of these halves the delay while
# the events land after the phase.
EXTRA_CASES = 8


def campaign(test, seed, per_phase, phases=None):
    """per_phase cases in each phase (those of TARNWICK_INTERRUPT_PHASES, a
    comma-separated list, when set). Every case must end as its phase allows,
    and every phase of the run must have been hit by at least one event (the
    event of the "child start" phase lands while the parent starts its child,
    before the application has begun, which the test sees as "extraction");
    a phase that none hit gets up to EXTRA_CASES more, each judged alike."""
    if phases is None:
        chosen = os.environ.get("TARNWICK_INTERRUPT_PHASES")
        phases = tuple(chosen.split(",")) if chosen else PHASES
    rng = random.Random(seed)
    small, big = small_payload(test), big_payload(test)
    figures = {}
    failures = []
    hit = set()
    index = 0
    only = os.environ.get("TARNWICK_INTERRUPT_CASES")

    def one_case(phase, style, delay):
        nonlocal index
        seen, made, problems = interrupt_once(test, small if phase == "child start" else big, phase, style, delay,
                                              index, seed)
        if seen == phase or (phase == "child start" and seen == "extraction"):
            hit.add(phase)
        key = (phase, seen, "directory there at the event" if made else "no directory at the event",
               "fail" if problems else "ok")
        figures[key] = figures.get(key, 0) + 1
        failures.extend(problems)
        index += 1

    for phase in PHASES:
        for _ in range(per_phase):
            style = rng.choice(["exit-on-ctrl", "exit-on-ctrl", "ignore-ctrl"])
            delay = rng.uniform(0, DELAY_RANGE[phase])
            if phase not in phases or only and str(index) not in only.split(","):
                index += 1
                continue
            one_case(phase, style, delay)
    if not only:
        for phase in phases:
            delay = DELAY_RANGE[phase]
            for _ in range(EXTRA_CASES):
                if phase in hit:
                    break
                delay /= 2
                one_case(phase, rng.choice(["exit-on-ctrl", "ignore-ctrl"]), rng.uniform(0, delay))
    table = "\n".join(f"  {k}: {v}" for k, v in sorted(figures.items()))
    print(f"\nseed {seed}:\n{table}", file=sys.stderr)
    test.assertEqual(failures, [], f"replay with TARNWICK_INTERRUPT_SEED={seed}\n{table}")
    wine_deadlocks = sum(v for (_, seen, _, _), v in figures.items() if seen == WINE_DEADLOCK)
    test.assertLessEqual(wine_deadlocks, WINE_DEADLOCKS_ALLOWED, f"seed {seed}\n{table}")
    if not only:
        missed = [phase for phase in phases if phase not in hit]
        test.assertEqual(missed, [], f"phases that no event hit (seed {seed}):\n{table}")
