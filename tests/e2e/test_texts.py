"""The packager's texts and the password in any script under Wine: a file
whose prompt, caption (also the dialog's title), info text, default
folder and run command mix Latin, Cyrillic and Japanese, and whose
password holds é and 日本, run in an English (code page 1252) and a
Japanese (932) locale. The texts are read back as UTF-16 window texts and
must be exactly what the packager gave; the password typed in the dialog
must unzip the files, and the run command's program must start."""

import os
import shutil

import bench
import sfx
from bench import IDCANCEL, IDOK, LOCALES, BenchTestCase

MIXED = "Caf\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c"  # Café Привет 日本
PASSWORD = "S\u00e9same-ouvre-toi 42 \u65e5\u672c"


class TextsTest(BenchTestCase):
    work_name = "texts"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = sfx.write_tree(os.path.join(cls.work, "source"),
                                    {"readme.txt": b"read me\n", "docs/a.txt": b"a" * 5000})
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(cls.source, MIXED + ".exe"))
        password_file = os.path.join(cls.work, "password.txt")
        with open(password_file, "wb") as f:
            f.write(PASSWORD.encode() + b"\n")
        # The folder offered holds the mixed text too.
        cls.target = os.path.join(cls.work, MIXED)
        cls.exe = sfx.build(cls.source, os.path.join(cls.work, "texts.exe"),
                            "--prompt", MIXED, "--ask", "ok-cancel", "--caption", MIXED, "--title-caption",
                            "--info", MIXED, "--folder", bench.unix_to_wine(cls.target),
                            "--run", '"%s.exe" {target}' % MIXED,
                            "--password-file", password_file)

    def test_texts_and_password_in_both_locales(self):
        for locale, code_page in LOCALES:
            with self.subTest(locale=locale):
                d = self.locale_driver(locale, code_page)
                d.start(bench.unix_to_wine(self.exe) + " -info")
                box = d.wait_box(MIXED, 60)
                self.assertEqual((box.message, box.title), (MIXED, sfx.TITLE))
                d.click(box, IDOK)
                self.assertEqual(d.exit_code(30), 0)

                shutil.rmtree(self.target, ignore_errors=True)
                d.start(bench.unix_to_wine(self.exe))
                prompt = d.wait_box(MIXED, 60)
                self.assertEqual((prompt.message, prompt.title), (MIXED, MIXED))
                d.click(prompt, IDOK)
                dialog = d.wait_window("Unzip to &folder:", 60)
                self.assertEqual(dialog.title, MIXED)
                self.assertEqual(dialog.text(sfx.ID_FOLDER), bench.unix_to_wine(self.target))
                self.assertIn("then run %s.exe press" % MIXED, dialog.text(sfx.ID_INTRO))
                d.click(dialog, IDOK)
                # The password dialog too is titled with the caption.
                ask = d.wait_window("password protected", 30)
                self.assertEqual(ask.title, MIXED)
                d.set_text(ask, sfx.ID_PASSWORD, PASSWORD)
                d.click(ask, IDOK)
                done = d.wait_box("unzipped successfully", 60)
                d.click(done, IDOK)
                # The program started (else a box says it could not be run
                # and the exit code is 2), by the path that its name makes.
                self.assertEqual(d.exit_code(30), 0)
                found = [f for f in sfx.tree_differences(self.source, self.target) if f != "extra recorder.log"]
                self.assertEqual(found, [])


if __name__ == "__main__":
    import unittest
    unittest.main()
