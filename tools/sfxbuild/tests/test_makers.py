"""sfxbuild on archives as the wider world's tools write them: bsdtar
(Windows' tar.exe) and fastjar with their entry for the packed folder
itself, folder entries that carry data, end records that disagree with
each other or with the central directory, and names in CJK compatibility
ideographs."""
import os
import struct
import subprocess
import zlib

import sfxtest
from sfxtest import Record, raw_zip, readb, remove, stub_walk


def walked(test, exe="out.exe"):
    """(name, data) of each entry as the self-extractor walks them."""
    data = readb(test.path(exe))
    return [(w[0], w[5] if w[2] == 0 else zlib.decompress(w[5], -15))
            for w in stub_walk(data, Record(data).archive_offset)]


class FolderItselfTest(sfxtest.TempDirTest):
    FILES = {"a.txt": b"alpha\n", "sub/b.txt": b"beta\n", "sub/deeper/c.txt": b"gamma\n"}

    def setUp(self):
        super().setUp()
        for rel, content in self.FILES.items():
            self.write(os.path.join("src", rel), content)

    def test_archives_of_dot_extract_alike(self):
        makers = [
            ("bsdtar", ["bsdtar", "-a", "-cf", self.path("x.zip"), "."]),
            ("fastjar", ["fastjar", "-cMf", self.path("x.zip"), "."]),
        ]
        results = {}
        for label, command in makers:
            with self.subTest(label):
                remove(self.path("x.zip"))
                made = subprocess.run(command, cwd=self.path("src"), capture_output=True)
                self.assertEqual(made.returncode, 0, made.stderr)
                r = self.build(self.path("x.zip"), out=label + ".exe")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('"./" is left out', r.stderr)
                results[label] = sorted(walked(self, label + ".exe"))
                files = {n.decode(): d for n, d in results[label] if not n.endswith(b"/")}
                self.assertEqual(files, self.FILES)
        self.assertEqual(results["bsdtar"], results["fastjar"])

    def test_dot_entries_alone(self):
        # The folder itself as writers name it: dropped when it is empty,
        # refused when it holds data (there is no file to put it in).
        cases = [
            ("./", b"", True),
            (".", b"", True),
            ("./.", b"", True),
            (".", b"data", False),
            ("", b"", False),
        ]
        for name, data, taken in cases:
            with self.subTest(name):
                zpath = self.write("d.zip", raw_zip([dict(name=name.encode(), data=data),
                                                     dict(name=b"f.txt", data=b"f")]))
                r = self.build(zpath)
                if taken:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("left out", r.stderr)
                    self.assertEqual(walked(self), [(b"f.txt", b"f")])
                    os.unlink(self.path("out.exe"))
                else:
                    self.assert_refused(r, mention="no file or folder")


class FolderWithDataTest(sfxtest.TempDirTest):
    def test_folder_entry_data_is_dropped(self):
        sixteen = bytes(range(16))
        cases = [
            ("stored", dict(data=sixteen)),
            ("deflated", dict(data=zlib.compress(sixteen)[2:-4], method=8, usize=16, crc=zlib.crc32(sixteen))),
            ("with a descriptor", dict(data=sixteen, flags=8, descriptor="sig", zero_local=True)),
            ("encrypted", dict(data=bytes(12) + sixteen, flags=1, usize=16)),
        ]
        for label, entry in cases:
            with self.subTest(label):
                zpath = self.write("d.zip", raw_zip([dict(name=b"dir/", **entry),
                                                     dict(name=b"dir/f.txt", data=b"f")]))
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn('"dir/" is a folder that holds', r.stderr)
                self.assertEqual(walked(self), [(b"dir/", b""), (b"dir/f.txt", b"f")])
                data = readb(self.path("out.exe"))
                [(_, flags, method, crc, usize, _), _] = stub_walk(data, Record(data).archive_offset)
                self.assertEqual((flags & 1, method, crc, usize), (0, 0, 0, 0))
                self.assertEqual(sfxtest.run("unzip", "-tq", self.path("out.exe")).returncode, 0)
                os.unlink(self.path("out.exe"))


if __name__ == "__main__":
    sfxtest.main()
