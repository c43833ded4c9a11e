"""Names beyond one code page under Wine: self-extracting files built from
archives whose names are marked UTF-8 (as Python's zipfile writes them) or
carry a Unicode Path field, run from a folder with a Japanese name in an
English (code page 1252) and a Japanese (932) locale, into a folder with a
Japanese name given on the command line. The names that Wine
writes on disk (Unix UTF-8 names) must be the archive's names exactly; the
overwrite question names a Japanese file in full characters; a target path
over 260 characters extracts."""

import os
import shutil
import tempfile
import struct
import subprocess
import zipfile
import zlib

import bench
import sfx
from bench import LOCALES, BenchTestCase, IDOK, IDYES


NAMES = [
    "caf\u00e9.txt",                 # composed
    "cafe\u0301.txt",                # decomposed: another name on Windows too
    "\u041f\u0440\u0438\u0432\u0435\u0442.txt",
    "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
    "\u65e5\u672c\u8a9e/\u8868.txt",  # 表 ends in the byte 0x5C in code page 932
    "\u4e2d\u6587.txt",
    "\U0001f389.txt",                # a surrogate pair
]


def files_under(folder):
    """Every file below folder, as a path with '/', the names as on disk."""
    found = []
    for root, _, files in os.walk(folder):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"))
    return sorted(found)


def raw_zip(path, entries):
    """A stored ZIP archive of (stored name bytes, flags, extra, data)."""
    out, central = b"", b""
    for name, flags, extra, data in entries:
        crc = zlib.crc32(data)
        fields = struct.pack("<HHHHHIIIHH", 20, flags, 0, 0, 0x21, crc, len(data), len(data),
                             len(name), len(extra))
        central += (b"PK\1\2" + struct.pack("<H", 20) + fields + struct.pack("<HHHII", 0, 0, 0, 0, len(out))
                    + name + extra)
        out += b"PK\3\4" + fields + name + extra + data
    end = struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(entries), len(entries), len(central),
                      len(out), 0)
    with open(path, "wb") as f:
        f.write(out + central + end)
    return path


def clear_utf8_marks(path):
    """Clears flag bit 11 in every local and central header, as Info-ZIP
    leaves it where no UTF-8 locale is set: raw UTF-8 names, unmarked."""
    data = bytearray(open(path, "rb").read())
    for signature, flags_at in ((b"PK\3\4", 6), (b"PK\1\2", 8)):
        at = data.find(signature)
        while at >= 0:
            data[at + flags_at + 1] &= ~0x08
            at = data.find(signature, at + 4)
    with open(path, "wb") as f:
        f.write(data)
    return path


def unicode_path_field(stored, utf8):
    data = struct.pack("<BI", 1, zlib.crc32(stored)) + utf8
    return struct.pack("<HH", 0x7075, len(data)) + data


class NamesTest(BenchTestCase):
    work_name = "names"

    def build_in_japanese_folder(self, case, archive):
        """case/設定/x.exe built from the archive; the target, named on the
        command line, is case/出力."""
        folder = os.path.join(self.work, case)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "\u8a2d\u5b9a"))
        built = os.path.join(folder, "\u8a2d\u5b9a", "x.exe")
        sfx.build(archive(os.path.join(folder, "a.zip")), built)
        return built, os.path.join(folder, "\u51fa\u529b")

    def extract(self, d, exe, target):
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        self.assertEqual(d.exit_code(120), 0)
        return files_under(target)

    def test_marked_names_in_both_locales(self):
        def archive(path):
            with zipfile.ZipFile(path, "w") as z:
                for name in NAMES:
                    z.writestr(name, name.encode("utf-8"))
            return path

        for locale, code_page in LOCALES:
            with self.subTest(locale=locale):
                d = self.locale_driver(locale, code_page)
                exe, target = self.build_in_japanese_folder("marked-%d" % code_page, archive)
                self.assertEqual(self.extract(d, exe, target), sorted(NAMES))
                for name in NAMES:
                    with open(os.path.join(target, name), "rb") as f:
                        self.assertEqual(f.read(), name.encode("utf-8"))

    def test_folder_and_unmarked_info_zip_archive_in_both_locales(self):
        names = ["caf\u00e9.txt", "\u041f\u0440\u0438\u0432\u0435\u0442.txt",
                 "\u65e5\u672c\u8a9e/\u8868.txt", "\U0001f389.txt"]
        source = os.path.join(self.work, "packaged")
        shutil.rmtree(source, ignore_errors=True)
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(name.encode("utf-8"))
        inputs = {
            "folder": lambda path: source,
            "info-zip": lambda path: clear_utf8_marks(sfx.zip_folder(source, path)),
        }
        for locale, code_page in LOCALES:
            for kind, archive in inputs.items():
                with self.subTest(locale=locale, input=kind):
                    d = self.locale_driver(locale, code_page)
                    exe, target = self.build_in_japanese_folder("%s-%d" % (kind, code_page), archive)
                    self.assertEqual(self.extract(d, exe, target), sorted(names))
                    for name in names:
                        with open(os.path.join(target, name), "rb") as f:
                            self.assertEqual(f.read(), name.encode("utf-8"))

    def test_unicode_path_field_names_an_unmarked_entry(self):
        stored = "caf\u00e9.txt".encode("cp437")
        entries = [
            (stored, 0, unicode_path_field(stored, "caf\u00e9.txt".encode()), b"field"),
            # A field written for another name is passed over: the stored
            # name is read in the likeliest code page (é among plain
            # letters, 1250 first of those that read it so), and stored in
            # UTF-8, so that every locale gets the same name.
            (b"x\xe9y.txt", 0, unicode_path_field(b"other", "\u8868.txt".encode()), b"stale"),
        ]
        for locale, code_page in LOCALES:
            with self.subTest(locale=locale):
                d = self.locale_driver(locale, code_page)
                exe, target = self.build_in_japanese_folder(
                    "field-%d" % code_page, lambda path: raw_zip(path, entries))
                expected = sorted(["caf\u00e9.txt", b"x\xe9y.txt".decode("cp1250")])
                self.assertEqual(self.extract(d, exe, target), expected)

    def test_overwrite_question_names_a_japanese_file(self):
        def archive(path):
            with zipfile.ZipFile(path, "w") as z:
                z.writestr("\u65e5\u672c\u8a9e/\u8868.txt", b"new")
            return path

        for locale, code_page in LOCALES:
            with self.subTest(locale=locale):
                d = self.locale_driver(locale, code_page)
                exe, target = self.build_in_japanese_folder("question-%d" % code_page, archive)
                os.makedirs(os.path.join(target, "\u65e5\u672c\u8a9e"))
                with open(os.path.join(target, "\u65e5\u672c\u8a9e", "\u8868.txt"), "wb") as f:
                    f.write(b"old")
                d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
                box = d.wait_box("already exists", 120)
                self.assertIn("\\\u65e5\u672c\u8a9e\\\u8868.txt already exists", box.message)
                d.click(box, IDYES)
                self.assertEqual(d.exit_code(60), 0)
                with open(os.path.join(target, "\u65e5\u672c\u8a9e", "\u8868.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"new")

    def test_explorer_archive_in_code_page_932_extracts_whole_names(self):
        # Unmarked names in code page 932 from the MS-DOS host, as Windows'
        # compressed folders write them; 表 is 0x95 0x5C, whose second byte
        # read alone would be a backslash.
        names = ["\u8868.txt", "\u8cc7\u6599/\u8868\u793a.txt"]
        entries = [(n.encode("cp932"), 0, b"", n.encode()) for n in names]
        d = self.locale_driver(*LOCALES[0])
        exe, target = self.build_in_japanese_folder("explorer-932", lambda path: raw_zip(path, entries))
        self.assertEqual(self.extract(d, exe, target), sorted(names))

    def test_unmarked_names_as_their_makers_meant(self):
        # KOI8-R and code page 437 names from the MS-DOS host, and a jar
        # that fastjar writes with UTF-8 names unmarked: each extracts
        # under the names its maker meant.
        privet = ["\u041f\u0420\u0418\u0412\u0415\u0422.TXT", "\u043f\u0440\u0438\u0432\u0435\u0442 "
                  "\u043c\u0438\u0440.txt"]
        accents = ["\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4"
                   "\u00c5\u00c9"]
        jar_names = ["Donn\u00e9es/\u00e9t\u00e9.txt", "plain.txt"]
        source = sfx.write_tree(os.path.join(self.work, "jar-source"), {n: n for n in jar_names})

        def jar(path):
            subprocess.run(["fastjar", "-cMf", path, "-C", source, "."], check=True)
            return path
        cases = {
            "koi8-r": (privet, lambda path: raw_zip(path, [(n.encode("koi8_r"), 0, b"", n.encode()) for n in privet])),
            "cp437": (accents, lambda path: raw_zip(path, [(n.encode("cp437"), 0, b"", n.encode()) for n in accents])),
            "fastjar": (jar_names, jar),
        }
        d = self.locale_driver(*LOCALES[0])
        for label, (names, archive) in cases.items():
            with self.subTest(label):
                exe, target = self.build_in_japanese_folder("maker-" + label, archive)
                self.assertEqual(self.extract(d, exe, target), sorted(names))

    def test_entry_that_reaches_a_file_by_its_short_name_is_refused(self):
        # The short names are the ones that Wine gives the files already
        # there; an entry of that name would open them, overwriting on yes.
        def archive(entry_name):
            return lambda path: raw_zip(path, [(entry_name.encode(), 0, b"", b"new")])

        # The folder's path is made of names that are short names already
        # (a random 8-character folder in /tmp, "file", "folder"): Wine
        # finds a made-up short name such as TARS~GEI again by hashing each
        # long name of its folder, and in a crowded /tmp another one can
        # hash alike, so that only the name under test is looked up so.
        top = tempfile.mkdtemp(prefix="", dir="/tmp")
        self.addCleanup(shutil.rmtree, top, True)
        d = self.driver()
        cases = [("file", "longfilename.txt", ""), ("folder", "long folder name", "/inner.txt")]
        for kind, long_name, below in cases:
            with self.subTest(kind):
                work = os.path.join(top, kind)
                os.makedirs(work)
                existing = os.path.join(work, long_name)
                if below:
                    os.makedirs(existing)
                else:
                    with open(existing, "wb") as f:
                        f.write(b"old")
                alias = d.short_name(bench.unix_to_wine(existing)).rsplit("\\", 1)[1]
                self.assertNotEqual(alias.lower(), long_name.lower())
                exe = sfx.build(archive(alias + below)(os.path.join(work, "a.zip")), os.path.join(work, "x.exe"),
                                "--overwrite")
                d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(work))
                box = d.wait_box("short name", 120)
                self.assertIn(alias, box.message)
                self.assertIn('"%s"' % long_name, box.message)
                d.click(box, IDOK)
                self.assertEqual(d.exit_code(60), 2)
                self.assertEqual(sorted(os.listdir(work)), sorted(["a.zip", "x.exe", long_name]))
                if below:
                    self.assertEqual(os.listdir(existing), [])
                else:
                    with open(existing, "rb") as f:
                        self.assertEqual(f.read(), b"old")

    def test_paths_over_260_characters_extract(self):
        names = ["d" * 90 + "/" + "e" * 90 + "/" + "\u8868" * 10 + ".txt", "f" * 150 + "/"]

        def archive(path):
            with zipfile.ZipFile(path, "w") as z:
                for name in names:
                    z.writestr(name, b"" if name.endswith("/") else b"deep")
            return path

        d = self.locale_driver(*LOCALES[0])
        exe, target = self.build_in_japanese_folder("long", archive)
        target = os.path.join(target, "a rather long product folder name", "version 2026.1 build 1234",
                              "and its components")
        self.assertGreater(len(bench.unix_to_wine(target)) + 1 + len(names[0]), 300)
        self.assertEqual(self.extract(d, exe, target), [names[0]])
        self.assertTrue(os.path.isdir(os.path.join(target, names[1])))


if __name__ == "__main__":
    import unittest
    unittest.main()
