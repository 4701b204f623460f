"""A copy of the launcher that the application starts from inside its run
(a worker, a restart: the common pattern of starting the current executable
again) is recognised as the parent's child and runs from the same run
directory. The parent, once its own child has ended, waits for every such
copy before it removes the directory: the copy keeps all its files, and
nothing is left once the last of them has ended."""
import json
import os
import signal
import time

import harness
from harness import LauncherTestCase, launcher_processes, win


class RunCopies(LauncherTestCase):
    def test_the_parent_waits_for_a_copy_that_outlives_the_application(self):
        files = {"data\\settings.txt": b"for the copy", "lib.bin": bytes(range(256)) * 40}
        exe = self.pack(files)
        (self.temp / "canary.txt").write_bytes(b"must survive")
        go, first, copy = self.dir / "go", self.dir / "first.json", self.dir / "copy.json"
        # The application starts the copy and ends at once; the copy lists
        # the run's files once the test lets it go on.
        self.proc = self.start(exe, env={"PROBE_ACTION": f"copy=wait-for={win(go)}|{win(copy)}",
                                         "PROBE_REPORT": win(first), "PROBE_FILES": "1", "PROBE_EXIT": "5"})
        self.wait_for(copy.exists, timeout=60, what="the copy to start")
        self.wait_for(lambda: len(launcher_processes(exe)) == 2, timeout=60,
                      what="the application to end, leaving the parent and the copy")
        seen_first = json.loads(first.read_text())
        seen_copy = json.loads(copy.read_text())
        # A copy of the run, not a parent of its own.
        self.assertEqual(seen_copy["module"], seen_first["module"])
        self.assertEqual(seen_copy["env"]["ZARVEL_ONEFILE_PARENT"], seen_first["env"]["ZARVEL_ONEFILE_PARENT"])
        [run_dir] = self.run_dirs()
        # Without the wait the parent removes the directory within
        # milliseconds of the application's end.
        time.sleep(1)
        self.assertIsNone(self.proc.poll(), "the parent ended before its copy")
        self.assertEqual(sorted(p.name for p in (self.temp / run_dir).rglob("*") if p.is_file()),
                         ["lib.bin", "probe.dll", "settings.txt"])

        go.write_bytes(b"")
        self.proc.communicate(timeout=60)
        self.assertEqual(self.proc.returncode, 5)
        listed = json.loads(copy.read_text())["files"]
        self.assertEqual(sorted(listed), sorted(["probe.dll", *files]))
        self.assertEqual(listed["lib.bin"][0], 256 * 40)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=20, what="no process of the run")
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), ["canary.txt"])
        self.assertEqual((self.temp / "canary.txt").read_bytes(), b"must survive")

    def test_console_event_while_the_parent_waits_for_a_copy_ends_the_run(self):
        exe = self.pack()
        (self.temp / "canary.txt").write_bytes(b"must survive")
        copy = self.dir / "copy.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": f"copy=sleep=120000|{win(copy)}"})
        self.wait_for(copy.exists, timeout=60, what="the copy to start")
        self.wait_for(lambda: len(launcher_processes(exe)) == 2, timeout=60,
                      what="the application to end, leaving the parent and the copy")
        os.killpg(self.proc.pid, signal.SIGINT)
        self.proc.communicate(timeout=60)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=30, what="no process of the run")
        self.wait_for(lambda: [p.name for p in self.temp.iterdir()] == ["canary.txt"], timeout=10,
                      what="the run directory to go")
        self.assertEqual((self.temp / "canary.txt").read_bytes(), b"must survive")


if __name__ == "__main__":
    harness.unittest.main()
