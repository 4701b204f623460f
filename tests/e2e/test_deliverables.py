"""The built deliverables, tarnwick.exe and tarnwick-update.exe, checked from
outside: what their applications report of a run, the shape of their
payloads, and their PE headers and resources; plus the packer's user-chosen
name, icon and version, and reproducible packing."""
import json
import ntpath
import re
import struct
import subprocess
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import harness
from icon_maker import icon_file
from launcher_image import LauncherImage, PeImage, check_launcher, icon_image_size
from pe_layout import RT_MANIFEST, SUBSYSTEM_CONSOLE, SUBSYSTEM_GUI
from harness import BUILD, PACK, PROBE, RUNTIME, LauncherTestCase, win

BIN = BUILD / "bin"
SOURCE = Path(__file__).resolve().parents[2]

# name: (module, subsystem, build path of the module)
DELIVERABLES = {
    "tarnwick": ("tarnwick_server.dll", SUBSYSTEM_GUI, BUILD / "apps/server/tarnwick_server.dll"),
    "tarnwick-update": ("tarnwick-update.dll", SUBSYSTEM_CONSOLE, BUILD / "apps/update/tarnwick-update.dll"),
}

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}
MINGW_RUNTIME = {"libstdc++-6.dll", "libgcc_s_seh-1.dll"}


def exe_of(name):
    return BIN / f"{name}.exe"


# -- reading what the applications and the packer say --------------------------
TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|\S+')


def read_report(path):
    """{key: [tokens of each line]}; quoted tokens decoded."""
    facts = {}
    for line in Path(path).read_text(encoding="ascii").splitlines():
        key, _, value = line.partition(": ")
        tokens = [json.loads(t) if t.startswith('"') else t for t in TOKEN.findall(value)]
        facts.setdefault(key, []).append(tokens)
    return facts


def single(facts, key):
    values = facts.get(key, [])
    if len(values) != 1 or len(values[0]) != 1:
        raise AssertionError(f"{key}: expected one value, got {values}")
    return values[0][0]


def payload_entries(exe):
    """[(path, size)] in payload order, from tarnwick-pack list."""
    out = subprocess.run([PACK, "list", str(exe)], check=True, capture_output=True, text=True).stdout
    return [(m.group(2), int(m.group(1))) for m in re.finditer(r"^ *(\d+)  (.+)$", out, re.MULTILINE)]


def directories_of(paths):
    found = set()
    for path in paths:
        parts = path.split("\\")[:-1]
        found.update("\\".join(parts[:i]) for i in range(1, len(parts) + 1))
    return found


# -- runs under Wine -----------------------------------------------------------
class DeliverableRuns(LauncherTestCase):
    def run_app(self, name, args=()):
        report = self.dir / f"{name}-report.txt"
        report.unlink(missing_ok=True)
        full_args = [*args, "--report", win(report)]
        run = self.launch(exe_of(name), full_args)
        self.assertTrue(report.exists(), f"{name} wrote no report: {run}")
        return run, read_report(report), full_args

    def test_arguments_reach_the_application_unchanged(self):
        table = [
            ("blanks", ["two words", " lead", "trail "]),
            ("quotes", ['say "hi"', 'a"b', '"']),
            ("backslashes", ["C:\\dir name\\", 'a\\"b', "\\\\server\\share"]),
            ("non_ascii", ["caf\u00e9", "\u65e5\u672c"]),
        ]
        for name in DELIVERABLES:
            for case, args in table:
                with self.subTest(name=name, case=case):
                    run, facts, full_args = self.run_app(name, args)
                    self.assertEqual(run.exit_code, 0, run)
                    self.assertEqual([a for [a] in facts["arg"]], [win(exe_of(name)), *full_args])
                    self.assertEqual(single(facts, "argc"), str(1 + len(full_args)))

    def test_exit_code_chosen_by_the_application_is_the_launchers(self):
        for name in DELIVERABLES:
            for code in (3, 255, 70000):
                with self.subTest(name=name, code=code):
                    run, _, _ = self.run_app(name, ["--exit", str(code)])
                    self.assertEqual(run.exit_code, code, run)
                    self.assertEqual(self.run_dirs(), [])

    def test_run_directory_holds_the_payload_and_goes_afterwards(self):
        for name, (module, _, _) in DELIVERABLES.items():
            with self.subTest(name=name):
                run, facts, _ = self.run_app(name)
                self.assertEqual(run.exit_code, 0, run)
                run_dir = single(facts, "run-directory")
                self.assertEqual(ntpath.dirname(run_dir), win(self.temp))
                variables = {k: single(facts, k) for k in (
                    "ZARVEL_ONEFILE_PARENT", "ZARVEL_ONEFILE_TIME_US", "ZARVEL_ONEFILE_RANDOM",
                    "ZARVEL_ONEFILE_START", "ZARVEL_ONEFILE_DIRECTORY", "ZARVEL_ORIGINAL_ARGV0")}
                self.assertEqual(ntpath.basename(run_dir), "onefile_{}_{}_{}".format(
                    variables["ZARVEL_ONEFILE_PARENT"], variables["ZARVEL_ONEFILE_TIME_US"],
                    variables["ZARVEL_ONEFILE_RANDOM"]))
                self.assertRegex(variables["ZARVEL_ONEFILE_PARENT"], r"^[0-9]+$")
                self.assertEqual(variables["ZARVEL_ONEFILE_START"], "unset")
                # The launcher's folder, possibly with 8.3 names on the way ("TW-T~1" for "tw-target").
                folder = variables["ZARVEL_ONEFILE_DIRECTORY"]
                self.assertEqual((ntpath.splitdrive(folder)[0], ntpath.basename(folder)), ("Z:", BIN.name))
                self.assertEqual(variables["ZARVEL_ORIGINAL_ARGV0"], win(exe_of(name)))
                self.assertEqual(single(facts, "module-path"), run_dir + "\\" + module)
                seen = sorted((path, int(size)) for path, size in facts["file"])
                self.assertEqual(seen, sorted(payload_entries(exe_of(name))))
                self.assertEqual(self.run_dirs(), [])

    def test_server_loads_every_extension_in_its_subdirectories(self):
        expected = {path: ntpath.splitext(ntpath.basename(path))[0]
                    for path, _ in payload_entries(exe_of("tarnwick"))
                    if "\\" in path and path.lower().endswith(".dll")}
        # Extensions sit two and three levels down.
        self.assertEqual({path.count("\\") for path in expected}, {2, 3})
        run, facts, _ = self.run_app("tarnwick")
        self.assertEqual(run.exit_code, 0, run)
        self.assertEqual(dict(facts.get("extension", [])), expected)
        self.assertNotIn("extension-not-loaded", facts)
        self.assertNotIn("extension-without-name", facts)

    def test_applications_read_their_data_from_the_run_directory(self):
        # (deliverable, fact, the file it comes from, its key there)
        table = [
            ("tarnwick", "greeting", SOURCE / "apps/server/tree/data/locale/en.txt", "greeting"),
            ("tarnwick-update", "message", SOURCE / "apps/update/messages/messages.en.txt", "up-to-date"),
        ]
        for name, fact, source, key in table:
            with self.subTest(name=name):
                _, facts, _ = self.run_app(name)
                values = dict(line.split(" = ", 1) for line in source.read_text(encoding="utf-8").splitlines()
                              if " = " in line)
                self.assertEqual(single(facts, fact), values[key])


# -- payloads and PE files, read without running --------------------------------
class DeliverablePayloads(harness.unittest.TestCase):
    def test_payload_shapes(self):
        # name: entries, at the root, directories, directories holding files, depth
        table = {"tarnwick": (41, 30, 6, 4, 3), "tarnwick-update": (15, 15, 0, 0, 0)}
        for name, (entries, at_root, directories, holding, depth) in table.items():
            with self.subTest(name=name):
                paths = [path for path, _ in payload_entries(exe_of(name))]
                self.assertEqual(paths[0], DELIVERABLES[name][0])
                self.assertEqual(len(paths), entries)
                self.assertEqual(sum("\\" not in p for p in paths), at_root)
                self.assertEqual(len(directories_of(paths)), directories)
                self.assertEqual(len({ntpath.dirname(p) for p in paths if "\\" in p}), holding)
                self.assertEqual(max(p.count("\\") for p in paths), depth)
                self.assertEqual(len(set(p.lower() for p in paths)), entries)

    def test_modules_use_the_runtime_dlls_that_travel_with_them(self):
        for name, (_, _, module_file) in DELIVERABLES.items():
            with self.subTest(name=name):
                imports = {dll.lower() for dll in PeImage(module_file).imported_dlls()}
                root_files = {path.lower() for path, _ in payload_entries(exe_of(name)) if "\\" not in path}
                self.assertTrue(MINGW_RUNTIME <= imports, imports)
                self.assertEqual(imports - SYSTEM_DLLS - root_files, set())


def version_strings(pe):
    """The version block: its fixed versions, string tables and translations."""
    file_version, product_version = pe.fixed_versions()
    return {"file_version": file_version, "product_version": product_version, "strings": pe.version_strings(),
            "translations": pe.translations()}


class DeliverableResources(harness.unittest.TestCase):
    def test_image_read_by_an_independent_pe_reader(self):
        # The blob that the location record points at decodes, without the
        # packer's help, to an entry stream that starts with the module.
        for name, (module, _, _) in DELIVERABLES.items():
            with self.subTest(name=name):
                blob = check_launcher(self, exe_of(name), name, (1, 0, 335, 0)).blob()
                frames = b"".join(harness.data_frames(blob))
                stream = subprocess.run(["zstd", "-q", "-d", "-c"], input=frames, capture_output=True,
                                        check=True).stdout
                self.assertTrue(stream.startswith(module.encode("utf-16-le") + b"\0\0"), stream[:80])

    def test_what_a_long_start_shows(self):
        # The GUI deliverable shows the progress window (its default), the
        # console one nothing; neither carries a splash image.
        for name, options in (("tarnwick", 1), ("tarnwick-update", 0)):
            with self.subTest(name=name):
                image = LauncherImage(exe_of(name))
                self.assertEqual(image.progress_options(), options)
                self.assertIsNone(image.splash())

    def test_subsystem_and_imports(self):
        for name, (_, subsystem, _) in DELIVERABLES.items():
            with self.subTest(name=name):
                pe = PeImage(exe_of(name))
                self.assertEqual(pe.subsystem, subsystem)
                imports = {dll.lower() for dll in pe.imported_dlls()}
                self.assertIn("kernel32.dll", imports)
                self.assertEqual(imports - SYSTEM_DLLS, set())
                # The shell's library costs both processes their start; the
                # launcher gets on without it.
                self.assertNotIn("shell32.dll", imports)

    def test_version_block(self):
        for name in DELIVERABLES:
            with self.subTest(name=name):
                info = version_strings(PeImage(exe_of(name)))
                self.assertEqual(info["file_version"], (1, 0, 335, 0))
                self.assertEqual(info["product_version"], (1, 0, 335, 0))
                self.assertEqual(info["translations"], [(0x409, 1200)])
                self.assertEqual(info["strings"], {"040904B0": {
                    "FileVersion": "1.0.335.0", "ProductVersion": "1.0.335.0",
                    "InternalName": name, "ProductName": name,
                    "FileDescription": f"{name}.exe", "OriginalFilename": f"{name}.exe"}})

    def test_icon_group_has_seven_32_bit_sizes(self):
        sizes = [16, 24, 32, 48, 64, 128, 256]
        for name in DELIVERABLES:
            with self.subTest(name=name):
                pe = PeImage(exe_of(name))
                self.assertEqual([(w, h, bits) for w, h, bits, _ in pe.icon_group()], [(s, s, 32) for s in sizes])
                self.assertEqual([icon_image_size(image) for image in pe.icon_images()],
                                 [(s, s, 32) for s in sizes])

    def test_manifest(self):
        asm1, asm3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compat = "{urn:schemas-microsoft-com:compatibility.v1}"
        settings = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
        supported = {"{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                     "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                     "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
        for name in DELIVERABLES:
            with self.subTest(name=name):
                [manifest] = PeImage(exe_of(name)).resources(RT_MANIFEST).values()
                root = ElementTree.fromstring(manifest)
                identity = root.find(f"{asm1}assemblyIdentity")
                self.assertEqual((identity.get("name"), identity.get("version")), ("Mini", "1.0.0.0"))
                level = root.find(f".//{asm3}requestedExecutionLevel")
                self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
                self.assertEqual(root.find(f".//{settings}longPathAware").text.strip(), "true")
                dependency = root.find(f"{asm1}dependency/{asm1}dependentAssembly/{asm1}assemblyIdentity")
                self.assertEqual((dependency.get("name"), dependency.get("version")),
                                 ("Microsoft.Windows.Common-Controls", "6.0.0.0"))
                self.assertEqual({e.get("Id") for e in root.iter(f"{compat}supportedOS")}, supported)


# -- the packer with a user's own name, icon and version; reproducible output ----
class PackerOutput(LauncherTestCase):
    def test_user_name_icon_and_version(self):
        ico, images = icon_file([16, 24, 32, 48, 64, 128, 256])
        (self.dir / "user.ico").write_bytes(ico)
        exe = self.pack(name="quillon", extra=["--icon", str(self.dir / "user.ico"), "--version", "2.5.7.11"])
        check_launcher(self, exe, "quillon", (2, 5, 7, 11))
        pe = PeImage(exe)
        info = version_strings(pe)
        self.assertEqual(info["file_version"], (2, 5, 7, 11))
        self.assertEqual(info["product_version"], (2, 5, 7, 11))
        self.assertEqual(info["strings"]["040904B0"], {
            "FileVersion": "2.5.7.11", "ProductVersion": "2.5.7.11", "InternalName": "quillon",
            "ProductName": "quillon", "FileDescription": "quillon.exe", "OriginalFilename": "quillon.exe"})
        self.assertEqual(pe.icon_images(), images)
        # The {VERSION} value the running launcher knows is the same text.
        run = self.launch(exe, report=True)
        self.assertEqual(run.report["launcher_version"], "2.5.7.11")

    def test_packing_twice_gives_identical_bytes(self):
        files = {"probe.dll": PROBE, "notes.txt": b"first\r\n", "Sub\\deep\\table.bin": bytes(range(256)) * 8,
                 "lib\\x.txt": b"lower"}
        outputs = {}
        for round_ in ("a", "b"):
            app = self.make_appdir(files, f"app-{round_}")
            blob, exe = self.dir / f"{round_}.blob", self.dir / f"{round_}.exe"
            subprocess.run([PACK, "blob", str(app), "--module", "probe.dll", "-o", str(blob)],
                           check=True, capture_output=True)
            subprocess.run([PACK, "exe", str(app), "--module", "probe.dll", "--name", "same", "--console",
                            "--runtime", RUNTIME, "-o", str(exe)], check=True, capture_output=True)
            outputs[round_] = (blob.read_bytes(), exe.read_bytes())
        self.assertEqual(outputs["a"][0], outputs["b"][0])
        self.assertEqual(outputs["a"][1], outputs["b"][1])


if __name__ == "__main__":
    harness.unittest.main()
