"""A launcher made from a stub is signed like any executable: the payload
lies inside the image, so the signature covers it. Signed with a throw-away
certificate made here, it verifies, runs under Wine, and stops verifying
when one payload byte changes."""
import shutil
import subprocess

import harness
from harness import LauncherTestCase
from launcher_image import LauncherImage, check_launcher

TOOLS = ("openssl", "osslsigncode")


class SignedLauncher(LauncherTestCase):
    def setUp(self):
        super().setUp()
        # scripts/setup installs both: a missing one is a broken set-up.
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        self.assertEqual(missing, [], "scripts/setup installs these")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.key, self.cert = self.dir / "key.pem", self.dir / "cert.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=tarnwick test signer", "-keyout", str(self.key), "-out", str(self.cert)],
                       check=True, capture_output=True)

    def sign(self, exe, signed):
        subprocess.run(["osslsigncode", "sign", "-certs", str(self.cert), "-key", str(self.key), "-n", "signing test",
                        "-in", str(exe), "-out", str(signed)], check=True, capture_output=True)

    def verify(self, exe):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", str(self.cert), "-in", str(exe)],
                              capture_output=True, text=True)

    def test_signed_launcher_verifies_runs_and_tampering_breaks_it(self):
        exe = self.pack(name="signed-probe")
        check_launcher(self, exe, "signed-probe", (1, 0, 335, 0))
        signed = self.dir / "signed.exe"
        self.sign(exe, signed)

        verified = self.verify(signed)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertIn("Signature verification: ok", verified.stdout)
        self.assertNotEqual(LauncherImage(signed).pe.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size, 0)

        run = self.launch(signed, env={"PROBE_EXIT": "5"}, report=True)
        self.assertEqual(run.exit_code, 5, run)
        self.assertEqual(run.report["launcher_version"], "1.0.335.0", run)
        self.assertEqual(self.run_dirs(), [])

        image = LauncherImage(signed)
        payload = image.sections[".payload"]
        for where in (3, payload.Misc_VirtualSize // 2, payload.Misc_VirtualSize - 1):  # frame start, middle, trailer
            with self.subTest(payload_byte=where):
                tampered = bytearray(image.data)
                tampered[payload.PointerToRawData + where] ^= 0x01
                changed = self.dir / "tampered.exe"
                changed.write_bytes(bytes(tampered))
                result = self.verify(changed)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("Signature verification: failed", result.stdout + result.stderr)


if __name__ == "__main__":
    harness.unittest.main()
