"""The README's main command, `make demo`, run on the test run's bench: the
same code, so that the demo cannot break without a failing test."""

import unittest

import demo
from bench import BenchTestCase


class DemoTest(BenchTestCase):
    work_name = "demo"

    def test_demo_extracts_the_sample(self):
        code, differences = demo.run_demo(self.bench, self.work, say=lambda text: None)
        self.assertEqual(differences, [])
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
