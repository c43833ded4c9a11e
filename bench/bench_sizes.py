#!/usr/bin/env python3
"""What a self-extracting file of a real tree weighs, beside `zip -9` plus
the stub and 7-Zip's own Deflate and LZMA in a ZIP. Run by hand:

    python3 bench/bench_sizes.py [--plain] [--lzma]

The tree is the real corpus of the benchmarks (the files of /usr/share/doc
and /usr/lib/llvm-14/bin, the first of names equal but for case, no
links), staged by hard links in build/bench-sizes. --plain leaves out the
files that are already compressed (gzip, xz, bzip2, zstd, ZIP, PNG, JPEG,
by their first bytes): about a quarter of the corpus is gzipped
documentation, which no method shrinks further and which so hides what a
method gains on the rest. --lzma adds `sfxbuild --method lzma` and 7-Zip's
LZMA (`-mm=LZMA -mx=9`), which take minutes more.

Every figure is a ratio to the `zip -9 -r` archive (Info-ZIP's default
extra fields included) plus the stub: what a packager who zips with
Info-ZIP and puts the stub in front ships."""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_wine  # noqa: E402

WORK = os.path.join(bench_wine.bench.BUILD, "bench-sizes")
SFXBUILD = os.path.join(bench_wine.bench.BUILD, "bin", "sfxbuild")
STUB = os.path.join(bench_wine.bench.BUILD, "bin", "stub.exe")
COMPRESSED_MAGIC = (b"\x1f\x8b", b"\xfd7zXZ\x00", b"BZh", b"\x28\xb5\x2f\xfd",
                    b"PK\x03\x04", b"\x89PNG", b"\xff\xd8\xff")


def already_compressed(path):
    with open(path, "rb") as f:
        head = f.read(8)
    return any(head.startswith(m) for m in COMPRESSED_MAGIC)


def stage_tree(plain):
    """The corpus's files under one folder, hard-linked where the file
    system allows, copied elsewhere."""
    tree = os.path.join(WORK, "tree-plain" if plain else "tree")
    if os.path.isdir(tree):
        return tree
    partial = tree + ".part"
    shutil.rmtree(partial, ignore_errors=True)
    for parent, rel, _ in bench_wine.corpus_files():
        source = os.path.join(parent, rel)
        if plain and already_compressed(source):
            continue
        target = os.path.join(partial, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    os.rename(partial, tree)
    return tree


def measure(out, command, cwd):
    """The size of what `command` writes to `out`, and its time."""
    if os.path.exists(out):
        os.unlink(out)
    t0 = time.monotonic()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return os.path.getsize(out), time.monotonic() - t0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plain", action="store_true",
                        help="leave out files that are already compressed")
    parser.add_argument("--lzma", action="store_true", help="LZMA as well (slow)")
    args = parser.parse_args()

    os.makedirs(WORK, exist_ok=True)
    tree = stage_tree(args.plain)
    files = sum(len(f) for _, _, f in os.walk(tree))
    size = sum(os.path.getsize(os.path.join(r, n)) for r, _, f in os.walk(tree) for n in f)
    stub = os.path.getsize(STUB)
    print("%s: %d files, %d bytes; stub %d bytes" % (tree, files, size, stub), flush=True)

    # (label, output, command, whether the output is a bare archive that
    # ships with the stub in front); the first is the base of the ratios.
    runs = [("zip -9", "zip9.zip", ["zip", "-q", "-r", "-9"], True),
            ("sfxbuild (libdeflate 12)", "built.exe", [SFXBUILD, "-o"], False),
            ("7-Zip Deflate -mx=9, + stub", "7z-deflate.zip",
             ["7z", "a", "-tzip", "-mx=9", "-mm=Deflate"], True)]
    if args.lzma:
        runs += [("sfxbuild --method lzma", "built-lzma.exe", [SFXBUILD, "--method", "lzma", "-o"], False),
                 ("7-Zip LZMA -mx=9, + stub", "7z-lzma.zip", ["7z", "a", "-tzip", "-mx=9", "-mm=LZMA"], True)]
    base = None
    for label, name, command, bare in runs:
        path = os.path.join(WORK, name)
        nbytes, seconds = measure(path, command + [path, "."], tree)
        shipped = nbytes + (stub if bare else 0)
        base = base or shipped
        print("  %-30s %13d bytes  %.3f  %6.0f s" % (label, nbytes, shipped / base, seconds),
              flush=True)


if __name__ == "__main__":
    main()
