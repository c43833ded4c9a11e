#!/usr/bin/env python3
"""How fast a run under Wine answers an abort key: the stub runs a
self-extracting file with /auto; once its run is under way a key press is
posted to the dialog, and the time until the question "Abort unzip
operation?" is up is measured, then the time from the answer Yes to the
program's end. Run by hand:

    python3 bench/abort_latency.py FILE.exe [ROUNDS]

Times are taken through the driver, which looks for the question every
20 ms: a figure holds up to that much of the driver's own polling. For
comparison, the time from a click on About to its box while the dialog is
idle is measured as well: what showing a message box costs by itself.

The programs run in Wine's virtual desktop, in the prefix of `make
bench-wine` (build/bench-wine/prefix): under bare Xvfb, without a window
manager, Wine waits about 2 s for each window that it hides, a cost that
no user pays."""

import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import bench  # noqa: E402
import sfx  # noqa: E402

IDOK, IDCANCEL, IDYES, VK_SPACE, ID_ABOUT = 1, 2, 6, 0x20, 112


def one_round(b, exe, delay):
    target = tempfile.mkdtemp(prefix="abort-", dir=b.work)
    with bench.Driver(b) as d:
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        dialog = d.wait_window_held(sfx.TITLE, IDOK, 60)
        d.resume()
        time.sleep(delay)
        t0 = time.monotonic()
        d.key(dialog, VK_SPACE)
        question = d.wait_box("Abort unzip operation?", 30)
        t1 = time.monotonic()
        d.click(question, IDYES)
        code = d.exit_code(30)
        t2 = time.monotonic()
    shutil.rmtree(target, ignore_errors=True)
    return t1 - t0, t2 - t1, code


def idle_box_round(b, exe):
    """The time from a click on About, the dialog idle, to its box: what
    showing a message box costs by itself."""
    with bench.Driver(b) as d:
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE, 60)
        time.sleep(0.5)
        t0 = time.monotonic()
        d.click(dialog, ID_ABOUT)
        box = d.wait_box("Tarsel", 30)
        elapsed = time.monotonic() - t0
        d.click(box, IDOK)
        d.click(dialog, IDCANCEL)
        d.exit_code(30)
    return elapsed


def main():
    exe = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    prefix = os.path.join(bench.BUILD, "bench-wine", "prefix")
    with bench.Bench(prefix=prefix, desktop="1024x768") as b:
        asked, ended = [], []
        for i in range(rounds):
            a, e, code = one_round(b, exe, 0.05 * i)
            asked.append(a)
            ended.append(e)
            print("round %d: key to question %.0f ms, Yes to exit %.0f ms, exit code %s"
                  % (i + 1, a * 1000, e * 1000, code), flush=True)
        idle = sorted(idle_box_round(b, exe) for _ in range(rounds))
        print("About's box, the dialog idle: best %.0f ms, median %.0f ms"
              % (idle[0] * 1000, idle[len(idle) // 2] * 1000))
        asked.sort()
        print("key to question: best %.0f ms, median %.0f ms, worst %.0f ms"
              % (asked[0] * 1000, asked[len(asked) // 2] * 1000, asked[-1] * 1000))


if __name__ == "__main__":
    main()
