"""What a run leaves behind when it does not end normally. The child ends
with its parent, also when the parent is killed hard, while what the
application starts lives on. Run directories of dead runs are removed by the
next run in the same TEMP, judged by their markers: only markers that are
provably the launcher's own (empty, private to the user, the very file of
that name and no link) count. Nothing else there is touched, and a live
run's directory never is, also with 20 runs starting at once. A TEMP that
does not exist yet gets its folders before the marker."""
import concurrent.futures
import json
import os
import re
import signal
import subprocess

import harness
import messages
from harness import LauncherTestCase, kill_hard, launcher_processes, make_marker, win


class KilledParent(LauncherTestCase):
    def test_child_ends_with_its_parent_and_the_next_run_removes_the_directory(self):
        exe = self.pack({"data\\file.txt": b"unpacked"})
        started = self.dir / "started.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": "sleep=120000", "PROBE_REPORT": win(started)})
        self.wait_for(started.exists, what="the application to start")
        kill_hard(json.loads(started.read_text())["env"]["ZARVEL_ONEFILE_PARENT"])
        self.proc.communicate(timeout=60)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=20, what="the child to end with its parent")
        [dead] = self.run_dirs()
        self.assertEqual(self.markers(), [dead + ".marker"])

        # Any launcher of ours will do.
        run = self.launch(self.pack(name="other"), env={"PROBE_EXIT": "4"})
        self.assertEqual(run.exit_code, 4, run)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_what_the_application_starts_outlives_the_launcher(self):
        outlived = self.dir / "outlived"
        command = f'"{win(harness.SPAWN)}" --outlive-parent "{win(outlived)}"'
        run = self.launch(self.pack(), env={"PROBE_ACTION": f"spawn={command}"})
        self.assertEqual(run.exit_code, 0, run)
        self.wait_for(outlived.exists, timeout=60, what="the started program to see the launcher end")


class TempNotThereYet(LauncherTestCase):
    """A TEMP whose folders do not exist yet: they are made before the
    marker, so that no run directory is ever without one, and a killed run
    there is swept like any other. Folders that cannot be made end the run
    before anything of it exists, with the open failure naming the marker."""

    def test_killed_run_in_a_new_temp_has_its_marker_and_is_swept(self):
        temp = self.temp / "not" / "there"
        env = {"TEMP": win(temp), "TMP": win(temp)}
        started = self.dir / "started.json"
        exe = self.pack({"data\\file.txt": b"unpacked"})
        self.proc = self.start(exe, env={**env, "PROBE_ACTION": "sleep=120000", "PROBE_REPORT": win(started)})
        self.wait_for(started.exists, what="the application to start")
        [run_dir] = [p.name for p in temp.iterdir() if not p.name.endswith(".marker")]
        self.assertEqual(sorted(p.name for p in temp.iterdir()), [run_dir, run_dir + ".marker"])
        kill_hard(json.loads(started.read_text())["env"]["ZARVEL_ONEFILE_PARENT"])
        self.proc.communicate(timeout=60)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=20, what="the child to end with its parent")

        run = self.launch(self.pack(name="other"), env={**env, "PROBE_EXIT": "4"})
        self.assertEqual(run.exit_code, 4, run)
        self.assertEqual(sorted(p.name for p in temp.iterdir()), [])

    def test_temp_that_cannot_be_made(self):
        (self.dir / "a_file").write_bytes(b"a file where TEMP wants a folder")
        temp = self.dir / "a_file" / "temp"
        run = self.launch(self.pack(), env={"TEMP": win(temp), "TMP": win(temp)})
        self.assertEqual((run.exit_code, run.stdout), (2, ""), run)
        pattern = re.escape(messages.open_for_writing_failed(win(temp) + "\\onefile_PATH.marker"))
        self.assertRegex(run.stderr, "^" + pattern.replace("PATH", "[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}") + "$")
        self.assertEqual((self.dir / "a_file").read_bytes(), b"a file where TEMP wants a folder")


class StaleRuns(LauncherTestCase):
    # (name in TEMP, what it is, whether it survives the next run; None: it
    # may stay, but only its contents of its own may go)
    CASES = [
        ("onefile_7_123456_AAAAAAAAAAA", "dead run", False),
        ("onefile_6_123456_IIIIIIIIIII", "dead run with a link leading out", None),
        ("onefile_8_123456_BBBBBBBBBBB", "run directory without a marker", True),
        ("onefile_9_123456_CCCCCCCCCCC", "marker whose directory is gone", False),
        ("onefile_10_12345_DDDDDDDDDDD", "dead run, name not of the pattern", True),
        ("onefile_11_123456_EEEEEEEEEE", "dead run, name not of the pattern", True),
        ("onefile_12_123456_FFFFFFFFFFF", "link to a folder outside, with a marker", True),
        ("onefile_13_123456_GGGGGGGGGGG", "run whose marker a live process holds", True),
        ("onefile_14_123456_HHHHHHHHHHH.txt", "file of another name", True),
        ("notes", "folder of another name", True),
        ("onefile_15_123456_JJJJJJJJJJJ", "dead run whose marker has content", True),
        ("onefile_16_123456_KKKKKKKKKKK", "dead run whose marker was made by hand", True),
        ("onefile_17_123456_LLLLLLLLLLL", "dead run whose marker links to a marker outside", True),
        ("onefile_1_000000_AAAAAAAAAAA", "marker that links to a marker outside", None),
    ]

    def make_case(self, name, kind, outside):
        path = self.temp / name
        marker = self.temp / (name + ".marker")
        if kind == "marker whose directory is gone":
            make_marker(marker)
            return marker
        if kind == "marker that links to a marker outside":
            # Wine shows a link to a file as the file: only its whole name
            # tells it from the marker of that name outside, which must stay.
            make_marker(outside / marker.name)
            marker.symlink_to(outside / marker.name)
            return marker
        if kind == "link to a folder outside, with a marker":
            path.symlink_to(outside, target_is_directory=True)
        elif kind == "file of another name":
            path.write_bytes(b"keep")
            return path
        else:
            (path / "sub").mkdir(parents=True)
            (path / "app.dll").write_bytes(b"MZ")
            (path / "sub" / "data.txt").write_bytes(b"data")
        if kind == "dead run with a link leading out":
            # Removed as a link, or (where the system shows it as its
            # target, as Wine does) left with the directory around it.
            (path / "sub" / "out").symlink_to(outside, target_is_directory=True)
        if kind == "dead run whose marker has content":
            make_marker(marker, "written by hand")
        elif kind == "dead run whose marker was made by hand":
            marker.write_bytes(b"")
            marker.chmod(0o644)
        elif kind == "dead run whose marker links to a marker outside":
            make_marker(outside / marker.name)
            marker.symlink_to(outside / marker.name)
        elif kind not in ("run directory without a marker", "folder of another name"):
            make_marker(marker)
        return path

    def test_only_dead_runs_of_the_pattern_go(self):
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "canary.txt").write_bytes(b"must survive")
        made = {name: self.make_case(name, kind, outside) for name, kind, _ in self.CASES}
        holder = subprocess.Popen([harness.WINE, str(harness.SPAWN), "--hold",
                                   win(self.temp / "onefile_13_123456_GGGGGGGGGGG.marker"), "60000"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            run = self.launch(self.pack(), env={"PROBE_EXIT": "9"})
        finally:
            holder.kill()
            holder.wait()
        self.assertEqual(run.exit_code, 9, run)
        for name, kind, survives in self.CASES:
            with self.subTest(name=name, kind=kind):
                if survives is not None:
                    self.assertEqual(os.path.lexists(made[name]), survives)
        self.assertEqual((outside / "canary.txt").read_bytes(), b"must survive")
        linked = sorted(name + ".marker" for name, kind, _ in self.CASES if "links to a marker outside" in kind)
        self.assertEqual(sorted(p.name for p in outside.iterdir()), ["canary.txt", *linked])
        for name in linked:
            self.assertEqual((outside / name).stat().st_size, 0)


class LiveRun(LauncherTestCase):
    def test_twenty_runs_at_once_leave_a_live_run_alone(self):
        files = {f"lib{i}.txt": bytes([i]) * 1000 * i for i in range(6)}
        files["sub\\deep.txt"] = b"deep"
        exe = self.pack(files)
        go, report = self.dir / "go", self.dir / "live.json"
        proc = self.start(exe, env={"PROBE_ACTION": f"wait-for={win(go)}", "PROBE_REPORT": win(report),
                                    "PROBE_FILES": "1", "PROBE_EXIT": "6"})
        try:
            self.wait_for(report.exists, what="the live run's application to start")
            [live] = self.run_dirs()
            # Each run of a copy of its own, traced to a file of its own, so
            # that a run that Wine lost can be told apart from the others.
            copies = [self.dir / f"probe{i}.exe" for i in range(20)]
            for copy in copies:
                os.link(exe, copy)
            with concurrent.futures.ThreadPoolExecutor(20) as pool:
                runs = list(pool.map(lambda i: self.launch(copies[i], env={"PROBE_EXIT": "3"},
                                                           trace=self.dir / f"run{i}.trace"), range(20)))
            self.assertEqual([r.exit_code for r in runs], [3] * 20, runs)
            self.assertEqual(self.run_dirs(), [live])
            go.write_bytes(b"")
            proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        self.assertEqual(proc.returncode, 6)
        seen = json.loads(report.read_text())["files"]
        self.assertEqual(sorted(seen), sorted(["probe.dll", *(k for k in files)]))
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    harness.unittest.main()
