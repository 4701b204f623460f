"""The console launcher's progress line (tarnwick-pack exe --progress-line):
while the payload is unpacked, "Preparing <name>... N%" on stderr, only when
stderr is a console, and cleared before the application begins; never into
a pipe or a file, and never without the packer's option. A console here is
a pseudo-terminal, which Wine gives its processes as their console."""
import os
import re
import select
import subprocess

import harness
from harness import LauncherTestCase, spawn_command

FILES = {f"d{d:02}\\f{f:02}.txt": b"x" * (50 + f) for d in range(20) for f in range(50)}
# Wine's console writes cursor controls around what a program writes.
CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
CURSOR = re.compile(rb"\x1b\[\?25[hl]")


class ProgressLine(LauncherTestCase):
    def run_with_stderr(self, exe, stderr_to):
        """Runs exe with its stderr a pseudo-terminal ("console"), a pipe
        ("pipe") or a file ("file"); (exit code, what stderr received)."""
        out_path, err_path = self.dir / "stdout", self.dir / "stderr"
        master = slave = None
        with open(out_path, "wb") as out, open(err_path, "wb") as err_file:
            if stderr_to == "console":
                master, slave = os.openpty()
                err = slave
            else:
                err = subprocess.PIPE if stderr_to == "pipe" else err_file
            proc = subprocess.Popen(spawn_command(self.dir, exe, cwd=self.cwd, temp=self.temp), stdout=out, stderr=err)
            received = b""
            if slave is not None:
                os.close(slave)
                while True:
                    ready, _, _ = select.select([master], [], [], 120)
                    try:
                        chunk = os.read(master, 65536) if ready else b""
                    except OSError:  # the terminal's other end is closed
                        chunk = b""
                    if not chunk:
                        break
                    received += chunk
                os.close(master)
                proc.wait(timeout=120)
            elif stderr_to == "pipe":
                received = proc.communicate(timeout=120)[1]
            else:
                proc.wait(timeout=120)
        if stderr_to == "file":
            received = err_path.read_bytes()
        exit_line = [line for line in out_path.read_text().splitlines() if line.startswith("spawn-exit=")]
        return exit_line, received

    def test_on_a_console_only(self):
        exe = self.pack(FILES, name="Liner", extra=("--progress-line",))
        exit_line, shown = self.run_with_stderr(exe, "console")
        self.assertEqual(exit_line, ["spawn-exit=0"])
        text = CONTROL.sub(b"", shown)
        self.assertIn(b"\rPreparing Liner... ", text)
        self.assertRegex(text, rb"Preparing Liner\.\.\. \d+%")
        # Cleared at the end: the line blanked over its whole length (which
        # Wine's console passes on as "erase to the end of the line").
        tail = CURSOR.sub(b"", shown[shown.rfind(b"Preparing Liner"):])
        self.assertRegex(tail, rb"^Preparing Liner\.\.\. \d+%\r( {19,}|\x1b\[K)")
        for stderr_to in ("pipe", "file"):
            with self.subTest(stderr=stderr_to):
                exit_line, received = self.run_with_stderr(exe, stderr_to)
                self.assertEqual((exit_line, received), (["spawn-exit=0"], b""))
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_not_without_the_option(self):
        exe = self.pack(FILES, name="Quiet")
        exit_line, shown = self.run_with_stderr(exe, "console")
        self.assertEqual(exit_line, ["spawn-exit=0"])
        self.assertNotIn(b"Preparing", CONTROL.sub(b"", shown))


if __name__ == "__main__":
    harness.unittest.main()
