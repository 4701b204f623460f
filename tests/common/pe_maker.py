"""Windows PE files written by hand for the packer's checks: a program or a
DLL, for x86-64 or x86 (PE32+ or PE32), with the exports, imports and
resources asked for. They are never run; their one section holds all the
tables (and a 'ret' where the code would be)."""
import struct

from pe_layout import (FIXED_FILE_INFO_SIGNATURE, MACHINES, PE32_MAGIC, PE32_PLUS_MAGIC, RT_GROUP_ICON, RT_ICON,
                       SUBSYSTEM_CONSOLE)

FILE_ALIGN, SECTION_ALIGN = 0x200, 0x1000
SECTION_RVA = 0x1000


def pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


class _Section:
    """The section's bytes, laid out as the tables are added."""

    def __init__(self):
        self.data = bytearray(b"\xc3".ljust(16, b"\0"))

    def add(self, blob, alignment=4):
        self.data += b"\0" * (-len(self.data) % alignment)
        rva = SECTION_RVA + len(self.data)
        self.data += blob
        return rva

    def put(self, rva, blob):
        at = rva - SECTION_RVA
        self.data[at:at + len(blob)] = blob


def _exports(section, names):
    names = sorted(names, key=lambda n: n.encode())
    count = len(names)
    table_rva = section.add(bytes(40))
    dll_name = section.add(b"module.dll\0")
    name_rvas = [section.add(name.encode() + b"\0", 1) for name in names]
    functions = section.add(struct.pack(f"<{count}I", *([SECTION_RVA] * count)))
    name_table = section.add(struct.pack(f"<{count}I", *name_rvas))
    ordinals = section.add(struct.pack(f"<{count}H", *range(count)))
    section.put(table_rva, struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, dll_name, 1, count, count,
                                       functions, name_table, ordinals))
    return table_rva, section.add(b"", 1) - table_rva


def _imports(section, dlls, pe32):
    thunk = "<I" if pe32 else "<Q"
    width = 4 if pe32 else 8
    table_rva = section.add(bytes(20 * (len(dlls) + 1)))
    for i, dll in enumerate(dlls):
        name = section.add(dll.encode() + b"\0")
        hint = section.add(b"\0\0f\0", 2)
        lookup = section.add(struct.pack(thunk, hint) + bytes(width), 8)
        address = section.add(struct.pack(thunk, hint) + bytes(width), 8)
        section.put(table_rva + 20 * i, struct.pack("<IIIII", lookup, 0, 0, name, address))
    return table_rva, 20 * (len(dlls) + 1)


def _resources(section, resources, language=0x409):
    """resources: {type: {id: bytes}}; ids only, one language each."""
    def directory(entries):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, len(entries)) + b"".join(
            struct.pack("<II", i, o) for i, o in entries)

    types = sorted(resources)
    # Offsets within the resource tree: the root, the type and id
    # directories, then the data entries, then the data.
    size = 16 + 8 * len(types)
    type_offset, id_offset = {}, {}
    for t in types:
        type_offset[t] = size
        size += 16 + 8 * len(resources[t])
    for t in types:
        for i in sorted(resources[t]):
            id_offset[(t, i)] = size
            size += 16 + 8
    entry_offset = {}
    for t in types:
        for i in sorted(resources[t]):
            entry_offset[(t, i)] = size
            size += 16
    tree_rva = section.add(bytes(size), 8)
    tree = bytearray(directory([(t, 0x80000000 | type_offset[t]) for t in types]))
    for t in types:
        tree += directory([(i, 0x80000000 | id_offset[(t, i)]) for i in sorted(resources[t])])
    for t in types:
        for i in sorted(resources[t]):
            tree += directory([(language, entry_offset[(t, i)])])
    for t in types:
        for i in sorted(resources[t]):
            data_rva = section.add(resources[t][i], 8)
            tree += struct.pack("<IIII", data_rva, len(resources[t][i]), 0, 0)
    section.put(tree_rva, bytes(tree))
    return tree_rva, size


def pe_file(kind="dll", machine="x64", exports=(), imports=(), resources=None):
    """The bytes of a PE file; kind "dll" or "exe"."""
    pe32 = machine == "x86"
    section = _Section()
    directories = [(0, 0)] * 16
    if exports:
        directories[0] = _exports(section, exports)
    if imports:
        directories[1] = _imports(section, imports, pe32)
    if resources:
        directories[2] = _resources(section, resources)
    raw = pad(bytes(section.data), FILE_ALIGN)
    virtual_size = len(section.data)
    image_size = SECTION_RVA + -(-virtual_size // SECTION_ALIGN) * SECTION_ALIGN
    characteristics = 0x0022 | (0x2000 if kind == "dll" else 0) | (0x0100 if pe32 else 0)
    optional_size = 224 if pe32 else 240
    coff = struct.pack("<HHIIIHH", MACHINES[machine], 1, 0, 0, 0, optional_size, characteristics)
    headers_size = FILE_ALIGN
    if pe32:
        optional = struct.pack("<HBBIIIIIII", PE32_MAGIC, 2, 40, len(raw), 0, 0, SECTION_RVA, SECTION_RVA, SECTION_RVA,
                               0x400000)
        optional += struct.pack("<IIHHHHHHIIIIHHIIIIII", SECTION_ALIGN, FILE_ALIGN, 6, 0, 0, 0, 6, 0, 0,
                                image_size, headers_size, 0, SUBSYSTEM_CONSOLE, 0x8140, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        optional = struct.pack("<HBBIIIII", PE32_PLUS_MAGIC, 2, 40, len(raw), 0, 0, SECTION_RVA, SECTION_RVA)
        optional += struct.pack("<QIIHHHHHHIIIIHHQQQQII", 0x180000000, SECTION_ALIGN, FILE_ALIGN, 6, 0, 0, 0, 6, 0,
                                0, image_size, headers_size, 0, SUBSYSTEM_CONSOLE, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    section_header = struct.pack("<8sIIIIIIHHI", b".data", virtual_size, SECTION_RVA, len(raw), FILE_ALIGN,
                                 0, 0, 0, 0, 0xE0000060)
    headers = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40) + b"PE\0\0" + coff + optional + section_header
    return pad(headers, FILE_ALIGN) + raw


def module_dll(imports=(), exports=("run_code",), machine="x64"):
    """An application module: a DLL that exports run_code."""
    return pe_file("dll", machine, exports, imports)


def program_exe(imports=(), machine="x64", resources=None):
    return pe_file("exe", machine, (), imports, resources)


def icon_resources(ico):
    """The RT_ICON and RT_GROUP_ICON resources of an .ico file's bytes, as
    a program carries them (ids 1, 2, ...)."""
    _, _, count = struct.unpack_from("<HHH", ico)
    icons, group = {}, struct.pack("<HHH", 0, 1, count)
    for i in range(count):
        entry = ico[6 + 16 * i:6 + 16 * i + 16]
        size, offset = struct.unpack_from("<II", entry, 8)
        icons[i + 1] = ico[offset:offset + size]
        group += entry[:12] + struct.pack("<H", i + 1)
    return {RT_ICON: icons, RT_GROUP_ICON: {1: group}}


def _version_node(key, value=b"", children=(), text=False, value_length=None):
    body = pad(b"\0" * 6 + (key + "\0").encode("utf-16-le"), 4) + value
    for child in children:
        body = pad(body, 4) + child
    if value_length is None:
        value_length = len(value) // 2 if text else len(value)
    return struct.pack("<HHH", len(body), value_length, 1 if text else 0) + body[6:]


def version_resource(strings, file_version=(1, 2, 3, 4), product_version=(5, 6, 7, 8)):
    """An RT_VERSION block: fixed versions and one 040904B0 string table."""
    def ms_ls(v):
        return (v[0] << 16) | v[1], (v[2] << 16) | v[3]

    fixed = struct.pack("<13I", FIXED_FILE_INFO_SIGNATURE, 0x10000, *ms_ls(file_version), *ms_ls(product_version),
                        0x3F, 0, 0x40004, 1, 0, 0, 0)
    entries = [_version_node(k, (v + "\0").encode("utf-16-le"), text=True) for k, v in strings.items()]
    table = _version_node("040904B0", children=entries, text=True)
    string_info = _version_node("StringFileInfo", children=[table], text=True)
    var = _version_node("VarFileInfo", children=[_version_node("Translation", struct.pack("<HH", 0x409, 1200))],
                        text=True)
    return _version_node("VS_VERSION_INFO", fixed, [string_info, var])
