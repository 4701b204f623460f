"""Hand-off variables that a launcher inherits from someone who is not a
live copy of itself: garbage, values longer than the system keeps, path
separators, ".." components, characters outside ASCII. The launcher always
takes the parent role and makes fresh run values, which the application
sees, and its module lies in a fresh run directory below TEMP."""
import os
import random

import harness
from harness import RUN_DIR_NAME, STRANGER_PARENT_VALUES, LauncherTestCase, win

NAMES = ["ZARVEL_ONEFILE_PARENT", "ZARVEL_ONEFILE_TIME_US", "ZARVEL_ONEFILE_RANDOM", "ZARVEL_ONEFILE_START",
         "ZARVEL_ONEFILE_DIRECTORY", "ZARVEL_ORIGINAL_ARGV0"]
SEED = int(os.environ.get("TARNWICK_ENV_SEED", "31337"))

VALUES = {
    "garbage": "\u0001\u007f;%PATH%{TEMP}\t*?<>|\"",
    "longest_kept": "7" * 32767,
    "over_the_limit": "1" * 32768,
    "far_over_the_limit": "A" * 40000,
    "separators": "..\\..\\x/y\\z",
    "dotdot": "..",
    "absolute": "C:\\Windows\\System32",
    "unc": "\\\\server\\share\\..\\x",
    "non_ascii": "\u00e9\u4e2d\u0416\U0001f600",
    "lone_surrogate_like": "\uff0e\uff0e\uff3c",
    "digits_with_dots": "1.5",
    "leading_zeros": "0004",
    "negative": "-1",
    "blank": " ",
}


class HostileHandOff(LauncherTestCase):
    def check_fresh_parent(self, run, given):
        self.assertEqual(run.exit_code, 0, run)
        env = run.report["env"]
        run_dir, _, name = run.report["module"].rpartition("\\")
        self.assertEqual(name, "probe.dll")
        parent, _, leaf = run_dir.rpartition("\\")
        self.assertEqual(parent.lower(), win(self.temp).lower())
        match = RUN_DIR_NAME.match(leaf)
        self.assertIsNotNone(match, leaf)
        pid, time_us, random_part = match.groups()
        self.assertEqual((env["ZARVEL_ONEFILE_PARENT"], env["ZARVEL_ONEFILE_TIME_US"], env["ZARVEL_ONEFILE_RANDOM"]),
                         (pid, time_us, random_part))
        self.assertNotEqual(pid, given.get("ZARVEL_ONEFILE_PARENT"))
        self.assertNotEqual(random_part, given.get("ZARVEL_ONEFILE_RANDOM"))
        self.assertIsNone(env["ZARVEL_ONEFILE_START"])
        self.assertEqual(run.report["directory_long"].lower(), win(self.dir).lower())
        self.assertEqual(env["ZARVEL_ORIGINAL_ARGV0"], win(self.exe))
        self.assertEqual(self.run_dirs(), [])
        self.assertEqual(sorted(p.name for p in self.temp.iterdir()), [])

    def setUp(self):
        super().setUp()
        self.exe = self.pack()

    def test_each_variable_with_each_hostile_value(self):
        for name in NAMES:
            for label, value in VALUES.items():
                with self.subTest(variable=name, value=label):
                    given = {name: value}
                    self.check_fresh_parent(self.launch(self.exe, env=given, report=True), given)

    def test_all_variables_hostile_at_once(self):
        rng = random.Random(SEED)
        for round_ in range(6):
            given = {name: rng.choice(list(VALUES.values())) for name in NAMES}
            with self.subTest(seed=SEED, round=round_, values={k: v[:20] for k, v in given.items()}):
                self.check_fresh_parent(self.launch(self.exe, env=given, report=True), given)

    def test_run_values_that_name_a_foreign_directory(self):
        # Run values that would lead the expansion somewhere else if they were used.
        os.makedirs(self.dir / "planted", exist_ok=True)
        given = {"ZARVEL_ONEFILE_PARENT": STRANGER_PARENT_VALUES["a process that is not a launcher"],
                 "ZARVEL_ONEFILE_TIME_US": "..\\..\\planted",
                 "ZARVEL_ONEFILE_RANDOM": "..\\..\\planted", "ZARVEL_ONEFILE_START": "..\\planted"}
        self.check_fresh_parent(self.launch(self.exe, env=given, report=True), given)
        self.assertEqual(os.listdir(self.dir / "planted"), [])


if __name__ == "__main__":
    harness.unittest.main()
