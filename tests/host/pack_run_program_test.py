"""'exe --run PROGRAM [--run-arg ARG]...': the stub's start records say
which program of the folder the launcher starts and with what arguments
(read back with pefile), and whose Ctrl+C is (--ctrl-c); 'list' shows it;
the program is the payload's first entry, also through 'blob --run' and
'exe --blob'; a stub made before the records existed is refused for them.
A --run launcher looks like its program: its icon group and version
block, unless --icon, --version or --company/--description/--copyright say
otherwise; any icon file of the user's is carried byte for byte."""
import hashlib
import os
import struct
import sys
import unittest
from pathlib import Path

from exe_build_test import make_runtime
from pack_test_support import MODULE_DLL, TempDirTestCase, make_tree, parse_listing, run_pack

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from icon_maker import icon_file  # noqa: E402
from launcher_image import LauncherImage, check_launcher  # noqa: E402
from pe_layout import RT_GROUP_ICON, RT_ICON, RT_VERSION  # noqa: E402
from pe_maker import icon_resources, program_exe, version_resource  # noqa: E402
from picture_maker import png_file  # noqa: E402
import pefile  # noqa: E402

PROGRAM_STRINGS = {"CompanyName": "Acme Tools Ltd", "FileDescription": "Acme Editor \u00e9", "ProductName": "Acme Suite",
                   "LegalCopyright": "(c) 2026 Acme", "FileVersion": "3.1 beta", "ProductVersion": "3.1"}


def notepad_like_icon():
    """(.ico bytes, [image bytes], [16-byte entries]): 16, 32 and 48 pixels as
    32-bit DIBs and 256 pixels as a PNG, as a program's icon often is."""
    _, dibs = icon_file([16, 32, 48])
    png = png_file([[(200, 30, 30, 255)] * 256] * 256, 6, 8)
    images = dibs + [png]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = []
    for size, image in zip([16, 32, 48, 256], images):
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset))
        offset += len(image)
    return out + b"".join(entries) + b"".join(images), images, entries


def program_with_looks():
    ico, images, _ = notepad_like_icon()
    resources = icon_resources(ico)
    resources[RT_VERSION] = {1: version_resource(PROGRAM_STRINGS, (3, 1, 0, 7), (3, 1, 0, 0))}
    return program_exe(imports=["KERNEL32.dll"], resources=resources), images


class RunProgramTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        make_runtime(self.path("runtime"))
        self.program, self.images = program_with_looks()
        make_tree(self.path("app"), {"bin/tool.exe": self.program, "a.txt": b"root file", "m.dll": MODULE_DLL,
                                     "data/x.txt": b"x"})

    def build(self, *args, name="x.exe", expect=0, runtime="runtime"):
        result = run_pack("exe", *args, "--console", "-o", self.path(name), "--runtime", self.path(runtime))
        self.assertEqual(result.returncode, expect, result.stderr)
        if expect:
            self.assertFalse(os.path.exists(self.path(name)))
        return result

    def test_run_writes_the_program_and_its_arguments_in_order(self):
        args = ["{APP_DIR}\\data\\x.txt", "{app_dir} {APP_DIR {TEMP}", "two words", "--flag", 'quote " and \\\\ back\\', "\u00fc\U0001F600"]
        self.build(self.path("app"), "--run", "bin/tool.exe", *[a for arg in args for a in ("--run-arg", arg)],
                   "--name", "tool")
        image = LauncherImage(self.path("x.exe"))
        self.assertEqual(image.start_command(), ("bin\\tool.exe", args))
        self.assertEqual(image.start_options(), 1)
        listing = run_pack("list", self.path("x.exe"), check_exit=0).stdout.decode()
        self.assertTrue(listing.startswith("start: program bin\\tool.exe\nrun-arg: {APP_DIR}\\data\\x.txt\n"
                                           "run-arg: {app_dir} {APP_DIR {TEMP}\nrun-arg: two words\n"), listing)
        self.assertIn("ctrl-c: program\n", listing)
        # The program comes first, then the root files, then the others.
        entries, _ = parse_listing(listing.split("ctrl-c: program\n", 1)[1].encode())
        self.assertEqual([path for _, path in entries], ["bin\\tool.exe", "a.txt", "m.dll", "data\\x.txt"])

    def test_ctrl_c_chooses_the_option_bit_for_both_starts(self):
        cases = [  # (start options, --ctrl-c, start command, options, what list says)
            (["--run", "bin/tool.exe"], [], ("bin\\tool.exe", []), 1, "ctrl-c: program"),
            (["--run", "bin/tool.exe"], ["--ctrl-c", "launcher"], ("bin\\tool.exe", []), 0, "ctrl-c: launcher"),
            (["--module", "m.dll"], [], None, 0, "ctrl-c: launcher"),
            (["--module", "m.dll"], ["--ctrl-c", "program"], None, 1, "ctrl-c: program"),
            (["--module", "m.dll"], ["--ctrl-c", "launcher"], None, 0, "ctrl-c: launcher"),
        ]
        for start, ctrl_c, command, options, shown in cases:
            with self.subTest(start=start, ctrl_c=ctrl_c):
                self.build(self.path("app"), *start, *ctrl_c, "--name", "tool")
                image = LauncherImage(self.path("x.exe"))
                self.assertEqual((image.start_command(), image.start_options()), (command, options))
                listing = run_pack("list", self.path("x.exe"), check_exit=0).stdout.decode()
                self.assertIn(f"\n{shown}\n", listing)
                self.assertEqual(listing.startswith("start: module m.dll\n"), command is None)

    def test_usage_errors(self):
        app = (self.path("app"), "--name", "tool")
        longest = "a" * (8192 - len("bin\\tool.exe") - 1 - 1 - 1)  # with the terminators and the empty string
        cases = [  # (arguments, text of the refusal)
            ([*app, "--run", "bin/tool.exe", "--module", "m.dll"], "--module and --run exclude each other"),
            ([*app], "give --module DLL or --run PROGRAM with APPDIR"),
            ([*app, "--module", "m.dll", "--run-arg", "x"], "--run-arg needs --run"),
            ([*app, "--run", "bin/tool.exe", "--run-arg", "a", "--run-arg", ""],
             "--run-arg must not be empty: the launcher's start command cannot hold an empty argument"),
            ([*app, "--run", "bin/tool.exe", "--ctrl-c", "both"], "--ctrl-c needs 'program' or 'launcher', not 'both'"),
            ([*app, "--run", "bin/tool.exe", "--run-arg", longest + "a"],
             "--run and its --run-arg values take 8193 UTF-16 units with their terminators; a launcher holds at "
             "most 8192"),
            ([*app, "--module", "m.dll", "--company", "bad\tname"], "--company must not contain control characters"),
            ([*app, "--module", "m.dll", "--copyright", "c" * 257], "--copyright takes at most 256 UTF-16 units"),
        ]
        for args, shown in cases:
            with self.subTest(shown):
                result = self.build(*args, expect=2)
                self.assertIn(shown.encode(), result.stderr)
        # The longest command that fits is taken whole.
        self.build(*app, "--run", "bin/tool.exe", "--run-arg", longest)
        self.assertEqual(LauncherImage(self.path("x.exe")).start_command(), ("bin\\tool.exe", [longest]))

    def test_a_stub_without_the_start_records_serves_only_module_starts(self):
        make_runtime(self.path("old-runtime"), start=False)
        for options in (["--run", "bin/tool.exe"], ["--module", "m.dll", "--ctrl-c", "program"],
                        ["--module", "m.dll", "--ctrl-c", "launcher"]):
            with self.subTest(options):
                result = self.build(self.path("app"), *options, "--name", "tool", runtime="old-runtime", expect=1)
                self.assertIn(b"not a usable launcher stub for --run or --ctrl-c: it was built before launchers "
                              b"could start a program", result.stderr)
        self.build(self.path("app"), "--module", "m.dll", "--name", "tool", runtime="old-runtime")
        listing = run_pack("list", self.path("x.exe"), check_exit=0).stdout
        self.assertTrue(listing.startswith(b"start: module m.dll\nctrl-c: launcher\n"), listing)

    def test_a_blob_packed_for_a_program_makes_the_same_launcher(self):
        run_pack("blob", self.path("app"), "--run", "bin\\tool.exe", "-o", self.path("x.blob"), check_exit=0)
        self.build(self.path("app"), "--run", "bin/tool.exe", "--run-arg", "a", "--name", "tool", name="direct.exe")
        self.build("--blob", self.path("x.blob"), "--run", "BIN/Tool.exe", "--run-arg", "a", "--name", "tool",
                   name="from-blob.exe")
        self.assertEqual(Path(self.path("direct.exe")).read_bytes(), Path(self.path("from-blob.exe")).read_bytes())
        run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("module.blob"), check_exit=0)
        result = self.build("--blob", self.path("module.blob"), "--run", "bin/tool.exe", "--name", "tool", expect=1)
        self.assertIn(b"--run names bin/tool.exe, but the blob's first entry is m.dll", result.stderr)
        make_tree(self.path("bad"), {"tool.exe": b"not a program"})
        run_pack("blob", self.path("bad"), "--run", "tool.exe", "-o", self.path("bad.blob"), check_exit=0)
        result = self.build("--blob", self.path("bad.blob"), "--run", "tool.exe", "--name", "tool", expect=1)
        self.assertIn(b"the program given with --run is not a PE file", result.stderr)

    def test_a_run_launcher_looks_like_its_program(self):
        self.build(self.path("app"), "--run", "bin/tool.exe", "--name", "tool")
        image = check_launcher(self, self.path("x.exe"), "tool", (3, 1, 0, 7), strings=PROGRAM_STRINGS, icon=False,
                               product_version=(3, 1, 0, 0))
        self.assertSameImages(self.group_images(image), self.images)
        self.assertEqual(image.icon_sizes(), [(16, 16, 32), (32, 32, 32), (48, 48, 32), (256, 256, 32)])

    def test_options_win_over_the_programs_looks(self):
        ico, images = icon_file()
        make_tree(self.tmp, {"user.ico": ico})
        self.build(self.path("app"), "--run", "bin/tool.exe", "--name", "tool", "--icon", self.path("user.ico"),
                   "--version", "9.8.7.6", "--company", "Other Co", "--description", "Other \u00e9ditor",
                   "--copyright", "(c) Other")
        image = check_launcher(self, self.path("x.exe"), "tool", (9, 8, 7, 6),
                               strings={"CompanyName": "Other Co", "FileDescription": "Other \u00e9ditor",
                                        "LegalCopyright": "(c) Other"})
        self.assertSameImages(self.group_images(image), images)
        # The strings alone replace the program's, the rest is still taken.
        self.build(self.path("app"), "--run", "bin/tool.exe", "--name", "tool", "--company", "Other Co")
        check_launcher(self, self.path("x.exe"), "tool", (3, 1, 0, 7),
                       strings={**PROGRAM_STRINGS, "CompanyName": "Other Co"}, icon=False,
                       product_version=(3, 1, 0, 0))

    def test_a_program_without_looks_gets_the_defaults(self):
        make_tree(self.path("plain"), {"tool.exe": program_exe()})
        self.build(self.path("plain"), "--run", "tool.exe", "--name", "tool", "--version", "1.2.3.4")
        check_launcher(self, self.path("x.exe"), "tool", (1, 2, 3, 4))

    def test_version_strings_of_a_module_launcher(self):
        self.build(self.path("app"), "--module", "m.dll", "--name", "mod", "--version", "1.2.3.4",
                   "--company", "Acme", "--copyright", "\u00a9 Acme")
        check_launcher(self, self.path("x.exe"), "mod", (1, 2, 3, 4),
                       strings={"CompanyName": "Acme", "LegalCopyright": "\u00a9 Acme"})

    def test_any_icon_file_is_carried_byte_for_byte(self):
        notepad, images, entries = notepad_like_icon()
        eight_bit, eight_bit_images = icon_file([16, 40], bits=8)
        for name, ico, carried in (("notepad-like", notepad, images), ("8-bit, odd sizes", eight_bit,
                                                                        eight_bit_images)):
            with self.subTest(name):
                make_tree(self.tmp, {"user.ico": ico})
                self.build(self.path("app"), "--module", "m.dll", "--name", "x", "--icon", self.path("user.ico"))
                image = LauncherImage(self.path("x.exe"))
                self.assertSameImages(self.group_images(image), carried)
                [group] = image.resources(RT_GROUP_ICON).values()
                count = struct.unpack_from("<H", group, 4)[0]
                file_entries = [ico[6 + 16 * i:6 + 16 * i + 12] for i in range(count)]
                self.assertEqual([group[6 + 14 * i:6 + 14 * i + 12] for i in range(count)], file_entries)

    def assertSameImages(self, found, expected):
        # By digest: a failing comparison of the images themselves would
        # take minutes to show its difference.
        self.assertEqual([hashlib.sha256(i).hexdigest() for i in found],
                         [hashlib.sha256(i).hexdigest() for i in expected])

    @staticmethod
    def group_images(image):
        """The images of the icon group, in its order."""
        [group] = image.resources(RT_GROUP_ICON).values()
        icons = image.resources(RT_ICON)
        count = struct.unpack_from("<H", group, 4)[0]
        return [icons[struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]] for i in range(count)]


WINE_PROGRAMS = next(iter(sorted(Path("/usr/lib").glob("*/wine/x86_64-windows"))), None)
REAL_RUNTIME = os.environ.get("TARNWICK_TEST_RUNTIME_DIR", "")


@unittest.skipUnless(WINE_PROGRAMS and (WINE_PROGRAMS / "regedit.exe").is_file(), "Wine's programs are not installed")
class RealProgramTest(TempDirTestCase):
    """Programs nobody here wrote, Wine's notepad (ten icon images, a PNG
    among them, no version block) and regedit (a version block), read back
    with pefile from the program and from its launcher."""

    def program_looks(self, program):
        pe = pefile.PE(str(program))
        groups = [t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == RT_GROUP_ICON]
        language = groups[0].directory.entries[0].directory.entries[0]
        group = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
        icons = {e.id: e.directory.entries[0] for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == RT_ICON
                 for e in t.directory.entries}
        count = struct.unpack_from("<H", group, 4)[0]
        images = []
        for i in range(count):
            entry = icons[struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]]
            images.append(pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size))
        strings = {}
        for info in getattr(pe, "FileInfo", [[]])[0]:
            if info.Key == b"StringFileInfo":
                strings = {k.decode(): v.decode() for k, v in info.StringTable[0].entries.items()}
        return images, strings, pe

    def test_a_real_program_lends_the_launcher_its_looks(self):
        make_runtime(self.path("runtime"))
        for name in ("notepad", "regedit"):
            with self.subTest(name):
                program = WINE_PROGRAMS / f"{name}.exe"
                make_tree(self.path(name), {f"{name}.exe": program.read_bytes()})
                run_pack("exe", self.path(name), "--run", f"{name}.exe", "--name", "packed", "--gui",
                         "-o", self.path(f"{name}-packed.exe"), "--runtime", self.path("runtime"), check_exit=0)
                images, strings, pe = self.program_looks(program)
                image = LauncherImage(self.path(f"{name}-packed.exe"))
                RunProgramTest.assertSameImages(self, RunProgramTest.group_images(image), images)
                taken = {k: strings[k] for k in ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                                                 "ProductName", "ProductVersion") if k in strings}
                if name == "regedit":
                    self.assertEqual(len(taken), 6, strings)
                    fixed = pe.VS_FIXEDFILEINFO[0]
                    version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
                               fixed.FileVersionLS & 0xFFFF)
                else:
                    self.assertEqual(taken, {})
                    version = tuple(map(int, os.environ.get("TARNWICK_TEST_VERSION", "1.0.335.0").split(".")))
                self.assertEqual(image.version_strings()["040904B0"],
                                 {"FileDescription": "packed.exe", "FileVersion": ".".join(map(str, version)),
                                  "ProductName": "packed", "ProductVersion": ".".join(map(str, version)),
                                  **taken, "InternalName": "packed", "OriginalFilename": "packed.exe"})
                self.assertEqual(image.fixed_versions()[0], version)
                self.assertEqual(image.start_command(), (f"{name}.exe", []))


@unittest.skipUnless(REAL_RUNTIME and os.path.isfile(os.path.join(REAL_RUNTIME, "launcher-gui.stub")),
                     "TARNWICK_RUNTIME_DIR has no launcher stubs (target not built)")
class RealStubTest(TempDirTestCase):
    def test_the_real_stubs_take_the_start_records(self):
        program, _ = program_with_looks()
        make_tree(self.path("app"), {"bin/tool.exe": program})
        for flag in ("--gui", "--console"):
            with self.subTest(flag):
                run_pack("exe", self.path("app"), "--run", "bin/tool.exe", "--run-arg", "{APP_DIR}\\x", "--name",
                         "tool", flag, "-o", self.path("x.exe"), "--runtime", REAL_RUNTIME, check_exit=0)
                image = LauncherImage(self.path("x.exe"))
                self.assertEqual((image.start_command(), image.start_options()), (("bin\\tool.exe", ["{APP_DIR}\\x"]), 1))
                run_pack("verify", self.path("x.exe"), check_exit=0)


if __name__ == "__main__":
    unittest.main()
