"""Console events at random moments of a run; see interrupt_support.py.
The long version is test_campaign_interrupt.py."""
import os

import harness
from harness import LauncherTestCase
from interrupt_support import campaign


class InterruptedRuns(LauncherTestCase):
    def test_events_at_random_moments(self):
        campaign(self, int(os.environ.get("TARNWICK_INTERRUPT_SEED", "777")), per_phase=3)


if __name__ == "__main__":
    harness.unittest.main()
