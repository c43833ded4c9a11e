"""What sfxbuild builds starts and extracts under Wine at any size it accepts:
a payload over 2 GiB, and an archive that it had to rewrite (bzip2, LZMA and
ZIP64 records, bytes after the end record)."""

import importlib.util
import os
import zipfile

import bench
import sfx
from bench import BenchTestCase, IDCANCEL


def sfxbuild_test_helpers():
    """sfxbuild's own test helpers, loaded by their path (the folder also
    holds modules named like this bench's)."""
    path = os.path.join(bench.ROOT, "tools", "sfxbuild", "tests", "sfxtest.py")
    found = importlib.util.spec_from_file_location("sfxtest", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


sparse_stored_zip = sfxbuild_test_helpers().sparse_stored_zip


class LargeTest(BenchTestCase):
    work_name = "large"

    def remove_afterwards(self, path):
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        return path

    def test_payload_over_2_gib_starts(self):
        # An entry holds less than 2 GiB (the stub counts its data in a
        # signed 32-bit number); two make the payload larger.
        size = 2 * ((1 << 30) + (32 << 20))
        zpath = self.remove_afterwards(os.path.join(self.work, "zeros.zip"))
        sparse_stored_zip(zpath, [(b"zeros1.bin", size // 2), (b"zeros2.bin", size // 2)])
        exe = self.remove_afterwards(os.path.join(self.work, "large.exe"))
        sfx.build(zpath, exe, "--quiet")
        os.unlink(zpath)
        self.assertGreater(os.path.getsize(exe), size)
        d = self.driver()
        d.start(bench.unix_to_wine(exe))
        dialog = d.wait_window(sfx.TITLE + " - large.exe", 300)
        self.assertEqual(dialog.text(sfx.ID_STATUS), "")
        # Closed without a run: cancelled.
        d.click(dialog, IDCANCEL)
        self.assertEqual(d.exit_code(300), 1)

    def test_rewritten_archive_extracts_identical(self):
        source = os.path.join(self.work, "source")
        contents = {
            "bzip2.txt": b"compressed with bzip2\n" * 3000,
            os.path.join("sub", "zip64.bin"): os.urandom(70000),
            os.path.join("sub", "lzma.txt"): b"compressed with LZMA\n" * 2000,
        }
        for rel, data in contents.items():
            os.makedirs(os.path.dirname(os.path.join(source, rel)), exist_ok=True)
            with open(os.path.join(source, rel), "wb") as f:
                f.write(data)
        archive = os.path.join(self.work, "rewritten.zip")
        methods = [zipfile.ZIP_BZIP2, zipfile.ZIP_DEFLATED, zipfile.ZIP_LZMA]
        with zipfile.ZipFile(archive, "w") as z:
            for (rel, data), method in zip(contents.items(), methods):
                info = zipfile.ZipInfo(rel.replace(os.sep, "/"), (2020, 5, 17, 12, 30, 0))
                info.compress_type = method
                with z.open(info, "w", force_zip64=method == zipfile.ZIP_DEFLATED) as f:
                    f.write(data)
        with open(archive, "ab") as f:
            f.write(b"bytes after the end record" * 10)
        exe = sfx.build(archive, os.path.join(self.work, "rewritten.exe"))
        target = os.path.join(self.work, "rewritten-out")
        d = self.driver()
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        self.assertEqual(d.exit_code(600), 0)
        self.assertEqual(sfx.tree_differences(source, target), [])
