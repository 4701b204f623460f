"""A program packed as it is (--run): the launcher unpacks it with its
files and starts it itself. Compared with the same program started
directly, it gets the same arguments from the same typed command line, its
run arguments before them, the caller's current directory, standard input
and output, window state and title, the hand-off values that name the
launcher (and none of the run's), and its exit code is the launcher's.
Ctrl+C is its own: it may survive it and go on past the grace period. A
killed launcher takes it along; a copy of the launcher that it starts is a
start of its own; kept mode runs it from the kept folder."""
import json
import os
import random
import re
import signal
import time
import harness
from harness import PROBE_PROGRAM, LauncherTestCase, win

SEED = 20270102


def random_tails(rng, count):
    """Typed command line tails: blanks and tabs, quotes alone and in runs,
    backslashes before quotes and at the end, empty arguments."""
    pieces = [" ", "\t", '"', '""', "\\", "\\\\", 'a', 'b c', 'x"y', '\\"', "é", "*", "-k=v"]
    tails = []
    for _ in range(count):
        tails.append(" " + "".join(rng.choice(pieces) for _ in range(rng.randint(0, 12))))
    return tails


def launcher_pid(trace):
    """The parent's process ID, from its first trace line."""
    return int(re.search(r" ms parent (\d+)\]", trace.read_text(errors="replace")).group(1))


def folder_of(path):
    return path.rpartition("\\")[0]


class ProgramStart(LauncherTestCase):
    def pack_probe_program(self, name="program", run_args=(), extra=()):
        return self.pack({"probe_program.exe": PROBE_PROGRAM, "data\\note.txt": b"note"}, name=name,
                         run="probe_program.exe", run_args=run_args, extra=extra)

    def direct(self, tail, **kw):
        """The probe program started directly, by its own path."""
        return self.launch(PROBE_PROGRAM, cmdline=f'"{win(PROBE_PROGRAM)}"{tail}', report=True, **kw)

    def test_command_line_directory_and_hand_off_values_as_started_directly(self):
        exe = self.pack_probe_program()
        tails = random_tails(random.Random(SEED), 24) + [' a "" b', ' "ab""c" d', "  trailing  ", " end\\", ""]
        for tail in tails:
            with self.subTest(tail=tail):
                packed = self.launch(exe, cmdline=f'"{win(exe)}"{tail}', report=True)
                direct = self.direct(tail)
                self.assertEqual(packed.exit_code, 0, packed)
                self.assertEqual(packed.report["argv"][1:], direct.report["argv"][1:])
                self.assertEqual(packed.report["command_line"],
                                 f'"{packed.report["module"]}"{tail}')
                self.assertEqual(packed.report["cwd"], direct.report["cwd"])
        env = packed.report["env"]
        # The launcher is named; the run's values and the parent's ID are not
        # there, so a launcher the program starts is a start of its own.
        self.assertEqual(env["ZARVEL_ORIGINAL_ARGV0"], win(exe))
        self.assertEqual(packed.report["directory_long"], win(exe.parent))  # ZARVEL_ONEFILE_DIRECTORY
        for name in ("ZARVEL_ONEFILE_PARENT", "ZARVEL_ONEFILE_TIME_US", "ZARVEL_ONEFILE_RANDOM",
                     "ZARVEL_ONEFILE_START"):
            self.assertIsNone(env[name], name)
        # Started from the run directory, which is gone afterwards.
        self.assertTrue(folder_of(packed.report["module"]).startswith(win(self.temp) + "\\onefile_"))
        self.assertEqual(self.run_dirs(), [])

    def test_run_arguments_come_first_with_the_folder_of_the_files(self):
        exe = self.pack_probe_program(run_args=["{APP_DIR}\\data\\note.txt", "two words", "-x{APP_DIR}y"])
        run = self.launch(exe, ["user arg", ""], report=True)
        folder = folder_of(run.report["module"])
        self.assertEqual(run.report["argv"][1:],
                         [f"{folder}\\data\\note.txt", "two words", f"-x{folder}y", "user arg", ""])

    def test_standard_streams_exit_codes_and_files_written_where_started(self):
        exe = self.pack_probe_program()
        # Any bytes, ended by a line end: the spawn driver's own line comes
        # after them.
        data = bytes(random.Random(SEED).randrange(256) for _ in range(200_000)) + b"\r\n\x1a\x00end\n"
        for i, code in enumerate([0, 3, 255, 256, 2**31 - 1, -1, -2**31, 0xC0000005]):
            with self.subTest(code=code):
                env = {"PROBE_EXIT": str(code), "PROBE_ACTION": f"echo-stdin;write=written-{i}.txt|{code}",
                       "PROBE_REPORT": win(self.dir / f"report-{i}.json")}
                packed = self.launch(exe, env=env, stdin=data)
                self.assertEqual(packed.exit_code, code & 0xFFFFFFFF, packed)
                self.assertEqual(packed.output, data)
                self.assertEqual((self.cwd / f"written-{i}.txt").read_text(), str(code))

    def test_window_state_title_and_position_reach_the_application(self):
        # A shortcut's "Run: Minimized" (SW_SHOWMINNOACTIVE) and its title:
        # what the program started directly sees, for the program and for a
        # module's child alike.
        startup = [("show", "7"), ("title", "Shortcut title"), ("position", "120,80")]
        direct = self.direct("", startup=startup).report["startup"]
        for exe in (self.pack_probe_program(), self.pack(name="module")):
            with self.subTest(exe=exe.name):
                seen = self.launch(exe, report=True, startup=startup).report["startup"]
                self.assertEqual(seen, direct)
                self.assertEqual((seen["show"], seen["title"], seen["x"], seen["y"]),
                                 (7, "Shortcut title", 120, 80))

    def test_ctrl_c_belongs_to_the_application(self):
        # The program claims Ctrl+C and goes on past the grace period, then
        # ends by itself with its own code; one that ends on it gives its
        # code. The same for a module packed with --ctrl-c program.
        kinds = {"program": self.pack_probe_program(),
                 "module, --ctrl-c program": self.pack(name="module", extra=("--ctrl-c", "program"))}
        for i, (kind, exe) in enumerate(kinds.items()):
            for j, (name, (actions, code, present)) in enumerate(harness.CTRL_C_CASES.items()):
                with self.subTest(kind=kind, case=name):
                    marks, _ = self.start_marked(exe, actions, f"{i}{j}")
                    os.killpg(self.proc.pid, signal.SIGINT)
                    run = self.end(self.proc)
                    self.assertEqual(run.exit_code, code, run)
                    self.assertEqual({m for m in marks if marks[m].exists()}, present)
                    self.assertEqual(self.run_dirs(), [])
                    self.assertEqual(self.markers(), [])

    def test_killed_launcher_takes_the_program_along(self):
        exe = self.pack_probe_program()
        trace, report, finished = self.dir / "trace.txt", self.dir / "started.json", self.dir / "finished"
        self.proc = self.start(exe, env={"PROBE_ACTION": f"sleep=4000;mark={win(finished)}",
                                         "PROBE_REPORT": win(report), "TARNWICK_TRACE": win(trace)})
        self.wait_for(report.exists, what="the program to start")
        harness.kill_hard(launcher_pid(trace))
        self.end(self.proc)
        time.sleep(6)
        self.assertFalse(finished.exists(), "the program went on after its launcher was killed")

    def test_launcher_started_by_the_program_is_a_start_of_its_own(self):
        exe = self.pack_probe_program()
        nested = self.dir / "nested.json"
        run = self.launch(exe, env={"PROBE_ACTION": f"relaunch={win(exe)}|{win(nested)}"}, report=True)
        inner = json.loads(nested.read_text())
        self.assertEqual(run.report["nested_exit"], 42)
        self.assertNotEqual(folder_of(inner["module"]), folder_of(run.report["module"]))
        self.assertEqual(self.run_dirs(), [])

    def test_kept_mode_first_and_later_starts(self):
        exe = self.pack_probe_program(extra=("--keep", "--run-base", win(self.dir / "kept")))
        first = self.launch(exe, ["one"], report=True, trace=self.dir / "first.txt")
        later = self.launch(exe, ["two"], report=True, trace=self.dir / "later.txt")
        self.assertEqual((first.exit_code, later.exit_code), (0, 0))
        self.assertEqual(folder_of(later.report["module"]), folder_of(first.report["module"]))
        self.assertTrue(folder_of(first.report["module"]).startswith(win(self.dir / "kept")))
        self.assertEqual(later.report["argv"][1:], ["two"])
        self.assertNotIn("unpacking", (self.dir / "later.txt").read_text(errors="replace"))


if __name__ == "__main__":
    harness.unittest.main()
