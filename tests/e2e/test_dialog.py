"""The main dialog under Wine, used as a person would: Unzip and AUTO on a
real archive, the folder rules, the overwrite prompt, a fatal error in the
middle of a run, the abort question and the meter.

Each test is one run of the self-extracting file that checks several things
on the way."""

import os
import random
import re
import shutil
import subprocess

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDNO, IDOK, IDYES, VK_SPACE

BS_DEFPUSHBUTTON = 1


def make_big_tree(root):
    """130 files in nested folders, about 21 MB: text that Deflate shrinks
    and random data that zip stores."""
    rng = random.Random(1)
    words = ["archive", "folder", "meter", "window", "deflate", "volume", "tarsel", "entry"]
    for i in range(130):
        folder = os.path.join(root, "part%d" % (i % 4), "sub%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "file%03d.%s" % (i, "bin" if i % 5 == 0 else "txt"))
        with open(path, "wb") as f:
            if i % 5 == 0:
                f.write(rng.randbytes(500000 + i * 1000))
            else:
                f.write(" ".join(rng.choice(words) for _ in range(20000 + i * 100)).encode())
    os.makedirs(os.path.join(root, "empty"), exist_ok=True)


def make_long_text(path, megabytes):
    """Text that Deflate shrinks to about a third, so that decoding it is
    real work: one random mebibyte of words, shifted for each mebibyte."""
    rng = random.Random(2)
    words = ["archive", "folder", "meter", "window", "deflate", "volume", "tarsel", "entry"]
    block = " ".join(rng.choice(words) + str(rng.randint(0, 99)) for _ in range(120000))
    block = block.encode()[:1 << 20]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for i in range(megabytes):
            f.write(block[i * 7:] + block[:i * 7])


class DialogTest(BenchTestCase):
    work_name = "dialog"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.source = os.path.join(cls.work, "src")
        make_big_tree(cls.source)
        cls.zip = sfx.zip_folder(cls.source, os.path.join(cls.work, "big.zip"))
        cls.reference = os.path.join(cls.work, "reference")
        subprocess.run(["unzip", "-q", cls.zip, "-d", cls.reference], check=True)
        cls.files = sum(len(f) for _, _, f in os.walk(cls.reference))
        # One entry of many buffers: the abort tests hold the run in its
        # middle (wait_window_held), however fast the run is.
        slow = os.path.join(cls.work, "slow-src")
        make_long_text(os.path.join(slow, "long.txt"), 32)
        cls.slow_zip = sfx.zip_folder(slow, os.path.join(cls.work, "slow.zip"))
        cls.slow_source = slow

    def fresh(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def start(self, exe, tail=""):
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + tail)
        return d

    def start_slow_auto(self, name):
        """Starts the long single-entry archive as NAME.exe with AUTO into a
        fresh folder and holds it once its run is under way (Unzip
        disabled); returns the driver, the dialog and the folder."""
        exe = sfx.build(self.slow_zip, os.path.join(self.work, name + ".exe"))
        target = self.fresh(name + "-out")
        d = self.start(exe, " /auto " + bench.unix_to_wine(target))
        dialog = d.wait_window_held(sfx.TITLE + " - %s.exe" % name, IDOK, 30)
        return d, dialog, target

    def test_unzip_then_overwrite_prompts(self):
        exe = sfx.build(self.zip, os.path.join(self.work, "bigarchive.exe"))
        d = self.start(exe)
        dialog = d.wait_window(sfx.TITLE + " - bigarchive.exe", 30)
        self.assertEqual(dialog.text(sfx.ID_INTRO), "To unzip all files in bigarchive.exe to the "
                         "specified folder press the Unzip button.")
        self.assertFalse(dialog[sfx.ID_METER].visible)
        self.assertEqual(dialog[sfx.ID_OVERWRITE].check, 0)
        self.assertEqual(dialog.text(sfx.ID_STATUS), "")
        self.assertFalse(dialog[111].visible)
        self.assertEqual(dialog[IDOK].style & 0xF, BS_DEFPUSHBUTTON)

        # Help and About leave the dialog as it was.
        d.click(dialog, sfx.ID_HELP)
        box = d.wait_box("press the \"Unzip\" button", 30)
        self.assertTrue(box.message.startswith("To unzip all files in bigarchive.exe press"))
        d.click(box, IDOK)
        d.click(dialog, sfx.ID_ABOUT)
        box = d.wait_box("Tarsel building tool", 30)
        d.click(box, IDOK)

        target = self.fresh("unzipped")
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(target))
        d.click(dialog, IDOK)
        done = d.wait_box("unzipped successfully", 60)
        self.assertEqual(done.message, "%d file(s) unzipped successfully" % self.files)
        d.click(done, IDOK)
        self.assertEqual(sfx.tree_differences(self.reference, target), [])
        dialog = d.describe(dialog)
        self.assertTrue(dialog[IDOK].enabled)
        self.assertEqual(dialog[IDCANCEL].style & 0xF, BS_DEFPUSHBUTTON)

        # Second run without overwriting: the first half of the files is
        # gone, so the first question comes half-way, with the meter there.
        names = sorted(os.path.relpath(os.path.join(r, f), target)
                       for r, _, fs in os.walk(target) for f in fs)
        listing = subprocess.run(["unzip", "-Z1", self.zip], capture_output=True, text=True)
        order = [n for n in listing.stdout.splitlines() if not n.endswith("/")]
        first_existing = order[len(order) // 2:]
        for name in order[:len(order) // 2]:
            os.remove(os.path.join(target, name))
        for name in first_existing[:2]:
            with open(os.path.join(target, name), "w") as f:
                f.write("changed by the test")
        self.assertEqual(len(names), len(order))
        d.click(dialog, IDOK)
        question = d.wait_box("already exists", 60)
        self.assertEqual(question.message, "File %s already exists.  Overwrite file?"
                         % bench.unix_to_wine(os.path.join(target, first_existing[0])))
        # Yes to All (503) and No to All (504) beside the three answers.
        self.assertEqual(set(question.buttons), {IDYES, 503, IDNO, 504, IDCANCEL})
        self.assertTrue(d.describe(dialog)[sfx.ID_METER].visible)
        d.click(question, IDYES)
        question = d.wait_box(os.path.basename(first_existing[1]) + " already exists", 30)
        d.click(question, IDNO)
        question = d.wait_box(os.path.basename(first_existing[2]) + " already exists", 30)
        d.click(question, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
        with open(os.path.join(target, first_existing[0]), "rb") as f:
            self.assertNotEqual(f.read(), b"changed by the test")
        with open(os.path.join(target, first_existing[1]), "rb") as f:
            self.assertEqual(f.read(), b"changed by the test")

    def test_auto_with_a_right_click_and_a_withdrawn_abort(self):
        d, dialog, target = self.start_slow_auto("autoabort")
        # The right click goes to the introduction line: on the folder field
        # it would open the field's context menu, whose own loop would then
        # take the key press.
        d.mouse(dialog, "right", sfx.ID_INTRO)
        d.key(dialog, VK_SPACE)
        d.resume()
        question = d.wait_box("Abort unzip operation?", 30)
        self.assertEqual(set(question.buttons), {IDYES, IDNO})
        d.click(question, IDNO)
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(sfx.tree_differences(self.slow_source, target), [])

    def test_abort_confirmed(self):
        d, dialog, target = self.start_slow_auto("abort")
        d.mouse(dialog, "left", sfx.ID_BROWSE)
        d.resume()
        question = d.wait_box("Abort unzip operation?", 30)
        d.click(question, IDYES)
        self.assertEqual(d.exit_code(30), 1)
        # The file being written goes: nothing is left under its name
        # shorter than the whole.
        self.assertFalse(os.path.exists(os.path.join(target, "long.txt")))

    def test_real_keys_abort_a_run_started_from_unzip(self):
        # Keys and clicks as a person makes them, through the input queue:
        # the Unzip button that started the run must not leave the focus
        # nowhere, or Escape never reaches the run.
        exe = sfx.build(self.slow_zip, os.path.join(self.work, "keys.exe"))
        starts = {"Alt+U": ["alt:0x55"],
                  "Tab, Space": ["key:0x09"] * 3 + ["key:0x20"],
                  "a click": ["click:%d" % IDOK]}
        for how, gestures in starts.items():
            with self.subTest(how):
                d = self.start(exe)
                dialog = d.wait_window(sfx.TITLE + " - keys.exe", 30)
                target = self.fresh("keys-out")
                d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(target))
                d.real_input(dialog, *gestures, hold=IDOK)
                d.real_input(dialog, "key:0x%x" % bench.VK_ESCAPE)
                d.resume()
                question = d.wait_box("Abort unzip operation?", 60)
                d.click(question, IDYES)
                self.assertEqual(d.exit_code(30), 1)

    def test_browse_opens_at_the_folder_in_the_field(self):
        exe = sfx.build(os.path.join(bench.ROOT, "samples", "greetings"),
                        os.path.join(self.work, "browse.exe"))
        # On a drive of its own: Wine's picker stops short of a folder when
        # a folder on the way holds an entry it cannot list (a socket in
        # /tmp), which Windows' picker does not.
        there = self.fresh("browse-drive")
        os.makedirs(os.path.join(there, "inner folder"))
        drive = bench.RemovableDrive(self.bench, "p")
        drive.insert(there)
        self.addCleanup(drive.eject)
        there = "P:\\"
        d = self.start(exe)
        dialog = d.wait_window(sfx.TITLE + " - browse.exe", 30)
        # The folder itself, and a folder still to be made, which opens
        # the picker at its nearest parent that exists.
        for typed, expected in ((there + "inner folder", there + "inner folder"),
                                (there + "inner folder\\new\\deeper", there + "inner folder")):
            d.set_text(dialog, sfx.ID_FOLDER, typed)
            d.click(dialog, sfx.ID_BROWSE)
            picker = d.wait_window("Unzip to Folder:", 30)
            self.assertTrue(any("New Folder" in t for t in picker.buttons.values()), picker.buttons)
            d.answer(picker, IDOK)
            self.assertEqual(d.get_text(dialog, sfx.ID_FOLDER).lower(), expected.lower())
        # Closed without a run: declined.
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

    def test_status_line_names_the_entry_of_the_error(self):
        # After the first entry, a damaged one and one whose name is
        # refused: the status line behind each error names its entry.
        src = sfx.write_tree(os.path.join(self.work, "damaged-src"),
                             {"first.txt": "first file\n", "second.txt": "second file, damaged\n",
                              "badxname.txt": "refused\n"})
        zip_path = sfx.zip_folder(src, os.path.join(self.work, "damaged.zip"), "-0")
        for case, message, entry in (("crc", "Bad CRC", "second.txt"),
                                     ("name", "Can't create output file", "bad|name.txt")):
            with self.subTest(case):
                exe = sfx.build(zip_path, os.path.join(self.work, "damaged-%s.exe" % case))
                data = open(exe, "rb").read()
                if case == "crc":
                    sfx.patch(exe, data.index(b"second file, damaged"), b"S")
                else:
                    for at in [m.start() for m in re.finditer(b"badxname", data)]:
                        sfx.patch(exe, at + 3, b"|")
                d = self.start(exe)
                dialog = d.wait_window(sfx.TITLE + " - damaged-%s.exe" % case, 30)
                d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(self.fresh("damaged-out")))
                d.click(dialog, IDOK)
                box = d.wait_box(message, 30)
                self.assertIn(entry, box.message)
                self.assertEqual(d.get_text(dialog, sfx.ID_STATUS), "Unzipping " + entry)
                d.click(box, IDOK)
                self.assertNotEqual(d.exit_code(30), 0)

    def test_meter_and_controls_have_names_in_tab_order(self):
        exe = sfx.build(os.path.join(bench.ROOT, "samples", "greetings"),
                        os.path.join(self.work, "named.exe"))
        d = self.start(exe)
        dialog = d.wait_window(sfx.TITLE + " - named.exe", 30)
        WS_TABSTOP = 0x10000
        stops = [c.id for c in dialog.controls if c.visible and c.style & WS_TABSTOP]
        self.assertEqual(stops, [sfx.ID_FOLDER, sfx.ID_BROWSE, sfx.ID_OVERWRITE, IDOK,
                                 sfx.ID_RUN_ARCHIVER, IDCANCEL, sfx.ID_ABOUT, sfx.ID_HELP])
        # Every stop has a name: its text, or for the field the label
        # just before it.
        for c in dialog.controls:
            if c.id in stops:
                named = dialog.text(105) if c.id == sfx.ID_FOLDER else c.text
                self.assertTrue(named.strip(), c)
        # The meter's name is its percentage.
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(self.fresh("named-out")))
        d.click(dialog, IDOK)
        d.answer(d.wait_box("unzipped successfully", 30), IDOK)
        self.assertEqual(d.get_text(dialog, sfx.ID_METER), "100%")
        d.send(dialog, sfx.ID_METER, 0x402, 42)  # METER_SETPOS
        self.assertEqual(d.get_text(dialog, sfx.ID_METER), "42%")
        d.click(dialog, IDCANCEL)

    def test_folder_rules(self):
        # "." is the executable's folder; a 24-character name is shown.
        exe = sfx.build(os.path.join(bench.ROOT, "samples", "greetings"),
                        os.path.join(self.work, "twenty-four-chars-a1.exe"), "--folder", ".")
        d = self.start(exe)
        dialog = d.wait_window(sfx.TITLE + " - twenty-four-chars-a1.exe", 30)
        self.assertIn(" twenty-four-chars-a1.exe ", dialog.text(sfx.ID_INTRO))
        self.assertEqual(dialog.text(sfx.ID_FOLDER).rstrip("\\"),
                         bench.unix_to_wine(self.work))
        # An empty folder field: message 17, and Close becomes the default.
        d.set_text(dialog, sfx.ID_FOLDER, "")
        d.click(dialog, IDOK)
        box = d.wait_box("No folder specified.", 30)
        d.click(box, IDOK)
        dialog = d.describe(dialog)
        self.assertTrue(dialog[IDOK].enabled)
        self.assertEqual(dialog[IDCANCEL].style & 0xF, BS_DEFPUSHBUTTON)
        # A folder put into the field whole, as a paste or another program
        # does: one of 359 characters is unzipped to as it stands; one
        # longer than the stub can unzip to is refused, never cut.
        long_folder = os.path.join(self.work, "long")
        while len(bench.unix_to_wine(long_folder)) < 359:
            long_folder = os.path.join(long_folder, "x" * min(90, 359 - len(bench.unix_to_wine(long_folder)) - 1))
        self.assertEqual(len(bench.unix_to_wine(long_folder)), 359)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(long_folder))
        d.click(dialog, IDOK)
        d.click(d.wait_box("unzipped successfully", 60), IDOK)
        self.assertEqual(sfx.tree_differences(os.path.join(bench.ROOT, "samples", "greetings"), long_folder), [])
        too_long = "C:\\" + "\\".join(["y" * 200] * 6)
        d.set_text(dialog, sfx.ID_FOLDER, too_long)
        d.click(dialog, IDOK)
        box = d.wait_box("characters", 30)
        self.assertEqual(box.message, "The folder to unzip to has %d characters; it can have at most 1013."
                         % len(too_long))
        d.click(box, IDOK)
        self.assertTrue(d.describe(dialog)[IDOK].enabled)
        # Closed after a run that unzipped every file: done.
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 0)

    def test_long_name_and_setup_title(self):
        exe = sfx.build(os.path.join(bench.ROOT, "samples", "greetings"),
                        os.path.join(self.work, "twenty-five-chars-ab1.exe"), "--title-caption")
        d = self.start(exe)
        dialog = d.wait_window("this self-extractor file", 30)
        self.assertEqual(dialog.title, "Setup")
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

    def test_fatal_error_in_the_middle_of_a_run(self):
        # c.txt's data is damaged: the entries before it stay, the damaged
        # one is reported and removed, nothing after it is written, and the
        # run ends as aborted.
        folder = self.fresh("damaged-src")
        os.makedirs(folder)
        for name in ("a.txt", "b.txt", "c.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write(name * 5000)
        archive = sfx.zip_folder(folder, os.path.join(self.work, "damaged.zip"), "-0")
        # zip keeps the order in which it found the files, not their names'.
        order = subprocess.run(["unzip", "-Z1", archive], capture_output=True, text=True,
                               check=True).stdout.split()
        damaged = order.index("c.txt")
        # sfxbuild refuses a damaged archive: the built file is damaged.
        exe = sfx.build(archive, os.path.join(self.work, "damaged.exe"))
        data = bytearray(open(exe, "rb").read())
        at = data.find(b"c.txtc.txt")  # the start of c.txt's data
        data[at + 100] ^= 0xFF
        open(exe, "wb").write(bytes(data))
        target = self.fresh("damaged-out")
        d = self.start(exe, " /auto " + bench.unix_to_wine(target))
        box = d.wait_box("ZIP damaged", 30)
        expected = "ZIP damaged: file %s: Bad CRC " % bench.unix_to_wine(
            os.path.join(target, "c.txt"))
        self.assertEqual(box.message[:len(expected)], expected)
        d.click(box, IDOK)
        self.assertEqual(d.exit_code(30), 2)
        self.assertEqual(sorted(os.listdir(target)), sorted(order[:damaged]))
