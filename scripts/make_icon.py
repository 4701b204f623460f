#!/usr/bin/env python3
"""Draws the deliverables' icon: resources/tarnwick.ico.

Seven 32-bit images (16, 24, 32, 48, 64, 128 and 256 pixels), each rendered
from the same vector description with 4x4 supersampling: a rounded tile in
deep teal with a stylised arrow leaving a box (a program unpacking itself).
The 256-pixel image is stored as PNG, the others as 32-bit DIBs. The output
is deterministic; run this script to regenerate the file.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)
TILE = (0x14, 0x6E, 0x7A)
BOX = (0xF4, 0xF1, 0xE8)
ARROW = (0xF2, 0xA5, 0x3C)


def coverage(u, v):
    """Colour and alpha at a point of the unit square (0..1, y down)."""
    # Rounded tile.
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return None
    # Arrow: shaft and head pointing up-right out of the box.
    if 0.52 <= u <= 0.62 and 0.16 <= v <= 0.58:
        return ARROW
    if 0.16 <= v <= 0.36 and abs(u - 0.57) <= (v - 0.16) * 0.9:
        return ARROW
    # Open box: bottom, two sides.
    in_box = 0.2 <= u <= 0.8 and 0.5 <= v <= 0.84
    in_hole = 0.3 <= u <= 0.7 and 0.5 <= v <= 0.74
    if in_box and not in_hole:
        return BOX
    return TILE


def render(size):
    """Rows of (b, g, r, a) from the top, with 4x4 supersampling."""
    rows = []
    n = 4
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = coverage((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row.append((acc[2] // hits, acc[1] // hits, acc[0] // hits, 255 * hits // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(p) for row in reversed(rows) for px in row for p in [px])
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha decides; the AND mask stays clear
    return header + pixels + mask


def png(size, rows):
    raw = b"".join(b"\0" + b"".join(bytes((px[2], px[1], px[0], px[3])) for px in row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources" / "tarnwick.ico"
    images = []
    for size in SIZES:
        rows = render(size)
        images.append(png(size, rows) if size == 256 else dib(size, rows))
    header = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    entries = b""
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out.write_bytes(header + entries + b"".join(images))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
