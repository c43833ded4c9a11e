"""sfxbuild's languages on the real stub: every built-in translation kept
by default, one shown on every Windows with --language LL, none with
--language en, a packager's own table with --messages, and the tables that
are refused (a placeholder missing, added or moved, a number unknown or
fixed, a text too long), each named with its message; --messages-template
and --list."""
import os
import struct
import zlib

import sfxtest
from sfxtest import readb, run, tool
from test_resources import resources

RT_RCDATA = 10
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
TAGS = {"de": 0x0407, "fr": 0x040C, "es": 0x040A, "it": 0x0410, "pt-BR": 0x0416, "ru": 0x0419,
        "pl": 0x0415, "ja": 0x0411, "zh-CN": 0x0804, "zh-TW": 0x0404, "ko": 0x0412}


def tables(data):
    """{(name, language): expanded texts} of the RCDATA tables of a file."""
    out = {}
    for (kind, name, language), blob in resources(data).items():
        if kind != RT_RCDATA:
            continue
        length, crc = struct.unpack_from("<II", blob, 0)
        texts = zlib.decompress(blob[8:], -15)
        assert len(texts) == length and zlib.crc32(texts) == crc
        out[(name, language)] = texts.split(b"\0")
    return out


def read_table(path):
    """{number: text} of a table file, as the format reads it."""
    found = {}
    with open(path, encoding="utf-8-sig") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or line.startswith("language "):
                continue
            number, rest = line.split(" ", 1)
            text = rest.strip()
            assert text.startswith('"')
            body = text[1:text.rindex('"')]
            found[int(number)] = body.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")
    return found


class LanguagesTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.real_stub_and_zip("alpha\n")

    def make(self, *args):
        r = self.build(*args, self.zip, stub=self.real_stub)
        self.assertEqual(r.returncode, 0, r.stderr)
        return readb(self.path("out.exe"))

    def listing(self):
        r = run(tool("sfxbuild"), "--list", self.path("out.exe"), encoding="utf-8")
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def table_file(self, text):
        path = self.path("table.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_every_language_by_default(self):
        data = self.make()
        found = tables(data)
        self.assertEqual(sorted(name for name, _ in found), sorted(TAGS.values()))
        german = found[(0x0407, next(l for n, l in found if n == 0x0407))]
        self.assertEqual(german[103].decode(), "&Entpacken")
        line = next(l for l in self.listing().splitlines() if l.startswith("languages: "))
        self.assertTrue(line.startswith("languages: en "), line)
        self.assertTrue(line.endswith(" (the user's Windows language, else English)"), line)
        self.assertEqual(sorted(line.split(" (")[0].split()[2:]), sorted(TAGS))

    def test_one_language_shown_on_every_windows(self):
        data = self.make("--language", "ja")
        self.assertEqual(list(tables(data)), [(1, 0x0411)])
        japanese = read_table(os.path.join(ROOT, "resources", "lang", "ja.txt"))
        self.assertEqual(tables(data)[(1, 0x0411)][103].decode(), japanese[103])
        self.assertIn("language: ja (Japanese), shown on every Windows", self.listing())
        # Tags as Windows' own forms name them.
        for given, langid in [("PT", 0x0416), ("zh-Hant", 0x0404), ("zh-hk", 0x0404), ("zh", 0x0804)]:
            self.assertEqual(list(tables(self.make("--language", given))), [(1, langid)], given)

    def test_english_only(self):
        self.assertEqual(tables(self.make("--language", "en")), {})
        self.assertIn("languages: en (English) only", self.listing())

    def test_unknown_language_is_a_usage_error(self):
        r = self.build("--language", "xx", self.zip, stub=self.real_stub)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--language xx", r.stderr)
        r = self.build("--language", "de", "--messages", self.table_file('5 "x"\n'), self.zip, stub=self.real_stub)
        self.assertEqual(r.returncode, 2)

    def test_packagers_table(self):
        path = self.table_file('\ufeff# Our own words\nlanguage nl 0x0413 "Nederlands"\n'
                               '103 "&Uitpakken"\n'
                               '16 "Het bestand %s bestaat al. Overschrijven?"\n'
                               '30 "Beschadigd: %s: CRC %08lx (verwacht %08lx), 100%% zeker"\n')
        data = self.make("--messages", path)
        found = tables(data)
        self.assertEqual(list(found), [(1, 0)])
        texts = found[(1, 0)]
        self.assertEqual(texts[103].decode(), "&Uitpakken")
        self.assertEqual(texts[16].decode(), "Het bestand %s bestaat al. Overschrijven?")
        # A message that the table leaves out is empty: the stub shows the English one.
        self.assertEqual(texts[22], b"")
        self.assertIn("language: the packager's own messages, shown on every Windows", self.listing())

    def test_bad_tables_are_refused_naming_the_message(self):
        cases = [
            ('16 "Het bestand bestaat al."\n', "message 16 has the placeholders none where the English text has %s"),
            ('1 "Plaats schijf %d in station %d."\n', "message 1 has the placeholders %d %d where the English text has %d %s"),
            ('1 "Station %s: schijf %d"\n', "message 1 has the placeholders %s %d where the English text has %d %s"),
            ('21 "%d bestanden uitgepakt in %s"\n', "message 21 has the placeholders %d %s where the English text has %d"),
            ('17 "Geen map (100% leeg)"\n', "message 17"),
            ('99 "Onbekend"\n', "message 99 is not one of the self-extractor's messages"),
            ('9 "AUTOMATISCH"\n', "message 9 (\"AUTO\") is not translated"),
            ('48 "' + "x" * 64 + '"\n', "message 48 is 64 characters long; it has room for 63"),
            ('5 "ok"\n5 "twice"\n', "message 5 is given twice"),
            ('5 "no end\n', "no closing double quote"),
            ('5 "\\t"\n', "unknown escape"),
            (b'5 "\xff"\n', "not valid UTF-8"),
        ]
        for text, mention in cases:
            with self.subTest(text=text):
                path = self.path("table.txt")
                with open(path, "wb") as f:
                    f.write(text if isinstance(text, bytes) else text.encode())
                r = self.build("--messages", path, self.zip, stub=self.real_stub)
                self.assert_refused(r, mention=mention)
                self.assertEqual(r.returncode, 1)

    def test_template_is_the_english_table_and_builds(self):
        r = run(tool("sfxbuild"), "--messages-template", encoding="utf-8")
        self.assertEqual(r.returncode, 0, r.stderr)
        path = self.table_file(r.stdout)
        template = read_table(path)
        english = read_table(os.path.join(ROOT, "resources", "messages.txt"))
        fixed = {7, 9, 18, 20, 23, 24, 26, 42, 47, 49}
        self.assertEqual(template, {n: t for n, t in english.items() if n not in fixed})
        self.assertIn("sfxbuild --messages", r.stdout)
        data = self.make("--messages", path)
        self.assertEqual(tables(data)[(1, 0)][22].decode(), english[22])


if __name__ == "__main__":
    sfxtest.main()
