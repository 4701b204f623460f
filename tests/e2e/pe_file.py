"""A small reader of 64-bit PE files, enough to check built launchers: the
subsystem, the imported DLLs and the resources (version block, icons,
manifest). Follows the PE/COFF layout from the platform documentation."""
import struct
from pathlib import Path

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

SUBSYSTEM_GUI = 2
SUBSYSTEM_CONSOLE = 3


class PeFile:
    def __init__(self, path):
        self.data = Path(path).read_bytes()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", self.data, optional)[0] != 0x20B:
            raise ValueError(f"{path}: not PE32+")
        self.subsystem = struct.unpack_from("<H", self.data, optional + 68)[0]
        directory_count = struct.unpack_from("<I", self.data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", self.data, optional + 112 + 8 * i)
                            for i in range(directory_count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, table + 40 * i + 8)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw_offset in self.sections:
            if address <= rva < address + size:
                return rva - address + raw_offset
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        rva, _ = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<5I", self.data, at)
            if descriptor == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def resources(self):
        """{(type, name, language): bytes}; ids as ints, names as strings."""
        root_rva, _ = self.directories[2]
        if root_rva == 0:
            return {}
        root = self.offset(root_rva)
        found = {}

        def walk(directory, path):
            named, numbered = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = root + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(root + (target & 0x7FFFFFFF), path + (name,))
                else:
                    data_rva, size = struct.unpack_from("<II", self.data, root + target)
                    start = self.offset(data_rva)
                    found[path + (name,)] = self.data[start:start + size]

        walk(root, ())
        return found

    def resources_of_type(self, kind):
        """{name: bytes} of one resource type (any language)."""
        return {name: data for (t, name, _), data in self.resources().items() if t == kind}


# -- version block ----------------------------------------------------------
def _version_node(data, at):
    """One VS_VERSIONINFO-style node: (key, value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    if value_type == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        node = _version_node(data, child)
        children.append(node[:3])
        child = (node[3] + 3) & ~3
    return key, value, children, end


def _four_parts(most, least):
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def parse_version_info(data):
    """{"file_version": (a, b, c, d), "product_version": ..., "strings":
    {table: {name: value}}, "translations": [(language, codepage)]}."""
    key, fixed, children, _ = _version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version block key {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("VS_FIXEDFILEINFO signature missing")
    info = {"file_version": _four_parts(file_ms, file_ls),
            "product_version": _four_parts(product_ms, product_ls),
            "strings": {}, "translations": []}
    for child_key, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for table, _, strings in grandchildren:
                info["strings"][table] = {name: value for name, value, _ in strings}
        elif child_key == "VarFileInfo":
            for _, value, _ in grandchildren:
                info["translations"] += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    return info


# -- icons ------------------------------------------------------------------
def parse_group_icon(data):
    """The entries of an RT_GROUP_ICON: [(width, height, bit_count, icon_id)]."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon group")
    entries = []
    for i in range(count):
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
        entries.append((width or 256, height or 256, bits, icon_id))
    return entries


def icon_image_size(image):
    """(width, height, bits per pixel) of an icon image: PNG or DIB."""
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
        return width, height, depth * channels
    _, width, double_height, _, bits = struct.unpack_from("<IiiHH", image, 0)
    return width, double_height // 2, bits
