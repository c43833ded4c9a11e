"""What a downloaded self-extracting file may trust on the user's machine,
under Wine: the mark of the web that it passes on to what it unpacks, and
libraries taken from the system folder only, never from the folder it was
downloaded to."""

import os
import shutil
import types

import bench
import sfx
from bench import BenchTestCase, IDCANCEL, IDOK

FILES = ["a.txt", os.path.join("sub", "b.txt")]
# The libraries that the common controls bring: the stub loads them from
# the system folder only.  version.dll is left out: Wine's own user32.dll
# imports it, so under Wine a planted version.dll is taken by the loader
# for USER32 (which the stub imports, a known DLL on Windows, whose
# Windows form does not import it) before any of the stub's code runs.
PLANTED = ["uxtheme.dll", "comctl32.dll"]


class TrustTest(BenchTestCase):
    work_name = "trust"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"), {name: "text of %s\n" % name for name in FILES})

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def run_auto(self, d, exe, out):
        d.start("%s /auto %s" % (bench.unix_to_wine(exe), bench.unix_to_wine(out)))
        self.assertEqual(d.exit_code(60), 0)

    # Under Wine a stream is a file named FILE:Zone.Identifier beside FILE.
    # The own stream in the forms that Windows' reader takes, and one that
    # is there but cannot be read (a folder of its name), which marks too.
    def test_zone_passed_on_to_every_unpacked_file(self):
        folder = self.fresh("zone")
        exe = sfx.build(self.src, os.path.join(folder, "setup.exe"))
        expected = "[ZoneTransfer]\r\nZoneId=%d\r\nReferrerUrl=" + bench.unix_to_wine(exe) + "\r\n"
        plain = "[ZoneTransfer]\r\nZoneId=%d\r\nHostUrl=https://example.org/setup.exe\r\n"
        cases = [(str(zone), (plain % zone).encode(), zone if zone >= 3 else None) for zone in range(5)]
        cases += [
            ("none", None, None),
            ("NUL after the value", b"[ZoneTransfer]\r\nZoneId=3\0\r\n", 3),
            ("UTF-16", (plain % 3).encode("utf-16"), 3),
            ("after 1,024 bytes", b"[ZoneTransfer]\r\nHostUrl=" + b"h" * 3000 + b"\r\nZoneId=4\r\n", 4),
            ("sign", b"[ZoneTransfer]\r\nZoneId=+3\r\n", 3),
            ("leading number", b"[ZoneTransfer]\r\nZoneId=3garbage\r\n", 3),
            ("unreadable", "folder", 3),
        ]
        d = self.driver()
        stream = exe + ":Zone.Identifier"
        for label, text, zone in cases:
            with self.subTest(label):
                shutil.rmtree(stream, ignore_errors=True)
                if os.path.exists(stream):
                    os.remove(stream)
                if text == "folder":
                    os.makedirs(stream)
                elif text is not None:
                    with open(stream, "wb") as f:
                        f.write(text)
                out = self.fresh("zone-out")
                self.run_auto(d, exe, out)
                for name in FILES:
                    with open(os.path.join(out, name)) as f:
                        self.assertEqual(f.read(), "text of %s\n" % name)
                written = sorted(os.path.relpath(os.path.join(r, n), out)
                                 for r, _, names in os.walk(out) for n in names)
                if zone:
                    self.assertEqual(written, sorted(FILES + [n + ":Zone.Identifier" for n in FILES]))
                    for name in FILES:
                        with open(os.path.join(out, name + ":Zone.Identifier"), newline="") as f:
                            self.assertEqual(f.read(), expected % zone)
                else:
                    self.assertEqual(written, sorted(FILES))
        shutil.rmtree(stream, ignore_errors=True)

    def plant(self, folder):
        for name in PLANTED:
            shutil.copy(bench.find_binary(os.path.join("planted", name)), folder)

    def loaded(self, folder):
        return sorted(n[:-len(".loaded")] for n in os.listdir(folder) if n.endswith(".loaded"))

    def test_planted_libraries_are_never_loaded(self):
        folder = self.fresh("planted")
        self.plant(folder)
        # A driver of its own, whose programs take these libraries from a
        # program's folder where Wine otherwise takes its own: Wine's loader
        # reads the overrides from the Unix environment that the driver
        # passes on to them.
        overrides = self.bench.env["WINEDLLOVERRIDES"] + ";uxtheme,version,comctl32=n,b"
        env = dict(self.bench.env, WINEDLLOVERRIDES=overrides)
        d = bench.Driver(types.SimpleNamespace(env=env, work=self.bench.work))
        self.addCleanup(d.close)

        # The control: a program that looks in its own folder first takes
        # each planted library (which then refuses to load).
        probe = shutil.copy(bench.find_binary("probe.exe"), folder)
        d.start("%s load %s" % (bench.unix_to_wine(probe), " ".join(PLANTED)))
        self.assertEqual(d.exit_code(60), 0)
        self.assertEqual(self.loaded(folder), sorted(PLANTED))
        for name in PLANTED:
            os.remove(os.path.join(folder, name + ".loaded"))

        # The self-extractor beside them: its dialog, Unzip and the result.
        exe = sfx.build(self.src, os.path.join(folder, "setup.exe"))
        out = self.fresh("planted-out")
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - setup.exe", 30)
        d.set_text(dialog, sfx.ID_FOLDER, bench.unix_to_wine(out))
        d.click(dialog, IDOK)
        done = d.wait_box("unzipped successfully", 60)
        d.click(done, IDOK)
        d.click(dialog, IDCANCEL)  # Close
        self.assertEqual(d.exit_code(30), 0)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        self.assertEqual(self.loaded(folder), [])
