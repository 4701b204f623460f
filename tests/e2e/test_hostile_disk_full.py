"""A run directory on a filesystem that fills up during extraction: the
launcher stops with the system's reason, exit code 2, and removes the files
written so far, the run directory and its marker: the space is free again."""
import os
import random
import unittest

import harness
import messages
from harness import LauncherTestCase, win

UNPACK_FAILED = messages.system_error_line(messages.UNPACK_FAILED)


def small_filesystem(test, size="4m"):
    """A folder of the test's on a tmpfs of the given size, unmounted when
    the test ends; skips the test where none can be mounted."""
    return harness.mounted_tmpfs(test, "small", f"size={size}")


class DiskFull(LauncherTestCase):
    def test_extraction_onto_a_full_filesystem(self):
        rng = random.Random(99)
        small = small_filesystem(self)
        files = {"a_first.bin": rng.randbytes(1_000_000), "b_second.bin": rng.randbytes(1_500_000),
                 "c_too_big.bin": rng.randbytes(6_000_000), "d_never.bin": b"never written"}
        # Read front to back; test_parallel_unpack fills the disk with workers.
        exe = self.pack(files, extra=("--level", "1", "--single-frame"))
        free_before = os.statvfs(small).f_bfree
        run = self.launch(exe, env={"TEMP": win(small), "TMP": win(small)})
        self.assertEqual(run.exit_code, 2, run)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr, UNPACK_FAILED)
        # ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL
        self.assertIn(UNPACK_FAILED.match(run.stderr).group(1), ("112", "39"))
        self.assertEqual(sorted(p.name for p in small.iterdir()), [])
        self.assertEqual(os.statvfs(small).f_bfree, free_before)


if __name__ == "__main__":
    harness.unittest.main()
