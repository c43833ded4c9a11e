"""The Wine test bench: drives the real stub like a user.

One Bench owns an Xvfb display and a Wine prefix for a whole test run; each
test starts its own Driver (build/bin/driver.exe under Wine), which starts the
program under test and works its windows through a line protocol:

    with Bench() as bench:
        d = bench.driver()
        d.start(bench.unix_to_wine(exe) + " AUTO")
        box = d.wait_window("file(s) unzipped", 60)
        assert box.message == "3 file(s) unzipped successfully"
        d.click(box, IDOK)
        assert d.exit_code(30) == 0
        d.close()

32-bit Windows programs need the kernel's 32-bit ELF support for Wine's
loader; where the kernel has it switched off, the bench runs the 32-bit loader
under qemu-i386-static through binfmt_misc (see ensure_32bit_exec).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
PREFIX = os.environ.get("E2E_PREFIX") or os.path.join(BUILD, "e2e", "wineprefix")

# Where Wine's 64-bit side is installed the prefix is a 64-bit one: Wine's
# own system processes (services, the desktop, the mount manager) and
# wineboot's installation then run as native programs, and only the 32-bit
# programs under test go through the 32-bit loader, which may be emulated.
WINE64 = "/usr/lib/wine/wine64"
WINEARCH = "win64" if os.access(WINE64, os.X_OK) else "win32"

IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO = 1, 2, 3, 4, 5, 6, 7
VK_RETURN, VK_SHIFT, VK_ESCAPE, VK_SPACE = 0x0D, 0x10, 0x1B, 0x20
HTCAPTION, HTCLOSE = 2, 20
MESSAGE_TEXT_ID = 0xFFFF

# How long one reply of the driver may take beyond the command's own wait.
# Everything under Wine is slow when the 32-bit loader runs emulated.
SLACK = float(os.environ.get("E2E_SLACK", "120"))


class BenchError(Exception):
    pass


def find_binary(name):
    """Path of a built Windows program: build/bin first, then the cross tree."""
    for folder in (os.path.join(BUILD, "bin"), os.path.join(BUILD, "win", "bin")):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    raise BenchError("%s is not built (run make win)" % name)


def unix_to_wine(path):
    """The Windows form of a Linux path: drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def _escape(text):
    return (text.replace("\\", "\\\\").replace("\n", "\\n")
            .replace("\r", "\\r").replace("\t", "\\t"))


# ---- 32-bit support ----

_I386_MAGIC = (r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0%d\x00\x03\x00")
_I386_MASK = (r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff"
              r"\xfe\xff\xff\xff")


def _runs_32bit():
    loader = "/usr/lib/wine/wine"
    try:
        out = subprocess.run([loader, "--version"], capture_output=True, timeout=60)
        return out.returncode == 0
    except OSError:
        return False


def ensure_32bit_exec():
    """Makes 32-bit ELF programs (Wine's 32-bit loader and server) runnable.

    Some kernels here have 32-bit emulation switched off; then binfmt_misc
    hands such programs to qemu-i386-static (Debian's qemu-user-static).
    Registering needs root and lasts until the machine restarts."""
    if _runs_32bit():
        return
    qemu = shutil.which("qemu-i386-static")
    if not qemu:
        raise BenchError("this kernel cannot run 32-bit programs and qemu-i386-static "
                         "is missing (apt-get install qemu-user-static)")
    misc = "/proc/sys/fs/binfmt_misc"
    if not os.path.exists(os.path.join(misc, "register")):
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", misc], check=False)
    for name, kind in (("qemu-i386", 2), ("qemu-i386-dyn", 3)):
        if os.path.exists(os.path.join(misc, name)):
            continue
        rule = ":%s:M::%s:%s:%s:F" % (name, _I386_MAGIC % kind, _I386_MASK, qemu)
        try:
            with open(os.path.join(misc, "register"), "w") as f:
                f.write(rule)
        except OSError as e:
            if not os.path.exists(os.path.join(misc, name)):
                raise BenchError("cannot register %s with binfmt_misc: %s" % (name, e))
    if not _runs_32bit():
        raise BenchError("32-bit programs still do not run after registering qemu")


# ---- windows as the driver describes them ----

class Control:
    def __init__(self, d):
        self.hwnd = d["hwnd"]
        self.id = d["id"]
        self.parent = d["parent"]
        self.cls = d["class"]
        self.text = d["text"]
        self.visible = bool(d["visible"])
        self.enabled = bool(d["enabled"])
        self.style = d["style"]
        self.rect = tuple(d["rect"])
        self.check = d.get("check")

    def __repr__(self):
        return "<Control %d %s %r%s%s>" % (self.id, self.cls, self.text,
                                           "" if self.visible else " hidden",
                                           "" if self.enabled else " disabled")


class Window:
    """A top-level window of the program, as it was when described."""

    def __init__(self, d):
        self.hwnd = d["hwnd"]
        self.cls = d["class"]
        self.title = d["title"]
        self.visible = bool(d["visible"])
        self.enabled = bool(d["enabled"])
        self.style = d["style"]
        self.owner = d["owner"]
        self.rect = tuple(d["rect"])
        self.foreground = bool(d["foreground"])
        self.last_active_popup = d["last_active_popup"]
        self.controls = [Control(c) for c in d["controls"]]

    def control(self, id):
        """The first control with this id (None when there is none)."""
        for c in self.controls:
            if c.id == id:
                return c
        return None

    def __getitem__(self, id):
        c = self.control(id)
        if c is None:
            raise KeyError("window %r has no control %d" % (self.title, id))
        return c

    def text(self, id):
        return self[id].text

    @property
    def is_dialog(self):
        return self.cls == "#32770"

    @property
    def message(self):
        """The text of a message box (its static 0xFFFF), else None."""
        c = self.control(MESSAGE_TEXT_ID)
        return c.text if c else None

    @property
    def buttons(self):
        return {c.id: c.text for c in self.controls if c.cls.lower() == "button"}

    def __repr__(self):
        return "<Window %d %s %r %r>" % (self.hwnd, self.cls, self.title, self.controls)


def _hwnd(w):
    return w.hwnd if isinstance(w, Window) else int(w)


# ---- the driver ----

class Driver:
    """One driver.exe under Wine, for one program under test."""

    def __init__(self, bench, log=None, start_timeout=600):
        self.bench = bench
        self.proc = subprocess.Popen(
            ["wine", find_binary("driver.exe")], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=log if log else subprocess.DEVNULL,
            env=bench.env, cwd=bench.work)
        self.request("ping", start_timeout)

    def request(self, line, wait_s=0):
        """Sends one command, returns the JSON value of the ok reply."""
        if self.proc.poll() is not None:
            raise BenchError("driver has ended (%s)" % self.proc.returncode)
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        reply = self._readline(wait_s + SLACK)
        if reply.startswith("ok "):
            return json.loads(reply[3:])
        if reply.startswith("err "):
            raise BenchError("%s: %s" % (line.split(" ")[0], reply[4:]))
        raise BenchError("bad reply to %r: %r" % (line, reply))

    def _readline(self, timeout):
        import select
        end = time.monotonic() + timeout
        buf = b""
        fd = self.proc.stdout.fileno()
        while not buf.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0:
                raise BenchError("driver did not answer in %.0f s" % timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 1)
                if not chunk:
                    raise BenchError("driver closed its output")
                buf += chunk
        return buf.decode("utf-8", "replace").rstrip("\r\n")

    # -- the program --

    def start(self, cmdline, folder=None):
        """Starts the program (a Windows command line); returns its pid."""
        if folder:
            self.request("cd " + _escape(folder))
        return self.request("start " + _escape(cmdline))["pid"]

    def windows(self, timeout=0):
        """The program's visible top-level windows, newest first; waits up
        to timeout seconds for at least one."""
        r = self.request("windows %d" % int(timeout * 1000), timeout)
        return [Window(w) for w in r["windows"]]

    def foreground(self):
        return self.request("windows 0")["foreground"]

    def wait_window(self, text, timeout=30):
        """The first visible window whose title or a control text contains
        text; BenchError on timeout or when the program ends first."""
        return Window(self.request("wait %d %s" % (int(timeout * 1000), _escape(text)),
                                   timeout))

    def wait_box(self, text, timeout=30):
        """The first visible message box whose text contains text."""
        return Window(self.request("box %d %s" % (int(timeout * 1000), _escape(text)), timeout))

    def wait_gone(self, window, timeout=30):
        self.request("gone %d %d" % (int(timeout * 1000), _hwnd(window)), timeout)

    def describe(self, window):
        return Window(self.request("describe %d" % _hwnd(window)))

    def exit_code(self, timeout=30):
        """The program's exit code once it has ended; BenchError on timeout."""
        return self.request("exit %d" % int(timeout * 1000), timeout)["exit"]

    def running(self):
        try:
            self.request("exit 0")
            return False
        except BenchError:
            return True

    def kill(self):
        self.request("kill", 10)

    # -- user actions --

    def click(self, window, id):
        """Posts WM_COMMAND with wParam = id (a button press as a dialog sees it)."""
        self.request("click %d %d" % (_hwnd(window), id))

    def answer(self, window, id, timeout=120):
        """Clicks a button of a box or dialog and waits until the window has
        gone, so that a wait for the next one (maybe with the same text)
        does not find this one."""
        self.click(window, id)
        self.wait_gone(window, timeout)

    def press(self, window, id):
        """BM_CLICK on a button: pushes it the way a mouse click does."""
        self.request("press %d %d" % (_hwnd(window), id))

    def set_check(self, window, id, state):
        self.request("check %d %d %d" % (_hwnd(window), id, state))

    def set_text(self, window, id, text):
        """WM_SETTEXT to a control (id 0: the window's title)."""
        self.request("settext %d %d %s" % (_hwnd(window), id, _escape(text)))

    def get_text(self, window, id):
        return self.request("gettext %d %d" % (_hwnd(window), id))

    def key(self, window, vk, id=0, how="press"):
        """Posts WM_KEYDOWN and/or WM_KEYUP (how: press, down, up) to the window
        or, with id, to one of its controls."""
        self.request("key %d %d %d %s" % (_hwnd(window), id, vk, how))

    def char(self, window, code, id=0, released=False):
        self.request("char %d %d %d %s" % (_hwnd(window), id, code, "up" if released else ""))

    def mouse(self, window, button="left", id=0, hit=HTCAPTION):
        """Posts mouse button messages at the centre of a control (id) or the
        window: left, right, middle, leftdbl, move, and the non-client forms
        ncleft and ncleftdbl with hit-test code hit."""
        self.request("mouse %d %d %s %d" % (_hwnd(window), id, button, hit))

    def shift(self, down):
        """Shift held (True) or released (False), as GetKeyState(VK_SHIFT) in
        the program reports it. The program must have a window."""
        self.request("shift " + ("down" if down else "up"))

    def release(self):
        """Ends the program if it still runs, so that the next may start."""
        if self.running():
            self.kill()

    def close(self):
        """Ends the driver, and the program with it if it still runs."""
        if self.proc.poll() is None:
            try:
                if self.running():
                    self.kill()
                self.request("quit")
            except BenchError:
                pass
            try:
                self.proc.stdin.close()
                self.proc.wait(60)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- the bench ----

class Bench:
    """An Xvfb display and a Wine prefix for one test run."""

    def __init__(self, prefix=PREFIX, verbose=False):
        self.prefix = prefix
        self.verbose = verbose
        self.xvfb = None
        self.display = None
        self.work = None
        self.env = None
        self.started_in = None
        self.keeper = None
        self.disk_drive = None

    # -- life cycle --

    def __enter__(self):
        t0 = time.monotonic()
        try:
            ensure_32bit_exec()
            self.work = tempfile.mkdtemp(prefix="tarsel-e2e-")
            self._start_display()
            self.env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.prefix,
                            WINEARCH=WINEARCH, WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;ndis.sys=d")
            self._boot_prefix()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        self.started_in = time.monotonic() - t0
        return self

    def __exit__(self, *exc):
        if self.keeper:
            self.keeper.close()
            self.keeper = None
        if self.env:
            self._stop_wine()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
            self.xvfb = None
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
            self.work = None

    def _start_display(self):
        # Xvfb picks a free display number itself and writes it to the pipe.
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise BenchError("Xvfb did not start")
                number += c
        self.display = ":" + number.decode().strip()

    def _boot_prefix(self):
        # A prefix left by an earlier run is reused; a half-made one is made
        # again. Should the driver not start in a prefix that looks whole,
        # the prefix is made once more from scratch before the bench gives up.
        self._stop_wine()
        for attempt in (1, 2):
            try:
                if not self._prefix_complete():
                    self._make_prefix()
                # One driver lives as long as the bench, so that the Wine
                # server and its system processes stay up between tests
                # instead of being started again (slowly) for each one.
                self.keeper = Driver(self, start_timeout=1800)
                return
            except BenchError as e:
                self._stop_wine()
                if attempt == 2:
                    raise
                print("e2e: %s; making the prefix again" % e, file=sys.stderr, flush=True)
                shutil.rmtree(self.prefix, ignore_errors=True)

    # Files that wineboot installs from wine.inf; without them not even the
    # driver starts. Checked rather than wineboot's exit code, which also
    # reports a helper that crashed after its work was done.
    PREFIX_FILES = ("kernel32.dll", "user32.dll", "comctl32.dll", "explorer.exe",
                    "services.exe", "winedevice.exe", "drivers/mountmgr.sys")

    # A 64-bit prefix keeps the 32-bit libraries in syswow64.
    WOW64_FILES = ("kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "shell32.dll")

    def _prefix_complete(self):
        windows = os.path.join(self.prefix, "drive_c", "windows")
        wanted = [os.path.join("system32", f) for f in self.PREFIX_FILES]
        if WINEARCH == "win64":
            wanted += [os.path.join("syswow64", f) for f in self.WOW64_FILES]
        return (self._prefix_arch() == WINEARCH
                and all(os.path.exists(os.path.join(windows, f)) for f in wanted))

    def _prefix_arch(self):
        # wineboot writes the prefix's kind into the head of system.reg.
        try:
            with open(os.path.join(self.prefix, "system.reg")) as f:
                for line in f:
                    if line.startswith("#arch="):
                        return line.strip()[len("#arch="):]
        except OSError:
            pass
        return None

    def _make_prefix(self):
        # Under emulation one of Wine's processes now and then crashes while
        # a prefix is made, leaving it half-made; wineboot -u then carries
        # the installation through again on the same prefix.
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        log_path = os.path.join(os.path.dirname(self.prefix), "wineboot.log")
        for option in ("-i", "-u", "-u"):
            code = self._wineboot(option, log_path)
            if self._prefix_complete():
                return
            print("e2e: wineboot %s ended with %s and left the prefix half-made (see %s)"
                  % (option, code, log_path), file=sys.stderr, flush=True)
        raise BenchError("wineboot could not make the prefix, see %s" % log_path)

    def _wineboot(self, option, log_path):
        # The output goes to a file: Wine's system processes inherit it and
        # outlive wineboot, so a pipe would never reach its end.
        with open(log_path, "a") as log:
            log.write("--- wineboot %s\n" % option)
            log.flush()
            try:
                # In a 64-bit prefix wineboot is a 64-bit program: started
                # through the 64-bit loader it skips the (emulated) 32-bit one.
                wine = WINE64 if WINEARCH == "win64" else "wine"
                code = subprocess.run([wine, "wineboot", option], env=self.env, stdout=log,
                                      stderr=log, stdin=subprocess.DEVNULL, timeout=1800,
                                      cwd=self.work).returncode
            except subprocess.TimeoutExpired:
                code = "a timeout"
        # The wine process gives up waiting for the prefix after a few
        # minutes, less than the installation takes under emulation, and
        # ends with an error while wineboot's installation goes on. Wine's
        # server ends when that is done.
        try:
            self._wineserver("-w", 1800)
        except subprocess.TimeoutExpired:
            self._stop_wine()
        return code

    def _stop_wine(self):
        """Ends every Wine process of the prefix and waits for the server."""
        self._wineserver("-k", 300)
        self._wineserver("-w", 300)

    def _wineserver(self, option, timeout):
        subprocess.run(["wineserver", option], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)

    def driver(self):
        """The bench's driver, with no program of an earlier test running."""
        try:
            self.keeper.release()
        except BenchError:
            # The driver itself has ended or hangs (under emulation Wine
            # loses a process now and then): a new one takes over.
            self.keeper.close()
            self.keeper = Driver(self, start_timeout=900)
        return self.keeper

    unix_to_wine = staticmethod(unix_to_wine)

    def screenshot(self, path):
        """The whole Xvfb screen as an image file (ImageMagick's import)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, capture_output=True, timeout=60)
        return path

    # -- registry --
    # The long-lived driver writes the registry itself: a "wine reg" process
    # for each change would cost a minute under emulation.

    def reg_add(self, key, name, value):
        """Sets a string value (name None: the key's default value). key
        begins with HKCR\\, HKCU\\ or HKLM\\."""
        self.keeper.request("regset %s %s %s" % (key, "-" if name is None else name,
                                                 _escape(value)))

    def reg_delete(self, key, name=None):
        """Deletes a value, or the whole key when name is None; a missing key
        is no error."""
        self.keeper.request("regdel %s %s" % (key, name or ""))

    def set_windows_version(self, exe_name, version):
        """Windows version that Wine reports to one program (by file name),
        e.g. win31, win95, winxp; None goes back to the prefix's default."""
        key = "HKCU\\Software\\Wine\\AppDefaults\\" + exe_name
        if version is None:
            self.reg_delete(key)
        else:
            self.reg_add(key, "Version", version)

    # -- removable drive --

    def drive(self, folder, label=None):
        """Drive A:, a removable drive, with the Linux folder as its disk and
        a volume label when label is given. Returns the RemovableDrive, whose
        remove() leaves the drive empty."""
        if self.disk_drive is None:
            self.disk_drive = RemovableDrive(self, "a")
        self.disk_drive.insert(folder, label)
        return self.disk_drive


class RemovableDrive:
    """A removable drive of the prefix whose "disk" is a Linux folder.

    The label is the file .windows-label in the folder. Wine's mount manager
    reads it when the drive is (re)defined, which the driver does for each
    insert() and eject(), as a disk change would."""

    def __init__(self, bench, letter):
        self.bench = bench
        self.letter = letter.lower().rstrip(":")
        self.folder = None

    @property
    def root(self):
        return self.letter.upper() + ":\\"

    def _define(self, folder):
        self.bench.keeper.request("disk %s %s" % (self.letter,
                                                  _escape(os.path.abspath(folder))), 180)

    def insert(self, folder, label=None):
        os.makedirs(folder, exist_ok=True)
        if label is not None:
            with open(os.path.join(folder, ".windows-label"), "w") as f:
                f.write(label + "\n")
        self._define(folder)
        self.folder = folder

    def eject(self):
        """Leaves the drive pointing nowhere (an empty drive)."""
        self._define(os.path.join(self.bench.work, "no-disk-" + self.letter))
        self.folder = None

    remove = eject


# ---- tests ----

import unittest  # noqa: E402

_current = None


def current():
    """The Bench of this test run (run.py makes it); None outside a run."""
    return _current


def set_current(b):
    global _current
    _current = b


class BenchTestCase(unittest.TestCase):
    """A test case on the run's Bench. self.driver() gives the bench's driver;
    a program still running when the test ends is ended. Run alone, a module
    of such tests makes a Bench of its own."""

    own_bench = None
    # A class that names a work folder gets it as cls.work, made in the
    # bench's work folder before its own set-up runs.
    work_name = None

    @classmethod
    def setUpClass(cls):
        if current() is None:
            BenchTestCase.own_bench = Bench().__enter__()
            set_current(BenchTestCase.own_bench)
            unittest.addModuleCleanup(_close_own_bench)
        if cls.work_name:
            cls.work = os.path.join(current().work, cls.work_name)
            os.makedirs(cls.work, exist_ok=True)

    @property
    def bench(self):
        return current()

    def driver(self):
        d = self.bench.driver()
        self.addCleanup(d.release)
        return d

    def screenshot(self, name):
        """A screenshot of the display into build/e2e/shots/NAME.png."""
        folder = os.path.join(BUILD, "e2e", "shots")
        os.makedirs(folder, exist_ok=True)
        return self.bench.screenshot(os.path.join(folder, name + ".png"))


def _close_own_bench():
    if BenchTestCase.own_bench is not None:
        BenchTestCase.own_bench.__exit__(None, None, None)
        BenchTestCase.own_bench = None
        set_current(None)
