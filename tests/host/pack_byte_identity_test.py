"""The packer's output, byte for byte: a folder with every layout feature
(subfolders, empty files, an entry that spans frames, compressible and
incompressible content), made from a fixed seed, packed as a blob and as an
executable (around the hand-written stub), in the single-frame and the
multi-frame layout. The digests were taken from the packer that held the
whole stream in memory; the streaming packer must give the same bytes, for
any thread count. The module is a DLL that exports run_code, as the packer
asks of a module, with random bytes after its headers; the digests of the
executables were taken from the packer before programs could be started
(--run): a stub whose start records are left empty gives the same bytes. They hold for the libzstd of the supported systems (the
encoder's output may change with its version)."""
import hashlib
import random
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from pe_maker import module_dll  # noqa: E402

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
        "app.dll": module_dll() + rng.randbytes(70_000),
        "empty.txt": b"",
        "data/big.bin": rng.randbytes(2_500_000),          # spans three frames
        "data/notes.txt": text(900_000),
        "data/empty/nothing.dat": b"",
        "data/deep/er/still/leaf.txt": text(300_000),
        "lib/runtime.dll": rng.randbytes(123_457) + text(200_000),
        "z-last.bin": b"\0" * 4096,
    }


CASES = [  # (name, command, options, runtime, sha256 of the output)
    ("single.blob", "blob", ["--level", "3"], None,
     "b8d6a972edb9d96e8534d157c3dd9ef790288e22845506174a04bc2a19dac14d"),
    ("single-nocheck.blob", "blob", ["--level", "3", "--no-checksum"], None,
     "55160dc2673d892ea59a06af0eaa16dc0a3f9be61b7f80daad95c1d6e2ceea78"),
    ("multi.blob", "blob", ["--level", "3", "--frame-size", str(FRAME)], None,
     "860ae40cbc259c731895bb7b2aba3599b3f81cb7399bf9fc3b7d36e44d31a560"),
    ("multi-odd.blob", "blob", ["--level", "3", "--frame-size", "777777"], None,
     "57ebb1fc8cf3f0ec155251c92e9b24fcbcc0b41a99523317b8931c845eea5ae8"),
    # The stub before kept mode's records, and the stub with every record
    # (the start records left empty by a module start).
    ("single.exe", "exe", ["--level", "3"], "before-kept",
     "9ab3a7c6230925a7c53382152c32fc1c9abbc2e4f6d270fa2c9560dae72a3a6a"),
    ("multi.exe", "exe", ["--level", "3", "--frame-size", str(FRAME)], "before-kept",
     "3ffdf41930ce1a992cb75e65f964d11d95cb890517b410d89a43057c8ece5091"),
    ("single-records.exe", "exe", ["--level", "3"], "all-records",
     "ab2dd00554f3a54f48d026f3ee778244fcc6705cce2c6b3a7863ae95686d5cb7"),
    ("multi-kept-records.exe", "exe", ["--level", "3", "--frame-size", str(FRAME), "--keep"], "all-records",
     "d23bfdc99523fb6a217147a4ff18744b79cf670e30120896c7d74f2904bacd1d"),
]


class ByteIdentityTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), fixture_files())
        make_runtime(self.path("before-kept"), kept=False)
        make_runtime(self.path("all-records"))

    def pack(self, name, command, options, runtime, threads):
        output = self.path(f"{threads}-{name}")
        args = [command, self.path("app"), "--module", "app.dll", *options, "--threads", threads, "-o", output]
        if command == "exe":
            args += ["--name", "fixture", "--console", "--version", "1.2.3.4", "--runtime", self.path(runtime)]
        run_pack(*args, check_exit=0)
        with open(output, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_outputs_are_the_recorded_bytes_for_any_thread_count(self):
        for name, command, options, runtime, digest in CASES:
            for threads in ("1", "2", "3"):
                with self.subTest(output=name, threads=threads):
                    self.assertEqual(self.pack(name, command, options, runtime, threads), digest)


if __name__ == "__main__":
    unittest.main()
