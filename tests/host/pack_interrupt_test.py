"""An interrupted pack (SIGINT, SIGTERM, SIGHUP) leaves nothing beside -o
and keeps the old -o: each signal at several moments of a run. The moments
are reached by what the packer waits for, not by time: a --blob that is a
named pipe holds it before and in the middle of reading its input; a big
folder is interrupted as soon as the temporary file is there and again once
frames have been written to it."""
import glob
import os
import random
import signal
import subprocess
import time
import unittest

from exe_build_test import make_runtime
from pack_test_support import PACK, TempDirTestCase, make_tree, run_pack

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
OLD = b"the output of an earlier pack"


class InterruptTest(TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        # Seeded data that level 19 takes seconds to compress: frames come out one by one.
        rng = random.Random(7)
        words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(2, 9))) for _ in range(4096)]
        cls.big = b" ".join(rng.choice(words) for _ in range(6_000_000))

    def setUp(self):
        super().setUp()
        self.out = self.path("out")
        os.mkdir(self.out)

    def start(self, *args):
        return subprocess.Popen([PACK, *map(str, args)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def temporary_files(self):
        return glob.glob(os.path.join(self.out, ".*"))

    def wait_for(self, process, condition):
        while not condition():
            self.assertIsNone(process.poll(), "the packer ended before the moment came")
            time.sleep(0.002)

    def assert_interrupted_cleanly(self, process, signal_number, output):
        process.send_signal(signal_number)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, -signal_number, stderr)
        self.assertEqual(os.listdir(self.out), [os.path.basename(output)])
        with open(output, "rb") as f:
            self.assertEqual(f.read(), OLD)

    def test_big_folder_interrupted_at_the_start_and_amid_its_frames(self):
        make_tree(self.path("app"), {"m.dll": b"MZ", "big.txt": self.big})
        output = os.path.join(self.out, "x.blob")
        frame = 1024 * 1024
        moments = {"temporary file made": lambda: self.temporary_files(),
                   "frames written": lambda: any(os.path.getsize(f) > 2 * frame for f in self.temporary_files())}
        for signal_number in SIGNALS:
            for moment, condition in moments.items():
                with self.subTest(signal=signal_number.name, moment=moment):
                    make_tree(self.out, {"x.blob": OLD})
                    process = self.start("blob", self.path("app"), "--module", "m.dll", "--threads", "1",
                                         "--frame-size", "1M", "-o", output)
                    self.wait_for(process, condition)
                    self.assert_interrupted_cleanly(process, signal_number, output)

    def test_launcher_interrupted_while_it_reads_its_blob(self):
        # exe reads the whole blob before its output exists (it checks how
        # the payload is started first): interrupted there, it leaves
        # nothing beside -o and the old -o as it was.
        make_tree(self.path("app"), {"m.dll": b"MZ", "data.bin": os.urandom(512 * 1024)})
        make_runtime(self.path("runtime"))
        run_pack("blob", self.path("app"), "--module", "m.dll", "--level", "1", "-o", self.path("x.blob"),
                 check_exit=0)
        with open(self.path("x.blob"), "rb") as f:
            blob = f.read()
        output = os.path.join(self.out, "x.exe")
        for signal_number in SIGNALS:
            with self.subTest(signal=signal_number.name):
                fifo = self.path("blob.fifo")
                os.mkfifo(fifo)
                make_tree(self.out, {"x.exe": OLD})
                process = self.start("exe", "--blob", fifo, "--name", "x", "--console",
                                     "--runtime", self.path("runtime"), "-o", output)
                pipe = os.open(fifo, os.O_WRONLY)  # once the packer has opened it
                # Returns once the packer has taken all but a pipe's buffer of it.
                os.write(pipe, blob[:len(blob) // 2])
                self.assert_interrupted_cleanly(process, signal_number, output)
                os.close(pipe)
                os.unlink(fifo)

    def test_a_signal_that_is_ignored_leaves_the_pack_to_finish(self):
        # As under nohup: SIGHUP ignored before the packer starts.
        make_tree(self.path("app"), {"m.dll": b"MZ", "big.txt": self.big[:4_000_000]})
        output = os.path.join(self.out, "x.blob")
        make_tree(self.out, {"x.blob": OLD})
        process = subprocess.Popen([PACK, "blob", self.path("app"), "--module", "m.dll", "--threads", "1",
                                    "--frame-size", "1M", "-o", output], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.wait_for(process, self.temporary_files)
        process.send_signal(signal.SIGHUP)
        _, stderr = process.communicate(timeout=300)
        self.assertEqual(process.returncode, 0, stderr)
        self.assertEqual(os.listdir(self.out), ["x.blob"])
        self.assertEqual(run_pack("verify", output).returncode, 0)


if __name__ == "__main__":
    unittest.main()
