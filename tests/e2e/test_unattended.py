"""What administrators deploy with, under Wine: switches in any order
after the folder, a password for unattended runs (never logged, and a
failed run leaves no folder it made), a default folder built from
environment variables, and /overwrite:newer over a tree of older and
newer files."""

import os
import shutil
import time

import bench
import sfx
from bench import BenchTestCase

EXIT_DONE, EXIT_FOLDER, EXIT_PASSWORD = 0, 3, 5


def wine(path):
    return bench.unix_to_wine(path)


class UnattendedTest(BenchTestCase):
    work_name = "unattended"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"),
                                 {"a.txt": "alpha\n" * 100, "sub/b.txt": "beta\n" * 5000, "sub/c.txt": "gamma\n"})

    def fresh(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        if os.path.exists(path):
            os.remove(path)
        return path

    def run_quiet(self, exe, tail, expected_exit, env=None):
        """Runs FILE.exe TAIL: no window of the program may appear."""
        d = self.driver()
        for name, value in (env or {}).items():
            d.env(name, value)
            self.addCleanup(d.env, name)
        d.start("%s %s" % (wine(exe), tail))
        self.assertEqual(d.watch(120), (expected_exit, []))

    def log_of(self, path):
        return open(path, encoding="utf-8", newline="").read()

    def test_switches_after_an_unquoted_folder(self):
        exe = sfx.build(self.src, os.path.join(self.work, "order.exe"))
        out, log = self.fresh("order out"), self.fresh("order.log")
        # The folder holds a blank and ends where /log: begins.
        self.run_quiet(exe, "/quiet %s /log:%s" % (wine(out), wine(log)), EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        self.assertIn("folder: %s\r\n" % wine(out), self.log_of(log))
        # After the folder: /overwrite, and /auto as well as /quiet before it.
        with open(os.path.join(out, "a.txt"), "w") as f:
            f.write("changed\n")
        self.run_quiet(exe, "/quiet %s /overwrite /log:%s" % (wine(out), wine(log)), EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        # A quoted folder stays as it is, switches after it are read.
        quoted = self.fresh("quoted -quiet x")
        self.run_quiet(exe, '/quiet "%s" /log:%s' % (wine(quoted), wine(log)), EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, quoted), [])
        self.assertEqual(self.log_of(log).count("start: "), 3)

    def test_password_for_unattended_runs(self):
        password = os.path.join(self.work, "secret.txt")
        with open(password, "w", encoding="utf-8") as f:
            f.write("\ufeffs\u00e9same ouvre-toi\r\nsecond line\r\n")
        exe = sfx.build(self.src, os.path.join(self.work, "aes.exe"), "--password-file", password,
                        "--encryption", "aes256")
        log = self.fresh("password.log")
        # The file form: its first line, a byte-order mark left out.
        out = self.fresh("aes-out")
        self.run_quiet(exe, "/quiet /passwordfile:%s %s /log:%s" % (wine(password), wine(out), wine(log)),
                       EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out), [])
        # The text form, quoted for its blank, under /auto: never logged.
        out2 = self.fresh("aes-out2")
        d = self.driver()
        d.start('%s /auto %s /password:"s\u00e9same ouvre-toi" /log:%s' % (wine(exe), wine(out2), wine(log)))
        self.assertEqual(d.exit_code(60), EXIT_DONE)
        self.assertEqual(sfx.tree_differences(self.src, out2), [])
        # A wrong one fails with 5, asks nothing, and leaves no folder that
        # the run made.
        out3 = os.path.join(self.fresh("aes-new"), "deeper", "out")
        self.run_quiet(exe, "/quiet /password:wrong /log:%s %s" % (wine(log), wine(out3)), EXIT_PASSWORD)
        self.assertFalse(os.path.exists(os.path.join(self.work, "aes-new")))
        # A file that cannot be read: 5, with its name in the log.
        missing = os.path.join(self.work, "no-such-password.txt")
        self.run_quiet(exe, "/quiet /passwordfile:%s /log:%s %s" % (wine(missing), wine(log),
                                                                     wine(self.fresh("aes-out4"))), EXIT_PASSWORD)
        text = self.log_of(log)
        self.assertNotIn("ouvre-toi", text)
        self.assertNotIn("wrong", text)
        self.assertIn("/password:(hidden) /log:", text)
        self.assertIn("error: Incorrect password specified\r\n", text)
        self.assertIn("error: Cannot read the password from %s:" % wine(missing), text)
        self.assertEqual([line for line in text.split("\r\n") if line.startswith("exit code")],
                         ["exit code: 0", "exit code: 0", "exit code: 5", "exit code: 5"])

    def test_default_folder_with_environment_variables(self):
        local = self.fresh("local app data")
        os.makedirs(local)
        log = self.fresh("variables.log")
        exe = sfx.build(self.src, os.path.join(self.work, "peruser.exe"), "--folder", "%LOCALAPPDATA%\\Foo")
        self.run_quiet(exe, "/quiet /log:%s" % wine(log), EXIT_DONE, {"LOCALAPPDATA": wine(local)})
        self.assertEqual(sfx.tree_differences(self.src, os.path.join(local, "Foo")), [])
        self.assertIn("folder: %s\\Foo\r\n" % wine(local), self.log_of(log))
        # A variable that is not set is refused with its name: no folder
        # with a % in it.
        unset = sfx.build(self.src, os.path.join(self.work, "unset.exe"), "--folder", "%TARSEL_NOT_SET%\\Foo")
        self.run_quiet(unset, "/quiet /log:%s" % wine(log), EXIT_FOLDER)
        self.assertIn("error: Cannot unzip to %TARSEL_NOT_SET%\\Foo: the environment variable TARSEL_NOT_SET "
                      "is not set on this computer.\r\n", self.log_of(log))
        self.assertEqual([n for n in os.listdir(self.work) if "%" in n], [])
        # A relative folder is taken from the file's own folder, also when
        # the program is started from another one; the dialog shows it.
        relative = sfx.build(self.src, os.path.join(self.work, "relative.exe"), "--folder", "app\\data")
        d = self.driver()
        d.start(wine(relative), folder=wine(local))
        dialog = d.wait_window(sfx.TITLE + " - relative.exe", 30)
        self.assertEqual(dialog.text(sfx.ID_FOLDER), wine(os.path.join(self.work, "app", "data")))
        d.click(dialog, bench.IDCANCEL)
        self.assertEqual(d.exit_code(30), 1)

    def test_overwrite_only_with_newer_entries(self):
        exe = sfx.build(self.src, os.path.join(self.work, "newer.exe"))
        out, log = self.fresh("newer-out"), self.fresh("newer.log")
        sfx.write_tree(out, {"a.txt": "older\n", "sub/b.txt": "newer\n"})
        now = time.time()
        os.utime(os.path.join(out, "a.txt"), (now - 10 * 86400, now - 10 * 86400))
        os.utime(os.path.join(out, "sub", "b.txt"), (now + 86400, now + 86400))
        self.run_quiet(exe, "/quiet %s /overwrite:newer /log:%s" % (wine(out), wine(log)), EXIT_DONE)
        self.assertEqual(open(os.path.join(out, "a.txt")).read(), "alpha\n" * 100)
        self.assertEqual(open(os.path.join(out, "sub", "b.txt")).read(), "newer\n")
        self.assertEqual(open(os.path.join(out, "sub", "c.txt")).read(), "gamma\n")
        text = self.log_of(log)
        self.assertIn("written: %s\\a.txt\r\n" % wine(out), text)
        self.assertIn("kept, not newer: %s\\sub\\b.txt\r\n" % wine(out), text)
        self.assertIn("result: 2 file(s) unzipped successfully, 1 file(s) already up to date\r\n", text)
        # Built with --overwrite newer, the same without the switch.
        built = sfx.build(self.src, os.path.join(self.work, "newer-built.exe"), "--overwrite", "newer")
        os.utime(os.path.join(out, "a.txt"), (now - 10 * 86400, now - 10 * 86400))
        self.run_quiet(built, "/quiet %s" % wine(out), EXIT_DONE)
        self.assertEqual(open(os.path.join(out, "sub", "b.txt")).read(), "newer\n")


if __name__ == "__main__":
    import unittest
    unittest.main()
