"""Fifty launchers of the same executable started at once, each with its
own arguments and its own exit value: each gets a run directory of its own
and its own arguments back, ends with its own code, and no run directory
is left afterwards."""
import json
import os
import random
import subprocess
import time

import harness
from harness import LauncherTestCase, spawn_command, win

COUNT = 50
SEED = int(os.environ.get("TARNWICK_LOAD_SEED", "4242"))


class ManyAtOnce(LauncherTestCase):
    def start_one(self, exe, args, code, report, trace):
        command = spawn_command(self.dir, exe, args, self.cwd, temp=self.temp,
                                env={"PROBE_EXIT": code, "PROBE_REPORT": win(report), "PROBE_ACTION": "sleep=1000",
                                     "TARNWICK_TRACE": win(trace)})
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_fifty_launchers_at_once(self):
        rng = random.Random(SEED)
        exe = self.pack({"data.bin": rng.randbytes(200000)})
        runs = []
        for i in range(COUNT):
            args = [f"run{i}", rng.choice(["", "two words", "ä\u00df", "x" * rng.randint(1, 300)]) or "e", str(i)]
            code = rng.choice([0, 1, 5, 77, 255, 256, 65536 + i, 2**31 + i, 2**32 - 1 - i]) + (i if i % 3 else 0)
            code %= 2**32
            report = self.dir / f"report{i}.json"
            proc = self.start_one(exe, args, code, report, self.dir / f"trace{i}.txt")
            runs.append((i, args, code, report, proc))
        modules = {}
        failures = []
        # Well inside the suite's own limit, so that a hang fails by name.
        deadline = time.monotonic() + 300
        for i, args, code, report, proc in runs:
            try:
                stdout, stderr = proc.communicate(timeout=max(1.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                for *_, other in runs:
                    other.kill()
                    other.communicate()
                self.fail(f"seed {SEED}: launcher {i} and those after it had not ended within 300 s")
            got = [line for line in stdout.decode().split() if line.startswith("spawn-exit=")]
            trace = self.dir / f"trace{i}.txt"
            if not got and not trace.exists():
                # No exit line and no trace, which the launcher makes before
                # anything else: Wine lost the run before the launcher began.
                # Run again, alone.
                harness.end_launcher_processes(exe)
                harness.note_retry(f"launcher {i}: lost before the launcher began ({stderr[-300:]!r})")
                stdout, stderr = self.start_one(exe, args, code, report, self.dir / f"trace{i}-again.txt").communicate(
                    timeout=120)
                got = [line for line in stdout.decode().split() if line.startswith("spawn-exit=")]
            if got != [f"spawn-exit={code}"]:
                failures.append(f"launcher {i}: exit {got}, expected {code}; stderr {stderr[-300:]!r}")
                continue
            data = json.loads(report.read_text())
            if data["argv"] != [win(exe), *args]:
                failures.append(f"launcher {i}: argv {data['argv']!r}, expected {[win(exe), *args]!r}")
            modules.setdefault(data["module"], []).append(i)
        shared = {m: ids for m, ids in modules.items() if len(ids) > 1}
        self.assertEqual(failures, [], f"seed {SEED}")
        self.assertEqual(shared, {}, f"seed {SEED}: launchers that shared a run directory")
        self.assertEqual(len(modules), COUNT)
        for module in modules:
            self.assertTrue(module.lower().startswith(win(self.temp).lower() + "\\onefile_"), module)
        self.assertEqual(self.run_dirs(), [])


if __name__ == "__main__":
    harness.unittest.main()
