"""A launcher stub written by hand, so the packer's image writer can be
tested without the cross compiler: a PE32+ image with page-aligned
sections, whose read-only data section holds the records the packer
fills in (payload location, version text and, unless left out as in stubs
made before they existed, the run base, kept mode's records and the
progress options and the start records) and an export table naming them. It is never run; its code section is one 'ret'."""
import struct

PAGE = 0x1000
IMAGE_BASE = 0x140000000
LOCATION_RVA, VERSION_RVA, EXPORTS_RVA, RUN_BASE_RVA = 0x2000, 0x2040, 0x2100, 0x2400
KEPT_DIRECTORY_RVA, KEPT_OPTIONS_RVA, PROGRESS_OPTIONS_RVA = 0x2C00, 0x2D00, 0x2D10
START_OPTIONS_RVA, START_COMMAND_RVA = 0x2D20, 0x3000  # the command: 8192 UTF-16 units
SUBSYSTEM = {"gui": 2, "console": 3}


def export_table(names_and_rvas, table_rva):
    """An export directory and its arrays, laid out from table_rva on."""
    names = sorted(names_and_rvas)
    count = len(names)
    functions_rva = table_rva + 40
    names_rva = functions_rva + 4 * count
    ordinals_rva = names_rva + 4 * count
    strings_rva = ordinals_rva + 2 * count
    strings = b"stub.exe\0"
    name_rvas = []
    for name in names:
        name_rvas.append(strings_rva + len(strings))
        strings += name.encode() + b"\0"
    table = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, strings_rva, 1, count, count,
                        functions_rva, names_rva, ordinals_rva)
    table += b"".join(struct.pack("<I", names_and_rvas[n]) for n in names)
    table += b"".join(struct.pack("<I", rva) for rva in name_rvas)
    table += b"".join(struct.pack("<H", i) for i in range(count))
    return table + strings, len(table) + len(strings)


def fake_stub(kind, run_base=True, kept=True, progress=True, start=True):
    """The bytes of a console or GUI stub; run_base=False: without that record
    and the later ones; kept=False: without kept mode's records and the
    later ones, as stubs were before kept mode; progress=False: without the
    progress options and the start records; start=False: without the start
    records only, as stubs were before programs could be started."""
    start = run_base and kept and progress and start
    rdata = bytearray(PAGE * (5 if start else 1))
    rdata[LOCATION_RVA - 0x2000:LOCATION_RVA - 0x2000 + 16] = b"tarnwick payload"
    records = {"tarnwick_payload_location": LOCATION_RVA, "tarnwick_version_text": VERSION_RVA}
    if run_base:
        records["tarnwick_run_base"] = RUN_BASE_RVA
    if run_base and kept:
        records["tarnwick_kept_directory"] = KEPT_DIRECTORY_RVA
        records["tarnwick_kept_options"] = KEPT_OPTIONS_RVA
    if run_base and kept and progress:
        records["tarnwick_progress_options"] = PROGRESS_OPTIONS_RVA
    if start:
        records["tarnwick_start_command"] = START_COMMAND_RVA
        records["tarnwick_start_options"] = START_OPTIONS_RVA
    exports, exports_size = export_table(records, EXPORTS_RVA)
    rdata[EXPORTS_RVA - 0x2000:EXPORTS_RVA - 0x2000 + len(exports)] = exports
    text = b"\xc3".ljust(PAGE, b"\0")

    sections = [(b".text", 0x1000, 1, 0x60000020), (b".rdata", 0x2000, len(rdata), 0x40000040)]
    coff = struct.pack("<HHIIIHH", 0x8664, len(sections), 0, 0, 0, 240, 0x22)
    directories = [(0, 0)] * 16
    directories[0] = (EXPORTS_RVA, exports_size)
    optional = struct.pack("<HBBIIIII", 0x20B, 2, 40, PAGE, len(rdata), 0, 0x1000, 0x1000)
    optional += struct.pack("<QIIHHHHHHIIIIHHQQQQII", IMAGE_BASE, PAGE, PAGE, 4, 0, 0, 0, 5, 2, 0,
                            0x2000 + len(rdata), PAGE, 0, SUBSYSTEM[kind], 0x8160, 0x200000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in directories)
    table = b""
    for i, (name, rva, size, flags) in enumerate(sections):
        table += struct.pack("<8sIIIIIIHHI", name, size, rva, -(-size // PAGE) * PAGE, PAGE * (i + 1), 0, 0, 0, 0,
                             flags)
    headers = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40) + b"PE\0\0" + coff + optional + table
    return headers.ljust(PAGE, b"\0") + text + bytes(rdata)
