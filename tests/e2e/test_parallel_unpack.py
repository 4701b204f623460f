"""Blobs in the multi-frame layout: unpacked by frames on several workers,
with the same files as the single-frame layout; frame boundaries anywhere in
the entry stream (an independent producer cuts it: the zstd tool compresses
each piece); damage of every kind refused before the application runs; a
console event and a full disk during parallel unpacking; several plain frames
without an index still read front to back."""
import os
import random
import struct
import subprocess
import zlib

import harness
import messages
from harness import LauncherTestCase, build_stream, win, zstd_frame
from interrupt_support import WINE_DEADLOCK, interrupt_once
from payload_format import (blob_from_frame, damaged_blobs, index_records, multi_frame_blob, padded_index_frame,
                            xxh64)
from test_hostile_entry_paths import raw_frame
from test_hostile_disk_full import small_filesystem

DECODE_FAILED = messages.PAYLOAD_DECODE_FAILED
UNPACK_FAILED = messages.system_error_line(messages.UNPACK_FAILED)


def content(size, seed):
    return bytes((i * 31 + seed + (i >> 8)) & 0xFF for i in range(size))


FILES = {
    "empty.bin": b"",
    "spans_frames.bin": content(300000, 1),
    "a\\b\\c\\deep.txt": b"three levels down",
    "a\\b\\also_empty": b"",
    "Z\\upper.txt": content(5000, 2),
}


def expected_files(files):
    probe = harness.PROBE.read_bytes()
    seen = {path: [len(data), zlib.crc32(data)] for path, data in files.items()}
    seen["probe.dll"] = [len(probe), zlib.crc32(probe)]
    return seen


def zstd_piece(piece, folder, number):
    """One frame with content size and checksum, from the zstd tool (which
    writes the content size when it reads a file)."""
    path = folder / f"piece{number}"
    path.write_bytes(piece)
    return subprocess.run(["zstd", "-q", "-c", "-3", "--check", str(path)], capture_output=True,
                          check=True).stdout


def raw_frame_blob(entries, cuts):
    """A multi-frame blob of raw-block frames: its size depends only on the
    lengths of the entries' paths and contents."""
    stream = build_stream(entries)
    bounds = [0, *cuts, len(stream)]
    frames = [raw_frame(stream[a:b], struct.pack("<I", xxh64(stream[a:b]) & 0xFFFFFFFF))
              for a, b in zip(bounds, bounds[1:])]
    records, stream_size = index_records(entries)
    return multi_frame_blob(padded_index_frame(records, stream_size, frames), frames)


def cut_blob(entries, cuts, folder):
    """A multi-frame blob of entries, the stream cut at the given offsets."""
    stream = build_stream(entries)
    bounds = [0, *cuts, len(stream)]
    frames = [zstd_piece(stream[a:b], folder, i) for i, (a, b) in enumerate(zip(bounds, bounds[1:]))]
    records, stream_size = index_records(entries)
    return multi_frame_blob(padded_index_frame(records, stream_size, frames), frames)


class ParallelUnpack(LauncherTestCase):
    def files_seen(self, exe):
        run = self.launch(exe, env={"PROBE_FILES": "1"}, report=True)
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(self.run_dirs(), [])
        return run.report["files"]

    def test_both_layouts_give_the_same_files(self):
        single = self.pack(FILES, name="single", extra=("--single-frame",))
        multi = self.pack(FILES, name="multi", extra=("--frame-size", "64K"))
        with open(multi, "rb") as f:
            self.assertIn(b"VYXI", f.read(), "the multi-frame launcher carries an index")
        self.assertEqual(self.files_seen(single), expected_files(FILES))
        self.assertEqual(self.files_seen(multi), expected_files(FILES))

    def test_frame_boundaries_anywhere(self):
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe), ("x.txt", b"x"), ("empty", b""), ("sub\\dir\\deep\\f.bin", content(9000, 3)),
                   ("last", b"the end")]
        records, stream_size = index_records(entries)
        probe_content = records[0][2]
        empty_header = records[2][2] - 2 * len("empty") - 10
        cases = {
            "inside the first path": [3],
            "inside a size field": [probe_content - 3],
            "before and after an empty entry": [empty_header, records[2][2]],
            "inside the terminator": [stream_size - 1],
            "one frame": [],
            "many small frames": list(range(1000, stream_size, 1000)),
        }
        expected = {path: [len(data), zlib.crc32(data)] for path, data in entries}
        for name, cuts in cases.items():
            with self.subTest(name):
                folder = self.dir / name.replace(" ", "_")
                folder.mkdir()
                exe = self.pack(blob=cut_blob(entries, cuts, folder), name=folder.name)
                self.assertEqual(self.files_seen(exe), expected)

    def test_plain_frames_without_an_index_are_read_front_to_back(self):
        probe = harness.PROBE.read_bytes()
        entries = [("probe.dll", probe), ("a\\b.txt", content(200000, 4))]
        stream = build_stream(entries)
        cuts = [5, len(stream) // 2, len(stream) - 1]
        bounds = [0, *cuts, len(stream)]
        frames = b"".join(zstd_frame(stream[a:b]) for a, b in zip(bounds, bounds[1:]))
        exe = self.pack(blob=blob_from_frame(frames))
        self.assertEqual(self.files_seen(exe), {p: [len(d), zlib.crc32(d)] for p, d in entries})

    def test_damage_is_refused_before_anything_runs(self):
        exe = self.pack(FILES, name="good", extra=("--frame-size", "64K"))
        blob_file = self.dir / "good.blob"
        subprocess.run([harness.PACK, "blob", str(self.dir / "good.app"), "--module", "probe.dll", "-o",
                        str(blob_file), "--frame-size", "64K"], check=True, capture_output=True)
        ran = self.dir / "ran"
        for number, (name, damaged) in enumerate(damaged_blobs(blob_file.read_bytes())):
            with self.subTest(name):
                exe = self.pack(blob=damaged, name=f"damaged{number}")
                run = self.launch(exe, env={"PROBE_ACTION": f"mark={win(ran)}"})
                self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, DECODE_FAILED, ""))
                self.assertFalse(ran.exists(), "the application ran")
                self.assertEqual((self.run_dirs(), self.markers()), ([], []), "left behind")

    def test_entry_paths_of_the_index_are_checked(self):
        # Stream and index agree on a path that leads outside: only the path
        # check can refuse it. The packer refuses such paths, so the launcher
        # is linked around a harmless blob of the same length (raw frames),
        # which is then overwritten.
        probe = harness.PROBE.read_bytes()
        canary = self.temp / "outside.txt"
        for number, (hostile, harmless) in enumerate([("..\\outside.txt", "aa\\outside.txt"), ("C:x", "Cxx"),
                                                      ("sub\\CON", "sub\\COX"), ("a/b", "a_b")]):
            with self.subTest(hostile):
                canary.write_bytes(b"canary")
                blobs = [raw_frame_blob([("probe.dll", probe), (path, b"must not be written"),
                                         ("z", content(5000, 5))], [7, 5000]) for path in (hostile, harmless)]
                self.assertEqual(len(blobs[0]), len(blobs[1]))
                exe = self.pack(blob=blobs[1], name=f"bad{number}")
                harness.patch_payload(exe, 0, blobs[0])
                run = self.launch(exe)
                self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, DECODE_FAILED, ""))
                self.assertEqual((self.run_dirs(), self.markers()), ([], []), "left behind")
                self.assertEqual([p.name for p in self.temp.iterdir()], ["outside.txt"])
                self.assertEqual(canary.read_bytes(), b"canary")

    def test_console_event_during_parallel_unpacking(self):
        # The gated stub holds the start at its first stop, a quarter into
        # the frames, while the other workers go on with theirs: the event
        # falls while the workers unpack.
        files = {f"big{i}.bin": bytes(40 * 1024 * 1024) for i in range(4)}
        exe = self.pack(files, name="big", extra=("--level", "1", "--frame-size", "8M"),
                        runtime=harness.GATED_RUNTIME)
        rng = random.Random(2020)
        problems, seen = [], []
        for index in range(3):
            phase_seen, _, found = interrupt_once(self, exe, "extraction", "", rng.uniform(0, 0.1), index, 2020,
                                                  gated=True)
            seen.append(phase_seen)
            problems += found
        self.assertEqual(problems, [])
        self.assertLessEqual(seen.count(WINE_DEADLOCK), 1, seen)
        self.assertEqual({phase for phase in seen if phase != WINE_DEADLOCK}, {"extraction"}, seen)

    def test_full_disk_with_several_workers(self):
        rng = random.Random(98)
        small = small_filesystem(self)
        files = {"a_first.bin": rng.randbytes(1_000_000), "b_second.bin": rng.randbytes(1_500_000),
                 "c_too_big.bin": rng.randbytes(6_000_000), "d_last.bin": b"last"}
        exe = self.pack(files, extra=("--level", "1", "--frame-size", "256K"))
        ran = self.dir / "ran"
        run = self.launch(exe, env={"TEMP": win(small), "TMP": win(small), "PROBE_ACTION": f"mark={win(ran)}"})
        self.assertEqual(run.exit_code, 2, run)
        self.assertEqual(run.stdout, "")
        self.assertRegex(run.stderr, UNPACK_FAILED)
        self.assertIn(UNPACK_FAILED.match(run.stderr).group(1), ("112", "39"))
        self.assertFalse(ran.exists(), "the application ran")


if __name__ == "__main__":
    harness.unittest.main()
