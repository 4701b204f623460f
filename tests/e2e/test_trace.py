"""The trace (TARNWICK_TRACE): a path appends every launcher process's lines
to that file, "1" writes them to stderr. Each line carries the milliseconds
since its process started, its role and its process ID. The tests check
the facts the lines report (paths, codes, decisions), for a per-run start,
a kept directory's first and later starts and a repair, and failures; and
that without the variable nothing is written anywhere and the launcher's
output is what it always was. File contents and other variables never
appear in it."""
import json
import re
from pathlib import Path

import harness
import messages
from harness import LauncherTestCase, win

LINE = re.compile(r"^\[ *(\d+\.\d) ms (parent|child) (\d+)\] (.*)$")
DATA = {"data.bin": b"content that must never be traced: 7f3a9c1e" * 100,
        "sub\\notes.txt": b"notes"}


def parse(text):
    """(ms, role, pid, text) of every line; a line that is not a trace line fails."""
    lines = []
    for line in text.splitlines():
        match = LINE.match(line)
        if match is None:
            raise AssertionError(f"not a trace line: {line!r}")
        lines.append((float(match.group(1)), match.group(2), int(match.group(3)), match.group(4)))
    return lines


class Trace(LauncherTestCase):
    def traced(self, exe, code=5, env=None, **kw):
        """A run with the trace going to a file; (run, its lines)."""
        trace = self.dir / "trace.log"
        trace.unlink(missing_ok=True)
        run = self.launch(exe, env={"TARNWICK_TRACE": win(trace), "PROBE_EXIT": str(code), **(env or {})},
                          report=True, **kw)
        return run, parse(trace.read_text(encoding="utf-8")) if trace.exists() else []

    def texts(self, lines, role=None):
        return [text for _, r, _, text in lines if role is None or r == role]

    def find(self, lines, pattern, role="parent"):
        """The match of the one line of `role` that matches `pattern`."""
        found = [m for m in (re.search(pattern, text) for text in self.texts(lines, role)) if m]
        self.assertEqual(len(found), 1, f"{pattern!r} in {self.texts(lines)}")
        return found[0]

    def test_per_run_start(self):
        exe = self.pack(DATA)
        run, lines = self.traced(exe, args=("first", "two words"), env={"SECRET_VALUE": "s3cr3t-4711"})
        self.assertEqual(run.exit_code, 5, run)
        run_dir = run.report["module"].rpartition("\\")[0]
        # Two processes, each with its own clock rising line by line.
        roles = {(role, pid) for _, role, pid, _ in lines}
        self.assertEqual(sorted(role for role, _ in roles), ["child", "parent"])
        for role, pid in roles:
            times = [ms for ms, r, p, _ in lines if (r, p) == (role, pid)]
            self.assertEqual(times, sorted(times))
        child_pid = [pid for role, pid in roles if role == "child"][0]
        self.assertEqual(self.find(lines, r"^launcher (.*), console, version 1\.0\.335\.0$").group(1), win(exe))
        self.find(lines, r"^payload: \d+ bytes, XXH64 [0-9a-f]{16}, one frame$")
        template = self.find(lines, r'^run directory: template "(.*)" gives "(.*)"$')
        self.assertEqual(template.group(1), "{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}")
        self.assertEqual(template.group(2).lower(), run_dir.lower())
        self.assertEqual(self.find(lines, r"^sweep of (.*): ").group(1).lower(), win(self.temp).lower())
        self.find(lines, r"^unpacking: one frame, front to back$")
        self.find(lines, r"^unpacked in \d+ ms$")
        command = self.find(lines, r"^starting the child: (.*)$").group(1)
        self.assertEqual(command, harness.quote_windows([win(exe), "first", "two words"]))
        self.assertEqual(int(self.find(lines, r"^child started, process (\d+)$").group(1)), child_pid)
        module = self.find(lines, r"^module (.*) loaded from (.*): calling run_code$", role="child")
        self.assertEqual(module.group(1).lower(), run.report["module"].lower())
        self.assertEqual(self.find(lines, r"^child ended after \d+ ms, exit code (\d+)$").group(1), "5")
        self.assertEqual(self.find(lines, r"^clean-up: (.*) removed$").group(1).lower(), run_dir.lower())
        self.assertEqual(self.texts(lines, "parent")[-1], "exit code 5")
        # Neither file contents nor other programs' variables.
        text = "\n".join(self.texts(lines))
        self.assertNotIn("7f3a9c1e", text)
        self.assertNotIn("s3cr3t-4711", text)

    def test_to_stderr(self):
        exe = self.pack(DATA)
        run = self.launch(exe, env={"TARNWICK_TRACE": "1", "PROBE_EXIT": "3"}, report=True)
        self.assertEqual(run.exit_code, 3, run)
        lines = parse(run.stderr)
        self.assertEqual({role for _, role, _, _ in lines}, {"parent", "child"})
        self.assertEqual(self.texts(lines, "parent")[-1], "exit code 3")

    def test_kept_directory_decisions(self):
        base = self.dir / "base"
        exe = self.pack(DATA, extra=("--keep", "--run-base", win(base)))
        _, first = self.traced(exe)
        kept = self.find(first, r"^kept directory (.*): placed and held$").group(1)
        self.assertRegex(kept, r"\\probe_[0-9a-f]{16}$")
        self.find(first, r"^kept mode: probe_[0-9a-f]{16}$")
        _, later = self.traced(exe)
        self.assertEqual(self.find(later, r"^kept directory (.*): matches its record, held$").group(1), kept)
        self.assertEqual([t for t in self.texts(later) if t.startswith("unpack")], [])
        (harness.unix(kept) / "data.bin").write_bytes(b"damaged")
        _, repair = self.traced(exe)
        # Checked at the start, and again before the repair.
        self.assertIn(f"kept directory {kept}: does not match its record", self.texts(repair))
        self.assertIn("kept file data.bin: missing, not a plain file, or not of its recorded size and time",
                      self.texts(repair))
        self.assertEqual(self.find(repair, r"^kept directory (.*): repaired in place, held$").group(1), kept)
        self.assertEqual(self.find(repair, r"^running from (.*)$").group(1), kept)

    def test_failures_are_traced_with_their_system_error(self):
        a_file = self.dir / "a_file"
        a_file.write_bytes(b"in the way")
        exe = self.pack(DATA, extra=("--run-base", win(a_file / "runs")))
        run, lines = self.traced(exe)
        self.assertEqual(run.exit_code, 2, run)
        unusable = re.escape(messages.run_base_unusable(win(a_file / "runs")))
        message = self.find(lines, f"^failure: ({unusable})$").group(1)
        error = self.find(lines, r"^system error (\d+): (.*)$")
        self.assertEqual(run.stderr, f"{message} ([Error {error.group(1)}] {error.group(2)})\n")
        self.assertEqual(self.texts(lines)[-1], "exit code 2, after a failure")

        damaged = self.pack(DATA, name="damaged")
        harness.patch_payload(damaged, 9, b"\xff\xff\xff\xff")
        run, lines = self.traced(damaged)
        self.assertEqual((run.exit_code, run.stdout), (2, messages.PAYLOAD_DECODE_FAILED), run)
        self.find(lines, "^failure: " + re.escape(messages.PAYLOAD_DECODE_FAILED.rstrip("\n")) + "$")

    def test_off_and_unusable_values(self):
        """"0" and an empty value are off, as unset; a file in a folder that
        is not there is named once on stderr, and the run goes on."""
        exe = self.pack(DATA)
        for value in ("0", ""):
            with self.subTest(value=value):
                before = harness.folder_state(self.dir)
                run = self.launch(exe, env={"TARNWICK_TRACE": value, "PROBE_EXIT": "4"}, report=True)
                self.assertEqual((run.exit_code, run.stdout, run.stderr), (4, "", ""), run)
                new = sorted(set(harness.folder_state(self.dir)) - set(before))
                self.assertEqual([p for p in new if not p.startswith(("stdout-", "stderr-", "spawn-", "report-"))],
                                 [])
                self.assertEqual(sorted(p.name for p in self.cwd.iterdir()), [])
        missing = self.dir / "missing" / "trace.log"
        run = self.launch(exe, env={"TARNWICK_TRACE": win(missing), "PROBE_EXIT": "4"}, report=True)
        self.assertEqual(run.exit_code, 4, run)
        self.assertRegex(run.stderr, messages.system_error_line(messages.trace_not_opened(win(missing)), 3))
        self.assertFalse(missing.parent.exists())

    def test_missing_import_is_named(self):
        """The message line stays as it is; the trace names the DLL that was
        not found, one level down and two."""
        genuine = {"dep.dll": harness.APPS / "dep.dll"}
        middle = {"middle.dll": harness.APPS / "middle.dll"}
        cases = [
            ("needs_dep.dll", {}, [r"^load DLL: needs_dep\.dll imports dep\.dll, which is neither in the run "
                                   r"directory nor in the system folder \(error 126\)$"]),
            ("needs_middle.dll", middle,
             [r"^load DLL: middle\.dll imports dep\.dll, which is neither in the run directory nor in the system "
              r"folder \(error 126\)$",
              r"^load DLL: needs_middle\.dll imports middle\.dll, which is at .*\\middle\.dll and does not load "
              r"for that reason$"]),
        ]
        for number, (module, files, patterns) in enumerate(cases):
            with self.subTest(module=module):
                exe = self.pack({module: harness.APPS / module, **files}, module=module, name=f"missing{number}",
                                unchecked=True)
                run, lines = self.traced(exe)
                self.assertEqual(run.exit_code, 2, run)
                self.assertRegex(run.stderr, messages.system_error_line(messages.LOAD_DLL_FAILED, 126))
                for pattern in patterns:
                    self.find(lines, pattern, role="child")
                self.assertEqual(self.texts(lines, "child")[-1], "exit code 2, after a failure")
                self.assertEqual(self.texts(lines, "parent")[-1], "exit code 2")
                # With the DLL there, the same module runs.
                exe = self.pack({module: harness.APPS / module, **files, **genuine}, module=module,
                                name=f"complete{number}")
                run, lines = self.traced(exe)
                self.assertEqual(run.exit_code, 11, run)
                self.assertEqual(self.texts(lines, "child")[-1], "exit code 11, from run_code")

    def test_module_that_is_no_dll_is_named(self):
        """A module that is not a PE file, or one cut short inside its
        headers: its imports are not read past the file's end, and the
        trace names the module."""
        whole = (harness.APPS / "needs_dep.dll").read_bytes()
        for what, content in (("not a PE file", b"MZ" + b"\xff" * 62 + b"text, not a DLL" * 40),
                              ("cut short", whole[:0x200])):
            with self.subTest(what):
                exe = self.pack({"app.dll": content}, module="app.dll", name="nodll", unchecked=True)
                run, lines = self.traced(exe)
                self.assertEqual(run.exit_code, 2, run)
                self.assertRegex(run.stderr, messages.system_error_line(messages.LOAD_DLL_FAILED))
                self.find(lines, r"^load DLL: .*\\app\.dll could not be read as a DLL$", role="child")

    def test_sweep_and_a_parent_whose_run_is_not_this_one(self):
        """A live run's directory is left, its marker held; a start naming
        that live launcher as its parent is a child that finds no run
        directory, and says so; once the run is killed, the next start
        removes its directory with its marker, and says nothing more of
        that marker."""
        exe = self.pack(DATA)
        started = self.dir / "started.json"
        self.proc = self.start(exe, env={"PROBE_ACTION": "sleep=120000", "PROBE_REPORT": win(started)})
        self.wait_for(started.exists, what="the application to start")
        parent = json.loads(started.read_text())["env"]["ZARVEL_ONEFILE_PARENT"]
        [live] = self.run_dirs()
        _, lines = self.traced(self.pack(DATA, name="other"))
        self.find(lines, rf"^sweep: {live} left: its marker is held \(a run that is still going\)$")

        run, lines = self.traced(exe, env={"ZARVEL_ONEFILE_PARENT": parent})
        self.assertEqual(run.exit_code, 2, run)
        self.assertRegex(run.stderr, messages.system_error_line(messages.LOAD_DLL_FAILED))
        directory = self.find(lines, rf"^load DLL: the parent's run directory (.*) is not there: process {parent}, "
                                     r"which ZARVEL_ONEFILE_PARENT names, runs this program but not this run",
                              role="child").group(1)
        self.assertNotEqual(directory.rpartition("\\")[2], live)

        harness.kill_hard(parent)
        self.proc.communicate(timeout=60)
        self.wait_for(lambda: harness.launcher_processes(exe) == [], timeout=20, what="the child to end")
        _, lines = self.traced(self.pack(DATA, name="third"))
        self.find(lines, rf"^sweep: {live} removed, with its marker: a run that no process holds any more$")
        self.assertEqual([t for t in self.texts(lines) if t.startswith("sweep: ") and live in t],
                         [f"sweep: {live} removed, with its marker: a run that no process holds any more"])
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_without_the_variable_nothing_is_written(self):
        """No file anywhere, and the launcher's streams as they always were:
        empty for a run, the message alone for a failure."""
        exe = self.pack(DATA)
        before = harness.folder_state(self.dir)
        run = self.launch(exe, env={"PROBE_EXIT": "4"})
        self.assertEqual((run.exit_code, run.stderr), (4, ""), run)
        damaged = self.pack(DATA, name="damaged")
        harness.patch_payload(damaged, 9, b"\xff\xff\xff\xff")
        run = self.launch(damaged)
        self.assertEqual((run.exit_code, run.stdout, run.stderr), (2, messages.PAYLOAD_DECODE_FAILED, ""), run)
        after = harness.folder_state(self.dir)
        new = sorted(set(after) - set(before))
        self.assertEqual([p for p in new if not p.startswith(("stdout-", "stderr-", "spawn-", "damaged"))], [])


if __name__ == "__main__":
    harness.unittest.main()
