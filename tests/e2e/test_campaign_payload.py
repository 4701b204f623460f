"""The long run of test_hostile_payload.py: more flips, truncations and
garbage over the same kind of payload. The default run is the same on every
run: a fixed seed, and the seeds of earlier failures as regression cases.
TARNWICK_FRESH_SEEDS=1 takes a fresh seed from the clock instead (printed
with the figures, and in every failure, for replay)."""
import random

import harness
from damage_support import Campaign, build_payload, make_cases, seed_from_environment

SEED = 20261216
COUNTS = {"flip": 500, "truncate": 120, "garbage": 60, "magic": 30}
# Seeds whose runs once failed, and the cases that did: a damaged module
# that crashed (cases 110, 124), and a clone so deep that clean-up left run
# directories (and went astray) in hundreds of cases.
REGRESSIONS = {1797383666: [*range(40), 110, 124], 1797386280: range(60)}


class DamagedPayloadCampaign(harness.LauncherTestCase):
    def test_damaged_frames(self):
        seed = seed_from_environment(SEED)
        payload = build_payload(self)  # the packer's default: with a checksum
        cases = make_cases(random.Random(seed), payload, COUNTS)
        Campaign(self, payload, seed).run(cases).check()

    def test_damaged_frames_without_checksum(self):
        seed = seed_from_environment(SEED) + 1
        payload = build_payload(self, checksum=False)
        cases = make_cases(random.Random(seed), payload, {"flip": 300, "truncate": 40})
        Campaign(self, payload, seed).run(cases).check()

    def test_regression_seeds(self):
        # As they failed: without a checksum, the default then.
        payload = build_payload(self, checksum=False)
        for seed, chosen in REGRESSIONS.items():
            with self.subTest(seed=seed):
                cases = make_cases(random.Random(seed), payload, COUNTS)
                Campaign(self, payload, seed).run(cases, only=chosen).check()


if __name__ == "__main__":
    harness.unittest.main()
