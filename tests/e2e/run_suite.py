"""Runs one end-to-end suite the way ctest does (tests/target/CMakeLists.txt):
    run_suite.py test_<suite>
TARNWICK_E2E_ONLY=<pattern> runs only the tests whose names contain the
pattern (unittest's -k), for example
    TARNWICK_E2E_ONLY=held ctest --test-dir build/target -R e2e.clean_up"""
import os
import sys
import unittest

argv = [sys.argv[0], "-v"]
if os.environ.get("TARNWICK_E2E_ONLY"):
    argv += ["-k", os.environ["TARNWICK_E2E_ONLY"]]
unittest.main(module=None, argv=argv + sys.argv[1:])
