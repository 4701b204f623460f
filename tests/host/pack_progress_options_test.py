"""What a long start shows, chosen at pack time and read back from the
built launcher's tarnwick_progress_options (1: the progress window, 2: the
progress line): the window by default for --gui, nothing by default for
--console; options that do not fit the subsystem are refused; a stub made
before the record existed serves the default and refuses what needs it."""

import os
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from fake_stub import PROGRESS_OPTIONS_RVA
from pack_test_support import TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from launcher_image import LauncherImage  # noqa: E402
from picture_maker import png_file  # noqa: E402

WINDOW, LINE = 1, 2


class ProgressOptionsTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), {"m.dll": b"MZ module"})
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


if __name__ == "__main__":
    unittest.main()
