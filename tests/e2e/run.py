"""Runs the end-to-end tests: every tests/e2e/test_*.py inside one Bench.

    python3 tests/e2e/run.py              all tests
    python3 tests/e2e/run.py test_bench   the modules named (without .py)

Each emulated Wine program keeps one core busy, so the modules are shared
out between E2E_JOBS benches (default: the number of cores, at most 2), each
with its own display and prefix, run side by side; their logs are printed
when all have ended. Exits with 1 when a test failed or a bench could not
start."""

import os
import re
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402


# Rough seconds per module (measured in the virtual desktop), to share
# them out evenly; others count 10.
WEIGHTS = {"test_dialog": 26, "test_names": 25, "test_hostile": 24, "test_large": 14,
           "test_progress": 14, "test_launchers": 12, "test_startup": 12, "test_questions": 12,
           "test_packager": 11, "test_spanned": 10, "test_password": 8, "test_inputs": 6,
           "test_texts": 6, "test_languages": 14, "test_bench": 2, "test_demo": 2, "test_trust": 4,
           "test_deploy": 10, "test_lzma": 4, "test_docs": 6,
           "test_unattended": 10, "test_license": 10}


def modules():
    return sorted(n[:-3] for n in os.listdir(HERE) if n.startswith("test_") and n.endswith(".py"))


def shares(names, jobs):
    """The modules in jobs groups of about equal weight, heaviest first."""
    groups = [[] for _ in range(jobs)]
    load = [0] * jobs
    for name in sorted(names, key=lambda n: -WEIGHTS.get(n, 10)):
        i = load.index(min(load))
        groups[i].append(name)
        load[i] += WEIGHTS.get(name, 10)
    return [g for g in groups if g]


def run_side_by_side(groups):
    """Runs each group in a run.py of its own, with a prefix of its own."""
    t0 = time.monotonic()
    # binfmt_misc is set up once, not by the runs racing each other.
    bench.ensure_32bit_exec()
    runs = []
    for i, group in enumerate(groups):
        log_path = os.path.join(bench.BUILD, "e2e", "run-%d.log" % (i + 1))
        os.makedirs(os.path.dirname(log_path), exist_ok=True)
        log = open(log_path, "w")
        env = dict(os.environ, E2E_JOBS="1",
                   E2E_PREFIX=bench.PREFIX + ("" if i == 0 else "-%d" % (i + 1)))
        runs.append((log_path, log, subprocess.Popen(
            [sys.executable, os.path.abspath(__file__)] + group, env=env, stdout=log,
            stderr=subprocess.STDOUT)))
    counts = [0, 0, 0]
    code = 0
    for log_path, log, proc in runs:
        code |= proc.wait()
        log.close()
        with open(log_path) as f:
            text = f.read()
        print(text, end="", flush=True)
        m = re.search(r"^(\d+) passed, (\d+) failed, (\d+) skipped$", text, re.M)
        if m:
            counts = [c + int(n) for c, n in zip(counts, m.groups())]
    print("e2e: %d benches side by side, %.0f s in all" % (len(runs), time.monotonic() - t0))
    print("%d passed, %d failed, %d skipped" % tuple(counts))
    return 1 if code else 0


def main(argv):
    jobs = int(os.environ.get("E2E_JOBS") or min(2, os.cpu_count() or 1))
    if jobs > 1:
        groups = shares([n.removesuffix(".py") for n in argv] or modules(), jobs)
        if len(groups) > 1:
            return run_side_by_side(groups)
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
