"""The folder and overwrite questions under Wine: a folder argument that
names a drive's root or still holds a double quote, a root typed in the
dialog, and the answers for all remaining files at the overwrite question."""

import os
import shutil

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDNO, IDOK, IDYES

SAMPLE = os.path.join(bench.ROOT, "samples", "greetings")
ID_YES_TO_ALL, ID_NO_TO_ALL = 503, 504


def sample_files():
    return sorted(os.path.relpath(os.path.join(r, f), SAMPLE) for r, _, fs in os.walk(SAMPLE) for f in fs)


class QuestionTest(BenchTestCase):
    work_name = "questions"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.exe = sfx.build(SAMPLE, os.path.join(cls.work, "greetings.exe"))

    def fresh(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def root_listing(self):
        return sorted(os.listdir("/"))

    def test_folder_arguments_refused(self):
        # The files run from the work folder: a root there is the root of
        # Z:, which is the Linux root.
        before = self.root_listing()
        for tail, shown in [(' /auto "\\"Z:\\My Folder\\""', "\\"), (" /auto \\", "\\"),
                            (" /auto Z:\\", "Z:\\"), (" /auto Z:\\tmp\\..", "Z:\\tmp\\.."),
                            (' /auto Z:\\My" Folder', 'Z:\\My" Folder'),
                            (" /auto \\\\?\\Z:\\", "\\\\?\\Z:\\"), (" /auto \\\\.\\Z:\\", "\\\\.\\Z:\\"),
                            (" /auto Z:.", "Z:.")]:
            with self.subTest(tail):
                d = self.driver()
                d.start(bench.unix_to_wine(self.exe) + tail, self.work)
                box = d.wait_box("Cannot unzip to", 30)
                self.assertIn("Cannot unzip to %s: " % shown, box.message)
                d.click(box, IDOK)
                self.assertEqual(d.exit_code(30), 3)
                self.assertEqual(self.root_listing(), before)

    def test_root_typed_in_the_dialog_asks_first(self):
        before = self.root_listing()
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe))
        dialog = d.wait_window(sfx.TITLE + " - greetings.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, "Z:\\")
        d.click(dialog, IDOK)
        question = d.wait_box("is the root of a drive", 30)
        self.assertEqual(question.message, "Z:\\ is the root of a drive. Unzip the files directly into it?")
        self.assertEqual(set(question.buttons), {IDYES, IDNO})
        d.click(question, IDNO)
        dialog = d.describe(dialog)
        self.assertTrue(dialog[IDOK].enabled)
        self.assertEqual(dialog.text(sfx.ID_FOLDER), "Z:\\")
        self.assertEqual(self.root_listing(), before)
        # A folder of its own is not asked about.
        out = self.fresh("typed")
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        d.click(d.wait_box("unzipped successfully", 60), IDOK)
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 0)

    def test_answers_for_all_files(self):
        out = self.fresh("again")
        files = sample_files()
        self.assertGreater(len(files), 2)
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe))
        dialog = d.wait_window(sfx.TITLE + " - greetings.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        d.click(d.wait_box("unzipped successfully", 60), IDOK)

        def change_all():
            for name in files:
                with open(os.path.join(out, name), "w") as f:
                    f.write("changed")

        def changed():
            return [n for n in files if open(os.path.join(out, n), "rb").read() == b"changed"]

        # No to All: one question, every file kept.
        change_all()
        d.click(dialog, IDOK)
        question = d.wait_box("already exists", 60)
        self.assertEqual(set(question.buttons), {IDYES, ID_YES_TO_ALL, IDNO, ID_NO_TO_ALL, IDCANCEL})
        self.assertEqual(question.buttons[ID_YES_TO_ALL], "Yes to &All")
        self.assertEqual(question.buttons[ID_NO_TO_ALL], "N&o to All")
        d.click(question, ID_NO_TO_ALL)
        d.click(d.wait_box("unzipped successfully", 60), IDOK)
        self.assertEqual(changed(), files)
        self.assertEqual(d.describe(dialog)[sfx.ID_OVERWRITE].check, 0)

        # Yes to the first, Yes to All at the second: two questions, every
        # file written again; the checkbox stays as it was.
        d.click(dialog, IDOK)
        question = d.wait_box("already exists", 60)
        d.click(question, IDYES)
        d.wait_gone(question)
        d.click(d.wait_box("already exists", 30), ID_YES_TO_ALL)
        d.click(d.wait_box("unzipped successfully", 60), IDOK)
        self.assertEqual(changed(), [])
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])
        self.assertEqual(d.describe(dialog)[sfx.ID_OVERWRITE].check, 0)

        # The next run asks again.
        change_all()
        d.click(dialog, IDOK)
        d.click(d.wait_box("already exists", 60), IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
