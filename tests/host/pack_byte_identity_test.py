"""The packer's output, byte for byte: a folder with every layout feature
(subfolders, empty files, an entry that spans frames, compressible and
incompressible content), made from a fixed seed, packed as a blob and as an
executable (around the hand-written stub), in the single-frame and the
multi-frame layout. The digests were taken from the packer that held the
whole stream in memory; the streaming packer must give the same bytes, for
any thread count. They hold for the libzstd of the supported systems (the
encoder's output may change with its version)."""
import hashlib
import random
import unittest

from exe_build_test import make_runtime
from pack_test_support import TempDirTestCase, make_tree, run_pack

FRAME = 1 << 20


def fixture_files():
    """About 4 MB: a module, text, random bytes, empty files, nested folders."""
    rng = random.Random(25)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(400)]

    def text(size):
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + b" "
        return bytes(out[:size])

    return {
        "app.dll": b"MZ" + rng.randbytes(70_000),
        "empty.txt": b"",
        "data/big.bin": rng.randbytes(2_500_000),          # spans three frames
        "data/notes.txt": text(900_000),
        "data/empty/nothing.dat": b"",
        "data/deep/er/still/leaf.txt": text(300_000),
        "lib/runtime.dll": rng.randbytes(123_457) + text(200_000),
        "z-last.bin": b"\0" * 4096,
    }


CASES = [  # (name, command, options, sha256 of the output)
    ("single.blob", "blob", ["--level", "3"],
     "f1381ac2397c9ab24097e3baf2cd223dd9983004908efa3cfa4f93e7731976cb"),
    ("single-nocheck.blob", "blob", ["--level", "3", "--no-checksum"],
     "a04a6535816d6b17173e4596019f3904dcc692fca25c0d45a574cf84f17b48a4"),
    ("multi.blob", "blob", ["--level", "3", "--frame-size", str(FRAME)],
     "2ffb84cab159ba5eb21437cc5202a123e7fafdd67b72cd646e9d731277ad32f3"),
    ("multi-odd.blob", "blob", ["--level", "3", "--frame-size", "777777"],
     "46d2c25ac0534ba637fbac9a6a852189609404ee09fe33ac516c0bdcf9a84691"),
    ("single.exe", "exe", ["--level", "3"],
     "185d8f07680205d9d239ff38488286c1518c94d6a402f8c823ff65d7aabc855d"),
    ("multi.exe", "exe", ["--level", "3", "--frame-size", str(FRAME)],
     "5c9c7b53187f3581a0d264f5e87c2eb76426ecc88bb92f2ed48ead9319609730"),
]


class ByteIdentityTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), fixture_files())
        # The stub as the digests were taken with: before kept mode's records.
        make_runtime(self.path("runtime"), kept=False)

    def pack(self, name, command, options, threads):
        output = self.path(f"{threads}-{name}")
        args = [command, self.path("app"), "--module", "app.dll", *options, "--threads", threads, "-o", output]
        if command == "exe":
            args += ["--name", "fixture", "--console", "--version", "1.2.3.4", "--runtime", self.path("runtime")]
        run_pack(*args, check_exit=0)
        with open(output, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_outputs_are_the_recorded_bytes_for_any_thread_count(self):
        for name, command, options, digest in CASES:
            for threads in ("1", "2", "3"):
                with self.subTest(output=name, threads=threads):
                    self.assertEqual(self.pack(name, command, options, threads), digest)


if __name__ == "__main__":
    unittest.main()
