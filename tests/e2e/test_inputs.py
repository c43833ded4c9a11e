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
