"""Screenshots of an X display as PNG files, with the standard library
only: xwd (x11-apps) dumps the screen, this turns its dump into a PNG."""
import struct
import subprocess
import zlib


def xwd_pixels(dump):
    """(width, height, rows of (r, g, b)) of a 24- or 32-bit ZPixmap dump."""
    header_size, _version, pixmap_format, depth, width, height = struct.unpack(">6I", dump[:24])
    fields = struct.unpack(">25I", dump[:100])
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colormap_entries = fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or depth not in (24, 32):
        raise ValueError(f"unsupported dump: format {pixmap_format}, depth {depth}, {bits_per_pixel} bits")
    data = dump[header_size + 12 * colormap_entries:]
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rows = []
    for y in range(height):
        line = data[y * bytes_per_line:y * bytes_per_line + width * step]
        row = []
        for x in range(width):
            value = int.from_bytes(line[x * step:x * step + step], order)
            row.append(((value & red_mask) >> shift(red_mask), (value & green_mask) >> shift(green_mask),
                        (value & blue_mask) >> shift(blue_mask)))
        rows.append(row)
    return width, height, rows


def png_bytes(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def crop(shot, box):
    """The part (x, y, width, height) of a screenshot."""
    x, y, width, height = box
    _, _, rows = shot
    return width, height, [row[x:x + width] for row in rows[y:y + height]]


def save(shot, path):
    with open(path, "wb") as out:
        out.write(png_bytes(*shot))


def take(display, path=None):
    """The screen of `display` now: (width, height, rows); written as a PNG
    to `path` too when given."""
    dump = subprocess.run(["xwd", "-root", "-silent", "-display", f":{display}"], check=True,
                          capture_output=True).stdout
    width, height, rows = xwd_pixels(dump)
    if path is not None:
        with open(path, "wb") as out:
            out.write(png_bytes(width, height, rows))
    return width, height, rows
