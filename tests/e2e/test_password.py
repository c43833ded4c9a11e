"""Encrypted archives under Wine: the password dialog, the right and the
wrong password (asked for again until right or cancelled), Cancel, AUTO, an encrypted entry in an archive that was
not declared encrypted, and a folder packed with AES-256."""

import os
import shutil
import struct
import subprocess

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK

SAMPLE = os.path.join(bench.ROOT, "samples", "greetings")
PASSWORD_TITLE = "Tarsel Self-Extractor - Password"
SFX_ENCRYPTED = 0x100


class PasswordTest(BenchTestCase):
    work_name = "password"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.password_file = os.path.join(cls.work, "password.txt")
        with open(cls.password_file, "w") as f:
            f.write("open sesame\n")
        cls.exe = sfx.build(SAMPLE, os.path.join(cls.work, "secret.exe"),
                            "--password-file", cls.password_file)

    def target(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def test_unzip_reads_the_built_file(self):
        out = self.target("by-unzip")
        subprocess.run(["unzip", "-q", "-P", "open sesame", self.exe, "-d", out], check=True)
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])

    def test_cancel_then_the_right_password(self):
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe))
        dialog = d.wait_window(sfx.TITLE + " - secret.exe", 30)
        out = self.target("right")
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        ask = d.wait_window(PASSWORD_TITLE, 30)
        self.assertIn("This self-extracting Zip file is password protected.", ask.text(401))
        left, top, right, bottom = ask.rect
        self.assertLessEqual(abs(left + right - 1024), 2)
        self.assertLessEqual(abs(top + bottom - 768), 2)
        d.answer(ask, IDCANCEL)
        self.assertTrue(d.describe(dialog)[IDOK].enabled)
        self.assertFalse(os.path.exists(out))

        d.click(dialog, IDOK)
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "open sesame")
        d.click(ask, IDOK)
        done = d.wait_box("unzipped successfully", 60)
        d.click(done, IDOK)
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 0)

    def test_a_wrong_password_is_asked_again(self):
        # Unattended: a wrong password is asked for again, and the right one
        # then unzips everything.
        out = self.target("w")
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe) + " /auto " + bench.unix_to_wine(out))
        for typed in ["open sesamE", "open"]:
            ask = d.wait_window(PASSWORD_TITLE, 30)
            d.set_text(ask, sfx.ID_PASSWORD, typed)
            d.click(ask, IDOK)
            box = d.wait_box("Incorrect password specified", 30)
            d.click(box, IDOK)
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "open sesame")
        d.click(ask, IDOK)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])

        # Only Cancel ends the run; what was unzipped before stays.
        out = self.target("c")
        d = self.driver()
        d.start(bench.unix_to_wine(self.exe) + " /auto " + bench.unix_to_wine(out))
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "wrong")
        d.click(ask, IDOK)
        d.click(d.wait_box("Incorrect password specified", 30), IDOK)
        d.answer(d.wait_window(PASSWORD_TITLE, 30), IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
        self.assertEqual([n for _, _, fs in os.walk(out) for n in fs], [])

    def test_a_wrong_password_is_told_before_any_question(self):
        # The files are there already: a wrong password is told before the
        # first question whether to overwrite one, and nothing is asked.
        aes = sfx.build(SAMPLE, os.path.join(self.work, "aes-first.exe"),
                        "--password-file", self.password_file, "--encryption", "aes256")
        for exe in (self.exe, aes):
            name = os.path.basename(exe)
            with self.subTest(name):
                out = self.target("first-" + name)
                shutil.copytree(SAMPLE, out)
                files = [os.path.join(r, f) for r, _, fs in os.walk(out) for f in fs]
                for path in files:
                    with open(path, "w") as f:
                        f.write("changed")
                d = self.driver()
                d.start(bench.unix_to_wine(exe))
                dialog = d.wait_window(sfx.TITLE + " - " + name, 30)
                d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
                d.click(dialog, IDOK)
                ask = d.wait_window(PASSWORD_TITLE, 30)
                d.set_text(ask, sfx.ID_PASSWORD, "open sesamE")
                d.click(ask, IDOK)
                box = d.wait_box("", 30)
                self.assertEqual(box.message, "Incorrect password specified")
                d.answer(box, IDOK)
                d.answer(d.wait_window(PASSWORD_TITLE, 30), IDCANCEL)
                self.assertEqual(d.exit_code(30), 1)
                self.assertEqual([p for p in files if open(p).read() != "changed"], [])

    def test_encrypted_entry_in_an_archive_not_declared_encrypted(self):
        exe = shutil.copy(self.exe, os.path.join(self.work, "undeclared.exe"))
        subprocess.run([sfx.SFXBUILD, "-o", exe, "--no-crc", "--password-file",
                        self.password_file, SAMPLE], check=True, stdout=subprocess.DEVNULL)
        data = open(exe, "rb").read()
        record = data.find(b"KRT\x01sfx\x02")
        flags = struct.unpack_from("<I", data, record + 28)[0]
        sfx.patch(exe, record + 28, struct.pack("<I", flags & ~SFX_ENCRYPTED))
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(self.target("u")))
        box = d.wait_box("No password specified", 30)
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(30), 5)


class AesPasswordTest(BenchTestCase):
    work_name = "password-aes"

    def test_aes256_folder_after_a_wrong_password(self):
        password_file = os.path.join(self.work, "password.txt")
        with open(password_file, "w") as f:
            f.write("open sesame\n")
        exe = sfx.build(SAMPLE, os.path.join(self.work, "aes.exe"), "--password-file", password_file,
                        "--encryption", "aes256")
        out = os.path.join(self.work, "out")
        shutil.rmtree(out, ignore_errors=True)
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(out))
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "open sesamE")
        d.click(ask, IDOK)
        d.click(d.wait_box("Incorrect password specified", 30), IDOK)
        # The verifier refused it before any file was made.
        self.assertEqual([n for _, _, fs in os.walk(out) for n in fs], [])
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "open sesame")
        d.click(ask, IDOK)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(SAMPLE, out), [])
