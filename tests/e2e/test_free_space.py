"""Free space before the first byte, under Wine: a run into a volume too
small for its files (a 1 MiB tmpfs) asks before it writes anything, Retry
asks again, Cancel and /quiet end with exit 4 and write nothing, and files
that the run replaces count as room."""

import os
import random
import re
import shutil
import subprocess
import unittest

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK, IDRETRY

EXIT_DISK_FULL = 4


class FreeSpaceTest(BenchTestCase):
    work_name = "free-space"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.small = os.path.join(cls.work, "small")
        os.makedirs(cls.small, exist_ok=True)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", cls.small],
                                 capture_output=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a small tmpfs here (root needed): %s"
                                    % mounted.stderr.decode(errors="replace").strip())
        cls.addClassCleanup(subprocess.run, ["umount", cls.small], check=False)
        # Random bytes, which zip stores: 3 MiB do not fit in 2 MiB, 1.5 MiB
        # do.
        rng = random.Random(3)
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"),
                                 {"big.bin": rng.randbytes(3072 * 1024), "note.txt": "a note\n"})
        cls.exe = sfx.build(cls.src, os.path.join(cls.work, "space.exe"))
        cls.src_parts = sfx.write_tree(os.path.join(cls.work, "src-parts"),
                                       {"part%d.bin" % i: rng.randbytes(300 * 1024) for i in range(5)})
        cls.exe_parts = sfx.build(cls.src_parts, os.path.join(cls.work, "parts.exe"))

    def setUp(self):
        for name in os.listdir(self.small):
            shutil.rmtree(os.path.join(self.small, name))

    def listing(self):
        return sorted(os.path.relpath(os.path.join(r, n), self.small)
                      for r, ds, fs in os.walk(self.small) for n in ds + fs)

    def test_asks_before_writing_and_cancel_writes_nothing(self):
        out = os.path.join(self.small, "out")
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe))
        dialog = d.wait_window(sfx.TITLE + " - space.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        box = d.wait_box("not enough free space", 30)
        self.assertEqual(set(box.buttons), {IDRETRY, IDCANCEL})
        needed, free = map(int, re.findall(r"(\d+) KB", box.message))
        self.assertIn(bench.unix_to_wine(out), box.message)
        self.assertEqual(needed, 3072 + 1)
        self.assertLessEqual(free, 2048)
        d.answer(box, IDRETRY)
        d.answer(d.wait_box("not enough free space", 30), IDCANCEL)
        self.assertEqual(d.exit_code(30), EXIT_DISK_FULL)
        self.assertEqual(self.listing(), [])

    def test_quiet_logs_and_writes_nothing(self):
        log = os.path.join(self.work, "quiet.log")
        d = self.driver()
        d.start("%s /quiet /log:%s %s" % (bench.unix_to_wine(self.exe), bench.unix_to_wine(log),
                                         bench.unix_to_wine(os.path.join(self.small, "q"))))
        self.assertEqual(d.exit_code(60), EXIT_DISK_FULL)
        self.assertIn("not enough free space", open(log, encoding="utf-8").read())
        self.assertEqual(self.listing(), [])

    def test_files_replaced_count_as_room(self):
        # 1.5 MiB do not fit beside the 1.5 MiB there already, but those are
        # the files they replace, one at a time: each is written whole
        # beside the one it replaces.
        out = os.path.join(self.small, "again")
        shutil.copytree(self.src_parts, out)
        d = self.driver()
        d.start("%s /auto /overwrite %s" % (bench.unix_to_wine(self.exe_parts), bench.unix_to_wine(out)))
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.src_parts, out), [])
