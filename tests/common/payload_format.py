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


# The multi-frame layout: "VYX", the index frame (skippable), the data frames
# (each with content size and checksum), the seek table frame (skippable,
# seekable format with checksums), then directly the length trailer.

INDEX_FRAME_MAGIC = 0x184D2A5A
SEEK_TABLE_FRAME_MAGIC = 0x184D2A5E
SEEKABLE_MAGIC = 0x8F92EAB1
_MASK64 = (1 << 64) - 1
_P1, _P2, _P3, _P4, _P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                           0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & _MASK64


def _round(acc, value):
    return _rotl((acc + value * _P2) & _MASK64, 31) * _P1 & _MASK64


def xxh64(data):
    """XXH64 with seed 0."""
    n, i = len(data), 0
    if n >= 32:
        v = [(_P1 + _P2) & _MASK64, _P2, 0, (-_P1) & _MASK64]
        while i + 32 <= n:
            for lane in range(4):
                v[lane] = _round(v[lane], int.from_bytes(data[i + 8 * lane:i + 8 * lane + 8], "little"))
            i += 32
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & _MASK64
        for lane in v:
            h = ((h ^ _round(0, lane)) * _P1 + _P4) & _MASK64
    else:
        h = _P5
    h = (h + n) & _MASK64
    while i + 8 <= n:
        h = (_rotl(h ^ _round(0, int.from_bytes(data[i:i + 8], "little")), 27) * _P1 + _P4) & _MASK64
        i += 8
    if i + 4 <= n:
        h = (_rotl(h ^ (int.from_bytes(data[i:i + 4], "little") * _P1 & _MASK64), 23) * _P2 + _P3) & _MASK64
        i += 4
    while i < n:
        h = _rotl(h ^ (data[i] * _P5 & _MASK64), 11) * _P1 & _MASK64
        i += 1
    h ^= h >> 33
    h = h * _P2 & _MASK64
    h ^= h >> 29
    h = h * _P3 & _MASK64
    return h ^ (h >> 32)


def index_records(entries):
    """[(path, size, content offset)] of an entry stream made of (path, content) pairs."""
    records, at = [], 0
    for path, content in entries:
        at += 2 * (len(path.encode("utf-16-le")) // 2 + 1) + 8
        records.append((path, len(content), at))
        at += len(content)
    return records, at + 2


def index_frame(records, stream_size, padding=0, checksum=None):
    """The index as a skippable frame; checksum=None computes the right one."""
    paths = [path.encode("utf-16-le") for path, _, _ in records]
    body = b"VYXI" + struct.pack("<IQII", len(records), stream_size, sum(len(p) // 2 for p in paths), padding)
    unit = 0
    for (path, size, offset), encoded in zip(records, paths):
        body += struct.pack("<QQII", offset, size, unit, len(encoded) // 2)
        unit += len(encoded) // 2
    body += b"".join(paths) + b"\0" * padding
    body += struct.pack("<I", xxh64(body) & 0xFFFFFFFF if checksum is None else checksum)
    return struct.pack("<II", INDEX_FRAME_MAGIC, len(body)) + body


def parse_index_frame(frame):
    """(records, stream size, padding) of an index frame, checksum checked."""
    magic, size = struct.unpack_from("<II", frame)
    assert magic == INDEX_FRAME_MAGIC and size + 8 == len(frame)
    body = frame[8:]
    assert body[:4] == b"VYXI"
    assert struct.unpack_from("<I", body, len(body) - 4)[0] == xxh64(body[:-4]) & 0xFFFFFFFF
    count, stream_size, units, padding = struct.unpack_from("<IQII", body, 4)
    paths_at = 24 + 24 * count
    records = []
    for i in range(count):
        offset, size, first, length = struct.unpack_from("<QQII", body, 24 + 24 * i)
        path = body[paths_at + 2 * first:paths_at + 2 * (first + length)].decode("utf-16-le")
        records.append((path, size, offset))
    return records, stream_size, padding


def seek_table_frame(entries):
    """The seek table of (compressed size, content size, checksum) triples."""
    table = b"".join(struct.pack("<III", *entry) for entry in entries)
    table += struct.pack("<IBI", len(entries), 0x80, SEEKABLE_MAGIC)
    return struct.pack("<II", SEEK_TABLE_FRAME_MAGIC, len(table)) + table


def split_multi_frame_blob(blob):
    """(index frame, [data frames], seek table entries) of a multi-frame blob,
    read by its seek table; the trailer must follow the seek table."""
    assert blob[:3] == b"VYX"
    (end,) = struct.unpack("<Q", blob[-8:])
    assert end == len(blob) - 8 and end % 8 == 0
    assert struct.unpack_from("<I", blob, end - 4)[0] == SEEKABLE_MAGIC
    count, descriptor = struct.unpack_from("<IB", blob, end - 9)
    assert descriptor == 0x80
    table_at = end - 9 - 12 * count
    entries = [struct.unpack_from("<III", blob, table_at + 12 * i) for i in range(count)]
    assert struct.unpack_from("<II", blob, table_at - 8) == (SEEK_TABLE_FRAME_MAGIC, 12 * count + 9)
    at, frames = 3, []
    for compressed, _, _ in entries:
        frames.append(blob[at:at + compressed])
        at += compressed
    assert at == table_at - 8
    return frames[0], frames[1:], entries


def data_frames(blob):
    """The frames that hold the entry stream, in either layout."""
    if blob[3:7] == b"\x28\xb5\x2f\xfd":
        return [blob[3:3 + zstd_frame_size(blob[3:])]]
    return split_multi_frame_blob(blob)[1]


def multi_frame_blob(index, data_frames, seek_entries=None):
    """Magic, index frame, data frames, seek table, trailer. The index frame
    is taken as it is: the caller pads it (see padded_index_frame)."""
    if seek_entries is None:
        seek_entries = [(len(index), 0, xxh64(b"") & 0xFFFFFFFF)]
        for frame in data_frames:
            seek_entries.append((len(frame), zstd_content_size(frame), struct.unpack("<I", frame[-4:])[0]))
    body = b"VYX" + index + b"".join(data_frames) + seek_table_frame(seek_entries)
    return body + b"\0" * ((8 - len(body) % 8) % 8) + struct.pack("<Q", len(body) + (8 - len(body) % 8) % 8)


def padded_index_frame(records, stream_size, data_frames, checksum=None):
    """An index frame padded so that the blob's frames end on a multiple of 8."""
    unpadded = len(index_frame(records, stream_size)) + sum(map(len, data_frames))
    unpadded += len(seek_table_frame([(0, 0, 0)] * (len(data_frames) + 1)))
    return index_frame(records, stream_size, (8 - (3 + unpadded) % 8) % 8, checksum)


def zstd_content_size(frame):
    """The Frame_Content_Size of a zstd frame header (None if absent)."""
    descriptor = frame[4]
    single_segment = descriptor >> 5 & 1
    width = {0: single_segment, 1: 2, 2: 4, 3: 8}[descriptor >> 6]
    if width == 0:
        return None
    at = 5 + (0 if single_segment else 1) + [0, 1, 2, 4][descriptor & 3]
    value = int.from_bytes(frame[at:at + width], "little")
    return value + 256 if width == 2 else value


def damaged_blobs(blob):
    """(name, blob) for every kind of damage a multi-frame blob can carry."""
    index, frames, seek = split_multi_frame_blob(blob)
    records, stream_size, _ = parse_index_frame(index)

    def flip(data, at):
        return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]

    def with_records(new_records, size=stream_size):
        return multi_frame_blob(padded_index_frame(new_records, size, frames), frames)

    cases = []
    for number, frame in enumerate(frames):
        cases.append((f"frame {number} damaged", multi_frame_blob(index, frames[:number] + [flip(frame, len(frame) // 2)] + frames[number + 1:], seek)))
    cut = frames[:-1] + [frames[-1][:-5]]
    cases.append(("last frame cut short", multi_frame_blob(padded_index_frame(records, stream_size, cut), cut)))
    cases.append(("seek table compressed size", multi_frame_blob(index, frames, seek[:1] + [(seek[1][0] + 1, *seek[1][1:])] + seek[2:])))
    cases.append(("seek table content size", multi_frame_blob(index, frames, seek[:1] + [(seek[1][0], seek[1][1] - 1, seek[1][2])] + seek[2:])))
    cases.append(("seek table checksum", multi_frame_blob(index, frames, seek[:-1] + [(*seek[-1][:2], seek[-1][2] ^ 1)])))
    without_table = b"VYX" + index + b"".join(frames)
    without_table += b"\0" * ((8 - len(without_table) % 8) % 8)
    cases.append(("seek table missing", without_table + struct.pack("<Q", len(without_table))))
    cases.append(("seekable magic damaged", flip(blob, len(blob) - 9)))
    cases.append(("index checksum", flip(blob, 3 + len(index) - 1)))
    cases.append(("index path", with_records([(records[0][0].upper(), *records[0][1:])] + records[1:])))
    cases.append(("index size", with_records(records[:2] + [(records[2][0], records[2][1] - 1, records[2][2])] + records[3:])))
    cases.append(("index offset", with_records(records[:3] + [(records[3][0], records[3][1], records[3][2] + 2)] + records[4:])))
    overlapping = list(records)
    overlapping[2] = (records[2][0], records[2][1] + 100, records[2][2])
    cases.append(("offsets overlap", with_records(overlapping)))
    past_end = list(records)
    past_end[-1] = (records[-1][0], records[-1][1] + 4, records[-1][2])
    cases.append(("content past the end", with_records(past_end)))
    cases.append(("entry missing from the index", with_records(records[:-1], records[-1][2] - 2 * len(records[-1][0]) - 10 + 2)))
    return cases
