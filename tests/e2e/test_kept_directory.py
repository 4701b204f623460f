"""Kept mode (exe --keep): the payload is unpacked once, into
<base>\\<name>_<16 hex digits of the payload's hash>, and later starts run
from there after checking the completion record against the files. First
starts unpack into a run directory of their own and rename it into place;
concurrent first starts leave one kept directory; an interrupted first
start leaves nothing that a later start uses; a damaged file is repaired in
place, and what the application wrote stays; another payload gets a
directory of its own, the old one goes once no run holds it, and what the
application wrote there moves along; a kept directory that others may change
is not used, nor, with the content check, one that holds what could change
what loads. Around and in the base, in TEMP and beside it lie canaries that
must survive every run, among them folders named like kept directories and
their discards that the launcher never made."""
import json
import os
import re
import shutil
import signal
import threading
import time
from pathlib import Path

import display_support
import harness
import messages
from harness import APPS, LauncherTestCase, launcher_processes, unix, win

KEPT_NAME = re.compile(r"^probe_[0-9a-f]{16}$")
# Named like kept directories and their discards, owner-only, with files
# and without, but made by someone else (no record of theirs): never touched.
FOREIGN_KEPT = "probe_0123456789abcdef"
FOREIGN = {
    FOREIGN_KEPT: {"data.bin": b"someone else's"},
    "probe_fedcba9876543210": {},
    "probe_0123456789abcdef.discard-mine": {"mine.txt": b"mine", "deeper/more.txt": b"more"},
    "probe_0123456789abcdef.discard-x": {},
}
RECORD = ".tarnwick-kept"
DATA = {"data.bin": bytes(range(256)) * 64, "sub\\deeper\\notes.txt": b"notes of the application\n"}
# What the application writes beside its files: a folder of its own, a file
# beside a payload file, a file in a payload folder.
WRITTEN = {"logs\\app.log": b"log line", "settings.ini": b"mine", "sub\\deeper\\cache.bin": b"cached"}
WRITE_ACTION = ";".join(["mkdir=%RUNDIR%logs"] + [f"write=%RUNDIR%{path}|{text.decode()}"
                                                  for path, text in WRITTEN.items()])


class KeptDirectory(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.dir / "base"
        self.canaries = {
            self.base / "keep.txt": b"keep",
            self.base / "notes" / "inner.txt": b"inner",
            self.base / "onefile_8_123456_BBBBBBBBBBB" / "data.txt": b"no marker",
            self.dir / "beside.txt": b"beside",
            self.temp / "in-temp.txt": b"in TEMP",
        }
        for name, files in FOREIGN.items():
            for rel, content in files.items():
                self.canaries[self.base / name / rel] = content
        for path, content in self.canaries.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)
        for name in FOREIGN:
            (self.base / name).mkdir(exist_ok=True)
            for folder in [self.base / name, *(p for p in (self.base / name).rglob("*") if p.is_dir())]:
                folder.chmod(0o700)

    def tearDown(self):
        for path, content in self.canaries.items():
            self.assertEqual(path.read_bytes(), content, path)
        for name, files in FOREIGN.items():
            found = sorted(str(p.relative_to(self.base / name)) for p in (self.base / name).rglob("*") if p.is_file())
            self.assertEqual(found, sorted(files), name)

    def pack_kept(self, files=None, extra=(), exe_name=None, runtime=None):
        """A kept-mode launcher of the program "probe"; under exe_name, a
        file of its own (another payload of the same program)."""
        exe = self.pack(dict(DATA, **(files or {})), extra=("--keep", "--run-base", win(self.base), *extra),
                        runtime=runtime)
        return exe.rename(self.dir / exe_name) if exe_name else exe

    def kept_dirs(self):
        return sorted(p for p in self.base.iterdir() if KEPT_NAME.match(p.name) and p.name not in FOREIGN)

    def leftovers(self):
        """What runs left in the base besides the canaries and kept directories."""
        canary_names = {"keep.txt", "notes", "onefile_8_123456_BBBBBBBBBBB", *FOREIGN}
        return sorted(p.name for p in self.base.iterdir()
                      if p.name not in canary_names and not KEPT_NAME.match(p.name))

    def run_kept(self, exe, code=5, env=None, **kw):
        run = self.launch(exe, env=dict(env or {}, PROBE_EXIT=str(code)), report=True, **kw)
        self.assertEqual(run.exit_code, code, run)
        return run

    def run_dir_of(self, run):
        return run.report["module"].rpartition("\\")[0]

    def check_in_kept(self, run):
        [kept] = self.kept_dirs()
        self.assertEqual(self.run_dir_of(run).lower(), win(kept).lower())
        return kept

    def file_state(self, kept):
        """(inode, mtime) of every file: what a start that unpacks changes."""
        return {str(p.relative_to(kept)): (p.stat().st_ino, p.stat().st_mtime_ns)
                for p in kept.rglob("*") if p.is_file()}

    def check_content(self, kept):
        self.assertEqual((kept / "data.bin").read_bytes(), DATA["data.bin"])
        self.assertEqual((kept / "sub" / "deeper" / "notes.txt").read_bytes(), DATA["sub\\deeper\\notes.txt"])
        self.assertEqual((kept / "probe.dll").read_bytes(), harness.PROBE.read_bytes())

    def launch_many(self, exe, count):
        runs = [None] * count

        def one(i):
            runs[i] = self.launch(exe, env={"PROBE_EXIT": str(10 + i)}, report=True)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for i, run in enumerate(runs):
            self.assertEqual(run.exit_code, 10 + i, run)
        return runs

    def test_first_start_then_later_starts(self):
        exe = self.pack_kept()
        first = self.run_kept(exe)
        kept = self.check_in_kept(first)
        # A first start unpacks and so needs a parent: the application runs in
        # its child. A later one removes nothing: the launcher's own process
        # becomes the application's.
        self.assertNotEqual(first.report["pid"], int(first.report["env"]["ZARVEL_ONEFILE_PARENT"]))
        self.check_content(kept)
        self.assertTrue((kept / RECORD).is_file())
        self.assertEqual(self.leftovers(), [])
        before = self.file_state(kept)
        for _ in range(2):
            later = self.run_kept(exe, code=6)
            self.assertEqual(self.check_in_kept(later), kept)
            self.assertEqual(later.report["pid"], int(later.report["env"]["ZARVEL_ONEFILE_PARENT"]))
            # Nothing was unpacked again.
            self.assertEqual(self.file_state(kept), before)
            self.assertEqual(self.leftovers(), [])
        # The application sees the same hand-off as in a per-run start.
        for variable in ("ZARVEL_ONEFILE_PARENT", "ZARVEL_ONEFILE_DIRECTORY", "ZARVEL_ORIGINAL_ARGV0"):
            self.assertIn(variable, later.report["env"])
        self.assertEqual(later.report["directory_long"].lower(), win(exe.parent).lower())
        self.assertEqual(list(self.temp.iterdir()), [self.temp / "in-temp.txt"])

    def test_later_start_runs_the_application_in_its_own_process(self):
        """A later start of a module becomes the application's process:
        console events are the application's, as for the program started
        directly (it survives Ctrl+C past the 5 s a parent would have given
        it, or ends on it with its own code, or by the system's default
        handling), a hard kill ends the start with nothing to repair, and a
        copy of the launcher that the application starts runs from the kept
        folder. The folder is never unpacked again and stays usable."""
        kinds = {"default": self.pack_kept(exe_name="probe-default.exe"), "--ctrl-c program": self.pack_kept(
            extra=("--ctrl-c", "program"), exe_name="probe-ctrl.exe")}
        cases = dict(harness.CTRL_C_CASES, **{"no handler": ("sleep=60000;mark={finished}", "direct", set()),
                                              "hard kill": ("sleep=60000;mark={finished}", None, set())})
        # The system's default handling, as the same probe started directly
        # as a program of its own meets it.
        report = self.dir / "direct.json"
        self.proc = self.start(harness.PROBE_PROGRAM, env={"PROBE_ACTION": "sleep=60000",
                                                           "PROBE_REPORT": win(report)})
        self.wait_for(report.exists, what="the program to start")
        os.killpg(self.proc.pid, signal.SIGINT)
        direct = self.end(self.proc).exit_code
        self.assertIsNotNone(direct)
        for i, (kind, exe) in enumerate(kinds.items()):
            kept = self.check_in_kept(self.run_kept(exe))
            before = self.file_state(kept)
            for j, (name, (actions, code, present)) in enumerate(cases.items()):
                with self.subTest(kind=kind, case=name):
                    marks, started = self.start_marked(exe, actions, f"{i}{j}")
                    self.assertEqual(started["pid"], int(started["env"]["ZARVEL_ONEFILE_PARENT"]))
                    if code is None:
                        harness.kill_hard(started["pid"])
                    else:
                        os.killpg(self.proc.pid, signal.SIGINT)
                    run = self.end(self.proc)
                    if code is not None:
                        self.assertEqual(run.exit_code, direct if code == "direct" else code, run)
                    self.assertEqual({m for m in marks if marks[m].exists()}, present)
                    self.assertEqual(harness.end_launcher_processes(exe), [])
                    self.assertEqual(self.check_in_kept(self.run_kept(exe, code=6)), kept)
                    self.assertEqual(self.file_state(kept), before)
                    self.assertEqual(self.leftovers(), [])
        nested = self.dir / "nested.json"
        run = self.run_kept(exe, env={"PROBE_ACTION": f"relaunch={win(exe)}|{win(nested)}"})
        inner = json.loads(nested.read_text())
        self.assertEqual(run.report["nested_exit"], 42)
        self.assertEqual(self.run_dir_of(run), inner["module"].rpartition("\\")[0])
        self.assertEqual(self.file_state(kept), before)

    def test_later_gui_start_makes_no_window_of_its_own(self):
        """A GUI launcher's later start, running the application in its own
        process, makes neither the end-of-session window nor the progress
        window, however long the application runs; its first start, which
        has a parent, watches the session's end (its window once a second has
        gone by)."""
        exe = self.pack(DATA, gui=True, extra=("--keep", "--run-base", win(self.base)))
        traces = {}
        for start in ("first", "later"):
            trace = self.dir / f"{start}.txt"
            run = self.launch(exe, env={"PROBE_ACTION": "sleep=2000", "PROBE_EXIT": "3"}, trace=trace)
            self.assertEqual(run.exit_code, 3, run)
            traces[start] = trace.read_text(errors="replace")
        # The window itself may take seconds in a fresh prefix (the session's
        # desktop starts with it): the watch is what tells.
        self.assertIn("session's end: watched", traces["first"])
        for line in ("session's end", "session window", "progress window"):
            self.assertNotIn(line, traces["later"])

    def test_default_base_is_the_programs_own_folder_in_the_cache(self):
        name = f"kept-default-{os.getpid()}"
        cache = harness.local_app_data()
        unix_base = cache / name
        self.addCleanup(harness.shutil.rmtree, unix_base, ignore_errors=True)
        beside = cache / f"{name}-beside.txt"
        self.addCleanup(beside.unlink, missing_ok=True)
        inside = unix_base / "canary.txt"
        unix_base.mkdir(parents=True)
        inside.write_bytes(b"in the base")
        beside.write_bytes(b"beside the base")
        exe = self.pack(DATA, name=name, extra=("--keep",))
        for _ in range(2):
            run = self.launch(exe, env={"PROBE_EXIT": "4"}, report=True)
            self.assertEqual(run.exit_code, 4, run)
        run_dir = self.run_dir_of(run)
        base, _, kept_name = run_dir.rpartition("\\")
        self.assertRegex(kept_name, "^" + re.escape(name) + r"_[0-9a-f]{16}$")
        cache_dir, _, base_name = base.rpartition("\\")
        self.assertEqual(base_name, name)
        self.assertTrue(cache_dir.lower().endswith("\\appdata\\local"), cache_dir)
        # The prefix's drive C: holds the user's profile.
        self.assertEqual(base[:3].upper(), "C:\\")
        self.assertEqual(unix_base, harness.unix_in_prefix(base))
        self.assertEqual(sorted(p.name for p in unix_base.iterdir()), sorted([kept_name, "canary.txt"]))
        self.assertEqual((inside.read_bytes(), beside.read_bytes()), (b"in the base", b"beside the base"))

    def test_ten_first_starts_at_once(self):
        exe = self.pack_kept()
        runs = self.launch_many(exe, 10)
        [kept] = self.kept_dirs()
        self.check_content(kept)
        # Each run ran from the kept directory, or from its own complete copy.
        for run in runs:
            run_dir = self.run_dir_of(run)
            self.assertTrue(run_dir.lower() == win(kept).lower() or "\\onefile_" in run_dir, run_dir)
        self.assertEqual(self.leftovers(), [])

    def test_ten_later_starts_at_once(self):
        exe = self.pack_kept()
        kept = self.check_in_kept(self.run_kept(exe))
        before = self.file_state(kept)
        for run in self.launch_many(exe, 10):
            self.assertEqual(self.check_in_kept(run), kept)
        self.assertEqual(self.file_state(kept), before)
        self.assertEqual(self.leftovers(), [])

    def test_damaged_file_is_repaired(self):
        exe = self.pack_kept()
        # (case, what is done to the kept directory)
        cases = [
            ("removed", lambda k: (k / "data.bin").unlink()),
            ("truncated", lambda k: os.truncate(k / "data.bin", 100)),
            ("another size", lambda k: (k / "sub" / "deeper" / "notes.txt").write_bytes(b"x" * 7)),
            ("module removed", lambda k: (k / "probe.dll").unlink()),
            ("record removed", lambda k: (k / RECORD).unlink()),
        ]
        for case, damage in cases:
            with self.subTest(case=case):
                kept = self.check_in_kept(self.run_kept(exe))
                damage(kept)
                self.assertEqual(self.check_in_kept(self.run_kept(exe)), kept)
                self.check_content(kept)
                self.assertEqual(self.leftovers(), [])

    def test_content_check(self):
        # Same size and time, other content: only the content check sees it.
        for option, repaired in ((), False), (("--keep-check-content",), True):
            with self.subTest(option=option):
                for kept in self.kept_dirs():
                    harness.shutil.rmtree(kept)
                exe = self.pack_kept(extra=option)
                kept = self.check_in_kept(self.run_kept(exe))
                target = kept / "data.bin"
                stat = target.stat()
                target.write_bytes(b"\xff" * stat.st_size)
                os.utime(target, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                self.run_kept(exe)
                self.assertEqual(target.read_bytes() == DATA["data.bin"], repaired)
                self.assertEqual(self.leftovers(), [])

    def test_new_payload_gets_its_own_directory(self):
        old_exe = self.pack_kept()
        old = self.check_in_kept(self.run_kept(old_exe))
        # The old payload's run holds its directory while the new one starts.
        go = self.dir / "go"
        started = self.dir / "started"
        proc = self.start(old_exe, env={"PROBE_EXIT": "7", "PROBE_ACTION": f"mark={win(started)};wait={win(go)}"})
        self.proc = proc
        self.wait_for(started.exists, 60, "the old payload's run to start")
        new_exe = self.pack_kept(files={"data.bin": b"the new payload"})
        new_run = self.run_kept(new_exe)
        new = self.run_dir_of(new_run)
        self.assertNotEqual(new.lower(), win(old).lower())
        self.assertTrue(old.is_dir(), "removed under a running application")
        go.write_bytes(b"")
        self.assertEqual(self.end(proc).exit_code, 7)
        # Unused now: the next start of the new payload removes it.
        self.run_kept(new_exe)
        self.assertFalse(old.exists())
        self.assertEqual(len(self.kept_dirs()), 1)
        self.assertEqual(self.leftovers(), [])

    def test_directory_others_may_change_is_not_used(self):
        exe = self.pack_kept()
        kept = self.check_in_kept(self.run_kept(exe))
        before = self.file_state(kept)
        # Wine reads other users' mode bits back as access for Everyone.
        kept.chmod(0o777)
        run = self.run_kept(exe, code=9)
        self.assertEqual(run.stderr, messages.kept_directory_not_used(win(kept)))
        run_dir = self.run_dir_of(run)
        self.assertRegex(run_dir.rpartition("\\")[2], r"^onefile_")
        self.assertEqual(self.file_state(kept), before)
        self.assertEqual(self.leftovers(), [])
        kept.chmod(0o700)

    def test_hard_kill_during_first_start(self):
        """A first start killed while it unpacks (held there by the gated
        stub) leaves no kept directory; the next start makes a complete one
        and sweeps what the killed one left."""
        pattern = bytes(range(251)) * 4200
        big = {f"big{i:02}.bin": bytes([i]) + pattern for i in range(64)}
        exe = self.pack_kept(files=big, runtime=harness.GATED_RUNTIME)
        gate = self.dir / "gate"
        gate.mkdir()
        proc = self.start(exe, env={"PROBE_EXIT": "5", "TARNWICK_UNPACK_GATE": win(gate)})
        self.proc = proc
        self.wait_for((gate / "held-1").exists, 60, "the first start to stop while it unpacks")
        self.assertTrue(self.unfinished_dirs())
        self.assertTrue(harness.end_launcher_processes(exe))
        self.end(proc)
        self.assertEqual(self.kept_dirs(), [])
        run = self.run_kept(exe)
        kept = self.check_in_kept(run)
        for name, content in big.items():
            self.assertEqual((kept / name).read_bytes(), content)
        self.assertEqual(self.leftovers(), [])

    def unfinished_dirs(self):
        """First starts' folders in the base, not yet moved into place."""
        return [p for p in self.base.iterdir()
                if p.name.startswith("onefile_") and p.is_dir() and p.name != "onefile_8_123456_BBBBBBBBBBB"]

    def test_first_start_interrupted_at_each_phase(self):
        """Ctrl+C and a hard kill as each sign of a first start's progress
        shows (files being unpacked; the record written; the folder moved
        into place), then a normal start: it runs from a complete kept
        directory, and nothing of the interrupted start is left."""
        pattern = bytes(range(251)) * 4200
        big = {f"big{i:02}.bin": bytes([i]) + pattern for i in range(48)}
        exe = self.pack_kept(files=big)
        signs = {
            "unpacking": lambda: any(any(d.iterdir()) for d in self.unfinished_dirs()),
            # The move follows the record at once: seen late, the event
            # lands as the child starts.
            "record written": lambda: any((d / RECORD).exists() for d in self.unfinished_dirs()) or self.kept_dirs(),
            "moved into place": self.kept_dirs,
        }
        for phase, sign in signs.items():
            for how in ("Ctrl+C", "hard kill"):
                with self.subTest(phase=phase, how=how):
                    for kept in self.kept_dirs():
                        shutil.rmtree(kept)
                    proc = self.start(exe, env={"PROBE_EXIT": "5"})
                    self.proc = proc
                    deadline = time.monotonic() + 60
                    while proc.poll() is None and not sign() and time.monotonic() < deadline:
                        time.sleep(0.002)
                    if proc.poll() is None:
                        os.killpg(proc.pid, signal.SIGINT if how == "Ctrl+C" else signal.SIGKILL)
                    self.end(proc)
                    self.assertEqual(harness.end_launcher_processes(exe), [])
                    run = self.run_kept(exe)
                    kept = self.check_in_kept(run)
                    self.check_content(kept)
                    for name, content in big.items():
                        self.assertEqual((kept / name).read_bytes(), content, name)
                    self.assertEqual(self.leftovers(), [])


    # -- what the application wrote --------------------------------------
    def written(self, kept):
        return {rel: (kept / rel.replace("\\", "/")).read_bytes() for rel in WRITTEN
                if (kept / rel.replace("\\", "/")).is_file()}

    def test_repair_keeps_what_the_application_wrote(self):
        """Each kind of damage is repaired in place: the payload's files are
        the payload's again, and every file the application wrote is still
        there, byte for byte."""
        def newer_time(kept):
            stat = (kept / "data.bin").stat()
            os.utime(kept / "data.bin", ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**10))

        def record_folder(kept, files=()):
            (kept / RECORD).unlink()
            (kept / RECORD).mkdir()
            for name in files:
                (kept / RECORD / name).write_bytes(b"put there by hand")

        def read_only_record_and_damage(kept):
            (kept / RECORD).chmod(0o444)
            (kept / "data.bin").unlink()

        damages = [
            ("a newer time, the same content", newer_time),
            ("another size", lambda k: (k / "sub" / "deeper" / "notes.txt").write_bytes(b"x" * 7)),
            ("a payload file removed", lambda k: (k / "data.bin").unlink()),
            ("the module removed", lambda k: (k / "probe.dll").unlink()),
            ("the record removed", lambda k: (k / RECORD).unlink()),
            ("the record replaced by a folder", record_folder),
            ("the record replaced by a folder with a file", lambda k: record_folder(k, ["inside.txt"])),
            ("a read-only record, and damage", read_only_record_and_damage),
            ("the application rewrote a payload file", None),
        ]
        # What a changed payload file held is the user's: kept beside it.
        changed = {"another size": ("sub\\deeper\\notes.txt", b"x" * 7),
                   "the application rewrote a payload file": ("data.bin", b"changed")}
        exe = self.pack_kept()
        for case, damage in damages:
            with self.subTest(case=case):
                for kept in self.kept_dirs():
                    shutil.rmtree(kept)
                action = WRITE_ACTION + (";write=%RUNDIR%data.bin|changed" if damage is None else "")
                kept = self.check_in_kept(self.run_kept(exe, env={"PROBE_ACTION": action}))
                self.assertEqual(self.written(kept), WRITTEN)
                if damage is not None:
                    damage(kept)
                run = self.run_kept(exe)
                self.assertEqual(self.check_in_kept(run), kept)
                if case in changed:
                    rel, content = changed[case]
                    copy = rel + ".user-changed"
                    self.assertEqual((kept / copy.replace("\\", "/")).read_bytes(), content)
                    self.assertEqual(run.stderr, messages.user_copy_kept(f"{win(kept)}\\{rel}",
                                                                         f"{win(kept)}\\{copy}"))
                else:
                    self.assertNotIn("Warning", run.stderr)
                    self.assertEqual(list(kept.rglob("*.user-changed*")), [])
                self.check_content(kept)
                self.assertEqual(self.written(kept), WRITTEN)
                if case.endswith("with a file"):
                    self.assertEqual((kept / (RECORD + ".moved-1") / "inside.txt").read_bytes(), b"put there by hand")
                # Repaired for good: the next start finds nothing to do.
                before = self.file_state(kept)
                self.assertEqual(self.check_in_kept(self.run_kept(exe)), kept)
                self.assertEqual(self.file_state(kept), before)
                self.assertEqual(self.leftovers(), [])

    def test_a_payload_file_rewritten_at_every_run_is_kept_once(self):
        """The application writes the same text into a payload file at
        every run: each start repairs it, and keeps the user's copy beside
        it once, said once."""
        exe = self.pack_kept()
        rewrite = {"PROBE_ACTION": "write=%RUNDIR%data.bin|rewritten"}
        kept = self.check_in_kept(self.run_kept(exe, env=rewrite))
        said = [self.run_kept(exe, env=rewrite).stderr for _ in range(3)]
        self.assertIn("data.bin.user-changed", said[0])
        self.assertEqual(said[1:], ["", ""])
        self.assertEqual(sorted(p.name for p in kept.glob("data.bin*")), ["data.bin", "data.bin.user-changed"])
        self.assertEqual((kept / "data.bin.user-changed").read_bytes(), b"rewritten")
        self.assertEqual(self.leftovers(), [])

    def test_kept_directory_that_cannot_be_repaired_is_named(self):
        """Damaged while a run holds it: the next start says so, with the
        reason, and runs from a fresh run directory; once no run holds it, a
        start repairs it."""
        exe = self.pack_kept()
        kept = self.check_in_kept(self.run_kept(exe, env={"PROBE_ACTION": WRITE_ACTION}))
        go = self.dir / "go"
        started = self.dir / "started"
        self.proc = self.start(exe, env={"PROBE_EXIT": "7", "PROBE_ACTION": f"mark={win(started)};wait={win(go)}"})
        self.wait_for(started.exists, 60, "the holding run to start")
        (kept / "data.bin").unlink()
        run = self.run_kept(exe, code=8)
        self.assertRegex(run.stderr, messages.system_error_line(messages.kept_directory_not_repaired(win(kept))))
        self.assertRegex(self.run_dir_of(run).rpartition("\\")[2], r"^onefile_")
        go.write_bytes(b"")
        self.assertEqual(self.end(self.proc).exit_code, 7)
        run = self.run_kept(exe)
        self.assertEqual(self.check_in_kept(run), kept)
        self.assertNotIn("Warning", run.stderr)
        self.check_content(kept)
        self.assertEqual(self.written(kept), WRITTEN)
        self.assertEqual(self.leftovers(), [])

    def test_new_payload_carries_what_the_application_wrote(self):
        """The files the application wrote in the old payload's directory
        move into the new one's; one whose name the new payload uses itself
        stays in the old directory, which keeps nothing else, and the start
        says so once."""
        old_exe = self.pack_kept()
        old = self.check_in_kept(self.run_kept(old_exe, env={"PROBE_ACTION": WRITE_ACTION}))
        new_exe = self.pack_kept(files={"data.bin": b"the new payload"})
        new = Path(unix(self.run_dir_of(self.run_kept(new_exe))))
        self.assertFalse(old.exists())
        self.assertEqual(self.written(new), WRITTEN)
        self.assertEqual((new / "data.bin").read_bytes(), b"the new payload")
        # Back to the old payload, which ships a settings.ini of its own.
        third_exe = self.pack_kept(files={"settings.ini": b"the payload's settings"})
        run = self.run_kept(third_exe)
        third = Path(unix(self.run_dir_of(run)))
        self.assertEqual((third / "settings.ini").read_bytes(), b"the payload's settings")
        self.assertEqual({k: v for k, v in self.written(third).items() if k != "settings.ini"},
                         {k: v for k, v in WRITTEN.items() if k != "settings.ini"})
        self.assertEqual(sorted(str(p.relative_to(new)) for p in new.rglob("*") if p.is_file()), ["settings.ini"])
        self.assertEqual((new / "settings.ini").read_bytes(), WRITTEN["settings.ini"])
        self.assertEqual(run.stderr, messages.written_files_left(win(new)))
        # Said once: that folder is no longer one of the launcher's.
        self.assertEqual(self.run_kept(third_exe).stderr, "")
        self.assertTrue((new / "settings.ini").is_file())

    def test_foreign_folders_named_like_kept_ones_are_left_alone(self):
        """Through first and later starts, a repair and both payloads taking
        each other's place (the folders and their files are checked when
        the test ends)."""
        old_exe = self.pack_kept(exe_name="old.exe")
        old = self.check_in_kept(self.run_kept(old_exe))
        self.run_kept(old_exe)
        (old / "data.bin").unlink()
        self.run_kept(old_exe)
        new_exe = self.pack_kept(files={"data.bin": b"the new payload"})
        self.run_kept(new_exe)
        self.run_kept(old_exe)
        self.assertEqual(self.kept_dirs(), [old])
        self.assertEqual(self.leftovers(), [])

    def test_links_inside_are_never_followed(self):
        """A link (here a Unix symbolic link, which Wine shows only as what it
        points to) in place of a payload folder, or beside the payload as if
        the application had written it: a repair writes nothing through it,
        taking another payload's directory apart deletes nothing through
        it, carrying moves nothing from behind it."""
        outside = self.dir / "outside"
        outside_files = {"deeper/notes.txt": b"outside, not the payload's", "other.txt": b"outside"}
        for rel, content in outside_files.items():
            (outside / rel).parent.mkdir(parents=True, exist_ok=True)
            (outside / rel).write_bytes(content)

        def check_outside():
            found = {str(p.relative_to(outside)): p.read_bytes() for p in outside.rglob("*") if p.is_file()}
            self.assertEqual(found, outside_files)

        old_exe = self.pack_kept(exe_name="old.exe")
        kept = self.check_in_kept(self.run_kept(old_exe))
        shutil.rmtree(kept / "sub")
        (kept / "sub").symlink_to(outside, target_is_directory=True)
        (kept / "linked-by-the-application").symlink_to(outside, target_is_directory=True)
        # The repair refuses to write through the link, and says so.
        run = self.run_kept(old_exe)
        self.assertIn(messages.kept_directory_not_repaired(win(kept)), run.stderr)
        check_outside()
        # Another payload takes it apart: nothing through the link goes.
        new_exe = self.pack_kept(files={"data.bin": b"the new payload"})
        new = Path(unix(self.run_dir_of(self.run_kept(new_exe))))
        check_outside()
        self.assertTrue((kept / "sub").is_symlink())
        self.assertFalse((new / "linked-by-the-application").exists())
        self.assertEqual(self.leftovers(), [])

    # -- what runs is the payload ----------------------------------------
    def test_content_check_refuses_what_could_change_what_loads(self):
        """A version.dll planted beside a module that imports it, with the
        loader told to prefer it: with the content check it does not run
        (the start warns and unpacks afresh); without, it does (what the
        README says is not checked)."""
        planted = APPS / "planted" / "version.dll"
        prefer = {"WINEDLLOVERRIDES": "version=n,b"}
        for option, code in (("--keep-check-content",), 0), ((), 42):
            with self.subTest(option=option):
                for kept in self.kept_dirs():
                    shutil.rmtree(kept)
                exe = self.pack({"needs_version.dll": APPS / "needs_version.dll"}, module="needs_version.dll",
                                extra=("--keep", "--run-base", win(self.base), *option))
                self.assertEqual(self.launch(exe).exit_code, 0)
                [kept] = self.kept_dirs()
                shutil.copyfile(planted, kept / "version.dll")
                run = self.launch(exe, wine_env=prefer)
                self.assertEqual(run.exit_code, code, run)
                if option:
                    self.assertEqual(run.stderr, messages.kept_directory_stranger(win(kept), "version.dll"))
                # Nothing of the kept directory was removed.
                self.assertTrue((kept / "version.dll").is_file())
                self.assertEqual(self.leftovers(), [])

    def test_content_check_tells_data_from_what_loads(self):
        """With the content check, files the application writes keep the
        kept directory in use; what the loader could take, in the payload's
        folders, does not."""
        image = APPS / "planted" / "version.dll"
        cases = [
            ("a log", "app.log", b"log line", None),
            ("a settings file in a folder of its own", "conf/settings.ini", b"[x]", None),
            ("an image under any name", "sub/plugin.pyd", image, "sub\\plugin.pyd"),
            # The application's own folders are its data, whatever they hold.
            ("an image in a folder of its own", "plugins/more/x.bin", image, None),
            ("a DLL copied into a folder of its own in a payload folder", "sub/cache/copy.dll", image, None),
            ("its settings", "user.config", b"<configuration/>", None),
            ("a user's copy of a payload file", "probe.dll.user-changed", image, None),
            ("a manifest beside the module", "probe.dll.manifest", b"<assembly/>", "probe.dll.manifest"),
            ("a configuration beside a module", "probe.dll.config", b"<configuration/>", "probe.dll.config"),
            ("a redirection file", "probe.exe.local", b"", "probe.exe.local"),
            ("a redirection folder", "probe.exe.local/", None, "probe.exe.local"),
        ]
        exe = self.pack_kept(extra=("--keep-check-content",))
        for case, rel, content, stranger in cases:
            with self.subTest(case=case):
                for kept in self.kept_dirs():
                    shutil.rmtree(kept)
                kept = self.check_in_kept(self.run_kept(exe))
                target = kept / rel
                target.parent.mkdir(parents=True, exist_ok=True)
                if content is None:
                    target.mkdir()
                elif isinstance(content, Path):
                    shutil.copyfile(content, target)
                else:
                    target.write_bytes(content)
                run = self.run_kept(exe)
                if stranger is None:
                    self.assertEqual(self.check_in_kept(run), kept)
                    self.assertEqual(run.stderr, "")
                else:
                    self.assertRegex(self.run_dir_of(run).rpartition("\\")[2], r"^onefile_")
                    self.assertIn(messages.kept_directory_stranger(win(kept), stranger), run.stderr)
                self.assertTrue(target.exists())
                self.assertEqual(self.leftovers(), [])

    # -- the content check on every way in --------------------------------
    def test_content_check_holds_after_a_repair(self):
        """A planted version.dll, which the loader is told to prefer, keeps
        a start from the kept directory; then the folder needs a repair
        (a payload file's time changed, its record deleted or damaged): the
        repairing start checks it the same way, and the planted code (exit
        42) never runs."""
        planted = APPS / "planted" / "version.dll"
        prefer = {"WINEDLLOVERRIDES": "version=n,b"}

        def newer_time(kept):
            stat = (kept / "data.bin").stat()
            os.utime(kept / "data.bin", ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**10))

        damages = [
            ("a payload file's time", newer_time),
            ("the record deleted", lambda k: (k / RECORD).unlink()),
            ("the record damaged", lambda k: (k / RECORD).write_bytes(b"TWKEPT3\0damaged")),
        ]
        exe = self.pack({"needs_version.dll": APPS / "needs_version.dll", "data.bin": DATA["data.bin"]},
                        module="needs_version.dll",
                        extra=("--keep", "--run-base", win(self.base), "--keep-check-content"))
        for case, damage in damages:
            with self.subTest(case=case):
                for kept in self.kept_dirs():
                    shutil.rmtree(kept)
                self.assertEqual(self.launch(exe).exit_code, 0)
                [kept] = self.kept_dirs()
                shutil.copyfile(planted, kept / "version.dll")
                warning = messages.kept_directory_stranger(win(kept), "version.dll")
                run = self.launch(exe, wine_env=prefer)
                self.assertEqual(run.exit_code, 0, run)
                self.assertIn(warning, run.stderr)
                damage(kept)
                run = self.launch(exe, wine_env=prefer)
                self.assertEqual(run.exit_code, 0, run)
                self.assertIn(warning, run.stderr)
                self.assertEqual(run.stderr.count("Warning"), 1, run.stderr)
                self.assertTrue((kept / "version.dll").is_file())
                self.assertEqual(self.leftovers(), [])

    def test_content_check_leaves_the_applications_data_in_use(self):
        """With the content check, an application that writes its settings,
        copies DLLs into folders of its own, holds a lock file and a payload
        file open without sharing them, and makes links: ten later starts
        (while it still runs) all run from the kept folder, and every file
        of the application's is there afterwards."""
        image = harness.PROBE.read_bytes()
        outside = self.dir / "outside"
        outside.mkdir()
        (outside / "elsewhere.txt").write_bytes(b"elsewhere")
        exe = self.pack_kept(files={"plugins\\readme.txt": b"plugins go here"}, extra=("--keep-check-content",))
        actions = ["write=%RUNDIR%user.config|<configuration/>", "mkdir=%RUNDIR%plugins\\cache",
                   "mkdir=%RUNDIR%logs", "write=%RUNDIR%logs\\app.log|log line"]
        kept = self.check_in_kept(self.run_kept(exe, env={"PROBE_ACTION": ";".join(actions)}))
        # What the application copies and links, as it would.
        written = {"user.config": b"<configuration/>", "logs/app.log": b"log line",
                   "plugins/cache/copy.dll": image, "logs/old-version.dll": image}
        for rel in ("plugins/cache/copy.dll", "logs/old-version.dll"):
            (kept / rel).write_bytes(image)
        (kept / "shared-folder").symlink_to(outside, target_is_directory=True)
        (kept / "latest.log").symlink_to(kept / "logs" / "app.log")
        go = self.dir / "go"
        started = self.dir / "started"
        holding = ["hold=%RUNDIR%app.lock", "hold=%RUNDIR%data.bin", f"mark={win(started)}", f"wait={win(go)}"]
        self.proc = self.start(exe, env={"PROBE_EXIT": "7", "PROBE_ACTION": ";".join(holding)})
        self.wait_for(started.exists, 60, "the holding run to start")
        for number in range(10):
            run = self.run_kept(exe, code=number)
            self.assertEqual(self.check_in_kept(run), kept, (number, run))
            self.assertEqual(run.stderr, "", (number, run))
        go.write_bytes(b"")
        self.assertEqual(self.end(self.proc).exit_code, 7)
        for rel, content in written.items():
            self.assertEqual((kept / rel).read_bytes(), content, rel)
        self.assertTrue((kept / "app.lock").is_file())
        self.assertTrue((kept / "shared-folder").is_symlink())
        self.assertTrue((kept / "latest.log").is_symlink())
        self.assertEqual((outside / "elsewhere.txt").read_bytes(), b"elsewhere")
        self.check_content(kept)
        self.assertEqual(self.leftovers(), [])

    # -- what the user changed ---------------------------------------------
    def test_version_change_keeps_what_the_user_changed(self):
        """Version 1 ships config.ini, which the application edits; version
        2 ships no config.ini (the edited one is carried over as it is), or
        a new default of its own (the edited one is kept beside it, and the
        start says so once)."""
        for ships in (False, True):
            with self.subTest(new_version_ships_it=ships):
                for kept in self.kept_dirs():
                    shutil.rmtree(kept)
                v1 = self.pack_kept(files={"config.ini": b"default of version 1"}, extra=("--version", "1.0.0.0"),
                                    exe_name="v1.exe")
                old = self.check_in_kept(self.run_kept(v1, env={"PROBE_ACTION": "write=%RUNDIR%config.ini|edited"}))
                # The packed folder anew: version 2's holds only its own files.
                shutil.rmtree(self.dir / "probe.app")
                v2_files = {"data.bin": b"version 2", **({"config.ini": b"default of version 2"} if ships else {})}
                v2 = self.pack_kept(files=v2_files, extra=("--version", "2.0.0.0"))
                run = self.run_kept(v2)
                new = self.check_in_kept(run)
                self.assertFalse(old.exists())
                if ships:
                    self.assertEqual((new / "config.ini").read_bytes(), b"default of version 2")
                    self.assertEqual((new / "config.ini.user-changed").read_bytes(), b"edited")
                    self.assertEqual(run.stderr, messages.user_copy_kept(f"{win(new)}\\config.ini",
                                                                         f"{win(new)}\\config.ini.user-changed"))
                else:
                    self.assertEqual((new / "config.ini").read_bytes(), b"edited")
                    self.assertEqual(run.stderr, "")
                # Said once; nothing changes at the next start.
                before = self.file_state(new)
                self.assertEqual(self.run_kept(v2).stderr, "")
                self.assertEqual(self.file_state(new), before)
                self.assertEqual(self.leftovers(), [])

    def test_update_while_the_old_version_runs(self):
        """Version 2 starts while version 1 runs, and its application makes
        the data folder that version 1's already has: once version 1 has
        ended, the next start of version 2 merges the folder, file by file,
        and the old folder goes."""
        v1 = self.pack_kept(extra=("--version", "1.0.0.0"), exe_name="v1.exe")
        document = "mkdir=%RUNDIR%data;write=%RUNDIR%data\\user-document.txt|the user's document"
        old = self.check_in_kept(self.run_kept(v1, env={"PROBE_ACTION": document}))
        go = self.dir / "go"
        started = self.dir / "started"
        self.proc = self.start(v1, env={"PROBE_EXIT": "7", "PROBE_ACTION": f"mark={win(started)};wait={win(go)}"})
        self.wait_for(started.exists, 60, "version 1 to start")
        v2 = self.pack_kept(files={"data.bin": b"version 2"}, extra=("--version", "2.0.0.0"))
        run = self.run_kept(v2, env={"PROBE_ACTION": "mkdir=%RUNDIR%data;write=%RUNDIR%data\\v2.txt|version 2's"})
        new = Path(unix(self.run_dir_of(run)))
        self.assertTrue(old.is_dir(), "taken apart under a running application")
        go.write_bytes(b"")
        self.assertEqual(self.end(self.proc).exit_code, 7)
        run = self.run_kept(v2)
        self.assertEqual(run.stderr, "")
        self.assertFalse(old.exists())
        self.assertEqual(self.check_in_kept(run), new)
        self.assertEqual((new / "data" / "user-document.txt").read_bytes(), b"the user's document")
        self.assertEqual((new / "data" / "v2.txt").read_bytes(), b"version 2's")
        self.assertEqual(self.leftovers(), [])

    # -- one program's folders ---------------------------------------------
    def test_each_program_and_version_keeps_its_own_folder(self):
        """Version 2, then version 1, then version 2 again: the older one
        never takes the newer one's folder apart, and the newer one finds
        its folder as it left it. Two products packed with the same name
        (told apart by --program-id), started in turn: each keeps its own
        folder and its own data, and nothing is unpacked after the first
        start of each."""
        v2 = self.pack_kept(files={"data.bin": b"version 2"}, extra=("--version", "2.0.0.0"), exe_name="v2.exe")
        v1 = self.pack_kept(extra=("--version", "1.0.0.0"), exe_name="v1.exe")
        newer = Path(unix(self.run_dir_of(self.run_kept(v2, env={"PROBE_ACTION": "write=%RUNDIR%v2.db|v2"}))))
        newer_state = self.file_state(newer)
        older = Path(unix(self.run_dir_of(self.run_kept(v1))))
        self.assertNotEqual(older, newer)
        self.assertEqual(self.file_state(newer), newer_state)
        self.assertEqual(Path(unix(self.run_dir_of(self.run_kept(v2)))), newer)
        self.assertEqual(self.file_state(newer), newer_state)
        for kept in self.kept_dirs():
            shutil.rmtree(kept)

        products = {
            "a": self.pack_kept(extra=("--program-id", "Company A probe"), exe_name="a.exe"),
            "b": self.pack_kept(files={"data.bin": b"product B"}, extra=("--program-id", "Company B probe"),
                                exe_name="b.exe"),
        }
        folders = {}
        states = {}
        for round_number in range(3):
            for product, exe in products.items():
                env = {"PROBE_ACTION": f"write=%RUNDIR%app-{product}.db|{product}"} if round_number == 0 else {}
                run = self.run_kept(exe, env=env)
                self.assertEqual(run.stderr, "", run)
                folder = Path(unix(self.run_dir_of(run)))
                self.assertEqual(folders.setdefault(product, folder), folder, (round_number, product))
                if round_number == 0:
                    states[product] = self.file_state(folder)
            for product, folder in folders.items():
                self.assertEqual(self.file_state(folder), states[product], (round_number, product))
        self.assertNotEqual(folders["a"], folders["b"])
        self.assertEqual(sorted(p.name for p in folders["a"].glob("app-*.db")), ["app-a.db"])
        self.assertEqual(sorted(p.name for p in folders["b"].glob("app-*.db")), ["app-b.db"])
        self.assertEqual(self.leftovers(), [])

    def test_no_record_is_made_through_a_link(self):
        """A dangling link in the record's place: the repair makes nothing
        where it points, says that it cannot repair the folder, and the run
        goes on from a fresh run directory."""
        outside = self.dir / "outside"
        outside.mkdir()
        exe = self.pack_kept()
        kept = self.check_in_kept(self.run_kept(exe))
        (kept / RECORD).unlink()
        (kept / RECORD).symlink_to(outside / "made-through-the-link")
        run = self.run_kept(exe)
        self.assertIn(messages.kept_directory_not_repaired(win(kept)), run.stderr)
        self.assertRegex(self.run_dir_of(run).rpartition("\\")[2], r"^onefile_")
        self.assertEqual(list(outside.iterdir()), [])
        self.assertTrue((kept / RECORD).is_symlink())
        self.check_content(kept)
        self.assertEqual(self.leftovers(), [])

    # -- many starts -----------------------------------------------------
    def test_two_payloads_started_together(self):
        """Two payloads of one program, started together round after round:
        each start places, repairs, takes apart or holds without getting in
        another's way, and every run ends with its own exit code."""
        exes = [self.pack_kept(exe_name="one.exe"), self.pack_kept(files={"data.bin": b"the other payload"})]
        for round_number in range(4):
            runs = {}

            def one(i):
                # A copy of its own, traced to a file of its own, so that a
                # run that Wine lost can be told apart from the others.
                copy = self.dir / f"round{round_number}-{i}.exe"
                os.link(exes[i % 2], copy)
                runs[i] = self.launch(copy, env={"PROBE_EXIT": str(20 + i)}, report=True,
                                      trace=self.dir / f"round{round_number}-{i}.trace")

            threads = [threading.Thread(target=one, args=(i,)) for i in range(6)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            for i, run in sorted(runs.items()):
                self.assertEqual(run.exit_code, 20 + i, (round_number, i, run))
                self.assertEqual(run.stderr, "", (round_number, i, run))
            self.assertEqual(self.leftovers(), [])

class KeptNotice(LauncherTestCase):
    """A GUI launcher started from the desktop has nowhere to warn: a start
    that does not use its kept directory shows why in a message box, titled
    with the program's name, before the application begins; a start that
    uses it shows none. In a prefix and under an X server of its own."""
    PREFIX = harness.BUILD / "wineprefix-kept-notice"

    @classmethod
    def setUpClass(cls):
        display_support.start_display_for(cls, cls.PREFIX)

    def test_gui_start_that_does_not_use_the_kept_directory_says_why(self):
        base = self.dir / "base"
        canary = base / "keep.txt"
        canary.parent.mkdir()
        canary.write_bytes(b"keep")
        exe = self.pack(DATA, gui=True, name="Keeper",
                        extra=("--keep", "--run-base", win(base), "--keep-check-content"))
        began = self.dir / "began"
        for start in ("first", "later"):
            proc = display_support.start_in_prefix(self, exe, {"PROBE_ACTION": f"mark={win(began)}"},
                                                   null_std="in,out,err")
            self.proc = proc
            proc.wait(timeout=120)
            self.assertTrue(began.exists(), start)
            self.assertNotIn("Keeper", display_support.top_level_windows(self.display))
            began.unlink()
        [kept] = base.glob("Keeper_*")
        (kept / "version.dll").write_bytes(harness.PROBE.read_bytes())
        proc = display_support.start_in_prefix(self, exe, {"PROBE_ACTION": f"mark={win(began)}"},
                                               null_std="in,out,err")
        self.proc = proc
        self.wait_for(lambda: display_support.top_level_windows(self.display).get("Keeper"), timeout=60,
                      what="the message box")
        self.assertFalse(began.exists(), "the application began before the message box was closed")
        self.assertEqual(sorted(p.name for p in base.iterdir()), sorted([kept.name, "keep.txt"]))
        harness.end_launcher_processes(exe)
        proc.wait(timeout=60)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=30, what="no process of the run")
        self.assertEqual(canary.read_bytes(), b"keep")
        self.assertTrue((kept / "version.dll").is_file())


if __name__ == "__main__":
    harness.unittest.main()
