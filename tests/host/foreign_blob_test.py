"""Blobs made without tarnwick-pack (entry stream by hand, frame by the zstd
tool) are read by list, verify and extract; broken ones are refused."""

import os
import struct
import unittest

from pack_test_support import (TempDirTestCase, blob_from_frame, entry_stream, parse_listing, run_pack,
                               zstd_compress)

ENTRIES = [
    ("m.dll", b"MZ module"),
    ("lib\\deep\\x.pyd", b"x" * 70000),
    ("empty", b""),
    ("lib\\dup.txt", b"first"),
    ("lib\\dup.txt", b"second wins"),
]
GOOD_FRAME = zstd_compress(entry_stream(ENTRIES), "-19")


def with_byte(blob, offset, value):
    return blob[:offset] + bytes([value]) + blob[offset + 1:]


def padded_blob():
    """A good blob with at least one byte of padding, and where its padding starts."""
    for extra in range(8):
        frame = zstd_compress(entry_stream(ENTRIES + [("pad", b"p" * extra)]))
        blob = blob_from_frame(frame)
        if len(blob) - 8 > 3 + len(frame):
            return blob, 3 + len(frame)
    raise AssertionError("no padded blob found")


GOOD = blob_from_frame(GOOD_FRAME)
PADDED, PADDING_START = padded_blob()

# (fault, blob bytes, text the error must show)
BROKEN = [
    ("magic_byte_0", with_byte(GOOD, 0, ord("W")), "VYX"),
    ("magic_byte_1", with_byte(GOOD, 1, ord("y")), "VYX"),
    ("magic_byte_2", with_byte(GOOD, 2, 0), "VYX"),
    ("trailer_value_wrong", GOOD[:-8] + struct.pack("<Q", len(GOOD)), "trailer"),
    ("padding_not_zero", with_byte(PADDED, PADDING_START, 1), "padding"),
    ("bytes_after_trailer", GOOD + b"\0" * 8, "after the blob"),
    ("trailer_missing", GOOD[:-8], "trailer"),
    ("frame_truncated", blob_from_frame(GOOD_FRAME[:len(GOOD_FRAME) // 2]), "frame"),
    ("two_frames", blob_from_frame(GOOD_FRAME + GOOD_FRAME), "second"),
    ("no_terminator", blob_from_frame(zstd_compress(entry_stream(ENTRIES, terminator=False))), "terminator"),
    ("size_beyond_stream", blob_from_frame(zstd_compress(
        entry_stream([("m.dll", b"")])[:-10] + struct.pack("<Q", 100) + b"short\0\0")), "past the end"),
    ("data_after_terminator", blob_from_frame(zstd_compress(entry_stream(ENTRIES) + b"junk")), "terminator"),
    ("no_entries", blob_from_frame(zstd_compress(b"\0\0")), "no entries"),
    ("window_over_2_27", blob_from_frame(zstd_compress(entry_stream(ENTRIES), "--long=28")), "2^27"),
    ("path_with_dotdot", blob_from_frame(zstd_compress(entry_stream([("m.dll", b""), ("..\\evil", b"x")]))), "..\\evil"),
    ("absolute_path", blob_from_frame(zstd_compress(entry_stream([("\\evil", b"x")]))), "\\evil"),
    ("drive_designator", blob_from_frame(zstd_compress(entry_stream([("C:\\evil", b"x")]))), "C:\\evil"),
    ("slash_in_path", blob_from_frame(zstd_compress(entry_stream([("a/../../evil", b"x")]))), "a/../../evil"),
    # Paths that no launcher could write: a name used as a file and as a
    # folder (letter case aside, as Windows compares names), a name longer
    # than Windows holds.
    ("file_then_folder", blob_from_frame(zstd_compress(entry_stream([("m.dll", b"x"), ("m.dll\\b", b"y")]))),
     "folder 'm.dll' is a file"),
    ("folder_then_file", blob_from_frame(zstd_compress(entry_stream([("m.dll", b"x"), ("d\\b", b"y"), ("d", b"z")]))),
     "a folder of this name"),
    ("folder_then_file_in_other_case", blob_from_frame(zstd_compress(
        entry_stream([("m.dll", b"x"), ("D\\b", b"y"), ("d", b"z")]))), "a folder of this name"),
    ("name_over_255_units", blob_from_frame(zstd_compress(entry_stream([("m.dll", b"x"), ("n" * 256, b"y")]))),
     "longer than 255"),
]
UNSAFE = ("path_with_dotdot", "absolute_path", "drive_designator", "slash_in_path", "file_then_folder",
          "folder_then_file", "folder_then_file_in_other_case", "name_over_255_units")


class ForeignBlobTest(TempDirTestCase):
    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def test_list_shows_every_entry(self):
        entries, totals = parse_listing(run_pack("list", self.write("g.blob", GOOD), check_exit=0).stdout)
        self.assertEqual(entries, [(len(content), path) for path, content in ENTRIES])
        self.assertEqual(totals, f"5 entries, {sum(len(c) for _, c in ENTRIES)} content bytes, "
                                 f"{len(entry_stream(ENTRIES))} stream bytes, {len(GOOD_FRAME)} frame bytes")

    def test_verify_accepts(self):
        self.assertTrue(run_pack("verify", self.write("g.blob", GOOD), check_exit=0).stdout.startswith(b"OK"))

    def test_extract_writes_files_and_later_duplicates_win(self):
        run_pack("extract", self.write("g.blob", GOOD), "-o", self.path("out"), check_exit=0)
        expected = {path.replace("\\", "/"): content for path, content in ENTRIES}
        for rel, content in expected.items():
            with open(self.path("out", rel), "rb") as f:
                self.assertEqual(f.read(), content, rel)

    def test_verify_refuses_broken_blobs(self):
        for fault, blob, shown in BROKEN:
            with self.subTest(fault):
                result = run_pack("verify", self.write(fault, blob))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(shown.encode(), result.stderr)

    def test_extract_writes_nothing_from_a_blob_with_an_unsafe_path(self):
        for fault, blob, shown in BROKEN:
            if fault not in UNSAFE:
                continue
            with self.subTest(fault):
                result = run_pack("extract", self.write(fault, blob), "-o", self.path("out", fault))
                self.assertEqual(result.returncode, 1)
                self.assertIn(shown.encode(), result.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
                self.assertFalse(os.path.exists(self.path("evil")))


if __name__ == "__main__":
    unittest.main()
