"""The GUI launcher's progress window. A start that has gone on for a
second without the application having begun shows a window with the
program's name, its icon and a bar of how much is unpacked; it goes as soon
as run_code runs. A start that is done sooner shows nothing and starts no
desktop. The end of the session and a hard kill while the window is up do
what they always did.

The long starts are launchers of the tests' gated stub, whose unpacking
stops at a quarter and at three quarters of the payload until the test
opens the stop (payload/unpack_gate.h): each test holds the start as long
as it needs, however fast or loaded the machine is.

The suite needs a display: it runs in a prefix and under an X server of its
own (Xvfb), started and stopped here. No window manager runs there, so the
prefix has Wine draw the windows' frames itself ("Managed" off), as a
desktop would show them. A screenshot of the window is kept in the build
tree (progress-window.png) for a person to look at."""
import os
import random
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

import display_support
import harness
from harness import LauncherTestCase, launcher_processes, win

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
import picture_maker  # noqa: E402
import screenshot  # noqa: E402

PREFIX = harness.BUILD / "wineprefix-progress"
SHOT = harness.BUILD / "progress-window.png"
# Wine's highlight colour, which the bar is filled with.
BAR = (0x33, 0x99, 0xFF)
# The splash image: a band of magenta, which nothing else on the screen is.
SPLASH_SIZE = (160, 48)
MAGENTA = (255, 0, 255)
# 4,000 small files of bytes that do not compress, in 64 KiB frames: about
# 40 frames, unpacked by several workers, which the stops split wherever
# they fall.
_BYTES = random.Random(4000)
MANY = {f"d{d:03}\\f{f:03}.bin": _BYTES.randbytes(600 + f) for d in range(40) for f in range(100)}
FRAMES = ("--frame-size", "64K")
# The parent's trace lines: "[ ms role pid] text".
TRACE_LINE = re.compile(r"^\[ *(\d+\.\d) ms (\w+) \d+\] (.*)$")


def pixels_of(shot, colour):
    """How many pixels of the screenshot are of that colour."""
    _, _, rows = shot
    return sum(1 for row in rows for pixel in row if all(abs(a - b) <= 8 for a, b in zip(pixel, colour)))


class ProgressWindow(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        display_support.start_display_for(cls, PREFIX, frames=True)

    def gated(self, files, name, extra=(), run=None):
        """A GUI launcher of the gated stub and the folder of its stops."""
        gate = self.dir / f"{name}.gate"
        gate.mkdir()
        return self.pack(files, gui=True, name=name, extra=extra, runtime=harness.GATED_RUNTIME, run=run), gate

    def start_in_prefix(self, exe, env=None, gate=None):
        variables = dict(env or {})
        if gate is not None:
            variables["TARNWICK_UNPACK_GATE"] = win(gate)
        self.proc = display_support.start_in_prefix(self, exe, variables)
        return self.proc

    def screenshot_where(self, predicate, what):
        """The first screenshot of which predicate holds (the window is drawn
        again every 100 ms)."""
        def shot_that_holds():
            shot = screenshot.take(self.display)
            return shot if predicate(shot) else None
        return self.wait_for(shot_that_holds, timeout=30, what=what)

    def end_run(self, proc, exe):
        proc.wait(timeout=120)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=30, what="no process of the run")

    def windows(self):
        return display_support.top_level_windows(self.display)

    def test_long_start_shows_the_window_until_the_application_begins(self):
        width, height = SPLASH_SIZE
        splash = self.dir / "splash.bmp"
        splash.write_bytes(picture_maker.bmp_file([[MAGENTA] * width] * height, 24))
        exe, gate = self.gated(MANY, "Slowpoke", extra=(*FRAMES, "--splash", str(splash)))
        began, go = self.dir / "began", self.dir / "go"
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": f"mark={win(began)};wait={win(go)}"}, gate)
        self.wait_for(lambda: self.windows().get("Slowpoke"), timeout=60, what="the progress window")
        self.wait_for((gate / "held-1").exists, timeout=60, what="unpacking to reach its first stop")
        # The splash image is shown whole, and the bar moves while the
        # payload is unpacked.
        first = self.screenshot_where(lambda shot: pixels_of(shot, MAGENTA) == width * height, "the splash image")
        screenshot.save(screenshot.crop(first, display_support.window_box(self.display, "Slowpoke")), SHOT)
        (gate / "open-1").touch()
        self.wait_for((gate / "held-2").exists, timeout=60, what="unpacking to reach its second stop")
        self.screenshot_where(lambda shot: pixels_of(shot, BAR) > pixels_of(first, BAR), "the bar to move")
        self.assertFalse(began.exists())
        # Gone once run_code runs (the thread that draws it looks every 100 ms).
        (gate / "open-2").touch()
        self.wait_for(began.exists, timeout=120, what="run_code")
        self.wait_for(lambda: not self.windows().get("Slowpoke"), timeout=10, what="the window to go")
        go.write_bytes(b"")
        self.end_run(proc, exe)
        self.assertIn("spawn-exit=0", (self.dir / "stdout").read_text())
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_program_start_keeps_the_window_until_the_program_waits_for_input(self):
        """A program packed with --run: the window goes once the program's
        own window is up and waits for input, never before."""
        files = dict(MANY, **{"probe_program_gui.exe": harness.PROBE_PROGRAM_GUI})
        exe, gate = self.gated(files, "Program", extra=FRAMES, run="probe_program_gui.exe")
        close, trace = self.dir / "close", self.dir / "program.trace"
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": f"show-window=ProbeWindow|{win(close)}",
                                          "TARNWICK_TRACE": win(trace)}, gate)
        self.wait_for(lambda: self.windows().get("Program"), timeout=60, what="the progress window")
        (gate / "open-1").touch()
        (gate / "open-2").touch()
        self.wait_for(lambda: not self.windows().get("Program"), timeout=60, what="the progress window to go")
        self.assertTrue(self.windows().get("ProbeWindow"), "the progress window went before the program's was up")
        close.touch()
        self.end_run(proc, exe)
        self.assertIn("spawn-exit=0", (self.dir / "stdout").read_text())
        lines = [m[3] for m in map(TRACE_LINE.match, trace.read_text(errors="replace").splitlines())
                 if m and m[2] == "parent"]
        self.assertLess(lines.index("the program is ready for input"),
                        lines.index("progress window closed: the application began"))
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_short_start_shows_nothing(self):
        """Nothing of the window's machinery runs within the first second: a
        start done sooner lists no window and its trace shows none made.
        (Wine starts the session's desktop process for any GUI program at
        its start, the launcher's before it as well; it ends by itself, held
        by no window of ours.) Without the packer's progress window, a long
        start, held until its session window exists, shows none."""
        harness.stop_prefix(self.env)
        quick = self.pack({}, gui=True, name="Quick")
        unshown, gate = self.gated(MANY, "Unshown", extra=(*FRAMES, "--no-progress-window"))
        for name, exe, stops in (("Quick", quick, None), ("Unshown", unshown, gate)):
            with self.subTest(name=name):
                trace = self.dir / f"{name}.trace"
                proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=0", "TARNWICK_TRACE": win(trace)}, stops)
                seen = set()
                while proc.poll() is None:
                    seen |= {title for title, mapped in self.windows().items() if mapped}
                    if stops is not None and not (stops / "open-1").exists() and trace.exists() and \
                            "session window made" in trace.read_text(errors="replace"):
                        (stops / "open-1").touch()
                        (stops / "open-2").touch()
                    time.sleep(0.2)
                self.end_run(proc, exe)
                self.assertNotIn(name, seen)
                made = [(float(m[1]), m[3]) for m in map(TRACE_LINE.match, trace.read_text().splitlines())
                        if m and m[2] == "parent" and "window" in m[3]]
                if stops is None:
                    # A window thread that did anything before the second was out
                    # is the fault; after it, the machine was too slow for a
                    # short start, and none was shown (above).
                    self.assertEqual([line for line in made if line[0] < 1000], [])
                else:
                    self.assertEqual([text for _, text in made], ["session window made"])
                self.wait_for(lambda: display_support.desktop_processes(PREFIX) == [], timeout=30,
                              what="no desktop process")
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_end_of_session_while_the_window_is_up(self):
        exe, gate = self.gated(MANY, "Ending", extra=FRAMES)
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=120000"}, gate)
        self.wait_for(lambda: self.windows().get("Ending"), timeout=60, what="the progress window")
        subprocess.run(["wineboot", "--end-session"], env=self.env, check=True, capture_output=True, timeout=120)
        self.end_run(proc, exe)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_hard_kill_while_the_window_is_up(self):
        """The run is left as a killed run always is, and the next start
        sweeps it."""
        exe, gate = self.gated(MANY, "Killed", extra=FRAMES)
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=120000"}, gate)
        self.wait_for(lambda: self.windows().get("Killed"), timeout=60, what="the progress window")
        self.assertTrue(harness.end_launcher_processes(exe))
        self.end_run(proc, exe)
        self.assertFalse(self.windows().get("Killed"))
        quick = self.pack({}, gui=True, name="Sweeper")
        self.end_run(self.start_in_prefix(quick, {"PROBE_ACTION": "sleep=0"}), quick)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
