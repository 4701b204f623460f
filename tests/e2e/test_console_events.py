"""Console control events in the parent: the child gets its chance to end,
is terminated when it does not (after a grace of some seconds, not at
once), and the run directory goes either way; the launcher ends with one of
the exit codes an event allows and prints nothing.
Under Wine a SIGINT to the process group is a Ctrl+C for each process in it;
Wine has no way to send Ctrl+Break, close, logoff or shutdown to a process
from outside (see tests/README.md). Files held open at clean-up:
test_clean_up.py."""
import os
import signal

import harness
from harness import LauncherTestCase, launcher_processes, win
from interrupt_support import exit_codes_after_event

# The child's grace is pinned from below by a child that ignores the event
# and leaves a mark this long after it: a launcher that ended the child at
# once (or soon) would leave no mark. From above: the child sleeps on for
# a minute and must still be gone when the launcher has ended.
WITHIN_GRACE_MS = 1500

# name: (the application's actions after the event, marks that must be
# there at the end, marks that must not)
CASES = {
    "child that ends by itself": ("exit-on-ctrl={saw};sleep=60000;mark={finished}", {"saw"}, {"finished"}),
    "child that ignores the event is terminated after its grace": (
        f"ignore-ctrl={{saw}};wait={{saw}};sleep={WITHIN_GRACE_MS};mark={{within_grace}};sleep=60000;mark={{finished}}",
        {"saw", "within_grace"}, {"finished"}),
}


class ConsoleEvents(LauncherTestCase):
    def test_ctrl_c_while_the_application_runs(self):
        exe = self.pack()
        for i, (name, (actions, present, absent)) in enumerate(CASES.items()):
            with self.subTest(name):
                marks = {mark: self.dir / f"{i}-{mark}" for mark in ("saw", "within_grace", "finished")}
                report = self.dir / f"started-{i}.json"
                style = actions.partition("=")[0]
                self.proc = self.start(exe, env={"PROBE_ACTION": actions.format(**{k: win(v) for k, v in marks.items()}),
                                                 "PROBE_REPORT": win(report)})
                # The probe reports once its handler is in place.
                self.wait_for(report.exists, what="the application to start")
                os.killpg(self.proc.pid, signal.SIGINT)
                run = self.end(self.proc)
                self.assertIn(run.exit_code, exit_codes_after_event("application", style), run)
                self.assertEqual((run.stdout.strip(), run.stderr), ("", ""), run)
                self.assertEqual({m for m in present | absent if marks[m].exists()}, present)
                self.assertEqual(self.run_dirs(), [])
                self.assertEqual(self.markers(), [])
                self.wait_for(lambda: launcher_processes(exe) == [], timeout=10, what="no launcher left running")


if __name__ == "__main__":
    harness.unittest.main()
