"""The release bundles that scripts/release makes from the build trees:
made twice (with another umask and time zone), they are byte-identical, every
entry carries the commit's time and root as owner, and SHA256SUMS holds.
Each bundle is unpacked into a scratch folder outside the build tree (the
Debian package with dpkg-deb -x), where its packer, given no runtime, packs
an application into the same bytes as the build's packer; the launcher runs
under Wine. tarnwick-pack.exe from the zip runs under Wine too. The Debian
package's fields and files are checked, and lintian finds no error."""
import calendar
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

import harness
from harness import BUILD, PACK, RUNTIME, SCRATCH, WINE, LauncherTestCase, win

ROOT = Path(__file__).resolve().parents[2]
RELEASE = ROOT / "scripts" / "release"


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise AssertionError(f"{name} not in the target tree's cache")


VERSION = cache_value("TARNWICK_VERSION")
DEB = f"tarnwick-pack_{VERSION}_amd64.deb"
TGZ = f"tarnwick-pack-{VERSION}-linux-x86_64.tar.gz"
ZIP = f"tarnwick-pack-{VERSION}-windows-x86_64.zip"
RUNTIME_FILES = ["app.manifest", "launcher-console.stub", "launcher-gui.stub", "tarnwick.ico"]
LINUX_FILES = ["bin/tarnwick-pack", "share/doc/tarnwick-pack/copyright", "share/man/man1/tarnwick-pack.1.gz",
               *(f"lib/tarnwick/runtime/{name}" for name in RUNTIME_FILES)]
WINDOWS_FILES = ["LICENSE.txt", "README.txt", "tarnwick-pack.exe", *(f"runtime/{name}" for name in RUNTIME_FILES)]
DEB_FILES = [*LINUX_FILES, "share/doc/tarnwick-pack/changelog.gz"]
EXECUTABLES = {"bin/tarnwick-pack", "tarnwick-pack.exe"}
APP = {"probe.dll": harness.PROBE, "data\\notes.txt": b"carried along\r\n"}


def release(out, umask, time_zone):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["TZ"] = time_zone
    result = subprocess.run([str(RELEASE), "--no-build", "--build", str(BUILD.parent), str(out)], env=env,
                            capture_output=True, text=True, preexec_fn=lambda: os.umask(umask))
    if result.returncode != 0:
        raise AssertionError(f"scripts/release failed:\n{result.stdout}\n{result.stderr}")
    return result


def ar_members(data):
    """[(name, mtime, uid, gid, mode, bytes)] of an ar archive."""
    assert data[:8] == b"!<arch>\n", "not an ar archive"
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        name, mtime, uid, gid, mode, size = (header[0:16], header[16:28], header[28:34], header[34:40],
                                              header[40:48], header[48:58])
        size = int(size)
        members.append((name.decode().strip().rstrip("/"), int(mtime), int(uid), int(gid), int(mode, 8),
                        data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def tar_entries(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return archive.getmembers()


def below(name, top):
    """An entry's name below the bundle's top folder ("" for the folder itself)."""
    name = name.rstrip("/")
    name = name[2:] if name.startswith("./") else name
    assert name == top or name.startswith(top + "/"), f"{name} not below {top}"
    return name[len(top) + 1:]


def gzip_header_time(data):
    assert data[:2] == b"\x1f\x8b", "not gzip"
    return struct.unpack_from("<I", data, 4)[0]


class ReleaseBundles(LauncherTestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = SCRATCH / "release-bundles"
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.epoch = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], check=True,
                                       capture_output=True, text=True).stdout)
        start = time.monotonic()
        cls.made = release(cls.work / "first", 0o022, "UTC")
        cls.seconds = time.monotonic() - start
        release(cls.work / "second", 0o077, "Pacific/Chatham")
        cls.dist = cls.work / "first"

    def setUp(self):
        super().setUp()
        # Outside the build tree: nothing there but what the bundle brings.
        self.outside = Path(tempfile.mkdtemp(prefix="tarnwick-bundle-"))
        self.addCleanup(shutil.rmtree, self.outside, True)

    def bundle(self, name):
        return (self.dist / name).read_bytes()

    # -- the files themselves ----------------------------------------------
    def test_made_twice_byte_identical_with_their_sums(self):
        names = sorted(p.name for p in self.dist.iterdir())
        self.assertEqual(names, sorted([DEB, TGZ, ZIP, "SHA256SUMS"]), self.made.stdout)
        self.assertEqual(sorted(p.name for p in (self.work / "second").iterdir()), names)
        for name in names:
            with self.subTest(name):
                self.assertTrue((self.work / "second" / name).read_bytes() == self.bundle(name),
                                f"{name} differs between two runs")
        sums = (self.dist / "SHA256SUMS").read_text().splitlines()
        self.assertEqual(sorted(line.split("  ", 1)[1] for line in sums), sorted([DEB, TGZ, ZIP]))
        check = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dist,
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        print(f"\nbundles made in {self.seconds:.1f} s:\n{self.made.stdout}")

    def check_tar(self, entries, top, files, what):
        """Owner root, the commit's time, name order, the modes and the files."""
        for entry in entries:
            with self.subTest(what=what, entry=entry.name):
                self.assertEqual((entry.uid, entry.gid, entry.mtime), (0, 0, self.epoch))
                self.assertIn(entry.uname, ("root", ""))
                relative = below(entry.name, top)
                if entry.isdir():
                    self.assertEqual(entry.mode, 0o755)
                else:
                    self.assertEqual(entry.mode, 0o755 if relative in EXECUTABLES else 0o644)
        names = [entry.name.rstrip("/") for entry in entries]
        self.assertEqual(names, sorted(names), f"{what}: entries not in name order")
        found = sorted(below(entry.name, top) for entry in entries if entry.isfile())
        self.assertEqual(found, sorted(files), what)

    def test_debian_package_entries(self):
        members = ar_members(self.bundle(DEB))
        self.assertEqual([m[0] for m in members], ["debian-binary", "control.tar.gz", "data.tar.gz"])
        for name, mtime, uid, gid, mode, data in members:
            self.assertEqual((name, mtime, uid, gid, mode), (name, self.epoch, 0, 0, 0o100644))
            if name.endswith(".gz"):
                self.assertIn(gzip_header_time(data), (0, self.epoch), name)
        self.check_tar([e for e in tar_entries(members[2][5]) if e.name != "./"], "usr", DEB_FILES, "data.tar.gz")
        control = tar_entries(members[1][5])
        self.assertEqual(sorted(e.name.lstrip("./") for e in control if e.isfile()), ["control", "md5sums"])
        for entry in control:
            self.assertEqual((entry.uid, entry.gid, entry.mtime), (0, 0, self.epoch), entry.name)

    def test_tarball_entries(self):
        data = self.bundle(TGZ)
        self.assertIn(gzip_header_time(data), (0, self.epoch))
        top = f"tarnwick-pack-{VERSION}-linux-x86_64"
        self.check_tar(tar_entries(data), top, LINUX_FILES, TGZ)

    def test_zip_entries(self):
        top = f"tarnwick-pack-{VERSION}-windows-x86_64"
        with zipfile.ZipFile(self.dist / ZIP) as archive:
            infos = archive.infolist()
        for info in infos:
            with self.subTest(info.filename):
                # DOS times hold even seconds only; zip rounds an odd one up.
                self.assertIn(calendar.timegm(info.date_time + (0, 0, 0)) - self.epoch, (-1, 0, 1))
                extra = info.extra
                while extra:  # no owner but root, no other time than the commit's
                    tag, size = struct.unpack_from("<HH", extra)
                    if tag == 0x5455:
                        self.assertEqual(struct.unpack_from("<I", extra, 5)[0], self.epoch)
                    self.assertNotIn(tag, (0x7855, 0x7875), "the packaging user's owner ids")
                    extra = extra[4 + size:]
                relative = below(info.filename, top)
                if not info.is_dir():
                    self.assertEqual(info.external_attr >> 16, 0o100755 if relative in EXECUTABLES else 0o100644)
        names = [info.filename.rstrip("/") for info in infos]
        self.assertEqual(names, sorted(names))
        self.assertEqual(sorted(below(i.filename, top) for i in infos if not i.is_dir()), sorted(WINDOWS_FILES))

    # -- the Debian package ------------------------------------------------
    def test_debian_package_fields(self):
        deb = str(self.dist / DEB)
        fields = {}
        for name in ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer", "Description"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True,
                                          text=True).stdout.strip()
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("tarnwick-pack", VERSION, "amd64"))
        depends = dict(re.fullmatch(r"([a-z0-9.+-]+) \((>= [^)]+)\)", d.strip()).groups()
                       for d in fields["Depends"].split(","))
        self.assertEqual(sorted(depends), ["libc6", "libgcc-s1", "libstdc++6", "libzstd1"], fields["Depends"])
        self.assertTrue(fields["Description"].startswith("packs an application folder"))
        self.assertTrue(fields["Maintainer"])

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", "--no-tag-display-limit", str(self.dist / DEB)],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual([line for line in result.stdout.splitlines() if line.startswith("E:")], [])
        # The manual page is there and groff reads it without a word.
        self.assertEqual([line for line in result.stdout.splitlines()
                          if re.search(r"manual-page|manpage|groff", line)], [])
        print(f"\nlintian:\n{result.stdout}")

    def test_manual_page_is_the_help_text(self):
        subprocess.run(["dpkg-deb", "-x", str(self.dist / DEB), str(self.outside / "deb")], check=True)
        page = self.outside / "deb/usr/share/man/man1/tarnwick-pack.1.gz"
        shown = subprocess.run(["man", "--warnings", "--nh", "--nj", "-l", str(page)], capture_output=True, text=True,
                               env={**os.environ, "MANWIDTH": "100", "LC_ALL": "C.UTF-8"})
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        text = re.sub(r".\x08", "", shown.stdout)
        self.assertRegex(text, r"tarnwick-pack - packs an application folder into one self-extracting Windows")
        help_text = subprocess.run([str(self.unpack(DEB)), "--help"], capture_output=True, text=True).stdout
        # Every word of the help, in its order (the page wraps and sets it in its own way).
        words = lambda t: re.findall(r"[A-Za-z0-9_]{3,}", t)
        self.assertEqual(words(text)[words(text).index("usage"):][:len(words(help_text))], words(help_text))
        self.assertIn("TARNWICK_TRACE", text)

    def test_apt_can_install_the_package(self):
        # A simulation: the dependencies resolve on this Debian 12 system.
        result = subprocess.run(["apt-get", "install", "--simulate", "--no-install-recommends",
                                 str(self.dist / DEB)], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, rf"(?m)^Inst tarnwick-pack .*{re.escape(VERSION)}")

    # -- each bundle at work, outside the build tree -----------------------
    def unpack(self, name):
        """The packer of a bundle, unpacked into a folder of its own."""
        into = self.outside / name
        if name == DEB:
            subprocess.run(["dpkg-deb", "-x", str(self.dist / DEB), str(into)], check=True)
            return into / "usr/bin/tarnwick-pack"
        if name == TGZ:
            with tarfile.open(self.dist / TGZ) as archive:
                archive.extractall(into)
            return into / f"tarnwick-pack-{VERSION}-linux-x86_64/bin/tarnwick-pack"
        with zipfile.ZipFile(self.dist / ZIP) as archive:
            archive.extractall(into)
        return into / f"tarnwick-pack-{VERSION}-windows-x86_64/tarnwick-pack.exe"

    def app(self):
        root = self.outside / "app"
        for rel, content in APP.items():
            target = root / rel.replace("\\", "/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(content.read_bytes() if isinstance(content, Path) else content)
        return root

    def run_bundled(self, program, *args):
        """The bundle's packer with no runtime given: no --runtime, no
        TARNWICK_RUNTIME_DIR; Path arguments as Windows paths for the .exe."""
        env = {k: v for k, v in os.environ.items() if k != "TARNWICK_RUNTIME_DIR"}
        on_windows = program.suffix == ".exe"
        args = [win(a) if on_windows and isinstance(a, Path) else str(a) for a in args]
        command = [WINE, str(program), *args] if on_windows else [str(program), *args]
        return subprocess.run(command, env=env, cwd=self.outside, capture_output=True)

    def test_each_bundle_packs_an_application_that_runs(self):
        zstd = subprocess.run(["pkg-config", "--modversion", "libzstd"], capture_output=True, text=True,
                              check=True).stdout.strip()
        app = self.app()
        expected = self.dir / "expected.exe"
        subprocess.run([PACK, "exe", str(app), "--module", "probe.dll", "--name", "probe", "--console",
                        "--runtime", RUNTIME, "-o", str(expected)], check=True, capture_output=True)
        for name in (DEB, TGZ, ZIP):
            with self.subTest(name):
                program = self.unpack(name)
                version = self.run_bundled(program, "--version")
                self.assertEqual(version.returncode, 0, version)
                lines = version.stdout.decode().replace("\r\n", "\n").splitlines()
                self.assertEqual(lines[0], f"tarnwick-pack {VERSION}")
                self.assertRegex(lines[1], rf"^libzstd {re.escape(zstd)}$" if name != ZIP
                                 else r"^libzstd \d+\.\d+\.\d+$")

                exe = self.outside / f"{name}.exe"
                made = self.run_bundled(program, "exe", app, "--module", "probe.dll", "--name", "probe",
                                        "--console", "-o", exe)
                self.assertEqual(made.returncode, 0, made)
                self.assertTrue(exe.read_bytes() == expected.read_bytes(),
                                "the bundle's launcher differs from the build's")
                run = self.launch(exe, ["from", name], env={"PROBE_EXIT": "7"}, report=True)
                self.assertEqual(run.exit_code, 7, run)
                self.assertEqual(run.report["argv"], [win(exe), "from", name])


if __name__ == "__main__":
    unittest.main()
