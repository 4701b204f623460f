"""Helpers shared by the command-line tests of tarnwick-pack."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

PACK = os.environ.get("TARNWICK_PACK", "tarnwick-pack")


def run_pack(*args, check_exit=None):
    result = subprocess.run([PACK, *map(str, args)], capture_output=True)
    if check_exit is not None and result.returncode != check_exit:
        raise AssertionError(
            f"tarnwick-pack {' '.join(map(str, args))} exited {result.returncode}, expected {check_exit}\n"
            f"stdout: {result.stdout.decode(errors='replace')}\nstderr: {result.stderr.decode(errors='replace')}")
    return result


def make_tree(root, files):
    """files maps relative paths ("/"-separated, str or bytes) to contents."""
    for rel, content in files.items():
        path = os.path.join(os.fsencode(root), os.fsencode(rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def snapshot(root):
    """Every path below root with its kind and content, to show nothing changed."""
    state = {}
    for dirpath, dirnames, filenames in os.walk(os.fsencode(root)):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            if os.path.islink(path) or not os.path.isfile(path):
                state[path] = ("other", os.lstat(path).st_mode)
            else:
                with open(path, "rb") as f:
                    state[path] = ("file", f.read())
    return state


def entry_stream(entries, terminator=True):
    """An entry stream built by hand from (path, content) pairs."""
    out = bytearray()
    for path, content in entries:
        out += path.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(content)) + content
    if terminator:
        out += b"\0\0"
    return bytes(out)


def zstd_compress(data, *options):
    return subprocess.run(["zstd", "-q", "-c", *options], input=data, capture_output=True, check=True).stdout


def zstd_decompress(frame):
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=frame, capture_output=True, check=True).stdout


def blob_from_frame(frame):
    """Magic, frame, zero padding to a multiple of 8, length trailer."""
    before = 3 + len(frame)
    padding = (8 - before % 8) % 8
    return b"VYX" + frame + b"\0" * padding + struct.pack("<Q", before + padding)


def zstd_frame_size(data):
    """Length of the zstd frame at the start of data, from its header and block headers."""
    assert data[:4] == b"\x28\xb5\x2f\xfd", data[:4]
    descriptor = data[4]
    single_segment = descriptor >> 5 & 1
    content_size_bytes = {0: single_segment, 1: 2, 2: 4, 3: 8}[descriptor >> 6]
    offset = 5 + (0 if single_segment else 1) + [0, 1, 2, 4][descriptor & 3] + content_size_bytes
    while True:
        header = int.from_bytes(data[offset:offset + 3], "little")
        last, kind, size = header & 1, header >> 1 & 3, header >> 3
        offset += 3 + (1 if kind == 1 else size)
        if last:
            break
    return offset + (4 if descriptor & 4 else 0)


def split_blob(blob):
    """(frame, padding, trailer value) of a blob, read independently of the packer."""
    assert blob[:3] == b"VYX", blob[:3]
    frame = blob[3:3 + zstd_frame_size(blob[3:])]
    padding = blob[3 + len(frame):-8]
    (trailer,) = struct.unpack("<Q", blob[-8:])
    return frame, padding, trailer


def parse_listing(text):
    """[(size, path)] and the totals line of 'list' output."""
    lines = text.decode("utf-8").splitlines()
    entries = []
    for line in lines[:-1]:
        size, path = line.lstrip().split("  ", 1)
        entries.append((int(size), path))
    return entries, lines[-1]


class TempDirTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tarnwick-pack-test-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)
