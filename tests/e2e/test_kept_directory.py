"""Kept mode (exe --keep): the payload is unpacked once, into
<base>\\<name>_<16 hex digits of the payload's hash>, and later starts run
from there after checking the completion record against the files. First
starts unpack into a run directory of their own and rename it into place;
concurrent first starts leave one kept directory; an interrupted first
start leaves nothing that a later start uses; a damaged file is repaired;
another payload gets a directory of its own and the old one goes once no
run holds it; a kept directory that others may change is not used. Around
the base lie canaries that must survive every run."""
import os
import re
import shutil
import signal
import threading
import time
from pathlib import Path

import harness
from harness import LauncherTestCase, win

KEPT_NAME = re.compile(r"^probe_[0-9a-f]{16}$")
# Named like a kept directory, but made by someone else (no record, not
# private): never touched.
FOREIGN_KEPT = "probe_0123456789abcdef"
RECORD = ".tarnwick-kept"
DATA = {"data.bin": bytes(range(256)) * 64, "sub\\deeper\\notes.txt": b"notes of the application\n"}


class KeptDirectory(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.dir / "base"
        self.canaries = {
            self.base / "keep.txt": b"keep",
            self.base / "notes" / "inner.txt": b"inner",
            self.base / "onefile_8_123456_BBBBBBBBBBB" / "data.txt": b"no marker",
            self.base / FOREIGN_KEPT / "data.bin": b"someone else's",
            self.dir / "beside.txt": b"beside",
        }
        for path, content in self.canaries.items():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(content)

    def tearDown(self):
        for path, content in self.canaries.items():
            self.assertEqual(path.read_bytes(), content, path)

    def pack_kept(self, files=None, extra=()):
        return self.pack(dict(DATA, **(files or {})), extra=("--keep", "--run-base", win(self.base), *extra))

    def kept_dirs(self):
        return sorted(p for p in self.base.iterdir() if KEPT_NAME.match(p.name) and p.name != FOREIGN_KEPT)

    def leftovers(self):
        """What runs left in the base besides the canaries and kept directories."""
        canary_names = {"keep.txt", "notes", "onefile_8_123456_BBBBBBBBBBB", FOREIGN_KEPT}
        return sorted(p.name for p in self.base.iterdir()
                      if p.name not in canary_names and not KEPT_NAME.match(p.name))

    def run_kept(self, exe, code=5, **kw):
        run = self.launch(exe, env={"PROBE_EXIT": str(code)}, report=True, **kw)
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
        self.check_content(kept)
        self.assertTrue((kept / RECORD).is_file())
        self.assertEqual(self.leftovers(), [])
        before = self.file_state(kept)
        for _ in range(2):
            later = self.run_kept(exe, code=6)
            self.assertEqual(self.check_in_kept(later), kept)
            # Nothing was unpacked again.
            self.assertEqual(self.file_state(kept), before)
            self.assertEqual(self.leftovers(), [])
        # The application sees the same hand-off as in a per-run start.
        for variable in ("ZARVEL_ONEFILE_PARENT", "ZARVEL_ONEFILE_DIRECTORY", "ZARVEL_ORIGINAL_ARGV0"):
            self.assertIn(variable, later.report["env"])
        self.assertEqual(later.report["directory_long"].lower(), win(exe.parent).lower())
        self.assertEqual(list(self.temp.iterdir()), [])

    def test_default_base_is_the_programs_own_folder_in_the_cache(self):
        name = f"kept-default-{os.getpid()}"
        exe = self.pack(DATA, name=name, extra=("--keep",))
        run = self.launch(exe, env={"PROBE_EXIT": "4"}, report=True)
        self.assertEqual(run.exit_code, 4, run)
        run_dir = self.run_dir_of(run)
        base, _, kept_name = run_dir.rpartition("\\")
        self.assertRegex(kept_name, "^" + re.escape(name) + r"_[0-9a-f]{16}$")
        cache, _, base_name = base.rpartition("\\")
        self.assertEqual(base_name, name)
        self.assertTrue(cache.lower().endswith("\\appdata\\local"), cache)
        # The prefix's drive C: holds the user's profile.
        self.assertEqual(base[:3].upper(), "C:\\")
        unix_base = Path(os.environ["TARNWICK_WINEPREFIX"]) / "drive_c" / base[3:].replace("\\", "/")
        self.addCleanup(harness.shutil.rmtree, unix_base, ignore_errors=True)
        self.assertEqual(sorted(p.name for p in unix_base.iterdir()), [kept_name])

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
        self.assertIn("Warning, not using the kept directory", run.stderr)
        self.assertIn(win(kept), run.stderr)
        run_dir = self.run_dir_of(run)
        self.assertRegex(run_dir.rpartition("\\")[2], r"^onefile_")
        self.assertEqual(self.file_state(kept), before)
        self.assertEqual(self.leftovers(), [])
        kept.chmod(0o700)

    def test_hard_kill_during_first_start(self):
        pattern = bytes(range(251)) * 4200
        big = {f"big{i:02}.bin": bytes([i]) + pattern for i in range(64)}
        exe = self.pack_kept(files=big)
        proc = self.start(exe, env={"PROBE_EXIT": "5"})
        self.proc = proc
        # (A run directory's random part may hold "_" itself.)
        self.wait_for(self.unfinished_dirs, 60, "the first start to begin unpacking")
        left = harness.end_launcher_processes(exe)
        self.end(proc)
        if self.kept_dirs():
            self.skipTest("the first start finished before it was killed")
        self.assertTrue(left)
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


if __name__ == "__main__":
    harness.unittest.main()
