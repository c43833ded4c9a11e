"""Run Tarsel, Help and About under Wine, with the archiver's open command
registered to a small recorder program of the bench."""

import os
import shutil
import time

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK

KEY = "HKCR\\tarsel\\shell\\open\\command"
SAMPLE = os.path.join(bench.ROOT, "samples", "greetings")


class LaunchersTest(BenchTestCase):
    work_name = "launchers"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The recorder lives in a folder without blanks and in one with.
        cls.plain = os.path.join(cls.work, "tools")
        cls.blank = os.path.join(cls.work, "my tools")
        for folder in (cls.plain, cls.blank):
            os.makedirs(folder, exist_ok=True)
            shutil.copy(bench.find_binary("recorder.exe"), folder)
        bench.current().reg_delete(KEY)

    def tearDown(self):
        self.bench.reg_delete(KEY)

    def recorded(self, folder, timeout=30):
        log = os.path.join(folder, "recorder.log")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if os.path.exists(log) and os.path.getsize(log) > 0:
                time.sleep(1)
                return open(log).read().split("\n")[0]  # the command line
            time.sleep(1)
        return None

    def test_archiver_help_and_about(self):
        exe = sfx.build(SAMPLE, os.path.join(self.work, "launch.exe"))
        d = self.driver()
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - launch.exe", 30)

        # No archiver registered: message 27, and the dialog stays.
        d.click(dialog, sfx.ID_RUN_ARCHIVER)
        box = d.wait_box("Tarsel archiver", 30)
        d.click(box, IDOK)

        # Registered: Shift held still shows message 27.
        self.bench.reg_add(KEY, None, bench.unix_to_wine(os.path.join(self.plain, "recorder.exe"))
                           + " %1")
        d.shift(True)
        d.click(dialog, sfx.ID_RUN_ARCHIVER)
        box = d.wait_box("Tarsel archiver", 30)
        d.click(box, IDOK)
        d.shift(False)

        # A quoted program path with a blank is cut at the blank, so
        # nothing starts and the dialog stays.
        self.bench.reg_add(KEY, None, '"%s" "%%1"'
                           % bench.unix_to_wine(os.path.join(self.blank, "recorder.exe")))
        d.click(dialog, sfx.ID_RUN_ARCHIVER)
        d.click(dialog, sfx.ID_HELP)
        box = d.wait_box("press the \"Unzip\" button", 30)
        self.assertTrue(box.message.startswith("To unzip all files in launch.exe press"))
        d.click(box, IDOK)
        d.click(dialog, sfx.ID_ABOUT)
        box = d.wait_box("Tarsel building tool", 30)
        d.click(box, IDOK)
        self.assertTrue(d.describe(dialog).visible)
        self.assertIsNone(self.recorded(self.blank, 5))

        # Registered without Shift: the archiver gets the quoted own path
        # and the dialog closes.
        self.bench.reg_add(KEY, None, bench.unix_to_wine(os.path.join(self.plain, "recorder.exe"))
                           + " %1")
        d.click(dialog, sfx.ID_RUN_ARCHIVER)
        self.assertEqual(d.exit_code(30), 0)
        line = self.recorded(self.plain)
        self.assertEqual(line, bench.unix_to_wine(os.path.join(self.plain, "recorder.exe"))
                         + ' "%s"' % bench.unix_to_wine(exe))

    def test_spanned_set_is_handed_over_as_its_zip_file(self):
        dist = os.path.join(self.work, "spanned")
        os.makedirs(dist, exist_ok=True)
        sfx.build(SAMPLE, os.path.join(dist, "setup.exe"), "--spanned", "--volume-size", "200k")
        drive = self.bench.drive(dist, "PKBACK# 001")
        self.addCleanup(drive.remove)
        self.bench.reg_add(KEY, None, bench.unix_to_wine(os.path.join(self.plain, "recorder.exe"))
                           + " %1")
        log = os.path.join(self.plain, "recorder.log")
        if os.path.exists(log):
            os.remove(log)
        d = self.driver()
        d.start("A:\\setup.exe")
        dialog = d.wait_window(sfx.TITLE + " - setup.exe", 30)
        d.click(dialog, sfx.ID_RUN_ARCHIVER)
        self.assertEqual(d.exit_code(30), 0)
        self.assertTrue(self.recorded(self.plain).endswith(' "A:\\setup.zip"'))
