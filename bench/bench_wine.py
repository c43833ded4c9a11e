#!/usr/bin/env python3
"""The real stub under Wine beside Win32 peers under the same Wine and qemu:
Info-ZIP's unzip.exe and unzipsfx.exe, built here for Win32 from Debian's
`unzip` source package with the MinGW-w64 cross compiler. Run by hand
(`make bench-wine`):

    python3 bench/bench_wine.py [--mb N] [--rounds R]

Five corpora: the real tree (`zip -9` of the files of /usr/share/doc and
/usr/lib/llvm-14/bin, one of the names that differ only in case, no links;
--mb N zips every k-th of those files instead, about N MB), many small
files (20,200 files of 100 bytes), one large mixed file (text, random
and repeated data, 64 MB), one huge mixed file of the same kind (200 MB)
and one small file (start-up and shutdown). The archives are kept in
build/bench-wine.

Each round runs, one after the other, the stub (`SFX.exe /auto FOLDER`,
with its dialog, then `SFX.exe /quiet FOLDER`, without any window, as the
console peers run with -q),
`unzip.exe -o -q ARCHIVE -d FOLDER` and the unzipsfx file (`cat
unzipsfx.exe x.zip > x.exe; zip -A x.exe`, run as `x.exe -o -q` in the
folder), each timed as `wine PROGRAM ...` from its start to its exit code (under
Wine's virtual desktop on the bench's display, in a prefix of its own),
each into a fresh folder; the first round's results are compared
file by file. Best of R rounds (default 3) and the median are printed,
with the ratios stub / peer.

With the one-file archive a fifth program runs: the dialog floor
(bench/floor), which starts as the stub does, shows a dialog of the same
kind, paints it and ends: what Wine costs any such program before it
does any work, and what a console extractor never pays.  When the one-file
archive was run, the end of the report gives the stub's start to exit
beyond that floor, and for each corpus the ratio stub / unzipsfx.exe with
each program's own one-file time taken off: the work on the archive alone.

The source package comes through a private APT configuration in
build/bench-wine/apt: a deb-src line for the archive that the machine's own
APT sources name for its release (scripts/apt_origin.py); nothing of the
machine's APT setup changes. The build applies two fixes: `#undef CR`
before `#include <windows.h>` in win32/win32.c and win32/nt.c (MinGW-w64's
winnt.h has a bit-field named CR) and CC_CPU_OPT=-mtune=pentiumpro."""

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
PEERS = os.path.join(WORK, "peers")
UNZIP_EXE = os.path.join(PEERS, "unzip.exe")
UNZIPSFX_EXE = os.path.join(PEERS, "unzipsfx.exe")
FLOOR_EXE = os.path.join(bench.BUILD, "bin", "floor.exe")
CROSS = "i686-w64-mingw32-"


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


def release_codename():
    for line in open("/etc/os-release"):
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip()
    raise SystemExit("no VERSION_CODENAME in /etc/os-release")


def fetch_source():
    """Unpacks Debian's unzip source package into WORK/src/unzip."""
    unpacked = os.path.join(WORK, "src", "unzip")
    if os.path.isdir(unpacked):
        return unpacked
    codename = release_codename()
    origin = subprocess.run([sys.executable, os.path.join(bench.ROOT, "scripts", "apt_origin.py"),
                             codename], capture_output=True, text=True, check=True).stdout.split()
    if not origin:
        raise SystemExit("no APT source of this machine names %s" % codename)
    uri, keyring = origin[0], origin[1] if len(origin) > 1 else ""
    apt = os.path.join(WORK, "apt")
    for folder in ("lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    with open(os.path.join(apt, "sources.list"), "w") as f:
        f.write("deb-src %s%s %s main\n" % ("[signed-by=%s] " % keyring if keyring else "", uri,
                                           codename))
    options = ["-o", "Dir::Etc::SourceList=" + os.path.join(apt, "sources.list"),
               "-o", "Dir::Etc::SourceParts=/dev/null",
               "-o", "Dir::State::Lists=" + os.path.join(apt, "lists"),
               "-o", "Dir::Cache=" + os.path.join(apt, "cache"), "-o", "Debug::NoLocking=1"]
    subprocess.run(["apt-get", *options, "update"], check=True, stdout=subprocess.DEVNULL)
    src = os.path.join(WORK, "src")
    os.makedirs(src, exist_ok=True)
    subprocess.run(["apt-get", *options, "source", "--download-only", "unzip"], cwd=src,
                   check=True, stdout=subprocess.DEVNULL)
    dsc = sorted(glob.glob(os.path.join(src, "unzip_*.dsc")))[-1]
    subprocess.run(["dpkg-source", "-x", dsc, unpacked], check=True, stdout=subprocess.DEVNULL)
    return unpacked


def ensure_peers():
    """unzip.exe and unzipsfx.exe for Win32, built once into PEERS."""
    if os.path.exists(UNZIP_EXE) and os.path.exists(UNZIPSFX_EXE):
        return
    source = fetch_source()
    build = os.path.join(WORK, "src", "win32-build")
    shutil.rmtree(build, ignore_errors=True)
    shutil.copytree(source, build)
    for name in ("win32/win32.c", "win32/nt.c"):
        path = os.path.join(build, name)
        text = open(path, encoding="latin-1").read()
        text = text.replace("#include <windows.h>", "#undef CR\n#include <windows.h>", 1)
        open(path, "w", encoding="latin-1").write(text)
    subprocess.run(["make", "-f", "win32/Makefile.gcc", "-j2", "CC=" + CROSS + "gcc",
                    "AR=" + CROSS + "ar", "RC=" + CROSS + "windres",
                    "CC_CPU_OPT=-mtune=pentiumpro", "unzip.exe", "unzipsfx.exe"],
                   cwd=build, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(PEERS, exist_ok=True)
    for name in ("unzip.exe", "unzipsfx.exe"):
        shutil.copy(os.path.join(build, name), os.path.join(PEERS, name))


def make_small_files():
    archive = os.path.join(WORK, "small.zip")
    if not os.path.exists(archive):
        folder = fresh(os.path.join(WORK, "small-src"))
        for i in range(20200):
            sub = os.path.join(folder, "d%03d" % (i // 200))
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, "f%05d.txt" % i), "wb") as f:
                f.write(("%05d " % i).encode() * 16 + b"0123")
        subprocess.run(["zip", "-q", "-r", "-9", archive, "."], cwd=folder, check=True)
        fresh(folder)
    return archive


def make_mixed_file(name, megabytes):
    """One file of `megabytes` 1 MB pieces in turn random, text-like, text-like
    and one repeated byte, zipped with zip -9."""
    archive = os.path.join(WORK, name + ".zip")
    if not os.path.exists(archive):
        import random
        folder = fresh(os.path.join(WORK, name + "-src"))
        os.makedirs(folder)
        rng = random.Random(5)
        words = [b"archive", b"folder", b"meter", b"window", b"deflate", b"volume", b"entry"]
        with open(os.path.join(folder, "mixed.bin"), "wb") as f:
            for i in range(megabytes):
                kind = i % 4
                if kind == 0:
                    f.write(rng.randbytes(1 << 20))
                elif kind == 3:
                    f.write(bytes([i % 256]) * (1 << 20))
                else:
                    f.write(b" ".join(rng.choice(words) for _ in range(200000))[:1 << 20])
        subprocess.run(["zip", "-q", "-9", archive, "mixed.bin"], cwd=folder, check=True)
        fresh(folder)
    return archive


def make_one_file():
    archive = os.path.join(WORK, "one.zip")
    if not os.path.exists(archive):
        folder = fresh(os.path.join(WORK, "one-src"))
        os.makedirs(folder)
        with open(os.path.join(folder, "readme.txt"), "wb") as f:
            f.write(b"one small file: the time from start to exit\n" * 40)
        subprocess.run(["zip", "-q", "-9", archive, "readme.txt"], cwd=folder, check=True)
        fresh(folder)
    return archive


def make_unzipsfx(archive, out):
    with open(out, "wb") as f:
        f.write(open(UNZIPSFX_EXE, "rb").read())
        f.write(open(archive, "rb").read())
    subprocess.run(["zip", "-q", "-A", out], check=True)
    return out


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    return folder


def time_program(b, command, folder=None):
    """Seconds from `wine COMMAND...` to its exit code, in the folder given;
    what the program prints is dropped (unzipsfx prints a banner)."""
    start = time.monotonic()
    code = subprocess.run(["wine", *command], env=b.env, cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.monotonic() - start
    if code != 0:
        raise SystemExit("%s ended with exit code %d" % (command[0], code))
    return elapsed


def entry_count(archive):
    with zipfile.ZipFile(archive) as z:
        return len(z.infolist())


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def output_folder(program):
    return os.path.join(WORK, "out-" + program.replace(" /", "-"))


def run_corpus(b, name, archive, rounds, stub):
    """Times the stub and the peers on one archive; returns each program's
    times."""
    options = ("--stub", stub) if stub else ()
    exe = sfx.build(archive, os.path.join(WORK, name + "-stub.exe"), "--quiet", *options)
    izsfx = make_unzipsfx(archive, os.path.join(WORK, name + "-unzipsfx.exe"))
    w = bench.unix_to_wine
    runs = {
        "stub": lambda out: time_program(b, [exe, "/auto", w(out)]),
        # No window at all, as the console peers run with -q.
        "stub /quiet": lambda out: time_program(b, [exe, "/quiet", w(out)]),
        "unzip.exe": lambda out: time_program(b, [UNZIP_EXE, "-o", "-q", w(archive), "-d",
                                                  w(out)]),
        "unzipsfx.exe": lambda out: time_program(b, [izsfx, "-o", "-q"], out),
    }
    if name == "one":
        runs["dialog floor"] = lambda out: time_program(b, [FLOOR_EXE])
    times = {peer: [] for peer in runs}
    for r in range(rounds):
        for peer, run in runs.items():
            out = fresh(output_folder(peer))
            os.makedirs(out)
            times[peer].append(run(out))
        if r == 0:
            for peer in ("stub /quiet", "unzip.exe", "unzipsfx.exe"):
                differences = sfx.tree_differences(output_folder(peer),
                                                   output_folder("stub"))
                if differences:
                    raise SystemExit("%s: the stub and %s differ:\n  %s"
                                     % (name, peer, "\n  ".join(differences[:20])))
    for peer in runs:
        fresh(output_folder(peer))
    print("%s: %s, %.1f MB, %d entries" % (name, os.path.basename(archive),
                                           os.path.getsize(archive) / 1e6, entry_count(archive)))
    for peer in runs:
        print("  %-13s best %7.2f s  median %7.2f s" % (peer, min(times[peer]),
                                                         median(times[peer])))
    for ours in ("stub", "stub /quiet"):
        for peer in ("unzip.exe", "unzipsfx.exe"):
            print("  %s / %-12s best %5.2f  median %5.2f"
                  % (ours, peer, min(times[ours]) / min(times[peer]),
                     median(times[ours]) / median(times[peer])))
    sys.stdout.flush()
    return times


def print_beyond_start(results):
    """What the profile of a one-file run shows: the stub's start to exit is
    mostly what Wine costs any dialog program (the floor), which a console
    extractor never pays.  So each corpus is also compared with every
    program's own one-file time taken off: the work on the archive alone."""
    one = results["one"]
    floor = one["dialog floor"]
    print("start to exit beyond the dialog floor: stub best %.2f s, median %.2f s"
          % (min(one["stub"]) - min(floor), median(one["stub"]) - median(floor)))
    for name, times in results.items():
        if name == "one":
            continue
        net = {peer: (min(times[peer]) - min(one[peer]), median(times[peer]) - median(one[peer]))
               for peer in ("stub", "unzipsfx.exe")}
        if min(net["unzipsfx.exe"]) <= 0:
            continue
        print("  %s, one file's start to exit taken off: stub / unzipsfx.exe best %5.2f  "
              "median %5.2f" % (name, net["stub"][0] / net["unzipsfx.exe"][0],
                                net["stub"][1] / net["unzipsfx.exe"][1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mb", type=int,
                        help="zip every k-th source file, about MB megabytes (default: all)")
    parser.add_argument("--rounds", type=int, default=3, help="R rounds (default 3)")
    parser.add_argument("--only", help="one corpus: real, small, large, huge or one")
    parser.add_argument("--stub", help="another build of the stub (default: the one beside sfxbuild)")
    args = parser.parse_args()

    os.makedirs(WORK, exist_ok=True)
    ensure_peers()
    corpora = [("real", lambda: make_archive(args.mb)), ("small", make_small_files),
               ("large", lambda: make_mixed_file("large", 64)), ("huge", lambda: make_mixed_file("huge", 200)),
               ("one", make_one_file)]
    # Wine's virtual desktop, in a prefix of the benchmark's own: under bare
    # Xvfb (no window manager) Wine waits about 2 s in EndDialog for the
    # window to be withdrawn, a cost of the bench that no user pays.
    with bench.Bench(prefix=os.path.join(WORK, "prefix"), desktop="1024x768") as b:
        qemu = bench.emulator_in_use()
        print("under Wine and %s, %d interleaved rounds:"
              % ("qemu " + ".".join(map(str, qemu)) if qemu else "the kernel's 32-bit support",
                 args.rounds))
        results = {}
        for name, make in corpora:
            if args.only in (None, name):
                results[name] = run_corpus(b, name, make(), args.rounds, args.stub)
        if "one" in results:
            print_beyond_start(results)


if __name__ == "__main__":
    main()
