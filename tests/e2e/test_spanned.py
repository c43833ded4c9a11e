"""Spanned sets over removable disks under Wine: drive A: is a floppy
whose "disk" is a folder with a volume label; the test changes the disk
when a prompt asks for it, as a user would."""

import os
import random
import shutil
import subprocess
import zipfile

import bench
import sfx
from bench import BenchTestCase, IDABORT, IDCANCEL, IDIGNORE, IDOK, IDRETRY


class SpannedTest(BenchTestCase):
    work_name = "spanned"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = os.path.join(cls.work, "src")
        os.makedirs(os.path.join(cls.source, "sub"), exist_ok=True)
        rng = random.Random(9)
        for i in range(6):
            with open(os.path.join(cls.source, "sub" if i % 2 else "", "f%d.bin" % i), "wb") as f:
                f.write(rng.randbytes(70000))
        with open(os.path.join(cls.source, "words.txt"), "w") as f:
            f.write("spanned " * 20000)
        cls.zip = sfx.zip_folder(cls.source, os.path.join(cls.work, "in.zip"))
        cls.reference = os.path.join(cls.work, "reference")
        shutil.rmtree(cls.reference, ignore_errors=True)
        subprocess.run(["unzip", "-q", cls.zip, "-d", cls.reference], check=True)

    def make_set(self, name, *options):
        """Builds a set of at least three disks; returns their folders in
        disk order (the stub on disk 1 may take a disk more with EXE
        volumes)."""
        dist = os.path.join(self.work, name)
        shutil.rmtree(dist, ignore_errors=True)
        os.makedirs(dist)
        sfx.build(self.zip, os.path.join(dist, "setup.exe"), "--spanned", "--volume-size",
                  "150k", *options)
        disks = [dist]
        while True:
            folder = os.path.join(dist, "setup.disk%d" % (len(disks) + 1))
            if not os.path.isdir(folder):
                break
            disks.append(folder)
        self.assertGreaterEqual(len(disks), 3)
        return disks

    def start_set(self, disks, target):
        """Runs A:\\setup.exe /auto with disk 1 in the drive, puts in the
        last disk when it is asked for first (for the directory), then disk
        1; returns the drive, the driver and the prompt for disk 2."""
        drive = self.bench.drive(disks[0], "PKBACK# 001")
        self.addCleanup(drive.remove)
        d = self.driver()
        d.start("A:\\setup.exe /auto " + bench.unix_to_wine(target))
        prompt = d.wait_box("Please insert last disk of set in drive A:.", 60)
        self.assertEqual(set(prompt.buttons), {IDOK, IDCANCEL})
        drive.insert(disks[-1], "PKBACK# %03d" % len(disks))
        d.answer(prompt, IDOK)
        prompt = d.wait_box("Please insert disk 1 in drive A:.", 60)
        drive.insert(disks[0], "PKBACK# 001")
        d.answer(prompt, IDOK)
        prompt = d.wait_box("Please insert disk 2 in drive A:.", 60)
        self.assertEqual(set(prompt.buttons), {IDOK, IDCANCEL})
        return drive, d, prompt

    def run_set(self, disks, target, answer_missing):
        """Runs the set, changing disks as asked: disk 3 first when disk 2
        is asked for, then disk 2, and when disk 3 is asked for disk 3
        without its label if answer_missing is Ignore, else an empty drive.
        The prompt about the missing disk gets answer_missing: Retry after
        disk 3 is put in, Ignore, which takes the unlabelled disk as disk 3,
        or Abort, which ends the run."""
        drive, d, prompt = self.start_set(disks, target)
        drive.insert(disks[2], "PKBACK# 003")
        d.answer(prompt, IDOK)
        prompt = d.wait_box("Please insert disk 2 in drive A:.", 30)
        drive.insert(disks[1], "PKBACK# 002")
        d.answer(prompt, IDOK)
        prompt = d.wait_box("Please insert disk 3 in drive A:.", 60)
        if answer_missing == IDIGNORE:
            drive.insert(disks[2], "")
        else:
            drive.eject()
        d.answer(prompt, IDOK)
        missing = d.wait_box("missing or has an incorrect label", 30)
        self.assertEqual(missing.message, "The disk in the drive appears to be\nmissing or has "
                         "an incorrect label.\nInsert disk number 3.")
        self.assertEqual(set(missing.buttons), {IDABORT, IDRETRY, IDIGNORE})
        if answer_missing == IDABORT:
            d.click(missing, IDABORT)
            return d
        if answer_missing == IDRETRY:
            drive.insert(disks[2], "PKBACK# 003")
        d.answer(missing, answer_missing)
        # The disks after the third: an ignored unlabelled disk 3 is still in
        # the drive, so the prompt for disk 4 is the one for a missing label.
        unlabelled_in_drive = answer_missing == IDIGNORE
        for number, disk in enumerate(disks[3:], 4):
            if unlabelled_in_drive:
                prompt = d.wait_box("Insert disk number %d." % number, 60)
                button = IDRETRY
            else:
                prompt = d.wait_box("Please insert disk %d in drive A:." % number, 60)
                button = IDOK
            drive.insert(disk, "PKBACK# %03d" % number)
            d.answer(prompt, button)
            unlabelled_in_drive = False
        return d

    def test_zip_volumes_with_an_unlabelled_disk_ignored(self):
        disks = self.make_set("zipset")
        target = os.path.join(self.work, "out-zip")
        d = self.run_set(disks, target, IDIGNORE)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.reference, target), [])

    def test_exe_volumes_with_a_retry_at_an_empty_drive(self):
        disks = self.make_set("exeset", "--exe-volumes")
        target = os.path.join(self.work, "out-exe")
        d = self.run_set(disks, target, IDRETRY)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.reference, target), [])

    def test_abort_at_a_missing_disk(self):
        disks = self.make_set("abortset")
        d = self.run_set(disks, os.path.join(self.work, "out-abort"), IDABORT)
        self.assertEqual(d.exit_code(30), 1)

    def test_cancel_at_a_disk_prompt(self):
        disks = self.make_set("cancelset")
        target = os.path.join(self.work, "out-cancel")
        _, d, prompt = self.start_set(disks, target)
        d.click(prompt, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

    def test_disk_of_another_archive_is_named(self):
        # Another set of the same files under other names of the same
        # length: its disk 2 lines up with this set's byte for byte but for
        # the names of the entries that start there. Put in for disk 2, its
        # first entry is not the one the directory, read first from the
        # last disk, lists there: the run ends with exit 2 and a box naming
        # disk 2.
        disks = self.make_set("ownset")
        with open(self.zip, "rb") as f:
            data = f.read()
        for i in range(6):
            data = data.replace(b"f%d.bin" % i, b"g%d.bin" % i)
        other = os.path.join(self.work, "otherset")
        shutil.rmtree(other, ignore_errors=True)
        os.makedirs(other)
        with open(os.path.join(other, "other.zip"), "wb") as f:
            f.write(data)
        sfx.build(os.path.join(other, "other.zip"), os.path.join(other, "setup.exe"), "--spanned",
                  "--volume-size", "150k")
        target = os.path.join(self.work, "out-foreign")
        drive, d, prompt = self.start_set(disks, target)
        drive.insert(os.path.join(other, "setup.disk2"), "PKBACK# 002")
        d.answer(prompt, IDOK)
        box = d.wait_box("invalid disk", 60)
        self.assertEqual(box.message, "No disk or invalid disk in drive.\nPlease insert disk number 2.")
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(60), 2)

    def test_foreign_disk_creates_nothing(self):
        # Disk 2 replaced by an ordinary ZIP file of another origin, labelled
        # as disk 2. Disk 1 holds empty files only, so it ends between two
        # records and the walk reads disk 2's entry as the next one; a large
        # file after them puts the directory on the last disk alone. The
        # entry is not one the directory lists: it is never written, and the
        # run ends with exit 2 naming disk 2.
        archive = os.path.join(self.work, "empties.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(600):
                z.writestr("e%03d-" % i + "0" * 100, b"")
            z.writestr("big.bin", random.Random(1).randbytes(200000))
        dist = os.path.join(self.work, "foreignset")
        shutil.rmtree(dist, ignore_errors=True)
        os.makedirs(dist)
        sfx.build(archive, os.path.join(dist, "setup.exe"), "--spanned", "--volume-size", "175k",
                  "--language", "en")
        disks = [dist] + [os.path.join(dist, "setup.disk%d" % n) for n in (2, 3)]
        self.assertFalse(os.path.exists(os.path.join(dist, "setup.disk4")))
        with zipfile.ZipFile(os.path.join(disks[1], "setup.ZIP"), "w") as z:
            z.writestr("foreign.txt", "not of this set")
        target = os.path.join(self.work, "out-foreign-zip")
        shutil.rmtree(target, ignore_errors=True)
        drive, d, prompt = self.start_set(disks, target)
        drive.insert(disks[1], "PKBACK# 002")
        d.answer(prompt, IDOK)
        box = d.wait_box("invalid disk", 60)
        self.assertEqual(box.message, "No disk or invalid disk in drive.\nPlease insert disk number 2.")
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(60), 2)
        self.assertFalse(os.path.exists(os.path.join(target, "foreign.txt")))
        self.assertTrue(os.path.exists(os.path.join(target, "e000-" + "0" * 100)))
