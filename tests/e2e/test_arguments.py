"""The application gets the user's arguments back character for character."""
import harness
from harness import LauncherTestCase, win

# Each row: a name and the arguments typed after the program name.
ARGUMENT_TABLE = [
    ("plain", ["abc", "x"]),
    ("blanks", ["two words", " lead", "trail "]),
    ("tabs_and_line_ends", ["a\tb", "line\nfeed", "vertical\vtab", "\t"]),
    ("quotes", ['say "hi"', '"', '""', 'a"b']),
    ("backslashes_before_quote", ['a\\"b', 'a\\\\"b', '\\\\\\"', 'x \\"y']),
    ("backslashes_at_end", ["C:\\dir name\\", "end\\\\", "lone\\", "sp ace\\\\\\"]),
    ("backslashes_elsewhere", ["a\\b\\", "\\\\server\\share", "a\\\\b c"]),
    ("wildcards_untouched", ["*", "*.exe", "?"]),
    ("non_ascii", ["caf\u00e9", "\u65e5\u672c \u8a9e"]),
]


class ArgumentPassing(LauncherTestCase):
    def test_arguments_come_back_unchanged(self):
        exe = self.pack()
        for name, args in ARGUMENT_TABLE:
            with self.subTest(name):
                run = self.launch(exe, args, report=True)
                self.assertEqual(run.exit_code, 0, run)
                self.assertEqual(run.report["argv"][1:], args)
                self.assertEqual(run.report["argv"][0], win(exe))

    def test_empty_arguments_are_left_out(self):
        exe = self.pack()
        run = self.launch(exe, ["a", "", "with blank", "", "x", ""], report=True)
        self.assertEqual(run.report["argv"][1:], ["a", "with blank", "x"])
        self.assertEqual(run.report["argc"], 4)

    def test_relative_start_gives_full_path_and_original_argv0(self):
        exe = self.pack()
        # Started by its bare name from its own folder, as a shell would.
        run = self.launch(exe, cmdline="probe.exe one", cwd=exe.parent, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(run.report["argv"], [win(exe), "one"])
        self.assertEqual(run.report["env"]["ZARVEL_ORIGINAL_ARGV0"], "probe.exe")

    def test_original_argv0_keeps_what_the_user_typed(self):
        exe = self.pack()
        typed = win(exe).replace("\\probe.exe", "\\.\\PROBE.exe")
        run = self.launch(exe, cmdline=f'"{typed}" z', app=win(exe), report=True)
        self.assertEqual(run.report["env"]["ZARVEL_ORIGINAL_ARGV0"], typed)
        self.assertEqual(run.report["argv"], [win(exe), "z"])

    def test_gui_deliverable_passes_the_same_arguments(self):
        exe = self.pack(gui=True, name="probe_gui")
        args = ["two words", 'q"uote', "end\\"]
        run = self.launch(exe, args, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(run.report["argv"], [win(exe), *args])


if __name__ == "__main__":
    harness.unittest.main()
