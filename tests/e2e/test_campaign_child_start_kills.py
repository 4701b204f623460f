"""A launcher killed at any moment of its child's start leaves no process
behind: the child is in the parent's job from its creation, so however
soon after the trace's "starting the child" the parent dies, no child is
left, running or suspended (holding the handles it inherited, a caller
reading the launcher's output would wait for it without end); the next
start sweeps what the killed runs left. Kills are random delays after that
line, from a fixed seed (TARNWICK_FRESH_SEEDS=1: from the clock)."""
import os
import random
import re
import signal
import sys
import time

import harness
from harness import LauncherTestCase, launcher_processes, win

SEED = 20270102
# How many kills, and how soon after the trace says the parent starts its
# child (a random delay up to this).
CHILD_START_KILLS = 200
CHILD_START_KILL_DELAY_S = 0.04
# Kills inside CreateProcessW whose new process Wine let live on (below).
LOST_IN_CREATION_ALLOWED = 3


def seed():
    return int(time.time()) if os.environ.get("TARNWICK_FRESH_SEEDS") == "1" else SEED


class KillsDuringTheChildStart(LauncherTestCase):
    def left_running(self, exe, seconds=20):
        """Whether a process of exe is still there after that long."""
        deadline = time.monotonic() + seconds
        while launcher_processes(exe):
            if time.monotonic() > deadline:
                return True
            time.sleep(0.05)
        return False

    def start_reaching_the_launcher(self, exe, i):
        """Starts run i; a start whose trace file is not made within a
        minute never reached the launcher (which makes it before anything
        else): Wine lost it, after an earlier kill. It is ended, counted
        as a retry, and started once more."""
        for attempt in range(2):
            trace = self.dir / f"trace-{i}-{attempt}.txt"
            proc = self.start(exe, env={"TARNWICK_TRACE": win(trace), "PROBE_ACTION": "sleep=300"},
                              output=self.dir / f"output-{i}-{attempt}")
            deadline = time.monotonic() + 60
            while not trace.exists() and time.monotonic() < deadline:
                time.sleep(0.001)
            if trace.exists():
                return proc, trace
            harness.end_launcher_processes(exe)
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(timeout=60)
            self.assertFalse(trace.exists(), f"kill {i}: the launcher began after all")
            harness.note_retry(f"kill {i}: the start never reached the launcher (no trace in a minute)")
        self.fail(f"kill {i}: two starts in a row never reached the launcher")

    def test_parent_killed_at_any_moment_of_the_child_start_leaves_no_process(self):
        # The child is in the parent's job from its creation: however soon
        # after "starting the child" the parent dies, no child is left,
        # running or suspended, holding the handles it inherited; the next
        # start sweeps what the killed run left.
        rng = random.Random(seed())
        exe = self.pack(name="killed")
        lost_in_creation = []
        for i in range(CHILD_START_KILLS):
            proc, trace = self.start_reaching_the_launcher(exe, i)
            # The parent's own Unix process (the first of the executable's,
            # the child may be there already) is killed at once: a kill
            # through Windows would take a process start of its own to arrive.
            parent = min(pid for pid, _ in self.wait_for(lambda: launcher_processes(exe),
                                                         what=f"kill {i}: the parent", timeout=120))
            # Watched closely: the child's creation takes some 15 ms.
            deadline = time.monotonic() + 60
            while proc.poll() is None and "starting the child" not in trace.read_text(errors="replace"):
                self.assertLess(time.monotonic(), deadline, f"kill {i}: the child start never came")
                time.sleep(0.001)
            delay = rng.uniform(0, CHILD_START_KILL_DELAY_S)
            time.sleep(delay)
            try:
                os.kill(parent, signal.SIGKILL)
            except ProcessLookupError:
                pass
            # The driver's end (a child left behind is seen below, as a
            # process, suspended or not).
            proc.wait(timeout=120)
            what = f"kill {i} ({delay * 1000:.0f} ms after the child start began): no process left"
            if self.left_running(exe):
                # Under Wine a process whose creator dies inside
                # CreateProcessW, before the call has returned, may outlive
                # it, in the creator's job or not: the system had not made
                # it whole, and no code of the launcher's could bind it. The
                # trace shows such a kill: no "created" line. Counted,
                # bounded, ended; any other process left fails the run.
                self.assertNotIn(" created", trace.read_text(errors="replace"), what)
                lost_in_creation.append(i)
                harness.end_launcher_processes(exe)
                self.wait_for(lambda: launcher_processes(exe) == [], timeout=20, what=what)
        print(f"\nkills inside CreateProcessW that Wine let the new process outlive: {len(lost_in_creation)} "
              f"of {CHILD_START_KILLS} {lost_in_creation}", file=sys.stderr)
        self.assertLessEqual(len(lost_in_creation), LOST_IN_CREATION_ALLOWED, lost_in_creation)
        run = self.launch(exe, env={"PROBE_EXIT": "4"})
        self.assertEqual(run.exit_code, 4, run)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    harness.unittest.main()
