"""The packer streams: a folder three times larger than the address space
the packer may use packs, as a blob and as an executable, in both layouts,
on several threads and on one processor. The folder is incompressible
(a fixed-seed generator), so no layout could hold it in memory."""
import os
import random
import resource
import subprocess
import unittest

from exe_build_test import make_runtime
from pack_test_support import MODULE_DLL, PACK, TempDirTestCase

MIB = 1 << 20
# The module is larger than the address space too: its checks read its
# headers and tables, not the whole file.
FOLDER_MIB = {"app.dll": 201, "data/big.bin": 50, "data/mid.bin": 120, "small.bin": 13}  # 384 MiB
ADDRESS_SPACE = 128 * MIB


def write_folder(root):
    rng = random.Random(2025)
    for name, mib in FOLDER_MIB.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if name == "app.dll":
                f.write(MODULE_DLL)  # the module 'exe' takes, with random bytes after it
            for _ in range(mib):
                f.write(rng.randbytes(MIB))


def limited(cpus):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))
        if cpus is not None:
            os.sched_setaffinity(0, cpus)
    return apply


CASES = [  # (command, options, processors)
    ("blob", ["--frame-size", str(8 * MIB), "--threads", "2"], None),
    ("blob", ["--frame-size", str(8 * MIB), "--threads", "3"], {0}),
    ("blob", ["--threads", "0"], None),
    ("exe", ["--frame-size", str(8 * MIB), "--threads", "2"], None),
    ("exe", ["--threads", "0"], None),
]


class BoundedMemoryTest(TempDirTestCase):
    def test_a_folder_larger_than_the_address_space_packs(self):
        write_folder(self.path("app"))
        make_runtime(self.path("runtime"))
        folder_size = sum(FOLDER_MIB.values()) * MIB
        self.assertGreater(folder_size, 2 * ADDRESS_SPACE)
        for number, (command, options, cpus) in enumerate(CASES):
            with self.subTest(command=command, options=options, processors=cpus):
                output = self.path(f"out-{number}.{command}")
                args = [PACK, command, self.path("app"), "--module", "app.dll", "--level", "1", *options, "-o", output]
                if command == "exe":
                    args += ["--name", "big", "--console", "--runtime", self.path("runtime")]
                result = subprocess.run(args, capture_output=True, preexec_fn=limited(cpus))
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertGreater(os.path.getsize(output), folder_size)
                if command == "blob":
                    verified = subprocess.run([PACK, "verify", output], capture_output=True)
                    self.assertEqual(verified.returncode, 0, verified.stderr.decode(errors="replace"))
                os.remove(output)


if __name__ == "__main__":
    unittest.main()
