"""sfxbuild's --run and --exclude: where the command is stored and what
--list shows, the refused commands, and the paths a folder build leaves
out."""
import os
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


if __name__ == "__main__":
    sfxtest.main()
