"""A real program nobody here wrote, packed with --run: Debian's Lua
interpreter (lua.exe with lua54.dll beside it, tests/target/lua.cmake) and
a script tree (tests/apps/lua_tree: main.lua and its modules in lib\\),
packed with `--run lua.exe --run-arg "{APP_DIR}\\main.lua"`, against the
same folder's lua.exe started directly with main.lua: the same argument
table for a table of command lines, standard input to standard output byte
for byte, the same exit code, the same file in the current directory. The
run directory's path has a blank in it, so a run argument that is not
quoted splits. And the interpreter's own prompt (`-i`), packed with no run
argument: Ctrl+C interrupts a loop, the prompt goes on, well past the
launcher's grace for an application, and the interpreter ends by itself
with its own code, as when started directly under the same event.
"""
import os
import random
import re
import signal
import subprocess
import threading
import time
from pathlib import Path

import harness
from harness import APPS, LauncherTestCase, launcher_processes, win
from launcher_image import PeImage

LUA = APPS / "lua"
LUA_TREE = Path(__file__).resolve().parents[1] / "apps" / "lua_tree"
SCRIPT_RUN_ARG = "{APP_DIR}\\main.lua"

# DLLs of the system that the interpreter may import besides its own.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll"}

# Longer than the launcher's grace for an application that an event would
# end (5 s): the prompt must still be there after it.
PAST_THE_GRACE_S = 7

# The command line's tail after the program's name, exactly as typed (a
# string; each begins with a blank, as after the script's name of a direct
# start), or arguments that subprocess.list2cmdline joins; exit code.
COMMAND_LINES = [
    ("no arguments", "", 0),
    ("plain words", ["alpha", "beta", "gamma"], 3),
    ("empty arguments", ' "" a "" b ""', 255),
    ("doubled quotes inside quotes", ' "ab""c" d', 256),
    ("quotes and blanks", ["two words", 'say "hi"', " lead", "trail "], 65539),
    ("backslashes", ["C:\\dir\\", "a\\\\b", 'back\\"slash', "\\\\server\\share\\"], 2147483647),
    ("backslashes before quotes as typed", ' a\\\\\\"b "c\\\\" d\\', -2),
    ("trailing blanks and tabs", " a\tb  \t ", 1),
    ("many blanks first, an unclosed quote", '     x "open to the end ', 42),
    ("punctuation", ["%PATH%", "^&|<>", "{APP_DIR}", "*?", "--run-arg"], 7),
]


def tail_of(line):
    return line if isinstance(line, str) else " " + subprocess.list2cmdline(line)


def standard_input(rng, index):
    """Lines of random bytes (no carriage return or Ctrl+Z, which a text
    stream changes), a CRLF line among them, the last one without its
    newline now and then; nothing at all for the first case."""
    if index == 0:
        return b""
    alphabet = bytes(b for b in range(1, 256) if b not in b"\r\n\x1a")
    lines = [bytes(rng.choice(alphabet) for _ in range(rng.randrange(0, 200))) + b"\n"
             for _ in range(rng.randrange(1, 40))]
    lines.insert(len(lines) // 2, b"a line that ends the Windows way\r\n")
    if index % 3 == 0:
        lines[-1] = lines[-1].rstrip(b"\n")
    return b"".join(lines)


def echoed(data):
    """What the script's echo writes for data: the C runtime's text streams
    read CRLF as LF and write LF as CRLF."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def unquote(text):
    """The string that Lua's %q wrote as text."""
    assert text[0] == '"' and text[-1] == '"', text
    escapes = {"r": "\r", "n": "\n", "\n": "\n", "\\": "\\", '"': '"'}
    return re.sub(r'\\(\d{1,3}|.)', lambda m: chr(int(m.group(1))) if m.group(1).isdigit() else escapes[m.group(1)],
                  text[1:-1], flags=re.S)


def argument_table(output):
    """The arguments the script printed (arg[1] to arg[n])."""
    text = output.decode("latin-1").replace("\r\n", "\n")
    head, _, _ = text.partition("stdin:\n")
    lines = head.splitlines()
    count = int(lines[0].removeprefix("arguments "))
    found = []
    for i, line in enumerate(lines[1:], 1):
        number, _, quoted = line.partition(" ")
        assert int(number) == i, line
        found.append(unquote(quoted))
    assert len(found) == count, text
    return found


class Pipe(threading.Thread):
    """Reads a pipe to its end in the background, so that a test can wait
    for what has come so far."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.data, self.lock = pipe, bytearray(), threading.Lock()
        self.start()

    def run(self):
        for chunk in iter(lambda: self.pipe.read1(4096), b""):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return bytes(self.data)


class RealProgram(LauncherTestCase):
    def setUp(self):
        super().setUp()
        # The run directory is made in TEMP: with a blank in its path, a run
        # argument "{APP_DIR}\\main.lua" that is passed on unquoted splits.
        self.temp = self.dir / "temp with blanks"
        self.temp.mkdir()

    def lua_files(self, with_script=True):
        files = {"lua.exe": LUA / "lua.exe", "lua54.dll": LUA / "lua54.dll"}
        if with_script:
            files.update({str(p.relative_to(LUA_TREE)): p for p in LUA_TREE.rglob("*.lua")})
        return files

    def folder(self, name):
        path = self.dir / name
        path.mkdir()
        return path

    def assert_nothing_left(self, exe):
        self.assertEqual(self.run_dirs(), [])
        self.assertEqual(self.markers(), [])
        self.wait_for(lambda: launcher_processes(exe) == [], timeout=10, what="no launcher left running")

    def test_the_interpreter_imports_its_library_and_the_system_only(self):
        """What the suite packs is the real interpreter as Lua builds it for
        Windows: lua.exe linked to lua54.dll, the C runtime pieces inside."""
        exe_imports = {d.lower() for d in PeImage(LUA / "lua.exe").imported_dlls()}
        dll_imports = {d.lower() for d in PeImage(LUA / "lua54.dll").imported_dlls()}
        self.assertIn("lua54.dll", exe_imports)
        self.assertEqual(exe_imports - SYSTEM_DLLS - {"lua54.dll"}, set())
        self.assertEqual(dll_imports - SYSTEM_DLLS, set())

    def test_script_tree_behaves_as_the_interpreter_started_directly(self):
        exe = self.pack(self.lua_files(), name="lua", run="lua.exe", run_args=[SCRIPT_RUN_ARG])
        app = self.dir / "lua.app"
        rng = random.Random(35)
        for index, (name, line, code) in enumerate(COMMAND_LINES):
            with self.subTest(name):
                tail = tail_of(line)
                data = standard_input(rng, index)
                env = {"MAIN_EXIT": str(code), "MAIN_OUTPUT": "written by main.txt"}
                cwd_direct, cwd_packed = self.folder(f"{index} direct"), self.folder(f"{index} packed")
                program, script = win(app / "lua.exe"), win(app / "main.lua")
                direct = self.launch(app / "lua.exe", cmdline=subprocess.list2cmdline([program, script]) + tail,
                                     env=env, cwd=cwd_direct, stdin=data)
                packed = self.launch(exe, cmdline=subprocess.list2cmdline([win(exe)]) + tail, env=env,
                                     cwd=cwd_packed, stdin=data)

                self.assertEqual(direct.exit_code, code & 0xFFFFFFFF, direct)
                self.assertEqual(packed.exit_code, direct.exit_code, packed)
                if not isinstance(line, str):
                    self.assertEqual(argument_table(direct.output), line, direct)
                self.assertEqual(argument_table(packed.output), argument_table(direct.output), packed)
                self.assertIn(b"stdin:\r\n" + echoed(data) + b"\r\nlines=", direct.output, direct)
                self.assertEqual(packed.output, direct.output)

                self.assertEqual(direct.stderr, f"script={script}\nprogram={program}\n", direct)
                found = re.fullmatch(r"script=(.*)\\main\.lua\nprogram=(.*)\\lua\.exe\n", packed.stderr)
                self.assertIsNotNone(found, packed)
                self.assertEqual(found.group(1), found.group(2), packed)
                self.assertEqual(harness.unix(found.group(1)).parent, self.temp, packed)
                self.assertIsNotNone(harness.RUN_DIR_NAME.match(harness.unix(found.group(1)).name), packed)

                # The file, where each start's current directory is.
                self.assertEqual([p.name for p in cwd_direct.iterdir()], ["written by main.txt"])
                self.assertEqual([p.name for p in cwd_packed.iterdir()], ["written by main.txt"])
                self.assertEqual((cwd_packed / "written by main.txt").read_bytes(),
                                 (cwd_direct / "written by main.txt").read_bytes())
                self.assert_nothing_left(exe)

    def test_ctrl_c_interrupts_the_prompts_loop_and_the_prompt_goes_on(self):
        exe = self.pack(self.lua_files(with_script=False), name="lua", run="lua.exe")
        app = self.dir / "lua.app"
        runs = {}
        for how, program in (("direct", app / "lua.exe"), ("packed", exe)):
            with self.subTest(how):
                self.end_started()
                self.proc = self.start(program, args=["-i"], cwd=self.folder(how), stdin=subprocess.PIPE)
                out, err = Pipe(self.proc.stdout), Pipe(self.proc.stderr)
                # The line's chunk runs with the interpreter's Ctrl+C handler
                # in place: "looping" says the loop has begun.
                self.proc.stdin.write(b'io.write("looping\\n") io.stdout:flush() while true do end\n')
                self.proc.stdin.flush()
                self.wait_for(lambda: b"looping" in out.text(), timeout=60, what="the loop to begin")
                os.killpg(self.proc.pid, signal.SIGINT)
                self.wait_for(lambda: b"interrupted!" in err.text(), timeout=60, what="the loop to be interrupted")
                # The prompt waits for the next line, past the grace of an
                # application that the launcher would end.
                time.sleep(PAST_THE_GRACE_S)
                self.assertIsNone(self.proc.poll(), out.text())
                self.proc.stdin.write(b'io.write("after ", 6 * 7, "\\n") os.exit(7)\n')
                self.proc.stdin.close()
                try:
                    self.proc.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    self.fail("the interpreter did not end after os.exit(7)")
                for pipe in (out, err):
                    pipe.join(timeout=30)
                    pipe.pipe.close()
                run = runs[how] = harness.Run(self.proc, out.text(), err.text())
                self.assertEqual(run.exit_code, 7, run)
                # Its traceback may name where the event found it.
                self.assertEqual(run.stderr.partition("\n")[0], "interrupted!", run)
                self.assertIn(b"> looping\r\n> after 42\r\n", run.output, run)
                self.assert_nothing_left(exe)
        if set(runs) == {"direct", "packed"}:
            self.assertEqual(runs["packed"].output, runs["direct"].output)


if __name__ == "__main__":
    harness.unittest.main()
