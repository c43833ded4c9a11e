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


def closed(entries, end=None, zip64=None, comment=b""):
    """raw_zip's entries closed by hand-made end records: `end` and `zip64`
    change the fields (here, entries, size, offset) that the archive's own
    central directory gives them; zip64=None writes no ZIP64 records."""
    body = raw_zip(entries)[:-22]
    cd_at = struct.unpack_from("<I", raw_zip(entries), len(body) + 16)[0]
    real = dict(here=len(entries), entries=len(entries), size=len(body) - cd_at, offset=cd_at)
    out = body
    if zip64 is not None:
        z = dict(real, **zip64)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, z["here"], z["entries"], z["size"],
                           z["offset"])
        out += struct.pack("<IIQI", 0x07064B50, 0, len(body), 1)
    e = dict(real, **(end or {}))
    return out + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, e["here"], e["entries"], e["size"], e["offset"],
                             len(comment)) + comment


ONE = [dict(name=b"a.txt", data=b"alpha")]
TWO = ONE + [dict(name=b"b.txt", data=b"beta")]
MOST = dict(here=0xFFFF, entries=0xFFFF, size=0xFFFFFFFF, offset=0xFFFFFFFF)


class EndRecordTest(sfxtest.TempDirTest):
    def test_disagreements_are_named(self):
        cases = [
            ("end record 0, ZIP64 end record 1", closed(ONE, dict(here=0, entries=0), {}),
             "disagree on the number of entries (0 and 1)"),
            ("ZIP64 end record says 2 on this disk", closed(ONE, None, dict(here=2)),
             "disagree on the number of entries on this disk (1 and 2)"),
            ("ZIP64 size", closed(ONE, None, dict(size=100)), "disagree on the size of the central directory"),
            ("ZIP64 offset", closed(ONE, None, dict(offset=3)), "disagree on the offset of the central directory"),
            ("ZIP64 says 2 on this disk, 1 in all", closed(ONE, MOST, dict(here=2)), "2 entries on this disk but 1"),
            ("ZIP64 says 2, the directory holds 1", closed(ONE, MOST, dict(here=2, entries=2)),
             "the end records say 2 entries, but the central directory holds 1"),
            ("ZIP64 says 1, the directory holds 2", closed(TWO, MOST, dict(here=1, entries=1)),
             "but the central directory holds more entries"),
            ("says 2, the directory holds 1", closed(ONE, dict(here=2, entries=2)),
             "says 2 entries in 51 bytes, but the central directory holds 1 entry"),
            ("says 1, the directory holds 2", closed(TWO, dict(here=1, entries=1)),
             "but the central directory holds more entries"),
            ("says 2 on this disk, 1 in all", closed(ONE, dict(here=2)), "says 2 entries on this disk but 1 in all"),
            ("size too large", closed(ONE, dict(size=60)), "no central directory record starts there"),
            ("size larger than the file", closed(ONE, dict(size=1000)), "before the start of the archive"),
            ("empty, offset elsewhere", closed([], dict(offset=5)), "puts its central directory at offset 5"),
        ]
        for label, archive, mention in cases:
            with self.subTest(label):
                r = self.build(self.write("e.zip", archive))
                self.assert_refused(r, mention=mention)
                self.assertNotIn("no end-of-central-directory record", r.stderr)

    def test_comment_length_that_does_not_match(self):
        archive = closed(ONE, comment=b"hello")
        cases = [
            ("longer than the file", archive[:-7] + struct.pack("<H", 9) + b"hello", "cut to the 5 bytes"),
            ("shorter than what follows", archive[:-7] + struct.pack("<H", 2) + b"hello", "3 bytes after"),
        ]
        for label, content, mention in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build(self.write("c.zip", content))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(mention, r.stderr)
                self.assertEqual(walked(self), [(b"a.txt", b"alpha")])

    def test_no_entries_is_said(self):
        cases = [
            ("empty archive", closed([])),
            ("empty, with ZIP64 end records", closed([], None, {})),
            ("only the folder itself", closed([dict(name=b"./", data=b"")])),
        ]
        for label, archive in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build(self.write("e.zip", archive))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("no entries to extract", r.stderr)
        self.write("empty/.keep", b"")
        os.unlink(self.path("empty/.keep"))
        r = self.build(self.path("empty"), out="folder.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no entries to extract", r.stderr)


class DamageNamedTest(sfxtest.TempDirTest):
    def test_locator_offset_near_the_top_is_no_overflow(self):
        # The ZIP64 end record is found where it ends, at its locator,
        # whatever offset the locator gives.
        archive = bytearray(closed(ONE, MOST, {}))
        locator = archive.rindex(b"PK\x06\x07")
        struct.pack_into("<Q", archive, locator + 8, 2 ** 64 - 12)
        r = self.build(self.write("l.zip", bytes(archive)))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(walked(self), [(b"a.txt", b"alpha")])

    def test_damage_is_named(self):
        shifted = closed(ONE, dict(offset=len(closed(ONE)) - 22 - 51 + 12))
        masked = raw_zip([dict(name=b"a.txt", data=b"alpha", flags=0x2041)])
        cd_at = masked.index(b"PK\x01\x02")
        # The encrypted directory: its own record in front, then bytes
        # that are no central records.
        encrypted_cd = struct.pack("<II", 0x08064B50, 4) + b"\x8a\x91\x02\xee" + bytes(40)
        encrypted = (masked[:cd_at] + encrypted_cd +
                     struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(encrypted_cd), cd_at, 0))
        only_masked = masked[:cd_at] + bytes(51) + masked[cd_at + 51:]
        # As PKWARE writes it: ZIP64 end records, the classic one at its maximum.
        body = masked[:cd_at] + encrypted_cd
        encrypted_zip64 = (body + struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 62, 62, 0, 0, 1, 1, len(encrypted_cd),
                                              cd_at) +
                           struct.pack("<IIQI", 0x07064B50, 0, len(body), 1) +
                           struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
        cases = [
            ("local offset before the archive", shifted, "local header before the start of the archive"),
            ("encrypted central directory", encrypted, "the central directory is encrypted"),
            ("masked local header", only_masked, "the central directory is encrypted"),
            ("encrypted, with ZIP64 end records", encrypted_zip64, "the central directory is encrypted"),
            ("masked entry in a plain directory", raw_zip([dict(name=b"a.txt", data=b"alpha", flags=0x2000)]),
             "local header's values are masked"),
        ]
        for label, archive, mention in cases:
            with self.subTest(label):
                r = self.build(self.write("d.zip", archive))
                self.assert_refused(r, mention=mention)
                self.assertNotIn("18446744", r.stderr)
                self.assertNotIn("damaged central directory", r.stderr)


if __name__ == "__main__":
    sfxtest.main()
