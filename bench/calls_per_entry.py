#!/usr/bin/env python3
"""How many Win32 calls and system calls the stub makes per entry, beside
unzipsfx.exe, under Wine's relay trace. Run by hand, after `make
bench-wine` has built the peers:

    python3 bench/calls_per_entry.py

Two archives of 100 and 300 small files are extracted by each program
with WINEDEBUG=+relay, in the prefix of `make bench-wine`; the counts of
the second run less those of the first, divided by 200, are the calls per
entry: start-up, shutdown and the first entry's cold paths drop out.
Counted on the program's main thread: the calls that the program itself
makes into system libraries (msvcrt's included, for unzipsfx.exe), and
the system calls underneath (ntdll's and win32u's Nt functions), which
are where Wine's cost lies."""

import collections
import os
import re
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import bench  # noqa: E402
import bench_wine  # noqa: E402
import sfx  # noqa: E402

WORK = os.path.join(bench_wine.WORK, "calls")
COUNTS = (100, 300)
CALL = re.compile(r"([0-9a-f]{4}):Call ([\w.]+)\(.*\) ret=([0-9a-f]{8})$")
SYSTEM_CALL = re.compile(r"(ntdll|win32u)\.Nt")


def make_archive(count):
    path = os.path.join(WORK, "files%d.zip" % count)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            z.writestr("d/f%03d.txt" % i, ("entry %d " % i) * 12)
    return path


def tally(trace):
    """Calls from the program (its image lies at 0x400000) and system
    calls, on the thread that makes the program's first call."""
    own, system = collections.Counter(), collections.Counter()
    thread = None
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line.strip())
            if not m:
                continue
            tid, function, caller = m.groups()
            from_program = caller.startswith("004")
            if thread is None and from_program:
                thread = tid
            if tid != thread:
                continue
            if from_program:
                own[function] += 1
            if SYSTEM_CALL.match(function):
                system[function] += 1
    return own, system


def traced_run(b, command, folder, trace):
    env = dict(b.env, WINEDEBUG="+relay")
    with open(trace, "w") as f:
        subprocess.run(["wine", *command], env=env, cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=f, check=True)


def per_entry(first, second):
    span = COUNTS[1] - COUNTS[0]
    names = set(first) | set(second)
    counts = {n: (second[n] - first[n]) / span for n in names}
    return {n: c for n, c in counts.items() if abs(c) >= 0.05}


def report(program, tallies):
    for title, index in (("calls from the program", 0), ("system calls", 1)):
        counts = per_entry(tallies[0][index], tallies[1][index])
        print("%s, %s: %.1f per entry" % (program, title, sum(counts.values())))
        for name, count in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
            print("  %6.2f  %s" % (count, name))


def main():
    bench_wine.ensure_peers()
    os.makedirs(WORK, exist_ok=True)
    tallies = {"stub": [], "unzipsfx.exe": []}
    with bench.Bench(prefix=os.path.join(bench_wine.WORK, "prefix"), desktop="1024x768") as b:
        for count in COUNTS:
            archive = make_archive(count)
            exe = sfx.build(archive, os.path.join(WORK, "stub%d.exe" % count), "--quiet")
            izsfx = bench_wine.make_unzipsfx(archive, os.path.join(WORK, "iz%d.exe" % count))
            runs = {"stub": [exe, "/auto", bench.unix_to_wine(os.path.join(WORK, "out-stub"))],
                    "unzipsfx.exe": [izsfx, "-o", "-q"]}
            for program, command in runs.items():
                out = bench_wine.fresh(os.path.join(WORK, "out-" + program))
                os.makedirs(out)
                trace = os.path.join(WORK, "%s-%d.trace" % (program, count))
                traced_run(b, command, out, trace)
                tallies[program].append(tally(trace))
                os.remove(trace)
                bench_wine.fresh(out)
    for program, counted in tallies.items():
        report(program, counted)


if __name__ == "__main__":
    main()
