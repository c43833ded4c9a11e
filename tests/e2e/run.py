"""Runs the end-to-end tests: every tests/e2e/test_*.py inside one Bench.

    python3 tests/e2e/run.py              all tests
    python3 tests/e2e/run.py test_bench   the modules named (without .py)

Exits with 1 when a test failed or the bench could not start."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402


def main(argv):
    loader = unittest.TestLoader()
    if argv:
        suite = unittest.TestSuite(loader.loadTestsFromName(n.removesuffix(".py"))
                                   for n in argv)
    else:
        suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    if suite.countTestCases() == 0:
        print("e2e: no tests found")
        return 1

    t0 = time.monotonic()
    try:
        with bench.Bench() as b:
            print("e2e: bench up in %.0f s (display %s, prefix %s)"
                  % (b.started_in, b.display, b.prefix), flush=True)
            bench.set_current(b)
            results = [run(suite)]
            again = rerun_suite(loader, results[0])
            if again.countTestCases():
                # Under emulation Wine now and then loses one of its own
                # processes in the middle of a test. A test that failed is
                # run once more; one that fails twice fails the run, and
                # both results are printed.
                print("e2e: running %d failed test(s) once more" % again.countTestCases(),
                      flush=True)
                results.append(run(again))
            bench.set_current(None)
    except bench.BenchError as e:
        print("e2e: bench failed: %s" % e)
        return 1
    # The last run's failures count; a test that passed on its second run
    # counts as passed.
    bad = len(results[-1].failures) + len(results[-1].errors)
    good = sum(passed(r) for r in results)
    skipped = sum(len(r.skipped) for r in results)
    print("e2e: %.0f s in all" % (time.monotonic() - t0))
    print("%d passed, %d failed, %d skipped" % (good, bad, skipped))
    return 0 if bad == 0 else 1


def passed(result):
    """Tests of the run that passed. A failure in a class's set-up is no
    test of its own: it is not among the tests run."""
    failed = sum(isinstance(t, unittest.TestCase) for t, _ in result.failures + result.errors)
    return result.testsRun - failed - len(result.skipped)


def run(suite):
    return unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)


# At most this many failed tests are run again, so that a broken build
# still ends in reasonable time.
MAX_RERUNS = 3


def rerun_suite(loader, result):
    """The failed tests as a new suite. A failure outside a test (in a
    class's set-up) brings back the whole class."""
    names = []
    for test, _ in result.failures + result.errors:
        if isinstance(test, unittest.TestCase):
            name = test.id()
        else:  # "setUpClass (module.Class)"
            name = test.description.partition("(")[2].rstrip(")")
        if name and name not in names:
            names.append(name)
    if len(names) > MAX_RERUNS:
        return unittest.TestSuite()
    return unittest.TestSuite(loader.loadTestsFromName(n) for n in names)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
