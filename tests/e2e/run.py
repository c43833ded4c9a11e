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
            result = run(suite)
            bench.set_current(None)
    except bench.BenchError as e:
        print("e2e: bench failed: %s" % e)
        return 1
    bad = len(result.failures) + len(result.errors)
    print("e2e: %.0f s in all" % (time.monotonic() - t0))
    print("%d passed, %d failed, %d skipped" % (passed(result), bad, len(result.skipped)))
    return 0 if bad == 0 else 1


def passed(result):
    """Tests of the run that passed. A failure in a class's set-up is no
    test of its own: it is not among the tests run."""
    failed = sum(isinstance(t, unittest.TestCase) for t, _ in result.failures + result.errors)
    return result.testsRun - failed - len(result.skipped)


class TimedResult(unittest.TextTestResult):
    """Prints each test's time after its result, so that slow ones show."""

    def startTest(self, test):
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        super().stopTest(test)
        self.stream.writeln("    (%.1f s)" % (time.monotonic() - self.started))


def run(suite):
    return unittest.TextTestRunner(stream=sys.stdout, verbosity=2,
                                   resultclass=TimedResult).run(suite)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
