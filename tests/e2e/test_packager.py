"""What a packager sets, as the user of the built file meets it under Wine:
the icon and version details that the shell reads, box titles that follow
the caption, the command run after a successful run, and files left out."""

import os
import shutil
import struct
import zlib

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDNO, IDOK, IDYES


def png(size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"\x20\x60\xa0\xff" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bitmap(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"\x10\x20\x30\xff" * size * size + bytes(((size + 31) // 32 * 4) * size)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, img in images:
        out += struct.pack("<BBBBHHII", size & 0xFF, size & 0xFF, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(img for _, img in images)


def wine_path(path):
    """A path as a driver command's text argument."""
    return bench._escape(bench.unix_to_wine(path))


class PackagerTest(BenchTestCase):
    work_name = "packager"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"), {
            "a.txt": "alpha\n", "debug.log": "log\n", "cache/c.dat": "c\n", "bin/run.log": "log\n"})
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(cls.src, "bin"))

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def make(self, name, *options):
        return sfx.build(self.src, os.path.join(self.work, name), *options)

    def with_program(self, path, program):
        """A file whose run command names a program that the archive does
        not hold, as another builder may write one: built with the packed
        bin/recorder.exe, without a self-check, and the name patched."""
        packed = b"bin/recorder.exe"
        assert len(program) == len(packed)
        exe = sfx.build(self.src, path, "--run", packed.decode(), "--no-crc")
        sfx.patch(exe, open(exe, "rb").read().index(packed), program.encode())
        return exe

    def test_icon_and_version_details(self):
        icon_file = os.path.join(self.work, "mine.ico")
        big = png(256)
        with open(icon_file, "wb") as f:
            f.write(ico([(16, bitmap(16)), (256, big)]))
        given = {"FileDescription": "Foo installer", "ProductName": "Foo", "CompanyName": "Foo Ltd",
                 "LegalCopyright": "(c) 2026 Foo", "FileVersion": "3.1.4.1", "ProductVersion": "3.1"}
        options = ["--icon", icon_file]
        for k, v in given.items():
            options += ["--version-info", "%s=%s" % (k, v)]
        exe = self.make("foo.exe", *options)
        plain = self.make("plain.exe")
        d = self.driver()
        for key, value in given.items():
            self.assertEqual(d.request("version %s %s" % (key, wine_path(exe))), value)
        self.assertEqual(d.request("icon 256 " + wine_path(exe)),
                         {"width": 256, "height": 256, "bytes": len(big)})
        self.assertEqual(d.request("icon 16 " + wine_path(exe))["bytes"], len(bitmap(16)))
        self.assertEqual(d.request("version ProductName " + wine_path(plain)), "Tarsel Self-Extractor")
        self.assertEqual(d.request("version FileDescription " + wine_path(plain)),
                         "Self-extracting archive")
        self.assertEqual(d.request("icon 256 " + wine_path(plain))["width"], 256)
        # The rebuilt file still passes its self-check and unzips.
        out = self.fresh("foo-out")
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.src, out), [])

    def test_box_titles_follow_the_caption(self):
        exe = self.make("titled.exe", "--caption", "Foo Setup")
        out = self.fresh("titled-out")
        os.makedirs(out)
        with open(os.path.join(out, "a.txt"), "w") as f:
            f.write("old\n")
        d = self.driver()
        d.start("%s" % bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - titled.exe", 30)
        d.click(dialog, sfx.ID_HELP)
        self.assertEqual(d.wait_box("To unzip all files").title, "Foo Setup")
        d.answer(d.wait_box("To unzip all files"), IDOK)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        prompt = d.wait_box("already exists")
        self.assertEqual(prompt.title, "Foo Setup")
        d.answer(prompt, IDYES)
        # The run's result, as every box of the run.
        self.assertEqual(d.wait_box("unzipped successfully").title, "Foo Setup")

    def test_run_command_unattended_hands_back_its_exit_code(self):
        exe = self.make("run.exe", "--run", '"bin/recorder.exe" "{target}" exit=7')
        out = self.fresh("run-out")
        d = self.driver()
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        self.assertEqual(d.exit_code(60), 7)
        line, folder = open(os.path.join(out, "bin", "recorder.log")).read().split("\n")
        target = bench.unix_to_wine(out)
        self.assertEqual(line, '"%s\\bin/recorder.exe" "%s" exit=7' % (target, target))
        self.assertEqual(folder, target)

    def test_run_command_named_before_unzip_and_started_after(self):
        exe = self.make("runi.exe", "--run", "bin\\recorder.exe", "--folder", ".")
        out = self.fresh("runi-out")
        d = self.driver()
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - runi.exe", 30)
        intro = d.get_text(dialog, sfx.ID_INTRO)
        self.assertIn("then run bin\\recorder.exe", intro)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        d.answer(d.wait_box("unzipped successfully"), IDOK)
        self.assertEqual(d.exit_code(30), 0)
        log = os.path.join(out, "bin", "recorder.log")
        for _ in range(30):
            if os.path.exists(log) and os.path.getsize(log):
                break
            bench.time.sleep(1)
        self.assertEqual(open(log).read().split("\n")[1], bench.unix_to_wine(out))

    def test_run_command_never_after_a_failed_run_nor_from_elsewhere(self):
        # Cancelled at the overwrite prompt: nothing is run.
        exe = self.make("runc.exe", "--run", "bin/recorder.exe")
        out = self.fresh("runc-out")
        os.makedirs(out)
        with open(os.path.join(out, "a.txt"), "w") as f:
            f.write("old\n")
        d = self.driver()
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        d.answer(d.wait_box("already exists"), IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
        self.assertFalse(os.path.exists(os.path.join(out, "bin", "recorder.log")))
        # A program that the archive does not hold is not looked for in the
        # self-extractor's own folder (its current folder) or anywhere else.
        planted = self.fresh("planted")
        os.makedirs(planted)
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(planted, "plantedsetup.exe"))
        exe = self.with_program(os.path.join(planted, "p.exe"), "plantedsetup.exe")
        out = self.fresh("planted-out")
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        box = d.wait_box("plantedsetup.exe was not started: this run did not unzip it.")
        d.answer(box, IDOK)
        self.assertEqual(d.exit_code(30), 7)
        self.assertFalse(os.path.exists(os.path.join(planted, "recorder.log")))
        # Nor is a program of the archive's name that was in the target
        # folder before: one kept at the overwrite question, or one the
        # archive does not hold.
        for case, command, answer in (("kept", "bin/recorder.exe", IDNO),
                                      ("foreign", "bin/setup000.exe", None)):
            with self.subTest(case):
                exe = self.with_program(os.path.join(self.work, "run-%s.exe" % case), command)
                out = self.fresh("run-%s-out" % case)
                os.makedirs(os.path.join(out, "bin"))
                shutil.copy(bench.find_binary("recorder.exe"), os.path.join(out, command))
                d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
                if answer:
                    d.answer(d.wait_box("already exists"), answer)
                d.answer(d.wait_box("%s was not started: this run did not unzip it." % command), IDOK)
                self.assertEqual(d.exit_code(30), 7)
                self.assertTrue(os.path.exists(os.path.join(out, "a.txt")))
                self.assertFalse(os.path.exists(os.path.join(out, "bin", "recorder.log")))

    def test_run_command_climbing_out_of_the_folder_is_refused_by_the_stub(self):
        # sfxbuild refuses such a command; a file from another builder may
        # hold one all the same (built here without a self-check and patched).
        base = self.fresh("climb")
        os.makedirs(base)
        shutil.copy(bench.find_binary("recorder.exe"), os.path.join(base, "xrecorder.exe"))
        exe = self.with_program(os.path.join(self.work, "climb.exe"), "..\\xrecorder.exe")
        d = self.driver()
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(os.path.join(base, "out"))))
        d.answer(d.wait_box("could not be run"), IDOK)
        self.assertEqual(d.exit_code(30), 7)
        self.assertTrue(os.path.exists(os.path.join(base, "out", "a.txt")))
        self.assertFalse(os.path.exists(os.path.join(base, "recorder.log")))

    def test_excluded_files_are_not_unzipped(self):
        exe = self.make("ex.exe", "--exclude", "*.log", "--exclude", "cache/")
        out = self.fresh("ex-out")
        d = self.driver()
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        self.assertEqual(d.exit_code(60), 0)
        found = sorted(os.path.relpath(os.path.join(r, n), out) for r, ds, fs in os.walk(out) for n in ds + fs)
        self.assertEqual(found, ["a.txt", "bin", "bin/recorder.exe"])

