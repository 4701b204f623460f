"""Damaged payloads in a real launcher: random single-byte flips across the
frame, truncations, garbage after the magic and each magic byte. Every run
ends, with one of the launcher's own messages or with the content that the
damaged frame decodes to, and writes nothing outside its run directory.
With the content checksum that the packer gives every frame by default, no
damaged payload ever gets as far as starting the child; without one
(--no-checksum), damaged content that still decodes runs.
The long version of these runs is test_campaign_payload.py."""
import random

import harness
from damage_support import Campaign, build_payload, make_cases, seed_from_environment

SEED = 20261215


class DamagedPayloads(harness.LauncherTestCase):
    def test_damaged_frames_without_checksum(self):
        seed = seed_from_environment(SEED)
        payload = build_payload(self, checksum=False)
        cases = make_cases(random.Random(seed), payload, {"flip": 120, "truncate": 40, "garbage": 20, "magic": 6})
        Campaign(self, payload, seed).run(cases).check()

    def test_damaged_frames(self):
        seed = seed_from_environment(SEED) + 1
        payload = build_payload(self)
        cases = make_cases(random.Random(seed), payload, {"flip": 80, "truncate": 20, "garbage": 10, "magic": 3})
        Campaign(self, payload, seed).run(cases).check()


if __name__ == "__main__":
    harness.unittest.main()
