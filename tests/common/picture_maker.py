"""PNG and BMP files written by the tests themselves (struct and zlib of
the standard library), with the pixels a reader must find in them, and the
bitmap the packer is to make of those pixels for the launcher's progress
window."""
import struct
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # PNG colour type: samples per pixel
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
BACKGROUND = (0xF0, 0xF0, 0xF0)  # the progress window's button face grey


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def pack_samples(samples, depth):
    """One row's samples as PNG stores them: big-endian, small ones packed from the high bit."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, bits, filled = bytearray(), 0, 0
    for s in samples:
        bits = (bits << depth) | s
        filled += depth
        if filled == 8:
            out.append(bits)
            bits, filled = 0, 0
    if filled:
        out.append(bits << (8 - filled))
    return bytes(out)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_row(kind, row, previous, step):
    if kind == 0:
        return bytes(row)
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - step] if i >= step else 0
        b = previous[i]
        c = previous[i - step] if i >= step else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (x - predictor) & 0xFF
    return bytes(out)


def png_raw_rows(pixels, colour, depth, interlace, filters):
    """The filtered rows of every pass, each with its filter byte.
    pixels: rows, top first, of pixels, each a tuple of samples."""
    height, width = len(pixels), len(pixels[0])
    step = max(1, CHANNELS[colour] * depth // 8)
    raw = bytearray()
    count = 0
    for x0, y0, dx, dy in (ADAM7 if interlace else [(0, 0, 1, 1)]):
        rows = [[pixels[y][x] for x in range(x0, width, dx)] for y in range(y0, height, dy)]
        if not rows or not rows[0]:
            continue  # an empty pass has no rows at all
        previous = bytes(len(pack_samples([s for p in rows[0] for s in p], depth)))
        for row in rows:
            data = pack_samples([s for p in row for s in p], depth)
            kind = filters[count % len(filters)]
            raw += bytes([kind]) + filter_row(kind, data, previous, step)
            previous = data
            count += 1
    return bytes(raw)


def png_file(pixels, colour, depth, interlace=False, filters=(0, 1, 2, 3, 4), palette=None, trns=None,
             extra_chunks=(), idat_pieces=1, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, raw_extra=b"",
             raw_cut=0, compressed=None):
    """A PNG of the given samples. palette: [(r, g, b)]; trns: the tRNS chunk's
    bytes; extra_chunks: (type, data) placed before the image data;
    idat_pieces: how many IDAT chunks the data is split into; raw_extra and
    raw_cut add or remove filtered bytes; compressed replaces the zlib stream."""
    height, width = len(pixels), len(pixels[0])
    raw = png_raw_rows(pixels, colour, depth, interlace, filters) + raw_extra
    if raw_cut:
        raw = raw[:-raw_cut]
    if compressed is None:
        packer = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
        compressed = packer.compress(raw) + packer.flush()
    out = PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0,
                                                         1 if interlace else 0))
    if palette is not None:
        out += png_chunk(b"PLTE", b"".join(bytes(entry) for entry in palette))
    if trns is not None:
        out += png_chunk(b"tRNS", trns)
    for kind, data in extra_chunks:
        out += png_chunk(kind, data)
    size = -(-len(compressed) // idat_pieces) if compressed else 0
    pieces = [compressed[i:i + size] for i in range(0, len(compressed), size)] if size else [b""]
    for piece in pieces:
        out += png_chunk(b"IDAT", piece)
    return out + png_chunk(b"IEND", b"")


def to_8_bits(value, depth):
    largest = (1 << depth) - 1
    return (value * 255 + largest // 2) // largest


def png_rgba(pixels, colour, depth, palette=None, trns=None):
    """The 8-bit RGBA pixels, rows top first, that a PNG of these samples shows."""
    alphas = list(trns or b"") if colour == 3 else []
    key = struct.unpack(">%dH" % (len(trns) // 2), trns) if trns and colour in (0, 2) else None
    # Only the key's low bits, as many as the image's depth, are compared.
    key = tuple(k & ((1 << depth) - 1) for k in key) if key else None
    out = []
    for row in pixels:
        out_row = []
        for p in row:
            if colour == 3:
                r, g, b = palette[p[0]]
                out_row.append((r, g, b, alphas[p[0]] if p[0] < len(alphas) else 255))
            elif colour in (0, 4):
                grey = to_8_bits(p[0], depth)
                alpha = to_8_bits(p[1], depth) if colour == 4 else 0 if key == tuple(p) else 255
                out_row.append((grey, grey, grey, alpha))
            else:
                r, g, b = (to_8_bits(s, depth) for s in p[:3])
                alpha = to_8_bits(p[3], depth) if colour == 6 else 0 if key == tuple(p) else 255
                out_row.append((r, g, b, alpha))
        out.append(out_row)
    return out


def bmp_file(rows, bits, header_size=40, top_down=False, compression=0, masks=None, palette=None,
             colours_used=0, planes=1, width=None, height=None, data_offset=None, cut=0):
    """A BMP whose stored rows, top first, hold per pixel: a palette index
    (bits <= 8), (r, g, b) (24 bits), (r, g, b, reserved) (32 bits, BI_RGB)
    or the pixel's value (16 bits, and 32 bits with masks: BI_BITFIELDS).
    masks: (red, green, blue[, alpha]), written after a 40-byte header or in
    a larger one. width, height, data_offset and cut make damaged files."""
    width = len(rows[0]) if width is None else width
    height = len(rows) if height is None else height
    stride = (len(rows[0]) * bits + 31) // 32 * 4
    data = bytearray()
    for row in (rows if top_down else reversed(rows)):
        if bits <= 8:
            line = pack_samples(row, bits) if bits < 8 else bytes(row)
        elif bits == 24:
            line = b"".join(bytes((b, g, r)) for r, g, b in row)
        elif bits == 16:
            line = b"".join(struct.pack("<H", v) for v in row)
        elif masks is not None:
            line = b"".join(struct.pack("<I", v) for v in row)
        else:
            line = b"".join(bytes((b, g, r, x)) for r, g, b, x in row)
        data += line.ljust(stride, b"\0")
    info = struct.pack("<IiiHHIIiiII", header_size, width, -height if top_down else height, planes, bits,
                       compression, len(data), 2835, 2835, colours_used, 0)
    after_info = b""
    all_masks = tuple(masks or ()) + (0,) * (4 - len(masks or ()))
    if header_size > 40:
        extra = struct.pack("<IIII", *all_masks) + b"sRGB" + bytes(36) + bytes(12)  # V4: masks, colour space, ends
        if header_size == 124:
            extra += struct.pack("<IIII", 4, 0, 0, 0)  # V5: intent, profile offset and size, reserved
        info += extra[:header_size - 40]
    elif masks is not None:
        after_info = struct.pack("<III", *all_masks[:3])
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette or [])
    offset = 14 + len(info) + len(after_info) + len(table)
    if data_offset is None:
        data_offset = offset
    body = info + after_info + table + bytes(max(0, data_offset - offset)) + data
    out = b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, data_offset) + body
    return out[:len(out) - cut]


def composite(rgba):
    """Pixels over the window's background: (r, g, b), rows top first."""
    def over(c, a, back):
        return (c * a + back * (255 - a) + 127) // 255
    return [[tuple(over(c, p[3], back) for c, back in zip(p[:3], BACKGROUND)) for p in row] for row in rgba]


def read_bitmap(resource):
    """(width, height, [[(r, g, b)]] top first) of the launcher's splash
    bitmap; asserts the header the launcher expects and opaque pixels."""
    (size, width, height, planes, bits, compression, image_size, _, _, used,
     important) = struct.unpack_from("<IiiHHIIiiII", resource)
    assert (size, planes, bits, compression, used, important) == (40, 1, 32, 0, 0, 0), resource[:40]
    assert width > 0 and height > 0, (width, height)
    assert image_size == width * height * 4 == len(resource) - 40, (image_size, len(resource))
    rows = []
    for y in range(height):
        at = 40 + (height - 1 - y) * width * 4  # bottom-up
        row = []
        for x in range(width):
            b, g, r, a = resource[at + 4 * x:at + 4 * x + 4]
            assert a == 255, (x, y, a)
            row.append((r, g, b))
        rows.append(row)
    return width, height, rows
