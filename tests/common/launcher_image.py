"""The tests' one reader of PE files, built on pefile, a PE reader that owes
nothing to the packer. PeImage reads any PE file (the launchers, the
programs and modules they carry): subsystem, imports, resources, version
block, icons. LauncherImage adds what a launcher made by tarnwick-pack has:
its sections, checksum, the splash bitmap, and the records the packer fills
in (how the application is started among them). check_launcher() asserts
everything that holds for every such launcher."""
import struct
from pathlib import Path

import pefile

from pe_layout import RT_BITMAP, RT_GROUP_ICON, RT_ICON, RT_MANIFEST

PAGE = 0x1000
READ_ONLY_DATA = 0x40000040  # initialised data, readable; not writable, not executable
INITIALISED_DATA = 0x40
SPLASH_ID = 1
LOCATION_TAG = b"tarnwick payload"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
START_COMMAND_UNITS = 8192


def icon_image_size(image):
    """(width, height, bits per pixel) of an icon image: PNG or DIB."""
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour = struct.unpack_from(">IIBB", image, 16)
        return width, height, depth * {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    _, width, double_height, _, bits = struct.unpack_from("<IiiHH", image)
    return width, double_height // 2, bits


class PeImage:
    def __init__(self, path):
        self.data = Path(path).read_bytes()
        self.pe = pefile.PE(data=self.data)
        self.sections = {s.Name.rstrip(b"\0").decode(): s for s in self.pe.sections}

    @property
    def subsystem(self):
        return self.pe.OPTIONAL_HEADER.Subsystem

    def imported_dlls(self):
        """The names of the DLLs the image imports, as its table spells them."""
        return [entry.dll.decode("ascii") for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def resources(self, kind):
        """{id: bytes} of one resource type, with the languages seen."""
        found = {}
        for type_entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if type_entry.id != kind:
                continue
            for name_entry in type_entry.directory.entries:
                for language in name_entry.directory.entries:
                    found[name_entry.id] = self.pe.get_data(language.data.struct.OffsetToData,
                                                            language.data.struct.Size)
        return found

    def languages(self, kind):
        """{id: [language]} of one resource type."""
        found = {}
        for type_entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if type_entry.id == kind:
                for name_entry in type_entry.directory.entries:
                    found[name_entry.id] = [language.id for language in name_entry.directory.entries]
        return found

    def version_strings(self):
        """{table: {name: value}} of the version block's string tables."""
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        return strings

    def translations(self):
        """[(language, code page)] of the version block's VarFileInfo."""
        found = []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"VarFileInfo":
                for var in info.Var:
                    for pair in var.entry.get(b"Translation", "").split(","):
                        language, codepage = pair.split()
                        found.append((int(language, 16), int(codepage, 16)))
        return found

    def fixed_versions(self):
        """(file version, product version) of VS_FIXEDFILEINFO, four parts each."""
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        def four(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return four(fixed.FileVersionMS, fixed.FileVersionLS), four(fixed.ProductVersionMS, fixed.ProductVersionLS)

    def icon_group(self):
        """[(width, height, bits, icon id)] of the one icon group's entries."""
        [group] = self.resources(RT_GROUP_ICON).values()
        _, kind, count = struct.unpack_from("<HHH", group)
        assert kind == 1, "not an icon group"
        entries = []
        for i in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            entries.append((width or 256, height or 256, bits, icon_id))
        return entries

    def icon_images(self):
        """The images of the icon group, in its order."""
        icons = self.resources(RT_ICON)
        return [icons[icon_id] for *_, icon_id in self.icon_group()]

    def icon_sizes(self):
        """[(width, height, bits)] of the group's images, read from the images."""
        return [icon_image_size(image) for image in self.icon_images()]


class LauncherImage(PeImage):
    def export(self, name, size):
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            if symbol.name == name.encode():
                return self.pe.get_data(symbol.address, size)
        raise AssertionError(f"no export {name}")

    def payload_location(self):
        """(tag, offset from the image base, size) of the location record."""
        record = self.export("tarnwick_payload_location", 32)
        return (record[:16],) + struct.unpack_from("<QQ", record, 16)

    def version_text(self):
        text = self.export("tarnwick_version_text", 64)
        return text.decode("utf-16-le").split("\0", 1)[0]

    def run_base(self):
        """The run base template the packer wrote; empty for the default {TEMP}."""
        text = self.export("tarnwick_run_base", 2048)
        return text.decode("utf-16-le").split("\0", 1)[0]

    def kept_directory(self):
        """Kept mode's directory name, "NAME_" and 16 hex digits; empty without --keep."""
        return self.export("tarnwick_kept_directory", 192).decode("utf-16-le").split("\0", 1)[0]

    def kept_options(self):
        return int.from_bytes(self.export("tarnwick_kept_options", 4), "little")

    def progress_options(self):
        """What a long start shows: 1 the progress window, 2 the progress line."""
        return int.from_bytes(self.export("tarnwick_progress_options", 4), "little")

    def start_command(self):
        """How the launcher starts its application: None for a module start,
        else (program, [run argument]); the record's units after the ending
        empty string must be zero."""
        units = self.export("tarnwick_start_command", 2 * START_COMMAND_UNITS).decode("utf-16-le")
        if units[0] == "\0":
            assert units == "\0" * START_COMMAND_UNITS, "a module start with text in its record"
            return None
        strings, _, rest = units.partition("\0\0")
        assert rest == "\0" * len(rest), "text after the start command's end"
        program, *args = strings.split("\0")
        return program, args

    def start_options(self):
        """1: Ctrl+C and Ctrl+Break are the application's."""
        return int.from_bytes(self.export("tarnwick_start_options", 4), "little")

    def splash(self):
        """The splash bitmap resource's bytes, or None."""
        return self.resources(RT_BITMAP).get(SPLASH_ID) if hasattr(self.pe, "DIRECTORY_ENTRY_RESOURCE") else None

    def blob(self):
        _, offset, size = self.payload_location()
        return self.pe.get_data(offset, size)


def check_launcher(test, path, name, version, blob=None, strings=None, icon=True, product_version=None):
    """Asserts the image layout and resources of a packed launcher; returns
    the LauncherImage for further checks. strings: version strings in place
    of the defaults (None to leave one out); icon=False: an icon other than
    the default's seven sizes."""
    image = LauncherImage(path)
    pe, header = image.pe, image.pe.OPTIONAL_HEADER
    test.assertEqual((header.FileAlignment, header.SectionAlignment), (PAGE, PAGE))
    for section in pe.sections:
        test.assertEqual(section.PointerToRawData % PAGE, 0, section.Name)
        test.assertEqual(section.SizeOfRawData % PAGE, 0, section.Name)
    last = pe.sections[-1]
    test.assertEqual(last.PointerToRawData + last.SizeOfRawData, len(image.data), "no overlay")
    test.assertIsNone(pe.get_overlay_data_start_offset())
    test.assertEqual(header.SizeOfImage, last.VirtualAddress + -(-last.Misc_VirtualSize // PAGE) * PAGE)
    test.assertEqual(header.SizeOfInitializedData,
                     sum(s.SizeOfRawData for s in pe.sections if s.Characteristics & INITIALISED_DATA))
    test.assertEqual(header.CheckSum, pe.generate_checksum())

    payload, resources = image.sections[".payload"], image.sections[".rsrc"]
    test.assertEqual(payload.Characteristics, READ_ONLY_DATA)
    test.assertEqual(resources.Characteristics, READ_ONLY_DATA)
    tag, offset, size = image.payload_location()
    test.assertEqual((tag, offset, size), (LOCATION_TAG, payload.VirtualAddress, payload.Misc_VirtualSize))
    test.assertEqual(offset % 16, 0)
    test.assertEqual(image.blob()[:3], b"VYX")
    if blob is not None:
        test.assertEqual(image.blob(), blob)
    test.assertEqual(header.DATA_DIRECTORY[2].VirtualAddress, resources.VirtualAddress)

    text = ".".join(map(str, version))
    test.assertEqual(image.version_text(), text)
    test.assertEqual(image.fixed_versions(), (tuple(version), tuple(product_version or version)))
    expected = {"FileDescription": f"{name}.exe", "FileVersion": text, "InternalName": name,
                "OriginalFilename": f"{name}.exe", "ProductName": name, "ProductVersion": text}
    expected.update(strings or {})
    test.assertEqual(image.version_strings(), {"040904B0": {k: v for k, v in expected.items() if v is not None}})
    if icon:
        test.assertEqual(sorted(set(image.icon_sizes()) & {(s, s, 32) for s in ICON_SIZES}),
                         [(s, s, 32) for s in ICON_SIZES])
    [manifest] = image.resources(RT_MANIFEST).values()
    test.assertIn(b"<assembly", manifest)
    return image
