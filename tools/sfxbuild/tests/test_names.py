"""Names as the packager sees them: stored in UTF-8 with the UTF-8 mark
(flag bit 11) from a folder and from archives of every common writer, read
back as stored, and compared as Windows compares them."""
import io
import os
import struct
import subprocess
import unicodedata
import zipfile
import zlib

import sfxtest
from sfxtest import Record, raw_zip, readb, remove, run, stub_walk

NAMES = ["caf\u00e9.txt", "\u041f\u0440\u0438\u0432\u0435\u0442.txt", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
         "\u65e5\u672c\u8a9e/\u8868.txt", "\u4e2d\u6587.txt", "\U0001f389.txt", "de\u0301compose\u0301.txt",
         "plain.txt"]


def unix(name):
    """An unmarked UTF-8 name as Info-ZIP writes it on Linux."""
    return dict(name=name.encode(), data=b"x", made_by=0x031E)


def unmarked(data):
    """The archive with bit 11 cleared in every header. Info-ZIP's zip marks
    its names only where the machine has an en_US.UTF-8 locale; elsewhere
    it writes the same bytes unmarked, as this makes them."""
    data = bytearray(data)
    p = data.rindex(b"PK\x05\x06")
    count, _, cd_at = struct.unpack_from("<HII", data, p + 10)
    for _ in range(count):
        nlen, elen, clen = struct.unpack_from("<HHH", data, cd_at + 28)
        local, = struct.unpack_from("<I", data, cd_at + 42)
        for at in (cd_at + 8, local + 6):
            struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] & ~0x800)
        cd_at += 46 + nlen + elen + clen
    return bytes(data)


class NamesTest(sfxtest.TempDirTest):
    def stored(self, exe="out.exe"):
        """(name bytes, flag bit 11) of each entry, from the central
        directory as Python's zipfile reads it and from the local headers
        as the self-extractor walks them, which must agree."""
        data = readb(self.path(exe))
        walked = [(w[0], w[1] & 0x800) for w in stub_walk(data, Record(data).archive_offset)]
        with zipfile.ZipFile(self.path(exe)) as z:
            central = [(i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437"), i.flag_bits & 0x800)
                       for i in z.infolist()]
        self.assertEqual(walked, central)
        return central

    def expect(self, names):
        """Each name in UTF-8, marked when it is not plain ASCII; folders too."""
        out = set()
        for n in names:
            parts = n.split("/")
            for i in range(1, len(parts)):
                out.add("/".join(parts[:i]) + "/")
            out.add(n)
        return sorted((n.encode(), 0 if n.isascii() else 0x800) for n in out)

    def build_ok(self, *args, out="out.exe"):
        r = self.build(*args, out=out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_from_a_folder(self):
        for n in NAMES:
            self.write(os.path.join("src", n), n.encode())
        r = self.build_ok(self.path("src"))
        self.assertEqual(sorted(self.stored()), self.expect(NAMES))  # the decomposed name stays decomposed
        self.assertNotIn("guess", r.stderr)
        x = self.path("x")
        self.assertEqual(run("unzip", "-q", "-d", x, self.path("out.exe")).returncode, 0)
        for n in NAMES:
            self.assertEqual(readb(os.path.join(x, n)), n.encode(), n)

    def test_from_info_zip_on_linux(self):
        for n in NAMES:
            self.write(os.path.join("src", n), b"x")
        r = subprocess.run(["zip", "-qr", "../iz.zip", "."], cwd=self.path("src"), capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write("iz.zip", unmarked(readb(self.path("iz.zip"))))
        with zipfile.ZipFile(self.path("iz.zip")) as z:
            self.assertEqual({i.create_system for i in z.infolist()}, {3})
            self.assertFalse(any(i.flag_bits & 0x800 for i in z.infolist()))
        r = self.build_ok(self.path("iz.zip"))
        composed = [unicodedata.normalize("NFC", n) for n in NAMES]
        self.assertEqual(sorted(self.stored()), self.expect(composed))
        for n in composed:  # each guessed name listed once
            if not n.isascii():
                self.assertEqual(r.stderr.count('"%s"' % n), 1, r.stderr)
        self.assertNotIn("plain.txt", r.stderr)

    def test_from_python_zipfile_marked(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for n in NAMES:
                z.writestr(n, b"x")
        r = self.build_ok(self.write("py.zip", buf.getvalue()))
        self.assertEqual(sorted(self.stored()), sorted((n.encode(), 0 if n.isascii() else 0x800) for n in NAMES))
        self.assertNotIn("UTF-8 as read", r.stderr)

    def test_unmarked_names_read_in_a_code_page(self):
        cases = [
            ("437, the likeliest", [], dict(name="caf\u00e9 \u00e6o\u00e5.txt".encode("cp437"), data=b"x"),
             "caf\u00e9 \u00e6o\u00e5.txt", "code page 437"),
            ("--name-encoding 866", ["--name-encoding", "866"],
             dict(name="\u041f\u0440\u0438\u0432\u0435\u0442.txt".encode("cp866"), data=b"x"),
             "\u041f\u0440\u0438\u0432\u0435\u0442.txt", "code page 866"),
            ("932 with a 0x5C trail byte", ["--name-encoding", "932"],
             dict(name="\u8868.txt".encode("cp932"), data=b"x"), "\u8868.txt", "code page 932"),
            ("not UTF-8 from a Unix host", [], dict(name=b"caf\x82.txt", data=b"x", made_by=0x031E),
             "caf\u00e9.txt", "code page 437"),
        ]
        for label, args, entry, name, listed in cases:
            with self.subTest(label):
                if os.path.exists(self.path("out.exe")):
                    os.unlink(self.path("out.exe"))
                r = self.build_ok(*args, self.write("cp.zip", raw_zip([entry])))
                self.assertEqual(self.stored(), [(name.encode(), 0x800)])
                self.assertIn('"%s" (read in %s)' % (name, listed), r.stderr)

    def explorer_zip(self, names, codepage):
        """Names as Windows' compressed folders write them: in the machine's
        DOS code page, unmarked, from the MS-DOS host, folders with '/'."""
        return raw_zip([dict(name=n.encode("cp" + codepage), data=b"" if n.endswith("/") else b"x", made_by=20)
                        for n in names])

    def test_likeliest_dos_code_page_is_used_and_named(self):
        # Realistic names of each script; every one of them alone and all
        # together are read in the code page they were written in.
        cases = {
            "866": ["\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b/",
                    "\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b/\u043e\u0442\u0447\u0451\u0442.doc",
                    "\u041f\u0440\u0438\u0432\u0435\u0442.txt", "\u0432\u0435\u0440\u0430.txt"],
            "932": ["\u30c6\u30b9\u30c8/", "\u30c6\u30b9\u30c8/\u8cc7\u6599.txt", "\u65e5\u672c\u8a9e.txt",
                    "\u30bd\u30d5\u30c8.txt", "\u8868.txt"],
            "437": ["Gr\u00f6\u00dfe.txt", "\u00dcbersicht/\u00c4nderungen.doc", "caf\u00e9.txt"],
            "852": ["Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105.txt", "Dokumenty/\u0142\u00f3d\u017a.txt"],
            "936": ["\u4e2d\u6587.txt", "\u6587\u4ef6/\u62a5\u544a.doc", "\u6570\u636e.txt"],
            "949": ["\ud55c\uad6d\uc5b4.txt", "\ubb38\uc11c/\uc0ac\uc9c4.jpg", "\ubcf4\uace0\uc11c.txt"],
            "950": ["\u6a94\u6848/\u5831\u544a.doc", "\u8cc7\u6599.txt"],
        }
        for cp, names in cases.items():
            for group in [names] + [[n] for n in names if not n.endswith("/")]:
                with self.subTest(cp=cp, names=group):
                    remove(self.path("out.exe"))
                    r = self.build_ok(self.write("ex.zip", self.explorer_zip(group, cp)))
                    self.assertIn("--name-encoding %s\n" % cp, r.stderr)
                    self.assertEqual(sorted(n for n, _ in self.stored() if not n.isascii()),
                                     sorted(n.encode() for n in group if not n.isascii()))

    def test_names_as_other_projects_expect_them(self):
        # Names that other ZIP projects' own tests expect from their
        # archives of unmarked names, each written here in its maker's
        # code page (host 0, as Windows writers leave it); the code page
        # guessed, and the warning naming it.
        privet = ["\u041f\u0420\u0418\u0412\u0415\u0422.TXT", "\u043f\u0440\u0438\u0432\u0435\u0442 "
                  "\u043c\u0438\u0440.txt"]
        folder = "\u041d\u043e\u0432\u0430\u044f \u043f\u0430\u043f\u043a\u0430/"
        cases = [
            ("libarchive cp932", ["\u8868\u3060\u3088/\u4e00\u89a7\u8868\u793a.txt"], "cp932", "code page 932"),
            ("libarchive cp866", privet, "cp866", "code page 866"),
            ("libarchive koi8r", privet, "koi8_r", "code page 20866"),
            ("libarchive utf8_ru2", privet, "utf-8", "UTF-8"),
            ("libzip cp437", ["\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee"
                              "\u00ec\u00c4\u00c5\u00c9"], "cp437", "code page 437"),
            ("jszip local_encoding_in_name",
             [folder, folder + "\u041d\u043e\u0432\u044b\u0439 \u0442\u0435\u043a\u0441\u0442\u043e\u0432"
                               "\u044b\u0439 \u0434\u043e\u043a\u0443\u043c\u0435\u043d\u0442.txt"],
             "cp866", "code page 866"),
            ("KOI8-U", ["\u041f\u0440\u0438\u0432\u0456\u0442.txt"], "koi8_u", "code page 21866"),
            ("Windows 1250", ["Za\u017c\u00f3\u0142\u0107.txt"], "cp1250", "code page 1250"),
            ("Windows 1251", ["\u041f\u0440\u0438\u0432\u0435\u0442.txt"], "cp1251", "code page 1251"),
            ("Windows 1253", ["\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt"], "cp1253", "code page 1253"),
        ]
        for label, names, codec, read in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                entries = [dict(name=n.encode(codec), data=b"" if n.endswith("/") else b"x", made_by=20)
                           for n in names]
                r = self.build_ok(self.write("peer.zip", raw_zip(entries)))
                self.assertEqual(sorted(n for n, _ in self.stored()), sorted(n.encode() for n in names))
                for n in names:
                    self.assertIn('"%s" (read %s)' % (n, ("as " if read == "UTF-8" else "in ") + read), r.stderr)

    def test_jar_from_fastjar(self):
        # fastjar writes UTF-8 names unmarked, from the MS-DOS host.
        names = ["Donn\u00e9es/\u00e9t\u00e9.txt", "plain.txt"]
        for n in names:
            self.write(os.path.join("jar", n), b"x")
        r = run("fastjar", "-cMf", self.path("x.jar"), "-C", self.path("jar"), ".")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.build_ok(self.path("x.jar"))
        self.assertIn("Donn\u00e9es/\u00e9t\u00e9.txt".encode(), [n for n, _ in self.stored()])
        self.assertIn('"Donn\u00e9es/\u00e9t\u00e9.txt" (read as UTF-8)', r.stderr)

    def test_trail_byte_5c_stays_in_its_character(self):
        # 0x95 0x5C is one character in 932; read as 437 it would be "\u00f2\\",
        # a folder "\u00f2" holding ".txt".
        self.assertEqual("\u8868".encode("cp932"), b"\x95\\")
        self.build_ok(self.write("ex.zip", self.explorer_zip(["\u8868.txt", "\u8868/\u8868\u793a.txt"], "932")))
        self.assertEqual(sorted(self.stored()), [("\u8868.txt".encode(), 0x800), ("\u8868/\u8868\u793a.txt".encode(), 0x800)])

    def test_name_encoding_takes_windows_numbers_that_iconv_names_otherwise(self):
        for cp, codec in [("20866", "koi8_r"), ("21866", "koi8_u"), ("28595", "iso8859_5"), ("10007", "mac_cyrillic")]:
            with self.subTest(cp):
                remove(self.path("out.exe"))
                name = "\u041f\u0440\u0438\u0432\u0435\u0442.txt"
                entry = dict(name=name.encode(codec), data=b"x", made_by=20)
                r = self.build_ok("--name-encoding", cp, self.write("k.zip", raw_zip([entry])))
                self.assertEqual(self.stored(), [(name.encode(), 0x800)])
                self.assertIn("(read in code page %s)" % cp, r.stderr)
                self.assertNotIn("likeliest", r.stderr)
        remove(self.path("out.exe"))
        for bad in ["1200", "99999", "koi8-r", "CP866"]:
            with self.subTest(bad):
                r = self.build("--name-encoding", bad, self.path("k.zip"))
                self.assert_refused(r, mention="--name-encoding " + bad)

    def test_compatibility_ideographs_kept_from_unix(self):
        # NFC would turn U+F999 into U+84EE and U+2F800 into U+4E3D; NTFS
        # and other archivers keep them, so only the text around is composed.
        cases = [
            ("alone", "\uf999.txt", "\uf999.txt"),
            ("between decomposed letters", "e\u0301\uf999e\u0301.txt", "\u00e9\uf999\u00e9.txt"),
            ("a mark after one", "\uf999\u0301.txt", "\uf999\u0301.txt"),
            ("outside the BMP", "d/\U0002f800a\u0308", "d/\U0002f800\u00e4"),
            ("a unified ideograph", "\u7e37.txt", "\u7e37.txt"),
        ]
        for label, written, stored in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                entry = dict(name=written.encode(), data=b"x", made_by=0x031E)
                r = self.build_ok(self.write("cjk.zip", raw_zip([entry])))
                self.assertEqual(self.stored(), [(stored.encode(), 0x800)])
                self.assertIn('"%s" (read as UTF-8)' % stored, r.stderr)

    def unicode_path(self, utf8, legacy, crc=None):
        body = struct.pack("<BI", 1, zlib.crc32(legacy) if crc is None else crc) + utf8
        return struct.pack("<HH", 0x7075, len(body)) + body

    def test_unicode_path_field(self):
        utf8 = "\u65e5\u672c.txt".encode()
        field = self.unicode_path(utf8, b"??.txt")
        cases = [("matching", b"??.txt", dict(central_extra=field), utf8, 0x800),
                 ("in both headers", b"??.txt", dict(central_extra=field, local_extra=field), utf8, 0x800),
                 ("stale CRC", b"_.txt", dict(central_extra=self.unicode_path(utf8, b"_.txt", crc=1)), b"_.txt", 0)]
        for label, legacy, extra, name, flag in cases:
            with self.subTest(label):
                if os.path.exists(self.path("out.exe")):
                    os.unlink(self.path("out.exe"))
                self.build_ok(self.write("u.zip", raw_zip([dict(name=legacy, data=b"x", **extra)])))
                self.assertEqual(self.stored(), [(name, flag)])
                if flag:  # the field described the name the entry had
                    with zipfile.ZipFile(self.path("out.exe")) as z:
                        self.assertEqual(z.infolist()[0].extra, b"")
        # Other tools list the directory's name: a local header's field that
        # the directory lacks, or has otherwise, would write a name no
        # lister shows.
        other = self.unicode_path("evil.exe".encode(), b"??.txt")
        for label, extra in [("in the local header only", dict(local_extra=field)),
                             ("another in the directory", dict(local_extra=field, central_extra=other))]:
            with self.subTest(label):
                if os.path.exists(self.path("out.exe")):
                    os.unlink(self.path("out.exe"))
                r = self.build(self.write("u.zip", raw_zip([dict(name=b"??.txt", data=b"x", **extra)])))
                self.assert_refused(r, mention="disagree on the Unicode Path field")

    def test_clashes_as_windows_judges_them(self):
        upper, lower = "\u041f\u0420\u0418\u0412\u0415\u0422.txt", "\u043f\u0440\u0438\u0432\u0435\u0442.txt"
        composed, decomposed = "caf\u00e9.txt", "cafe\u0301.txt"
        marked = lambda n: dict(name=n.encode(), data=b"x", flags=0x800)  # noqa: E731
        refused = [
            ("Cyrillic case", [marked(upper), marked(lower)], "only in case", lower),
            ("Greek case", [marked("\u03a3\u039f\u03a6\u0399\u0391"), marked("\u03c3\u03bf\u03c6\u03b9\u03b1")],
             "only in case", "\u03c3\u03bf\u03c6\u03b9\u03b1"),
            ("composed by the build", [unix(composed), unix(decomposed)], "appears twice", composed),
        ]
        for label, entries, mention, shown in refused:
            with self.subTest(label):
                r = self.build(self.write("c.zip", raw_zip(entries)))
                self.assert_refused(r, mention=mention)
                self.assertIn('"%s"' % shown, r.stderr)  # the name as typed, not escaped bytes
        # NTFS keeps a composed and a decomposed name apart, and the Georgian
        # small and capital letters, which its case table does not pair:
        # two files each.
        georgian = ("\u10d0.txt", "\u1c90.txt")
        for pair in [(composed, decomposed), georgian]:
            with self.subTest(pair=pair):
                self.build_ok(self.write("k.zip", raw_zip([marked(n) for n in pair])))
                self.assertEqual(sorted(self.stored()), sorted((n.encode(), 0x800) for n in pair))
        self.write("f/" + composed, b"1")
        self.write("f/" + decomposed, b"2")
        self.build_ok(self.path("f"), out="f.exe")
        self.assertEqual(len(self.stored("f.exe")), 2)

    def test_marked_names_outside_the_code_page_are_kept(self):
        name = "\u65e5\u672c/\U0001f389.txt"
        self.build_ok(self.write("m.zip", raw_zip([dict(name=name.encode(), data=b"x", flags=0x800)])))
        self.assertEqual(self.stored(), [(name.encode(), 0x800)])
        self.assert_refused(self.build(self.write("bad.zip", raw_zip([dict(name=b"caf\xe9", data=b"x", flags=0x800)])),
                                       out="bad.exe"), out="bad.exe", mention="not valid UTF-8")

    def test_codepage_keeps_code_page_names(self):
        self.write("src/caf\u00e9.txt", b"1")
        self.build_ok("--codepage", "1252", self.path("src"))
        self.assertEqual(self.stored(), [(b"caf\xe9.txt", 0)])
        self.write("src/\u65e5\u672c.txt", b"2")
        self.assert_refused(self.build("--codepage", "1252", self.path("src"), out="j.exe"), out="j.exe",
                            mention="code page 1252")


if __name__ == "__main__":
    sfxtest.main()
