"""The child finds the parent's run directory through the hand-off
variables, the application sees them, and the directory goes at the end."""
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

    def test_every_run_gets_a_fresh_directory(self):
        exe = self.pack()
        seen = {self.launch(exe, report=True).report["module"] for _ in range(3)}
        self.assertEqual(len(seen), 3)


if __name__ == "__main__":
    harness.unittest.main()
