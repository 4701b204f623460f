"""Runs one end-to-end suite the way ctest does (tests/target/CMakeLists.txt):
    run_suite.py test_<suite>
TARNWICK_E2E_ONLY=<pattern> runs only the tests whose names contain the
pattern (unittest's -k), for example
    TARNWICK_E2E_ONLY=held ctest --test-dir build/target -R e2e.clean_up

A suite whose every test was skipped (or that ran none) prints SUITE_SKIPPED and exits with
SKIPPED_EXIT_CODE, which ctest shows as a skip (SKIP_RETURN_CODE), not a
pass. The runs that were run again (harness.note_retry) are counted and
printed at the end; more than harness.MAX_RETRIES fail the suite."""
import os
import sys
import unittest

SKIPPED_EXIT_CODE = 77
SUITE_SKIPPED = "e2e suite: every test skipped"

argv = [sys.argv[0], "-v"]
if os.environ.get("TARNWICK_E2E_ONLY"):
    argv += ["-k", os.environ["TARNWICK_E2E_ONLY"]]
result = unittest.main(module=None, argv=argv + sys.argv[1:], exit=False).result

retries = sys.modules["harness"].RETRIES if "harness" in sys.modules else []
limit = sys.modules["harness"].MAX_RETRIES if "harness" in sys.modules else 0
print(f"e2e suite: {len(retries)} runs run again (at most {limit} allowed)", file=sys.stderr)
for what in retries:
    print(f"  {what}", file=sys.stderr)

if not result.wasSuccessful():
    sys.exit(1)
if len(retries) > limit:
    print(f"e2e suite: FAILED, {len(retries)} runs had to be run again: that is a fault, not bad luck",
          file=sys.stderr)
    sys.exit(1)
if len(result.skipped) == result.testsRun:
    print(SUITE_SKIPPED, flush=True)
    sys.exit(SKIPPED_EXIT_CODE)
sys.exit(0)
