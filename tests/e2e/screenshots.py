"""The pictures of the README: the stub's windows as a Windows user sees
them, each cropped to its window (and the box in front of it).

    python3 tests/e2e/screenshots.py [FOLDER]     (default: docs/)

They are taken in Wine's virtual desktop, which draws frames and title
bars; the tests run without one. Run by `make screenshots`."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench  # noqa: E402
import sfx  # noqa: E402
from bench import IDCANCEL, IDNO, IDOK  # noqa: E402

SAMPLE = os.path.join(bench.ROOT, "samples", "greetings")
PASSWORD_TITLE = sfx.TITLE + " - Password"


def make_tree(root):
    """Thirty files of text in two folders, a few MB: enough for the meter."""
    rng = random.Random(3)
    words = ["chapter", "letter", "greeting", "summer", "harbour", "lantern", "orchard"]
    for i in range(30):
        folder = os.path.join(root, "letters" if i % 2 else "photos")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "item%02d.txt" % i), "w") as f:
            f.write(" ".join(rng.choice(words) for _ in range(60000)))


class Shots:
    def __init__(self, b, out, work):
        self.b = b
        self.out = out
        self.work = work

    def take(self, name, *windows):
        """The screen cropped to the windows' union."""
        rects = [w.rect for w in windows]
        left = max(0, min(r[0] for r in rects))
        top = max(0, min(r[1] for r in rects))
        right = max(r[2] for r in rects)
        bottom = max(r[3] for r in rects)
        whole = self.b.screenshot(os.path.join(self.work, name + "-screen.png"))
        path = os.path.join(self.out, name + ".png")
        # Without the date and time chunks, a picture whose pixels did not
        # change is written byte for byte as before.
        subprocess.run(["convert", whole, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top,
                                                                   left, top),
                        "+repage", "-strip", "-define", "png:exclude-chunk=date,time", path], check=True)
        print("screenshots: %s" % path, flush=True)

    def folder(self, name):
        """C:\\NAME, emptied of what an earlier run left there."""
        shutil.rmtree(os.path.join(self.b.prefix, "drive_c", name), ignore_errors=True)
        return "C:\\" + name

    def start(self, exe, tail=""):
        d = self.b.driver()
        d.start(bench.unix_to_wine(exe) + tail)
        return d, d.wait_window(sfx.TITLE + " - " + os.path.basename(exe), 30)

    def dialog_and_finished(self):
        exe = sfx.build(SAMPLE, os.path.join(self.work, "greetings.exe"), "--caption", "Greetings")
        self.dialog_at(96)
        d, dialog = self.start(exe)
        d.set_text(dialog, sfx.ID_FOLDER, self.folder("Greetings"))
        self.take("dialog", d.describe(dialog))
        d.click(dialog, IDOK)
        done = d.wait_box("unzipped successfully", 60)
        self.take("finished", d.describe(dialog), done)
        d.answer(done, IDOK)
        d.click(dialog, IDCANCEL)
        d.exit_code(30)

    def set_desktop_value(self, name, kind, data):
        """A value of the desktop's settings, for the programs started from
        now on."""
        subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", name,
                        "/t", kind, "/d", data, "/f"], env=self.b.env, cwd=self.b.work,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60, check=True)

    def set_dpi(self, dpi):
        """The display's dots per inch (Wine's LogPixels)."""
        self.set_desktop_value("LogPixels", "REG_DWORD", str(dpi))

    def dialog_at(self, dpi):
        """The dialog as it starts, at `dpi`."""
        self.set_dpi(dpi)
        exe = os.path.join(self.work, "greetings.exe")
        d, dialog = self.start(exe)
        d.set_text(dialog, sfx.ID_FOLDER, "C:\\Greetings")
        self.take("dialog-%ddpi" % dpi, d.describe(dialog))
        d.click(dialog, IDCANCEL)
        d.exit_code(30)

    def dialog_in(self, locale, name, dpi):
        """The dialog as it starts under a Unix locale, whose language Wine
        takes for the UI language: the stub's own texts in it, and the
        dialog grown to fit them."""
        self.set_dpi(dpi)
        env = dict(self.b.env, LANG=locale, LC_ALL=locale)
        exe = os.path.join(self.work, "greetings.exe")
        with bench.Driver(types.SimpleNamespace(env=env, work=self.b.work)) as d:
            d.start(bench.unix_to_wine(exe))
            dialog = d.wait_window(sfx.TITLE + " - " + os.path.basename(exe), 60)
            d.set_text(dialog, sfx.ID_FOLDER, "C:\\Greetings")
            self.take(name if dpi == 96 else "%s-%ddpi" % (name, dpi), d.describe(dialog))
            d.click(dialog, IDCANCEL)
            d.exit_code(30)

    def meter(self, shot="meter"):
        source = os.path.join(self.work, "letters-src")
        if not os.path.isdir(source):
            make_tree(source)
        exe = os.path.join(self.work, "letters.exe")
        if not os.path.exists(exe):
            sfx.build(source, exe)
        target = self.folder("Letters")
        d, dialog = self.start(exe, " /auto " + target)
        d.exit_code(120)
        # Half of the files are gone again: the question comes half-way.
        listing = subprocess.run(["unzip", "-Z1", exe], capture_output=True, text=True).stdout
        order = [n for n in listing.splitlines() if not n.endswith("/")]
        drive_c = os.path.join(self.b.prefix, "drive_c", "Letters")
        for name in order[:len(order) // 2]:
            os.remove(os.path.join(drive_c, name))
        d, dialog = self.start(exe)
        d.set_text(dialog, sfx.ID_FOLDER, target)
        d.click(dialog, IDOK)
        question = d.wait_box("already exists", 60)
        self.take(shot, d.describe(dialog), d.describe(question))
        d.answer(question, IDCANCEL)
        d.exit_code(30)

    def password(self):
        secret = os.path.join(self.work, "password.txt")
        with open(secret, "w") as f:
            f.write("open sesame\n")
        exe = sfx.build(SAMPLE, os.path.join(self.work, "private.exe"), "--password-file", secret)
        d, dialog = self.start(exe)
        d.set_text(dialog, sfx.ID_FOLDER, self.folder("Private"))
        d.click(dialog, IDOK)
        ask = d.wait_window(PASSWORD_TITLE, 30)
        d.set_text(ask, sfx.ID_PASSWORD, "open sesame")
        self.take("password", d.describe(ask))
        d.answer(ask, IDCANCEL)
        d.click(dialog, IDCANCEL)
        d.exit_code(30)

    def disk_prompt(self):
        source = os.path.join(self.work, "disk-src")
        os.makedirs(source)
        rng = random.Random(9)
        for i in range(4):
            with open(os.path.join(source, "part%d.bin" % i), "wb") as f:
                f.write(rng.randbytes(70000))
        archive = sfx.zip_folder(source, os.path.join(self.work, "disks.zip"))
        dist = os.path.join(self.work, "disks")
        os.makedirs(dist)
        sfx.build(archive, os.path.join(dist, "setup.exe"), "--spanned", "--volume-size", "150k")
        drive = self.b.drive(dist, "PKBACK# 001")
        d = self.b.driver()
        d.start("A:\\setup.exe")
        dialog = d.wait_window(sfx.TITLE + " - setup.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, self.folder("Setup"))
        d.click(dialog, IDOK)
        # A run asks for the set's last disk first, for its directory.
        prompt = d.wait_box("Please insert last disk of set", 60)
        self.take("disk", d.describe(dialog), prompt)
        d.answer(prompt, IDCANCEL)
        d.exit_code(30)
        drive.remove()

    @staticmethod
    def newest_window_but(d, dialog):
        """The program's newest window other than the dialog, once there."""
        for _ in range(300):
            windows = [w for w in d.windows(30) if dialog is None or w.hwnd != dialog.hwnd]
            if windows:
                return windows[0]
            bench.time.sleep(0.1)
        raise bench.BenchError("no window came")

    def run_states_in(self, locale, suffix):
        """Under a Unix locale: the free-space question of a run into a
        small volume (a 1 MiB tmpfs), the folder picker, and the /? box."""
        env = dict(self.b.env, LANG=locale, LC_ALL=locale)
        small = os.path.join(self.work, "small-" + suffix)
        os.makedirs(small, exist_ok=True)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small]).returncode != 0:
            return
        # The picture names the folder: drive S: of the prefix stands for the
        # tmpfs, whose own path changes from run to run.
        letter = os.path.join(self.b.prefix, "dosdevices", "s:")
        if os.path.lexists(letter):
            os.remove(letter)
        os.symlink(small, letter)
        try:
            source = os.path.join(self.work, "space-src")
            if not os.path.isdir(source):
                sfx.write_tree(source, {"video.bin": random.Random(5).randbytes(2 << 20)})
            exe = os.path.join(self.work, "holiday.exe")
            if not os.path.exists(exe):
                sfx.build(source, exe)
            with bench.Driver(types.SimpleNamespace(env=env, work=self.b.work)) as d:
                d.start(bench.unix_to_wine(exe))
                dialog = d.wait_window(sfx.TITLE + " - holiday.exe", 60)
                d.set_text(dialog, sfx.ID_FOLDER, "S:\\Holiday")
                d.click(dialog, IDOK)
                box = d.wait_box("KB", 60)
                self.take("space-" + suffix, d.describe(dialog), box)
                d.answer(box, IDCANCEL)
                d.exit_code(30)
        finally:
            os.remove(letter)
            subprocess.run(["umount", small])
        with bench.Driver(types.SimpleNamespace(env=env, work=self.b.work)) as d:
            d.start(bench.unix_to_wine(exe))
            dialog = d.wait_window(sfx.TITLE + " - holiday.exe", 60)
            d.set_text(dialog, sfx.ID_FOLDER, "C:\\windows\\Fonts")
            d.click(dialog, sfx.ID_BROWSE)
            picker = self.newest_window_but(d, dialog)
            self.take("browse-" + suffix, picker)
            d.answer(picker, IDCANCEL)
            d.click(dialog, IDCANCEL)
            d.exit_code(30)
            d.start(bench.unix_to_wine(exe) + " /?")
            usage = self.newest_window_but(d, None)
            self.take("usage-" + suffix, usage)
            d.answer(usage, IDOK)
            d.exit_code(30)


def main(out):
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarsel-shots-")
    try:
        with bench.Bench(prefix=bench.SHOTS_PREFIX, desktop="1024x768") as b:
            shots = Shots(b, out, work)
            # A caret that does not blink: a picture of a dialog with the
            # folder field focused then comes out the same from run to run.
            shots.set_desktop_value("CursorBlinkRate", "REG_SZ", "-1")
            shots.dialog_and_finished()
            shots.meter()
            shots.password()
            shots.disk_prompt()
            # The dialog, and the meter behind the overwrite question, on
            # displays of 150% and 200%.
            for dpi in (144, 192):
                shots.dialog_at(dpi)
                shots.meter("meter-%ddpi" % dpi)
            # The dialog in German and Japanese, at 96, 144 and 192 DPI.
            for dpi in (96, 144, 192):
                shots.dialog_in("de_DE.UTF-8", "dialog-de", dpi)
                shots.dialog_in("ja_JP.UTF-8", "dialog-ja", dpi)
            shots.set_dpi(96)
            for locale, suffix in (("de_DE.UTF-8", "de"), ("ja_JP.UTF-8", "ja")):
                shots.run_states_in(locale, suffix)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(bench.ROOT, "docs")))
