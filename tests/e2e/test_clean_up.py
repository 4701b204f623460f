"""The run directory goes at the end of a run, and nothing else does: at every
path length, with nested folders, read-only entries, links that the
application made, and files that another process holds open. Every run is
surrounded by canaries: its current directory full of the user's files, and
files beside its TEMP."""
import os
import shutil
import tempfile
from pathlib import Path

import harness
from harness import LauncherTestCase, win

# Nested folders as real applications have them, and an entry path of the
# longest length the packer takes (1,023 units).
LONGEST_ENTRY = "plugins\\" + "\\".join(["p" * 200] * 4) + "\\"
LONGEST_ENTRY += "f" * (1023 - len(LONGEST_ENTRY))
PAYLOAD = {
    "data\\deep\\er\\leaf.cfg": b"leaf",
    "data\\locale\\en.txt": b"hello",
    LONGEST_ENTRY: b"longest",
}
# A folder of many files, whose files the end of a run deletes on several
# threads where it may use several processors.
MANY = {f"lib\\many\\m{i}.py": b"module %d" % i for i in range(12)}

RUN_DIR_NAME_UNITS = len("onefile_") + 3 + 1 + 6 + 1 + 11  # a 3-digit process ID, as Wine gives


def snapshot(folder):
    """Every file and folder below folder, with the files' contents."""
    folder = Path(folder)
    return {str(p.relative_to(folder)): (p.read_bytes() if p.is_file() and not p.is_symlink() else None)
            for p in sorted(folder.rglob("*"))}


class CleanUp(LauncherTestCase):
    def setUp(self):
        super().setUp()
        # The user's folder as the current directory, with a subfolder.
        for rel, content in {"notes.txt": b"mine", "project/main.c": b"int main;", "project/sub/x.bin": b"\0" * 99}.items():
            target = self.cwd / rel
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(content)
        self.outside = self.dir / "outside"
        (self.outside / "folder").mkdir(parents=True)
        (self.outside / "folder" / "canary.txt").write_bytes(b"outside")
        (self.outside / "canary.txt").write_bytes(b"outside too")
        self.canaries = {"cwd": snapshot(self.cwd), "outside": snapshot(self.outside)}

    def check_canaries(self, temp_parent=None):
        self.assertEqual(snapshot(self.cwd), self.canaries["cwd"], "the current directory changed")
        self.assertEqual(snapshot(self.outside), self.canaries["outside"], "files outside changed")

    def deep_temp(self, run_dir_units):
        """A TEMP so deep that the run directory's path has about
        run_dir_units units, with canary files beside it. It starts from a
        short folder of its own in /tmp, so that every length can be made
        wherever the clone lies."""
        base = Path(tempfile.mkdtemp(prefix="tw-sweep-", dir="/tmp"))
        self.addCleanup(shutil.rmtree, base, ignore_errors=True)
        temp = base / "deep"
        remaining = run_dir_units - RUN_DIR_NAME_UNITS - 1 - len(win(temp))
        parts = []
        while remaining > 1:
            part = min(200, remaining - 1)
            parts.append("t" * part)
            remaining -= part + 1
        temp = temp.joinpath(*parts) if parts else temp
        temp.mkdir(parents=True, exist_ok=True)
        (temp.parent / "beside-temp.txt").write_bytes(b"canary")
        return temp

    def test_run_directory_goes_at_every_path_length(self):
        exe = self.pack(PAYLOAD)
        # Around MAX_PATH, where the shell's deletion used to go astray, up to
        # the longest TEMP that the system's temporary-path call gives (259
        # units); entries take the paths inside far past MAX_PATH. Longer
        # run directories: the unit tests of the removal.
        for units in [200, 236, 240, 244, 247, 250, 253, 255, 258, 261, 264, 268, 272, 276, 280, 284, 288]:
            with self.subTest(run_directory_units=units):
                temp = self.deep_temp(units)
                beside = snapshot(temp.parent)
                run = self.launch(exe, env={"TEMP": win(temp), "TMP": win(temp), "PROBE_EXIT": "5"}, report=True)
                self.assertEqual(run.exit_code, 5, run)
                run_dir = run.report["module"].rpartition("\\")[0]
                self.assertEqual(run_dir.rpartition("\\")[0], win(temp))
                self.assertLessEqual(abs(len(run_dir) - units), 3, run_dir)
                self.assertEqual(sorted(p.name for p in temp.iterdir()), [], "the run directory stayed")
                self.assertEqual(snapshot(temp.parent), beside)
                self.check_canaries()

    def test_links_out_of_the_run_directory_leave_their_targets_alone(self):
        exe = self.pack({**PAYLOAD, **MANY})
        started, go = self.dir / "started.json", self.dir / "go"
        self.proc = self.start(exe, env={"PROBE_ACTION": f"wait={win(go)}", "PROBE_REPORT": win(started),
                                         "PROBE_EXIT": "4"})
        self.wait_for(started.exists, what="the application to start")
        [run_dir] = [self.temp / name for name in self.run_dirs()]
        # Links as the application might make them, to a folder and to a
        # file outside, at the top and deeper down.
        os.symlink(self.outside / "folder", run_dir / "linked-folder")
        os.symlink(self.outside / "canary.txt", run_dir / "data" / "linked-file.txt")
        os.symlink(self.outside / "folder" / "canary.txt", run_dir / "lib" / "many" / "linked.py")
        go.touch()
        run = self.end(self.proc)
        self.assertEqual((run.exit_code, run.stderr), (4, ""), run)
        self.check_canaries()
        left = sorted(str(p.relative_to(self.temp)).replace(run_dir.name, "<run>")
                      for p in self.temp.rglob("*"))
        # Wine shows a link only as the thing it points to, and deletes the
        # target through it: such an entry stays, and so do the folders that
        # hold it. Everything else of the run goes.
        # The run's marker stays beside a directory that stays, for a later
        # run's sweep to try again.
        self.assertTrue(set(left) <= {"<run>", "<run>.marker", "<run>/linked-folder", "<run>/data",
                                      "<run>/data/linked-file.txt", "<run>/lib", "<run>/lib/many",
                                      "<run>/lib/many/linked.py"}, left)

    def test_read_only_entries_are_removed(self):
        exe = self.pack(PAYLOAD)
        steps = ["mkdir=%RUNDIR%settings", "mark=%RUNDIR%settings\\user.ini", "readonly=%RUNDIR%settings\\user.ini",
                 "readonly=%RUNDIR%settings", "readonly=%RUNDIR%data\\deep\\er\\leaf.cfg"]
        run = self.launch(exe, env={"PROBE_ACTION": ";".join(steps), "PROBE_EXIT": "6"})
        self.assertEqual(run.exit_code, 6, run)
        self.assertEqual(self.run_dirs(), [])
        self.check_canaries()

    def test_file_held_open_keeps_the_directory_and_the_exit_code(self):
        exe = self.pack({"held.txt": b"held open by another process"})
        held = self.dir / "held"
        hold = f'"{win(harness.SPAWN)}" --hold "%RUNDIR%held.txt" 8000 "{win(held)}"'
        run = self.launch(exe, env={"PROBE_ACTION": f"spawn={hold};wait={win(held)}", "PROBE_EXIT": "5"})
        self.assertTrue(held.exists(), "the file was never held")
        self.assertEqual(run.exit_code, 5, run)
        [run_dir] = self.run_dirs()
        # What could go went; the held file and its directory stay.
        self.assertEqual(sorted(p.name for p in (self.temp / run_dir).iterdir()), ["held.txt"])
        self.check_canaries()


if __name__ == "__main__":
    harness.unittest.main()
