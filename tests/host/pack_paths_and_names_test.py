"""The packer's table of bad paths and names (tests/common/pack_path_cases.py)
with the Linux packer: each refused with its one line on stderr and its
exit code, nothing written at -o or anywhere in the application folder;
the paths it takes give the blob whose first entry is the root module."""
import os
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import TempDirTestCase, make_tree, parse_listing, run_pack, snapshot

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from pack_path_cases import ACCEPTED, REFUSED, ROOT_MODULE, RUNTIME  # noqa: E402


class PathsAndNamesTest(TempDirTestCase):
    def run_case(self, case, number):
        root = Path(self.path(f"case-{number}"))
        app, out = root / "app", root / "out"
        make_tree(app, case.files)
        out.mkdir(parents=True)
        make_runtime(root / "runtime")
        before = snapshot(app)
        args = [root / "runtime" if a is RUNTIME else a for a in case.args(app, out)]
        return run_pack(*args), app, out, before

    def test_refused_with_their_line_and_nothing_written(self):
        for number, case in enumerate(REFUSED):
            with self.subTest(case.name):
                result, app, out, before = self.run_case(case, number)
                self.assertEqual(result.returncode, case.exit_code, result.stderr)
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                for text in case.shown:
                    self.assertIn(text, lines[0])
                self.assertEqual(os.listdir(out), [])
                self.assertEqual(snapshot(app), before)

    def test_accepted_paths_pack_the_root_module(self):
        for number, case in enumerate(ACCEPTED):
            with self.subTest(case.name):
                result, app, out, before = self.run_case(case, number)
                self.assertEqual(result.returncode, 0, result.stderr)
                (made,) = os.listdir(out)
                entries, _ = parse_listing(run_pack("list", out / made, check_exit=0).stdout)
                self.assertEqual(entries[0], (len(ROOT_MODULE), "x.dll"))

    def test_output_reached_through_a_link_into_the_folder_is_refused(self):
        make_tree(self.path("app"), {"x.dll": b"MZ"})
        os.symlink(self.path("app"), self.path("into-app"))
        before = snapshot(self.path("app"))
        result = run_pack("blob", self.path("app"), "--module", "x.dll", "-o", self.path("into-app", "x.blob"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"the output lies inside the application folder", result.stderr)
        self.assertEqual(snapshot(self.path("app")), before)


if __name__ == "__main__":
    unittest.main()
