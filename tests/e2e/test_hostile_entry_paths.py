"""Entry paths that would reach outside the run directory, and other damage
after files were written: the launcher refuses the payload as damaged
("couldn't decode", exit code 2), runs nothing, touches nothing outside its
run directory, and leaves neither the run directory nor its marker.

The packer refuses to link such paths, so a launcher is linked around a
harmless payload of the same length and its blob is then overwritten. The
frames are written by hand with raw blocks, so that a path can be swapped
for another of the same length without changing the frame's size."""
import struct
import subprocess

import harness
import messages
from harness import LauncherTestCase, blob_from_frame, build_stream, win

DECODE_FAILED = messages.PAYLOAD_DECODE_FAILED
BLOCK = 128 * 1024
CANARY = b"canary: the launcher never made this file"


def raw_frame(stream, checksum=None):
    """One zstd frame of raw blocks around stream: single segment, a 4-byte
    content size, and the 4 checksum bytes given (none: no checksum)."""
    descriptor = 0xA0 | (0x04 if checksum is not None else 0)
    out = bytearray(b"\x28\xb5\x2f\xfd" + bytes([descriptor]) + struct.pack("<I", len(stream)))
    pieces = [stream[i:i + BLOCK] for i in range(0, len(stream), BLOCK)] or [b""]
    for number, piece in enumerate(pieces):
        last = number == len(pieces) - 1
        out += (len(piece) << 3 | int(last)).to_bytes(3, "little") + piece
    if checksum is not None:
        out += checksum
    return bytes(out)


def frame_decodes(frame):
    """Whether the zstd tool takes the frame, its checksum included."""
    return subprocess.run(["zstd", "-q", "-t"], input=frame, capture_output=True).returncode == 0


class HostileEntryPaths(LauncherTestCase):
    def setUp(self):
        super().setUp()
        # Canaries where escaping paths lead: beside TEMP, in TEMP and above.
        self.canaries = [self.dir / "outside.txt", self.temp / "outside.txt", self.dir / "cwd" / "outside.txt"]
        for canary in self.canaries:
            canary.write_bytes(CANARY)

    def launcher_with(self, entries, disguised, checksum=None, name="hostile"):
        """A launcher whose blob holds entries, linked around the same
        entries with the paths of `disguised` ({hostile path: harmless path
        of the same length})."""
        harmless = [(disguised.get(path, path), content) for path, content in entries]
        frame = raw_frame(build_stream(entries), checksum)
        harmless_frame = raw_frame(build_stream(harmless), checksum)
        self.assertEqual(len(frame), len(harmless_frame))
        exe = self.pack(blob=blob_from_frame(harmless_frame), name=name)
        harness.patch_payload(exe, 0, blob_from_frame(frame))
        return exe, frame

    def assert_refused_and_gone(self, exe):
        report = self.dir / "report.json"
        run = self.launch(exe, env={"PROBE_REPORT": win(report)})
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, DECODE_FAILED, ""), run)
        self.assertFalse(report.exists(), "the application ran")
        self.assertEqual((self.run_dirs(), self.markers()), ([], []))
        for canary in self.canaries:
            self.assertEqual(canary.read_bytes(), CANARY, canary)
        self.assertEqual(sorted(self.dir.glob("**/outside.txt")), sorted(self.canaries))
        self.assertEqual([p.name for p in self.temp.iterdir()], ["outside.txt"])
        return run

    def test_escaping_paths_are_refused_before_anything_is_made_for_them(self):
        probe = harness.PROBE.read_bytes()
        cases = {  # name: (entries, {hostile path: harmless path})
            "second_entry_two_levels_up": ([("probe.dll", probe), ("..\\..\\outside.txt", b"overwritten")],
                                           {"..\\..\\outside.txt": "xx\\xx\\outside.txt"}),
            "first_entry_up": ([("..\\outside.txt", probe)], {"..\\outside.txt": "xx\\outside.txt"}),
            "deep_entry_up_and_down": ([("probe.dll", probe), ("a\\b.txt", b"b"), ("a\\..\\..\\outside.txt", b"x")],
                                       {"a\\..\\..\\outside.txt": "a\\xx\\xx\\outside.txt"}),
            "absolute_on_the_current_drive": ([("probe.dll", probe), ("\\tmp\\outside.txt", b"x")],
                                              {"\\tmp\\outside.txt": "xtmp\\outside.txt"}),
            "drive_designator": ([("probe.dll", probe), ("C:outside.txt", b"x")], {"C:outside.txt": "Cxoutside.txt"}),
            "alternate_data_stream": ([("probe.dll", probe), ("probe.dll:x", b"x")], {"probe.dll:x": "probe.dllxx"}),
            "forward_slash": ([("probe.dll", probe), ("../outside.txt", b"x")], {"../outside.txt": "xx\\outside.txt"}),
            "device_name": ([("probe.dll", probe), ("sub\\NUL.txt", b"x")], {"sub\\NUL.txt": "sub\\NUX.txt"}),
        }
        for name, (entries, disguised) in cases.items():
            with self.subTest(name):
                exe, _ = self.launcher_with(entries, disguised, name=name)
                self.assert_refused_and_gone(exe)

    def test_escaping_path_with_a_damaged_frame_further_on(self):
        # Files are written before the frame's end and its checksum are
        # reached: the path is refused before that.
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe), ("..\\..\\outside.txt", b"overwritten"), ("after.bin", bytes(300000))]
        exe, frame = self.launcher_with(entries, {"..\\..\\outside.txt": "xx\\xx\\outside.txt"},
                                        checksum=b"\0\0\0\0")
        self.assertFalse(frame_decodes(frame), "the checksum was meant to be wrong")
        self.assert_refused_and_gone(exe)

    def test_decode_error_after_several_files_were_written(self):
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe), ("one.txt", b"1" * 5000), ("sub\\two.bin", bytes(200000)),
                   ("sub\\deeper\\three.txt", b"3")]
        exe, frame = self.launcher_with(entries, {}, checksum=b"\0\0\0\0")
        self.assertFalse(frame_decodes(frame), "the checksum was meant to be wrong")
        self.assert_refused_and_gone(exe)


if __name__ == "__main__":
    harness.unittest.main()
