"""'exe' turns a launcher stub into a finished launcher by itself. A stub
written by hand (fake_stub.py) stands in for the real ones, so these tests
need no cross compiler; every output is read back with pefile. With the
real runtime built, its stubs are checked the same way."""

import filecmp
import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

from fake_stub import fake_stub
from pack_test_support import (MODULE_DLL, TempDirTestCase, blob_from_frame, entry_stream, make_tree, run_pack,
                               zstd_compress)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from icon_maker import icon_file  # noqa: E402
from launcher_image import LauncherImage, check_launcher  # noqa: E402

APP = {"m.dll": MODULE_DLL, "lib/x.pyd": b"x" * 1000, "empty": b""}
MANIFEST = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            b'<assemblyIdentity type="win32" name="Mini" version="1.0.0.0"/></assembly>\n')
REAL_RUNTIME = os.environ.get("TARNWICK_TEST_RUNTIME_DIR", "")
PE_LIMIT = 0x80000000


def make_runtime(runtime, kept=True, progress=True, start=True):
    make_tree(runtime, {"launcher-gui.stub": fake_stub("gui", kept=kept, progress=progress, start=start),
                        "launcher-console.stub": fake_stub("console", kept=kept, progress=progress, start=start),
                        "tarnwick.ico": icon_file()[0], "app.manifest": MANIFEST})


class ExeBuildTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), APP)
        make_runtime(self.path("runtime"))
        self.runtime = self.path("runtime")

    def build(self, *args, name="x.exe", expect=0):
        result = run_pack("exe", *args, "-o", self.path(name), "--runtime", self.runtime)
        self.assertEqual(result.returncode, expect, result.stderr)
        if expect != 0:
            self.assertFalse(os.path.exists(self.path(name)))
        return result

    def app_args(self):
        return (self.path("app"), "--module", "m.dll", "--name", "x", "--gui")

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_launcher_carries_the_blob_resources_and_records(self):
        run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob"), check_exit=0)
        name = "My 'App' & \u00fc (x64) {1}"
        self.build(self.path("app"), "--module", "m.dll", "--name", name, "--console", "--version", "1.2.3.4")
        check_launcher(self, self.path("x.exe"), name, (1, 2, 3, 4), blob=self.read("x.blob"))
        # The launcher's listing says first how it starts the application.
        self.assertEqual(run_pack("list", self.path("x.exe"), check_exit=0).stdout,
                         b"start: module m.dll\nctrl-c: launcher\n" +
                         run_pack("list", self.path("x.blob"), check_exit=0).stdout)
        run_pack("verify", self.path("x.exe"), check_exit=0)

    def test_stub_follows_gui_or_console(self):
        for flag, subsystem in (("--gui", 2), ("--console", 3)):
            with self.subTest(flag):
                self.build(self.path("app"), "--module", "m.dll", "--name", "x", flag)
                self.assertEqual(LauncherImage(self.path("x.exe")).pe.OPTIONAL_HEADER.Subsystem, subsystem)

    def test_user_icon_images_are_carried_as_they_are(self):
        ico, images = icon_file([256, 16, 24, 32, 48, 64, 128, 20])
        make_tree(self.tmp, {"user.ico": ico})
        self.build(self.path("app"), "--module", "m.dll", "--name", "x", "--gui", "--icon", self.path("user.ico"))
        image = LauncherImage(self.path("x.exe"))
        self.assertEqual(list(image.resources(3).values()), images)
        self.assertEqual(image.icon_sizes(), [(s, s, 32) for s in (256, 16, 24, 32, 48, 64, 128, 20)])

    def test_same_input_gives_identical_launcher(self):
        args = (self.path("app"), "--module", "m.dll", "--name", "x", "--gui")
        self.build(*args, name="1.exe")
        self.build(*args, name="2.exe")
        self.assertTrue(filecmp.cmp(self.path("1.exe"), self.path("2.exe"), shallow=False))

    def test_foreign_blob_is_placed_as_it_is(self):
        blob = blob_from_frame(zstd_compress(entry_stream([("m.dll", b"MZ"), ("a\\b", b"b")])))
        make_tree(self.tmp, {"foreign.blob": blob})
        self.build("--blob", self.path("foreign.blob"), "--name", "x", "--console")
        check_launcher(self, self.path("x.exe"), "x", (1, 0, 335, 0), blob=blob)
        run_pack("extract", self.path("x.exe"), "-o", self.path("out"), check_exit=0)
        self.assertEqual(self.read(os.path.join("out", "a", "b")), b"b")

    def test_blob_entry_paths_that_verify_refuses_are_refused(self):
        # A path is judged once the frame holding it has checked out to its
        # end: a damaged frame can decode to any path before its checksum
        # says so. Damaged payloads are packed as they are; the launcher
        # refuses them, and every unsafe path, before it makes anything.
        def frame(entries, checksum_wrong=False):
            data = zstd_compress(entry_stream(entries), "--check")
            return data[:-4] + bytes(b ^ 0xFF for b in data[-4:]) if checksum_wrong else data

        escaping = [("m.dll", b"MZ"), ("..\\..\\outside.txt", b"x"), ("after", b"a" * 5000)]
        cases = [  # (blob, exit code, text in the message)
            (frame(escaping), 1, b"..\\..\\outside.txt"),
            (frame(escaping, checksum_wrong=True), 0, b""),
            (frame([("m.dll", b"MZ"), ("x.txt:stream", b"x")]), 1, b"x.txt:stream"),
            (frame([("m.dll", b"MZ"), ("sub\\CON", b"x")]), 1, b"sub\\CON"),
            (frame([("m.dll", b"MZ"), ("p" * 1024, b"x")]), 1, b"longer than 1023"),
            # One no launcher could write, but safe: carried, so that the
            # launcher's own refusal can be tested ('verify' refuses it).
            (frame([("m.dll", b"MZ"), ("m.dll\\x", b"x")]), 0, b""),
            (frame([("m.dll", b"MZ"), ("safe.txt", b"x")], checksum_wrong=True), 0, b""),
            (frame(escaping)[:12], 0, b""),
        ]
        for number, (frame_bytes, exit_code, shown) in enumerate(cases):
            with self.subTest(case=number):
                make_tree(self.tmp, {f"{number}.blob": blob_from_frame(frame_bytes)})
                result = self.build("--blob", self.path(f"{number}.blob"), "--name", "x", "--console",
                                    name=f"{number}.exe", expect=exit_code)
                self.assertIn(shown, result.stderr)
                if exit_code:
                    self.assertIn(f"{number}.blob".encode(), result.stderr)
                    self.assertEqual(run_pack("verify", self.path(f"{number}.blob")).returncode, 1)

    def test_refusals_name_the_file_and_write_nothing(self):
        stub = fake_stub("gui")
        make_tree(self.tmp, {
            "not.blob": b"MZ not a blob", "bad/m.dll": b"", "bad/CON": b"",
            "garbage.ico": b"\0\0\1\0\1\0" + b"\xff" * 10,
            "rt-missing/tarnwick.ico": icon_file()[0], "rt-missing/app.manifest": MANIFEST,
            "rt-truncated/launcher-gui.stub": stub[:0x1800],
            "rt-overlay/launcher-gui.stub": stub + b"trailing",
            "rt-text/launcher-gui.stub": b"#!/bin/sh\n"})
        for runtime in ("rt-truncated", "rt-overlay", "rt-text"):
            make_tree(self.path(runtime), {"tarnwick.ico": icon_file()[0], "app.manifest": MANIFEST})
        # Any icon of the user's is taken; the runtime's default icon has the seven sizes.
        for runtime, icon in (("rt-small-icon", icon_file([16])[0]), ("rt-8-bit-icon", icon_file(bits=8)[0])):
            make_runtime(self.path(runtime))
            make_tree(self.path(runtime), {"tarnwick.ico": icon})
        app = (self.path("app"), "--module", "m.dll", "--name", "x", "--gui")
        cases = [  # (arguments, runtime, exit code, text in the message)
            (["--blob", self.path("not.blob"), "--name", "x", "--gui"], None, 1, b"not.blob"),
            ([self.path("bad"), "--module", "m.dll", "--name", "x", "--gui"], None, 1, b"CON"),
            ([*app, "--version", "1.2.3"], None, 2, b"--version"),
            ([*app, "--version", "1.2.3.65536"], None, 2, b"--version"),
            ([*app, "--icon", self.path("no.ico")], None, 1, b"no.ico"),
            ([*app, "--icon", self.path("garbage.ico")], None, 1, b"not a valid .ico file"),
            (list(app), "rt-small-icon", 1, b"the runtime's default icon lacks a 32-bit 24x24 image"),
            (list(app), "rt-8-bit-icon", 1, b"the runtime's default icon lacks a 32-bit 16x16 image"),
            ([self.path("app"), "--module", "m.dll", "--name", "", "--gui"], None, 2, b"--name"),
            (list(app), "rt-missing", 1, b"launcher-gui.stub"),
            (list(app), "rt-truncated", 1, b"launcher stub"),
            (list(app), "rt-overlay", 1, b"data after its last section"),
            (list(app), "rt-text", 1, b"no MZ header"),
        ]
        for args, runtime, exit_code, shown in cases:
            with self.subTest(args=args, runtime=runtime):
                self.runtime = self.path(runtime) if runtime else self.path("runtime")
                result = self.build(*args, expect=exit_code)
                self.assertIn(shown, result.stderr)
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".x.exe")], [])

    def test_blob_too_large_for_an_image_is_refused_with_the_limit(self):
        # A sparse file: the size is checked before anything is read.
        with open(self.path("huge.blob"), "wb") as f:
            f.write(b"VYX")
            f.truncate(PE_LIMIT)
        result = self.build("--blob", self.path("huge.blob"), "--name", "x", "--gui", expect=1)
        self.assertIn(b"blob too large for a PE image", result.stderr)
        self.assertIn(b"the limit is ", result.stderr)
        self.assertIn(b"huge.blob", result.stderr)

    def test_refusal_keeps_an_existing_output(self):
        make_tree(self.tmp, {"x.exe": b"the previous launcher"})
        result = run_pack("exe", *self.app_args(), "--icon", self.path("no.ico"), "-o", self.path("x.exe"),
                          "--runtime", self.runtime)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("x.exe"), b"the previous launcher")

    @unittest.skipIf(shutil.which("strace") is None, "strace not installed")
    def test_run_base_fills_its_record_and_needs_a_stub_that_has_it(self):
        self.build(*self.app_args(), "--run-base", "{CACHE_DIR}\\caf\u00e9\\runs")
        self.assertEqual(LauncherImage(self.path("x.exe")).run_base(), "{CACHE_DIR}\\caf\u00e9\\runs")
        self.build(*self.app_args(), name="default.exe")
        self.assertEqual(LauncherImage(self.path("default.exe")).run_base(), "")
        # A stub made before the record existed serves the default only.
        make_tree(self.runtime, {"launcher-gui.stub": fake_stub("gui", run_base=False)})
        self.build(*self.app_args(), name="old.exe")
        refused = self.build(*self.app_args(), "--run-base", "C:\\runs", name="old-based.exe", expect=1)
        self.assertIn(b"exports no tarnwick_run_base", refused.stderr)
        self.assertIn(b"launcher-gui.stub", refused.stderr)

    def test_keep_names_the_directory_for_the_blob(self):
        self.build(*self.app_args(), "--keep", name="kept.exe")
        image = LauncherImage(self.path("kept.exe"))
        name = image.kept_directory()
        self.assertRegex(name, r"^x_[0-9a-f]{16}$")
        self.assertEqual(image.kept_options(), 0)
        # Keyed by the blob's bytes: the same blob gives the same name, with
        # the content check too; without --keep the records stay empty.
        make_tree(self.tmp, {"kept.blob": image.blob()})
        self.build("--blob", self.path("kept.blob"), "--name", "x", "--gui", "--keep", "--keep-check-content",
                   name="same.exe")
        self.assertEqual(LauncherImage(self.path("same.exe")).kept_directory(), name)
        self.assertEqual(LauncherImage(self.path("same.exe")).kept_options(), 1)
        self.build(*self.app_args(), name="plain.exe")
        self.assertEqual(LauncherImage(self.path("plain.exe")).kept_directory(), "")
        make_tree(self.tmp, {"other.blob": image.blob()[:-9] + b"\x01" + image.blob()[-8:]})
        self.build("--blob", self.path("other.blob"), "--name", "x", "--gui", "--keep", name="other.exe")
        self.assertNotEqual(LauncherImage(self.path("other.exe")).kept_directory(), name)

    def test_keep_refusals(self):
        # (arguments, what the refusal names)
        cases = [
            (("--keep-check-content",), b"--keep-check-content needs --keep"),
            (("--keep", "--name", "a/b"), b"--name 'a/b' cannot be a file's name on Windows"),
            (("--keep", "--name", "{TEMP}"), b"--keep needs a --name that can be a folder's name"),
            (("--keep", "--name", "dot."), b"--name 'dot.' cannot be a file's name on Windows"),
            (("--keep", "--name", "n" * 65), b"--keep needs a --name of at most 64"),
            (("--program-id", "Company probe"), b"--program-id needs --keep"),
            (("--keep", "--program-id", ""), b"--program-id needs a text"),
        ]
        for extra, reason in cases:
            with self.subTest(extra=extra):
                args = [a for a in self.app_args()]
                if "--name" in extra:
                    at = args.index("--name")
                    del args[at:at + 2]
                result = self.build(*args, *extra, name="refused.exe", expect=2)
                self.assertIn(reason, result.stderr)
                self.assertFalse(os.path.exists(self.path("refused.exe")))

    def test_exe_starts_no_other_program(self):
        trace = self.path("trace")
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve,execveat", "-o", trace,
                        os.environ.get("TARNWICK_PACK", "tarnwick-pack"), "exe", *self.app_args(),
                        "-o", self.path("x.exe"), "--runtime", self.runtime], check=True, capture_output=True)
        with open(trace) as f:
            calls = [line for line in f if "execve" in line]
        self.assertEqual(len(calls), 1, calls)  # the packer's own start
        self.assertTrue(os.path.isfile(self.path("x.exe")))


@unittest.skipUnless(REAL_RUNTIME and os.path.isfile(os.path.join(REAL_RUNTIME, "launcher-gui.stub")),
                     "TARNWICK_RUNTIME_DIR has no launcher stubs (target not built)")
class RealStubTest(TempDirTestCase):
    def test_real_stubs_give_identical_well_formed_launchers(self):
        make_tree(self.path("app"), APP)
        for flag in ("--gui", "--console"):
            with self.subTest(flag):
                for name in ("1.exe", "2.exe"):
                    run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "tarnwick", flag,
                             "-o", self.path(name), "--runtime", REAL_RUNTIME, check_exit=0)
                check_launcher(self, self.path("1.exe"), "tarnwick", (1, 0, 335, 0))
                self.assertTrue(filecmp.cmp(self.path("1.exe"), self.path("2.exe"), shallow=False))

    def test_kept_program_identity_and_version(self):
        """The stub's tarnwick_kept_program: the identity of --program-id
        (by default of the name) and the version, A.B.C.D in 16 bits each;
        an identity given also keys the folder's name."""
        make_tree(self.path("app"), APP)

        def packed(name, *extra):
            run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "probe", "--console", "--keep",
                     "-o", self.path(name), "--runtime", REAL_RUNTIME, *extra, check_exit=0)
            image = LauncherImage(self.path(name))
            record = image.export("tarnwick_kept_program", 16)
            return (image.kept_directory(), int.from_bytes(record[:8], "little"),
                    int.from_bytes(record[8:], "little"))

        default = packed("default.exe", "--version", "2.3.4.5")
        named = packed("named.exe", "--program-id", "probe", "--version", "1.0.0.0")
        other = packed("other.exe", "--program-id", "Company B probe", "--version", "1.0.0.0")
        again = packed("again.exe", "--program-id", "Company B probe", "--version", "1.0.0.0")
        self.assertEqual(default[2], 0x0002000300040005)
        self.assertEqual(named[2], 0x0001000000000000)
        self.assertEqual(default[1], named[1])
        self.assertNotEqual(default[1], 0)
        self.assertNotEqual(other[1], named[1])
        self.assertEqual(other, again)
        self.assertEqual(len({default[0], named[0], other[0]}), 3)
        for folder, _, _ in (default, named, other):
            self.assertRegex(folder, r"^probe_[0-9a-f]{16}$")


if __name__ == "__main__":
    unittest.main()
