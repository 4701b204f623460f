"""What the parent writes into the run directory, as the application sees it."""
import random
import re
import zlib

import harness
import messages
from harness import LauncherTestCase, win


def content(size, seed):
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(size))


class Extraction(LauncherTestCase):
    def files_seen(self, exe, **kw):
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True, **kw)
        self.assertEqual(run.exit_code, 0, run)
        return run.report["files"]

    def test_sizes_and_depths_arrive_intact(self):
        files = {
            "empty.bin": b"",
            "chunk.bin": content(32768, 1),
            "chunk_plus_one.bin": content(32769, 2),
            "two_chunks.bin": content(65536, 3),
            "a\\b\\c\\deep.txt": b"three levels down",
            "a\\b\\sibling.txt": b"sibling",
            "Z\\upper.txt": b"upper-case directory",
        }
        exe = self.pack(files)
        seen = self.files_seen(exe)
        expected = {k: [len(v), zlib.crc32(v)] for k, v in files.items()}
        probe = harness.PROBE.read_bytes()
        expected["probe.dll"] = [len(probe), zlib.crc32(probe)]
        self.assertEqual(seen, expected)
        self.assertEqual(self.run_dirs(), [])

    def test_later_duplicate_replaces_earlier_file(self):
        probe = harness.PROBE.read_bytes()
        exe = self.pack_stream([
            ("probe.dll", probe),
            ("dup.txt", b"the first, longer version of the file"),
            ("sub\\dup.txt", b"x" * 70000),
            ("dup.txt", b"second"),
            ("sub\\dup.txt", b"short"),
        ])
        seen = self.files_seen(exe)
        self.assertEqual(seen["dup.txt"], [6, zlib.crc32(b"second")])
        self.assertEqual(seen["sub\\dup.txt"], [5, zlib.crc32(b"short")])

    def test_module_may_sit_beside_directories(self):
        probe = harness.PROBE.read_bytes()
        exe = self.pack_stream([("probe.dll", probe), ("d1\\d2\\f", b"1"), ("d1\\g", b"2")])
        seen = self.files_seen(exe)
        self.assertEqual(sorted(seen), ["d1\\d2\\f", "d1\\g", "probe.dll"])

    def test_file_held_open_by_another_process(self):
        # "x" is written, held open by another process while a large entry
        # is unpacked, then comes again: its second open fails. The gated
        # stub stops in the large entry (it is most of the blob) until the
        # other process holds "x".
        probe = harness.PROBE.read_bytes()
        big = random.Random(30).randbytes(8 << 20)
        exe = self.pack_stream([("probe.dll", probe), ("x", b"first"), ("big.bin", big), ("x", b"again")],
                               name="held", runtime=harness.GATED_RUNTIME)
        gate = self.dir / "gate"
        gate.mkdir()
        proc = self.start(exe, env={"TARNWICK_UNPACK_GATE": win(gate)})
        self.wait_for((gate / "held-1").exists, what="unpacking to stop in big.bin")
        [first] = self.temp.glob("onefile_*/x")
        self.assertTrue(first.with_name("big.bin").exists())
        holder = harness.subprocess.Popen([harness.WINE, str(harness.SPAWN), "--hold", win(first), "20000"],
                                          stdout=harness.subprocess.PIPE, stderr=harness.subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            (gate / "open-1").touch()
            (gate / "open-2").touch()
            stdout, stderr = proc.communicate(timeout=120)
        finally:
            holder.kill()
            holder.wait()
            holder.stdout.close()
        self.assertIn(b"spawn-exit=2", stdout)
        self.assertEqual(stderr.decode().replace("\r\n", "\n"),
                         messages.open_for_writing_failed(win(first)))
        self.assertEqual(first.read_bytes(), b"first")
        # The failure removes what it can; the held file keeps its directory,
        # and the directory its marker, for a later sweep.
        [run_dir] = self.run_dirs()
        self.assertEqual(self.markers(), [run_dir + ".marker"])
        self.assertEqual(sorted(p.name for p in (self.temp / run_dir).iterdir()), ["x"])

    def test_open_failure_names_the_target_path(self):
        # A directory where the file should go: the open fails.
        probe = harness.PROBE.read_bytes()
        exe = self.pack_stream([("probe.dll", probe), ("x\\y", b"dir"), ("x", b"file over a directory")])
        run = self.launch(exe)
        self.assertEqual((run.exit_code, run.stdout), (2, ""), run)
        target = re.escape(win(self.temp)) + r"\\onefile_[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}\\x"
        pattern = re.escape(messages.open_for_writing_failed("TARGET")).replace("TARGET", target)
        self.assertRegex(run.stderr, "^" + pattern + "$")
        # What was written goes with the run directory and its marker.
        self.assertEqual((self.run_dirs(), self.markers()), ([], []))


if __name__ == "__main__":
    harness.unittest.main()
