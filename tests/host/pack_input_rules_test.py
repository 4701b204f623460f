"""Each input that Windows or the launcher cannot take is refused by name,
with exit 1, no output (not even a temporary file) and the input untouched."""

import os
import socket
import unittest

from pack_test_support import MODULE_DLL, TempDirTestCase, make_tree, run_pack, snapshot

MODULE = {"m.dll": MODULE_DLL}


def symlink(target, name):
    return lambda app: os.symlink(target, os.path.join(app, name))


def fifo(name):
    return lambda app: os.mkfifo(os.path.join(app, name))


def unix_socket(name):
    def make(app):
        s = socket.socket(socket.AF_UNIX)
        s.bind(os.path.join(app, name))
        s.close()
    return make


def unreadable(name):
    return lambda app: os.chmod(os.path.join(app, name), 0)


# (fault, files, extra setup, --module, text the error must show)
CASES = [
    ("module_missing", {"a.dll": b""}, None, "m.dll", "m.dll"),
    ("module_in_subdirectory", {"lib/m.dll": b""}, None, "lib/m.dll", "lib/m.dll"),
    ("module_is_directory", {"m.dll/x": b""}, None, "m.dll", "m.dll"),
    ("module_with_dotdot", MODULE, None, "../app/m.dll", "../app/m.dll"),
    ("module_with_dot", MODULE, None, "./m.dll", "./m.dll"),
    ("module_empty", MODULE, None, "", "module path is empty"),
    ("module_with_drive", MODULE, None, "C:m.dll", "C:m.dll"),
    ("module_absolute_outside", MODULE, None, "/etc/hostname", "/etc/hostname"),
    ("module_is_symlink", {"real.dll": b""}, symlink("real.dll", "m.dll"), "m.dll", "m.dll"),
    ("reserved_con", {**MODULE, "CON": b""}, None, "m.dll", "CON"),
    ("reserved_with_extension", {**MODULE, "nul.txt": b""}, None, "m.dll", "nul.txt"),
    ("reserved_mixed_case", {**MODULE, "Com1.log": b""}, None, "m.dll", "Com1.log"),
    ("reserved_lpt9_in_subdir", {**MODULE, "sub/lpt9": b""}, None, "m.dll", "lpt9"),
    ("reserved_blank_before_dot", {**MODULE, "aux .txt": b""}, None, "m.dll", "aux .txt"),
    *[(f"character_{ord(c):02x}", {**MODULE, f"a{c}b": b""}, None, "m.dll", f"a{c}b")
      for c in '<>:"|?*\\\t\r\x01'],
    ("trailing_dot", {**MODULE, "name.": b""}, None, "m.dll", "name."),
    ("trailing_blank", {**MODULE, "name ": b""}, None, "m.dll", "name "),
    ("directory_trailing_dot", {**MODULE, "dir./x": b""}, None, "m.dll", "dir."),  # the directory is named
    ("case_collision", {**MODULE, "Readme.txt": b"1", "README.TXT": b"2"}, None, "m.dll", "README.TXT"),
    ("case_collision_in_directory_name", {**MODULE, "Plugins/x": b"", "PLUGINS/x": b""}, None, "m.dll",
     "PLUGINS"),
    ("case_collision_file_and_directory", {**MODULE, "data": b"", "DATA/x": b""}, None, "m.dll", "data"),
    ("case_collision_non_ascii", {**MODULE, "\u00c4rger": b"", "\u00e4rger": b""}, None, "m.dll", "rger"),
    ("path_over_1023_units", {**MODULE, "/".join(["d" * 200] * 5) + "/" + "f" * 30: b""}, None, "m.dll",
     "f" * 30),
    ("name_not_utf8", {**MODULE, b"bad\xffname": b""}, None, "m.dll", b"bad\xffname"),
    ("symlink_to_file", MODULE, symlink("m.dll", "link.dll"), "m.dll", "link.dll"),
    ("symlink_to_directory", {**MODULE, "lib/x": b""}, symlink("lib", "libs"), "m.dll", "libs"),
    ("fifo", MODULE, fifo("pipe"), "m.dll", "pipe"),
    ("socket", MODULE, unix_socket("sock"), "m.dll", "sock"),
]

# Root reads anything, so these only show something when not run as root.
UNREADABLE_CASES = [
    ("unreadable_file", {**MODULE, "secret": b"x"}, unreadable("secret"), "m.dll", "secret"),
    ("unreadable_directory", {**MODULE, "locked/x": b"x"}, unreadable("locked"), "m.dll", "locked"),
]


class InputRulesTest(TempDirTestCase):
    def assert_refused(self, fault, files, setup, module, shown):
        app = self.path(fault, "app")
        out_dir = self.path(fault, "out")
        os.makedirs(app)
        os.makedirs(out_dir)
        make_tree(app, files)
        if setup:
            setup(app)
        before = snapshot(app)
        result = run_pack("blob", app, "--module", module, "-o", os.path.join(out_dir, "x.blob"))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"tarnwick-pack: error: ", result.stderr)
        shown = shown if isinstance(shown, bytes) else shown.encode()
        self.assertIn(shown, result.stderr)
        self.assertEqual(os.listdir(out_dir), [])
        self.assertEqual(snapshot(app), before)

    def test_refused_inputs(self):
        for case in CASES:
            with self.subTest(case[0]):
                self.assert_refused(*case)

    @unittest.skipIf(os.geteuid() == 0, "root can read files without read permission")
    def test_unreadable_inputs(self):
        for case in UNREADABLE_CASES:
            with self.subTest(case[0]):
                self.assert_refused(*case)
                os.chmod(self.path(case[0], "app", case[4]), 0o700)

    def test_longest_allowed_path_is_accepted(self):
        long_path = "/".join(["d" * 200] * 5) + "/" + "f" * 18  # 1,023 UTF-16 units
        make_tree(self.path("app"), {**MODULE, long_path: b""})
        run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob"), check_exit=0)

    def test_output_directory_must_exist(self):
        make_tree(self.path("app"), MODULE)
        result = run_pack("blob", self.path("app"), "--module", "m.dll", "-o", self.path("missing", "x.blob"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"missing", result.stderr)
        self.assertFalse(os.path.exists(self.path("missing")))

    def test_application_folder_must_be_a_directory(self):
        make_tree(self.tmp, {"file": b""})
        result = run_pack("blob", self.path("file"), "--module", "m.dll", "-o", self.path("x.blob"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(self.path("file").encode(), result.stderr)

    def test_usage_errors_exit_2_with_one_line_naming_the_help(self):
        make_tree(self.path("app"), MODULE)
        for args in (["blob", self.path("app"), "-o", self.path("x.blob")],           # no --module
                     ["blob", self.path("app"), "--module", "m.dll"],                 # no -o
                     ["blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob"), "--level", "x"],
                     ["blob", self.path("app"), "--module", "m.dll", "-o", self.path("x.blob"), "--checksum",
                      "--no-checksum"],
                     ["frobnicate"], []):
            with self.subTest(args):
                result = run_pack(*args)
                self.assertEqual(result.returncode, 2)
                (line,) = result.stderr.decode().splitlines()
                self.assertRegex(line, r"^tarnwick-pack: .+ \(see tarnwick-pack (blob )?--help\)$")
                self.assertFalse(os.path.exists(self.path("x.blob")))


if __name__ == "__main__":
    unittest.main()
