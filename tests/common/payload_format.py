"""The payload format written out by hand, independently of the packer and
the launcher: entry streams, blobs, and where a zstd frame ends. Shared by
the host and the end-to-end tests."""
import struct


def entry_stream(entries, terminator=True):
    """An entry stream from (path, content) pairs: UTF-16LE path and a 0
    unit, 64-bit little-endian size, content; then the empty path."""
    out = bytearray()
    for path, content in entries:
        out += path.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(content)) + content
    if terminator:
        out += b"\0\0"
    return bytes(out)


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
        if offset + 3 > len(data):
            raise ValueError("the frame's blocks run past the end of the data")
        header = int.from_bytes(data[offset:offset + 3], "little")
        last, kind, size = header & 1, header >> 1 & 3, header >> 3
        offset += 3 + (1 if kind == 1 else size)
        if last:
            break
    return offset + (4 if descriptor & 4 else 0)
