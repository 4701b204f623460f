"""Console events at random moments of many runs; see interrupt_support.py.
A fixed seed by default, so that a commit gives the same cases on every run;
TARNWICK_FRESH_SEEDS=1 takes a fresh one from the clock (printed with the
figures and on failure)."""
import os
import time

import harness
from harness import LauncherTestCase
from interrupt_support import campaign

SEED = 20261216


def seed():
    if os.environ.get("TARNWICK_INTERRUPT_SEED"):
        return int(os.environ["TARNWICK_INTERRUPT_SEED"])
    return int(time.time()) if os.environ.get("TARNWICK_FRESH_SEEDS") == "1" else SEED


class InterruptCampaign(LauncherTestCase):
    def test_events_at_random_moments(self):
        campaign(self, seed(), per_phase=12)


if __name__ == "__main__":
    harness.unittest.main()
