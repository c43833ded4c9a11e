"""Hostile archives under Wine: self-extracting files built from harmless
archives and then patched. A name that Windows cannot use or would read
otherwise than the archive says, a device name and a skip that would move
backwards all end the run with a message and exit code 2, and nothing new
appears in the folders above the target, beside the .exe or in C:\\.
Double-byte names run under code page 932, from a Japanese locale."""

import os
import shutil
import struct
import types
import zipfile
import zlib

import bench
import crafted
import sfx
from bench import BenchTestCase, IDNO, IDOK, IDYES

CANT_CREATE = "Can't create output file: %s"
COULD_NOT_CREATE = 'Could not create "%s" - unzip operation cancelled.'
INVALID_HEADER = "Invalid ZIP header.  Possible cause: file transfer error."


class HostileTest(BenchTestCase):
    work_name = "hostile"

    def make(self, case, entries, patches=()):
        """case/x.exe built from the harmless entries, then each stored name
        old patched to new; the target folder is case/above/below/out."""
        folder = os.path.join(self.work, case)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "above", "below"))
        archive = crafted.harmless_archive(os.path.join(folder, "x.zip"), entries)
        exe = sfx.build(archive, os.path.join(folder, "x.exe"))
        os.remove(archive)
        for old, new in patches:
            crafted.patch_name(exe, old, new)
        return exe, os.path.join(folder, "above", "below", "out")

    def outside(self, exe, target):
        """What the folders above the target (but for the target itself),
        the .exe's folder and C:\\ hold."""
        folders = {os.path.dirname(target), os.path.dirname(os.path.dirname(target)),
                   os.path.dirname(exe), os.path.join(self.bench.prefix, "drive_c")}
        return {f: sorted(set(os.listdir(f)) - {os.path.basename(target)}) for f in folders}

    def run_to_error(self, d, exe, target, answers=(), exit_code=2):
        """Runs x.exe /auto target, answering the boxes whose text holds the
        first of each pair with the second; returns the text of the error
        box, after which the program must end with exit_code."""
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        for text, button in answers:
            d.answer(d.wait_box(text, 60), button)
        box = d.wait_box("", 60)
        message = box.message
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(60), exit_code)
        return message

    def expect_refused(self, d, case, entries, patches, message):
        exe, target = self.make(case, entries, patches)
        before = self.outside(exe, target)
        self.assertEqual(self.run_to_error(d, exe, target), message)
        self.assertEqual(self.outside(exe, target), before)
        self.assertFalse(os.path.exists(target))

    def test_names_with_nul_and_device_names(self):
        cases = [
            # A NUL inside the stored length of a folder entry's name.
            ("nul-climb", b"..\\..\\evil\\x\0/", "..\\..\\evil\\x", 32),
            ("nul-drive", b"C:\\evil\\x\0/", "C:\\evil\\x", 32),
            ("nul-relative", b"rel\\x\0/", "rel\\x", 32),
            # Devices, whatever their case and extension.
            ("device-nul", b"NUL", "NUL", 28),
            ("device-aux", b"aux.txt", "aux.txt", 28),
            ("device-com", b"COM1", "COM1", 28),
            ("device-folder", b"a/con/x", "a/con/x", 28),
        ]
        d = self.driver()
        for case, name, shown, number in cases:
            with self.subTest(case=case):
                # A harmless name of the same length, a folder's for a folder.
                if number == 32:
                    entry = ("a" * (len(name) - 1) + "/", None)
                else:
                    entry = ("a" * len(name), b"harmless")
                template = COULD_NOT_CREATE if number == 32 else CANT_CREATE
                self.expect_refused(d, case, [entry], [(entry[0].encode(), name)],
                                    template % shown)

    def test_double_byte_names_under_code_page_932(self):
        # 0x83 0x5C is one character to Windows under 932, but its second
        # byte is a backslash to a byte-wise reader: the name is refused
        # as a file's (message 28), since the code page reads no separator
        # at its end.
        # Code page 932 with English texts: Wine takes the UI language from
        # LC_MESSAGES.
        env = dict(self.bench.env, LANG="ja_JP.UTF-8", LC_CTYPE="ja_JP.UTF-8", LC_MESSAGES="en_US.UTF-8")
        d = bench.Driver(types.SimpleNamespace(env=env, work=self.bench.work))
        self.addCleanup(d.close)
        self.assertEqual(d.request("acp"), 932)
        cases = [
            ("dbcs-climb", "aaaaaaaaaaaaa", b"..\\..\\evil\\\x83\x5c", "..\\..\\evil\\\u30bd"),
            ("dbcs-relative", "aaaaaa", b"rel\\\x83\x5c", "rel\\\u30bd"),
        ]
        for case, placeholder, name, shown in cases:
            with self.subTest(case=case):
                # The box shows the character as 932 decodes it, which is
                # the proof that the stub itself ran under 932.
                self.expect_refused(d, case, [(placeholder, b"harmless")],
                                    [(placeholder.encode(), name)], CANT_CREATE % shown)
        # Names whose trail bytes 0x5C read as harmlessly byte-wise are
        # taken: a file and a folder.
        names = ["\u8868\u793a.txt", "\u30bd\u30d5\u30c8/"]
        entries = [("a" * 8, b"kanji"), ("b" * 6 + "/", None)]
        exe, target = self.make("dbcs-taken", entries,
                                [(e[0].encode(), n.encode("cp932")) for e, n in zip(entries, names)])
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sorted(os.listdir(target)), sorted(n.rstrip("/") for n in names))

    def test_skips_that_would_move_backwards(self):
        d = self.driver()
        # A file passed over at the overwrite question (No) whose data skip
        # wraps round to its own header.
        exe, target = self.make("back-file", [("a.txt", b"alpha"), ("b.txt", b"beta")])
        step = crafted.step_back_to_header(exe, b"b.txt")
        crafted.patch_sizes(exe, b"b.txt", step, 4)
        os.makedirs(target)
        with open(os.path.join(target, "b.txt"), "w") as f:
            f.write("old")
        before = self.outside(exe, target)
        self.assertEqual(self.run_to_error(d, exe, target, [("already exists", IDNO)]),
                         INVALID_HEADER)
        self.assertEqual(self.outside(exe, target), before)
        with open(os.path.join(target, "b.txt")) as f:
            self.assertEqual(f.read(), "old")

        # A folder entry, the same way.
        exe, target = self.make("back-folder", [("a.txt", b"alpha"), ("d/", None)])
        crafted.patch_sizes(exe, b"d/", crafted.step_back_to_header(exe, b"d/"), 0)
        before = self.outside(exe, target)
        self.assertEqual(self.run_to_error(d, exe, target), INVALID_HEADER)
        self.assertEqual(self.outside(exe, target), before)
        # The folder entry's folder, made by the failed run and empty, goes.
        self.assertEqual(sorted(os.listdir(target)), ["a.txt"])

    def test_entry_hidden_behind_a_deflate_stream(self):
        # a.txt's compressed size runs past its Deflate stream: 2048 bytes
        # on, where the walk would look for the next record after the first
        # refill, the slack holds a whole local header of c.txt. Other ZIP
        # tools list and test a.txt and b.txt only; the stub must write no
        # c.txt and report a.txt damaged.
        text = b"listed a\n" * 30
        data = crafted.slack_data(text, 2048, crafted.local_entry(b"c.txt", b"hidden"))
        exe, target = self.make("hidden", [("a.txt", b"x" * len(data)), ("b.txt", b"listed b")])
        crafted.make_deflated(exe, b"a.txt", text, data)
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.namelist(), ["a.txt", "b.txt"])
            self.assertIsNone(z.testzip())
        before = self.outside(exe, target)
        d = self.driver()
        message = self.run_to_error(d, exe, target)
        self.assertTrue(message.startswith("ZIP damaged: file "), message)
        self.assertIn("a.txt", message)
        self.assertEqual(self.outside(exe, target), before)
        # The target folder, made by the failed run, is left empty and goes.
        self.assertFalse(os.path.exists(target))

    def test_overwritten_file_intact_after_a_failed_run(self):
        # The user agrees to overwrite big.txt, and its new data turn out
        # damaged (the CRC-32 that both headers give is wrong): the old file
        # stays as it was, and no temporary file is left beside it.
        data = bytes(range(256)) * 64
        exe, target = self.make("replace", [("big.txt", data)])
        crafted.patch_crc(exe, b"big.txt", zlib.crc32(data) ^ 1)
        os.makedirs(target)
        with open(os.path.join(target, "big.txt"), "wb") as f:
            f.write(b"old contents")
        d = self.driver()
        message = self.run_to_error(d, exe, target, [("already exists", IDYES)])
        self.assertTrue(message.startswith("ZIP damaged: file "), message)
        self.assertEqual(os.listdir(target), ["big.txt"])
        with open(os.path.join(target, "big.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old contents")

    def test_what_no_lister_shows_is_never_written(self):
        # b.txt's local header is patched so that it would name another
        # file than the directory lists: through a Unicode Path field that
        # only the local header has (in the place of a field of another
        # kind), through its stored name, and with the recorded place of
        # the end record cleared (the file built without a self-check).
        # ZIP tools list a.txt and b.txt; the stub writes a.txt and refuses
        # b.txt's entry.
        evil = struct.pack("<BI", 1, zlib.crc32(b"b.txt")) + b"evil.exe"
        cases = [("unicode", lambda exe, at, after: sfx.patch(exe, after - len(evil) - 4,
                                                              struct.pack("<HH", 0x7075, len(evil)) + evil)),
                 ("name", lambda exe, at, after: sfx.patch(exe, at + 30, b"e.exe")),
                 ("unrecorded", lambda exe, at, after: (sfx.patch(exe, at + 30, b"e.exe"),
                                                        clear_end_offset(exe)))]
        d = self.driver()
        for case, patch in cases:
            with self.subTest(case):
                folder = os.path.join(self.work, "unlisted-" + case)
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                archive = os.path.join(folder, "x.zip")
                with zipfile.ZipFile(archive, "w") as z:
                    z.writestr("a.txt", b"alpha")
                    info = zipfile.ZipInfo("b.txt")
                    info.extra = struct.pack("<HH", 0xCAFE, len(evil)) + bytes(len(evil))
                    z.writestr(info, b"beta")
                exe = sfx.build(archive, os.path.join(folder, "x.exe"), "--no-crc")
                with open(exe, "rb") as f:
                    at, after = crafted.local_header(f.read(), b"b.txt")
                patch(exe, at, after)
                with zipfile.ZipFile(exe) as z:
                    self.assertEqual(z.namelist(), ["a.txt", "b.txt"])
                target = os.path.join(folder, "out")
                self.assertEqual(self.run_to_error(d, exe, target), INVALID_HEADER)
                self.assertEqual(sorted(os.listdir(target)), ["a.txt"])


    def test_links_inside_the_target_are_not_written_through(self):
        # A folder's link and a dangling file link in the target folder
        # (Unix symbolic links): the run ends naming the link, and nothing
        # lands where they point. Wine reports a link as a reparse point
        # only when what it points to exists; a dangling one is found when
        # the file, which must be new, cannot be created.
        for case, link, points_to in (("folder", "dir", "elsewhere"),
                                      ("dangling", "b.txt", "elsewhere/b.txt")):
            with self.subTest(case):
                exe, target = self.make("link-" + case, [("dir/a.txt", b"alpha"), ("b.txt", b"beta")])
                folder = os.path.dirname(exe)
                os.makedirs(os.path.join(target, "dir"), exist_ok=True)
                os.makedirs(os.path.join(folder, "elsewhere"))
                if case == "folder":
                    os.rmdir(os.path.join(target, "dir"))
                os.symlink(os.path.join(folder, points_to), os.path.join(target, link))
                d = self.driver()
                message = self.run_to_error(d, exe, target, exit_code=3)
                shown = bench.unix_to_wine(os.path.join(target, link))
                self.assertIn(message, ["%s is a link, junction or mount point: nothing is unzipped "
                                        "through it." % shown] + [CANT_CREATE % shown] * (case == "dangling"))
                self.assertEqual(os.listdir(os.path.join(folder, "elsewhere")), [])

def clear_end_offset(exe):
    """Clears the configuration record's place of the end record."""
    with open(exe, "rb") as f:
        record = f.read().find(b"KRT\x01sfx\x02")
    sfx.patch(exe, record + 20, b"\0\0\0\0")
