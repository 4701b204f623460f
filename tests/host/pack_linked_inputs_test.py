"""Files the user names on the command line may be symbolic links, unlike
the files of the application folder (pack_input_rules_test.py): --splash,
--icon, --blob, the runtime folder and each of its files, and the input of
list, verify and extract. Through links the packer gives the same bytes
and the same output as from the files themselves."""
import os
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from icon_maker import icon_file  # noqa: E402
from pe_maker import module_dll  # noqa: E402
from picture_maker import png_file  # noqa: E402


class LinkedInputsTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), {"m.dll": module_dll(), "data/notes.txt": b"notes"})
        make_runtime(self.path("real", "runtime"))
        make_tree(self.path("real"), {"splash.png": png_file([[(1, 2, 3)] * 5] * 4, 2, 8),
                                      "icon.ico": icon_file()[0]})
        os.makedirs(self.path("links", "runtime-files"))
        for name in os.listdir(self.path("real", "runtime")):
            os.symlink(self.path("real", "runtime", name), self.path("links", "runtime-files", name))
        os.symlink(self.path("real", "runtime"), self.path("links", "runtime"))
        for name in ("splash.png", "icon.ico"):
            os.symlink(self.path("real", name), self.path("links", name))

    def exe(self, where, runtime, output, *source):
        source = source or (self.path("app"), "--module", "m.dll")
        result = run_pack("exe", *source, "--name", "x", "--gui", "--level", "1", "--splash",
                          self.path(where, "splash.png"), "--icon", self.path(where, "icon.ico"),
                          "--runtime", self.path(where, runtime), "-o", self.path(output))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path(output), "rb") as f:
            return f.read()

    def test_named_files_and_runtime_through_links(self):
        direct = self.exe("real", "runtime", "direct.exe")
        self.assertEqual(self.exe("links", "runtime", "linked-folder.exe"), direct)
        self.assertEqual(self.exe("links", "runtime-files", "linked-files.exe"), direct)

    def test_blob_and_the_reading_commands_through_links(self):
        run_pack("blob", self.path("app"), "--module", "m.dll", "--level", "1", "-o", self.path("x.blob"),
                 check_exit=0)
        os.symlink(self.path("x.blob"), self.path("linked.blob"))
        self.assertEqual(self.exe("links", "runtime-files", "from-link.exe", "--blob", self.path("linked.blob")),
                         self.exe("real", "runtime", "from-file.exe", "--blob", self.path("x.blob")))
        os.symlink(self.path("from-file.exe"), self.path("linked.exe"))
        for command in ("list", "verify"):
            with self.subTest(command):
                self.assertEqual(run_pack(command, self.path("linked.exe"), check_exit=0).stdout,
                                 run_pack(command, self.path("from-file.exe"), check_exit=0).stdout
                                 .replace(b"from-file.exe", b"linked.exe"))
        run_pack("extract", self.path("linked.exe"), "-o", self.path("tree"), check_exit=0)
        with open(self.path("tree", "data", "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"notes")


if __name__ == "__main__":
    unittest.main()
