"""A GUI launcher's failure where nobody would see it: started as from the
desktop, without standard handles, the launcher shows its one line in a
message box titled with the program's name (USER32 is loaded only then).
With the stream that the line goes to redirected (a file here), no box
comes and the line is in the file. Which stream that is follows the message
table: "Error, load DLL." goes to standard error, "Error, DLL entry point
not found." to standard output.

The suite needs a display: it runs in a prefix and under an X server of its
own (Xvfb), started and stopped here, with Wine drawing the windows' frames
itself ("Managed" off). A screenshot of the box is kept in the build tree
(failure-box.png) for a person to look at. The box's text is read, and the
box closed with its OK button, by tests/apps/box_reader.cpp."""
import subprocess
import sys
import unittest
from pathlib import Path

import display_support
import harness
import messages
from harness import LauncherTestCase, spawn_command

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "common"))
import screenshot  # noqa: E402

PREFIX = harness.BUILD / "wineprefix-failure-box"
SHOT = harness.BUILD / "failure-box.png"
BOX_READER = harness.APPS / "box_reader.exe"


class FailureBox(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        display_support.start_display_for(cls, PREFIX, frames=True)

    def start_without(self, exe, null_std):
        """Starts exe in the prefix without the standard handles named
        ("in,out,err"); the others lead to files."""
        command = spawn_command(self.dir, exe, cwd=self.cwd, temp=self.temp, records=[("null-std", null_std)],
                                wine="wine")
        self.out, self.err = self.dir / f"{exe.stem}.stdout", self.dir / f"{exe.stem}.stderr"
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.proc = subprocess.Popen(command,
                                         env=self.env, stdout=out, stderr=err, start_new_session=True)
        return self.proc

    def test_failure_shown_where_its_stream_leads_nowhere(self):
        load_failed = messages.system_error_line(messages.LOAD_DLL_FAILED, 126)
        no_entry = f"^{messages.DLL_ENTRY_POINT_NOT_FOUND}$"
        missing_dep = ({"needs_dep.dll": harness.APPS / "needs_dep.dll"}, "needs_dep.dll")
        entry_point = ({"no_entry.dll": harness.APPS / "no_entry.dll"}, "no_entry.dll")
        # (what, payload, handles left out, the line, where it is: "box" or
        # the stream's file)
        cases = [
            ("load failure, no handles", missing_dep, "in,out,err", load_failed, "box"),
            ("load failure, stderr to a file", missing_dep, "in,out", load_failed, "stderr"),
            ("plain message, no handles", entry_point, "in,out,err", no_entry, "box"),
            ("plain message, stdout to a file", entry_point, "in,err", no_entry, "stdout"),
        ]
        for number, (what, (files, module), null_std, line, where) in enumerate(cases):
            with self.subTest(what):
                name = f"Failing{number}"
                exe = self.pack(files, module=module, name=name, gui=True, unchecked=True)
                proc = self.start_without(exe, null_std)
                if where == "box":
                    self.wait_for(lambda: display_support.top_level_windows(self.display).get(name), timeout=60,
                                  what="the message box")
                    if number == 0:
                        shot = screenshot.take(self.display)
                        screenshot.save(screenshot.crop(shot, display_support.window_box(self.display, name)), SHOT)
                    read = subprocess.run(["wine", str(BOX_READER), name], env=self.env, capture_output=True,
                                          timeout=120)
                    self.assertEqual(read.returncode, 0, read)
                    self.assertRegex(read.stdout.decode("utf-8").replace("\r\n", "\n"), line)
                # A box waits for its OK: a run that ends by itself showed none.
                proc.wait(timeout=60)
                self.assertIn("spawn-exit=2", self.out.read_text())
                if where == "stderr":
                    self.assertRegex(self.err.read_text(), line)
                elif where == "stdout":
                    self.assertRegex(self.out.read_text().replace("spawn-exit=2\n", ""), line)
                else:
                    self.assertEqual(self.err.read_text(), "")
                self.wait_for(lambda: harness.launcher_processes(exe) == [], timeout=20, what="no process of the run")
                self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
