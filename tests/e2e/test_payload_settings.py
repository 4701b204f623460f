"""The packer's size settings as the launcher meets them: a launcher packed
with the default frames (chosen from the stream's size) and one packed with
--smallest (one frame, a window above the default cap, long-distance
matching) unpack byte for byte and run; a multi-frame blob whose frame
declares a window above what the launcher accepts is refused before anything
runs, one at the limit is taken."""
import random
import struct
import subprocess
import zlib

import harness
import messages
from harness import LauncherTestCase, build_stream, win
from payload_format import data_frames, index_records, multi_frame_blob, padded_index_frame, xxh64

DECODE_FAILED = messages.PAYLOAD_DECODE_FAILED
BLOCK = 1 << 17


def windowed_raw_frame(stream, window_descriptor):
    """One zstd frame of raw blocks around stream, not single-segment: the
    Window_Descriptor given, a 4-byte content size and the content checksum."""
    out = bytearray(b"\x28\xb5\x2f\xfd" + bytes([0x80 | 0x04, window_descriptor]) + struct.pack("<I", len(stream)))
    pieces = [stream[i:i + BLOCK] for i in range(0, len(stream), BLOCK)]
    for number, piece in enumerate(pieces):
        out += (len(piece) << 3 | int(number == len(pieces) - 1)).to_bytes(3, "little") + piece
    return bytes(out + struct.pack("<I", xxh64(stream) & 0xFFFFFFFF))


def window_log_of(frame):
    """The window a zstd frame declares, as a power of two (None: single
    segment, the window is the content)."""
    if frame[4] & 0x20:
        return None
    exponent, mantissa = frame[5] >> 3, frame[5] & 7
    assert mantissa == 0, "the packer's windows are powers of two"
    return 10 + exponent


class PayloadSettings(LauncherTestCase):
    def files_seen(self, exe):
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True)
        self.assertEqual((run.exit_code, run.stderr), (0, ""), run)
        self.assertEqual(self.run_dirs(), [])
        return run.report["files"]

    def test_default_frames_and_smallest_unpack_byte_for_byte_and_run(self):
        rng = random.Random(39)
        # A piece repeated 70 MiB further on (subdirectories: in path order): only a window above 2^25 and
        # the long-distance matcher reach back to it.
        far = rng.randbytes(1 << 20)
        files = {
            "a\\first.bin": far,
            "m\\middle.bin": bytes(70 << 20),
            "z\\again.bin": far,
            "text.txt": b"the same few words again and again\r\n" * 20000,
            "empty.bin": b"",
        }
        expected = {path: [len(data), zlib.crc32(data)] for path, data in files.items()}
        probe = harness.PROBE.read_bytes()
        expected["probe.dll"] = [len(probe), zlib.crc32(probe)]
        launchers = {
            "default": ("--level", "1"),
            "smallest": ("--smallest", "--level", "3"),
            "single": ("--single-frame", "--level", "3"),
        }
        appdir = self.make_appdir({**files, "probe.dll": harness.PROBE}, "settings.app")
        sizes = {}
        for name, extra in launchers.items():
            with self.subTest(name):
                blob = self.dir / f"{name}.blob"
                subprocess.run([harness.PACK, "blob", str(appdir), "--module", "probe.dll", "-o", str(blob), *extra],
                               check=True, capture_output=True)
                sizes[name] = blob.stat().st_size
                frames = data_frames(blob.read_bytes())
                if name == "smallest":
                    # 73 MiB of stream: the launcher's largest window.
                    self.assertEqual([window_log_of(f) for f in frames], [27])
                if name == "default":
                    # 73 MiB of stream: 8 frames of 10 MiB (of 8 MiB it would be 10).
                    self.assertEqual(len(frames), 8)
                self.assertEqual(self.files_seen(self.pack(blob=blob.read_bytes(), name=name)), expected)
        self.assertLess(sizes["smallest"], sizes["single"] - (1 << 19), "the far repeat was not found")

    def test_frame_window_above_the_limit_is_refused(self):
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe), ("data.bin", bytes(range(256)) * 800)]
        stream = build_stream(entries)
        records, stream_size = index_records(entries)
        cut = len(stream) // 2
        ran = self.dir / "ran"
        # Window_Descriptor: exponent 17 gives 2^27 bytes, 18 gives 2^28.
        for descriptor, accepted in ((0x88, True), (0x90, False)):
            with self.subTest(window=f"2^{10 + (descriptor >> 3)}"):
                frames = [windowed_raw_frame(stream[:cut], 0x48), windowed_raw_frame(stream[cut:], descriptor)]
                blob = multi_frame_blob(padded_index_frame(records, stream_size, frames), frames)
                exe = self.pack(blob=blob, name=f"window{descriptor:x}")
                run = self.launch(exe, env={"PROBE_ACTION": f"mark={win(ran)}"})
                if accepted:
                    self.assertEqual((run.exit_code, run.stderr), (0, ""), run)
                    self.assertTrue(ran.exists(), "the application did not run")
                    ran.unlink()
                else:
                    self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, DECODE_FAILED, ""))
                    self.assertFalse(ran.exists(), "the application ran")
                self.assertEqual((self.run_dirs(), self.markers()), ([], []), "left behind")


if __name__ == "__main__":
    harness.main()
