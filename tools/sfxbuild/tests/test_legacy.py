"""sfxbuild on entries of PKZIP 1.x's methods, Shrink (1) and Implode (6),
and 7-Zip's PPMd (98):
decoded and stored again as Deflate, so that the self-extractor walks
exactly what Info-ZIP's unzip extracts from the archive; damaged streams
refused with the entry named.

No tool on this machine writes Implode, and none writes Shrink correctly:
the archives come from the encoders of legacy_methods.py (written here from
PKWARE's application note) and from Free Pascal's zipper unit
(fixtures/fpc_shrink.zip, see fixtures/fpcshrink.pas), each checked with
`unzip -t`, which reads both methods."""
import os
import random
import zlib

import legacy_methods as lm
import sfxtest
from sfxtest import raw_zip, readb, remove, run
from test_makers import walked

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def sample_texts():
    rng = random.Random(31)
    words = [b"shrink", b"implode", b"archive", b"folder", b"tarsel", b"entry"]
    return {
        "words.txt": b" ".join(rng.choice(words) for _ in range(1500)),
        # Enough codes to fill Shrink's table: partial clears.
        "letters.txt": bytes(rng.choice(b"abcdefghijklmnop") for _ in range(30000)),
        "short.txt": b"abababababab",
        "empty.txt": b"",
    }


def legacy_entry(name, data, method, big=True, literals=True):
    packed = lm.shrink(data) if method == 1 else lm.implode(data, big, literals)
    flags = 0 if method == 1 else lm.implode_flags(big, literals)
    return dict(name=name.encode(), data=packed, method=method, flags=flags, crc=zlib.crc32(data),
                usize=len(data), made_by=10)


class LegacyMethodsTest(sfxtest.TempDirTest):
    def unzipped(self, archive):
        """{name: data} as Info-ZIP's unzip extracts the archive."""
        out = self.path("unzipped-" + os.path.basename(archive))
        r = run("unzip", "-o", "-q", archive, "-d", out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return {os.path.relpath(os.path.join(d, f), out): readb(os.path.join(d, f))
                for d, _, files in os.walk(out) for f in files}

    def test_entries_are_stored_again_as_deflate(self):
        texts = sample_texts()
        archives = {"fpc": os.path.join(FIXTURES, "fpc_shrink.zip")}
        entries = [legacy_entry("shrunk/" + n, d, 1) for n, d in texts.items()]
        for big in (False, True):
            for literals in (False, True):
                entries += [legacy_entry("imploded%d%d/%s" % (big, literals, n), d, 6, big, literals)
                            for n, d in texts.items() if n != "letters.txt"]
        archives["here"] = self.write("here.zip", raw_zip(entries))
        for maker, archive in archives.items():
            with self.subTest(maker):
                remove(self.path("out.exe"))
                check = run("unzip", "-t", archive)
                self.assertIn("No errors detected", check.stdout, check.stdout + check.stderr)
                r = self.build(archive)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = {name.decode(): data for name, data in walked(self) if not name.endswith(b"/")}
                self.assertEqual(got, self.unzipped(archive))

    def test_damaged_streams_are_refused_naming_the_entry(self):
        data = sample_texts()["words.txt"]
        shrunk = legacy_entry("s.txt", data, 1)
        imploded = legacy_entry("i.txt", data, 6)

        def changed(entry, **fields):
            return dict(entry, **fields)

        def flip(packed, at):
            return packed[:at] + bytes([packed[at] ^ 0x10]) + packed[at + 1:]

        cases = [
            ("Shrink cut short", changed(shrunk, data=shrunk["data"][:100]), "damaged Shrink data (it ends early)"),
            ("Shrink with a bit changed", changed(shrunk, data=flip(shrunk["data"], 300)), "damaged"),
            # 256 then 3 (9 bits each): no such control code.
            ("Shrink control code 3", changed(shrunk, data=bytes([0x00, 0x07, 0x00]) + bytes(8)),
             "damaged Shrink data (control code 3"),
            ("Shrink starting with a string's code", changed(shrunk, data=bytes([0x01, 0x03]) + bytes(8)),
             "damaged Shrink data (a first code that is not a byte)"),
            ("Implode cut short", changed(imploded, data=imploded["data"][:200]),
             "damaged Implode data (it ends early)"),
            ("Implode with a bit changed", changed(imploded, data=flip(imploded["data"], 400)), "damaged"),
            # A literal tree of one run of 16 values: not the 256 it needs.
            ("Implode tree too short", changed(imploded, data=bytes([0x00, 0xF7]) + bytes(40)),
             "damaged Implode data (a tree with 16 codes of 256)"),
            # 256 literals of 1 bit each: codes that do not fit.
            ("Implode tree over-full", changed(imploded, data=bytes([0x0F]) + bytes([0xF0]) * 16 + bytes(40)),
             "damaged Implode data (a tree whose codes do not fit)"),
        ]
        for label, entry, mention in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build(self.write("bad.zip", raw_zip([entry])))
                self.assert_refused(r, mention='entry "%s": ' % entry["name"].decode())
                self.assertIn(mention, r.stderr)


class PpmdTest(sfxtest.TempDirTest):
    """PPMd (method 98), as 7-Zip writes it: decoded (by libarchive) and
    stored again as Deflate, checked against its CRC-32 and size."""

    def ppmd_zip(self, texts):
        src = self.path("ppmd-src")
        for name, data in texts.items():
            self.write(os.path.join("ppmd-src", name), data)
        archive = self.path("ppmd.zip")
        r = run("7z", "a", "-tzip", "-mm=PPMd", "-bd", "-bso0", archive, ".", cwd=src)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return archive

    def test_entries_are_stored_again_as_deflate(self):
        texts = {n: d for n, d in sample_texts().items()}
        texts["sub/noise.bin"] = random.Random(5).randbytes(5000)
        archive = self.ppmd_zip(texts)
        import zipfile
        with zipfile.ZipFile(archive) as z:
            self.assertIn(98, {i.compress_type for i in z.infolist()})
        r = self.build(archive)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = {name.decode(): data for name, data in walked(self) if not name.endswith(b"/")}
        self.assertEqual(got, texts)

    def test_damage_is_refused_naming_the_entry(self):
        data = sample_texts()["words.txt"]
        with open(self.ppmd_zip({"w.txt": data}), "rb") as f:
            archive = bytearray(f.read())
        at = archive.index(b"w.txt") + 5 + 200  # inside the PPMd data
        central = archive.rindex(b"PK\x01\x02")

        def resize(a):
            for at in (22, central + 24):  # the local header's and the directory's
                a[at:at + 4] = (len(data) + 1).to_bytes(4, "little")
        cases = [("a byte changed", lambda a: a.__setitem__(at, a[at] ^ 0x10)), ("another size", resize)]
        for label, change in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                bad = bytearray(archive)
                change(bad)
                r = self.build(self.write("bad.zip", bytes(bad)))
                self.assert_refused(r, mention='entry "w.txt": ')
                self.assertIn("damaged", r.stderr)

if __name__ == "__main__":
    sfxtest.main()
