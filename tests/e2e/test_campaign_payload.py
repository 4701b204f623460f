"""The long run of test_hostile_payload.py: more flips, truncations and
garbage over the same kind of payload, with a fresh seed every run (printed
with the figures, and in every failure, for replay)."""
import random
import time

import harness
from damage_support import Campaign, build_payload, make_cases, seed_from_environment


class DamagedPayloadCampaign(harness.LauncherTestCase):
    def test_damaged_frames(self):
        seed = seed_from_environment(int(time.time()))
        payload = build_payload(self)  # the packer's default: with a checksum
        cases = make_cases(random.Random(seed), payload, {"flip": 500, "truncate": 120, "garbage": 60, "magic": 30})
        Campaign(self, payload, seed).run(cases).check()

    def test_damaged_frames_without_checksum(self):
        seed = seed_from_environment(int(time.time())) + 1
        payload = build_payload(self, checksum=False)
        cases = make_cases(random.Random(seed), payload, {"flip": 300, "truncate": 40})
        Campaign(self, payload, seed).run(cases).check()


if __name__ == "__main__":
    harness.unittest.main()
