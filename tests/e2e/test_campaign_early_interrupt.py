"""Ctrl+C in the first moments of a run: 400 runs of the console launcher,
4 at a time, half of them interrupted at a random moment of their first
60 ms (timed from the moment the spawn driver has created the launcher's
process), every fourth on one processor, every third in kept mode with its
default base (a folder of the program's own in the user's cache), where
the first start and the later ones share one kept directory. No run may hang: each ends within
a minute of its event, leaves no process of its own and nothing in its TEMP.
A spawn driver that does not end although the launcher's processes have all
ended and its run is gone is counted apart and bounded (DRIVER_HANGS_ALLOWED),
and so is one that Wine lost before it had started the launcher, or
a hang that the processes' native backtraces show to be Wine's own (a
signal handler of Wine's waiting for the malloc lock its thread holds).
A library that loads while a console event is handled can deadlock the
process (the loader's lock against the console's handler lock) when the
event's thread ends the process through the loader, as the system's default
handling does: the parent registers its handler before it loads anything,
and the handler ends the process itself.

A fixed seed by default; TARNWICK_FRESH_SEEDS=1 takes one from the clock,
TARNWICK_EARLY_INTERRUPT_SEED replays one (the moments depend on timing as
well, so a replay may land elsewhere)."""
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import time

import harness
from harness import LauncherTestCase, launcher_processes, spawn_command
from interrupt_support import (WINE_DEADLOCK, WINE_DEADLOCKS_ALLOWED, ended_within, kill_group, thread_states,
                               wine_malloc_deadlock)

SEED = 20261216
RUNS = 400
AT_ONCE = 4
WINDOW_S = 0.060
END_LIMIT_S = 60
# The whole campaign; beyond it the remaining runs are not started and the
# test fails.
CAMPAIGN_LIMIT_S = 1200
# A run whose launcher ended, with its run removed, while the spawn driver
# that started it did not end (seen once in 1,600 runs under Wine 8): not
# the launcher's hang, but counted, shown, and failing the campaign when it
# comes more often than this.
DRIVER_HUNG = "driver hung after the launcher ended"
DRIVER_HANGS_ALLOWED = 2
# A spawn driver that could not start the launcher because Wine lost the new
# process (error 1359), or that Wine ended silently before it had started the
# launcher (it says so first): the launcher never ran, or nothing of it is
# left to judge (what is left in TEMP or running still fails the run).
# Counted and bounded: seen about once in 500 runs of a campaign, so the
# bound is 2% of the runs.
DRIVER_LOST = "lost by Wine before the launcher"
DRIVER_LOSSES_ALLOWED = 8
# A run that hangs in Wine's own signal handling: see WINE_DEADLOCK. Any
# other hang fails the campaign.


def seed():
    if os.environ.get("TARNWICK_EARLY_INTERRUPT_SEED"):
        return int(os.environ["TARNWICK_EARLY_INTERRUPT_SEED"])
    return int(time.time()) if os.environ.get("TARNWICK_FRESH_SEEDS") == "1" else SEED


def one_run(test, exe, index, delay, one_processor):
    """One run; delay None: not interrupted. Returns (outcome, problems)."""
    case = test.dir / f"r{index}"
    temp, cwd = case / "temp", case / "cwd"
    temp.mkdir(parents=True)
    cwd.mkdir()
    copy = case / f"early{index}.exe"
    os.link(exe, copy)
    out_path, err_path = case / "stdout", case / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(spawn_command(case, copy, cwd=cwd, temp=temp, env={"PROBE_EXIT": "7"},
                                              records=[("announce", "1")]),
                                stdout=out, stderr=err, start_new_session=True,
                                preexec_fn=(lambda: os.sched_setaffinity(0, {0})) if one_processor else None)
    problems = []
    driver_hung = False
    event_missed = False
    try:
        if delay is not None:
            deadline = time.monotonic() + END_LIMIT_S
            while b"spawn-started=" not in out_path.read_bytes() and proc.poll() is None:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.002)
            time.sleep(delay)
            try:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGINT)
                else:
                    event_missed = True
            except ProcessLookupError:
                # The driver's group ended between the look and the event.
                event_missed = True
        if not ended_within(proc, END_LIMIT_S):
            running = launcher_processes(copy)
            if running or list(temp.iterdir()):
                wine_deadlock, evidence = wine_malloc_deadlock([pid for pid, _ in running])
                print(f"\nrun {index}: no end within {END_LIMIT_S} s; {evidence}", file=sys.stderr)
                if wine_deadlock:
                    # The processes' own ends are bounded by no one: what
                    # is left below is expected of such a run.
                    kill_group(proc)
                    harness.end_launcher_processes(copy)
                    shutil.rmtree(temp)
                    return WINE_DEADLOCK, []
                states = {pid: thread_states(pid) for pid, _ in running}
                problems.append(f"hung: no end within {END_LIMIT_S} s; running: {running}; threads: {states}")
            else:
                # Every process of the launcher has ended and its run is
                # gone: what did not end is the Wine driver that started it.
                driver_hung = True
                _, evidence = wine_malloc_deadlock([proc.pid])
                print(f"\nrun {index}: the driver did not end; {evidence}", file=sys.stderr)
            kill_group(proc)
    except BaseException:
        kill_group(proc)
        raise
    left = launcher_processes(copy)
    for _ in range(100):
        if not left:
            break
        time.sleep(0.1)
        left = launcher_processes(copy)
    if left:
        problems.append(f"processes left: {left}")
        for pid, _ in left:
            os.kill(pid, signal.SIGKILL)
    output = out_path.read_bytes().decode("utf-8", "replace")
    exit_line = [line for line in output.splitlines() if line.startswith("spawn-exit=")]
    # The driver says so when Wine lost the launcher's process before any of
    # it ran (error 1359); one that Wine ended silently says nothing.
    driver_lost = output.strip() == "spawn-failed=1359" or (not output and proc.returncode != 0)
    if delay is None and exit_line != ["spawn-exit=7"] and not driver_lost:
        problems.append(f"not interrupted, yet no exit code 7: {output[-300:]!r} {err_path.read_bytes()[-300:]!r}")
    if list(temp.iterdir()):
        problems.append(f"left in TEMP: {sorted(str(p.relative_to(temp)) for p in temp.rglob('*'))[:6]}")
    outcome = "hung" if any(p.startswith("hung") for p in problems) else \
        DRIVER_HUNG if driver_hung else \
        DRIVER_LOST if driver_lost else \
        "ended before the event" if event_missed else \
        "ended" if exit_line else "ended by the event before the driver reported"
    if event_missed and not driver_lost and exit_line != ["spawn-exit=7"]:
        problems.append(f"ended before the event, yet no exit code 7: {output[-300:]!r}")
    label = (f"run {index} ({'interrupted after %.3f s' % delay if delay is not None else 'not interrupted'}"
             f"{', one processor' if one_processor else ''})")
    return outcome, [f"{label}: {p}" for p in problems]


class EarlyInterruptCampaign(LauncherTestCase):
    def test_no_run_hangs_when_interrupted_as_it_starts(self):
        chosen = seed()
        rng = random.Random(chosen)
        plan = [(i, rng.uniform(0, WINDOW_S) if i % 2 == 0 else None, i % 4 == 1) for i in range(RUNS)]
        rng.shuffle(plan)
        exe = self.pack({"data.bin": bytes(64 * 1024)})
        kept_name = f"early-kept-{os.getpid()}"
        kept_exe = self.pack({"data.bin": bytes(64 * 1024)}, name=kept_name, extra=("--keep",))
        kept_base = harness.local_app_data() / kept_name
        self.addCleanup(shutil.rmtree, kept_base, ignore_errors=True)
        started = time.monotonic()
        figures, problems, skipped = {}, [], 0

        def job(item):
            if time.monotonic() - started > CAMPAIGN_LIMIT_S:
                return None
            index = item[0]
            return one_run(self, kept_exe if index % 3 == 2 else exe, *item)

        with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
            for (index, delay, one_processor), result in zip(plan, pool.map(job, plan)):
                if result is None:
                    skipped += 1
                    continue
                outcome, found = result
                key = ("interrupted" if delay is not None else "not interrupted", outcome)
                figures[key] = figures.get(key, 0) + 1
                problems += found
        table = "\n".join(f"  {k}: {v}" for k, v in sorted(figures.items()))
        print(f"\nseed {chosen}, {time.monotonic() - started:.0f} s:\n{table}", file=sys.stderr)
        self.assertEqual(skipped, 0, f"time bound of {CAMPAIGN_LIMIT_S} s reached; {skipped} runs not started")
        self.assertEqual(problems, [], f"seed {chosen}\n{table}")
        driver_hangs = sum(v for (_, outcome), v in figures.items() if outcome == DRIVER_HUNG)
        self.assertLessEqual(driver_hangs, DRIVER_HANGS_ALLOWED, f"seed {chosen}\n{table}")
        driver_losses = sum(v for (_, outcome), v in figures.items() if outcome == DRIVER_LOST)
        self.assertLessEqual(driver_losses, DRIVER_LOSSES_ALLOWED, f"seed {chosen}\n{table}")
        wine_deadlocks = sum(v for (_, outcome), v in figures.items() if outcome == WINE_DEADLOCK)
        self.assertLessEqual(wine_deadlocks, WINE_DEADLOCKS_ALLOWED, f"seed {chosen}\n{table}")
        # The kept runs leave their kept directory in their base, and nothing else.
        left = sorted(p.name for p in kept_base.iterdir()) if kept_base.is_dir() else []
        self.assertTrue(all(name.startswith(kept_name + "_") and len(name) == len(kept_name) + 17 for name in left),
                        left)


if __name__ == "__main__":
    harness.unittest.main()
