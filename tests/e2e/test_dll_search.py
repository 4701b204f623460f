"""The application module's dependencies, and the DLLs that the application
loads itself once it runs, come from the run directory (and the folders the
application adds) and the system directory only: a DLL of the same name
planted beside the launcher, in the current directory or on PATH is never
loaded. Every module answers which dep.dll it reached: the genuine one 11,
the planted one 66 (loads_by_name: 90 when none was found)."""
import shutil

import harness
import messages
from harness import LauncherTestCase, win

GENUINE, PLANTED, NOT_FOUND = 11, 66, 90


class DllSearch(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.plant = self.dir / "planted"
        self.plant.mkdir()
        shutil.copyfile(harness.APPS / "planted" / "dep.dll", self.plant / "dep.dll")

    def launch_planted(self, exe, args=()):
        # The planted DLL sits beside the launcher, in the current directory
        # and on PATH.
        shutil.copyfile(self.plant / "dep.dll", exe.parent / "dep.dll")
        return self.launch(exe, args=args, cwd=self.plant,
                           env={"PATH": win(self.plant) + ";C:\\windows\\system32"})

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

    def test_loads_of_the_application(self):
        """LoadLibraryW from run_code: by name, and a plugin by its full path
        from a subfolder, whose import lies at the root."""
        loader = harness.APPS / "loads_by_name.dll"
        genuine = harness.APPS / "dep.dll"
        plugin = harness.APPS / "needs_dep.dll"
        cases = [
            ("by name, at the root", "name", {"dep.dll": genuine}, GENUINE),
            ("by name, in no folder of the run", "name", {}, NOT_FOUND),
            ("a plugin whose import is at the root", "plugin",
             {"dep.dll": genuine, "plugins\\needs_dep.dll": plugin}, GENUINE),
            ("a plugin whose import is in no folder of the run", "plugin", {"plugins\\needs_dep.dll": plugin},
             NOT_FOUND),
        ]
        for number, (what, how, files, expected) in enumerate(cases):
            with self.subTest(what):
                exe = self.pack({"loader.dll": loader, **files}, module="loader.dll", name=f"loader{number}")
                run = self.launch_planted(exe, args=(how,))
                self.assertEqual(run.exit_code, expected, run)


if __name__ == "__main__":
    harness.unittest.main()
