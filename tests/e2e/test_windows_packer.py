"""tarnwick-pack.exe, the packer built for Windows, run under Wine with
Windows paths: it makes the same bytes as the Linux packer from the same
inputs (the two deliverables included, and launchers with a splash image),
lists, extracts and verifies alike, and refuses the same inputs with the
same messages, leaving nothing behind: the checks of the module or
program and their imports (tests/common/pack_check_cases.py) included, and
launchers that start a program (--run) with its icon and version."""
import glob
import os
import random
import re
import signal
import subprocess
import time
from pathlib import Path

import harness
from harness import BUILD, PACK, RUNTIME, WINE, LauncherTestCase, win
from launcher_image import LauncherImage
from pack_path_cases import ACCEPTED, REFUSED, ROOT_MODULE, RUNTIME as RUNTIME_PLACE
from pack_check_cases import cases as check_cases
from pe_layout import RT_VERSION
from pe_maker import icon_resources, program_exe, version_resource
from icon_maker import icon_file
from picture_maker import bmp_file, composite, png_file, png_rgba, read_bitmap

PACK_EXE = BUILD / "tarnwick-pack.exe"
DELIVERABLES = {  # name: (application folder as staged by the build, module, subsystem flag)
    "tarnwick": (BUILD / "apps/server/tarnwick.appdir", "tarnwick_server.dll", "--gui"),
    "tarnwick-update": (BUILD / "apps/update/tarnwick-update.appdir", "tarnwick-update.dll", "--console"),
}
SUMMARY = re.compile(r"^(?P<path>.+): (?P<figures>\d+ entries, \d+ bytes in, \d+ bytes out, blob [\d.]+% of stream), "
                     r"[\d.]+ s$")
APP = {"probe.dll": harness.PROBE, "notes.txt": b"first\r\n", "Sub\\deep\\table.bin": bytes(range(256)) * 8,
       "lib\\caf\u00e9 \u00fcber.txt": b"not ASCII"}


def text(output):
    return output.decode("utf-8").replace("\r\n", "\n")


class WindowsPacker(LauncherTestCase):
    def setUp(self):
        super().setUp()
        # The target build always makes it: its absence is a broken build.
        self.assertTrue(PACK_EXE.is_file(), f"{PACK_EXE} was not built")
        self.addCleanup(harness.shutil.rmtree, self.dir, True)

    def on_windows(self, *args):
        """tarnwick-pack.exe under Wine; Path arguments are given as Windows paths."""
        return subprocess.run([WINE, str(PACK_EXE), *[win(a) if isinstance(a, Path) else a for a in args]],
                              capture_output=True)

    def on_linux(self, *args):
        return subprocess.run([PACK, *map(str, args)], capture_output=True)

    def both(self, make_args, check=True):
        """Runs the same command on both packers, each writing below its own folder."""
        results = {}
        for system, runner in (("windows", self.on_windows), ("linux", self.on_linux)):
            out = self.dir / system
            out.mkdir(exist_ok=True)
            results[system] = runner(*make_args(out))
            if check:
                self.assertEqual(results[system].returncode, 0, (system, results[system]))
        return results

    def assertSameBytes(self, a, b):
        self.assertTrue(a.read_bytes() == b.read_bytes(), f"{a} and {b} differ")

    def test_deliverables_come_out_byte_identical(self):
        for name, (app, module, subsystem) in DELIVERABLES.items():
            with self.subTest(name=name):
                exe = self.dir / f"{name}.exe"
                # No --runtime: the Windows packer takes the runtime folder beside itself.
                result = self.on_windows("exe", app, "--module", module, "--name", name, subsystem, "-o", exe)
                self.assertEqual(result.returncode, 0, result)
                self.assertSameBytes(exe, BUILD / "bin" / f"{name}.exe")

    def test_commands_with_windows_paths_match_the_linux_packer(self):
        app = self.make_appdir(APP)
        runs = self.both(lambda out: ("blob", app, "--module", "probe.dll", "-o", out / "x.blob"))
        self.assertSameBytes(self.dir / "windows/x.blob", self.dir / "linux/x.blob")
        summaries = {system: SUMMARY.match(text(run.stdout).strip()) for system, run in runs.items()}
        self.assertTrue(all(summaries.values()), runs)
        self.assertEqual(summaries["windows"]["figures"], summaries["linux"]["figures"])
        self.assertEqual(summaries["windows"]["path"], win(self.dir / "windows/x.blob"))

        self.both(lambda out: ("exe", "--blob", out / "x.blob", "--name", "same", "--console",
                               "--version", "3.1.4.1", "--runtime", Path(RUNTIME), "-o", out / "x.exe"))
        self.assertSameBytes(self.dir / "windows/x.exe", self.dir / "linux/x.exe")
        self.assertEqual(self.launch(self.dir / "windows/x.exe", env={"PROBE_EXIT": "3"}).exit_code, 3)

        lists = self.both(lambda out: ("list", out / "x.exe"))
        self.assertEqual(text(lists["windows"].stdout), text(lists["linux"].stdout))
        self.assertIn("lib\\caf\u00e9 \u00fcber.txt", text(lists["windows"].stdout))

        verified = self.both(lambda out: ("verify", out / "x.exe"))
        self.assertEqual(text(verified["windows"].stdout).replace(win(self.dir / "windows") + "\\", "DIR/"),
                         text(verified["linux"].stdout).replace(str(self.dir / "linux") + "/", "DIR/"))

        self.both(lambda out: ("extract", out / "x.exe", "-o", out / "tree"))
        for rel in APP:
            rel = rel.replace("\\", "/")
            self.assertSameBytes(self.dir / "windows/tree" / rel, self.dir / "linux/tree" / rel)

    def test_multi_frame_blobs_match_the_linux_packer(self):
        app = self.make_appdir(APP)
        self.both(lambda out: ("blob", app, "--module", "probe.dll", "-o", out / "m.blob", "--frame-size", "1K",
                               "--threads", "2"))
        self.assertSameBytes(self.dir / "windows/m.blob", self.dir / "linux/m.blob")
        self.assertEqual(self.on_windows("verify", self.dir / "windows/m.blob").returncode, 0)
        lists = self.both(lambda out: ("list", out / "m.blob"))
        self.assertEqual(text(lists["windows"].stdout), text(lists["linux"].stdout))
        self.assertRegex(text(lists["linux"].stdout), r", in \d+ frames\n$")

    def test_run_base_matches_the_linux_packer(self):
        app = self.make_appdir(APP)
        base = "{TEMP}\\caf\u00e9 runs"
        self.both(lambda out: ("exe", app, "--module", "probe.dll", "--name", "same", "--console",
                               "--run-base", base, "--runtime", Path(RUNTIME), "-o", out / "x.exe"))
        self.assertSameBytes(self.dir / "windows/x.exe", self.dir / "linux/x.exe")
        run = self.launch(self.dir / "windows/x.exe", env={"PROBE_EXIT": "3"}, report=True)
        self.assertEqual(run.exit_code, 3, run)
        self.assertEqual(run.report["module"].rpartition("\\")[0].rpartition("\\")[0].lower(),
                         win(self.temp / "caf\u00e9 runs").lower())
        self.assertEqual(os.listdir(self.temp / "caf\u00e9 runs"), [])
        refused = self.both(lambda out: ("exe", app, "--module", "probe.dll", "--name", "same", "--console",
                                         "--run-base", "{TEMP}\\{NOPE}", "--runtime", Path(RUNTIME),
                                         "-o", out / "y.exe"), check=False)
        for system, result in refused.items():
            self.assertEqual(result.returncode, 2, (system, result))
            self.assertIn("unknown placeholder {NOPE}", text(result.stderr))
            self.assertFalse((self.dir / system / "y.exe").exists())

    def test_splash_images_match_the_linux_packer(self):
        app = self.make_appdir(APP)
        rng = random.Random(41)
        rgba16 = [[tuple(rng.randrange(1 << 16) for _ in range(4)) for _ in range(37)] for _ in range(23)]
        palette = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(16)]
        indices = [[(rng.randrange(16),) for _ in range(29)] for _ in range(17)]
        top_down = [[rng.randrange(16) for _ in range(31)] for _ in range(9)]
        images = {  # name: (file, the pixels it shows)
            "interlaced 16-bit RGBA.png": (png_file(rgba16, 6, 16, interlace=True), png_rgba(rgba16, 6, 16)),
            "palette with tRNS.png": (png_file(indices, 3, 4, palette=palette, trns=bytes(range(0, 256, 32))),
                                      png_rgba(indices, 3, 4, palette, bytes(range(0, 256, 32)))),
            "top-down.bmp": (bmp_file(top_down, 8, top_down=True, palette=palette, colours_used=16),
                             [[palette[i] + (255,) for i in row] for row in top_down]),
        }
        for name, (image, rgba) in images.items():
            with self.subTest(name):
                (self.dir / name).write_bytes(image)
                self.both(lambda out: ("exe", app, "--module", "probe.dll", "--name", "same", "--gui",
                                       "--splash", self.dir / name, "--runtime", Path(RUNTIME), "-o", out / "x.exe"))
                self.assertSameBytes(self.dir / "windows/x.exe", self.dir / "linux/x.exe")
                launcher = LauncherImage(self.dir / "windows/x.exe")
                self.assertEqual(launcher.progress_options(), 1)
                self.assertEqual(read_bitmap(launcher.splash())[2], composite(rgba))
        (self.dir / "big.png").write_bytes(png_file([[(0,)] * 641] * 2, 0, 8))
        refused = self.both(lambda out: ("exe", app, "--module", "probe.dll", "--name", "same", "--gui",
                                         "--splash", self.dir / "big.png", "--runtime", Path(RUNTIME),
                                         "-o", out / "y.exe"), check=False)
        for system, result in refused.items():
            self.assertEqual(result.returncode, 1, (system, result))
            self.assertIn("splash image is 641x2 pixels; at most 640x480", text(result.stderr))
            self.assertFalse((self.dir / system / "y.exe").exists())

    def test_refusals_match_and_leave_existing_output(self):
        cases = {  # name: the application's files, refused by name
            "reserved name": {"probe.dll": b"MZ", "CON": b""},
            "letter case": {"probe.dll": b"MZ", "a.txt": b"1", "A.TXT": b"2"},
            "trailing dot": {"probe.dll": b"MZ", "x.": b""},
        }
        for case, files in cases.items():
            with self.subTest(case):
                app = self.make_appdir(files, case.replace(" ", "-"))
                for system in ("windows", "linux"):
                    (self.dir / system).mkdir(exist_ok=True)
                    (self.dir / system / "x.blob").write_bytes(b"before")
                runs = self.both(lambda out: ("blob", app, "--module", "probe.dll", "-o", out / "x.blob"), check=False)
                messages = {}
                for system, run in runs.items():
                    self.assertEqual(run.returncode, 1, (system, run))
                    self.assertEqual(os.listdir(self.dir / system), ["x.blob"])
                    self.assertEqual((self.dir / system / "x.blob").read_bytes(), b"before")
                    messages[system] = text(run.stderr).strip().rsplit(": ", 1)
                self.assertEqual(messages["windows"][0], messages["linux"][0])
                self.assertEqual(messages["windows"][1].replace(win(app), "APP").replace("\\", "/"),
                                 messages["linux"][1].replace(str(app), "APP"))

    def test_bad_paths_and_names_are_refused_alike(self):
        # tests/common/pack_path_cases.py: the same line from both packers
        # (paths aside), nothing written at -o or in the folder.
        for number, case in enumerate(REFUSED + ACCEPTED):
            with self.subTest(case.name):
                app = self.make_appdir(case.files, f"case-{number}/app")
                outs = {system: self.dir / f"case-{number}" / system for system in ("windows", "linux")}
                lines = {}
                for system, runner in (("windows", self.on_windows), ("linux", self.on_linux)):
                    outs[system].mkdir(parents=True)
                    before = sorted(p for p in app.rglob("*"))
                    args = [Path(RUNTIME) if a is RUNTIME_PLACE else a for a in case.args(app, outs[system])]
                    result = runner(*args)
                    self.assertEqual(result.returncode, case.exit_code, (system, result))
                    self.assertEqual(sorted(p for p in app.rglob("*")), before, system)
                    if case.exit_code == 0:
                        (made,) = os.listdir(outs[system])
                        entries = [line for line in text(self.on_linux("list", outs[system] / made).stdout).splitlines()
                                   if not line.startswith(("start: ", "run-arg: ", "ctrl-c: "))]
                        self.assertRegex(entries[0], rf"^ +{len(ROOT_MODULE)}  x\.dll$", system)
                        continue
                    self.assertEqual(os.listdir(outs[system]), [], system)
                    (lines[system],) = text(result.stderr).splitlines()
                    for shown in case.shown:
                        self.assertIn(shown, lines[system])
                if lines:
                    root = app.parent
                    windows = lines["windows"].replace(win(outs["windows"]), "OUT").replace(win(root), "ROOT")
                    linux = lines["linux"].replace(str(outs["linux"]), "OUT").replace(str(root), "ROOT")
                    self.assertEqual(windows.replace("/", "\\"), linux.replace("/", "\\"))

    def test_ctrl_c_leaves_nothing_beside_the_output(self):
        # Under Wine a SIGINT to the process group is a Ctrl+C. Seeded text
        # that level 19 takes seconds to compress; interrupted once its
        # temporary file is there and again once frames have been written.
        rng = random.Random(7)
        words = [bytes(rng.randrange(97, 123) for _ in range(rng.randrange(2, 9))) for _ in range(4096)]
        app = self.make_appdir({"m.dll": b"MZ", "big.txt": b" ".join(rng.choice(words) for _ in range(6_000_000))})
        out = self.dir / "out"
        out.mkdir()
        temporary = lambda: glob.glob(str(out / ".*"))
        moments = {"temporary file made": temporary,
                   "frames written": lambda: any(os.path.getsize(f) > 2 << 20 for f in temporary())}
        for moment, reached in moments.items():
            with self.subTest(moment):
                (out / "x.blob").write_bytes(b"the output of an earlier pack")
                process = subprocess.Popen([WINE, str(PACK_EXE), "blob", win(app), "--module", "m.dll", "--threads",
                                            "1", "--frame-size", "1M", "-o", win(out / "x.blob")],
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
                while not reached():
                    self.assertIsNone(process.poll(), "the packer ended before the moment came")
                    time.sleep(0.005)
                os.killpg(process.pid, signal.SIGINT)
                stdout, stderr = process.communicate(timeout=120)
                self.assertEqual(stdout, b"", (process.returncode, stderr))  # no summary: the pack did not end
                self.assertEqual(os.listdir(out), ["x.blob"])
                self.assertEqual((out / "x.blob").read_bytes(), b"the output of an earlier pack")

    def test_checks_of_the_start_file_match(self):
        for number, (case, files, options, exit_code, shown) in enumerate(check_cases()):
            with self.subTest(case):
                app = self.make_appdir(files, f"check{number}")
                # Path-like options are given in each system's own form.
                runs = self.both(lambda out: ("exe", app, *options, "--name", "x", "--console",
                                              "--runtime", Path(RUNTIME), "-o", out / f"{number}.exe"), check=False)
                outputs = {}
                for system, run in runs.items():
                    output = text(run.stdout + run.stderr)
                    self.assertEqual(run.returncode, exit_code, (system, output))
                    self.assertIn(shown, output, system)
                    self.assertEqual((self.dir / system / f"{number}.exe").exists(), exit_code == 0, system)
                    outputs[system] = text(run.stderr).replace(win(app), "APP").replace(str(app), "APP")
                    outputs[system] = outputs[system].replace("\\", "/") if exit_code else outputs[system]
                self.assertEqual(outputs["windows"], outputs["linux"])
                if exit_code == 0:
                    self.assertSameBytes(self.dir / f"windows/{number}.exe", self.dir / f"linux/{number}.exe")

    def test_run_launchers_come_out_byte_identical(self):
        ico, _ = icon_file([16, 32, 48])
        resources = icon_resources(ico)
        resources[RT_VERSION] = {1: version_resource({"CompanyName": "Acme", "FileDescription": "Tool"})}
        app = self.make_appdir({"bin\\tool.exe": program_exe(resources=resources), "data\\x.txt": b"x"})
        runs = self.both(lambda out: ("exe", app, "--run", "bin\\tool.exe", "--run-arg", "{APP_DIR}\\data\\x.txt",
                                      "--run-arg", "two words", "--name", "tool", "--console",
                                      "--runtime", Path(RUNTIME), "-o", out / "tool.exe"))
        self.assertSameBytes(self.dir / "windows/tool.exe", self.dir / "linux/tool.exe")
        self.assertEqual(LauncherImage(self.dir / "linux/tool.exe").start_command(),
                         ("bin\\tool.exe", ["{APP_DIR}\\data\\x.txt", "two words"]))
        listings = self.both(lambda out: ("list", out / "tool.exe"))
        self.assertEqual(text(listings["windows"].stdout), text(listings["linux"].stdout))
        self.assertTrue(text(listings["linux"].stdout).startswith(
            "start: program bin\\tool.exe\nrun-arg: {APP_DIR}\\data\\x.txt\nrun-arg: two words\nctrl-c: program\n"))
        del runs


if __name__ == "__main__":
    harness.unittest.main()
