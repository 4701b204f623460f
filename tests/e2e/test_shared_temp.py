"""Two Wine prefixes, each with its own wineserver, with one Unix folder as
TEMP, as when a Linux user runs launchers from two prefixes: a run in one
is live for the sweep of a start in the other, which sees no share modes of
the first wineserver but does see the byte-range lock that every process of
a run holds on its marker. The second prefix is made once for the suite and
removed at its end."""
import json
import os
import shutil
import signal
import subprocess

import harness
from harness import LauncherTestCase, launcher_processes, make_marker, spawn_command, win

SECOND = harness.BUILD / "wineprefix-second"


def second_environment():
    return dict(os.environ, WINEPREFIX=str(SECOND), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")


class SharedTemp(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SECOND, ignore_errors=True)
        cls.env = second_environment()
        harness.boot_prefix(cls.env)

    @classmethod
    def tearDownClass(cls):
        harness.stop_prefix(cls.env)
        shutil.rmtree(SECOND, ignore_errors=True)

    def launch_in_second(self, exe, env):
        command = spawn_command(self.dir, exe, cwd=self.cwd, temp=self.temp, env=env, wine="wine")
        proc = subprocess.run(command, env=self.env, capture_output=True, timeout=120)
        return harness.Run(proc, proc.stdout, proc.stderr)

    def test_a_live_run_of_the_other_prefix_stays(self):
        files = {"data\\file.txt": b"unpacked", "lib.bin": bytes(range(256)) * 16}
        exe = self.pack(files)
        (self.temp / "canary.txt").write_bytes(b"must survive")
        go, started = self.dir / "go", self.dir / "started.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": f"wait-for={win(go)}", "PROBE_REPORT": win(started),
                                         "PROBE_FILES": "1", "PROBE_EXIT": "6"})
        self.wait_for(started.exists, timeout=60, what="the first prefix's application to start")
        [live] = self.run_dirs()

        # A dead run beside it, which the second prefix's start does remove:
        # its sweep ran, and told the two apart.
        dead = self.temp / "onefile_7_123456_AAAAAAAAAAA"
        (dead / "sub").mkdir(parents=True)
        (dead / "sub" / "data.txt").write_bytes(b"data")
        make_marker(dead.with_name(dead.name + ".marker"))

        run = self.launch_in_second(exe, {"PROBE_EXIT": "3"})
        self.assertEqual(run.exit_code, 3, run)
        self.assertFalse(os.path.lexists(dead))
        self.assertEqual(self.run_dirs(), [live])
        self.assertEqual(self.markers(), [live + ".marker"])

        go.write_bytes(b"")
        self.proc.communicate(timeout=60)
        self.assertEqual(self.proc.returncode, 6)
        listed = json.loads(started.read_text())["files"]
        self.assertEqual(sorted(listed), sorted(["probe.dll", *files]))
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), ["canary.txt"])
        self.assertEqual((self.temp / "canary.txt").read_bytes(), b"must survive")

    def test_a_killed_run_of_the_other_prefix_goes(self):
        exe = self.pack()
        (self.temp / "canary.txt").write_bytes(b"must survive")
        started = self.dir / "started.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": "sleep=120000", "PROBE_REPORT": win(started)})
        self.wait_for(started.exists, timeout=60, what="the application to start")
        # Killed hard, parent and child at once: the first wineserver drops
        # their handles and locks.
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=30, what="the run's processes to end")
        self.assertEqual(len(self.run_dirs()), 1)
        self.assertEqual(len(self.markers()), 1)

        run = self.launch_in_second(exe, {"PROBE_EXIT": "4"})
        self.assertEqual(run.exit_code, 4, run)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), ["canary.txt"])


if __name__ == "__main__":
    harness.unittest.main()
