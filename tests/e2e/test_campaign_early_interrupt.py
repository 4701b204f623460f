"""Ctrl+C in the first moments of a run: 400 runs of the console launcher,
4 at a time, half of them interrupted at a random moment of their first
60 ms (timed from the moment the spawn driver has created the launcher's
process), every fourth on one processor. No run may hang: each ends within
a minute of its event, leaves no process of its own and nothing in its TEMP.
A spawn driver that does not end although the launcher's processes have all
ended and its run is gone is counted apart and bounded (DRIVER_HANGS_ALLOWED).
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
import signal
import subprocess
import sys
import time

import harness
from harness import LauncherTestCase, launcher_processes, quote_windows, spawn_argument, win
from interrupt_support import ended_within, kill_group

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
    records = [("cmd", quote_windows([win(copy)])), ("cwd", win(cwd)), ("announce", "1")]
    records += [("env", f"{k}={v}") for k, v in {"TEMP": win(temp), "TMP": win(temp), "PROBE_EXIT": "7"}.items()]
    out_path, err_path = case / "stdout", case / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([harness.WINE, str(harness.SPAWN), spawn_argument(records, case)], stdout=out,
                                stderr=err, start_new_session=True,
                                preexec_fn=(lambda: os.sched_setaffinity(0, {0})) if one_processor else None)
    problems = []
    driver_hung = False
    try:
        if delay is not None:
            deadline = time.monotonic() + END_LIMIT_S
            while b"spawn-started=" not in out_path.read_bytes() and proc.poll() is None:
                if time.monotonic() > deadline:
                    break
                time.sleep(0.002)
            time.sleep(delay)
            os.killpg(proc.pid, signal.SIGINT)
        if not ended_within(proc, END_LIMIT_S):
            running = launcher_processes(copy)
            if running or list(temp.iterdir()):
                problems.append(f"hung: no end within {END_LIMIT_S} s; running: {running}")
            else:
                # Every process of the launcher has ended and its run is
                # gone: what did not end is the Wine driver that started it.
                driver_hung = True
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
    if delay is None and exit_line != ["spawn-exit=7"]:
        problems.append(f"not interrupted, yet no exit code 7: {output[-300:]!r} {err_path.read_bytes()[-300:]!r}")
    if list(temp.iterdir()):
        problems.append(f"left in TEMP: {sorted(str(p.relative_to(temp)) for p in temp.rglob('*'))[:6]}")
    outcome = "hung" if any(p.startswith("hung") for p in problems) else \
        DRIVER_HUNG if driver_hung else \
        "ended" if exit_line else "ended by the event before the driver reported"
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
        started = time.monotonic()
        figures, problems, skipped = {}, [], 0

        def job(item):
            if time.monotonic() - started > CAMPAIGN_LIMIT_S:
                return None
            return one_run(self, exe, *item)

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


if __name__ == "__main__":
    harness.unittest.main()
