"""What 'exe' checks before it writes anything: the module is an x86-64 DLL
exporting run_code undecorated, a --run program a PE program for x86-64 or
x86, and every DLL they import, and the folder's DLLs import in turn, is in
the folder or part of Windows (the table in tests/common/pack_check_cases.py,
which the Windows packer is held to as well). A refusal writes nothing and
keeps the output that was there."""
import os
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from pack_check_cases import cases  # noqa: E402
from pe_maker import module_dll  # noqa: E402


class PackChecksTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_runtime(self.path("runtime"))

    def pack(self, app, *options, output="x.exe"):
        return run_pack("exe", app, *options, "--name", "x", "--console", "--runtime", self.path("runtime"),
                        "-o", self.path(output))

    def test_each_case_is_refused_or_packed_with_its_message(self):
        for number, (name, files, options, exit_code, shown) in enumerate(cases()):
            with self.subTest(name):
                app = self.path(f"app{number}")
                make_tree(app, files)
                make_tree(self.tmp, {"x.exe": b"the launcher made before"})
                result = self.pack(app, *options)
                output = (result.stdout + result.stderr).decode()
                self.assertEqual(result.returncode, exit_code, output)
                self.assertIn(shown, output)
                if exit_code:
                    self.assertEqual(Path(self.path("x.exe")).read_bytes(), b"the launcher made before")
                    self.assertEqual(sorted(n for n in os.listdir(self.tmp) if n.startswith(".x.exe")), [])
                else:
                    if not shown:
                        self.assertNotIn("warning", output)
                    self.assertEqual(run_pack("verify", self.path("x.exe")).returncode, 0)

    def test_a_redistributable_runtime_is_named_once_among_many_importers(self):
        make_tree(self.path("app"), {"m.dll": module_dll(imports=["msvcp140.dll", "a.dll", "b.dll"]),
                                     "a.dll": module_dll(imports=["MSVCP140.DLL"]),
                                     "b.dll": module_dll(imports=["msvcp140.dll", "a.dll"])})
        result = self.pack(self.path("app"), "--module", "m.dll")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.decode().count("warning"), 1, result.stderr)
        self.assertIn(b"put msvcp140.dll beside m.dll to ship it", result.stderr)

    def test_an_import_cycle_ends(self):
        make_tree(self.path("app"), {"m.dll": module_dll(imports=["a.dll"]), "a.dll": module_dll(imports=["b.dll"]),
                                     "b.dll": module_dll(imports=["a.dll", "m.dll"])})
        self.assertEqual(self.pack(self.path("app"), "--module", "m.dll").returncode, 0)

    def test_the_blob_command_packs_any_first_file(self):
        # A blob is an intermediate: what starts is checked when 'exe' makes
        # the launcher from the folder.
        make_tree(self.path("app"), {"m.dll": b"not a DLL"})
        self.assertEqual(run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob")).returncode,
                         0)


if __name__ == "__main__":
    unittest.main()
