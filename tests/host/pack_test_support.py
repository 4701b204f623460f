"""Helpers shared by the command-line tests of tarnwick-pack."""

import os
import shutil
import struct
import subprocess
import tempfile
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from payload_format import blob_from_frame, entry_stream, zstd_frame_size  # noqa: E402,F401
from pe_maker import module_dll  # noqa: E402

# The smallest module that 'exe' takes: an x86-64 DLL that exports run_code.
MODULE_DLL = module_dll()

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


def zstd_compress(data, *options):
    return subprocess.run(["zstd", "-q", "-c", *options], input=data, capture_output=True, check=True).stdout


def zstd_decompress(frame):
    return subprocess.run(["zstd", "-q", "-d", "-c"], input=frame, capture_output=True, check=True).stdout


def split_blob(blob):
    """(frame, padding, trailer value) of a blob, read independently of the packer."""
    assert blob[:3] == b"VYX", blob[:3]
    frame = blob[3:3 + zstd_frame_size(blob[3:])]
    padding = blob[3 + len(frame):-8]
    (trailer,) = struct.unpack("<Q", blob[-8:])
    return frame, padding, trailer


# The lines of 'list' that say how a launcher starts its application.
START_LINES = ("start: ", "run-arg: ", "ctrl-c: ")


def parse_listing(text):
    """[(size, path)] and the totals line of 'list' output (the lines of how
    a launcher starts its application left out)."""
    lines = [line for line in text.decode("utf-8").splitlines() if not line.startswith(START_LINES)]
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
