"""A folder packed with 'blob' comes back byte for byte through 'list' and
'extract', in payload order, and packing is reproducible."""

import filecmp
import os
import unittest

from pack_test_support import TempDirTestCase, make_tree, parse_listing, run_pack, snapshot

APP = {
    "app.dll": b"MZ" + bytes(range(256)) * 4,
    "zeta.txt": b"last at the root\n",
    "Alpha.txt": b"upper case sorts first\n",
    "\u00fcnic\u00f6de.txt": "\u00fc".encode() * 10,
    "empty.bin": b"",
    "lib/big.bin": os.urandom(200 * 1024),   # over the 128 KiB decoder window
    "lib/Sub/deep/leaf.pyd": b"leaf",
    "lib/Sub/deep/empty": b"",
    "B/x": b"B",
    "a/x": b"a",
}
EXPECTED_ORDER = ["app.dll", "Alpha.txt", "empty.bin", "zeta.txt", "\u00fcnic\u00f6de.txt",
                  "B\\x", "a\\x", "lib\\Sub\\deep\\empty", "lib\\Sub\\deep\\leaf.pyd", "lib\\big.bin"]


class RoundTripTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.app = self.path("app")
        make_tree(self.app, APP)
        os.makedirs(self.path("app", "empty_dir", "inner"))

    def pack(self, output, *options, module="app.dll"):
        run_pack("blob", self.app, "--module", module, "-o", output, *options, check_exit=0)
        return output

    def test_list_shows_entries_in_payload_order(self):
        listing = run_pack("list", self.pack(self.path("a.blob")), check_exit=0).stdout
        entries, totals = parse_listing(listing)
        self.assertEqual([path for _, path in entries], EXPECTED_ORDER)
        sizes = {path.replace("\\", "/"): size for size, path in entries}
        self.assertEqual(sizes, {rel: len(content) for rel, content in APP.items()})
        self.assertTrue(totals.startswith(f"{len(APP)} entries, {sum(map(len, APP.values()))} content bytes"),
                        totals)

    def test_extract_restores_files_byte_for_byte(self):
        blob = self.pack(self.path("a.blob"))
        run_pack("extract", blob, "-o", self.path("out", "new"), check_exit=0)
        os.rmdir(self.path("app", "empty_dir", "inner"))  # empty directories are not carried
        os.rmdir(self.path("app", "empty_dir"))
        self.assertEqual(snapshot(self.path("out", "new")), {
            path.replace(os.fsencode(self.app), os.fsencode(self.path("out", "new")), 1): value
            for path, value in snapshot(self.app).items()})

    def test_same_input_gives_identical_blob(self):
        first = self.pack(self.path("1.blob"), "--threads", "1")
        second = self.pack(self.path("2.blob"), "--threads", "2")
        self.assertTrue(filecmp.cmp(first, second, shallow=False))

    def test_module_given_as_path_inside_the_folder(self):
        by_name = self.pack(self.path("1.blob"))
        by_path = self.pack(self.path("2.blob"), module=os.path.join(self.app, "app.dll"))
        self.assertTrue(filecmp.cmp(by_name, by_path, shallow=False))

    def test_output_replaces_existing_file_and_leaves_no_temporary(self):
        make_tree(self.path("out"), {"a.blob": b"old"})
        self.pack(self.path("out", "a.blob"))
        self.assertEqual(os.listdir(self.path("out")), ["a.blob"])
        run_pack("verify", self.path("out", "a.blob"), check_exit=0)


if __name__ == "__main__":
    unittest.main()
