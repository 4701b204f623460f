"""The GUI launcher's progress window. A start that has gone on for a
second without the application having begun shows a window with the
program's name, its icon and a bar of how much is unpacked; it goes as soon
as run_code runs. A start that is done sooner shows nothing and starts no
desktop. The end of the session and a hard kill while the window is up do
what they always did.

The suite needs a display: it runs in a prefix and under an X server of its
own (Xvfb), started and stopped here. No window manager runs there, so the
prefix has Wine draw the windows' frames itself ("Managed" off), as a
desktop would show them. A screenshot of the window is kept in the build
tree (progress-window.png) for a person to look at."""
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

import display_support
import harness
from harness import LauncherTestCase, launcher_processes, quote_windows, spawn_argument, win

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
# About 16,000 small files: a start that takes seconds, whatever the disk.
MANY = {f"d{d:03}\\f{f:03}.txt": bytes([65 + f % 26]) * (100 + f) for d in range(160) for f in range(100)}


def pixels_of(shot, colour):
    """How many pixels of the screenshot are of that colour."""
    _, _, rows = shot
    return sum(1 for row in rows for pixel in row if all(abs(a - b) <= 8 for a, b in zip(pixel, colour)))


class ProgressWindow(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        display_support.start_display_for(cls, PREFIX)
        harness.run_in_prefix(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N",
                               "/f"], cls.env, timeout=120)

    def start_in_prefix(self, exe, env=None):
        records = [("cmd", quote_windows([win(exe)])), ("cwd", win(self.cwd))]
        records += [("env", f"{k}={v}") for k, v in {"TEMP": win(self.temp), "TMP": win(self.temp),
                                                       **(env or {})}.items()]
        out = open(self.dir / "stdout", "wb")
        self.addCleanup(out.close)
        proc = subprocess.Popen(["wine", str(harness.SPAWN), spawn_argument(records, self.dir)], env=self.env,
                                stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.proc = proc
        return proc

    def end_run(self, proc, exe):
        proc.wait(timeout=120)
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=30, what="no process of the run")

    def windows(self):
        return display_support.top_level_windows(self.display)

    def test_long_start_shows_the_window_until_the_application_begins(self):
        width, height = SPLASH_SIZE
        splash = self.dir / "splash.bmp"
        splash.write_bytes(picture_maker.bmp_file([[MAGENTA] * width] * height, 24))
        exe = self.pack(MANY, gui=True, name="Slowpoke", extra=("--frame-size", "64K", "--splash", str(splash)))
        began, go = self.dir / "began", self.dir / "go"
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": f"mark={win(began)};wait={win(go)}"})
        self.wait_for(lambda: self.windows().get("Slowpoke"), timeout=60, what="the progress window")
        first = screenshot.take(self.display)
        screenshot.save(screenshot.crop(first, display_support.window_box(self.display, "Slowpoke")), SHOT)
        time.sleep(1.0)
        second = screenshot.take(self.display)
        self.assertFalse(began.exists(), "the start was over before the screenshots: a bigger payload is needed")
        # The splash image is shown whole, and the bar moves while the
        # payload is unpacked.
        self.assertEqual(pixels_of(first, MAGENTA), width * height)
        self.assertGreater(pixels_of(second, BAR), pixels_of(first, BAR))
        # Gone once run_code runs (the thread that draws it looks every 100 ms).
        self.wait_for(began.exists, timeout=120, what="run_code")
        self.wait_for(lambda: not self.windows().get("Slowpoke"), timeout=3, what="the window to go")
        go.write_bytes(b"")
        self.end_run(proc, exe)
        self.assertIn("spawn-exit=0", (self.dir / "stdout").read_text())
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_short_start_shows_nothing(self):
        """Nothing of the window's machinery runs: no window is listed, and
        the trace shows that none was made. (Wine starts the session's
        desktop process for any GUI program at its start, the launcher's
        before it as well; it ends by itself, held by no window of ours.)
        Without the packer's progress window, a long start shows none."""
        harness.stop_prefix(self.env)
        for name, files, extra in (("Quick", {}, ()),
                                   ("Unshown", MANY, ("--frame-size", "64K", "--no-progress-window"))):
            with self.subTest(name=name):
                exe = self.pack(files, gui=True, name=name, extra=extra)
                trace = self.dir / f"{name}.trace"
                proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=0", "TARNWICK_TRACE": win(trace)})
                seen = set()
                while proc.poll() is None:
                    seen |= {title for title, mapped in self.windows().items() if mapped}
                    time.sleep(0.2)
                self.end_run(proc, exe)
                self.assertNotIn(name, seen)
                made = [line for line in trace.read_text().splitlines() if "window" in line]
                self.assertEqual(made, [] if name == "Quick" else [l for l in made if "session window made" in l])
                self.wait_for(lambda: display_support.desktop_processes(PREFIX) == [], timeout=30,
                              what="no desktop process")
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_end_of_session_while_the_window_is_up(self):
        exe = self.pack(MANY, gui=True, name="Ending", extra=("--frame-size", "64K"))
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=120000"})
        self.wait_for(lambda: self.windows().get("Ending"), timeout=60, what="the progress window")
        subprocess.run(["wineboot", "--end-session"], env=self.env, check=True, capture_output=True, timeout=120)
        self.end_run(proc, exe)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def test_hard_kill_while_the_window_is_up(self):
        """The run is left as a killed run always is, and the next start
        sweeps it."""
        exe = self.pack(MANY, gui=True, name="Killed", extra=("--frame-size", "64K"))
        proc = self.start_in_prefix(exe, {"PROBE_ACTION": "sleep=120000"})
        self.wait_for(lambda: self.windows().get("Killed"), timeout=60, what="the progress window")
        self.assertTrue(harness.end_launcher_processes(exe))
        self.end_run(proc, exe)
        self.assertFalse(self.windows().get("Killed"))
        quick = self.pack({}, gui=True, name="Sweeper")
        self.end_run(self.start_in_prefix(quick, {"PROBE_ACTION": "sleep=0"}), quick)
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
