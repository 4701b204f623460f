"""'exe --splash FILE': the packer's own BMP and PNG readers. Every image is
written by the test (tests/common/picture_maker.py): each PNG colour type,
bit depth, filter, interlacing and way of compressing, BMP header versions,
bit counts, masks and row orders. The bitmap in the built launcher (read
back with pefile) must hold, pixel for pixel, the image's pixels composited
over the progress window's grey. Damaged, unsupported and too-big images
are refused with their reason, naming the file and writing nothing."""

import os
import random
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import MODULE_DLL, TempDirTestCase, make_tree, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from launcher_image import LauncherImage  # noqa: E402
from pe_layout import RT_BITMAP  # noqa: E402
from picture_maker import (CHANNELS, DEPTHS, PNG_SIGNATURE, bmp_file, composite, png_chunk, png_file,  # noqa: E402
                           png_raw_rows, png_rgba, read_bitmap, to_8_bits)

LANGUAGE_US_ENGLISH = 0x0409
# The readers under the sanitizers (splash_reader_check.cpp).
READER_CHECK = os.environ.get("TARNWICK_SPLASH_READER_CHECK", "")


def random_samples(rng, width, height, colour, depth):
    return [[tuple(rng.randrange(1 << depth) for _ in range(CHANNELS[colour])) for _ in range(width)]
            for _ in range(height)]


def random_palette(rng, count):
    return [tuple(rng.randrange(256) for _ in range(3)) for _ in range(count)]


def patterned_rgb(width, height):
    """Stripes and gradients: long matches at many distances."""
    return [[((x * 7 + y) % 256, (x // 16 * 40 + y * 3) % 256, (x ^ y) % 256) for x in range(width)]
            for y in range(height)]


class Bits:
    """Deflate's bit order, for streams written by hand: fields from the
    least significant bit, Huffman codes from their first bit."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count
        return self

    def code(self, code, length):
        return self.put(int(format(code, f"0{length}b")[::-1], 2), length)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def zlib_header(method_byte=0x78, flags=0):
    flags += (31 - ((method_byte << 8 | flags) % 31)) % 31
    return bytes([method_byte, flags])


def dynamic_block(literal_lengths, distance_lengths):
    """A last dynamic block's header whose code-length code gives symbols 0
    to 15 four bits each (a complete code): each length is written as its
    own 4-bit code."""
    bits = Bits().put(1, 1).put(2, 2).put(len(literal_lengths) - 257, 5).put(len(distance_lengths) - 1, 5)
    bits.put(19 - 4, 4)
    for symbol in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
        bits.put(4 if symbol < 16 else 0, 3)
    for length in literal_lengths + distance_lengths:
        bits.code(length, 4)
    return bits.bytes() + bytes(8)


def with_chunk_replaced(png, kind, data=None, crc=None):
    """The PNG with its first chunk of this type given other data, or its CRC changed."""
    at = 8
    while at < len(png):
        (length,) = struct.unpack_from(">I", png, at)
        if png[at + 4:at + 8] == kind:
            body = png[at + 8:at + 8 + length] if data is None else data
            chunk = png_chunk(kind, body)
            if crc is not None:
                chunk = chunk[:-4] + struct.pack(">I", crc)
            return png[:at] + chunk + png[at + 12 + length:]
        at += 12 + length
    raise AssertionError(f"no {kind} chunk")


# Debian's libpng (tests/host/png_reference.cpp), where the build found it.
PNG_REFERENCE = os.environ.get("TARNWICK_PNG_REFERENCE", "")


def libpng_rgba(image, path):
    """The 8-bit RGBA rows that libpng makes of a PNG."""
    with open(path, "wb") as f:
        f.write(image)
    lines = subprocess.run([PNG_REFERENCE, path], capture_output=True, check=True, text=True).stdout.splitlines()
    width, _ = map(int, lines[0].split())
    return [[tuple(bytes.fromhex(row[8 * x:8 * x + 8])) for x in range(width)] for row in lines[1:]]


class SplashTestCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_tree(self.path("app"), {"m.dll": MODULE_DLL})
        make_runtime(self.path("runtime"))
        self.count = 0

    def pack(self, image, suffix=".png", *extra, expect=0):
        """Packs a GUI launcher with this image as its splash; returns
        (result, splash file, launcher)."""
        self.count += 1
        source = self.path(f"splash-{self.count}{suffix}")
        if image is not None:
            make_tree(self.tmp, {os.path.basename(source): image})
        exe = self.path(f"x-{self.count}.exe")
        # Level 1: the payload is not what is tested, and level 19 takes its time to set up.
        result = run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "x", "--gui", "--splash", source,
                          *extra, "--level", "1", "--runtime", self.path("runtime"), "-o", exe)
        self.assertEqual(result.returncode, expect, result.stderr)
        if expect != 0:
            self.assertFalse(os.path.exists(exe))
            self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".x-")], [])
        return result, source, exe

    def assertShows(self, image, rgba, suffix=".png"):
        """The launcher packed with this image carries exactly these pixels,
        composited over the window's grey, as its splash bitmap."""
        _, _, exe = self.pack(image, suffix)
        launcher = LauncherImage(exe)
        self.assertEqual(launcher.languages(RT_BITMAP), {1: [LANGUAGE_US_ENGLISH]})
        width, height, rows = read_bitmap(launcher.splash())
        self.assertEqual((width, height), (len(rgba[0]), len(rgba)))
        expected = composite(rgba)
        for y, (got, wanted) in enumerate(zip(rows, expected)):
            self.assertEqual(got, wanted, f"row {y}")


class PngTest(SplashTestCase):
    def test_every_colour_type_bit_depth_and_interlacing_with_all_filters(self):
        # 13x11: Adam7's passes all hold pixels, some rows end inside a byte;
        # the rows cycle through the five filters. tRNS where the type has it.
        rng = random.Random(31)
        for colour, depths in DEPTHS.items():
            for depth in depths:
                for interlace in (False, True):
                    with self.subTest(colour=colour, depth=depth, interlace=interlace):
                        samples = random_samples(rng, 13, 11, colour, depth)
                        palette = trns = None
                        if colour == 3:
                            palette = random_palette(rng, 1 << depth)
                            trns = bytes(rng.randrange(256) for _ in range(len(palette) // 2 + 1))
                        elif colour in (0, 2):
                            trns = struct.pack(f">{CHANNELS[colour]}H", *samples[4][5])  # a colour that occurs
                        rgba = png_rgba(samples, colour, depth, palette, trns)
                        if trns is not None:
                            self.assertTrue(any(p[3] < 255 for row in rgba for p in row))
                        image = png_file(samples, colour, depth, interlace, palette=palette, trns=trns)
                        if PNG_REFERENCE:
                            self.assertEqual(libpng_rgba(image, self.path("reference.png")), rgba)
                        self.assertShows(image, rgba)

    def test_transparency_key_is_masked_to_the_bit_depth(self):
        # A tRNS key with bits set above the depth: PNG compares its low
        # bits alone. At 16 bits every bit counts: the pixel that differs
        # from the key in its high byte only stays opaque.
        rng = random.Random(33)
        for colour, depth in ((0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16)):
            with self.subTest(colour=colour, depth=depth):
                samples = random_samples(rng, 9, 7, colour, depth)
                key = samples[3][4]
                if depth < 16:
                    stored = tuple(k | (0xFFFF << depth & 0xFFFF) for k in key)
                else:
                    stored = key
                    samples[5][6] = tuple(k ^ 0x0100 for k in key)
                trns = struct.pack(f">{CHANNELS[colour]}H", *stored)
                rgba = png_rgba(samples, colour, depth, trns=trns)
                clear = {(x, y) for y, row in enumerate(samples) for x, p in enumerate(row) if p == key}
                self.assertEqual({(x, y) for y, row in enumerate(rgba) for x, p in enumerate(row) if p[3] == 0},
                                 clear)
                self.assertIn((4, 3), clear)
                image = png_file(samples, colour, depth, trns=trns)
                if PNG_REFERENCE:
                    self.assertEqual(libpng_rgba(image, self.path(f"reference-{colour}-{depth}.png")), rgba)
                self.assertShows(image, rgba)

    def test_sizes_with_empty_interlace_passes(self):
        rng = random.Random(32)
        for width, height in ((1, 1), (2, 1), (1, 5), (5, 1), (3, 2), (9, 9)):
            for colour, depth in ((6, 8), (0, 1), (3, 2), (2, 16)):
                with self.subTest(size=(width, height), colour=colour, depth=depth):
                    samples = random_samples(rng, width, height, colour, depth)
                    palette = random_palette(rng, 1 << depth) if colour == 3 else None
                    self.assertShows(png_file(samples, colour, depth, True, palette=palette),
                                     png_rgba(samples, colour, depth, palette))

    def test_each_way_of_compressing_and_laying_out_chunks(self):
        rng = random.Random(33)
        samples = [[p + (rng.randrange(256),) for p in row] for row in patterned_rgb(70, 40)]
        rgba = png_rgba(samples, 6, 8)
        cases = {
            "stored blocks": {"level": 0},
            "fixed codes": {"strategy": zlib.Z_FIXED},
            "Huffman codes only": {"strategy": zlib.Z_HUFFMAN_ONLY},
            "run lengths": {"strategy": zlib.Z_RLE},
            "dynamic codes, level 9": {"level": 9},
            "one row's filter": {"filters": (4,)},
            "data in 37 IDAT chunks": {"idat_pieces": 37},
            "ancillary chunks, known and private": {
                "extra_chunks": [(b"gAMA", struct.pack(">I", 45455)), (b"tEXt", b"Title\0splash"),
                                 (b"prVt", b"\xff" * 40)]},
            "a suggested palette and transparency that an alpha image ignores": {
                "palette": random_palette(rng, 7), "trns": b"\0\0\0\0\0\0"},
        }
        for name, options in cases.items():
            with self.subTest(name):
                self.assertShows(png_file(samples, 6, 8, **options), rgba)
        # Chunks after the data, and bytes after IEND, are not looked at.
        image = png_file(samples, 6, 8)
        tail = png_chunk(b"tEXt", b"Comment\0after") + png_chunk(b"IEND", b"")
        self.assertShows(image[:-12] + tail + b"trailing bytes", rgba)

    def test_a_match_reaching_back_the_whole_window(self):
        # 32768 bytes stored, then a match of 258 bytes from 32768 bytes back:
        # from the very first byte, at the window's edge. The rows are 336
        # grey pixels, each after its filter byte (0); the match lands inside
        # the last row. With a window of 16 KiB the same match is refused.
        width, height = 336, 98
        rng = random.Random(40)
        raw = bytearray()
        while len(raw) < 32768:
            raw += bytes([0]) + bytes(rng.randrange(256) for _ in range(width))
        raw = raw[:32768]
        raw += raw[:258]
        self.assertEqual(len(raw), height * (1 + width))
        body = Bits().put(0, 1).put(0, 2).bytes() + struct.pack("<HH", 32768, 32767) + raw[:32768]
        body += Bits().put(1, 1).put(1, 2).code(0b11000101, 8).code(29, 5).put(8191, 13).code(0, 7).bytes()
        adler = struct.pack(">I", zlib.adler32(bytes(raw)))
        rows = [[(raw[y * (1 + width) + 1 + x],) for x in range(width)] for y in range(height)]
        self.assertShows(png_file(rows, 0, 8, compressed=zlib_header(0x78) + body + adler), png_rgba(rows, 0, 8))
        result, _, _ = self.pack(png_file(rows, 0, 8, compressed=zlib_header(0x68) + body + adler), expect=1)
        self.assertIn(b"a distance beyond the stream's window", result.stderr)

    def test_an_image_of_the_largest_size(self):
        samples = patterned_rgb(640, 480)
        self.assertShows(png_file(samples, 2, 8, filters=(0, 1, 2), level=9), png_rgba(samples, 2, 8))


class BmpTest(SplashTestCase):
    def test_header_versions_bit_counts_masks_and_row_orders(self):
        rng = random.Random(34)
        width, height = 13, 5

        def indices(count):
            return [[rng.randrange(count) for _ in range(width)] for _ in range(height)]

        def scaled(value, mask):
            if not mask:
                return 255
            shift = (mask & -mask).bit_length() - 1
            return to_8_bits((value & mask) >> shift, bin(mask).count("1"))

        def from_masks(rows, masks, alpha=True):
            return [[tuple(scaled(v, m) for m in masks[:3]) + ((scaled(v, masks[3]) if alpha else 255),)
                     for v in row] for row in rows]

        cases = []
        for bits in (1, 2, 4, 8):
            palette = random_palette(rng, 1 << bits)
            rows = indices(1 << bits)
            cases.append((f"{bits}-bit with a full palette", bmp_file(rows, bits, palette=palette),
                          [[palette[i] + (255,) for i in row] for row in rows]))
        palette = random_palette(rng, 5)
        rows = indices(5)
        cases.append(("4-bit with 5 colours used", bmp_file(rows, 4, palette=palette, colours_used=5),
                      [[palette[i] + (255,) for i in row] for row in rows]))
        palette = random_palette(rng, 256)
        rows = indices(256)
        cases.append(("8-bit top-down, V5 header", bmp_file(rows, 8, header_size=124, top_down=True, palette=palette),
                      [[palette[i] + (255,) for i in row] for row in rows]))
        rows = [[rng.randrange(1 << 16) for _ in range(width)] for _ in range(height)]
        cases.append(("16-bit 5-5-5 (its top bit ignored)", bmp_file(rows, 16),
                      from_masks(rows, (0x7C00, 0x03E0, 0x001F), alpha=False)))
        cases.append(("16-bit 5-6-5 bit fields", bmp_file(rows, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F)),
                      from_masks(rows, (0xF800, 0x07E0, 0x001F), alpha=False)))
        cases.append(("16-bit 4-4-4-4 bit fields with alpha, V3 header",
                      bmp_file(rows, 16, header_size=56, compression=3, masks=(0x0F00, 0x00F0, 0x000F, 0xF000)),
                      from_masks(rows, (0x0F00, 0x00F0, 0x000F, 0xF000))))
        colours = [[tuple(rng.randrange(256) for _ in range(3)) for _ in range(5)] for _ in range(3)]
        opaque = [[c + (255,) for c in row] for row in colours]
        cases.append(("24-bit, rows padded", bmp_file(colours, 24), opaque))
        cases.append(("24-bit top-down, V4 header", bmp_file(colours, 24, header_size=108, top_down=True), opaque))
        cases.append(("24-bit with a gap before the pixels", bmp_file(colours, 24, data_offset=200), opaque))
        reserved = [[c + (rng.randrange(256),) for c in row] for row in colours]
        cases.append(("32-bit BI_RGB: the fourth byte is not alpha", bmp_file(reserved, 32), opaque))
        rows = [[rng.randrange(1 << 32) for _ in range(7)] for _ in range(4)]
        for name, header_size, masks, alpha in (
                ("V5 header, alpha mask", 124, (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000), True),
                ("V4 header, channels the other way round", 108, (0xFF, 0xFF00, 0xFF0000, 0xFF000000), True),
                ("V2 header: no alpha mask", 52, (0x00FF0000, 0x0000FF00, 0x000000FF), False),
                ("40-byte header, 10-10-10 masks after it", 40, (0x3FF00000, 0x000FFC00, 0x000003FF), False)):
            cases.append((f"32-bit bit fields, {name}", bmp_file(rows, 32, header_size=header_size, compression=3,
                                                                 masks=masks),
                          from_masks(rows, masks + (0,) * (4 - len(masks)), alpha)))
        for name, image, rgba in cases:
            with self.subTest(name):
                self.assertShows(image, rgba, suffix=".bmp")


def damaged_pngs():
    """(case, file, what the refusal says)."""
    rng = random.Random(35)
    samples = random_samples(rng, 9, 7, 2, 8)
    good = png_file(samples, 2, 8)
    raw = png_raw_rows(samples, 2, 8, False, (0, 1, 2, 3, 4))
    deflated = zlib.compress(raw)
    stored = png_file(samples, 2, 8, level=0)

    def with_data(stream, width=9, height=7, colour=2):
        rows = [[(0,) * CHANNELS[colour]] * width] * height
        return png_file(rows, colour, 8, compressed=stream)

    def header(width=9, height=7, depth=8, colour=2, compression=0, filtering=0, interlace=0):
        return with_chunk_replaced(good, b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, compression,
                                                              filtering, interlace))

    repeated = bytes(rng.randrange(256) for _ in range(1000)) * 2
    small_window = zlib.compressobj(9, zlib.DEFLATED, -15)
    far_match = zlib_header(0x18) + small_window.compress(repeated) + small_window.flush() + \
        struct.pack(">I", zlib.adler32(repeated))
    bad_filter = bytearray(raw)
    bad_filter[3 * (1 + 27)] = 5
    palette_rows = [[(7,)] * 4] * 2
    idat_at = good.index(b"IDAT") - 4
    half = len(deflated) // 2
    split_idat = good[:idat_at] + png_chunk(b"IDAT", deflated[:half]) + png_chunk(b"tEXt", b"a\0b") + \
        png_chunk(b"IDAT", deflated[half:]) + png_chunk(b"IEND", b"")
    complete = [1] + [0] * 255 + [1]  # two literal codes of one bit: a complete code
    cases = [
        ("the signature alone", PNG_SIGNATURE, "ends before its IEND chunk (the file is truncated)"),
        ("cut inside the data", good[:-30], "'IDAT' at byte 33 runs past the end of the file (the file is truncated)"),
        ("cut before IEND", good[:-12], "ends before its IEND chunk"),
        ("an IDAT CRC", with_chunk_replaced(good, b"IDAT", crc=0), "chunk 'IDAT' at byte 33 fails its CRC check"),
        ("an ancillary chunk's CRC",
         with_chunk_replaced(png_file(samples, 2, 8, extra_chunks=[(b"tEXt", b"a\0b")]), b"tEXt", crc=1),
         "chunk 'tEXt' at byte 33 fails its CRC check"),
        ("a chunk length over 2^31-1", good[:33] + b"\x80\0\0\0IDAT" + good[41:],
         "'IDAT' at byte 33 claims more bytes than a chunk can hold"),
        ("a chunk type that is not letters", good[:37] + b"ID4T" + good[41:], "the chunk at byte 33 has no valid type"),
        ("data that is not its checksum's",
         with_chunk_replaced(stored, b"IDAT", data=bytes(b ^ (i == 40) for i, b in
                                                         enumerate(zlib.compress(raw, 0)))),
         "damaged PNG image data: the data does not match its Adler-32 checksum"),
        ("no checksum", with_data(deflated[:-4]), "the compressed data ends early"),
        ("a cut stream", with_data(deflated[:len(deflated) // 2]), "the compressed data ends early"),
        ("zlib check bits", with_data(b"\x78\x9d" + deflated[2:]), "a zlib header whose check bits are wrong"),
        ("zlib method 7", with_data(zlib_header(0x77) + deflated[2:]), "compression method 7, not deflate"),
        ("a zlib window of 64 KiB", with_data(zlib_header(0x88) + deflated[2:]), "a zlib window larger than 32 KiB"),
        ("a preset dictionary", with_data(zlib_header(0x78, 0x20) + b"\0\0\0\1" + deflated[2:]),
         "a preset dictionary"),
        ("the reserved block type", with_data(zlib_header() + b"\x07" + bytes(8)), "a block of the reserved type 3"),
        ("a stored length and its complement",
         with_data(zlib_header() + b"\x01" + struct.pack("<HH", 5, 5) + bytes(9)),
         "a stored block whose length and its complement disagree"),
        ("a distance before the data",
         with_data(zlib_header() + Bits().put(1, 1).put(1, 2).code(1, 7).code(0, 5).bytes() + bytes(8)),
         "a distance reaching back before the start of the data"),
        ("a distance beyond the window", with_data(far_match, 99, 20, 0), "a distance beyond the stream's window"),
        ("an over-full code-length code",
         with_data(zlib_header() + Bits().put(1, 1).put(2, 2).put(0, 10).put(15, 4).put(0b001001001001001, 15)
                   .put(0b001001001001001, 15).put(0b001001001001001, 15).put(0b001001001001001, 15).bytes()
                   + bytes(8)),
         "an over-full or incomplete code-length code"),
        ("a repeated length with none before it",
         with_data(zlib_header() + Bits().put(1, 1).put(2, 2).put(0, 10).put(0, 4).put(1, 3).put(0, 6).put(1, 3)
                   .code(1, 1).put(0, 2).bytes() + bytes(8)),
         "a repeated code length with none before it"),
        ("no end-of-block code", with_data(zlib_header() + dynamic_block([1, 1] + [0] * 255, [1])),
         "a block without an end-of-block code"),
        ("an incomplete literal/length code", with_data(zlib_header() + dynamic_block([2] + [0] * 255 + [2], [1])),
         "an incomplete literal/length code"),
        ("an over-full literal/length code", with_data(zlib_header() + dynamic_block([1, 1, 1] + [0] * 253 + [1], [1])),
         "an over-full literal/length code"),
        ("an incomplete distance code", with_data(zlib_header() + dynamic_block(complete, [2, 2])),
         "an incomplete distance code"),
        ("more data than the image holds", png_file(samples, 2, 8, raw_extra=b"\0" * 10),
         "the data decompresses to more than the 196 bytes expected"),
        ("less data than the image holds", png_file(samples, 2, 8, raw_cut=3),
         "the data decompresses to 193 bytes, not the 196 expected"),
        ("an unknown filter", with_data(zlib.compress(bytes(bad_filter))), "filter type 5 on row 3"),
        ("a pixel beyond the palette", png_file(palette_rows, 3, 4, palette=random_palette(rng, 3)),
         "pixel (0, 0) has index 7, beyond the palette's 3 entries"),
        ("an unknown critical chunk", png_file(samples, 2, 8, extra_chunks=[(b"CRIT", b"x")]),
         "PNG image with the critical chunk 'CRIT', which the packer does not know"),
        ("no IHDR first", PNG_SIGNATURE + png_chunk(b"tEXt", b"a\0b") + good[8:],
         "it does not begin with an IHDR chunk"),
        ("a second IHDR", good[:33] + good[8:33] + good[33:], "a second IHDR chunk"),
        ("an IHDR of 12 bytes", with_chunk_replaced(good, b"IHDR", bytes(12)), "an IHDR chunk of 12 bytes, not 13"),
        ("16-bit palette", header(depth=16, colour=3), "bit depth 16, which colour type 3 does not allow"),
        ("colour type 5", header(colour=5), "colour type 5, which PNG does not define"),
        ("width 0", header(width=0), "a size of 0x7 pixels"),
        ("compression method 1", header(compression=1), "compression method 1"),
        ("filter method 1", header(filtering=1), "filter method 1"),
        ("interlace method 2", header(interlace=2), "interlace method 2"),
        ("no IDAT", good[:idat_at] + png_chunk(b"IEND", b""), "it has no IDAT chunk"),
        ("IDAT chunks apart", split_idat, "IDAT chunks that do not follow each other"),
        ("a palette image without PLTE", png_file(palette_rows, 3, 4), "a palette image without a PLTE chunk"),
        ("PLTE in a greyscale image", png_file([[(1,)]], 0, 8, palette=[(1, 2, 3)]),
         "a PLTE chunk in a greyscale image"),
        ("a PLTE of 4 bytes", with_chunk_replaced(png_file(palette_rows, 3, 4, palette=random_palette(rng, 8)),
                                                  b"PLTE", b"\1\2\3\4"), "a PLTE chunk of 4 bytes"),
        ("a palette larger than its indices", png_file([[(1,)]], 3, 1, palette=random_palette(rng, 3)),
         "a palette of 3 entries for 1-bit indices"),
        ("tRNS of 4 bytes for truecolour", png_file(samples, 2, 8, trns=b"\0\1\0\2"),
         "a tRNS chunk of 4 bytes for colour type 2"),
        ("tRNS longer than the palette", png_file(palette_rows, 3, 4, palette=random_palette(rng, 8), trns=bytes(9)),
         "a tRNS chunk with more entries than the palette"),
        ("IEND with data", good[:-12] + png_chunk(b"IEND", b"x"), "an IEND chunk that holds data"),
    ]
    return cases


def patched(file, at, value, layout="<I"):
    """The file with one field written over."""
    return file[:at] + struct.pack(layout, value) + file[at + struct.calcsize(layout):]


def damaged_bmps():
    """(case, file, what the refusal says)."""
    rgb = [[(1, 2, 3)] * 4] * 3
    indexed = [[0, 1, 5, 1]] * 2
    two = [(0, 0, 0), (255, 255, 255)]
    return [
        ("RLE8", bmp_file(indexed, 8, compression=1, palette=two), "RLE-compressed BMP is not supported"),
        ("RLE4", bmp_file(indexed, 4, compression=2, palette=two), "RLE-compressed BMP is not supported"),
        ("JPEG inside", bmp_file(rgb, 24, compression=4), "a BMP holding a JPEG image is not supported"),
        ("PNG inside", bmp_file(rgb, 24, compression=5), "a BMP holding a PNG image is not supported"),
        ("CMYK", bmp_file(rgb, 24, compression=11), "CMYK BMP is not supported"),
        ("an OS/2 1.x header", b"BM" + bytes(12) + struct.pack("<IHHHH", 12, 4, 3, 1, 24) + bytes(48),
         "an OS/2 1.x BMP (12-byte header) is not supported"),
        ("a 41-byte header", patched(bmp_file(rgb, 24), 14, 41),
         "an info header of 41 bytes, which no BMP version has"),
        ("cut headers", bmp_file(rgb, 24)[:30], "the file ends inside its headers"),
        ("cut pixels", bmp_file(rgb, 24, cut=1),
         "its pixels, 36 bytes from byte 54, do not lie within the file of 89 bytes after its headers"),
        ("pixels beyond the file", patched(bmp_file(rgb, 24), 10, 0xFFFFFFF0),
         "its pixels, 36 bytes from byte 4294967280, do not lie within the file"),
        ("pixels inside the headers", bmp_file(rgb, 24, data_offset=20), "its pixels, 36 bytes from byte 20"),
        ("2 planes", bmp_file(rgb, 24, planes=2), "2 planes, not 1"),
        ("7 bits per pixel", patched(bmp_file(indexed, 8, palette=two), 28, 7, "<H"), "7 bits per pixel"),
        ("bit fields for 24 bits", bmp_file(rgb, 24, compression=3), "bit fields for 24 bits per pixel"),
        ("300 colours for 8 bits", bmp_file(indexed, 8, palette=two, colours_used=300),
         "a palette of 300 colours for 8-bit pixels"),
        ("a cut palette", bmp_file([[0]], 8, palette=two[:1], colours_used=256), "the file ends inside its palette"),
        ("a pixel beyond the palette", bmp_file(indexed, 4, palette=two, colours_used=2),
         "pixel (2, 0) has index 5, beyond the palette's 2 colours"),
        ("a mask with a gap", bmp_file([[0]], 16, compression=3, masks=(0x0F0F, 0x00F0, 0x0000)),
         "a red mask whose bits are not contiguous"),
        ("masks that overlap", bmp_file([[0]], 32, compression=3, masks=(0xFF00, 0x0FF0, 0x000F)),
         "colour masks that overlap"),
        ("a 16-bit mask beyond 16 bits", bmp_file([[0]], 16, compression=3, masks=(0xF0000, 0xF0, 0xF)),
         "colour masks wider than its 16-bit pixels"),
        ("width 0", bmp_file(rgb, 24, width=0), "a size of 0x3 pixels"),
        ("negative width", bmp_file(rgb, 24, width=-4), "a size of -4x3 pixels"),
        ("height 0", bmp_file(rgb, 24, height=0), "a size of 4x0 pixels"),
    ]


class RefusalTest(SplashTestCase):
    def assertRefused(self, image, reason, suffix):
        result, source, _ = self.pack(image, suffix, expect=1)
        self.assertIn(reason.encode(), result.stderr)
        self.assertTrue(result.stderr.rstrip().endswith(source.encode()), result.stderr)

    def test_damaged_pngs_are_refused_with_their_reason(self):
        for case, image, reason in damaged_pngs():
            with self.subTest(case):
                self.assertRefused(image, reason, ".png")

    def test_unsupported_and_damaged_bmps_are_refused_with_their_reason(self):
        for case, image, reason in damaged_bmps():
            with self.subTest(case):
                self.assertRefused(image, reason, ".bmp")

    def test_images_over_the_limit_are_refused_before_their_pixels_are_read(self):
        rows = [[(0, 0, 0)]]
        cases = [  # (image, size in the message)
            (png_file([[(1,)] * 641] * 480, 0, 8), "641x480"),
            (png_file([[(1,)] * 640] * 481, 0, 8, interlace=True), "640x481"),
            # Declared only: refused before anything is set aside for them.
            (with_chunk_replaced(png_file(rows, 2, 8), b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 16, 6, 0, 0,
                                                                            0)), "100000x100000"),
            (bmp_file(rows, 24, width=800, height=600), "800x600"),
            (bmp_file(rows, 24, width=640, height=481, top_down=True), "640x481"),
            (bmp_file(rows, 24, width=1, height=-2 ** 31), "1x2147483648"),
        ]
        for image, size in cases:
            with self.subTest(size):
                suffix = ".png" if image.startswith(PNG_SIGNATURE) else ".bmp"
                self.assertRefused(image, f"splash image is {size} pixels; at most 640x480", suffix)

    def test_files_that_are_no_image_or_too_large_or_missing(self):
        with open(self.path("huge.bmp"), "wb") as f:  # sparse: refused by its size before it is read
            f.write(b"BM")
            f.truncate(16 * 1024 * 1024 + 1)
        os.mkdir(self.path("folder.png"))
        cases = [  # (file, what the refusal says)
            ("huge.bmp", "splash image file is 16777217 bytes; at most 16 MiB"),
            ("folder.png", "splash image not found"),
            ("missing.png", "splash image not found"),
        ]
        for name, reason in cases:
            with self.subTest(name):
                result = run_pack("exe", self.path("app"), "--module", "m.dll", "--name", "x", "--gui", "--splash",
                                  self.path(name), "--runtime", self.path("runtime"), "-o", self.path("x.exe"))
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"{reason}: {self.path(name)}".encode(), result.stderr)
                self.assertFalse(os.path.exists(self.path("x.exe")))
        for content in (b"", b"GIF89a", b"\x89PNX\r\n\x1a\n", b"B"):
            with self.subTest(content=content):
                self.assertRefused(content, "splash image is neither a BMP nor a PNG image", ".img")


def fix_crcs(png):
    """The PNG with every whole chunk's CRC made right again, so that damage
    reaches what lies behind the CRC check."""
    out = bytearray(png)
    at = 8
    while at + 12 <= len(out):
        (length,) = struct.unpack_from(">I", out, at)
        if at + 12 + length > len(out):
            break
        out[at + 8 + length:at + 12 + length] = struct.pack(">I", zlib.crc32(out[at + 4:at + 8 + length]))
        at += 12 + length
    return bytes(out)


def with_raw_damage(png, rng):
    """The PNG with its filtered rows changed and compressed again: wrong
    filter types, palette indices and the like behind a valid stream."""
    at, data = 8, b""
    while at + 12 <= len(png):
        (length,) = struct.unpack_from(">I", png, at)
        if png[at + 4:at + 8] == b"IDAT":
            data += png[at + 8:at + 8 + length]
        at += 12 + length
    raw = bytearray(zlib.decompress(data))
    for _ in range(rng.randint(1, 8)):
        raw[rng.randrange(len(raw))] = rng.randrange(256)
    start = png.index(b"IDAT") - 4
    return png[:start] + png_chunk(b"IDAT", zlib.compress(bytes(raw))) + png_chunk(b"IEND", b"")


def damaged(rng, image):
    """One to four random changes: bits flipped, bytes and fields set to
    telling values, the file cut, bytes put in or repeated."""
    data = bytearray(image)
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(len(data)) if data else 0
        kind = rng.randrange(6)
        if kind == 0 and data:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1 and data:
            data[at] = rng.choice((0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 0x7F, 0x80, 0xFF))
        elif kind == 2:
            value = rng.choice((0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 640, 481, 12, 40, 124))
            data[at:at + 4] = struct.pack(rng.choice(("<I", ">I")), value)
        elif kind == 3 and rng.random() < 0.3:
            del data[at:]
        elif kind == 4:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
        else:
            end = min(len(data), at + rng.randint(1, 64))
            data[at:at] = data[at:end]
    return bytes(data)


@unittest.skipIf(sys.platform == "win32", "the sanitizers' build is the Linux one")
class DamageCampaignTest(TempDirTestCase):
    """A fixed-seed campaign of damaged images through the readers built with
    the sanitizers: each one is read or refused with a reason, none reads
    outside its bytes or does anything undefined."""

    def seeds(self):
        rng = random.Random(37)
        images = []
        for colour, depths in DEPTHS.items():
            for depth in depths:
                samples = random_samples(rng, 11, 9, colour, depth)
                palette = trns = None
                if colour == 3:
                    palette = random_palette(rng, 1 << depth)
                    trns = bytes(range(len(palette) // 2 + 1))
                elif colour in (0, 2):
                    trns = struct.pack(f">{CHANNELS[colour]}H", *samples[0][0])
                images.append(png_file(samples, colour, depth, interlace=depth in (2, 8), palette=palette, trns=trns))
        rows = [[rng.randrange(16) for _ in range(9)] for _ in range(5)]
        images += [
            bmp_file(rows, 4, palette=random_palette(rng, 16)),
            bmp_file(rows, 8, palette=random_palette(rng, 16), colours_used=16, top_down=True),
            bmp_file([[(1, 2, 3)] * 7] * 5, 24),
            bmp_file([[0x1234] * 7] * 5, 16, compression=3, masks=(0xF800, 0x07E0, 0x001F)),
            bmp_file([[0x80402010] * 7] * 5, 32, header_size=124, compression=3,
                     masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
        ]
        return images

    def test_damaged_images_are_refused_or_read_within_their_bytes(self):
        self.assertTrue(os.path.isfile(READER_CHECK), f"no sanitized reader check at '{READER_CHECK}'")
        rng = random.Random(38)
        seeds = self.seeds()
        paths = []
        for number in range(3000):
            image = rng.choice(seeds)
            if image.startswith(PNG_SIGNATURE) and rng.random() < 0.3:
                image = with_raw_damage(image, rng)
            image = damaged(rng, image)
            if image.startswith(PNG_SIGNATURE) and rng.random() < 0.7:
                image = fix_crcs(image)
            paths.append(self.path(f"{number}.img"))
            with open(paths[-1], "wb") as f:
                f.write(image)
        result = subprocess.run([READER_CHECK, *paths], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace")[-3000:])
        self.assertEqual(result.stderr, b"")
        outcomes = result.stdout.decode().splitlines()
        self.assertEqual(len(outcomes), len(paths))
        for path, outcome in zip(paths, outcomes):
            if outcome.startswith("ok "):
                size, length = outcome[3:].split()
                width, height = map(int, size.split("x"))
                self.assertTrue(0 < width <= 640 and 0 < height <= 480, (path, outcome))
                self.assertEqual(int(length), 40 + 4 * width * height)
            else:
                self.assertRegex(outcome, r"^refused: \S", path)
        # The campaign reaches behind the checks at the front of each reader.
        for reached in ("ok ", "fails its CRC check", "damaged PNG image data: ", "filter type",
                        "beyond the palette", "damaged BMP image: ", "is not supported"):
            self.assertTrue(any(reached in outcome for outcome in outcomes), reached)


if __name__ == "__main__":
    unittest.main()
