"""Deployment with nobody at the screen, under Wine: /quiet (no window of
the program ever appears, whatever happens, and the exit code says what
happened), the log of /log:FILE, the usage box of /?, and a file built with
--temp, which unzips into a private folder under Temp, runs its command
there, waits for it and removes the folder."""

import os
import shutil

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK

EXIT_DONE, EXIT_FAILED, EXIT_PASSWORD, EXIT_FILES_KEPT, EXIT_LOG_REFUSED = 0, 2, 5, 6, 8


def wine(path):
    return bench.unix_to_wine(path)


class DeployTest(BenchTestCase):
    work_name = "deploy"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"),
                                 {"a.txt": "alpha\n" * 100, "sub/b.txt": "beta\n" * 5000})
        os.makedirs(os.path.join(cls.src, "bin"))
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(cls.src, "bin"))

    def damaged(self, name, *options):
        """The files built stored, then a byte of b.txt's data changed."""
        exe = sfx.build(self.src, os.path.join(self.work, name), "--level", "0", *options)
        data = bytearray(open(exe, "rb").read())
        data[data.find(b"sub/b.txt") + 1000] ^= 0xFF
        open(exe, "wb").write(bytes(data))
        return exe

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def quiet(self, exe, tail, expected_exit):
        """Runs FILE.exe /quiet TAIL: no window of the program may appear."""
        d = self.driver()
        d.start("%s /quiet%s" % (wine(exe), tail))
        self.assertEqual(d.watch(120), (expected_exit, []))

    def private_temp(self, name):
        """A Temp folder of the test's own, which the programs started see."""
        temp = self.fresh(name)
        os.makedirs(temp)
        d = self.driver()
        d.env("TMP", wine(temp))
        self.addCleanup(d.env, "TMP")
        return temp

    def test_quiet_unzips_keeps_and_overwrites_with_a_log(self):
        # The start-up prompt counts as Yes.
        exe = sfx.build(self.src, os.path.join(self.work, "good.exe"), "--prompt", "Install?", "--ask", "yes-no")
        out, log = self.fresh("quiet-out"), os.path.join(self.work, "quiet.log")
        if os.path.exists(log):
            os.remove(log)
        tail = " /log:%s %s" % (wine(log), wine(out))
        self.quiet(exe, tail, EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        # Run again over a changed file: every file is kept as it is.
        with open(os.path.join(out, "a.txt"), "w") as f:
            f.write("changed\n")
        self.quiet(exe, tail, EXIT_FILES_KEPT)
        self.assertEqual(open(os.path.join(out, "a.txt")).read(), "changed\n")
        # /overwrite replaces them.
        self.quiet(exe, " /overwrite" + tail, EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        # One log, appended to by each run, in UTF-8.
        text = open(log, encoding="utf-8", newline="").read()
        self.assertEqual(text.count("start: "), 3)
        for name in ("a.txt", "sub\\b.txt", "bin\\recorder.exe"):
            self.assertEqual(text.count("written: %s\\%s\r\n" % (wine(out), name)), 2, name)
            self.assertEqual(text.count("kept: %s\\%s\r\n" % (wine(out), name)), 1, name)
        self.assertIn("result: 0 file(s) unzipped successfully, 3 file(s) kept as they were\r\n", text)
        self.assertEqual([line for line in text.split("\r\n") if line.startswith("exit code")],
                         ["exit code: 0", "exit code: 6", "exit code: 0"])

    def test_quiet_failures_end_with_their_exit_codes(self):
        log = os.path.join(self.work, "failures.log")
        if os.path.exists(log):
            os.remove(log)
        # Damaged data: the file being written is removed, not left short.
        damaged = self.damaged("damaged.exe")
        out = self.fresh("damaged-out")
        self.quiet(damaged, " /log:%s %s" % (wine(log), wine(out)), EXIT_FAILED)
        self.assertFalse(os.path.exists(os.path.join(out, "sub", "b.txt")))
        # Encrypted: no password dialog, no password.
        password = os.path.join(self.work, "password.txt")
        with open(password, "w") as f:
            f.write("open sesame\n")
        encrypted = sfx.build(self.src, os.path.join(self.work, "encrypted.exe"), "--password-file", password)
        self.quiet(encrypted, " /log:%s %s" % (wine(log), wine(self.fresh("encrypted-out"))), EXIT_PASSWORD)
        text = open(log, encoding="utf-8", newline="").read()
        self.assertIn("error: ZIP damaged: file %s\\sub\\b.txt: Bad CRC " % wine(out), text)
        self.assertIn("error: No password specified\r\n", text)
        # A log that cannot be opened: its folder does not exist.
        missing = os.path.join(self.fresh("no-such-folder"), "x.log")
        self.quiet(encrypted, " /log:%s %s" % (wine(missing), wine(self.fresh("log-out"))), EXIT_LOG_REFUSED)
        self.assertFalse(os.path.exists(os.path.join(self.work, "log-out")))

    def test_temp_folder_runs_the_command_there_and_goes(self):
        temp = self.private_temp("temp")
        report = os.path.join(self.work, "report.log")
        exe = sfx.build(self.src, os.path.join(self.work, "temp.exe"), "--temp",
                        "--run", '"bin/recorder.exe" report=%s exit=7' % wine(report))
        self.quiet(exe, "", 7)
        line, folder = open(report).read().split("\n")
        self.assertTrue(folder.startswith(wine(temp) + "\\tsx"), folder)
        self.assertEqual(line, '"%s\\bin/recorder.exe" report=%s exit=7' % (folder, wine(report)))
        self.assertEqual(os.listdir(temp), [])
        # A failed run removes the folder too, and runs nothing.
        os.remove(report)
        damaged = self.damaged("temp-damaged.exe", "--temp", "--run", "bin/recorder.exe report=%s" % wine(report))
        self.quiet(damaged, "", EXIT_FAILED)
        self.assertEqual(os.listdir(temp), [])
        self.assertFalse(os.path.exists(report))

    def test_temp_folder_dialog_offers_no_folder_and_no_tarsel_buttons(self):
        temp = self.private_temp("temp-dialog")
        report = os.path.join(self.work, "report-dialog.log")
        exe = sfx.build(self.src, os.path.join(self.work, "tempdialog.exe"), "--temp", "--no-tarsel-buttons",
                        "--run", "bin/recorder.exe report=%s exit=3" % wine(report))
        d = self.driver()
        d.start(wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - tempdialog.exe", 30)
        self.assertIn("into a temporary folder, run bin/recorder.exe there", dialog.text(sfx.ID_INTRO))
        for id in (sfx.ID_FOLDER, sfx.ID_OVERWRITE):
            self.assertFalse(dialog[id].visible)
        for id in (sfx.ID_RUN_ARCHIVER, sfx.ID_HELP, sfx.ID_ABOUT):
            self.assertIsNone(dialog.control(id))
        # Close takes the place of "Run Tarsel", right under Unzip.
        unzip, close = dialog[IDOK].rect, dialog[IDCANCEL].rect
        self.assertLess(close[1] - unzip[3], unzip[3] - unzip[1])
        d.click(dialog, IDOK)
        done = d.wait_box("3 file(s) unzipped successfully", 60)
        # While the result is up, before the command runs: the private
        # folder lets in only its owner, the user, and SYSTEM.
        (private,) = os.listdir(temp)
        security = d.request("security " + bench._escape(wine(os.path.join(temp, private))))
        # (Wine does not report the protected flag P of the access list.)
        self.assertRegex(security, r"^O:(S-[0-9-]+)D:P?\(A;OICI;FA;;;SY\)\(A;OICI;FA;;;\1\)$")
        d.answer(done, IDOK)
        self.assertEqual(d.exit_code(60), 3)
        self.assertTrue(open(report).read().split("\n")[1].startswith(wine(temp) + "\\tsx"))
        self.assertEqual(os.listdir(temp), [])

    def test_usage_box(self):
        exe = sfx.build(self.src, os.path.join(self.work, "usage.exe"))
        d = self.driver()
        d.start(wine(exe) + " /?")
        box = d.wait_box("Usage: usage.exe [/auto | /quiet]", 30)
        for text in ("-info", "Exit codes:", "6 - existing files were kept as they were"):
            self.assertIn(text, box.message)
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(30), EXIT_DONE)

    def test_usage_box_breaks_between_switches(self):
        # A long name: the switches go onto lines of their own, whole, in
        # English and in Japanese, rather than being wrapped by the box.
        exe = sfx.build(self.src, os.path.join(self.work, "a-rather-long-name-of-setup-file.exe"))
        for locale, code_page in bench.LOCALES:
            with self.subTest(locale):
                d = self.locale_driver(locale, code_page, locale)
                d.start(wine(exe) + " /?")
                box = d.wait_box("[/overwrite]", 30)
                synopsis = box.message.split("\n\n")[0].split("\n")
                self.assertGreater(len(synopsis), 1, synopsis)
                self.assertEqual(" ".join(synopsis).split("a-rather-long-name-of-setup-file.exe ")[1],
                                 "[/auto | /quiet] [/overwrite] [/log:FILE] [FOLDER]")
                # The name stands alone on its line; the switches follow,
                # whole, on lines of at most 36 columns (a Japanese
                # character takes two).
                self.assertTrue(synopsis[0].endswith(" a-rather-long-name-of-setup-file.exe"), synopsis)
                for line in synopsis[1:]:
                    self.assertLessEqual(sum(2 if ord(c) >= 0x1100 else 1 for c in line), 36, line)
                    self.assertEqual(line.count("["), line.count("]"), line)
                d.click(box, IDOK)
                self.assertEqual(d.exit_code(30), EXIT_DONE)
