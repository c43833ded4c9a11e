"""LZMA entries (method 14) extracted by the stub under Wine: a folder packed
by sfxbuild --method lzma (no end marker) and 7-Zip's archive with the end
marker, each with text, a program and an empty file."""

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
        for name, exe in [("sfxbuild", sfx.build(source, os.path.join(self.work, "packed.exe"), "--method", "lzma")),
                          ("7-Zip", sfx.build(by_7zip, os.path.join(self.work, "7zip.exe")))]:
            with self.subTest(name):
                listing = subprocess.run(["unzip", "-v", exe], capture_output=True, text=True).stdout
                self.assertIn(" LZMA ", listing)
                target = os.path.join(self.work, name + "-out")
                d = self.driver()
                d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
                self.assertEqual(d.exit_code(120), 0)
                self.assertEqual(sfx.tree_differences(source, target), [])
