"""Which role an instance takes: only a live parent running this very
executable makes a child; anything else in ZARVEL_ONEFILE_PARENT is a
stranger's and gives the parent role."""
import ntpath
import os
import shutil

import harness
import placeholders
from harness import RUN_DIR_NAME, STRANGER_PARENT_VALUES, LauncherTestCase, win


class StrangerParentValues(LauncherTestCase):
    def assert_parent_role(self, run, stranger):
        self.assertEqual(run.exit_code, 0, run)
        # A parent replaces the value with its own ID and names its run
        # directory after it; the module then runs in a child of that parent.
        pid = run.report["env"]["ZARVEL_ONEFILE_PARENT"]
        self.assertNotEqual(pid, stranger)
        run_dir = run.report["module"].rpartition("\\")[0]
        self.assertEqual(run_dir.rpartition("\\")[0].lower(), win(self.temp).lower())
        name = RUN_DIR_NAME.match(run_dir.rpartition("\\")[2])
        self.assertIsNotNone(name, run_dir)
        self.assertEqual(name.group(1), pid)
        self.assertEqual(self.run_dirs(), [])

    def test_values_that_do_not_name_a_live_launcher(self):
        exe = self.pack()
        for what, value in STRANGER_PARENT_VALUES.items():
            with self.subTest(what, value=value):
                run = self.launch(exe, env={"ZARVEL_ONEFILE_PARENT": value}, report=True)
                self.assert_parent_role(run, value)

    def test_live_process_of_another_executable(self):
        exe = self.pack()
        # The spawn driver names itself: alive, but not this launcher.
        run = self.launch(exe, env_pid="ZARVEL_ONEFILE_PARENT", report=True)
        self.assertIsNotNone(run.spawn_pid)
        self.assert_parent_role(run, run.spawn_pid)


class SecondInstance(LauncherTestCase):
    """A launcher started from inside a running application, with its
    environment; it runs the probe too and reports to a file of its own."""

    def run_nested(self, exe, nested_exe=""):
        nested = self.dir / "nested.json"
        run = self.launch(exe, env={"PROBE_ACTION": f"relaunch={nested_exe}|{win(nested)}"}, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(run.report["nested_exit"], 42)
        self.assertEqual(self.run_dirs(), [])
        return run.report, harness.json.loads(nested.read_text())

    def test_instance_started_from_inside_the_run_is_a_child(self):
        exe = self.pack()
        outer, inner = self.run_nested(exe)
        # Same run directory, same parent: nothing was extracted anew.
        self.assertEqual(inner["module"], outer["module"])
        self.assertEqual(inner["env"]["ZARVEL_ONEFILE_PARENT"], outer["env"]["ZARVEL_ONEFILE_PARENT"])
        self.assertEqual(inner["argv"], [win(exe), "nested"])

    def test_copy_at_another_path_is_a_parent(self):
        exe = self.pack()
        copy = self.dir / "copy" / "probe.exe"
        copy.parent.mkdir()
        shutil.copyfile(exe, copy)
        outer, inner = self.run_nested(exe, win(copy))
        self.assertNotEqual(inner["module"], outer["module"])
        self.assertNotEqual(inner["env"]["ZARVEL_ONEFILE_PARENT"], outer["env"]["ZARVEL_ONEFILE_PARENT"])


class ChildLoads(LauncherTestCase):
    NOTHING = {"shell32.dll": False, "user32.dll": False, "advapi32.dll": False}

    def check_loads(self, run):
        """The child loads none of SHELL32, USER32 and ADVAPI32 before
        run_code; the parent (read from the child while it waits, KERNEL32
        showing that its module list was read) neither SHELL32 nor, in a
        run this short, USER32."""
        self.assertEqual(run.exit_code, 0, run)
        self.assertNotEqual(run.report["pid"], int(run.report["env"]["ZARVEL_ONEFILE_PARENT"]))
        self.assertEqual(run.report["loaded"], self.NOTHING)
        parent = run.report["parent_loaded"]
        self.assertEqual((parent["kernel32.dll"], parent["shell32.dll"], parent["user32.dll"]), (True, False, False))

    def check_loads_in_process(self, run):
        """A later kept start of a module runs the application in the
        launcher's own process, which checked the kept folder through NTDLL
        alone: none of the three is loaded there either."""
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(run.report["pid"], int(run.report["env"]["ZARVEL_ONEFILE_PARENT"]))
        self.assertEqual(run.report["loaded"], self.NOTHING)

    def remove_folder_named(self, run, name):
        """Removes, when the test ends, the folder called `name` that holds
        the run's module (the test's own, in the prefix's profile or not)."""
        folder = run.report["module"]
        while folder[3:] and ntpath.basename(folder) != name:
            folder = ntpath.dirname(folder)
        # The prefix's drive C: holds the user's profile; Z: is the test's
        # scratch folder, which goes anyway.
        if folder[3:] and folder[:3].upper() == "C:\\":
            self.addCleanup(shutil.rmtree, harness.unix_in_prefix(folder), ignore_errors=True)

    def test_neither_process_loads_libraries_it_does_not_need(self):
        # Each of these costs the child's start for nothing: the child splits
        # no command line, looks up no folder, deletes nothing, makes no
        # directory and no window.
        for gui in (False, True):
            with self.subTest(gui=gui):
                self.check_loads(self.launch(self.pack(gui=gui), report=True))

    def test_no_placeholder_loads_the_shell(self):
        """Every placeholder of a run base, per run and kept (a first and a
        later start), and kept mode's own default base in the cache."""
        tag = f"tw-loads-{os.getpid()}"
        # Each placeholder that begins a base (the executable's own name
        # with a suffix), each that may stand in it, and the default.
        bases = [f"{{{name}}}.runs" if name == "PROGRAM_BASE" else f"{{{name}}}\\{tag}"
                 for name in placeholders.of_kind(placeholders.STARTS_PATH)]
        bases += [f"{{CACHE_DIR}}\\{tag}\\{{{name}}}" for name in placeholders.of_kind(placeholders.TEXT)]
        bases.append(None)
        for base in bases:
            for keep in (False, True):
                if base is None and not keep:
                    continue
                with self.subTest(base=base, keep=keep):
                    extra = (["--run-base", base] if base else []) + (["--keep"] if keep else [])
                    # Kept mode's default base is named for the program: a name
                    # of its own, so that no earlier base holds its folder.
                    name = tag if base else tag + "-default"
                    exe = self.pack(name=name, extra=extra)
                    first = self.launch(exe, report=True)
                    self.remove_folder_named(first, name)
                    self.check_loads(first)
                    if keep:
                        self.check_loads_in_process(self.launch(exe, report=True))
                        # Bases of equal versions are one folder: the next
                        # base's first start must find no kept folder there.
                        shutil.rmtree(harness.unix_in_prefix(ntpath.dirname(first.report["module"])))


if __name__ == "__main__":
    harness.unittest.main()
