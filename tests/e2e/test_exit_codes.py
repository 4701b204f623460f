"""What run_code returns comes out of the parent unchanged, all 32 bits."""
import harness
from harness import LauncherTestCase

EXIT_TABLE = [0, 1, 2, 3, 255, 256, -1, -2147483648, 2147483648, 3221225786, 4294967295]


class ExitCodes(LauncherTestCase):
    def test_run_code_result_is_the_exit_code(self):
        exe = self.pack()
        for value in EXIT_TABLE:
            with self.subTest(value=value):
                run = self.launch(exe, env={"PROBE_EXIT": str(value)})
                self.assertEqual(run.exit_code, value % 2**32, run)
                self.assertEqual(self.run_dirs(), [])


if __name__ == "__main__":
    harness.unittest.main()
