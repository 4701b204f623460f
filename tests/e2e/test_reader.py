"""The payload as the launcher reads it: blobs from an independent producer
(the zstd command-line tool on hand-built entry streams), damaged blobs, and
entry fields that straddle the decoder's 131,072-byte outputs."""
import struct
import zlib

import harness
from harness import LauncherTestCase, blob_from_frame, build_stream, zstd_frame

WINDOW = 131072
NO_HEADER = "Error, couldn't find attached data header.\n"
DECODE_FAILED = "Error, couldn't decode attached data.\n"


def filler(n, seed):
    return bytes((i * 7 + seed + (i >> 9)) & 0xFF for i in range(n))


class DamagedPayloads(LauncherTestCase):
    def assert_refused(self, blob, message):
        exe = self.pack(blob=blob, name="damaged")
        run = self.launch(exe)
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, message, ""))

    def good_stream(self):
        return build_stream([("probe.dll", harness.PROBE.read_bytes()), ("data.bin", filler(300000, 1))])

    def test_each_magic_byte_is_checked(self):
        blob = blob_from_frame(zstd_frame(self.good_stream()))
        for i in range(3):
            with self.subTest(byte=i):
                damaged = bytearray(blob)
                damaged[i] ^= 0x20
                self.assert_refused(bytes(damaged), NO_HEADER)

    def test_broken_frames_are_decode_errors(self):
        stream = self.good_stream()
        frame = zstd_frame(stream)
        without_terminator = zstd_frame(stream[:-2])
        size_past_end = zstd_frame(build_stream([("probe.dll", b"MZ")])[:-2] + b"x\0\0\0" + struct.pack("<Q", 1 << 20) + b"abc")
        damaged_block = bytearray(frame)
        damaged_block[len(frame) // 2:len(frame) // 2 + 64] = b"\xff" * 64
        cases = {
            "damaged_block": bytes(damaged_block),
            "no_terminator": without_terminator,
            "size_past_frame_end": size_past_end,
            "truncated_frame": frame[: len(frame) // 3],
            "not_a_frame": b"\x00" * 64,
        }
        for name, broken in cases.items():
            with self.subTest(name):
                self.assert_refused(blob_from_frame(broken), DECODE_FAILED)

    def test_window_above_limit_is_refused(self):
        frame = zstd_frame(self.good_stream(), "--zstd=wlog=28")
        # Window_Descriptor 0x90: exponent 18, a 2^28-byte window.
        self.assertEqual(frame[5], 0x90)
        self.assert_refused(blob_from_frame(frame), DECODE_FAILED)

    def test_window_at_limit_is_accepted(self):
        frame = zstd_frame(self.good_stream(), "--zstd=wlog=27")
        self.assertEqual(frame[5], 0x88)
        exe = self.pack(blob=blob_from_frame(frame))
        self.assertEqual(self.launch(exe).exit_code, 0)


class StreamLayout(LauncherTestCase):
    def test_fields_straddling_decoder_outputs(self):
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe)]
        offset = len(build_stream(entries)) - 2

        def next_boundary(at, margin):
            b = (at // WINDOW + 1) * WINDOW
            return b if b - at > margin else b + WINDOW

        def header_size(path):
            return 2 * (len(path) + 1) + 8

        # A path unit split after its first byte: the path starts one byte
        # before a boundary.
        b = next_boundary(offset, 64)
        pad = b - 1 - offset - header_size("f1")
        entries.append(("f1", filler(pad, 2)))
        offset += header_size("f1") + pad
        # An 8-byte size split after its third byte.
        b = next_boundary(offset, 64)
        pad = b - 3 - header_size("s") + 8 - offset - header_size("unit_split.txt")
        entries.append(("unit_split.txt", filler(pad, 3)))
        offset += header_size("unit_split.txt") + pad
        entries.append(("s", filler(50000, 4)))
        offset += header_size("s") + 50000
        # A content chunk that starts 1,000 bytes before a boundary.
        b = next_boundary(offset, 2000)
        pad = b - 1000 - offset - header_size("g") - header_size("chunk_split.bin")
        entries.append(("g", filler(pad, 5)))
        entries.append(("chunk_split.bin", filler(100000, 6)))

        stream = build_stream(entries)
        unit_at = stream.index("unit_split.txt".encode("utf-16-le"))
        self.assertEqual(unit_at % WINDOW, WINDOW - 1)
        s_size_at = stream.index(b"s\0\0\0") + 4
        self.assertEqual(s_size_at % WINDOW, WINDOW - 3)

        exe = self.pack_stream(entries)
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True)
        self.assertEqual(run.exit_code, 0, run)
        expected = {}
        for path, data in entries:
            expected[path] = [len(data), zlib.crc32(data)]
        self.assertEqual(run.report["files"], expected)

    def test_trailer_padding_and_bytes_after_terminator_are_never_read(self):
        probe = harness.PROBE.read_bytes()
        # Garbage after the terminator inside the frame, a wrong trailer and
        # non-zero padding: none of it is ever looked at.
        stream = build_stream([("probe.dll", probe)]) + b"\x01\x00junk after terminator"
        frame = zstd_frame(stream)
        blob = b"VYX" + frame
        blob += b"\xAA" * (-len(blob) % 8) + struct.pack("<Q", 12345)
        exe = self.pack(blob=blob)
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(sorted(run.report["files"]), ["probe.dll"])


if __name__ == "__main__":
    harness.unittest.main()
