"""The application gets the user's arguments back character for character,
empty ones included, and its command line ends with what the user typed
after the program name, as it stands: the same arguments as the program
started directly gets from the same text."""
import harness
from harness import APPS, LauncherTestCase, win

# What is typed after the program name, exactly (the blank before the first
# argument included): empty arguments, runs of quotes that the C runtime and
# the system split differently, backslashes before quotes, tabs, trailing
# blanks and backslashes.
TYPED_TAILS = [
    ' a "" b',
    ' "" ""',
    ' "ab""c" d',
    ' a\\\\"b c" \\"',
    '\ta\t\tb  ',
    ' trailing\\',
    '   three  blanks   between   ',
    ' """a""" "" x',
    '',
    ' ',
]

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

    def test_empty_arguments_are_passed_on(self):
        exe = self.pack()
        run = self.launch(exe, ["a", "", "with blank", "", "x", ""], report=True)
        self.assertEqual(run.report["argv"][1:], ["a", "", "with blank", "", "x", ""])
        self.assertEqual(run.report["argc"], 7)

    def test_command_line_tail_as_typed(self):
        # The module's argv against the same probe as a program of its own,
        # started directly with the same tail; the child's command line ends
        # with the tail itself.
        exe = self.pack()
        program = APPS / "probe_program.exe"
        for tail in TYPED_TAILS:
            with self.subTest(tail=tail):
                packed = self.launch(exe, cmdline=f'"{win(exe)}"{tail}', report=True)
                direct = self.launch(program, cmdline=f'"{win(program)}"{tail}', report=True, temp=False)
                self.assertEqual(packed.exit_code, 0, packed)
                self.assertTrue(packed.report["command_line"].endswith(tail), packed.report["command_line"])
                self.assertEqual(packed.report["argv"][1:], direct.report["argv"][1:])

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
