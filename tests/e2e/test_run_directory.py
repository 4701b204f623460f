"""The child finds the parent's run directory through the hand-off
variables, the application sees them, and the directory goes at the end. A
run directory under folders whose names the ANSI code page cannot hold is
named by their short names, so that programs of ANSI file names open its
files."""
import re

import harness
from harness import RUN_DIR_NAME, STRANGER_PARENT_VALUES, LauncherTestCase, win


class RunDirectory(LauncherTestCase):
    def check_child_view(self, run):
        env = run.report["env"]
        module = run.report["module"]
        run_dir, _, module_name = module.rpartition("\\")
        self.assertEqual(module_name, "probe.dll")
        self.assertEqual(run_dir.rpartition("\\")[0].lower(), win(self.temp).lower())
        name = RUN_DIR_NAME.match(run_dir.rpartition("\\")[2])
        self.assertIsNotNone(name, run_dir)
        pid, time_us, random = name.groups()
        self.assertEqual(env["ZARVEL_ONEFILE_PARENT"], pid)
        self.assertEqual(env["ZARVEL_ONEFILE_TIME_US"], time_us)
        self.assertEqual(env["ZARVEL_ONEFILE_RANDOM"], random)
        self.assertIsNone(env["ZARVEL_ONEFILE_START"])
        return pid, time_us, random

    def test_child_sees_the_parents_run_values(self):
        exe = self.pack()
        run = self.launch(exe, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.check_child_view(run)
        self.assertEqual(run.report["env"]["ZARVEL_ORIGINAL_ARGV0"], win(exe))
        self.assertEqual(run.report["directory_long"].lower(), win(exe.parent).lower())
        self.assertEqual(self.run_dirs(), [])

    def test_inherited_run_values_are_replaced(self):
        exe = self.pack()
        stale = {
            "ZARVEL_ONEFILE_PARENT": STRANGER_PARENT_VALUES["a process that is not a launcher"],
            "ZARVEL_ONEFILE_TIME_US": "000001",
            "ZARVEL_ONEFILE_RANDOM": "AAAAAAAAAAA",
            "ZARVEL_ONEFILE_START": "1",
            "ZARVEL_ONEFILE_DIRECTORY": "C:\\nowhere",
            "ZARVEL_ORIGINAL_ARGV0": "stale",
        }
        run = self.launch(exe, env=stale, report=True)
        self.assertEqual(run.exit_code, 0, run)
        pid, time_us, random = self.check_child_view(run)
        self.assertNotEqual(pid, stale["ZARVEL_ONEFILE_PARENT"])
        self.assertNotEqual(random, "AAAAAAAAAAA")
        self.assertNotEqual(run.report["env"]["ZARVEL_ORIGINAL_ARGV0"], "stale")
        self.assertEqual(self.run_dirs(), [])

    def test_version_text_follows_the_version_setting(self):
        for version in ["1.0.335.0", "2.5.7.11"]:
            with self.subTest(version=version):
                exe = self.pack(name=f"v{version}", extra=("--version", version))
                run = self.launch(exe, report=True)
                self.assertEqual(run.report["launcher_version"], version)

    def test_temp_longer_than_the_system_call_returns(self):
        # Beyond MAX_PATH GetTempPathW has no answer (Wine: 0): the folder
        # is then TMP's, as the system itself takes it, never the root of
        # the current drive.
        long_temp = self.temp / ("l" * 200) / ("m" * 120)
        long_temp.mkdir(parents=True)
        self.assertGreater(len(win(long_temp)), 261)
        exe = self.pack()
        for variables, unset in (({"TMP": win(long_temp), "TEMP": win(self.temp)}, ()),
                                 ({"TEMP": win(long_temp) + "\\"}, ("TMP",))):
            with self.subTest(variables=variables, unset=unset):
                run = self.launch(exe, env=variables, unset=unset, report=True)
                self.assertEqual(run.exit_code, 0, run)
                run_dir = run.report["module"].rpartition("\\")[0]
                self.assertEqual(run_dir.rpartition("\\")[0].lower(), win(long_temp).lower())
                self.assertIsNotNone(RUN_DIR_NAME.match(run_dir.rpartition("\\")[2]), run_dir)
                self.assertEqual(sorted(p.name for p in long_temp.iterdir()), [])
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()), ["l" * 200])

    def test_every_run_gets_a_fresh_directory(self):
        exe = self.pack()
        seen = {self.launch(exe, report=True).report["module"] for _ in range(3)}
        self.assertEqual(len(seen), 3)


class AnsiSafeRunDirectory(LauncherTestCase):
    """TEMP (set inside Windows) under a folder of Cyrillic and CJK
    characters, which the prefix's ANSI code page (1252) cannot hold."""

    def setUp(self):
        super().setUp()
        self.unsafe_temp = self.dir / "Пользователь" / "用户"
        self.unsafe_temp.mkdir(parents=True)
        self.env = {"TEMP": win(self.unsafe_temp), "TMP": win(self.unsafe_temp)}

    def test_ansi_program_opens_its_own_files(self):
        exe = self.pack({"ansi.dll": harness.APPS / "ansi_files.dll", "data.txt": b"ANSI data"}, module="ansi.dll",
                        name="ansi")
        trace = self.dir / "trace.log"
        run = self.launch(exe, env={**self.env, "TARNWICK_TRACE": win(trace)})
        self.assertEqual(run.exit_code, 21, run)
        self.assertEqual(run.stdout.isascii(), True, run)
        self.assertNotIn("?", run.stdout)
        lines = trace.read_text(encoding="utf-8")
        said = re.findall(r"^\[[^]]*(parent|child) \d+\] run directory (.*): the ANSI code page 1252 cannot hold it: "
                          r"using (.*), with short names$", lines, re.M)
        # Both roles arrive at the same form.
        self.assertEqual([role for role, _, _ in said], ["parent", "child"], lines)
        self.assertEqual(len({(long, short) for _, long, short in said}), 1, said)
        _, long, short = said[0]
        self.assertTrue(short.isascii(), short)
        self.assertTrue(long.lower().startswith(win(self.unsafe_temp).lower()), long)
        self.assertEqual(list(self.unsafe_temp.iterdir()), [])

    def test_module_path_and_handoff_values_are_ansi_safe(self):
        run = self.launch(self.pack(), env=self.env, report=True)
        self.assertEqual(run.exit_code, 0, run)
        module = run.report["module"]
        self.assertTrue(module.isascii(), module)
        run_dir, _, name = module.rpartition("\\")
        self.assertEqual(name, "probe.dll")
        self.assertIsNotNone(RUN_DIR_NAME.match(run_dir.rpartition("\\")[2]), module)
        self.assertEqual(list(self.unsafe_temp.iterdir()), [])



if __name__ == "__main__":
    harness.unittest.main()
