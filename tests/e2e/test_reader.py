"""The payload as the launcher reads it: blobs from an independent producer
(the zstd command-line tool on hand-built entry streams), damaged blobs, and
entry fields that straddle the decoder's 131,072-byte outputs."""
import struct
import zlib

import harness
import messages
from harness import LauncherTestCase, blob_from_frame, build_stream, win, zstd_frame

WINDOW = 131072
NO_HEADER = messages.NO_PAYLOAD_HEADER
DECODE_FAILED = messages.PAYLOAD_DECODE_FAILED


def filler(n, seed):
    return bytes((i * 7 + seed + (i >> 9)) & 0xFF for i in range(n))


class RefusedPayloads(LauncherTestCase):
    def assert_refused(self, blob, message):
        exe = self.pack(blob=blob, name="damaged")
        run = self.launch(exe)
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, message, ""))
        return run

    def good_stream(self):
        return build_stream([("probe.dll", harness.PROBE.read_bytes()), ("data.bin", filler(300000, 1))])

    def test_each_magic_byte_is_checked(self):
        for i, wrong in enumerate([b"W", b"y", b"\0"]):
            with self.subTest(byte=i):
                exe = self.pack(blob=blob_from_frame(zstd_frame(self.good_stream())), name=f"magic{i}")
                harness.patch_payload(exe, i, wrong)
                run = self.launch(exe)
                self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, NO_HEADER, ""))
                self.assertEqual(self.run_dirs(), [])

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

    def test_wrong_content_checksum_is_a_decode_error_and_nothing_runs(self):
        def with_wrong_checksum(frame):
            # The frame ends with its 4-byte content checksum.
            return frame[:-1] + bytes([frame[-1] ^ 0x01])

        frame = zstd_frame(self.good_stream(), checksum=True)
        self.assertTrue(frame[4] & 0x04, "the frame carries no content checksum")
        # Bytes after the terminator, more than one decoder output: the
        # checksum is reached only by reading on to the frame's end.
        tail = zstd_frame(self.good_stream() + filler(3 * WINDOW, 9), checksum=True)
        cases = (("right", frame, True), ("wrong", with_wrong_checksum(frame), False),
                 ("wrong, past bytes after the terminator", with_wrong_checksum(tail), False))
        for i, (name, checked_frame, ran) in enumerate(cases):
            with self.subTest(checksum=name):
                tag = f"checksum{i}"
                started = self.dir / f"started-{tag}"
                exe = self.pack(blob=blob_from_frame(checked_frame), name=tag)
                run = self.launch(exe, env={"PROBE_ACTION": f"mark={win(started)}",
                                            "PROBE_REPORT": win(self.dir / f"{tag}.json")})
                self.assertEqual(started.exists(), ran, "whether the application ran")
                if ran:
                    self.assertEqual((run.exit_code, run.stderr), (0, ""), run)
                else:
                    self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, DECODE_FAILED, ""))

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
        # The decoder always fills the whole window while input remains, so
        # its outputs end at multiples of 131,072 bytes of the entry stream.
        entries = [("probe.dll", harness.PROBE.read_bytes())]
        offset = len(build_stream(entries)) - 2  # where the next entry starts

        def header(path):
            return 2 * (len(path) + 1) + 8

        def add(path, size):
            nonlocal offset
            entries.append((path, filler(size, len(entries))))
            start = offset
            offset += header(path) + size
            return start

        def pad_until(position, margin=64):
            """A filler entry such that the next entry starts at `position`
            bytes before the next boundary not closer than margin."""
            boundary = (offset // WINDOW + 1) * WINDOW
            if boundary - offset < position + margin + header("pad"):
                boundary += WINDOW
            add(f"pad{len(entries)}", boundary - position - offset - header(f"pad{len(entries)}"))
            return boundary

        # A path unit split after its first byte.
        boundary = pad_until(1)
        self.assertEqual(add("unit_split.txt", 10) + 1, boundary)
        # An 8-byte size split after its third byte: its path "s" takes 4 bytes.
        boundary = pad_until(4 + 3)
        self.assertEqual(add("s", 50000) + 4 + 3, boundary)
        # A 32,768-byte content chunk that starts 1,000 bytes before a boundary.
        boundary = pad_until(header("chunk_split.bin") + 1000)
        self.assertEqual(add("chunk_split.bin", 100000) + header("chunk_split.bin") + 1000, boundary)

        exe = self.pack_stream(entries)
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True)
        self.assertEqual(run.exit_code, 0, run)
        expected = {path: [len(data), zlib.crc32(data)] for path, data in entries}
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
