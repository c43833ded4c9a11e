"""LZMA entries (method 14) extracted by the stub under Wine: a folder packed
by sfxbuild --method lzma (no end marker), 7-Zip's archive with the end
marker and Python's with the marker but not the flag that announces it,
each with text, a program and an empty file."""

import os
import shutil
import subprocess

import bench
import sfx
from bench import BenchTestCase


class LzmaTest(BenchTestCase):
    work_name = "lzma"

    def test_lzma_entries_extract(self):
        source = os.path.join(self.work, "source")
        shutil.copytree(os.path.join(bench.ROOT, "samples", "greetings"), source)
        shutil.copy(sfx.SFXBUILD, os.path.join(source, "program"))
        open(os.path.join(source, "empty"), "w").close()
        by_7zip = os.path.join(self.work, "7zip.zip")
        subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-mm=LZMA:eos", by_7zip, "."], cwd=source,
                       check=True)
        # Python's zipfile writes the end marker; zip.js writes such streams
        # with the flag that announces it clear.
        unflagged = os.path.join(self.work, "unflagged.zip")
        subprocess.run(["python3", "-c", "import os, zipfile\n"
                        "with zipfile.ZipFile(%r, 'w', zipfile.ZIP_LZMA) as z:\n"
                        "    for d, ds, fs in sorted(os.walk('.')):\n"
                        "        for n in sorted(fs): z.write(os.path.join(d, n))" % unflagged], cwd=source, check=True)
        with open(unflagged, "r+b") as f:
            data = bytearray(f.read())
            for signature, flags_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
                at = data.find(signature)
                while at >= 0:
                    data[at + flags_at] &= ~2
                    at = data.find(signature, at + 4)
            f.seek(0)
            f.write(data)
        for name, exe in [("sfxbuild", sfx.build(source, os.path.join(self.work, "packed.exe"), "--method", "lzma")),
                          ("7-Zip", sfx.build(by_7zip, os.path.join(self.work, "7zip.exe"))),
                          ("unflagged", sfx.build(unflagged, os.path.join(self.work, "unflagged.exe")))]:
            with self.subTest(name):
                listing = subprocess.run(["unzip", "-v", exe], capture_output=True, text=True).stdout
                self.assertIn(" LZMA ", listing)
                target = os.path.join(self.work, name + "-out")
                d = self.driver()
                d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
                self.assertEqual(d.exit_code(120), 0)
                self.assertEqual(sfx.tree_differences(source, target), [])
