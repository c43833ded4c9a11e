#!/usr/bin/env python3
"""The real stub under Wine beside Debian's i386 unzip, both under the same
qemu, on the same real archive. Run by hand (`make bench-wine`):

    python3 bench/bench_wine.py [--mb N] [--rounds R]

The archive is made the way bench_extract makes its real corpus (`zip -9`
of the files of /usr/share/doc and /usr/lib/llvm-14/bin, one of the names
that differ only in case, no links; about 240 MB, 5,000 files); --mb N
zips every k-th of those files instead, about N MB. The archive is kept in
build/bench-wine and reused.

The stub runs as `SFX.exe /auto FOLDER` through the bench's driver, timed
from its start to its exit code; unzip runs as `unzip -o -q -d FOLDER`.
Each gets a fresh folder; each figure is the best of R rounds (default 3),
and the first round's results are compared file by file.

unzip:i386 is not installed (it would replace the amd64 unzip the tests
use): the first run fetches it with `apt-get download` into build/bench-wine
and unpacks it there with `dpkg-deb -x`, libbz2 beside it when the loader
finds none on the machine."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import bench  # noqa: E402
import sfx  # noqa: E402

WORK = os.path.join(bench.BUILD, "bench-wine")
SOURCES = (("/usr/share", "doc"), ("/usr/lib/llvm-14", "bin"))
UNZIP_ROOT = os.path.join(WORK, "unzip-i386")
UNZIP = os.path.join(UNZIP_ROOT, "usr", "bin", "unzip")
LIBS = os.path.join(UNZIP_ROOT, "lib", "i386-linux-gnu")


def corpus_files():
    """(folder, relative path, size) of each file of the sources, in the
    order `find | sort` gives, the first of names equal but for case."""
    found, seen = [], set()
    for parent, top in SOURCES:
        if not os.path.isdir(os.path.join(parent, top)):
            continue
        names = []
        for root, _, files in os.walk(os.path.join(parent, top)):
            for name in files:
                path = os.path.join(root, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    names.append(os.path.relpath(path, parent))
        for rel in sorted(names, key=os.fsencode):
            if rel.lower() not in seen:
                seen.add(rel.lower())
                found.append((parent, rel, os.path.getsize(os.path.join(parent, rel))))
    return found


def sample(files, megabytes):
    """Every k-th file, for about `megabytes` in all (all of them for None),
    so that the sample has the corpus's mix of small and large files."""
    if megabytes is None:
        return files
    share = min(1.0, (megabytes << 20) / max(1, sum(f[2] for f in files)))
    return [f for i, f in enumerate(files) if int((i + 1) * share) > int(i * share)]


def make_archive(megabytes):
    name = "real-full.zip" if megabytes is None else "real-%dmb.zip" % megabytes
    archive = os.path.join(WORK, name)
    if os.path.exists(archive):
        return archive
    files = sample(corpus_files(), megabytes)
    if not files:
        raise SystemExit("no source files in " + ", ".join(p + "/" + t for p, t in SOURCES))
    partial = archive + ".part"
    if os.path.exists(partial):
        os.unlink(partial)
    for parent, _ in SOURCES:
        names = "".join(rel + "\n" for p, rel, _ in files if p == parent)
        if names:
            # zip's exit code 18: some file could not be read
            r = subprocess.run(["zip", "-q", "-9", partial, "-@"], cwd=parent,
                               input=names.encode(), stdout=subprocess.DEVNULL)
            if r.returncode not in (0, 18):
                raise SystemExit("zip failed (%d)" % r.returncode)
    os.rename(partial, archive)
    return archive


def missing_libraries():
    """Libraries the i386 loader cannot find for unzip."""
    out = subprocess.run([UNZIP], env=unzip_env(LD_TRACE_LOADED_OBJECTS="1"),
                         capture_output=True, text=True)
    return [line.split()[0] for line in out.stdout.splitlines() if "not found" in line]


def unzip_env(**extra):
    return dict(os.environ, LD_LIBRARY_PATH=LIBS, **extra)


def fetch(package):
    """Downloads a Debian package into WORK and unpacks it under UNZIP_ROOT."""
    subprocess.run(["apt-get", "download", package], cwd=WORK, check=True)
    name = package.split(":")[0]
    deb = sorted(glob.glob(os.path.join(WORK, name + "_*_i386.deb")))[-1]
    subprocess.run(["dpkg-deb", "-x", deb, UNZIP_ROOT], check=True)


def ensure_unzip():
    if not os.path.exists(UNZIP):
        fetch("unzip:i386")
    missing = missing_libraries()
    if any(lib.startswith("libbz2") for lib in missing):
        fetch("libbz2-1.0:i386")
        missing = missing_libraries()
    if missing:
        raise SystemExit("i386 unzip lacks " + ", ".join(missing))


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    return folder


def time_unzip(archive, target):
    start = time.monotonic()
    subprocess.run([UNZIP, "-o", "-q", "-d", target, archive], env=unzip_env(), check=True)
    return time.monotonic() - start


def time_stub(b, exe, target):
    d = b.driver()
    start = time.monotonic()
    d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
    code = d.exit_code(3600)
    elapsed = time.monotonic() - start
    if code != 0:
        raise SystemExit("the stub ended with exit code %d" % code)
    return elapsed


def entry_count(archive):
    with zipfile.ZipFile(archive) as z:
        return len(z.infolist())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=int,
                        help="zip every k-th source file, about MB megabytes (default: all)")
    parser.add_argument("--rounds", type=int, default=3, help="best of R rounds (default 3)")
    args = parser.parse_args()

    os.makedirs(WORK, exist_ok=True)
    ensure_unzip()
    archive = make_archive(args.mb)
    exe = sfx.build(archive, os.path.join(WORK, "real.exe"), "--quiet")
    stub_out, unzip_out = os.path.join(WORK, "out-stub"), os.path.join(WORK, "out-unzip")
    with bench.Bench() as b:
        qemu = bench.emulator_in_use()
        stub_times, unzip_times = [], []
        for r in range(args.rounds):
            unzip_times.append(time_unzip(archive, fresh(unzip_out)))
            stub_times.append(time_stub(b, exe, fresh(stub_out)))
            if r == 0:
                differences = sfx.tree_differences(unzip_out, stub_out)
                if differences:
                    raise SystemExit("the results differ:\n  " + "\n  ".join(differences[:20]))
    fresh(stub_out)
    fresh(unzip_out)
    stub, unzip = min(stub_times), min(unzip_times)
    print("archive %s: %.1f MB, %d entries" % (os.path.basename(archive),
                                               os.path.getsize(archive) / 1e6,
                                               entry_count(archive)))
    print("under %s, best of %d:" % ("qemu " + ".".join(map(str, qemu)) if qemu
                                     else "the kernel's own 32-bit support", args.rounds))
    print("  stub under Wine, /auto  %7.2f s" % stub)
    print("  i386 unzip -o -q -d     %7.2f s" % unzip)
    print("  ratio stub / unzip      %7.2f (goal 3 or less)" % (stub / unzip))


if __name__ == "__main__":
    main()
