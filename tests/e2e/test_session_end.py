"""The end of the session in the GUI build: Console control events never
reach a GUI process; the launcher answers the end-session messages through a
window that is never shown, ends the child and removes the run directory.

The test needs a display and ends the whole Wine session, so it runs in a
prefix and under an X server of its own (Xvfb), started and stopped here;
the prefix is made once and kept in the build tree, as the shared one is."""
import json
import os
import shutil
import subprocess
import unittest

import harness
from harness import LauncherTestCase, launcher_processes, quote_windows, spawn_argument, win

PREFIX = harness.BUILD / "wineprefix-session"


def wine_environment(display):
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
               DISPLAY=f":{display}")
    return env


def start_display():
    """An Xvfb on a display number it picks itself; (process, number)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = numbers.readline().strip()
    if not display:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, display


class SessionEnd(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("Xvfb") is None:
            raise RuntimeError("Xvfb is missing: scripts/setup installs it")
        cls.xvfb, cls.display = start_display()
        cls.env = wine_environment(cls.display)
        harness.boot_prefix(cls.env)

    @classmethod
    def tearDownClass(cls):
        harness.stop_prefix(cls.env)
        cls.xvfb.terminate()
        cls.xvfb.wait()

    def start_in_session(self, exe, env):
        records = [("cmd", quote_windows([win(exe)])), ("cwd", win(self.cwd))]
        records += [("env", f"{k}={v}") for k, v in {"TEMP": win(self.temp), "TMP": win(self.temp), **env}.items()]
        out = open(self.dir / "stdout", "wb")
        self.addCleanup(out.close)
        return subprocess.Popen(["wine", str(harness.SPAWN), spawn_argument(records, self.dir)], env=self.env,
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)

    def test_end_of_session_removes_the_run(self):
        exe = self.pack(gui=True, name="gui")
        started = self.dir / "started.json"
        proc = self.start_in_session(exe, {"PROBE_ACTION": "sleep=120000", "PROBE_REPORT": win(started)})
        try:
            self.wait_for(started.exists, timeout=60, what="the application to start")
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
