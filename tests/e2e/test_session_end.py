"""The end of the session in the GUI build: Console control events never
reach a GUI process; the launcher answers the end-session messages through a
window that is never shown, ends the child and removes the run directory.

The test needs a display and ends the whole Wine session, so it runs in a
prefix and under an X server of its own (Xvfb), started and stopped here;
the prefix is made once and kept in the build tree, as the shared one is."""
import os
import subprocess
import unittest

import display_support
import harness
from harness import LauncherTestCase, launcher_processes, win

PREFIX = harness.BUILD / "wineprefix-session"


def desktop_processes():
    return display_support.desktop_processes(PREFIX)


class SessionEnd(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        display_support.start_display_for(cls, PREFIX)

    def start_in_session(self, exe, env):
        return display_support.start_in_prefix(self, exe, env)

    def test_no_desktop_process_is_left_behind(self):
        # A run that ends at once makes no window; a longer one makes it,
        # which may start the session's desktop process. Either way nothing
        # of the session is left once the run is over: a desktop that the
        # launcher left while it was starting would stay for good, holding
        # the launcher's output.
        exe = self.pack(gui=True, name="short")
        for sleep in (0, 1500):
            with self.subTest(sleep=sleep):
                proc = self.start_in_session(exe, {"PROBE_ACTION": f"sleep={sleep}"})
                proc.wait(timeout=60)
                self.assertIn("spawn-exit=0", (self.dir / "stdout").read_text())
                self.wait_for(lambda: desktop_processes() == [], timeout=30, what="no desktop process")
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_end_of_session_removes_the_run(self):
        exe = self.pack(gui=True, name="gui")
        window = self.dir / "window"
        # The window is made once the run has gone on for a second.
        steps = f"window=tarnwick-session-end;mark={win(window)};sleep=120000"
        proc = self.start_in_session(exe, {"PROBE_ACTION": steps})
        try:
            self.wait_for(window.exists, timeout=60, what="the end-of-session window")
            self.assertEqual(len(self.run_dirs()), 1)
            subprocess.run(["wineboot", "--end-session"], env=self.env, check=True, capture_output=True, timeout=120)
            proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, 9)
                proc.wait()
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=20, what="no process of the run")
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
