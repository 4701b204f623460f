"""Inputs and outputs that go wrong under the packer's feet: a file it may
not read, a file that grows or shrinks while it packs, an output directory
that is missing or fills up. Each is refused by name with exit 1, leaves
no output (not even a temporary file) and leaves the input untouched."""

import os
import random
import shutil
import subprocess
import threading
import time
import unittest

from pack_test_support import MODULE_DLL, PACK, TempDirTestCase, make_tree, run_pack, snapshot

MODULE = {"m.dll": MODULE_DLL}
REAL_RUNTIME = os.environ.get("TARNWICK_TEST_RUNTIME_DIR", "")


def can_drop_to_nobody():
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return False
    probe = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"],
                           capture_output=True)
    return probe.returncode == 0


class HostileInputsTest(TempDirTestCase):
    def assert_refused(self, result, shown, out_dir, app, before):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"tarnwick-pack: error: ", result.stderr)
        self.assertIn(shown.encode(), result.stderr)
        self.assertEqual(os.listdir(out_dir), [])
        self.assertEqual(snapshot(app), before)

    @unittest.skipUnless(can_drop_to_nobody(), "needs root and setpriv to run the packer as user nobody")
    def test_file_the_packer_may_not_read(self):
        # Root reads anything: the packer runs as nobody instead.
        for name, setup in (("secret", lambda app: os.chmod(os.path.join(app, "secret"), 0)),
                            ("locked", lambda app: os.chmod(os.path.join(app, "locked"), 0))):
            with self.subTest(name):
                root = self.path(name)
                app, out_dir = os.path.join(root, "app"), os.path.join(root, "out")
                make_tree(app, {**MODULE, "secret": b"x", "locked/x": b"y"})
                os.makedirs(out_dir)
                for d in (self.tmp, root, app, out_dir):
                    os.chmod(d, 0o777)
                for f in ("m.dll", "secret", "locked/x"):
                    os.chmod(os.path.join(app, f), 0o644)
                os.chmod(os.path.join(app, "locked"), 0o755)
                setup(app)
                before = snapshot(app)
                result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", PACK,
                                         "blob", app, "--module", "m.dll", "-o", os.path.join(out_dir, "x.blob")],
                                        capture_output=True)
                self.assert_refused(result, name, out_dir, app, before)

    def pack_while(self, change, name):
        """Packs an application whose file `name` is changed by `change`
        over and over while the packer runs."""
        app, out_dir = self.path("app"), self.path("out")
        rng = random.Random(5)
        # Enough work before the changing file that the change lands between
        # the scan that records its size and the read of its bytes.
        make_tree(app, {**MODULE, "a_big.bin": rng.randbytes(24 * 1024 * 1024), name: b"start\n"})
        os.makedirs(out_dir)
        stop = threading.Event()

        def writer():
            while not stop.is_set():
                change(os.path.join(app, name))
                time.sleep(0.001)

        thread = threading.Thread(target=writer)
        thread.start()
        try:
            result = run_pack("blob", app, "--module", "m.dll", "-o", os.path.join(out_dir, "x.blob"),
                              "--level", "3")
        finally:
            stop.set()
            thread.join()
        return result, out_dir

    def test_file_that_grows_while_packing(self):
        def grow(path):
            with open(path, "ab") as f:
                f.write(b"one more line\n")
        result, out_dir = self.pack_while(grow, "z_growing.log")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"z_growing.log", result.stderr)
        self.assertIn(b"changed while packing", result.stderr)
        self.assertEqual(os.listdir(out_dir), [])

    def test_file_that_shrinks_while_packing(self):
        sizes = iter(range(10**9))

        def shrink_and_grow(path):
            with open(path, "wb") as f:
                f.write(b"x" * (next(sizes) % 7))
        result, out_dir = self.pack_while(shrink_and_grow, "z_changing.log")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"z_changing.log", result.stderr)
        self.assertEqual(os.listdir(out_dir), [])

    @unittest.skipUnless(REAL_RUNTIME and os.path.isfile(os.path.join(REAL_RUNTIME, "launcher-console.stub")),
                         "TARNWICK_RUNTIME_DIR has no launcher runtime")
    def test_launcher_output_in_a_missing_directory(self):
        make_tree(self.path("app"), MODULE)
        before = snapshot(self.path("app"))
        result = run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "x", "--console",
                          "--runtime", REAL_RUNTIME, "-o", self.path("missing", "x.exe"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"missing", result.stderr)
        self.assertFalse(os.path.exists(self.path("missing")))
        self.assertEqual(snapshot(self.path("app")), before)

    def test_output_on_a_full_filesystem(self):
        out_dir = self.path("small")
        os.makedirs(out_dir)
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", out_dir], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", out_dir])
        app = self.path("app")
        make_tree(app, {**MODULE, "noise.bin": random.Random(8).randbytes(3 * 1024 * 1024)})
        before = snapshot(app)
        for command in ("blob",):
            with self.subTest(command):
                result = run_pack(command, app, "--module", "m.dll", "-o", os.path.join(out_dir, "x.blob"),
                                  "--level", "1")
                self.assert_refused(result, "x.blob", out_dir, app, before)
                self.assertIn(b"No space left on device", result.stderr)


if __name__ == "__main__":
    unittest.main()
