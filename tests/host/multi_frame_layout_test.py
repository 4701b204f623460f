"""The multi-frame layout checked without the packer's own reader (frames
split by the seek table and decoded with the zstd tool, the index parsed and
rebuilt by hand), and what list, extract and verify make of both layouts and
of damage."""

import os
import random
import unittest

from pack_test_support import (TempDirTestCase, entry_stream, make_tree, parse_listing, run_pack, snapshot,
                               zstd_decompress)
from payload_format import (damaged_blobs, index_records, multi_frame_blob, padded_index_frame,
                            parse_index_frame, split_multi_frame_blob, xxh64, zstd_content_size)

rng = random.Random(20)
MODULE = bytes(rng.getrandbits(8) for _ in range(40000))
FILES = {"m.dll": MODULE, "a.txt": b"", "b.txt": b"line\n" * 3000,
         "lib/one/two/deep.bin": bytes(rng.getrandbits(8) for _ in range(9000))}
ENTRIES = [("m.dll", FILES["m.dll"]), ("a.txt", b""), ("b.txt", FILES["b.txt"]),
           ("lib\\one\\two\\deep.bin", FILES["lib/one/two/deep.bin"])]
FRAME = 8192


class LayoutTest(TempDirTestCase):
    def pack(self, *options, files=FILES, name="x.blob", app="app"):
        app = self.path(app)
        if not os.path.isdir(app):
            make_tree(app, files)
        run_pack("blob", app, "--module", "m.dll", "-o", self.path(name), *options, check_exit=0)
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_frames_hold_the_entry_stream_in_pieces_with_sizes_and_checksums(self):
        blob = self.pack("--frame-size", str(FRAME))
        index, frames, seek = split_multi_frame_blob(blob)
        stream = entry_stream(ENTRIES)
        self.assertEqual(len(frames), (len(stream) + FRAME - 1) // FRAME)
        pieces = [zstd_decompress(frame) for frame in frames]
        self.assertEqual(b"".join(pieces), stream)
        for number, (frame, piece, entry) in enumerate(zip(frames, pieces, seek[1:])):
            with self.subTest(frame=number):
                self.assertEqual(len(piece), min(FRAME, len(stream) - number * FRAME))
                self.assertEqual(zstd_content_size(frame), len(piece))
                self.assertEqual(frame[4] >> 2 & 1, 1, "content checksum flag")
                self.assertEqual(entry, (len(frame), len(piece), xxh64(piece) & 0xFFFFFFFF))
        self.assertEqual(seek[0], (len(index), 0, xxh64(b"") & 0xFFFFFFFF))
        records, stream_size, _ = parse_index_frame(index)
        self.assertEqual((records, stream_size), index_records(ENTRIES))
        # Nothing else in the blob: rebuilt from its parts by hand, byte for byte.
        self.assertEqual(multi_frame_blob(padded_index_frame(records, stream_size, frames), frames), blob)

    def test_same_bytes_for_any_thread_count(self):
        blobs = {threads: self.pack("--frame-size", str(FRAME), "--threads", str(threads), name=f"{threads}.blob")
                 for threads in (0, 1, 2, 5)}
        self.assertEqual(len(set(blobs.values())), 1)

    def test_single_frame_layout_when_asked_or_when_the_stream_fits_one_frame(self):
        stream_size = len(entry_stream(ENTRIES))
        for options in (("--single-frame",), ("--no-checksum",), ("--frame-size", str(stream_size)),
                        ("--frame-size", "1M")):
            with self.subTest(options=options):
                blob = self.pack(*options)
                self.assertEqual(blob[3:7], b"\x28\xb5\x2f\xfd")
        blob = self.pack("--frame-size", str(stream_size - 1))
        self.assertEqual(len(split_multi_frame_blob(blob)[1]), 2)

    def test_default_cuts_a_stream_over_8_mib_into_8_mib_frames(self):
        self.assertEqual(self.pack()[3:7], b"\x28\xb5\x2f\xfd", "a small stream stays one frame")
        big = {"m.dll": MODULE, "data.bin": bytes(8 << 20)}
        blob = self.pack("--level", "1", files=big, name="big.blob", app="big")
        _, frames, _ = split_multi_frame_blob(blob)
        stream_size = len(entry_stream([("m.dll", MODULE), ("data.bin", big["data.bin"])]))
        self.assertEqual([zstd_content_size(frame) for frame in frames], [8 << 20, stream_size - (8 << 20)])

    def test_smallest_is_one_frame_with_the_largest_window_and_long_matching(self):
        # A piece repeated 40 MiB further on: beyond the default window of
        # 2^25 bytes, within the launcher's 2^27.
        far = random.Random(39).randbytes(1 << 20)
        files = {"m.dll": MODULE, "a/first.bin": far, "m/middle.bin": bytes(40 << 20), "z/again.bin": far}
        entries = [("m.dll", MODULE), ("a\\first.bin", far), ("m\\middle.bin", files["m/middle.bin"]),
                   ("z\\again.bin", far)]
        single = self.pack("--single-frame", "--level", "3", files=files, name="single.blob", app="far")
        smallest = self.pack("--smallest", "--level", "3", files=files, name="smallest.blob", app="far")
        self.assertEqual(smallest[3:7], b"\x28\xb5\x2f\xfd", "one frame")
        # Window_Descriptor: exponent 16, a 2^26-byte window (the stream's 41 MiB).
        self.assertEqual((smallest[7] & 0x20, smallest[8]), (0, 0x80))
        self.assertLess(len(smallest), len(single) - (1 << 19), "the far repeat was not found")
        run_pack("verify", self.path("smallest.blob"), check_exit=0)
        run_pack("extract", self.path("smallest.blob"), "-o", self.path("out"), check_exit=0)
        with open(self.path("out/z/again.bin"), "rb") as f:
            self.assertEqual(f.read(), far)
        listing = run_pack("list", self.path("smallest.blob"), check_exit=0).stdout
        self.assertEqual(parse_listing(listing)[0], [(len(content), path) for path, content in entries])

    def test_contradicting_or_malformed_options_are_usage_errors(self):
        app = self.path("app")
        make_tree(app, FILES)
        for options in (("--frame-size", "8K", "--single-frame"), ("--frame-size", "8K", "--no-checksum"),
                        ("--frame-size", "0"), ("--frame-size", "129M"), ("--frame-size", "8X"),
                        ("--frame-size", "-1"), ("--smallest", "--frame-size", "8K")):
            with self.subTest(options=options):
                result = run_pack("blob", app, "--module", "m.dll", "-o", self.path("x.blob"), *options)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertFalse(os.path.exists(self.path("x.blob")))

    def test_list_extract_and_verify_read_both_layouts(self):
        outputs = {}
        for layout, options in (("single", ("--single-frame",)), ("multi", ("--frame-size", str(FRAME)))):
            self.pack(*options, name=f"{layout}.blob")
            listing = run_pack("list", self.path(f"{layout}.blob"), check_exit=0).stdout
            entries, totals = parse_listing(listing)
            self.assertEqual(entries, [(len(content), path) for path, content in ENTRIES])
            run_pack("verify", self.path(f"{layout}.blob"), check_exit=0)
            run_pack("extract", self.path(f"{layout}.blob"), "-o", self.path(layout), check_exit=0)
            outputs[layout] = {os.path.relpath(k, os.fsencode(self.path(layout))): v
                               for k, v in snapshot(self.path(layout)).items()}
            if layout == "multi":
                self.assertTrue(totals.endswith(f", in {len(split_multi_frame_blob(open(self.path('multi.blob'), 'rb').read())[1])} frames"), totals)
        self.assertEqual(outputs["single"], outputs["multi"])
        self.assertEqual(outputs["multi"][b"lib/one/two/deep.bin"], ("file", FILES["lib/one/two/deep.bin"]))


class DamageTest(TempDirTestCase):
    def test_verify_refuses_every_kind_of_damage(self):
        app = self.path("app")
        make_tree(app, FILES)
        run_pack("blob", app, "--module", "m.dll", "-o", self.path("good.blob"), "--frame-size", str(FRAME),
                 check_exit=0)
        with open(self.path("good.blob"), "rb") as f:
            blob = f.read()
        for name, damaged in damaged_blobs(blob):
            with self.subTest(damage=name):
                self.assertNotEqual(damaged, blob)
                with open(self.path("bad.blob"), "wb") as f:
                    f.write(damaged)
                result = run_pack("verify", self.path("bad.blob"))
                self.assertEqual(result.returncode, 1, (result.stdout, result.stderr))
                self.assertNotIn(b"OK", result.stdout)


if __name__ == "__main__":
    unittest.main()
