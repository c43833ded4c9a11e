"""The bench tests itself on the probe program, without the stub.

Each test is one probe process that checks several things on the same
windows."""

import os
import time
import unittest

import bench
from bench import BenchTestCase, IDCANCEL, IDNO, IDYES, IDOK


def probe():
    return bench.unix_to_wine(bench.find_binary("probe.exe"))


class MessageBoxTest(BenchTestCase):
    def test_reads_text_and_presses_a_button(self):
        d = self.driver()
        d.start(probe() + ' box Overwrite "C:\\x\\a.txt"?\nSecond line')
        box = d.wait_box("Second line", 60)
        self.assertTrue(box.is_dialog)
        self.assertEqual(box.title, "Probe")
        self.assertEqual(box.message, 'Overwrite "C:\\x\\a.txt"?\nSecond line')
        self.assertEqual(set(box.buttons), {IDYES, IDNO, IDCANCEL})
        d.click(box, IDNO)
        self.assertEqual(d.exit_code(30), IDNO)


class DialogTest(BenchTestCase):
    def open_dialog(self):
        d = self.driver()
        d.start(probe() + " dialog")
        return d, d.wait_window("Probe Dialog", 60)

    def result_after(self, d, dlg, button):
        """Presses a probe button and returns the result line it wrote."""
        d.set_text(dlg, 200, "")
        d.press(dlg, button)
        for _ in range(60):
            text = d.get_text(dlg, 200)
            if text:
                return text
            time.sleep(0.1)
        return ""

    def test_one_probe_dialog_sees_what_the_bench_sets(self):
        key = "HKCR\\tarsel\\shell\\open\\command"
        disk1 = os.path.join(self.bench.work, "disk1")
        disk2 = os.path.join(self.bench.work, "disk2")
        try:
            self.bench.reg_add(key, None, "C:\\tools\\tarsel.exe %1")
            self.bench.set_windows_version("probe.exe", "win31")
            drive = self.bench.drive(disk1, "PKBACK# 001")
            d, dlg = self.open_dialog()
            self.assertEqual(dlg.text(200), "ready")
            self.assertTrue(dlg[1].enabled and dlg[1].visible)
            self.assertEqual(dlg[102].text, "Label")

            d.set_text(dlg, 100, "tarsel\\shell\\open\\command")
            self.assertEqual(self.result_after(d, dlg, 104), "reg=C:\\tools\\tarsel.exe %1")
            self.bench.reg_delete(key)
            self.assertEqual(self.result_after(d, dlg, 104), "reg-error=2")
            # win31: GetVersion's low byte is 3, and the high bit is set.
            self.assertEqual(self.result_after(d, dlg, 105), "version=80000a03")
            d.shift(True)
            self.assertEqual(self.result_after(d, dlg, 103)[:8], "shift=ff")
            d.shift(False)
            self.assertEqual(self.result_after(d, dlg, 103), "shift=0000")

            # Drive A: is removable; another disk in it has its own label.
            d.set_text(dlg, 100, "A:\\")
            self.assertEqual(self.result_after(d, dlg, 102), "label=PKBACK# 001 type=2")
            drive.insert(disk2, "PKBACK# 002")
            self.assertEqual(self.result_after(d, dlg, 102), "label=PKBACK# 002 type=2")

            d.set_text(dlg, 100, "42")
            self.assertEqual(d.get_text(dlg, 100), "42")
            self.assertEqual(d.describe(dlg).text(100), "42")
            d.click(dlg, IDOK)
            self.assertEqual(d.exit_code(30), 42)
        finally:
            self.bench.reg_delete(key)
            self.bench.set_windows_version("probe.exe", None)


if __name__ == "__main__":
    unittest.main()
