"""Start-up of a real self-extracting file under Wine: the -info text, the
refusals of a damaged or incomplete file and of an old Windows version, and
the start-up prompt, each with its exit code."""

import os
import shutil
import struct

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDNO, IDOK, IDYES

HEADER_CORRUPT = ("Tarsel Self-Extractor header corrupt.  Possible cause:  "
                  "bad disk or file transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   "
           "If you downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
OLD_WINDOWS = "This 32-bit self-extracting Zip file requires Windows 95, 98, NT, or 2000."


def pe_layout(path):
    """(e_lfanew, first section's raw data offset, record offset) of a file."""
    data = open(path, "rb").read()
    e_lfanew = struct.unpack_from("<I", data, 0x3C)[0]
    first_section = e_lfanew + 248
    raw = struct.unpack_from("<I", data, first_section + 20)[0]
    return e_lfanew, raw, data.find(b"KRT\x01sfx\x02")


class StartupTest(BenchTestCase):
    work_name = "startup"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        source = os.path.join(cls.work, "src")
        os.makedirs(source, exist_ok=True)
        with open(os.path.join(source, "a.txt"), "w") as f:
            f.write("alpha\n" * 100)
        cls.zip = sfx.zip_folder(source, os.path.join(cls.work, "a.zip"))

    def make(self, name, *options):
        return sfx.build(self.zip, os.path.join(self.work, name), *options)

    def box_after_start(self, exe, tail=""):
        """Starts the file; returns the driver and the first box it shows."""
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + tail)
        return d, d.wait_window(sfx.TITLE, 30)

    def expect_box(self, exe, tail, text, exit_code, button=IDOK):
        d, box = self.box_after_start(exe, tail)
        self.assertEqual(box.title, sfx.TITLE)
        self.assertEqual(box.message, text)
        self.assertEqual(box.owner, 0)
        d.click(box, button)
        self.assertEqual(d.exit_code(30), exit_code)

    def test_info_switch_shows_the_stored_text(self):
        exe = self.make("info.exe", "--info", "Built for the bench.")
        self.expect_box(exe, " /noauto -info x", "Built for the bench.", 0)

    def test_info_inside_a_folder_name_is_a_folder(self):
        # The letters inside the folder's name are no switch: the run goes
        # into that folder.
        exe = self.make("infofolder.exe", "--info", "Built for the bench.")
        target = os.path.join(self.work, "site-info", "out")
        shutil.rmtree(os.path.dirname(target), ignore_errors=True)
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        self.assertEqual(d.exit_code(60), 0)
        with open(os.path.join(target, "a.txt")) as f:
            self.assertEqual(f.read(), "alpha\n" * 100)

    def test_damaged_files_are_refused(self):
        # A changed byte inside the stub's sections fails the self-check.
        exe = self.make("section.exe")
        _, raw, _ = pe_layout(exe)
        with open(exe, "r+b") as f:
            f.seek(raw + 100)
            byte = f.read(1)
            f.seek(raw + 100)
            f.write(bytes([byte[0] ^ 0x55]))
        self.expect_box(exe, " -info", HEADER_CORRUPT, 2)

        # From the start of the file, the DOS header is covered too.
        exe = self.make("dosheader.exe", "--crc-from-start")
        sfx.patch(exe, 0x40, b"\x00\x01")
        self.expect_box(exe, " -info", HEADER_CORRUPT, 2)

        # Another entry point: message 39.
        exe = self.make("entry.exe", "--no-crc")
        e_lfanew, _, _ = pe_layout(exe)
        entry = struct.unpack_from("<I", open(exe, "rb").read(), e_lfanew + 40)[0]
        sfx.patch(exe, e_lfanew + 40, struct.pack("<I", entry + 1))
        self.expect_box(exe, " -info", DAMAGED, 2)

    def test_incomplete_stub(self):
        raw_stub = os.path.join(self.work, "stub.exe")
        shutil.copy(bench.find_binary("stub.exe"), raw_stub)
        self.expect_box(raw_stub, "", INCOMPLETE, 2)

    def test_old_windows_is_refused(self):
        exe = self.make("oldwin.exe")
        self.bench.set_windows_version("oldwin.exe", "win31")
        try:
            self.expect_box(exe, "", OLD_WINDOWS, 2)
        finally:
            self.bench.set_windows_version("oldwin.exe", None)

    def test_startup_prompts(self):
        # A notice under a caption: OK only, and the dialog follows, titled
        # with the caption.
        exe = self.make("notice.exe", "--prompt", "Read me first.", "--caption",
                        "Greetings Setup", "--title-caption")
        d = self.driver()
        d.start(bench.unix_to_wine(exe))
        box = d.wait_box("Read me first.", 30)
        self.assertEqual(box.title, "Greetings Setup")
        self.assertEqual(set(box.buttons), {IDOK})
        d.click(box, IDOK)
        dialog = d.wait_window("To unzip all files in notice.exe", 30)
        self.assertEqual(dialog.title, "Greetings Setup")
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

        # A question with Yes and No: No ends the program, declined.
        exe = self.make("yesno.exe", "--prompt", "Install?", "--ask", "yes-no")
        d, box = self.box_after_start(exe)
        self.assertEqual(set(box.buttons), {IDYES, IDNO})
        d.click(box, IDNO)
        self.assertEqual(d.exit_code(30), 1)

        # OK and Cancel under the caption: Cancel ends the program.
        exe = self.make("okcancel.exe", "--prompt", "Go on?", "--ask", "ok-cancel",
                        "--caption", "Setup of Greetings")
        d = self.driver()
        d.start(bench.unix_to_wine(exe))
        box = d.wait_box("Go on?", 30)
        self.assertEqual(box.title, "Setup of Greetings")
        self.assertEqual(set(box.buttons), {IDOK, IDCANCEL})
        d.click(box, IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)
