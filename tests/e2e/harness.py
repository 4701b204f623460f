"""Shared pieces of the end-to-end suites: pack a launcher around a folder,
run it under Wine through the spawn driver, read what the probe module saw.

Every test gets its own scratch folder, and runs its launchers with TEMP
pointing into it and with a current directory of its own inside it, so that
run directories of parallel tests never mix and nothing a launcher does to
its current directory can reach the source tree. The folder goes when the
test ends, also when it fails.

The suites need the environment that ctest gives them (see
tests/target/CMakeLists.txt): run one with
    ctest --test-dir build/target -R e2e.<suite> --output-on-failure
"""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import time
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
from payload_format import blob_from_frame, data_frames, entry_stream, zstd_frame_size  # noqa: E402,F401

if not os.environ.get("TARNWICK_PACK"):
    sys.exit("The end-to-end suites run under ctest, which sets their environment:\n"
             "    ctest --test-dir build/target -R e2e.<suite> --output-on-failure")

PACK = os.environ.get("TARNWICK_PACK", "")
RUNTIME = os.environ.get("TARNWICK_RUNTIME_DIR", "")
# Launcher stubs whose unpacking stops where a test says: TARNWICK_UNPACK_GATE
# names a folder; at a quarter and at three quarters of the payload the
# start makes "held-1" ("held-2") there and waits for "open-1" ("open-2").
GATED_RUNTIME = os.environ.get("TARNWICK_GATED_RUNTIME_DIR", "")
WINE = os.environ.get("TARNWICK_WINE", "")
APPS = Path(os.environ.get("TARNWICK_TEST_APPS", "."))
SCRATCH = Path(os.environ.get("TARNWICK_SCRATCH", "/tmp/tarnwick-e2e"))
BUILD = Path(os.environ.get("TARNWICK_BUILD", "."))

PROBE = APPS / "probe.dll"
# The same probe as a program of its own (console and GUI), for --run.
PROBE_PROGRAM = APPS / "probe_program.exe"
PROBE_PROGRAM_GUI = APPS / "probe_program_gui.exe"
SPAWN = APPS / "spawn.exe"
MAKE_MARKER = APPS / "make_marker.exe"

# A run directory's name: "onefile_", the parent's process ID, six digits of
# its start time, eleven random characters.
RUN_DIR_NAME = re.compile(r"^onefile_(\d+)_(\d{6})_([A-Za-z0-9_-]{11})$")

# Values of ZARVEL_ONEFILE_PARENT that name no live launcher: a launcher that
# inherits one of them takes the parent role (with the live process of
# another executable, which a test makes itself, the suites that care).
STRANGER_PARENT_VALUES = {
    "not a number": "12abc",
    "over 32 bits": "4294967296",
    "over 64 bits": "99999999999999999999",
    "no process": "4294967292",
    "blank": " ",
    "signed zero": "-0",
    "negative": "-1",
    "leading zeros": "0004",
    "a process that is not a launcher": "4",
}

# What Wine reports when a new process dies before any of its code has run:
# its Unix side ended before the process told the server it had started.
ERROR_INTERNAL_ERROR = 1359

# Every run of a suite that was run again, whatever the reason; run_suite.py
# prints them at the end and fails the suite when there are more than
# MAX_RETRIES, so that a retry cannot hide a fault that comes often.
RETRIES = []
MAX_RETRIES = 3


def note_retry(what):
    RETRIES.append(what)
    print(f"note: run again ({len(RETRIES)} so far in this suite): {what}", file=sys.stderr, flush=True)


def win(path):
    """The Windows name of a Unix path: Wine maps / to drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def unix(windows_path):
    """The Unix path of a Windows path on drive Z:, else None."""
    if not windows_path[:3].upper() == "Z:\\":
        return None
    return Path("/" + windows_path[3:].replace("\\", "/"))


def unix_in_prefix(windows_path):
    """The Unix path of a Windows path on drive Z: or on drive C: of the
    build's prefix, which holds the user's profile."""
    if windows_path[:3].upper() == "C:\\":
        return Path(os.environ["TARNWICK_WINEPREFIX"]) / "drive_c" / windows_path[3:].replace("\\", "/")
    return unix(windows_path)


def kill_hard(pid):
    """Ends a Windows process at once, as a task manager does."""
    subprocess.run([WINE, str(SPAWN), "--kill", str(pid)], check=True, capture_output=True)


def launcher_processes(exe):
    """(pid, command line) of the processes still running this executable,
    named by its full Windows path (parallel tests use the same file names);
    the spawn driver, whose own command line names only its records, is not
    one of them."""
    name = win(exe).lower()
    out = subprocess.run(["ps", "-eo", "pid=,args="], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        pid, _, args = line.strip().partition(" ")
        if name in args.lower() and "spawn.exe" not in args and "<defunct>" not in args:
            found.append((int(pid), args))
    return found


def end_launcher_processes(exe):
    """Kills what is left running of exe; returns what that was."""
    left = launcher_processes(exe)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return left


def folder_state(folder):
    """Every path below folder, to tell whether a run touched it."""
    if folder is None or not Path(folder).is_dir():
        return None
    return sorted(str(p.relative_to(folder)) for p in Path(folder).rglob("*"))


def boot_prefix(env):
    """Makes (or updates) the Wine prefix that env names and switches its
    crash debugger off, as in every prefix of ours: a crash ends the
    process with its code."""
    run_in_prefix(["wineboot", "-i"], env)
    run_in_prefix([str(Path(__file__).resolve().parents[2] / "scripts" / "wine-no-crash-debugger")], env)


def run_in_prefix(command, env, timeout=300):
    """Runs a set-up command in the prefix that env names; a failure says
    what the command printed."""
    done = subprocess.run(command, env=env, capture_output=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError(f"{command} failed in {env.get('WINEPREFIX')} with {done.returncode}: "
                           f"stdout {done.stdout[-2000:]!r}, stderr {done.stderr[-2000:]!r}")


def stop_prefix(env):
    """Ends the wineserver of the prefix that env names, and waits for it."""
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    subprocess.run(["wineserver", "-w"], env=env, capture_output=True)


def local_app_data():
    """The Unix path of the Wine prefix user's local application data
    folder ({CACHE_DIR}): the prefix's drive C: holds the profile."""
    users = Path(os.environ["TARNWICK_WINEPREFIX"]) / "drive_c" / "users"
    [folder] = [p / "AppData" / "Local" for p in users.iterdir() if p.name != "Public"]
    return folder


def mounted_tmpfs(test, name, options):
    """A folder of the test's (test.dir / name) on a tmpfs mounted with
    `options` (e.g. "size=4m", "ro"), unmounted when the test ends; skips
    the test where none can be mounted (it needs root)."""
    folder = test.dir / name
    folder.mkdir()
    if os.geteuid() != 0:
        test.skipTest("mounting a tmpfs needs root")
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)], capture_output=True)
    if proc.returncode != 0:
        test.skipTest(f"cannot mount a tmpfs here: {proc.stderr.decode().strip()}")
    test.addCleanup(subprocess.run, ["umount", "-l", str(folder)])
    return folder


def make_marker(path, text=""):
    """A run marker at path as a run makes it (empty by default, private to
    the user): what a dead run leaves beside its directory."""
    subprocess.run([WINE, str(MAKE_MARKER), win(path), *([text] if text else [])], check=True,
                   capture_output=True)


def quote_windows(args):
    """A command line that CommandLineToArgvW splits back into args."""
    return subprocess.list2cmdline(args)


def spawn_command(folder, exe=None, args=(), cwd=None, temp=None, env=None, unset=(), records=(), cmdline=None,
                  app=None, wine=None):
    """The one way the suites start a program under Wine: the command that
    runs the spawn driver, whose records go to a file in `folder`. The
    program is exe with args (or the whole command line `cmdline`, and the
    program file `app`), started in `cwd` (default: folder), with TEMP and
    TMP set to the folder `temp` when given, then the variables of `env`
    set and those of `unset` taken out; `records` are the driver's other
    records: ("announce", "1"), ("null-std", "in,out,err"), ("env-pid",
    NAME), ("show", "7"), ("title", ...), ("position", "X,Y"). wine: the
    Wine to run it with (default: the build's prefix's; "wine" for a
    prefix of the test's own, named by the environment it is run in)."""
    lines = []
    if app is not None:
        lines.append(("app", app))
    lines.append(("cmd", cmdline if cmdline is not None else quote_windows([win(exe), *args])))
    lines.append(("cwd", win(cwd if cwd is not None else folder)))
    variables = {"TEMP": win(temp), "TMP": win(temp)} if temp is not None else {}
    variables.update(env or {})
    lines += [("env", f"{k}={v}") for k, v in variables.items()]
    lines += [("unset", k) for k in unset]
    lines += list(records)
    text = "\x1e".join(f"{k}\x1f{v}" for k, v in lines)
    records_file = Path(folder) / f"spawn-{time.monotonic_ns()}.records"
    records_file.write_bytes(text.encode("utf-8"))
    return [wine or WINE, str(SPAWN), "@" + win(records_file)]


def patch_payload(exe, offset, data):
    """Overwrites bytes of the payload blob inside a built launcher: how a
    test damages the magic, which the packer itself refuses to link."""
    image = bytearray(Path(exe).read_bytes())
    # A single frame, or the index frame of the multi-frame layout.
    at = image.find(b"VYX\x28\xb5\x2f\xfd")
    if at < 0:
        at = image.find(b"VYX\x5a\x2a\x4d\x18")
    assert at >= 0 and at % 16 == 0, "payload not found"
    image[at + offset:at + offset + len(data)] = data
    Path(exe).write_bytes(bytes(image))


# glibc's loader stops a Linux process at its very end with this line (exit
# status 127) when the process ends while another of its threads is still
# loading or unloading a library: under Wine, now and then (once in about a
# thousand runs of the damage campaign), a Wine process of the run that has
# ended on the Windows side, the driver's or the launcher's, whose exit code
# is set by then. It says nothing of the launcher's run and is taken out of
# what the run wrote, with a note.
LOADER_ASSERTION_AT_EXIT = re.compile(
    r"Inconsistency detected by ld\.so: dl-fini\.c: \d+: _dl_fini: Assertion `[^\n]*' failed!\n?")


class Run:
    """The outcome of one launcher run as the spawn driver saw it."""

    def __init__(self, proc, stdout, stderr):
        self.unix_status = proc.returncode
        # What the program wrote, byte for byte: the driver's own last line
        # ("spawn-exit=") taken off.
        end = stdout.rfind(b"spawn-exit=")
        self.output = stdout[:end] if end >= 0 else stdout
        out = stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        self.stderr = stderr.decode("utf-8", "replace").replace("\r\n", "\n")
        if "spawn-exit=" in out:
            self.stderr, found = LOADER_ASSERTION_AT_EXIT.subn("", self.stderr)
            if found:
                print(f"note: glibc's loader stopped a Wine process of the run at its end (unix status "
                      f"{self.unix_status}); its line is taken out of stderr", file=sys.stderr, flush=True)
        self.exit_code = None
        self.spawn_pid = None
        self.spawn_failure = None  # the system error when the driver could not start the program
        lines = []
        for line in out.split("\n"):
            if "spawn-exit=" in line and line.rpartition("spawn-exit=")[2].strip().isdigit():
                # The driver's last line; an application whose output does not
                # end with a line end (a damaged one) has it run on after it.
                head, _, code = line.rpartition("spawn-exit=")
                self.exit_code = int(code)
                if head:
                    lines.append(head)
            elif line.startswith("spawn-failed="):
                self.spawn_failure = int(line.split("=", 1)[1])
            elif line.startswith("spawn-pid="):
                self.spawn_pid = line.split("=", 1)[1]
            else:
                lines.append(line)
        self.stdout = "\n".join(lines)

    def __repr__(self):
        def cut(text):
            return text if len(text) <= 600 else text[:600] + f"... ({len(text)} characters)"
        return (f"Run(exit={self.exit_code}, unix status={self.unix_status}, stdout={cut(self.stdout)!r}, "
                f"stderr={cut(self.stderr)!r})")


build_stream = entry_stream


def driver_died_silently(run):
    """Whether Wine ended the spawn driver before it wrote anything: it prints
    the launcher's exit code whatever the launcher does, so such a run says
    nothing of the launcher (under load Wine now and then loses a process
    this way)."""
    return run.exit_code is None and not run.stdout and not run.stderr


def wine_lost_the_run(run):
    """Whether Wine, not the launcher, ended the run: the driver died before
    it wrote anything, or it could not start the launcher at all, which died
    while starting (error 1359)."""
    return driver_died_silently(run) or run.spawn_failure == ERROR_INTERNAL_ERROR


# Wine's loader ran out of something (under load, open files: status
# 0xC000011F) and could not set up a new process: it says so on stderr and
# the process ends with that status before any of its code has run.
WINE_LOADER_FAILURE = re.compile(r"wine: could not load kernel32\.dll, status ([0-9a-f]{8})\n")


def wine_loader_failed(run):
    """Whether the process whose exit code the driver reports died in Wine's
    loader. That may be the launcher's child as well as the launcher, so
    may_run_again wants TEMP untouched, its modification time included."""
    match = WINE_LOADER_FAILURE.fullmatch(run.stderr)
    return bool(match) and not run.stdout and run.exit_code == int(match.group(1), 16)


def folder_time(folder):
    """The folder's modification time: a run that made and removed its
    directory and marker there changed it."""
    return None if folder is None or not Path(folder).is_dir() else Path(folder).stat().st_mtime_ns


def may_run_again(run, exe, temp, temp_before, temp_time_before=None, trace=None):
    """Whether a run that Wine lost may be run again: only when it can be shown
    that it never reached the launcher. What is left running of exe is ended
    first; then TEMP must be as it was before the run (a launcher that got as
    far as its sweep or its run directory has run); for a run that died in
    Wine's loader, TEMP's modification time too. With `trace`, the run's own
    trace file (TARNWICK_TRACE), which the launcher makes before it does
    anything else: that it was never made shows it instead of TEMP, which
    runs at the same time may change. Counts the retry."""
    loader_failed = wine_loader_failed(run) and (temp_time_before is not None or trace is not None)
    if not wine_lost_the_run(run) and not loader_failed:
        return False
    left = getattr(run, "lingering", []) + end_launcher_processes(exe)
    if trace is not None:
        seen, before, after = "trace file", "none", "made" if Path(trace).exists() else "none"
    else:
        seen, before, after = "TEMP", temp_before, folder_state(temp)
        if loader_failed and folder_time(temp) != temp_time_before:
            after = f"{after}, modified"
    if left or after is None or after != before:
        print(f"note: Wine lost the run after the launcher had started ({run}; left running: {left}; "
              f"{seen} {before} before, {after} after): not run again", file=sys.stderr, flush=True)
        return False
    note_retry(f"Wine lost the run before the launcher started: {run!r}")
    return True


def zstd_frame(stream, *options, checksum=False):
    """One frame from the zstd command-line tool: an independent producer
    (with a content checksum when checksum is true)."""
    return subprocess.run(["zstd", "-q", "-c", "--check" if checksum else "--no-check", *options], input=stream,
                          capture_output=True, check=True).stdout


# Ctrl+C met by an application whose start exits with 5 by itself: (the
# probe's actions, the exit code, the marks left). One that survives it goes
# on past the 5 s that a launcher ending its application after the event
# would have given it.
PAST_THE_GRACE_MS = 6500
CTRL_C_CASES = {
    "survives": ("ignore-ctrl={saw};wait={saw};sleep=%d;mark={finished}" % PAST_THE_GRACE_MS, 5, {"saw", "finished"}),
    "ends on it": ("exit-on-ctrl={saw};sleep=60000;mark={finished}", 77, {"saw"}),
}


class LauncherTestCase(unittest.TestCase):
    """Base for suites that build and run launchers."""

    maxDiff = None

    def setUp(self):
        # Short, so that the paths below it stay well inside MAX_PATH (the
        # current directory's limit) also in a deep clone.
        method = self.id().rpartition(".")[2].replace("test_", "")
        name = f"{method[:16]}-{hashlib.sha1(self.id().encode()).hexdigest()[:8]}"
        self.dir = SCRATCH / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.temp = self.dir / "temp"
        self.temp.mkdir(parents=True)
        self.cwd = self.dir / "cwd"
        self.cwd.mkdir()
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        # A test that starts a launcher in the background keeps it here: it
        # ends with its process group if it is still running at the end.
        self.proc = None
        self.addCleanup(self.end_started)

    # -- building --------------------------------------------------------
    def make_appdir(self, files, name="app"):
        """A folder from {relative path: bytes | Path}; "\\" or "/" separate."""
        root = self.dir / name
        for rel, content in files.items():
            target = root / rel.replace("\\", "/")
            target.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, Path):
                shutil.copyfile(content, target)
            else:
                target.write_bytes(content)
        return root

    def pack(self, files=None, module="probe.dll", name="probe", gui=False, extra=(), blob=None, runtime=None,
             run=None, run_args=(), unchecked=False):
        """A launcher around files (the probe module by default) or a blob,
        with the launcher stubs of `runtime` (default: the deliverables').
        With `run`, the launcher starts that program of the files (--run)
        with `run_args` before the user's arguments (--run-arg each).
        unchecked: the files go through a blob first, whose module 'exe'
        does not check, for a module that cannot run."""
        exe = self.dir / f"{name}.exe"
        cmd = [PACK, "exe"]
        if unchecked:
            files = dict(files or {})
            files.setdefault(module, PROBE)
            blob_path = self.dir / f"{name}.blob"
            subprocess.run([PACK, "blob", str(self.make_appdir(files, name + ".app")), "--module", module,
                            "-o", str(blob_path)], check=True, capture_output=True)
            blob = blob_path.read_bytes()
        if blob is not None:
            blob_path = self.dir / f"{name}.blob"
            blob_path.write_bytes(blob)
            cmd += ["--blob", str(blob_path)]
        else:
            files = dict(files or {})
            if run is None:
                files.setdefault(module, PROBE)
                start = ["--module", module]
            else:
                start = ["--run", run] + [part for arg in run_args for part in ("--run-arg", arg)]
            cmd += [str(self.make_appdir(files, name + ".app")), *start]
        cmd += ["--name", name, "--gui" if gui else "--console", "--runtime", runtime or RUNTIME, "-o", str(exe),
                *extra]
        packed = subprocess.run(cmd, capture_output=True)
        if packed.returncode != 0:
            self.fail(f"tarnwick-pack exited with {packed.returncode}: {packed.stderr.decode(errors='replace')}")
        return exe

    def pack_stream(self, entries, name="probe", **kw):
        """A launcher around a hand-built entry stream."""
        return self.pack(blob=blob_from_frame(zstd_frame(build_stream(entries))), name=name, **kw)

    # -- running ---------------------------------------------------------
    def launch(self, exe, args=(), env=None, unset=(), cwd=None, cmdline=None, app=None,
               timeout=120, temp=True, report=False, env_pid=None, wine_env=None, trace=None, startup=(),
               stdin=None):
        """Runs exe through the spawn driver; with report=True the probe
        writes its report to a file, which is then read into run.report.
        wine_env: variables for Wine itself (its processes read settings
        such as WINEDLLOVERRIDES from the Unix environment they start with,
        not from the Windows one). trace: a file of its own for the run's
        trace, for runs at the same time as others (see may_run_again):
        each of an executable of its own, since a lost run's leftovers are
        ended by the executable's name. startup: spawn records for what the
        launcher is started with (("show", "7"), ("title", "..."),
        ("position", "X,Y")). stdin: bytes for its standard input."""
        env = dict(env or {})
        if temp:
            env.setdefault("TEMP", win(self.temp))
            env.setdefault("TMP", win(self.temp))
        report_file = None
        if report:
            report_file = self.dir / f"report-{time.monotonic_ns()}.json"
            env["PROBE_REPORT"] = win(report_file)
        if trace is not None:
            env["TARNWICK_TRACE"] = win(trace)
        records = ([("env-pid", env_pid)] if env_pid is not None else []) + list(startup)
        # The output goes to files, read once the driver has ended: a process
        # that outlives the run may keep a copy of the handles (under Wine the
        # session's desktop process, which the first window of a session
        # starts, inherits them from the launcher that made that window).
        temp_folder = unix(env["TEMP"]) if "TEMP" in env else None
        temp_before = folder_state(temp_folder)
        temp_time_before = folder_time(temp_folder)
        for attempt in range(2):
            tag = time.monotonic_ns()
            out_path, err_path = self.dir / f"stdout-{tag}", self.dir / f"stderr-{tag}"
            given = None
            if stdin is not None:
                in_path = self.dir / f"stdin-{tag}"
                in_path.write_bytes(stdin)
                given = open(in_path, "rb")
            with open(out_path, "wb") as out, open(err_path, "wb") as err:
                command = spawn_command(self.dir, exe, args, cwd or self.cwd, env=env, unset=unset, records=records,
                                        cmdline=cmdline, app=app)
                proc = subprocess.Popen(command, stdout=out, stderr=err, stdin=given,
                                        env=dict(os.environ, **wine_env) if wine_env else None)
            if given is not None:
                given.close()
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                raise
            run = Run(proc, out_path.read_bytes(), err_path.read_bytes())
            # Run once more only when nothing of the launcher was seen.
            if attempt == 1 or not may_run_again(run, exe, temp_folder, temp_before, temp_time_before, trace):
                break
        run.report = None
        if report_file is not None and report_file.exists():
            run.report = json.loads(report_file.read_text())
        return run

    def start(self, exe, args=(), env=None, **kw):
        """Starts exe in a process group of its own and returns the Popen, for
        tests that send console events; see launch() for the arguments
        (stdin: what Popen takes, subprocess.PIPE for a pipe the test writes
        to while the run goes on). output: a file for the run's standard
        output and error instead of pipes, for runs whose end is judged by
        the driver's own (a process that outlives the run, such as a
        service that Wine starts meanwhile, may keep a copy of the handles)."""
        env = dict(env or {})
        env.setdefault("TEMP", win(self.temp))
        env.setdefault("TMP", win(self.temp))
        command = spawn_command(self.dir, exe, args, kw.pop("cwd", self.cwd), env=env)
        output = kw.pop("output", None)
        streams = subprocess.PIPE
        if output is not None:
            streams = open(output, "wb")
            self.addCleanup(streams.close)
        return subprocess.Popen(command, stdout=streams, stderr=streams, stdin=kw.pop("stdin", None),
                                start_new_session=True)

    def end_started(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def run_dirs(self):
        """Run directories in the test's TEMP (their markers beside them aside)."""
        return sorted(p.name for p in self.temp.glob("onefile_*") if not p.name.endswith(".marker"))

    def markers(self):
        """Run markers in the test's TEMP: files "<run directory>.marker"."""
        return sorted(p.name for p in self.temp.glob("onefile_*.marker"))

    def end(self, proc, timeout=120, what="the launcher to end"):
        """Waits for a run started with start() to end, at most timeout
        seconds, well inside the suite's own limit, so that a hang fails the
        test by name; returns the Run."""
        try:
            stdout, stderr = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            self.fail(f"timed out after {timeout} s waiting for {what}")
        return Run(proc, stdout, stderr)

    def start_marked(self, exe, actions, tag):
        """Starts exe with the probe's PROBE_ACTION `actions`, whose {saw}
        and {finished} become marks of this start's own (named by `tag`),
        and waits until the application has begun. Returns the marks (name:
        path) and the report the application wrote as it began."""
        marks = {m: self.dir / f"{tag}-{m}" for m in ("saw", "finished")}
        report = self.dir / f"started-{tag}.json"
        self.proc = self.start(exe, env={
            "PROBE_ACTION": actions.format(**{k: win(v) for k, v in marks.items()}),
            "PROBE_REPORT": win(report), "PROBE_EXIT": "5"})
        self.wait_for(report.exists, what="the application to start")
        return marks, json.loads(report.read_text())

    def wait_for(self, predicate, timeout=30.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}")
