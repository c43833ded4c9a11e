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
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
PREFIX = os.environ.get("E2E_PREFIX") or os.path.join(BUILD, "e2e", "wineprefix")
SHOTS_PREFIX = os.path.join(BUILD, "e2e", "shots-prefix")
WINE_FONTS = "/usr/share/wine/fonts"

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

DESKTOP = "1024x768"

# How long one reply of the driver may take beyond the command's own wait.
SLACK = float(os.environ.get("E2E_SLACK", "20"))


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

LOADER32 = "/usr/lib/wine/wine"
BINFMT = "/proc/sys/fs/binfmt_misc"
# qemu before 8 ignores MAP_FIXED_NOREPLACE; Wine's reservation of its 32-bit
# address space then costs about a minute for every process.
QEMU_MIN = 8

_I386_MAGIC = (r"\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0%d\x00\x03\x00")
_I386_MASK = (r"\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff"
              r"\xfe\xff\xff\xff")
# How an i386 entry's magic reads in /proc/sys/fs/binfmt_misc/NAME.
_I386_MAGIC_HEX = "7f454c4601"
_I386_MACHINE_HEX = "0300"


def _run_loader(env=None):
    """Output and exit code of Wine's 32-bit loader run bare; None when the
    kernel refuses to run it at all."""
    try:
        out = subprocess.run([LOADER32, "--version"], capture_output=True, timeout=30,
                             env=env, stdin=subprocess.DEVNULL)
    except OSError:
        return None
    return out.returncode, (out.stdout + out.stderr).decode("utf-8", "replace")


def _runs_wine():
    r = _run_loader()
    return r is not None and r[0] == 0 and r[1].startswith("wine-")


def _qemu_version_text(text):
    m = re.search(r"qemu-i386 version (\d+)\.(\d+)(?:\.(\d+))?", text)
    return tuple(int(n or 0) for n in m.groups()) if m else None


def emulator_in_use():
    """Version of the qemu that the kernel hands 32-bit programs to, None
    when none does. qemu reads its options from the environment too:
    QEMU_VERSION makes it print its version instead of running the program,
    which tells the binary actually registered (an entry with flag F keeps
    the file it was registered with, even after an upgrade replaced it)."""
    r = _run_loader(dict(os.environ, QEMU_VERSION="1"))
    return _qemu_version_text(r[1]) if r else None


def qemu_version(qemu):
    out = subprocess.run([qemu, "--version"], capture_output=True, timeout=30)
    return _qemu_version_text(out.stdout.decode("utf-8", "replace"))


def _i386_entries():
    """binfmt_misc entries that send i386 ELF programs somewhere, with the
    interpreter each names."""
    found = {}
    for name in os.listdir(BINFMT):
        if name in ("register", "status"):
            continue
        try:
            with open(os.path.join(BINFMT, name)) as f:
                text = f.read()
        except OSError:
            continue
        fields = dict(line.split(" ", 1) for line in text.splitlines() if " " in line)
        magic = fields.get("magic", "")
        if magic.startswith(_I386_MAGIC_HEX) and magic[36:40] == _I386_MACHINE_HEX:
            found[name] = fields.get("interpreter", "")
    return found


def ensure_32bit_exec():
    """Makes 32-bit ELF programs (Wine's 32-bit loader) runnable, under a
    qemu recent enough that a Wine process starts in under a second.

    Where the kernel cannot run them itself, binfmt_misc hands them to
    qemu-i386-static (Debian's qemu-user-static, which scripts/setup.sh
    installs from the backports suite). Entries that point at another or an
    older qemu are registered afresh. Registering needs root and lasts until
    the machine restarts."""
    if emulator_in_use() is None and _runs_wine():
        return  # the kernel runs 32-bit programs itself
    qemu = shutil.which("qemu-i386-static")
    if not qemu:
        raise BenchError("this kernel cannot run 32-bit programs and qemu-i386-static "
                         "is missing: run scripts/setup.sh")
    qemu = os.path.realpath(qemu)
    version = qemu_version(qemu)
    if version is None or version[0] < QEMU_MIN:
        raise BenchError("%s is qemu %s; the bench needs qemu %d or later (older ones take "
                         "about a minute to start each Wine process): run scripts/setup.sh, "
                         "which installs it from Debian's backports suite"
                         % (qemu, ".".join(map(str, version or ())) or "of unknown version",
                            QEMU_MIN))
    if not os.path.exists(os.path.join(BINFMT, "register")):
        subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT], check=False)
    entries = _i386_entries()
    if (emulator_in_use() != version
            or any(os.path.realpath(i) != qemu for i in entries.values())):
        _register(qemu, entries)
    in_use = emulator_in_use()
    if in_use != version or not _runs_wine():
        raise BenchError("32-bit programs run under %s after registering %s"
                         % ("qemu " + ".".join(map(str, in_use)) if in_use else "nothing",
                            qemu))


def _register(qemu, old_entries):
    try:
        for name in old_entries:
            with open(os.path.join(BINFMT, name), "w") as f:
                f.write("-1")
        for name, kind in (("qemu-i386", 2), ("qemu-i386-dyn", 3)):
            rule = ":%s:M::%s:%s:%s:F" % (name, _I386_MAGIC % kind, _I386_MASK, qemu)
            with open(os.path.join(BINFMT, "register"), "w") as f:
                f.write(rule)
    except OSError as e:
        raise BenchError("cannot register %s with binfmt_misc (root needed): %s" % (qemu, e))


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

    def __init__(self, bench, log=None, start_timeout=60):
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

    def watch(self, timeout=30):
        """Waits for the end as exit_code does, watching meanwhile for the
        program's visible top-level windows: (exit code, their titles)."""
        r = self.request("watch %d" % int(timeout * 1000), timeout)
        return r["exit"], r["windows"]

    def env(self, name, value=None):
        """Sets an environment variable of the programs started from now
        on; None removes it."""
        self.request("env %s %s" % (name, _escape(value or "")))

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

    def answer(self, window, id, timeout=30):
        """Clicks a button of a box or dialog and waits until the window has
        gone, so that a wait for the next one (maybe with the same text)
        does not find this one."""
        self.click(window, id)
        self.wait_gone(window, timeout)

    def wait_window_held(self, text, id, timeout=30):
        """wait_window, then waits until a control of that window is
        disabled (the dialog's Unzip button during a run) and suspends the
        program there at once, so that gestures posted before resume() reach
        a run still under way, however fast it is. The driver watches the
        control as soon as the window is found: no round trip to the test
        lies between, in which a fast run could end. Only posted actions
        work while it is held: a describe or a wait would block."""
        return Window(self.request("waithold %d %d %s" % (int(timeout * 1000), id, _escape(text)),
                                   timeout))

    def real_input(self, window, *gestures, hold=0, timeout=30):
        """Brings the window to the front and sends real input through the
        system's input queue (SendInput), which goes where a person's would:
        to the control that has the focus, or under the mouse. Gestures:
        "key:VK", "alt:VK" (VK with Alt held), "click:ID" (a left click on a
        control, 0 for the window). With hold (a control id) the program is
        then held as wait_window_held holds it, once that control is
        disabled."""
        self.request("input %d %d %d %s" % (int(timeout * 1000), _hwnd(window), hold,
                                            " ".join(gestures)), timeout)

    def resume(self):
        self.request("resume")

    def press(self, window, id):
        """BM_CLICK on a button: pushes it the way a mouse click does."""
        self.request("press %d %d" % (_hwnd(window), id))

    def set_check(self, window, id, state):
        self.request("check %d %d %d" % (_hwnd(window), id, state))

    def set_text(self, window, id, text):
        """WM_SETTEXT to a control (id 0: the window's title)."""
        self.request("settext %d %d %s" % (_hwnd(window), id, _escape(text)))

    def short_name(self, path):
        """The short (8.3) form of a Windows path, as GetShortPathNameW gives it."""
        return self.request("shortname " + _escape(path))

    def get_text(self, window, id):
        return self.request("gettext %d %d" % (_hwnd(window), id))

    def send(self, window, id, message, wparam=0, lparam=0):
        """SendMessage to a control (id 0: the window itself); its result."""
        return self.request("send %d %d %d %d %d" % (_hwnd(window), id, message, wparam, lparam))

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

    def __init__(self, prefix=PREFIX, verbose=False, desktop=DESKTOP):
        self.prefix = prefix
        # The programs run in Wine's virtual desktop of this size, which
        # draws their frames and title bars as Windows does. Under bare Xvfb
        # (no window manager) Wine waits about 2 s for every window it hides
        # to be withdrawn, which would be most of a test run's time.
        self.desktop = desktop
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
            # The programs run in the C locale, whatever the caller's: Wine
            # takes the UI language (and so the stub's texts) and the code
            # page from it. locale_driver runs one in another.
            for name in ("LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE"):
                self.env.pop(name, None)
            self.env["LANG"] = "C.UTF-8"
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
        # again.
        self._stop_wine()
        if not self._prefix_complete():
            self._make_prefix()
        self._choose_desktop()
        # One driver lives as long as the bench, so that the Wine server and
        # its system processes stay up between tests.
        self.keeper = Driver(self, start_timeout=120)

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
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        log_path = os.path.join(os.path.dirname(self.prefix), "wineboot.log")
        # The output goes to a file: Wine's system processes inherit it and
        # outlive wineboot, so a pipe would never reach its end.
        with open(log_path, "w") as log:
            # In a 64-bit prefix wineboot is a 64-bit program: started
            # through the 64-bit loader it skips the emulated 32-bit one.
            wine = WINE64 if WINEARCH == "win64" else "wine"
            try:
                code = subprocess.run([wine, "wineboot", "-i"], env=self.env, stdout=log,
                                      stderr=log, stdin=subprocess.DEVNULL, timeout=600,
                                      cwd=self.work).returncode
            except subprocess.TimeoutExpired:
                code = "a timeout"
        # wineboot returns before its installation's last processes end;
        # the server ends when they have.
        self._wineserver("-w", 300)
        if not self._prefix_complete():
            raise BenchError("wineboot -i ended with %s and left the prefix half-made, see %s"
                             % (code, log_path))

    def _choose_desktop(self):
        # Read when the first program starts the prefix's desktop, so set
        # before the driver starts.
        if not self.desktop:
            return
        # Wine's 32-bit side does not find the fonts of its data folder here
        # (the caption buttons then show Marlett's letters instead of its
        # glyphs); the prefix's own font folder is searched too.
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        for name in os.listdir(WINE_FONTS) if os.path.isdir(WINE_FONTS) else ():
            if not os.path.exists(os.path.join(fonts, name)):
                shutil.copy(os.path.join(WINE_FONTS, name), fonts)
        key = "HKCU\\Software\\Wine\\Explorer"
        for args in ([key + "\\Desktops", "/v", "Default", "/d", self.desktop],
                     [key, "/v", "Desktop", "/d", "Default"]):
            subprocess.run(["wine", "reg", "add"] + args + ["/f"], env=self.env, cwd=self.work,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60, check=True)
        self._wineserver("-w", 30)

    def _stop_wine(self):
        """Ends every Wine process of the prefix and waits for the server."""
        self._wineserver("-k", 30)
        self._wineserver("-w", 30)

    def _wineserver(self, option, timeout):
        subprocess.run(["wineserver", option], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)

    def driver(self):
        """The bench's driver, with no program of an earlier test running."""
        self.keeper.release()
        return self.keeper

    unix_to_wine = staticmethod(unix_to_wine)

    def screenshot(self, path):
        """The whole Xvfb screen as an image file (ImageMagick's import)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, capture_output=True, timeout=60)
        return path

    # -- registry --
    # The long-lived driver writes the registry itself, with no process of
    # its own for each change.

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


# An English and a Japanese locale and the ANSI code page each gives.
LOCALES = [("en_US.UTF-8", 1252), ("ja_JP.UTF-8", 932)]


def locale_exists(name):
    found = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name.lower().replace("utf-8", "utf8") in [f.lower() for f in found]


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

    def locale_driver(self, locale, code_page, ui_locale="en_US.UTF-8"):
        """A driver of its own whose Wine runs in the Unix locale, which
        gives the program that ANSI code page. Wine takes the UI language
        (and so the stub's own texts) from LC_MESSAGES: English, unless
        ui_locale names another."""
        for name in (locale, ui_locale):
            self.assertTrue(locale_exists(name),
                            "the Unix locale %s is missing (scripts/setup.sh makes it)" % name)
        env = dict(self.bench.env, LANG=locale, LC_CTYPE=locale, LC_MESSAGES=ui_locale)
        d = Driver(types.SimpleNamespace(env=env, work=self.bench.work))
        self.addCleanup(d.close)
        self.assertEqual(d.request("acp"), code_page)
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
