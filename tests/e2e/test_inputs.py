"""The archives and folders that people actually have, through the building
tool and out of the stub under Wine: streamed archives whose sizes stand in
data descriptors, 7-Zip's Deflate64 and PPMd, archives with the longest
comments, and
a large folder packed by sfxbuild itself."""

import os
import random
import subprocess
import zipfile

import bench
import crafted
import sfx
from bench import BenchTestCase


def make_large_folder(root):
    """520 files in nested folders with blanks in names, empty folders, a
    zero-byte file and a 50 MB file; varied modification times."""
    rng = random.Random(4)
    for i in range(520):
        folder = os.path.join(root, "level %d" % (i % 5), "inner %d" % (i % 7))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "item %03d.txt" % i)
        with open(path, "w") as f:
            f.write(("entry %d " % i) * rng.randint(1, 400))
        os.utime(path, (1600000000 + i * 3601, 1600000000 + i * 3601))
    for empty in ("empty one", os.path.join("level 0", "empty two")):
        os.makedirs(os.path.join(root, empty), exist_ok=True)
    open(os.path.join(root, "zero bytes"), "w").close()
    with open(os.path.join(root, "large.bin"), "wb") as f:
        block = rng.randbytes(1 << 20)
        for i in range(50):
            f.write(block[i:] + block[:i])


class Bits:
    """A Deflate bit stream: fields low bit first, Huffman codes top bit first."""

    def __init__(self):
        self.value = self.count = 0

    def put(self, value, n):
        self.value |= (value & ((1 << n) - 1)) << self.count
        self.count += n

    def code(self, code, n):
        for i in range(n - 1, -1, -1):
            self.put(code >> i, 1)

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def canonical_codes(lengths):
    """Symbol -> (code, length) of the canonical code of these lengths."""
    codes, code = {}, 0
    for length in range(1, 16):
        for symbol, l in enumerate(lengths):
            if l == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


def deflate64_longest_lengths(bits):
    """A Deflate64 stream of one dynamic block whose length symbol 285 (16
    extra bits) has a code of `bits` bits: the letters A and B, ten matches
    at distance 1 through symbol 285, and a hundred letters; and what it
    decodes to."""
    lengths = [0] * 286
    symbols = [ord("A"), ord("B"), 256] + [ord("C") + i for i in range(bits - 2)]
    for i, symbol in enumerate(symbols):
        lengths[symbol] = i + 1 if i < bits - 2 else bits
    lengths[285] = bits
    literals = canonical_codes(lengths)
    # The code-length code: 0..15 in five bits, 16 in two, 17 and 18 in three.
    cl = [5] * 16 + [2, 3, 3]
    cl_codes = canonical_codes(cl)
    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
    w = Bits()
    w.put(1, 1)
    w.put(2, 2)
    w.put(286 - 257, 5)
    w.put(0, 5)   # one distance code
    w.put(19 - 4, 4)
    for symbol in order:
        w.put(cl[symbol], 3)
    for length in lengths + [1]:
        w.code(*cl_codes[length])
    data = b"AB"
    w.code(*literals[ord("A")])
    w.code(*literals[ord("B")])
    for extra in (0xFFFF, 0, 0x8001, 0x7FFE, 0xFF, 0xFF00, 1, 0xAAAA, 0x5555, 300):
        w.code(*literals[285])
        w.put(extra, 16)
        w.code(0, 1)
        data += b"B" * (3 + extra)
    for i in range(100):
        letter = b"AB"[i % 2]
        w.code(*literals[letter])
        data += bytes([letter])
    w.code(*literals[256])
    return w.bytes(), data


class InputsTest(BenchTestCase):
    work_name = "inputs"

    def extract_auto(self, exe, target):
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        self.assertEqual(d.exit_code(120), 0)

    def test_streamed_archives(self):
        source = os.path.join(bench.ROOT, "samples", "greetings")
        piped = os.path.join(self.work, "piped.zip")
        subprocess.run("zip -q -r - . | cat > %s" % piped, shell=True, cwd=source, check=True)
        python = os.path.join(self.work, "python.zip")
        script = ("import sys, zipfile, os\n"
                  "class Pipe:\n"
                  "    def __init__(self, f): self.f = f\n"
                  "    def write(self, b): return self.f.write(b)\n"
                  "    def flush(self): self.f.flush()\n"
                  "z = zipfile.ZipFile(Pipe(open(sys.argv[1], 'wb')), 'w', zipfile.ZIP_DEFLATED)\n"
                  "for d, ds, fs in sorted(os.walk('.')):\n"
                  "    for n in sorted(fs): z.write(os.path.join(d, n))\n"
                  "z.close()\n")
        subprocess.run(["python3", "-c", script, python], cwd=source, check=True)
        for archive in (piped, python):
            with self.subTest(archive=os.path.basename(archive)):
                exe = sfx.build(archive, archive[:-4] + ".exe")
                target = os.path.join(self.work, os.path.basename(archive)[:-4])
                self.extract_auto(exe, target)
                self.assertEqual(sfx.tree_differences(source, target), [])

    def test_deflate64_archive(self):
        """7-Zip's Deflate64: matches up to 64 KB back and longer than 258
        bytes, through the 32-bit decoder's fast loop and across window
        ends."""
        rng = random.Random(9)
        source = os.path.join(self.work, "d64")
        os.makedirs(source, exist_ok=True)
        noise = rng.randbytes(60000)
        with open(os.path.join(source, "far.bin"), "wb") as f:
            f.write((noise[:40000] * 2 + noise * 2) * 3)
        with open(os.path.join(source, "runs.txt"), "wb") as f:
            f.write(b"r" * 300000 + noise[:100] + b"s" * 100000)
        archive = os.path.join(self.work, "d64.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "-mx=9", "-bd", "-bso0", archive, "."],
                       cwd=source, check=True)
        exe = sfx.build(archive, os.path.join(self.work, "d64.exe"))
        target = os.path.join(self.work, "d64-out")
        self.extract_auto(exe, target)
        self.assertEqual(sfx.tree_differences(source, target), [])

    def test_deflate64_longest_length(self):
        """Deflate64's length symbol 285 takes 16 extra bits; with a code of
        9, 10 or 11 bits that is more than the 32-bit fast loop's refill
        gives at once."""
        source = os.path.join(self.work, "d64-longest")
        archive = os.path.join(self.work, "d64-longest.zip")
        streams = {"bits%d.txt" % bits: deflate64_longest_lengths(bits) for bits in (9, 10, 11)}
        crafted.harmless_archive(archive, [(name, bytes(len(stream))) for name, (stream, _) in streams.items()])
        for name, (stream, data) in streams.items():
            crafted.make_deflated(archive, name.encode(), data, stream, method=9)
        sfx.write_tree(source, {name: data for name, (_, data) in streams.items()})
        exe = sfx.build(archive, os.path.join(self.work, "d64-longest.exe"))
        target = os.path.join(self.work, "d64-longest-out")
        self.extract_auto(exe, target)
        self.assertEqual(sfx.tree_differences(source, target), [])

    def test_ppmd_archive(self):
        """7-Zip's PPMd, which sfxbuild stores again as Deflate."""
        source = os.path.join(self.work, "ppmd")
        sfx.write_tree(source, {"words.txt": " ".join(["ppmd", "model", "order"] * 20000),
                                "sub/random.bin": random.Random(3).randbytes(20000), "sub/empty": b""})
        archive = os.path.join(self.work, "ppmd.zip")
        subprocess.run(["7z", "a", "-tzip", "-mm=PPMd", "-bd", "-bso0", archive, "."], cwd=source, check=True)
        exe = sfx.build(archive, os.path.join(self.work, "ppmd.exe"))
        target = os.path.join(self.work, "ppmd-out")
        self.extract_auto(exe, target)
        self.assertEqual(sfx.tree_differences(source, target), [])

    def test_long_comments(self):
        """The end record of an archive whose comment is near the longest
        lies at the edge of the search from the file's end: the built file
        keeps it there."""
        source = os.path.join(bench.ROOT, "samples", "greetings")
        for length in (65535, 65100, 1000):
            with self.subTest(comment=length):
                archive = os.path.join(self.work, "comment%d.zip" % length)
                sfx.zip_folder(source, archive)
                with zipfile.ZipFile(archive, "a") as z:
                    z.comment = b"c" * length
                exe = sfx.build(archive, archive[:-4] + ".exe")
                target = os.path.join(self.work, "comment%d" % length)
                self.extract_auto(exe, target)
                self.assertEqual(sfx.tree_differences(source, target), [])

    def test_large_folder(self):
        source = os.path.join(self.work, "folder")
        make_large_folder(source)
        exe = sfx.build(source, os.path.join(self.work, "folder.exe"))
        by_unzip = os.path.join(self.work, "by-unzip")
        subprocess.run(["unzip", "-q", exe, "-d", by_unzip], check=True)
        self.assertEqual(sfx.tree_differences(source, by_unzip), [])
        target = os.path.join(self.work, "folder-out")
        self.extract_auto(exe, target)
        self.assertEqual(sfx.tree_differences(source, target), [])
        for i in (0, 100, 519):
            rel = os.path.join("level %d" % (i % 5), "inner %d" % (i % 7), "item %03d.txt" % i)
            self.assertLessEqual(abs(os.path.getmtime(os.path.join(target, rel))
                                     - os.path.getmtime(os.path.join(source, rel))), 2, rel)
