"""What a long start shows, chosen at pack time and read back from the
built launcher's tarnwick_progress_options (1: the progress window, 2: the
progress line): the window by default for --gui, nothing by default for
--console; options that do not fit the subsystem are refused; a stub made
before the record existed serves the default and refuses what needs it."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from fake_stub import PROGRESS_OPTIONS_RVA
from pack_test_support import MODULE_DLL, TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from launcher_image import LauncherImage  # noqa: E402
from picture_maker import png_file  # noqa: E402

WINDOW, LINE = 1, 2
SOURCE = Path(__file__).resolve().parents[2]


class ProgressOptionsTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), {"m.dll": MODULE_DLL})
        make_tree(self.tmp, {"splash.png": png_file([[(1, 2, 3)] * 4] * 3, 2, 8)})
        make_runtime(self.path("runtime"))
        make_runtime(self.path("old-runtime"), progress=False)

    def build(self, *options, runtime="runtime", expect=0):
        exe = self.path("x.exe")
        if os.path.exists(exe):
            os.remove(exe)
        result = run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "x", *options, "--level", "1",
                          "--runtime", self.path(runtime), "-o", exe)
        self.assertEqual(result.returncode, expect, result.stderr)
        self.assertEqual(os.path.exists(exe), expect == 0)
        return result

    def test_the_record_holds_what_was_chosen(self):
        cases = [  # (options, the record, whether a splash bitmap is carried)
            (["--gui"], WINDOW, False),
            (["--gui", "--progress-window"], WINDOW, False),
            (["--gui", "--no-progress-window"], 0, False),
            (["--gui", "--splash", self.path("splash.png")], WINDOW, True),
            (["--gui", "--progress-window", "--splash", self.path("splash.png")], WINDOW, True),
            (["--console"], 0, False),
            (["--console", "--no-progress-window"], 0, False),
            (["--console", "--progress-line"], LINE, False),
        ]
        for options, record, splash in cases:
            with self.subTest(options=options):
                self.build(*options)
                image = LauncherImage(self.path("x.exe"))
                self.assertEqual(image.progress_options(), record)
                self.assertEqual(image.splash() is not None, splash)

    def test_options_that_do_not_fit_are_refused(self):
        splash = self.path("splash.png")
        cases = [  # (options, what the refusal says)
            (["--console", "--progress-window"], "--progress-window needs --gui"),
            (["--console", "--splash", splash], "--splash needs --gui"),
            (["--gui", "--progress-line"], "--progress-line needs --console"),
            (["--gui", "--no-progress-window", "--splash", splash],
             "--splash needs the progress window, not --no-progress-window"),
            (["--gui", "--progress-window", "--no-progress-window"],
             "--progress-window and --no-progress-window contradict each other"),
            (["--gui", "--splash", splash, "--splash", splash], "option '--splash' given twice"),
        ]
        for options, reason in cases:
            with self.subTest(options=options):
                result = self.build(*options, expect=2)
                self.assertIn(f"tarnwick-pack: {reason}".encode(), result.stderr)

    def test_a_stub_without_the_record_serves_the_default_only(self):
        # The default window of --gui is left out: such a stub shows nothing anyway.
        for options in (["--gui"], ["--gui", "--no-progress-window"], ["--console"]):
            with self.subTest(options=options):
                self.build(*options, runtime="old-runtime")
                with self.assertRaisesRegex(AssertionError, "no export tarnwick_progress_options"):
                    LauncherImage(self.path("x.exe")).progress_options()
        for options, stub in ((["--gui", "--progress-window"], "launcher-gui.stub"),
                              (["--gui", "--splash", self.path("splash.png")], "launcher-gui.stub"),
                              (["--console", "--progress-line"], "launcher-console.stub")):
            with self.subTest(options=options):
                result = self.build(*options, runtime="old-runtime", expect=1)
                self.assertIn(b"it exports no tarnwick_progress_options", result.stderr)
                self.assertIn(stub.encode(), result.stderr)

    def test_a_stub_whose_record_is_filled_in_already_is_refused(self):
        stub_path = self.path("runtime", "launcher-gui.stub")
        with open(stub_path, "rb") as f:
            stub = bytearray(f.read())
        stub[PROGRESS_OPTIONS_RVA] = 3  # the stub's data lies at the same offset in the file as in memory
        with open(stub_path, "wb") as f:
            f.write(stub)
        result = self.build("--gui", expect=1)
        self.assertIn(b"its progress options are already filled in", result.stderr)



@unittest.skipIf(shutil.which("cmake") is None or shutil.which("cc") is None, "needs cmake and a C compiler")
class CMakeFunctionTest(TempDirTestCase):
    """tarnwick_add_launcher passes NO_PROGRESS_WINDOW, SPLASH and
    PROGRESS_LINE on: a project of its own, whose module is an imported
    library (the smallest DLL the packer takes, written by the test),
    packed around the hand-written stubs."""

    def test_options_reach_the_launchers(self):
        make_runtime(self.path("runtime"))
        project = {
            "m.dll": MODULE_DLL,
            "art/splash.png": png_file([[(9, 8, 7, 128)] * 3] * 2, 6, 8),
            "CMakeLists.txt": f"""cmake_minimum_required(VERSION 3.20)
project(progress_options C)
include({SOURCE.as_posix()}/cmake/TarnwickPack.cmake)
set(TARNWICK_PACK {os.environ.get("TARNWICK_PACK", "tarnwick-pack")})
set(TARNWICK_RUNTIME_OUT {Path(self.path("runtime")).as_posix()})
add_library(m SHARED IMPORTED)
set_target_properties(m PROPERTIES IMPORTED_LOCATION ${{CMAKE_SOURCE_DIR}}/m.dll)
tarnwick_add_launcher(windowed MODULE m GUI SPLASH art/splash.png LEVEL 1)
tarnwick_add_launcher(quiet MODULE m GUI NO_PROGRESS_WINDOW LEVEL 1)
tarnwick_add_launcher(lined MODULE m PROGRESS_LINE LEVEL 1)
tarnwick_add_launcher(plain MODULE m LEVEL 1)
""".encode(),
        }
        make_tree(self.path("project"), project)
        for step in (["cmake", "-S", self.path("project"), "-B", self.path("build")],
                     ["cmake", "--build", self.path("build")]):
            result = subprocess.run(step, capture_output=True)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        for name, record, splash in (("windowed", WINDOW, True), ("quiet", 0, False), ("lined", LINE, False),
                                     ("plain", 0, False)):
            with self.subTest(name):
                image = LauncherImage(self.path("build", f"{name}.exe"))
                self.assertEqual(image.progress_options(), record)
                self.assertEqual(image.splash() is not None, splash)


if __name__ == "__main__":
    unittest.main()
