"""Console events at random moments of many runs, with a fresh seed each
time (printed with the figures and on failure); see interrupt_support.py."""
import os
import time

import harness
from harness import LauncherTestCase
from interrupt_support import campaign


class InterruptCampaign(LauncherTestCase):
    def test_events_at_random_moments(self):
        campaign(self, int(os.environ.get("TARNWICK_INTERRUPT_SEED", str(int(time.time())))), per_phase=12)


if __name__ == "__main__":
    harness.unittest.main()
