"""Where 'exe' finds its runtime, and what --version says. The packer is
copied into scratch layouts like those of the bundles, each runtime there
with a manifest of its own, so the manifest in the launcher names the
runtime that was taken:
  --runtime DIR, then $TARNWICK_RUNTIME_DIR, then runtime/ beside the
  program, then ../lib/tarnwick/runtime from the program's folder, then the
  directory compiled into the program (the build tree's; none in the
  relocatable packer that the bundles ship)."""

import os
import re
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import MODULE_DLL, PACK, TempDirTestCase, make_tree

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from launcher_image import LauncherImage  # noqa: E402
from pe_layout import RT_MANIFEST  # noqa: E402

RELOCATABLE = os.environ.get("TARNWICK_PACK_RELOCATABLE", "")
VERSION = os.environ.get("TARNWICK_TEST_VERSION", "")
BUILT_IN_RUNTIME = Path(os.environ.get("TARNWICK_TEST_RUNTIME_DIR", "/nonexistent"))


def manifest_named(name):
    return (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<assemblyIdentity type="win32" name="' + name.encode() + b'" version="1.0.0.0"/></assembly>\n')


class RuntimeLookupTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.prefix = Path(self.tmp) / "prefix"
        make_tree(self.tmp, {"app/m.dll": MODULE_DLL})

    def place_runtime(self, where):
        """A runtime at where, its manifest naming the place."""
        places = {"option": Path(self.tmp) / "option-runtime", "env": Path(self.tmp) / "env-runtime",
                  "beside": self.prefix / "bin" / "runtime", "lib": self.prefix / "lib" / "tarnwick" / "runtime"}
        make_runtime(places[where])
        (places[where] / "app.manifest").write_bytes(manifest_named(where))
        return places[where]

    def install_packer(self, source):
        program = self.prefix / "bin" / "tarnwick-pack"
        program.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, program)
        return program

    def pack(self, program, runtimes, *, extra=(), env_value=None):
        given = {where: self.place_runtime(where) for where in runtimes}
        env = {k: v for k, v in os.environ.items() if k != "TARNWICK_RUNTIME_DIR"}
        if "env" in given:
            env["TARNWICK_RUNTIME_DIR"] = str(given["env"])
        elif env_value is not None:
            env["TARNWICK_RUNTIME_DIR"] = env_value
        args = [str(program), "exe", self.path("app"), "--module", "m.dll", "--name", "x", "--gui",
                "-o", self.path("x.exe"), *extra]
        if "option" in given:
            args += ["--runtime", str(given["option"])]
        # Started from elsewhere, so that nothing depends on the current directory.
        return subprocess.run(args, capture_output=True, text=True, env=env, cwd=self.tmp)

    def taken(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        [manifest] = LauncherImage(self.path("x.exe")).resources(RT_MANIFEST).values()
        name = re.search(rb'assemblyIdentity type="win32" name="([^"]*)"', manifest).group(1).decode()
        return manifest, name

    def test_the_first_place_that_applies_wins(self):
        cases = [
            (["option", "env", "beside", "lib"], "option"),
            (["env", "beside", "lib"], "env"),
            (["beside", "lib"], "beside"),
            (["lib"], "lib"),
        ]
        for packer in filter(None, [PACK, RELOCATABLE]):
            for runtimes, expected in cases:
                with self.subTest(packer=packer, runtimes=runtimes):
                    shutil.rmtree(self.prefix, ignore_errors=True)
                    for leftover in ("option-runtime", "env-runtime"):
                        shutil.rmtree(self.path(leftover), ignore_errors=True)
                    program = self.install_packer(packer)
                    self.assertEqual(self.taken(self.pack(program, runtimes))[1], expected)

    def test_an_empty_variable_and_a_file_named_runtime_are_passed_over(self):
        program = self.install_packer(RELOCATABLE or PACK)
        make_tree(self.prefix / "bin", {"runtime": b"not a folder"})
        self.assertEqual(self.taken(self.pack(program, ["lib"], env_value=""))[1], "lib")

    def test_a_linked_packer_looks_beside_its_real_file(self):
        program = self.install_packer(RELOCATABLE or PACK)
        link = Path(self.tmp) / "elsewhere" / "bin" / "tarnwick-pack"
        link.parent.mkdir(parents=True)
        link.symlink_to(program)
        self.place_runtime("lib")
        (link.parent / "runtime").mkdir()  # beside the link, not beside the program: not taken
        self.assertEqual(self.taken(self.pack(link, []))[1], "lib")

    @unittest.skipUnless((BUILT_IN_RUNTIME / "launcher-gui.stub").is_file(),
                         "the build tree's runtime is not built (target not built)")
    def test_the_build_trees_packer_falls_back_to_the_build_trees_runtime(self):
        program = self.install_packer(PACK)
        manifest, _ = self.taken(self.pack(program, []))
        self.assertEqual(manifest, (BUILT_IN_RUNTIME / "app.manifest").read_bytes())

    @unittest.skipUnless(RELOCATABLE, "the relocatable packer is not built")
    def test_the_relocatable_packer_without_a_runtime_names_the_ways_to_give_one(self):
        program = self.install_packer(RELOCATABLE)
        result = self.pack(program, [])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("no runtime directory: give --runtime DIR or set TARNWICK_RUNTIME_DIR", result.stderr)
        self.assertIn("../lib/tarnwick/runtime", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.exe")))

    @unittest.skipUnless(RELOCATABLE, "the relocatable packer is not built")
    def test_the_relocatable_packer_carries_no_path_of_the_build(self):
        data = Path(RELOCATABLE).read_bytes()
        for path in {str(BUILT_IN_RUNTIME), str(Path(__file__).resolve().parents[2])}:
            self.assertNotIn(path.encode(), data)


class VersionTest(TempDirTestCase):
    def run_packer(self, *args):
        return subprocess.run([PACK, *args], capture_output=True, text=True)

    def test_version_names_the_tool_and_libzstd(self):
        zstd = subprocess.run(["pkg-config", "--modversion", "libzstd"], capture_output=True, text=True,
                              check=True).stdout.strip()
        for packer in filter(None, [PACK, RELOCATABLE]):
            with self.subTest(packer):
                result = subprocess.run([packer, "--version"], capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, f"tarnwick-pack {VERSION}\nlibzstd {zstd}\n")

    def test_version_takes_no_argument_and_stays_an_option_of_exe(self):
        result = self.run_packer("--version", "exe")
        self.assertEqual(result.returncode, 2)
        self.assertIn("unexpected argument 'exe'", result.stderr)
        self.assertEqual(self.run_packer("list", "--version").returncode, 2)

    def test_launchers_take_the_tools_version_by_default(self):
        make_tree(self.tmp, {"app/m.dll": MODULE_DLL})
        make_runtime(self.path("runtime"))
        result = self.run_packer("exe", self.path("app"), "--module", "m.dll", "--name", "x", "--console",
                                 "--runtime", self.path("runtime"), "-o", self.path("x.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        image = LauncherImage(self.path("x.exe"))
        expected = tuple(int(part) for part in VERSION.split("."))
        self.assertEqual(image.fixed_versions(), (expected, expected))
        self.assertEqual(image.version_text(), VERSION)


if __name__ == "__main__":
    unittest.main()
