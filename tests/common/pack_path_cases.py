"""Paths and names that the packer must refuse before it writes anything,
one table for both packers: tests/host/pack_paths_and_names_test.py runs
it with the Linux packer, tests/e2e/test_windows_packer.py with both.

A case's arguments are made from the application folder and an empty
output folder (Path objects, given as Windows paths to the Windows packer);
RUNTIME stands for the runtime folder of the runner."""
from typing import Callable, NamedTuple

from pe_maker import module_dll

RUNTIME = object()

# Modules that the packer's checks take; the root one of a size of its own
# (bytes after its sections), so that a listing tells which x.dll was packed.
ROOT_MODULE = module_dll() + bytes(512)
MODULE_FILES = {"x.dll": ROOT_MODULE, "sub/x.dll": module_dll(), "sub/y.dll": module_dll()}


class Case(NamedTuple):
    name: str
    files: dict
    args: Callable
    exit_code: int
    shown: tuple  # texts the one line on stderr holds


def blob(module, output=None):
    return lambda app, out: ["blob", app, "--module", module(app) if callable(module) else module,
                             "-o", output(app, out) if output else out / "x.blob"]


def exe(name, *extra, output=None):
    return lambda app, out: ["exe", app, "--module", "x.dll", "--name", name, "--console", *extra,
                             "--runtime", RUNTIME, "-o", output(app, out) if output else out / "x.exe"]


INSIDE = "the output lies inside the application folder, which is packed whole"
SUBFOLDER = "module is not at the root of the application folder"
NOT_A_FILE_NAME = "cannot be a file's name on Windows"
RESERVED = "name is a reserved Windows device name"
CHARACTER = "name has a character Windows does not allow"
TRAILING = "name ends with a dot or blank"

REFUSED = [
    Case("output at the folder's root", MODULE_FILES, blob("x.dll", lambda app, out: app / "x.blob"), 1,
         (INSIDE,)),
    Case("output in a subfolder", MODULE_FILES, blob("x.dll", lambda app, out: app / "sub" / "x.blob"), 1,
         (INSIDE,)),
    Case("launcher inside the folder", MODULE_FILES, exe("x", output=lambda app, out: app / "sub" / "x.exe"), 1,
         (INSIDE,)),
    # With a root x.dll beside it: the root file must not be packed in its place.
    Case("module sub\\x.dll", MODULE_FILES, blob("sub\\x.dll"), 1, (SUBFOLDER, "sub\\x.dll")),
    Case("module sub/x.dll", MODULE_FILES, blob("sub/x.dll"), 1, (SUBFOLDER, "sub/x.dll")),
    Case("module sub\\y.dll", MODULE_FILES, blob("sub\\y.dll"), 1, (SUBFOLDER, "sub\\y.dll")),
    Case("module .\\x.dll", MODULE_FILES, blob(".\\x.dll"), 1, ("module path has a '.' or '..' component",)),
    Case("module ..\\app\\x.dll", MODULE_FILES, blob("..\\app\\x.dll"), 1,
         ("module path has a '.' or '..' component",)),
    Case("module x.dll\\", MODULE_FILES, blob("x.dll\\"), 1, ("module path has an empty component",)),
    Case("absolute module in a subfolder", MODULE_FILES, blob(lambda app: app / "sub" / "x.dll"), 1,
         ("module is in a subfolder of the application folder; it must be a file at its root",)),
    Case("absolute path to a root module that is missing", MODULE_FILES, blob(lambda app: app / "missing.dll"), 1,
         ("module not found",)),
    Case("absolute module outside the folder", {**MODULE_FILES, "../outside.dll": b"MZ"},
         blob(lambda app: app.parent / "outside.dll"), 1,
         ("module path is absolute and outside the application folder; the module must be a file at its root",)),
    *[Case(f"--name {name!r}", MODULE_FILES, exe(name, *keep), 2, (f"--name '{name}' {NOT_A_FILE_NAME}", problem))
      for keep in ((), ("--keep",))
      for name, problem in (("con", RESERVED), ("CON.exe", RESERVED), ("nul.txt", RESERVED), ("Aux", RESERVED),
                            ("prn", RESERVED), ("COM1", RESERVED), ("com9.log", RESERVED), ("LPT1", RESERVED),
                            ("lpt9.dll", RESERVED), ("dir\\app", CHARACTER), ("../app", CHARACTER),
                            ("a/b", CHARACTER), ("c:app", CHARACTER), ("app.", TRAILING), ("app ", TRAILING),
                            ("..", "'.' or '..' path component"))],
    # Usage errors: one line, naming the help of the command.
    Case("exe without -o", MODULE_FILES, lambda app, out: ["exe", app, "--module", "x.dll", "--name", "x",
                                                           "--console"], 2,
         ("tarnwick-pack: missing -o OUT (see tarnwick-pack exe --help)",)),
    Case("exe with an unknown option", MODULE_FILES, exe("x", "--frobnicate"), 2,
         ("tarnwick-pack: unknown option '--frobnicate' for exe (see tarnwick-pack exe --help)",)),
    Case("blob with a bad level", MODULE_FILES, lambda app, out: ["blob", app, "--module", "x.dll", "--level", "x",
                                                                  "-o", out / "x.blob"], 2,
         ("(see tarnwick-pack blob --help)", "--level needs an integer")),
    Case("no command", {}, lambda app, out: [], 2, ("tarnwick-pack: missing command (see tarnwick-pack --help)",)),
]

# Accepted: the module named by a path that reaches it at the folder's root.
ACCEPTED = [
    Case("absolute module at the root", MODULE_FILES, blob(lambda app: app / "x.dll"), 0, ()),
    Case("names Windows takes", MODULE_FILES, exe("con-app 1.0 (x64)", "--keep"), 0, ()),
]
