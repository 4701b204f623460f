"""Damaged payloads, run by the hundred: one launcher is linked per payload
and copies of it are patched in place (the blob's size is fixed inside the
executable, so a "truncation" overwrites the rest of the frame instead of
shortening it). What a damaged blob may do is predicted independently, by
decoding the same bytes with the zstd command-line tool and reading the
entry stream that comes out as the launcher would.

Replay: every failure names the seed and the case number; set
TARNWICK_DAMAGE_SEED to that seed (and TARNWICK_DAMAGE_CASES to a
comma-separated list of case numbers to run only those)."""
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path

import harness
import messages
from harness import Run, spawn_command, win

WINDOW = 131072
MAGIC = b"VYX"
NO_HEADER = messages.NO_PAYLOAD_HEADER
DECODE_FAILED = messages.PAYLOAD_DECODE_FAILED
NO_ENTRY = messages.DLL_ENTRY_POINT_NOT_FOUND


LOAD_FAILED = messages.system_error_line(messages.LOAD_DLL_FAILED)
UNPACK_FAILED = messages.system_error_line(messages.UNPACK_FAILED)
OPEN_FAILED = re.compile("^" + re.escape(messages.open_for_writing_failed("PATH")).replace("PATH", ".*") + "$", re.S)

# Outcomes as observed.
PARENT_FAILURES = {"no-header", "decode-error", "open-failed", "unpack-failed"}
CHILD_FAILURES = {"load-failed", "no-entry-point"}


def jobs():
    return max(1, int(os.environ.get("TARNWICK_E2E_JOBS", "3")))


def text_file(rng, n):
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + rng.choice([b" ", b" ", b", ", b".\r\n"])
    return bytes(out[:n])


def application_files(seed=7):
    """The application around the probe module: small files at the root and
    in subdirectories (many path and size fields), text that compresses
    well and a block that does not."""
    rng = random.Random(seed)
    files = {}
    for i in range(24):
        files[f"lib{i:02d}.txt"] = text_file(rng, rng.choice([0, 1, 7, 300, 4000, 20000]))
    files["data\\words.txt"] = text_file(rng, 150000)
    files["data\\noise.bin"] = rng.randbytes(40000)
    files["data\\deep\\er\\leaf.cfg"] = b"key=value\r\n" * 50
    return files


def parse_stream(data):
    """The entry stream as the launcher reads it: ([(path, size, content
    offset)], how it ended): "terminator" (with its end offset), or
    "short" where the bytes run out, or "path-limit" at a path over 1,023
    units."""
    entries = []
    pos = 0
    while True:
        units = []
        while True:
            if pos + 2 > len(data):
                return entries, ("short", pos)
            unit = data[pos:pos + 2]
            pos += 2
            if unit == b"\0\0":
                break
            units.append(unit)
            if len(units) > 1023:
                return entries, ("path-limit", pos)
        if not units:
            return entries, ("terminator", pos)
        path = b"".join(units).decode("utf-16-le", "replace")
        if pos + 8 > len(data):
            return entries + [(path, None, pos)], ("short", pos)
        (size,) = struct.unpack("<Q", data[pos:pos + 8])
        pos += 8
        entries.append((path, size, pos))
        if pos + size > len(data):
            return entries, ("short", pos)
        pos += size


def host_decode(frame_bytes, check=False):
    """What the zstd tool makes of the bytes after the magic: its output up
    to the first error, and its exit status."""
    args = ["zstd", "-q", "-d", "-c"] + ([] if check else ["--no-check"])
    proc = subprocess.run(args, input=frame_bytes, capture_output=True)
    return proc.stdout, proc.returncode


class Payload:
    """One linked launcher and what its blob holds."""

    def __init__(self, exe, blob, stream, checksum):
        self.exe = Path(exe)
        self.image = self.exe.read_bytes()
        self.blob = blob
        self.at = self.image.find(blob)
        assert self.at >= 0 and self.at % 16 == 0, "payload blob not found in the launcher"
        self.frame_size = harness.zstd_frame_size(blob[3:])
        self.stream = stream
        self.checksum = checksum
        self.entries, (ending, self.stream_end) = parse_stream(stream)
        assert ending == "terminator" and self.stream_end == len(stream)


def frame_ends_cleanly(blob):
    """What the parent checks after the terminator, before it starts the
    child: the frame after the magic ends where its block headers say, and
    decodes to that end, its content checksum (where it has one) matching."""
    data = blob[3:]
    try:
        size = harness.zstd_frame_size(data)
    except (AssertionError, KeyError, ValueError):
        return False
    if size > len(data):
        return False
    _, rc = host_decode(data[:size], check=True)
    return rc == 0


def child_started(outcome):
    """Whether an observed outcome means that the parent started the child
    (which then ran, or tried to load, what the payload held)."""
    return outcome not in PARENT_FAILURES | {"no-header", "abort", "hang", "no-exit-code", "other"}


def make_cases(rng, payload, counts):
    """Damage as (kind, description, [(blob offset, bytes)])."""
    F = payload.frame_size
    blob_len = len(payload.blob)
    cases = []
    for _ in range(counts.get("flip", 0)):
        at = 3 + rng.randrange(F)
        mask = rng.randrange(1, 256)
        cases.append(("flip", f"flip at frame+{at - 3} ^0x{mask:02x}", [(at, bytes([payload.blob[at] ^ mask]))]))
    for _ in range(counts.get("truncate", 0)):
        cut = rng.randrange(F)
        if rng.random() < 0.5:
            cases.append(("truncate", f"frame cut at {cut}, zeros to the end",
                          [(3 + cut, bytes(blob_len - 3 - cut))]))
        else:
            before = 3 + cut
            padding = -before % 8
            tail = bytes(padding) + struct.pack("<Q", before + padding)
            tail += bytes(blob_len - before - len(tail))
            cases.append(("truncate", f"frame cut at {cut}, then padding and trailer", [(before, tail[:blob_len - before])]))
    for _ in range(counts.get("garbage", 0)):
        n = rng.randint(1, 32)
        cases.append(("garbage", f"{n} random bytes after the magic", [(3, rng.randbytes(n))]))
    for _ in range(counts.get("magic", 0)):
        i = rng.randrange(3)
        value = rng.choice([v for v in range(256) if v != MAGIC[i]])
        cases.append(("magic", f"magic byte {i} = 0x{value:02x}", [(i, bytes([value]))]))
    return cases


def damaged_blob(payload, patches):
    blob = bytearray(payload.blob)
    for at, data in patches:
        blob[at:at + len(data)] = data
    return bytes(blob)


def predict(payload, blob, run_dir_units):
    """(class, allowed outcomes, reason) for a damaged blob.

    Classes: "refused" (the launcher must stop with the decode error or the
    header error), "intact" (the launcher reads exactly what was packed and
    must run the application), "unchecked" (the frame does not end cleanly
    or its checksum differs, after damage that the entry stream shows: the
    parent may stop with any message of its own, but never starts the
    child), "content" (same entries, other bytes, in a frame without a
    checksum: the format cannot tell), "module" (the application module's
    own bytes differ, no checksum: whatever its code does), "structure"
    (paths, sizes or the terminator differ, no checksum: any message of the
    launcher's own)."""
    written = None
    if blob[:3] != MAGIC:
        return "refused", {"no-header"}, "magic differs", written
    S = payload.stream
    D, _ = host_decode(blob[3:])
    read = D[:len(S)]
    clean = frame_ends_cleanly(blob)
    if read == S:
        written = {p.replace("\\", "/") for p, _, _ in payload.entries}
        if not clean:
            return "refused", {"decode-error"}, "content intact, the frame does not end cleanly", written
        return "intact", {"ran"}, "the bytes the launcher reads decode as packed", written
    if len(read) < len(S) and S.startswith(read):
        return "refused", {"decode-error"}, f"the decoder fails at stream offset {len(read)}", written
    entries, (ending, end) = parse_stream(read)
    if ending == "terminator":
        written = {p.replace("\\", "/") for p, _, _ in entries}
    shape = [(p, s) for p, s, _ in entries]
    packed = [(p, s) for p, s, _ in payload.entries]
    # The same entries as packed; for a stream that breaks off, as far as it goes.
    same_structure = shape == packed if ending == "terminator" else shape == packed[:len(shape)]
    module_changed = not entries or entries[0][0] != payload.entries[0][0] or (
        entries[0][1] is not None and read[entries[0][2]:entries[0][2] + entries[0][1]] !=
        S[payload.entries[0][2]:payload.entries[0][2] + payload.entries[0][1]])
    if same_structure and ending == "short" and len(D) < len(S):
        return "refused", {"decode-error"}, "wrong content, then the decoder fails", written
    if same_structure and ending == "terminator" and not clean:
        return "refused", {"decode-error"}, "wrong content, the frame does not end cleanly", written
    if not clean:
        allowed = PARENT_FAILURES
        if ending == "path-limit" or any(len(p) + 1 + run_dir_units >= 4095 for p, _, _ in entries):
            allowed = allowed | {"abort"}
        return "unchecked", allowed, "damaged structure, the frame does not end cleanly", written
    if same_structure and ending == "terminator":
        if module_changed:
            return "module", None, "the module's bytes differ", written
        return "content", {"ran"}, "wrong content in files other than the module", written
    allowed = PARENT_FAILURES | CHILD_FAILURES | {"ran"}
    if ending == "path-limit" or any(len(p) + 1 + run_dir_units >= 4095 for p, _, _ in entries):
        allowed = allowed | {"abort"}
    if module_changed:
        return "module", None, "structure and module damaged", written
    return "structure", allowed, "paths, sizes or the terminator differ", written


def observe(run, temp):
    """The outcome class of one run, from its exit code and its output."""
    code, out, err = run.exit_code, run.stdout, run.stderr
    if code == 2 and err == "" and out == NO_HEADER:
        return "no-header"
    if code == 2 and err == "" and out == DECODE_FAILED:
        return "decode-error"
    if code == 2 and err == "" and out == NO_ENTRY:
        return "no-entry-point"
    if code == 2 and out == "" and OPEN_FAILED.match(err):
        return "open-failed"
    if code == 2 and out == "" and UNPACK_FAILED.match(err):
        return "unpack-failed"
    if code == 2 and out == "" and LOAD_FAILED.match(err):
        return "load-failed"
    # Wine's loader names the import that a damaged module wants, then the
    # launcher's own line follows.
    lines = err.splitlines(keepends=True)
    if code == 2 and out == "" and lines and LOAD_FAILED.match(lines[-1]) and all(
            line.startswith("wine: ") for line in lines[:-1]):
        return "load-failed (after Wine's loader messages)"
    if code == 3 and out == "" and err == "":
        return "abort"
    if code == 0 and err == "":
        try:
            report = json.loads(out)
        except ValueError:
            return "other"
        # A damaged module can write a report of any shape.
        module = report.get("module") if isinstance(report, dict) else None
        if isinstance(module, str) and module.lower().startswith(win(temp).lower() + "\\onefile_"):
            return "ran"
    if code is None:
        return "no-exit-code"
    return "other"


def lingering(exe):
    """(pid, command line) of processes still running this case's executable."""
    return harness.launcher_processes(exe)


def run_case(exe, temp, case_dir, timeout, on_hang=None):
    """Runs exe through the spawn driver; a run that does not end in time
    is killed with its whole process group (after on_hang() has looked at
    it) and reported as None. Output goes to files, so that a process that
    outlives the launcher cannot hold the test up; such processes are
    returned with the run (run.lingering) and then killed."""
    cwd = case_dir / "cwd"
    cwd.mkdir(exist_ok=True)
    out_path, err_path = case_dir / "stdout", case_dir / "stderr"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(spawn_command(case_dir, exe, cwd=cwd, temp=temp),
                                stdout=out, stderr=err, start_new_session=True)
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        if on_hang is not None:
            on_hang()
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        for pid, _ in lingering(exe):
            os.kill(pid, signal.SIGKILL)
        return None
    run = Run(proc, out_path.read_bytes(), err_path.read_bytes())
    run.lingering = lingering(exe)
    for pid, _ in run.lingering:
        os.kill(pid, signal.SIGKILL)
    return run


def tree(path):
    return sorted(str(p.relative_to(path)) for p in Path(path).rglob("*"))


class Campaign:
    """Runs damaged copies of one launcher and checks every outcome."""

    def __init__(self, test, payload, seed, timeout=90):
        self.test = test
        self.payload = payload
        self.seed = seed
        self.timeout = timeout
        self.figures = Counter()
        self.damaged_ran = 0  # cases whose child started on a payload other than the packed one
        self.excluded = Counter()
        self.failures = []

    def one(self, index, case):
        kind, description, patches = case
        name = f"seed={self.seed} case={index} ({kind}: {description})"
        root = self.test.dir / f"case{index}"
        exe_dir, temp = root / "exe", root / "temp"
        exe_dir.mkdir(parents=True)
        temp.mkdir()
        blob = damaged_blob(self.payload, patches)
        image = bytearray(self.payload.image)
        image[self.payload.at:self.payload.at + len(blob)] = blob
        exe = exe_dir / "app.exe"
        exe.write_bytes(bytes(image))
        # The run directory's full path: TEMP, "\onefile_", a process ID of
        # up to 10 digits, "_", 6 digits, "_", 11 characters.
        run_dir_units = len(win(temp)) + len("\\onefile_") + 10 + 1 + 6 + 1 + 11
        expected, allowed, reason, will_write = predict(self.payload, blob, run_dir_units)
        at_hang = []
        processes_at_hang = []

        def look_at_the_hang():
            at_hang.extend(tree(temp))
            processes_at_hang.extend(harness.launcher_processes(exe))

        run = run_case(exe, temp, root, self.timeout, on_hang=look_at_the_hang)
        if run is not None and harness.may_run_again(run, exe, temp, []):
            # Wine lost the run before the launcher started (counted): the
            # case runs once more.
            run = run_case(exe, temp, root, self.timeout, on_hang=look_at_the_hang)
        problems = []
        if run is None:
            # The parent waits for its child without a time limit. A damaged
            # module may loop for ever: that is the application's hang, once
            # the parent has written every entry and started the child (a
            # damage that spreads through the frame's later bytes may change
            # the names written after the module, which the prediction does
            # not follow: the child running, parent and child, shows it too).
            run_dirs = {p for p in at_hang if "/" not in p and not p.endswith(".marker")}
            written = {p.split("/", 1)[1] for p in at_hang if "/" in p}
            complete = len(run_dirs) == 1 and (will_write is not None and will_write <= written or
                                               len(processes_at_hang) >= 2)
            if expected == "module" and complete:
                outcome = "hang in the application"
            else:
                outcome = "hang"
                problems.append(f"no end within {self.timeout} s; run directory then: {at_hang[:10]}")
        else:
            outcome = observe(run, temp)
            if run.lingering and expected != "module":
                problems.append(f"processes left running after the launcher ended: {run.lingering}")
            if allowed is not None and outcome not in allowed:
                problems.append(f"outcome {outcome}, expected one of {sorted(allowed)} ({reason})")
            if allowed is None and outcome == "no-exit-code":
                problems.append("no exit code")
        outside = [p for p in tree(temp) if not p.startswith("onefile_")]
        outside += [p for p in tree(root) if p != "cwd" and p.split("/")[0] not in ("exe", "temp", "stdout", "stderr")
                    and not p.endswith(".records")]
        outside += [p for p in tree(exe_dir) if p != "app.exe"]
        if outside:
            problems.append(f"written outside the run directory: {outside[:5]}")
        left = [p for p in temp.iterdir() if p.name.startswith("onefile_")]
        if left and run is not None and outcome not in PARENT_FAILURES | {"abort"}:
            problems.append(f"run directory left after a run that ended normally: {[p.name for p in left]}")
        if expected == "module" and run is not None and run.lingering:
            # The damaged application did not end; the launcher did.
            outcome = f"{outcome}, application process left"
        if expected == "module" and run is not None:
            # The application's own code is damaged: its exit code is its own.
            outcome = f"module:{outcome if outcome != 'other' else 'code ' + hex(run.exit_code or 0)}"
        damaged_ran = expected != "intact" and child_started(outcome)
        if damaged_ran and self.payload.checksum:
            problems.append(f"the child started on damaged content ({outcome})")
        result = (kind, expected, outcome, name, problems, run, damaged_ran)
        if not problems:
            shutil.rmtree(root, ignore_errors=True)
        return result

    def run(self, cases, only=None):
        """Runs the cases (those numbered in only, when given; those in
        TARNWICK_DAMAGE_CASES, when set)."""
        named = os.environ.get("TARNWICK_DAMAGE_CASES")
        chosen = [(i, c) for i, c in enumerate(cases)
                  if (only is None or i in only) and (not named or str(i) in named.split(","))]
        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(jobs()) as pool:
            for kind, expected, outcome, name, problems, run, damaged_ran in pool.map(lambda ic: self.one(*ic),
                                                                                         chosen):
                self.damaged_ran += damaged_ran
                self.figures[(kind, expected, outcome)] += 1
                if problems:
                    self.failures.append(f"{name}: {'; '.join(problems)}; {run!r}")
        self.elapsed = time.monotonic() - start
        return self

    def table(self):
        checksum = "with" if self.payload.checksum else "without"
        lines = [f"seed {self.seed}, frame {checksum} a checksum: {sum(self.figures.values())} cases in "
                 f"{self.elapsed:.0f} s; the child started on damaged content in {self.damaged_ran}"]
        for (kind, expected, outcome), n in sorted(self.figures.items()):
            lines.append(f"  {kind:9} predicted {expected:10} observed {outcome:28} {n:5}")
        return "\n".join(lines)

    def check(self):
        print("\n" + self.table(), file=sys.stderr)
        if self.failures:
            self.test.fail(f"{len(self.failures)} damaged payloads misbehaved (replay with "
                           f"TARNWICK_DAMAGE_SEED={self.seed} TARNWICK_DAMAGE_CASES=<case>):\n" +
                           "\n".join(self.failures[:20]) + "\n" + self.table())


def seed_from_environment(default):
    """TARNWICK_DAMAGE_SEED when set; a fresh seed from the clock when
    TARNWICK_FRESH_SEEDS=1; else the fixed default, so that a commit gives
    the same result on every run."""
    value = os.environ.get("TARNWICK_DAMAGE_SEED")
    if value:
        return int(value)
    if os.environ.get("TARNWICK_FRESH_SEEDS") == "1":
        return int(time.time())
    return default


def build_payload(test, checksum=True, name="app"):
    """Links one launcher around the probe and application_files() with the
    packer (its default gives the frame a checksum; checksum=False packs
    with --no-checksum), and returns it with its blob and entry stream."""
    files = dict(application_files())
    files["probe.dll"] = harness.PROBE
    app = test.make_appdir(files, name + ".app")
    blob_path = test.dir / f"{name}.blob"
    extra = [] if checksum else ["--no-checksum"]
    subprocess.run([harness.PACK, "blob", str(app), "--module", "probe.dll", "-o", str(blob_path), *extra],
                   check=True, capture_output=True)
    exe = test.pack(blob=blob_path.read_bytes(), name=name)
    blob = blob_path.read_bytes()
    stream, rc = host_decode(blob[3:3 + harness.zstd_frame_size(blob[3:])], check=True)
    assert rc == 0
    return Payload(exe, blob, stream, checksum)
