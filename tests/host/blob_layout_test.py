"""The blob layout checked without the packer's own reader: the frame is
walked by its block headers and decoded with the zstd command-line tool."""

import os
import unittest

from pack_test_support import (TempDirTestCase, entry_stream, make_tree, run_pack, split_blob,
                               zstd_decompress)


class BlobLayoutTest(TempDirTestCase):
    def pack(self, files, *options):
        app = self.path("app")
        make_tree(app, files)
        run_pack("blob", app, "--module", "m.dll", "-o", self.path("x.blob"), *options, check_exit=0)
        with open(self.path("x.blob"), "rb") as f:
            return f.read()

    def test_frame_decodes_to_the_entry_stream(self):
        blob = self.pack({"m.dll": b"MZ", "lib/\u00e9.pyd": b"e" * 5000, "a.txt": b""})
        frame, _, _ = split_blob(blob)
        self.assertEqual(zstd_decompress(frame),
                         entry_stream([("m.dll", b"MZ"), ("a.txt", b""), ("lib\\\u00e9.pyd", b"e" * 5000)]))

    def test_padding_and_trailer_for_every_padding_length(self):
        seen_padding = set()
        content = os.urandom(2000)  # incompressible: the frame grows with every byte
        for extra in range(8):
            with self.subTest(extra=extra):
                blob = self.pack({"m.dll": content[:1000 + extra]}, "--level", "1")
                frame, padding, trailer = split_blob(blob)
                self.assertEqual(padding, b"\0" * len(padding))
                self.assertEqual((3 + len(frame) + len(padding)) % 8, 0)
                self.assertLess(len(padding), 8)
                self.assertEqual(trailer, 3 + len(frame) + len(padding))
                self.assertEqual(len(blob), trailer + 8)
                seen_padding.add(len(padding))
        self.assertEqual(seen_padding, set(range(8)))

    def test_frame_header_has_no_content_size_and_a_checksum_unless_refused(self):
        for options, checksum in (((), 1), (("--checksum",), 1), (("--no-checksum",), 0)):
            with self.subTest(options=options):
                frame, _, _ = split_blob(self.pack({"m.dll": b"MZ" * 100}, *options))
                descriptor = frame[4]
                self.assertEqual(descriptor >> 6, 0, "content size field present")
                self.assertEqual(descriptor >> 5 & 1, 0, "single segment frame")
                self.assertEqual(descriptor & 3, 0, "dictionary id present")
                self.assertEqual(descriptor >> 2 & 1, checksum)

    def test_window_fits_the_entry_stream(self):
        # The stream is the content plus 2*(5+1) path bytes, 8 size bytes and a 2-byte terminator.
        overhead = 12 + 8 + 2
        for stream_size, window_descriptor in ((100, 0x00), (1024, 0x00), (1025, 0x08), (300000, 0x48)):
            with self.subTest(stream_size=stream_size):
                frame, _, _ = split_blob(self.pack({"m.dll": b"x" * (stream_size - overhead)}))
                self.assertEqual(frame[5], window_descriptor)


if __name__ == "__main__":
    unittest.main()
