"""The run directory is private to the user who runs the launcher: its
access rules, read back by another process while the application runs,
grant the user full access and nobody else anything, and the directories
below it are made the same way.

Wine keeps the access rules of a directory made with a descriptor only as
its Unix mode (no stored descriptor): read back, such a directory shows
full access for the user and for SYSTEM, which Wine always adds, and the
other-users bits of the mode are clear; a directory made without one shows
read access for Everyone (WD) and mode bits for other users. On Windows the
descriptor comes back as it was made, "D:P(A;OICI;FA;;;<user SID>)"."""
import json
import re
import stat

import harness
from harness import LauncherTestCase, win

DACL_DUMP = harness.APPS / "dacl_dump.exe"
PRIVATE = "D:P(A;OICI;FA;;;{sid})"
ACE = re.compile(r"\(([^;()]*);([^;()]*);([^;()]*);([^;()]*);([^;()]*);([^;()]*)\)")


class RunDirectoryAccess(LauncherTestCase):
    def read_back(self):
        exe = self.pack({"sub\\deeper\\nested.txt": b"below the run directory"})
        out = self.dir / "dacl.txt"
        started, go = self.dir / "started.json", self.dir / "go"
        dump = (f"{win(DACL_DUMP)} {win(out)} %RUNDIR% %RUNDIR%sub %RUNDIR%sub\\deeper "
                f"%RUNDIR%probe.dll %RUNDIR%sub\\deeper\\nested.txt")
        # The application runs until the test has read the run directory.
        self.proc = self.start(exe, env={"PROBE_ACTION": f"spawn={dump};wait={win(go)}", "PROBE_REPORT": win(started)})
        self.wait_for(out.exists, timeout=60, what="the access rules to be read back")
        report = json.loads(started.read_text())
        run_dir = self.temp / report["module"].rpartition("\\")[0].rpartition("\\")[2]
        modes = {p: stat.S_IMODE((run_dir / p).stat().st_mode) for p in ("", "sub", "sub/deeper")}
        go.touch()
        self.assertEqual(self.end(self.proc).exit_code, 0)
        lines = out.read_text(encoding="utf-8").splitlines()
        user = lines[0].removeprefix("user=")
        self.assertRegex(user, r"^S-1-5-21(-\d+)+$")
        dacls = {}
        for line in lines[1:]:
            path, sddl = line.split("\t")
            dacls[path.rstrip("\\")[len(win(run_dir)):].lstrip("\\")] = sddl
        self.assertEqual(self.run_dirs(), [])
        return user, dacls, modes

    def assert_private(self, sddl, user):
        if sddl.startswith("D:P"):
            self.assertEqual(sddl, PRIVATE.format(sid=user))
            return
        # Wine: only what the Unix mode can hold.
        self.assertTrue(sddl.startswith("D:"), sddl)
        aces = ACE.findall(sddl)
        self.assertTrue(aces, sddl)
        trustees = {ace[5] for ace in aces if ace[0] == "A"}
        self.assertLessEqual(trustees, {user, "SY"}, f"access granted to others: {sddl}")
        self.assertIn(("A", "OICI", "FA", "", "", user), aces, sddl)

    def test_run_directory_and_its_subdirectories_grant_the_user_alone(self):
        user, dacls, modes = self.read_back()
        for path in ("", "sub", "sub\\deeper"):
            with self.subTest(path or "run directory"):
                self.assert_private(dacls[path], user)
        for path, mode in modes.items():
            with self.subTest(f"mode of {path or 'run directory'}"):
                self.assertEqual(mode & 0o007, 0, oct(mode))

    def test_files_inherit_the_users_entry(self):
        user, dacls, _ = self.read_back()
        if not dacls[""].startswith("D:P"):
            self.skipTest("Wine keeps no stored descriptor (see the module text): what a file inherits "
                          f"cannot be read back here (run directory read back as {dacls['']})")
        for name in ("probe.dll", "sub\\deeper\\nested.txt"):
            with self.subTest(name):
                self.assertRegex(dacls[name], r"^D:(AI)?\(A;ID;FA;;;{}\)$".format(re.escape(user)))

    # A run directory that someone else made first at the run directory's
    # name is refused: private_directory_test.cpp (RunDirectoryThatAlreadyExistsIsRefused). From outside
    # the name cannot be known before the launcher makes the directory.


if __name__ == "__main__":
    harness.unittest.main()
