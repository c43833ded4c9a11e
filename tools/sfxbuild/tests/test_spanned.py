"""Spanned sets: volumes laid out so that the self-extractor, reading them
strictly in order, finds every entry whole; both .ZIP and .EXE volumes."""
import os
import re
import subprocess
import struct
import zipfile
import zlib

import sfxtest
from sfxtest import FLAGS, Record, readb, run, stub_region_crc


class VolumeReader:
    """The self-extractor's view of a spanned set: reads go to the current
    volume only; a short read of a signature or a header moves on to the
    next volume; entry data continues there; names, extra fields,
    encryption headers and descriptors must not cross a volume end."""

    def __init__(self, volumes):
        self.volumes, self.disk, self.pos = volumes, 0, 0
        self.disks_asked = 1

    def read(self, n):
        v = self.volumes[self.disk]
        b = v[self.pos:self.pos + n]
        self.pos += len(b)
        return b

    def next_volume(self):
        self.disk += 1
        assert self.disk < len(self.volumes), "asked for a disk beyond the set"
        self.pos = 0
        self.disks_asked += 1

    def exact(self, n, what):
        b = self.read(n)
        assert len(b) == n, "%s crosses the end of volume %d" % (what, self.disk + 1)
        return b

    def skip(self, n, what):
        assert self.pos + n <= len(self.volumes[self.disk]), "%s crosses the end of volume %d" % (
            what, self.disk + 1)
        self.pos += n

    def data(self, n):
        out = b""
        while n > 0:
            want = min(n, 2048)
            b = self.read(want)
            if len(b) < want:
                self.next_volume()
                if not b:
                    b = self.read(want)
            n -= len(b)
            out += b
        return out

    def walk(self, password=None):
        entries = {}
        while True:
            sig = self.read(4)
            if len(sig) < 4:
                self.next_volume()
                sig = self.exact(4, "a signature")
            if sig == b"PK\x03\x04":
                h = self.read(26)
                if len(h) < 26:
                    self.next_volume()
                    h = self.exact(26, "a local header")
                (_, flags, method, mtime, _, crc, csize, usize, nlen, elen) = struct.unpack("<HHHHHIIIHH", h)
                name = self.exact(nlen, "a name")
                self.skip(elen, "an extra field")
                if flags & 1:
                    head = self.exact(12, "an encryption header")
                    d = zipfile._ZipDecrypter(password)
                    assert d(head)[11] == ((mtime >> 8) if flags & 8 else crc >> 24)
                    raw = d(self.data(csize - 12))
                else:
                    raw = self.data(csize)
                if flags & 8:
                    self.skip(16, "a data descriptor")
                plain = zlib.decompress(raw, -15) if method == 8 else raw
                assert zlib.crc32(plain) & 0xFFFFFFFF == crc and len(plain) == usize, name
                entries[name] = plain
            elif sig == b"PK\x01\x02":
                return entries
            elif sig == b"PK\x05\x06":
                raise AssertionError("end record reached before the central directory")
            # the spanning signature and anything else are passed over


class SpannedTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.files = {
            "big.bin": os.urandom(150_000),
            "text.txt": b"some text that compresses\n" * 4000,
            "dir/small.txt": b"small",
            "dir/zero": b"",
        }
        for name, content in self.files.items():
            self.write(os.path.join("src", name), content)
        os.makedirs(self.path("src", "emptydir"))
        r = run("zip", "-q", "-r", "-s", "64k", self.path("split.zip"), ".", cwd=self.path("src"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(self.path("split.z01")))
        os.makedirs(self.path("dist"))

    def volumes(self, stdout, exe_volumes):
        """The volume files per disk from the tool's report, as the stub
        reads them."""
        disks = re.findall(r'^disk (\d+)  label "(PKBACK# \d{3})": (.*)$', stdout, re.M)
        self.assertEqual([int(d) for d, _, _ in disks], list(range(1, len(disks) + 1)))
        for d, label, _ in disks:
            self.assertEqual(label, "PKBACK# %03d" % int(d))
        exe = self.path("dist", "setup.exe")
        volumes, disk_files = [], []
        for d, _, files in disks:
            paths = files.split(", ")
            disk_files.append(paths)
            ext = ".EXE" if exe_volumes else ".ZIP"
            vol = [p for p in paths if p.endswith(ext) or (int(d) == 1 and exe_volumes)]
            self.assertEqual(len(vol), 1, paths)
            for p in paths:
                self.assertEqual(os.path.basename(p).lower(), "setup" + (".exe" if p == exe else ext.lower()))
            data = readb(vol[0])
            volumes.append(data[Record(data).archive_offset:] if vol[0] == exe else data)
        return volumes, disk_files

    def check_set(self, args, exe_volumes, volume_size, source="split.zip", password=None, min_disks=3):
        r = run(sfxtest.tool("sfxbuild"), "-o", self.path("dist", "setup.exe"), "--stub", self.stub,
                "--spanned", *args, self.path(source))
        self.assertEqual(r.returncode, 0, r.stderr)
        exe = readb(self.path("dist", "setup.exe"))
        rec = Record(exe)
        want = FLAGS["spanned"] | FLAGS["crc_from_sections"] | FLAGS["utf8_texts"] | \
            (FLAGS["exe_volumes"] if exe_volumes else 0)
        self.assertEqual(rec.flags & ~FLAGS["encrypted"], want)
        self.assertEqual(rec.stub_crc, stub_region_crc(exe))
        self.assertEqual(rec.total_size, sum(len(c) for c in self.files.values()))
        self.assertEqual(rec.texts(exe), [b""] * 5)
        volumes, disk_files = self.volumes(r.stdout, exe_volumes)
        self.assertGreaterEqual(len(volumes), min_disks)
        for paths in disk_files:
            self.assertLessEqual(sum(os.path.getsize(p) for p in paths), volume_size, paths)
        self.assertEqual(volumes[0][:4], b"PK\x07\x08")
        reader = VolumeReader(volumes)
        got = reader.walk(password)
        expect = {n.encode(): c for n, c in self.files.items()}
        self.assertEqual({n: c for n, c in got.items() if not n.endswith(b"/")}, expect)
        if os.path.isdir(self.path("src", "emptydir")) and source != "s.zip":
            self.assertIn(b"emptydir/", got)
        # The central directory and end record describe the set: each
        # header's disk and offset find its local header.
        last = volumes[-1] if not (exe_volumes and len(volumes) == 1) else exe
        end = last.rfind(b"PK\x05\x06")
        this_disk, cd_disk, _, total, cd_size, cd_off = struct.unpack_from("<HHHHII", last, end + 4)
        self.assertEqual(this_disk, len(volumes) - 1)
        files = [exe if (k == 0 and exe_volumes) else v for k, v in enumerate(volumes)]
        joined = b"".join(files[cd_disk:])
        cd = joined[cd_off:]
        p = 0
        for _ in range(total):
            self.assertEqual(cd[p:p + 4], b"PK\x01\x02")
            nlen, elen, clen, disk = struct.unpack_from("<HHHH", cd, p + 28)
            local = struct.unpack_from("<I", cd, p + 42)[0]
            self.assertEqual(files[disk][local:local + 4], b"PK\x03\x04")
            p += 46 + nlen + elen + clen
        return reader

    def test_zip_volumes_from_a_split_archive(self):
        reader = self.check_set([], False, 65536)
        self.assertEqual(reader.disks_asked, len(reader.volumes))

    def test_exe_volumes_at_several_sizes(self):
        # Different sizes put volume ends at different places: inside data,
        # between records, just before a descriptor.
        for size in (40_000, 47_123, 65_536):
            with self.subTest(size):
                self.check_set(["--exe-volumes", "--volume-size", str(size)], True, size)

    def test_zip_volumes_from_a_streamed_encrypted_folder(self):
        pw = self.write("pw", b"pass")
        self.check_set(["--volume-size", "30000", "--password-file", pw], False, 30000,
                       source="src", password=b"pass")

    def streamed_fixture(self, first_size):
        """Three stored, encrypted entries written by Info-ZIP to a pipe, so
        each has a data descriptor; returns (local header length, data length)
        of the first."""
        self.files = {"a.bin": os.urandom(first_size), "b.bin": os.urandom(900), "c.bin": os.urandom(50)}
        src = self.path("s%d" % first_size)
        for name, content in self.files.items():
            self.write(os.path.join(src, name), content)
        with open(self.path("s.zip"), "wb") as f:
            p1 = subprocess.Popen(["zip", "-q", "-X", "-0", "-P", "pw", "-", "a.bin", "b.bin", "c.bin"],
                                  cwd=src, stdout=subprocess.PIPE)
            p2 = subprocess.Popen(["cat"], stdin=p1.stdout, stdout=f)
            p1.stdout.close()
            self.assertEqual((p1.wait(), p2.wait()), (0, 0))
        data = readb(self.path("s.zip"))
        flags, nlen, elen = struct.unpack_from("<H", data, 6)[0], *struct.unpack_from("<HH", data, 26)
        self.assertEqual(flags & 9, 9)
        return 30 + nlen + elen, first_size + 12

    def test_volume_ends_at_awkward_places(self):
        stub = readb(self.stub)
        archive_offset = sfxtest.align(len(stub), 0x200) + 5
        exe_size = sfxtest.align(archive_offset, 0x200)
        head, _ = self.streamed_fixture(1)
        # (label, exe volumes, size of a.bin, volume size from (header, data lengths))
        cases = [
            ("descriptor would cross", False, 1000, lambda h, d: exe_size + 4 + h + d + 8),
            ("encryption header would cross", False, 1000, lambda h, d: exe_size + 4 + h + 6),
            # data ends 8 bytes before the file alignment of volume 1
            ("padding after volume 1", True, 4096 - 8 - archive_offset - 4 - head - 12,
             lambda h, d: 4096 + 100),
        ]
        for label, exe_volumes, size, volume_size in cases:
            with self.subTest(label):
                head, data = self.streamed_fixture(size)
                if exe_volumes:
                    self.assertEqual(archive_offset + 4 + head + data, 4096 - 8, "fixture off")
                vs = volume_size(head, data)
                self.check_set(["--volume-size", str(vs)] + (["--exe-volumes"] if exe_volumes else []),
                               exe_volumes, vs, source="s.zip", password=b"pw", min_disks=2)

    def test_refusals(self):
        plain = self.path("plain.zip")
        run("zip", "-q", "-r", plain, ".", cwd=self.path("src"))
        cases = [
            ("no volume size for a plain zip", ["--spanned", plain], "--volume-size"),
            ("volume too small for the stub", ["--spanned", "--volume-size", "2048", self.path("split.zip")], "disk 1"),
            ("exe volumes without --spanned", ["--exe-volumes", plain], "--spanned"),
        ]
        for label, args, mention in cases:
            with self.subTest(label):
                r = run(sfxtest.tool("sfxbuild"), "-o", self.path("dist", "setup.exe"), "--stub", self.stub, *args)
                self.assert_refused(r, out=os.path.join("dist", "setup.exe"), mention=mention)
                self.assertEqual(os.listdir(self.path("dist")), [])
        r = run(sfxtest.tool("sfxbuild"), "-o", self.path("dist", "setup"), "--stub", self.stub,
                "--spanned", self.path("split.zip"))
        self.assert_refused(r, out=os.path.join("dist", "setup"), mention="extension")


if __name__ == "__main__":
    sfxtest.main()
