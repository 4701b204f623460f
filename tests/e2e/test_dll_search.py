"""The application module's dependencies come from the run directory and the
system directory only: a DLL of the same name planted in the current
directory or on PATH is never loaded."""
import shutil

import harness
import messages
from harness import LauncherTestCase, win

GENUINE, PLANTED = 11, 66


class DllSearch(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.plant = self.dir / "planted"
        self.plant.mkdir()
        shutil.copyfile(harness.APPS / "planted" / "dep.dll", self.plant / "dep.dll")

    def launch_planted(self, exe):
        # The planted DLL sits in the current directory and on PATH.
        return self.launch(exe, cwd=self.plant, env={"PATH": win(self.plant) + ";C:\\windows\\system32"})

    def test_dependency_from_the_payload_wins(self):
        exe = self.pack({"needs_dep.dll": harness.APPS / "needs_dep.dll", "dep.dll": harness.APPS / "dep.dll"},
                        module="needs_dep.dll")
        run = self.launch_planted(exe)
        self.assertEqual(run.exit_code, GENUINE, run)

    def test_missing_dependency_is_not_taken_from_elsewhere(self):
        # The packer would refuse the missing dependency: it is told not to look.
        exe = self.pack({"needs_dep.dll": harness.APPS / "needs_dep.dll"}, module="needs_dep.dll",
                        extra=("--no-check",))
        run = self.launch_planted(exe)
        self.assertEqual(run.exit_code, 2, run)
        self.assertRegex(run.stderr, messages.system_error_line(messages.LOAD_DLL_FAILED, 126))


if __name__ == "__main__":
    harness.unittest.main()
