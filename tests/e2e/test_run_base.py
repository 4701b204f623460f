"""The folder for run directories, chosen at pack time (exe --run-base):
expanded at every start, made when it is missing, and never removed or
emptied: only the run's own onefile_ folder and its marker go, and the
sweep of stale runs looks there and nowhere else. A base that cannot be
made or used ends the run with an error naming it, before anything of the
run exists; a template the launcher could not expand, or one that is not
absolute, is refused at pack time."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import harness
import messages
from harness import LauncherTestCase, win

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from launcher_image import LauncherImage  # noqa: E402
import placeholders  # noqa: E402

RUN_DIR_NAME = re.compile(r"^onefile_\d+_\d{6}_[A-Za-z0-9_-]{11}$")
DEAD_RUN = "onefile_7_123456_AAAAAAAAAAA"


ERROR_PATH_NOT_FOUND = 3


def run_base_error(base):
    """The message for a base that cannot be made or used, any system error."""
    return messages.system_error_line(messages.run_base_unusable(base))


class RunBase(LauncherTestCase):
    def plant_canaries(self, folder):
        """Files and folders that must survive whatever a run does in folder:
        a file, a folder of another name, a folder named like a run but
        without a marker, and a dead run in a folder beside it."""
        canaries = {
            folder / "keep.txt": b"keep",
            folder / "notes" / "inner.txt": b"inner",
            folder / "onefile_8_123456_BBBBBBBBBBB" / "data.txt": b"no marker",
            folder.parent / "beside.txt": b"beside",
        }
        for path, content in canaries.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        return canaries

    # What a base holds after a run among the canaries: they alone.
    CANARY_NAMES = ["keep.txt", "notes", "onefile_8_123456_BBBBBBBBBBB"]

    def check_canaries(self, canaries):
        for path, content in canaries.items():
            self.assertTrue(path.is_file(), path)
            self.assertEqual(path.read_bytes(), content, path)

    def plant_dead_run(self, folder):
        (folder / DEAD_RUN / "sub").mkdir(parents=True, exist_ok=True)
        (folder / DEAD_RUN / "sub" / "f.txt").write_bytes(b"stale")
        if not (folder / (DEAD_RUN + ".marker")).exists():
            harness.make_marker(folder / (DEAD_RUN + ".marker"))

    def names_in(self, folder):
        return sorted(p.name for p in folder.iterdir())

    def check_run_in(self, run, base):
        self.assertEqual(run.exit_code, 5, run)
        run_dir, _, module_name = run.report["module"].rpartition("\\")
        self.assertEqual(module_name, "probe.dll")
        parent, _, name = run_dir.rpartition("\\")
        self.assertEqual(parent.lower(), win(base).lower())
        self.assertRegex(name, RUN_DIR_NAME)

    def test_base_under_program_dir(self):
        exe = self.pack(extra=("--run-base", "{PROGRAM_DIR}\\runs\\{VERSION}"))
        self.assertEqual(LauncherImage(exe).run_base(), "{PROGRAM_DIR}\\runs\\{VERSION}")
        base = self.dir / "runs" / "1.0.335.0"
        # A bare argv[0], as when the program is found on the PATH, still
        # means the executable's folder, in the parent as in the child.
        for case in ["made by the run", "there, with others' files and a dead run", "started by a bare name"]:
            with self.subTest(case=case):
                canaries = {}
                if base.exists():
                    canaries = self.plant_canaries(base)
                    self.plant_dead_run(base)
                    self.plant_dead_run(self.temp)
                bare = case == "started by a bare name"
                run = self.launch(exe, env={"PROBE_EXIT": "5"}, report=True,
                                  cmdline=exe.name if bare else None, app=win(exe) if bare else None)
                self.check_run_in(run, base)
                self.assertTrue(base.is_dir())
                # The run and the dead one in the base went; TEMP is not swept.
                self.assertEqual(self.names_in(base), self.CANARY_NAMES if canaries else [])
                self.check_canaries(canaries)
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()),
                                 [DEAD_RUN, DEAD_RUN + ".marker"] if canaries else [])

    def test_base_longer_than_max_path(self):
        for gui in (False, True):
            with self.subTest(gui=gui):
                base = self.dir / f"long-{gui}"
                for i in range(6):
                    base = base / f"{i}{'b' * 48}"
                self.assertGreater(len(win(base)), 300)
                canaries = self.plant_canaries(base)
                self.plant_dead_run(base)
                exe = self.pack(name=f"probe-{gui}", gui=gui, extra=("--run-base", win(base)))
                run = self.launch(exe, env={"PROBE_EXIT": "5"}, report=True)
                self.check_run_in(run, base)
                self.assertEqual(self.names_in(base), self.CANARY_NAMES)
                self.check_canaries(canaries)
                self.assertEqual(list(self.temp.iterdir()), [])

    def test_base_that_cannot_be_made_or_used(self):
        a_file = self.dir / "a_file"
        # (case, template, the base the message names, what the run finds)
        cases = [
            ("a file in the way", win(a_file / "runs"), win(a_file / "runs")),
            ("the base is a file", win(a_file), win(a_file)),
        ]
        for case, template, named in cases:
            with self.subTest(case=case):
                a_file.write_bytes(b"a file where the base wants a folder")
                canaries = self.plant_canaries(self.dir / "around")
                exe = self.pack(extra=("--run-base", template))
                run = self.launch(exe, env={"PROBE_EXIT": "5"})
                self.assertEqual((run.exit_code, run.stdout), (2, ""), run)
                self.assertRegex(run.stderr, run_base_error(named))
                self.assertEqual(a_file.read_bytes(), b"a file where the base wants a folder")
                self.check_canaries(canaries)
                self.assertEqual(list(self.temp.iterdir()), [])
                self.assertEqual(list(self.cwd.iterdir()), [])

    def test_base_on_a_read_only_drive(self):
        """The message names why the base could not be made (the drive is
        write-protected), not that it is missing afterwards; per run and
        kept, the base at the drive's top and deeper."""
        read_only = harness.mounted_tmpfs(self, "read-only", "ro,size=1m")
        for keep in (False, True):
            for base in (read_only / "runs", read_only / "a" / "b" / "runs"):
                with self.subTest(keep=keep, base=base.relative_to(read_only)):
                    exe = self.pack(extra=("--run-base", win(base), *(("--keep",) if keep else ())))
                    run = self.launch(exe, env={"PROBE_EXIT": "5"})
                    self.assertEqual((run.exit_code, run.stdout), (2, ""), run)
                    match = run_base_error(win(base)).match(run.stderr)
                    self.assertTrue(match, run)
                    self.assertNotEqual(int(match.group(1)), ERROR_PATH_NOT_FOUND, run)
                    self.assertEqual(list(read_only.iterdir()), [])
                    self.assertEqual(list(self.temp.iterdir()), [])

    def test_template_refused_at_pack_time(self):
        # (template, what the refusal names)
        cases = [
            ("{TEMP}\\{NOPE}", "unknown placeholder {NOPE}"),
            ("{}", "unknown placeholder {}"),
            ("{TEMP}\\{RANDOM}", "{RANDOM} changes from run to run"),
            ("{CACHE_DIR}\\{pid}", "{pid} changes from run to run"),
            ("runs\\{VERSION}", "must be an absolute path"),
            ("{PROGRAM}\\runs", "must be an absolute path"),
            ("{CACHE_DIR}\\{temp}", "{temp} holds a whole path"),
            ("C:\\runs\\{PROGRAM_BASE}", "{PROGRAM_BASE} holds a whole path"),
            ("C:runs", "must be an absolute path"),
            ("{TEMP", "a '{' that no '}' closes"),
            ("{TE{MP}", "a '{' that no '}' closes"),
            ("C:\\runs}", "'}' outside a placeholder"),
            ("", "empty"),
            ("C:\\" + "x" * 1021, "longer than 1023 UTF-16 units"),
        ]
        for template, reason in cases:
            with self.subTest(template=template[:40]):
                self.check_refused(template, reason)

    def check_refused(self, template, reason):
        """Packing with the run base `template` fails, naming `reason`, and
        writes no launcher."""
        exe = self.dir / "refused.exe"
        cmd = [harness.PACK, "exe", str(self.make_appdir({"probe.dll": harness.PROBE}, "refused.app")),
               "--module", "probe.dll", "--name", "refused", "--console", "--runtime", harness.RUNTIME,
               "--run-base", template, "-o", str(exe)]
        result = subprocess.run(cmd, capture_output=True, text=True)
        self.assertEqual(result.returncode, 2, result)
        self.assertIn(reason, result.stderr)
        self.assertFalse(exe.exists())

    def test_every_placeholder_taken_or_refused_by_its_kind(self):
        """Each name of the placeholder table: the packer takes it where a
        run base may hold it and refuses it elsewhere, with the reason; a
        launcher of each one taken makes its run directory where that
        placeholder's value says."""
        tag = f"tw-placeholders-{os.getpid()}"
        profile = harness.local_app_data().parents[1]
        starts = {"TEMP": self.temp, "HOME": profile, "CACHE_DIR": harness.local_app_data(),
                  "PROGRAM_DIR": self.dir, "PROGRAM_BASE": self.dir / "probe"}
        self.assertEqual(sorted(starts), sorted(placeholders.of_kind(placeholders.STARTS_PATH)))
        taken = {}  # template: the Unix path of the folder it names
        for name, kind in placeholders.PLACEHOLDERS.items():
            with self.subTest(name=name):
                field, lower = "{" + name + "}", "{" + name.lower() + "}"
                if kind == placeholders.STARTS_PATH:
                    taken[field + "\\" + tag] = starts[name] / tag
                    taken[lower + "\\" + tag + "-lower"] = starts[name] / (tag + "-lower")
                    self.check_refused("C:\\runs\\" + field, field + " holds a whole path")
                elif kind == placeholders.TEXT:
                    taken["{TEMP}\\" + tag + "\\" + field] = self.temp / tag / "1.0.335.0"
                    taken["{TEMP}\\" + lower] = self.temp / "1.0.335.0"
                    self.check_refused(field + "\\runs", "must be an absolute path")
                elif kind == placeholders.WHOLE_PATH:
                    self.check_refused(field + "\\runs", "must be an absolute path")
                    self.check_refused("C:\\runs\\" + lower, lower + " holds a whole path")
                else:
                    self.assertEqual(kind, placeholders.PER_RUN)
                    self.check_refused("{TEMP}\\" + field, field + " changes from run to run")
                    self.check_refused("{CACHE_DIR}\\x" + lower, lower + " changes from run to run")
        for template, folder in taken.items():
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            with self.subTest(template=template):
                exe = self.pack(extra=("--run-base", template))
                self.assertEqual(LauncherImage(exe).run_base(), template)
                run = self.launch(exe, env={"PROBE_EXIT": "5"}, report=True)
                self.assertEqual(run.exit_code, 5, run)
                run_dir, _, module_name = run.report["module"].rpartition("\\")
                self.assertEqual(module_name, "probe.dll")
                parent, _, name = run_dir.rpartition("\\")
                self.assertRegex(name, RUN_DIR_NAME)
                self.assertEqual(os.path.realpath(harness.unix_in_prefix(parent)).lower(), os.path.realpath(folder).lower())
                self.assertEqual(list(folder.iterdir()), [])

    def test_default_leaves_the_record_empty(self):
        # "{TEMP}" given is the default: the same bytes as without the option.
        default = self.pack()
        default = default.rename(self.dir / "default.exe")
        given = self.pack(extra=("--run-base", "{temp}"))
        self.assertEqual(LauncherImage(default).run_base(), "")
        self.assertEqual(given.read_bytes(), default.read_bytes())


if __name__ == "__main__":
    harness.unittest.main()
