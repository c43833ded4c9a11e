"""sfxbuild's --run and --exclude: where the command is stored and what
--list shows, the refused commands, and the paths a folder build leaves
out."""
import os
import struct
import zipfile

import sfxtest
from sfxtest import FLAGS, Record, readb, run, tool

RUN_COMMAND = 0x400


class RunCommandTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.zip = self.path("in.zip")
        with zipfile.ZipFile(self.zip, "w") as z:
            for name in ["setup.exe", "my setup.exe", "bin/..x/setup.exe", "bin/setup.exe", "bin/postinstall.exe"]:
                z.writestr(name, "MZ")

    def test_stored_as_text_2_under_its_flag(self):
        r = self.build("--run", '"my setup.exe" /S /D={target}', self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = readb(self.path("out.exe"))
        rec = Record(data)
        self.assertTrue(rec.flags & RUN_COMMAND)
        self.assertEqual(rec.texts(data)[1], b'"my setup.exe" /S /D={target}')
        listing = run(tool("sfxbuild"), "--list", self.path("out.exe")).stdout
        self.assertIn('run:    ""my setup.exe" /S /D={target}"', listing)
        self.assertIn("run command", listing)

    def test_files_without_it_keep_text_2_empty_and_the_flag_clear(self):
        self.assertEqual(self.build(self.zip).returncode, 0)
        data = readb(self.path("out.exe"))
        rec = Record(data)
        self.assertEqual(rec.flags, FLAGS["crc_from_sections"] | FLAGS["utf8_texts"])
        self.assertEqual(rec.texts(data)[1], b"")
        self.assertIn('text 2: ""', run(tool("sfxbuild"), "--list", self.path("out.exe")).stdout)

    def test_programs_outside_the_folder_refused(self):
        for command in ["C:\\Windows\\notepad.exe", "\\setup.exe", "/setup.exe", "..\\setup.exe",
                        "bin/../../setup.exe", '"a\\..\\..\\x.exe" arg', "setup.exe:stream", '"" x',
                        "x" * 260,
                        # paths that Windows reads otherwise than they stand
                        "...\\x.exe", "x.exe.", '"x.exe "', "./bin/setup.exe", "bin//setup.exe",
                        "bin\\", "con.exe"]:
            with self.subTest(command):
                self.assert_refused(self.build("--run", command, self.zip))
        for command in ["setup.exe", "bin\\..x\\setup.exe", "bin/setup.exe ..\\arg", '"my setup.exe" /S']:
            with self.subTest(command):
                self.assertEqual(self.build("--run", command, self.zip).returncode, 0)


    def test_program_must_be_a_packed_file(self):
        # A typo, a missing extension, another case, a folder: every user
        # would be told that the program could not be run.
        for command, hint in [("bin\\postinstal.exe", None), ("setup", '"setup.exe"'),
                              ("SETUP.EXE /S", '"setup.exe"'), ("bin/..x", None)]:
            with self.subTest(command):
                self.assert_refused(self.build("--run", command, self.zip), mention="not among the packed files")
                if hint:
                    self.assertIn("did you mean " + hint, self.build("--run", command, self.zip).stderr)
        self.assertEqual(self.build("--run", "bin\\postinstall.exe", self.zip).returncode, 0)

    def test_temp_and_buttons_under_their_flags(self):
        self.assert_refused(self.build("--temp", self.zip), mention="--temp needs --run")
        r = self.build("--run", "setup.exe", "--temp", "--no-tarsel-buttons", self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        rec = Record(readb(self.path("out.exe")))
        self.assertEqual(rec.flags & (FLAGS["temp_folder"] | FLAGS["no_tarsel_buttons"]),
                         FLAGS["temp_folder"] | FLAGS["no_tarsel_buttons"])
        listing = run(tool("sfxbuild"), "--list", self.path("out.exe")).stdout
        self.assertIn("temporary folder", listing)
        self.assertIn("no Tarsel buttons", listing)


class ExcludeTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        for rel in ["a.txt", "debug.log", "sub/b.log", "sub/c.txt", "cache/d.txt", "cache.txt", "sub/cache/e"]:
            self.write("src/" + rel, b"x")

    def names(self):
        with zipfile.ZipFile(self.path("out.exe")) as z:
            return sorted(z.namelist())

    def test_patterns(self):
        cases = [
            (["*.log"], ["a.txt", "cache.txt", "cache/", "cache/d.txt", "sub/", "sub/c.txt", "sub/cache/",
                         "sub/cache/e"]),
            (["cache/"], ["a.txt", "cache.txt", "debug.log", "sub/", "sub/b.log", "sub/c.txt", "sub/cache/",
                          "sub/cache/e"]),
            (["*cache/"], ["a.txt", "cache.txt", "debug.log", "sub/", "sub/b.log", "sub/c.txt"]),
            (["cache"], ["a.txt", "cache.txt", "debug.log", "sub/", "sub/b.log", "sub/c.txt", "sub/cache/",
                         "sub/cache/e"]),
            (["sub/*", "*.txt"], ["cache/", "debug.log", "sub/"]),
            (["cache.tx?", "[ab].*"], ["cache/", "cache/d.txt", "debug.log", "sub/", "sub/b.log", "sub/c.txt",
                                      "sub/cache/", "sub/cache/e"]),
        ]
        for patterns, kept in cases:
            with self.subTest(patterns):
                args = []
                for p in patterns:
                    args += ["--exclude", p]
                r = self.build(*args, "--verbose", self.path("src"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.names(), kept)
                left = sorted(line[len("left out: "):] for line in r.stdout.splitlines()
                              if line.startswith("left out: "))
                every = ["a.txt", "cache.txt", "cache/", "debug.log", "sub/", "sub/b.log", "sub/c.txt",
                         "sub/cache/"]
                self.assertTrue(set(left) <= set(every) | {"cache/d.txt", "sub/cache/e"})
                self.assertFalse(set(left) & set(kept))

    def test_list_of_a_folder_shows_what_is_left_out(self):
        r = run(tool("sfxbuild"), "--list", self.path("src"), "--exclude", "*.log", "--verbose")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("left out: debug.log", r.stdout)
        self.assertIn("left out: sub/b.log", r.stdout)
        self.assertIn(" sub/c.txt", r.stdout)
        self.assertNotIn("left out", run(tool("sfxbuild"), "--list", self.path("src"), "--exclude", "*.log").stdout)

    def test_refused_for_an_archive(self):
        with zipfile.ZipFile(self.path("in.zip"), "w") as z:
            z.writestr("a.log", "x")
        self.assert_refused(self.build("--exclude", "*.log", self.path("in.zip")), mention="--exclude")

LICENSE_OFFSET, WAIT_FOR_RUN, OVERWRITE_NEWER = 32, 0x4000000, 0x8000000


class PackagerOptionsTest(sfxtest.TempDirTest):
    """--folder with variables, --license, --run of a document, --wait and
    --overwrite newer as stored and listed; --list of several files and
    --messages-template LL."""

    def setUp(self):
        super().setUp()
        self.zip = self.path("in.zip")
        with zipfile.ZipFile(self.zip, "w") as z:
            for name in ["README.txt", "setup.msi", "bin/tool.exe", "notes"]:
                z.writestr(name, "x")

    def listing(self, *paths):
        r = run(tool("sfxbuild"), "--list", *paths)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_folder_with_variables_checked_and_listed(self):
        for folder, form in [("%LOCALAPPDATA%\\Foo", "(environment variables expanded on the user's machine)"),
                             ("app\\data", "(relative: taken from the file's own folder)"),
                             ("C:\\Foo", "")]:
            self.assertEqual(self.build("--folder", folder, self.zip).returncode, 0, folder)
            self.assertIn('folder: "%s"%s\n' % (folder, " " + form if form else ""), self.listing(self.path("out.exe")))
        for folder in ["%LOCALAPPDATA\\Foo", "C:\\%%\\Foo", "100%"]:
            self.assert_refused(self.build("--folder", folder, self.zip, out="no.exe"), out="no.exe",
                                mention="--folder")

    def test_license_stored_between_the_texts_and_the_archive(self):
        text = "License\nÜbersetzung: 日本語\n"
        with open(self.path("license.txt"), "w", encoding="utf-8") as f:
            f.write("\ufeff" + text)
        r = self.build("--license", self.path("license.txt"), self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = readb(self.path("out.exe"))
        rec = Record(data)
        offset, length = struct.unpack_from("<II", data, rec.at + LICENSE_OFFSET)
        self.assertEqual(data[offset:offset + length], text.encode())
        self.assertEqual(offset + length, rec.archive_offset)
        self.assertEqual(offset, rec.info_offset + sum(len(t) + 1 for t in rec.texts(data)))
        self.assertEqual(rec.stub_crc, sfxtest.stub_region_crc(data))
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertIsNone(z.testzip())
        self.assertIn("license: %d bytes of UTF-8 text" % length, self.listing(self.path("out.exe")))
        with open(self.path("latin1.txt"), "wb") as f:
            f.write("Lizenz: Übersetzung".encode("latin-1"))
        with open(self.path("long.txt"), "w") as f:
            f.write("x" * 65537)
        for bad, mention in [("latin1.txt", "UTF-8"), ("long.txt", "65536")]:
            self.assert_refused(self.build("--license", self.path(bad), self.zip, out="no.exe"), out="no.exe",
                                mention=mention)

    def test_run_says_how_each_target_starts_and_wait_and_newer_flags(self):
        for command, way in [("README.txt", "README.txt is opened by the program that Windows associates with "
                                            ".txt files"),
                             ("setup.msi /qn", "setup.msi is installed by msiexec /i"),
                             ("bin/tool.exe", "bin/tool.exe is started as a program"),
                             ("notes", "notes is opened by the program that Windows associates with files "
                                       "without an extension")]:
            r = self.build("--run", command, "--wait", self.zip)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("--run: %s\n" % way, r.stdout)
            self.assertTrue(Record(readb(self.path("out.exe"))).flags & WAIT_FOR_RUN)
        self.assert_refused(self.build("--wait", self.zip, out="no.exe"), out="no.exe", mention="--wait")
        self.assertEqual(self.build("--overwrite", "newer", self.zip).returncode, 0)
        self.assertTrue(Record(readb(self.path("out.exe"))).flags & OVERWRITE_NEWER)
        self.assertIn("overwrite only with newer files", self.listing(self.path("out.exe")))
        self.assert_refused(self.build("--overwrite", "--overwrite", "newer", self.zip, out="no.exe"), out="no.exe",
                            mention="--overwrite")

    def test_list_of_several_files(self):
        self.assertEqual(self.build(self.zip).returncode, 0)
        self.assertEqual(self.build(self.zip, out="second.exe").returncode, 0)
        listing = self.listing(self.path("out.exe"), self.path("second.exe"))
        self.assertEqual([l for l in listing.split("\n") if l.startswith("file: ")],
                         ["file: " + self.path("out.exe"), "file: " + self.path("second.exe")])


class MessagesTemplateTest(sfxtest.TempDirTest):
    def test_a_language_to_start_from_and_nothing_unknown(self):
        english = run(tool("sfxbuild"), "--messages-template")
        self.assertEqual(english.returncode, 0)
        self.assertIn('\n21 "%d file(s) unzipped successfully"\n', english.stdout)
        self.real_stub_and_zip("x")
        german = run(tool("sfxbuild"), "--messages-template", "de", "--stub", self.real_stub)
        self.assertEqual(german.returncode, 0, german.stderr)
        self.assertIn('\n21 "%d Datei(en) erfolgreich entpackt"\n', german.stdout)
        self.assertIn('\n137 "Ich &stimme zu"\n', german.stdout)
        # What the packager edits is read back as it is.
        with open(self.path("mine.txt"), "w", encoding="utf-8") as f:
            f.write(german.stdout)
        r = run(tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.real_stub, "--messages",
                self.path("mine.txt"), self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        for args in (["--bogus"], ["xx"], ["de", "fr"]):
            r = run(tool("sfxbuild"), "--messages-template", *args, "--stub", self.real_stub)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)

    def test_languages_listed_english_first_then_by_tag(self):
        self.real_stub_and_zip("x")
        r = run(tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.real_stub, self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        listing = run(tool("sfxbuild"), "--list", self.path("out.exe")).stdout
        self.assertIn("languages: en de es fr it ja ko pl pt-BR ru zh-CN zh-TW (", listing)


if __name__ == "__main__":
    sfxtest.main()
