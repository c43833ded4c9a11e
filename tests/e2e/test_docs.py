"""The commands that the README and docs/ show, run as they stand: every
line `$ COMMAND` of a ```console block, in order, in a scratch folder where
build/ and samples/ are the repository's. A command whose first word names
a .exe of the scratch folder runs under Wine (its C:\\ is the prefix's
drive); every other runs on the host. Each must succeed (exit code 0), so
a document that shows an option or a switch that no longer works fails
here."""

import glob
import os
import re
import shutil
import subprocess

import bench
from bench import BenchTestCase

DOCUMENTS = [os.path.join(bench.ROOT, "README.md")] + sorted(glob.glob(os.path.join(bench.ROOT, "docs", "*.md")))


def shown_commands(path):
    """The commands of the document's console blocks, in order."""
    text = open(path, encoding="utf-8").read()
    commands = []
    for block in re.findall(r"^```console\n(.*?)^```", text, flags=re.S | re.M):
        commands += [line[2:] for line in block.splitlines() if line.startswith("$ ")]
    return commands


class DocsTest(BenchTestCase):
    work_name = "docs"

    def scratch(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for shared in ("build", "samples"):
            os.symlink(os.path.join(bench.ROOT, shared), os.path.join(folder, shared))
        return folder

    def drive_c(self):
        return os.path.join(self.bench.prefix, "drive_c")

    def run_under_wine(self, folder, command):
        program, _, tail = command.partition(" ")
        d = self.driver()
        d.start("%s %s" % (bench.unix_to_wine(os.path.join(folder, program)), tail))
        self.assertEqual(d.watch(120), (0, []), command)

    def remove_from_drive_c(self, commands):
        """What the commands write into C:\\, named there; true when all of it
        was there to remove."""
        found = True
        for written in set(re.findall(r"C:\\([^\s\\]+)", "\n".join(commands))):
            target = os.path.join(self.drive_c(), written)
            if os.path.isdir(target):
                shutil.rmtree(target)
            elif os.path.exists(target):
                os.remove(target)
            else:
                found = False
        return found

    def test_every_shown_command_runs(self):
        self.assertTrue(shown_commands(DOCUMENTS[0]), "the README shows no command")
        for document in DOCUMENTS:
            commands = shown_commands(document)
            if not commands:
                continue
            name = os.path.basename(document)
            with self.subTest(document=name):
                folder = self.scratch(name)
                self.remove_from_drive_c(commands)
                for command in commands:
                    if re.match(r"^[\w.-]+\.exe\b", command):
                        self.run_under_wine(folder, command)
                    else:
                        result = subprocess.run(command, shell=True, cwd=folder, capture_output=True, text=True)
                        self.assertEqual(result.returncode, 0, "%s\n%s" % (command, result.stderr))
                self.assertTrue(self.remove_from_drive_c(commands), "%s: not everything was written" % name)
