"""Failures of the run: the launcher's own messages, streams and exit codes,
and what stays on disk afterwards."""

import harness
import messages
from harness import LauncherTestCase, win



class ChildFailures(LauncherTestCase):
    """A failing child leaves the run directory to the parent, which returns
    the child's code 2 and cleans up."""

    def test_module_that_cannot_load(self):
        exe = self.pack({"probe.dll": b"this is not a DLL"}, unchecked=True)
        run = self.launch(exe)
        self.assertEqual(run.exit_code, 2, run)
        self.assertRegex(run.stderr, messages.system_error_line(messages.LOAD_DLL_FAILED))
        self.assertEqual(run.stdout, "")
        self.assertEqual(self.run_dirs(), [])

    def test_module_without_run_code(self):
        exe = self.pack({"no_entry.dll": harness.APPS / "no_entry.dll"}, module="no_entry.dll", unchecked=True)
        run = self.launch(exe)
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, messages.DLL_ENTRY_POINT_NOT_FOUND, ""))
        self.assertEqual(self.run_dirs(), [])


class ParentFailures(LauncherTestCase):
    """A failing parent removes its run directory and its marker before it
    ends, with its message and exit code unchanged."""

    def child_line_length(self, exe, args):
        return len(harness.quote_windows([win(exe), *args]))

    def test_child_that_cannot_be_created(self):
        # The executable disappears while the parent unpacks a large payload:
        # the launch of the child fails with the system's reason.
        exe = self.pack({"big.bin": bytes(200 * 1024 * 1024)}, extra=("--level", "1"))
        proc = self.start(exe)
        self.wait_for(self.run_dirs, what="extraction to begin")
        exe.unlink()
        stdout, stderr = proc.communicate(timeout=120)
        stderr = stderr.decode().replace("\r\n", "\n")
        self.assertRegex(stderr, messages.system_error_line(messages.LAUNCH_CHILD_FAILED))
        self.assertIn("spawn-exit=2", stdout.decode())
        self.assertEqual((self.run_dirs(), self.markers()), ([], []))

    def test_child_command_line_over_buffer_is_abnormal_end(self):
        exe = self.pack()
        args = ["x" * 1000] * 31
        fill = 32768 - self.child_line_length(exe, args) - 1
        args.append("y" * fill)
        run = self.launch(exe, cmdline=harness.quote_windows(["probe.exe", *args]), cwd=exe.parent)
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (3, "", ""))
        # Abnormal, and after the payload was unpacked: nothing of it stays.
        self.assertEqual((self.run_dirs(), self.markers()), ([], []))


if __name__ == "__main__":
    harness.unittest.main()
