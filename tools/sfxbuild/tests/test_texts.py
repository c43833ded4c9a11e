"""sfxbuild's texts and passwords in any script: the texts stored in UTF-8
under their flag, the older code-page form with --codepage, what --list
shows, the rooms counted in characters, and passwords encrypted with
their UTF-8 bytes."""
import os
import struct
import zipfile

import sfxtest
from sfxtest import FLAGS, Record, pe_checksum, readb, run, stub_region_crc, tool

MIXED = "Caf\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c"  # Café Привет 日本
JAPANESE = "\u65e5"  # three bytes of UTF-8


class TextsTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.zip = self.path("in.zip")
        with zipfile.ZipFile(self.zip, "w") as z:
            z.writestr("setup.exe", "MZ")

    def list_of(self, path, *options):
        r = run(tool("sfxbuild"), *options, "--list", path, encoding="utf-8")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_texts_in_utf8_under_their_flag(self):
        with zipfile.ZipFile(self.zip, "a") as z:
            z.writestr(MIXED + ".exe", "MZ")
        r = self.build("--folder", "C:\\" + MIXED, "--run", '"' + MIXED + '.exe" {target}', "--prompt", MIXED,
                       "--caption", MIXED, "--info", MIXED, self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = readb(self.path("out.exe"))
        rec = Record(data)
        self.assertTrue(rec.flags & FLAGS["utf8_texts"])
        m = MIXED.encode()
        self.assertEqual(rec.texts(data), [b"C:\\" + m, b'"' + m + b'.exe" {target}', m, m, m])
        listing = self.list_of(self.path("out.exe"))
        for line in ['folder: "C:\\' + MIXED + '"', 'run:    ""' + MIXED + '.exe" {target}"',
                     'prompt: "' + MIXED + '"', 'caption:"' + MIXED + '"', 'info:   "' + MIXED + '"',
                     "texts in UTF-8"]:
            self.assertIn(line, listing)

    def test_codepage_keeps_the_older_form(self):
        # The older form is the UTF-8 form's file with the flag clear, and
        # the self-check and PE checksum that go with it: byte for byte what
        # files were before the flag.
        ascii_texts = ["--prompt", "Go on?", "--caption", "Setup", "--info", "About"]
        self.assertEqual(self.build(*ascii_texts, self.zip, out="utf8.exe").returncode, 0)
        r = self.build("--codepage", "1252", *ascii_texts, self.zip, out="old.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        old = readb(self.path("old.exe"))
        expected = bytearray(readb(self.path("utf8.exe")))
        rec = Record(expected)
        struct.pack_into("<I", expected, rec.at + 28, rec.flags & ~FLAGS["utf8_texts"])
        struct.pack_into("<I", expected, rec.at + 8, stub_region_crc(bytes(expected)))
        at = sfxtest.Pe(bytes(expected)).checksum_at
        struct.pack_into("<I", expected, at, pe_checksum(bytes(expected), at))
        self.assertEqual(old, bytes(expected))

        # Texts in the code page, listed in UTF-8 as read in the code page
        # that --list is given (1252 without one).
        r = self.build("--codepage", "932", "--prompt", "\u65e5\u672c", self.zip,
                       out="932.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        data = readb(self.path("932.exe"))
        self.assertFalse(Record(data).flags & FLAGS["utf8_texts"])
        self.assertEqual(Record(data).texts(data)[2], b"\x93\xfa\x96\x7b")
        self.assertIn('prompt: "\u65e5\u672c"', self.list_of(self.path("932.exe"), "--codepage", "932"))
        self.assertIn('prompt: "\u201c\u00fa\u2013{"', self.list_of(self.path("932.exe")))
        self.assert_refused(self.build("--codepage", "1252", "--prompt", "\u65e5\u672c", self.zip, out="r.exe"),
                            out="r.exe", mention="1252")

    def test_rooms_counted_in_characters(self):
        cases = [("--prompt", 513), ("--caption", 64), ("--info", 511), ("--folder", 260)]
        for opt, room in cases:
            with self.subTest(opt):
                fits = JAPANESE * (room // 3)
                r = self.build(opt, fits, self.zip)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(fits.encode(), Record(readb(self.path("out.exe"))).texts(readb(self.path("out.exe"))))
                self.assert_refused(self.build(opt, fits + JAPANESE, self.zip, out="long.exe"), out="long.exe",
                                    mention="%d characters long" % (room // 3 + 1))
        self.assertIn("a third as many Japanese", run(tool("sfxbuild"), "--help").stdout)

    def test_text_not_utf8_refused(self):
        # "caf\xe9" on the command line: a byte that no UTF-8 text holds.
        self.assert_refused(self.build("--prompt", "caf\udce9", self.zip), mention="not valid UTF-8")

    def test_list_folder_takes_what_a_build_takes(self):
        self.write("src/\u65e5\u672c/a.txt", b"a")
        listing = self.list_of(self.path("src"))
        self.assertIn("\u65e5\u672c/a.txt", listing)
        self.assertEqual(self.build(self.path("src")).returncode, 0)


class PasswordTest(sfxtest.TempDirTest):
    def test_encrypted_with_the_utf8_bytes(self):
        self.write("src/a.txt", b"hello\n")
        for cipher in ["traditional", "aes256"]:
            with self.subTest(cipher):
                password = "S\u00e9same-ouvre-toi 42 \u65e5\u672c"
                pw = self.write("pw", password.encode() + b"\n")
                r = self.build("--password-file", pw, "--encryption", cipher, self.path("src"), out=cipher + ".exe")
                self.assertEqual(r.returncode, 0, r.stderr)
                if cipher == "traditional":
                    with zipfile.ZipFile(self.path(cipher + ".exe")) as z:
                        self.assertEqual(z.read("a.txt", pwd=password.encode()), b"hello\n")
                        with self.assertRaises(RuntimeError):
                            z.read("a.txt", pwd=password.encode("cp1252", "replace"))
                else:
                    r = run("7z", "t", "-p" + password, self.path(cipher + ".exe"),
                            env={"LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"})
                    self.assertIn("Everything is Ok", r.stdout, r.stdout + r.stderr)
        self.assertIn("UTF-8 bytes", run(tool("sfxbuild"), "--help").stdout)

    def test_password_rooms_and_refusals(self):
        self.write("src/a.txt", b"a")
        cases = [("254 Japanese characters", (JAPANESE * 254).encode() + b"\n", None),
                 ("255 Japanese characters", (JAPANESE * 255).encode() + b"\n", "254 characters"),
                 ("a byte of code page 1252", b"S\xe9same\n", "not valid UTF-8")]
        for label, content, mention in cases:
            with self.subTest(label):
                r = self.build("--password-file", self.write("pw", content), self.path("src"), out="p.exe")
                if mention is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    os.unlink(self.path("p.exe"))
                else:
                    self.assert_refused(r, out="p.exe", mention=mention)


if __name__ == "__main__":
    sfxtest.main()
