"""'exe' links a launcher with the MinGW cross tools. A stub runtime built
here stands in for the real one; its entry object refers to the three
symbols of payload.S, so the link fails if one is missing."""

import filecmp
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from unittest import mock

from pack_test_support import TempDirTestCase, blob_from_frame, entry_stream, make_tree, run_pack, zstd_compress

CROSS = "x86_64-w64-mingw32-"
APP = {"m.dll": b"MZ module", "lib/x.pyd": b"x" * 1000, "empty": b""}

STUB_ENTRY = b"""
extern const unsigned char tarnwick_payload[];
extern const unsigned long long tarnwick_payload_size;
extern const unsigned short tarnwick_version_text[];
int wmain(void) { return tarnwick_payload[0] + (int)tarnwick_payload_size + tarnwick_version_text[0]; }
"""


def tiny_icon():
    """An .ico with one 1x1 32-bit image."""
    image = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 0, 0, 0, 0, 0) + b"\0\0\xff\xff" + b"\0" * 4
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(image), 22) + image


def make_stub_runtime(runtime):
    make_tree(runtime, {"entry.c": STUB_ENTRY, "core.c": b"int tarnwick_core_stub(void) { return 0; }\n",
                        "tarnwick.ico": tiny_icon(),
                        "app.manifest": b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                                        b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
                                        b'<assemblyIdentity type="win32" name="Mini" version="1.0.0.0"/></assembly>\n'})
    def tool(*args):
        subprocess.run(args, cwd=runtime, check=True)
    tool(CROSS + "gcc", "-c", "entry.c", "-o", "entry_console.o")
    shutil.copy(os.path.join(runtime, "entry_console.o"), os.path.join(runtime, "entry_gui.o"))
    tool(CROSS + "gcc", "-c", "core.c", "-o", "core.o")
    tool(CROSS + "ar", "rcs", "libtarnwick_core.a", "core.o")
    tool(CROSS + "ar", "rcs", "libzstd_decoder.a", "core.o")


def pe_subsystem(exe):
    (pe_offset,) = struct.unpack_from("<I", exe, 0x3C)
    (subsystem,) = struct.unpack_from("<H", exe, pe_offset + 24 + 68)
    return subsystem


def pe_layout(exe):
    """(file alignment, section alignment, [(raw offset, raw size) of each section])."""
    (pe_offset,) = struct.unpack_from("<I", exe, 0x3C)
    sections, optional_size = struct.unpack_from("<H12xH", exe, pe_offset + 6)
    section_alignment, file_alignment = struct.unpack_from("<II", exe, pe_offset + 24 + 32)
    table = pe_offset + 24 + optional_size
    raw = [struct.unpack_from("<II", exe, table + 40 * i + 16) for i in range(sections)]
    return file_alignment, section_alignment, [(offset, size) for size, offset in raw]


@unittest.skipIf(shutil.which(CROSS + "g++") is None, "MinGW cross compiler not installed")
class ExeBuildTest(TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        cls.runtime = tempfile.mkdtemp(prefix="tarnwick-stub-runtime-")
        make_stub_runtime(cls.runtime)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.runtime, ignore_errors=True)

    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), APP)
        os.makedirs(self.path("tmp"))
        self.set_environment("TMPDIR", self.path("tmp"))  # to see that the work directory goes away

    def set_environment(self, name, value):
        patcher = mock.patch.dict(os.environ, {name: value})
        patcher.start()
        self.addCleanup(patcher.stop)

    def build(self, *args, name="x.exe", expect=0):
        result = run_pack("exe", *args, "-o", self.path(name), "--runtime", self.runtime)
        self.assertEqual(result.returncode, expect, result.stderr)
        self.assertEqual(os.listdir(self.path("tmp")), [])
        if expect != 0:
            self.assertFalse(os.path.exists(self.path(name)))
        return result

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_launcher_carries_the_blob_and_the_version_block(self):
        run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob"), check_exit=0)
        self.build(self.path("app"), "--module", "m.dll", "--name", 'My "App" \\ \u00fc', "--console",
                   "--version", "1.2.3.4")
        exe, blob = self.read("x.exe"), self.read("x.blob")
        offset = exe.find(blob)
        self.assertGreater(offset, 0)
        self.assertEqual(offset % 16, 0)
        self.assertEqual(struct.unpack_from("<Q", exe, offset + len(blob))[0], len(blob))  # tarnwick_payload_size
        for text in ('My "App" \\ \u00fc', 'My "App" \\ \u00fc.exe', "1.2.3.4"):
            self.assertIn(text.encode("utf-16-le") + b"\0\0", exe, text)
        self.assertEqual(run_pack("list", self.path("x.exe"), check_exit=0).stdout,
                         run_pack("list", self.path("x.blob"), check_exit=0).stdout)
        run_pack("verify", self.path("x.exe"), check_exit=0)

    def test_sections_lie_on_page_boundaries_in_the_file(self):
        # So the loader can map the image instead of reading it into memory.
        for flag in ("--gui", "--console"):
            with self.subTest(flag):
                self.build(self.path("app"), "--module", "m.dll", "--name", "x", flag)
                file_alignment, section_alignment, sections = pe_layout(self.read("x.exe"))
                self.assertEqual((file_alignment, section_alignment), (4096, 4096))
                for offset, size in sections:
                    if size > 0:
                        self.assertEqual(offset % 4096, 0, sections)

    def test_subsystem_follows_gui_or_console(self):
        for flag, subsystem in (("--gui", 2), ("--console", 3)):
            with self.subTest(flag):
                self.build(self.path("app"), "--module", "m.dll", "--name", "x", flag)
                self.assertEqual(pe_subsystem(self.read("x.exe")), subsystem)

    def test_same_input_gives_identical_launcher(self):
        args = (self.path("app"), "--module", "m.dll", "--name", "x", "--gui")
        self.build(*args, name="1.exe")
        self.build(*args, name="2.exe")
        self.assertTrue(filecmp.cmp(self.path("1.exe"), self.path("2.exe"), shallow=False))

    def test_foreign_blob_is_linked_as_it_is(self):
        blob = blob_from_frame(zstd_compress(entry_stream([("m.dll", b"MZ"), ("a\\b", b"b")])))
        make_tree(self.tmp, {"foreign.blob": blob})
        self.build("--blob", self.path("foreign.blob"), "--name", "x", "--console")
        run_pack("extract", self.path("x.exe"), "-o", self.path("out"), check_exit=0)
        self.assertEqual(self.read(os.path.join("out", "a", "b")), b"b")

    def test_refusals_leave_no_output(self):
        make_tree(self.tmp, {"not.blob": b"MZ not a blob", "bad/m.dll": b"", "bad/CON": b""})
        for args, exit_code, shown in (
                (["--blob", self.path("not.blob"), "--name", "x", "--gui"], 1, b"not.blob"),
                ([self.path("bad"), "--module", "m.dll", "--name", "x", "--gui"], 1, b"CON"),
                ([self.path("app"), "--module", "m.dll", "--name", "x", "--gui", "--version", "1.2.3"], 2,
                 b"--version"),
                ([self.path("app"), "--module", "m.dll", "--name", "x", "--gui", "--icon", self.path("no.ico")], 1,
                 b"no.ico"),
                ([self.path("app"), "--module", "m.dll", "--name", "", "--gui"], 2, b"--name")):
            with self.subTest(args):
                self.assertIn(shown, self.build(*args, expect=exit_code).stderr)

    def test_failing_tool_is_reported_with_its_output(self):
        make_tree(self.tmp, {"fake-gcc": b"#!/bin/sh\necho 'assembler exploded' >&2\nexit 3\n"})
        os.chmod(self.path("fake-gcc"), 0o755)
        self.set_environment("TARNWICK_CROSS_PREFIX", self.path("fake-"))
        result = self.build(self.path("app"), "--module", "m.dll", "--name", "x", "--gui", expect=1)
        self.assertIn(b"assembler exploded", result.stderr)


REAL_RUNTIME = os.environ.get("TARNWICK_TEST_RUNTIME_DIR", "")


@unittest.skipUnless(REAL_RUNTIME and os.path.isfile(os.path.join(REAL_RUNTIME, "libtarnwick_core.a")),
                     "TARNWICK_RUNTIME_DIR has no libtarnwick_core.a (launcher runtime not built)")
class RealRuntimeTest(TempDirTestCase):
    def test_same_input_gives_identical_launcher(self):
        make_tree(self.path("app"), APP)
        for name in ("1.exe", "2.exe"):
            run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "tarnwick", "--gui",
                     "-o", self.path(name), "--runtime", REAL_RUNTIME, check_exit=0)
        self.assertTrue(filecmp.cmp(self.path("1.exe"), self.path("2.exe"), shallow=False))


if __name__ == "__main__":
    unittest.main()
