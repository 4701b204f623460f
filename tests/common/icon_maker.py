"""Icon files made in the test: 32-bit DIB images, one per size, each
filled with its own colour."""
import struct

ALL_SIZES = [16, 24, 32, 48, 64, 128, 256]


def icon_file(sizes=ALL_SIZES, bits=32):
    """(.ico bytes, [image bytes]) with one image per size."""
    images = []
    for size in sizes:
        header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
        pixels = bytes([size % 256, 0x40, 0x80, 0xFF]) * (size * size * bits // 32)
        mask = b"\0" * (((size + 31) // 32) * 4 * size)
        images.append(header + pixels + mask)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(images), images
