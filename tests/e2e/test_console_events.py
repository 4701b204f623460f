"""Console control events in the parent: the child gets its chance to end,
is terminated when it does not, and the run directory goes either way.
Under Wine a SIGINT to the process group is a Ctrl+C for each process in it.
Files held open at clean-up: test_clean_up.py."""
import os
import signal
import subprocess

import harness
from harness import LauncherTestCase, win


def launcher_processes(exe):
    """Processes still running this launcher executable, named by its full
    Windows path: tests running in parallel use the same file names."""
    name = win(exe).lower()
    out = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return [line for line in out.splitlines()
            if name in line.lower() and "spawn.exe" not in line and "<defunct>" not in line]


class ConsoleEvents(LauncherTestCase):
    def interrupt_running_child(self, exe, actions):
        report = self.dir / "started.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": actions, "PROBE_REPORT": win(report)})
        self.wait_for(report.exists, what="the application to start")
        os.killpg(self.proc.pid, signal.SIGINT)
        self.proc.communicate(timeout=60)

    def test_child_that_ends_by_itself(self):
        exe = self.pack()
        saw_event = self.dir / "saw-event"
        self.interrupt_running_child(exe, f"exit-on-ctrl={win(saw_event)};sleep=60000")
        self.assertTrue(saw_event.exists())
        self.assertEqual(self.run_dirs(), [])
        self.assertEqual(launcher_processes(exe), [])

    def test_child_that_ignores_the_event_is_terminated(self):
        exe = self.pack()
        saw_event = self.dir / "saw-event"
        finished = self.dir / "finished"
        self.interrupt_running_child(exe, f"ignore-ctrl={win(saw_event)};sleep=60000;mark={win(finished)}")
        self.assertTrue(saw_event.exists())
        self.assertFalse(finished.exists())
        self.assertEqual(self.run_dirs(), [])
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=10, what="no launcher left running")


if __name__ == "__main__":
    harness.unittest.main()
