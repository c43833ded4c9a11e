"""The stub's own texts in the user's language under Wine: the dialog's
title, introduction line, label, check box and buttons, and a message box,
in German and in Japanese when Wine runs in those languages (its UI
language follows the Unix locale's LC_MESSAGES), read back as UTF-16 window texts and
compared with resources/lang/*.txt; the Japanese ones under code page 932
and, for a file built with --language ja, under a German locale (code page
1252). Every control lies inside the dialog, and no two
overlap."""

import os
import shutil

import bench
import sfx
from bench import IDCANCEL, IDOK, BenchTestCase

LANG_DIR = os.path.join(bench.ROOT, "resources", "lang")
# The main dialog's controls and the messages that give their texts.
MAIN_TEXTS = {105: 100, 115: 101, 102: 102, IDOK: 103, 113: 104, IDCANCEL: 105, 112: 106, 104: 107}


def table(tag):
    """{number: text} of a translation, as the table's format reads it."""
    found = {}
    with open(os.path.join(LANG_DIR, tag + ".txt"), encoding="utf-8-sig") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or line.startswith("language "):
                continue
            number, rest = line.split(" ", 1)
            body = rest.strip()[1:-1]
            out, i = "", 0
            while i < len(body):
                if body[i] == "\\":
                    out += "\n" if body[i + 1] == "n" else body[i + 1]
                    i += 2
                else:
                    out += body[i]
                    i += 1
            found[int(number)] = out
    return found


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[2] <= outer[2]
            and inner[3] <= outer[3])


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


class LanguagesTest(BenchTestCase):
    work_name = "languages"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = sfx.write_tree(os.path.join(cls.work, "source"),
                                    {name: "text\n" * 100 for name in ("readme.txt", "docs/a.txt", "docs/b.txt")})
        cls.exe = sfx.build(cls.source, os.path.join(cls.work, "greetings.exe"))
        cls.japanese_exe = sfx.build(cls.source, os.path.join(cls.work, "nihongo.exe"), "--language", "ja")

    def check_dialog(self, dialog, texts, exe):
        for control, message in MAIN_TEXTS.items():
            self.assertEqual(dialog.text(control), texts[message], "control %d" % control)
        self.assertEqual(dialog.text(sfx.ID_INTRO), texts[22] % os.path.basename(exe))
        self.assertEqual(dialog.title, sfx.TITLE + " - " + os.path.basename(exe))
        shown = [c for c in dialog.controls if c.visible and c.id != sfx.ID_STATUS]
        for c in shown:
            self.assertTrue(inside(c.rect, dialog.rect), c)
            for other in shown:
                if other is not c:
                    self.assertFalse(overlap(c.rect, other.rect), (c, other))

    def start(self, locale, code_page, exe, texts):
        d = self.locale_driver(locale, code_page, locale)
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(texts[100], 60)
        self.check_dialog(dialog, texts, exe)
        return d, dialog

    def test_german_dialog_and_message_box_and_the_packagers_choice(self):
        de = table("de")
        d, dialog = self.start("de_DE.UTF-8", 1252, self.exe, de)
        # Unzip with no folder: the box says so in German.
        d.set_text(dialog, sfx.ID_FOLDER, "")
        d.click(dialog, IDOK)
        box = d.wait_box(de[17], 30)
        self.assertEqual((box.message, box.title), (de[17], sfx.TITLE))
        d.answer(box, IDOK)
        # Closed with nothing unzipped: cancelled.
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
        # Built with --language ja, the file shows Japanese on a German
        # Windows too.
        d.start(bench.unix_to_wine(self.japanese_exe))
        ja = table("ja")
        dialog = d.wait_window(ja[100], 60)
        self.check_dialog(dialog, ja, self.japanese_exe)
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

    def test_japanese_dialog_and_result(self):
        ja = table("ja")
        target = os.path.join(self.work, "out-ja")
        shutil.rmtree(target, ignore_errors=True)
        d, dialog = self.start("ja_JP.UTF-8", 932, self.exe, ja)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(target))
        d.click(dialog, IDOK)
        done = d.wait_box(ja[21] % 3, 60)
        self.assertEqual(done.message, ja[21] % 3)
        d.answer(done, IDOK)
        self.assertEqual(d.get_text(dialog, sfx.ID_STATUS), ja[21] % 3)
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 0)
        self.assertEqual(sfx.tree_differences(self.source, target), [])


if __name__ == "__main__":
    import unittest
    unittest.main()
