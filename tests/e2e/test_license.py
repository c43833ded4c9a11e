"""A packager's license page and run command, under Wine: the license is
read and accepted (or declined, and nothing is written) before the dialog,
in the user's language, and counts as accepted under /quiet; a document as
the run command is opened by the program that Windows associates with its
type, and --wait makes the dialog's run wait for it and end with its exit
code."""

import os
import shutil

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK

LICENSE_TITLE = {"en": "License Agreement", "de": "Lizenzvereinbarung", "ja": "使用許諾契約"}
AGREE = {"en": "I &agree", "de": "Ich &stimme zu", "ja": "同意する(&A)"}
ID_LICENSE_TEXT = 602
LICENSE = ("Tarsel Demo End-User License\n\n"
           + "".join("%d. Clause number %d: the software is provided as it is, without warranty.\n" % (i, i)
                     for i in range(1, 60))
           + "\nÜbersetzung: Diese Lizenz gilt weltweit. 日本語: この契約は世界中で有効です。\n")


def wine(path):
    return bench.unix_to_wine(path)


class LicenseTest(BenchTestCase):
    work_name = "license"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"), {"a.txt": "alpha\n", "README.txt": "read me\n"})
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(cls.src, "recorder.exe"))
        cls.license_file = os.path.join(cls.work, "license.txt")
        with open(cls.license_file, "w", encoding="utf-8") as f:
            f.write(LICENSE)
        cls.exe = sfx.build(cls.src, os.path.join(cls.work, "licensed.exe"), "--license", cls.license_file)

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def license_page(self, d, language, shot):
        page = d.wait_window(LICENSE_TITLE[language], 60)
        self.assertEqual(page.title, LICENSE_TITLE[language])
        self.assertEqual(page.text(IDOK), AGREE[language])
        self.assertEqual(page.text(ID_LICENSE_TEXT), LICENSE.replace("\n", "\r\n"))
        self.screenshot(shot)
        return page

    def test_declined_writes_nothing_and_accepted_goes_on(self):
        out = self.fresh("declined")
        d = self.driver()
        d.start("%s /auto %s" % (wine(self.exe), wine(out)))
        page = self.license_page(d, "en", "license-en")
        d.click(page, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
        self.assertFalse(os.path.exists(out))
        # Accepted: the dialog follows and the run goes on.
        d.start("%s /auto %s" % (wine(self.exe), wine(out)))
        d.click(self.license_page(d, "en", "license-en-2"), IDOK)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.src, out), [])

    def test_quiet_counts_it_accepted_and_logs_so(self):
        out, log = self.fresh("quiet"), os.path.join(self.work, "quiet.log")
        d = self.driver()
        d.start("%s /quiet %s /log:%s" % (wine(self.exe), wine(out), wine(log)))
        self.assertEqual(d.watch(60), (0, []))
        self.assertIn("license: accepted under /quiet\r\n", open(log, encoding="utf-8", newline="").read())
        self.assertEqual(sfx.tree_differences(self.src, out), [])

    def test_license_page_in_german_and_japanese(self):
        for locale, code_page, language in (("de_DE.UTF-8", 1252, "de"), ("ja_JP.UTF-8", 932, "ja")):
            d = self.locale_driver(locale, code_page, locale)
            d.start(wine(self.exe))
            page = self.license_page(d, language, "license-" + language)
            d.click(page, IDCANCEL)
            self.assertEqual(d.exit_code(30), 1)

    def associate_txt_with_recorder(self, report):
        """.txt files opened by the recorder until the test ends (Wine's
        prefix has no .txt key of its own)."""
        b = self.bench
        command = '"%s" report=%s exit=4 "%%1"' % (wine(os.path.join(self.src, "recorder.exe")), wine(report))
        b.reg_add("HKCR\\.txt", None, "tarsel.test.txt")
        b.reg_add("HKCR\\tarsel.test.txt\\shell\\open\\command", None, command)
        self.addCleanup(b.reg_delete, "HKCR\\tarsel.test.txt")
        self.addCleanup(b.reg_delete, "HKCR\\.txt")

    def test_document_opened_by_its_program_and_waited_for(self):
        report = os.path.join(self.work, "opened.log")
        self.associate_txt_with_recorder(report)
        exe = sfx.build(self.src, os.path.join(self.work, "readme.exe"), "--run", "README.txt", "--wait")
        out = self.fresh("readme-out")
        d = self.driver()
        d.start(wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - readme.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, wine(out))
        d.click(dialog, IDOK)
        d.answer(d.wait_box("file(s) unzipped successfully", 60), IDOK)
        # The dialog's run waited for the program and ends with its code.
        self.assertEqual(d.exit_code(60), 4)
        line = open(report).read().split("\n")[0]
        self.assertTrue(line.endswith('"%s\\README.txt"' % wine(out)), line)


if __name__ == "__main__":
    import unittest
    unittest.main()
