"""stubpatch and sfxbuild on ZIP archives: layout, record, self-check CRC,
PE headers, and the refusals."""
import os
import shutil
import struct
import subprocess
import zipfile
import zlib

import sfxtest
from sfxtest import FLAGS, Pe, Record, align, make_pe, raw_zip, readb, remove, run, stub_region_crc, tool


class StubPatchTest(sfxtest.TempDirTest):
    def test_records_entry_point_and_nothing_else(self):
        before = make_pe(self.stub, entry=0x1234)
        r = run(tool("stubpatch"), self.stub)
        self.assertEqual(r.returncode, 0, r.stderr)
        after = readb(self.stub)
        rec = Record(after)
        self.assertEqual(rec.entry_point, 0x1234)
        self.assertEqual(rec.complete, 0)
        # The load-config directory names the load configuration in .data.
        directory = Pe(after).opt + 96 + 8 * 10
        self.assertEqual(struct.unpack_from("<II", after, directory), (0x2000 + sfxtest.LOAD_CONFIG_AT, 72))
        diff = [i for i in range(len(before)) if before[i] != after[i]]
        self.assertTrue(all(rec.at + 54 <= i < rec.at + 58 or directory <= i < directory + 8 for i in diff), diff)
        self.assertEqual(len(before), len(after))

    def test_source_date_epoch_is_the_time_stamp(self):
        make_pe(self.stub, entry=0x1234)
        r = run(tool("stubpatch"), self.stub, epoch=1_700_000_000)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(Pe(readb(self.stub)).timestamp, 1_700_000_000)

    def test_refusals_leave_the_file_unchanged(self):
        cases = [
            ("no record", dict(record=False)),
            ("marker twice", dict(marker_twice=True)),
            ("completed", dict(complete=0xFFFF)),
            ("no load configuration", dict(load_configs=0)),
            ("load configuration twice", dict(load_configs=2)),
        ]
        for label, kw in cases:
            with self.subTest(label):
                before = make_pe(self.stub, **kw)
                r = run(tool("stubpatch"), self.stub)
                self.assertNotEqual(r.returncode, 0)
                self.assertTrue(r.stderr.strip())
                self.assertEqual(readb(self.stub), before)
        with open(self.stub, "wb") as f:
            f.write(b"not an executable at all" * 10)
        self.assertNotEqual(run(tool("stubpatch"), self.stub).returncode, 0)


class BuildTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.files = {"a.txt": b"hello world\n" * 100, "sub/b.bin": os.urandom(3000),
                      "sub/empty": b""}
        src = self.path("src")
        for name, content in self.files.items():
            self.write(os.path.join("src", name), content)
        os.makedirs(self.path("src", "emptydir"))
        self.zip = self.path("in.zip")
        r = run("zip", "-q", "-r", self.zip, ".", cwd=src)
        self.assertEqual(r.returncode, 0, r.stderr)

    def read_out(self, out="out.exe"):
        return readb(self.path(out))

    def test_result_is_a_zip_with_the_record_filled(self):
        r = self.build("--folder", "C:\\Target", "--prompt", "Go on?", "--ask", "yes-no",
                       "--caption", "My Setup", "--info", "About this", self.zip)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = self.path("out.exe")
        t = run("unzip", "-t", out)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
        with zipfile.ZipFile(out) as z:
            self.assertIsNone(z.testzip())
            for name, content in self.files.items():
                self.assertEqual(z.read(name), content)
            total = sum(i.file_size for i in z.infolist())
        data = self.read_out()
        stub = readb(self.stub)
        rec = Record(data)
        pe = Pe(data)
        self.assertEqual(rec.info_offset, align(len(stub), 0x200))
        self.assertEqual(rec.texts(data), [b"C:\\Target", b"", b"Go on?", b"My Setup", b"About this"])
        self.assertEqual(data[rec.archive_offset - 1], 0)
        self.assertEqual(data[rec.archive_offset:rec.archive_offset + 4], b"PK\x03\x04")
        self.assertEqual(data[rec.end_offset:rec.end_offset + 4], b"PK\x05\x06")
        self.assertEqual(rec.total_size, total)
        self.assertEqual(rec.flags, FLAGS["crc_from_sections"] | FLAGS["caption"] | FLAGS["prompt_asks"] |
                         FLAGS["utf8_texts"])
        self.assertEqual((rec.complete, rec.reserved2, rec.entry_point), (0xFFFF, 8, pe.entry))
        self.assertEqual(rec.reserved1 + rec.reserved3, bytes(16))
        self.assertEqual(rec.stub_crc, stub_region_crc(data))
        self.assertNotEqual(rec.stub_crc, 0)
        # The stub's bytes are unchanged outside the headers and the record.
        spare = range(Pe(stub).opt, Pe(stub).opt + 224 + 40 * 3 + 24)
        rec_bytes = range(rec.at, rec.at + 58)
        self.assertEqual([i for i in range(len(stub)) if stub[i] != data[i]
                          and i not in spare and i not in rec_bytes and i != pe.e_lfanew + 6], [])

    def test_payload_section(self):
        self.assertEqual(self.build("--info", "x", self.zip).returncode, 0)
        data = self.read_out()
        old, pe, rec = Pe(readb(self.stub)), Pe(data), Record(data)
        self.assertEqual(pe.nsect, old.nsect + 1)
        self.assertEqual(pe.sections[:-1], old.sections)
        s = pe.sections[-1]
        comment_len = struct.unpack_from("<H", data, rec.end_offset + 20)[0]
        payload = rec.end_offset + 22 + comment_len - rec.info_offset
        self.assertEqual(s["name"], b"_tarsel_")
        # Mapped as one page whatever its raw size: the stub reads the
        # payload through the file.
        self.assertEqual((s["rptr"], s["vsize"], s["rsize"]), (rec.info_offset, 0x1000, align(payload, pe.fa)))
        self.assertEqual(s["chars"], 0x40000040)
        last = old.sections[-1]
        self.assertEqual(s["va"], align(last["va"] + max(last["vsize"], last["rsize"]), pe.sa))
        self.assertEqual(pe.size_of_image, s["va"] + pe.sa)
        self.assertEqual(len(data), s["rptr"] + s["rsize"])
        self.assertEqual(data[rec.info_offset + payload:], bytes(len(data) - rec.info_offset - payload))
        self.assertEqual(pe.checksum, sfxtest.pe_checksum(data, pe.checksum_at))
        if shutil.which("i686-w64-mingw32-objdump"):
            h = run("i686-w64-mingw32-objdump", "-h", self.path("out.exe"))
            self.assertEqual(h.returncode, 0, h.stderr)
            self.assertIn("_tarsel_", h.stdout)

    def test_long_comment_keeps_the_end_record_in_reach(self):
        # A reader searches for the end record within the longest comment
        # of the file's end: the zeros that fill the section go in front
        # of the info header where they would push it out of that reach.
        for length in (65535, 65100, 64000, 1000):
            with self.subTest(comment=length):
                remove(self.path("out.exe"))
                with zipfile.ZipFile(self.zip, "a") as z:
                    z.comment = b"c" * length
                self.assertEqual(self.build("--info", "x", self.zip).returncode, 0)
                data = self.read_out()
                pe, rec = Pe(data), Record(data)
                s = pe.sections[-1]
                self.assertLessEqual(len(data) - rec.end_offset, 22 + 65535)
                self.assertEqual(len(data), s["rptr"] + s["rsize"])
                self.assertEqual(s["rptr"] % pe.fa, 0)
                if length <= 64000:  # the layout of every other file
                    self.assertEqual(rec.info_offset, s["rptr"])
                self.assertEqual(data[s["rptr"]:rec.info_offset], bytes(rec.info_offset - s["rptr"]))
                self.assertEqual(rec.texts(data)[4], b"x")
                self.assertEqual(rec.stub_crc, stub_region_crc(data))
                with zipfile.ZipFile(self.path("out.exe")) as z:
                    self.assertEqual(z.comment, b"c" * length)
                    self.assertIsNone(z.testzip())

    def test_fixtures_pass_the_stubs_own_check(self):
        # sfxbuild reads every file it builds with the stub's end-record
        # finder and directory check before it reports success; the
        # project's fixtures, and the archives that the other tests make,
        # all pass through it.
        folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
        archives = sorted(n for n in os.listdir(folder) if n.endswith(".zip"))
        self.assertTrue(archives)
        for name in archives:
            with self.subTest(name):
                remove(self.path("out.exe"))
                r = self.build(os.path.join(folder, name))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("internal error", r.stderr)

    def test_image_size_does_not_depend_on_the_payload(self):
        sizes = set()
        for n in (1, 300_000, 3_000_000):
            with self.subTest(n):
                big = self.write("big.zip", raw_zip([dict(name=b"zeros", data=bytes(n))]))
                r = self.build(big)
                self.assertEqual(r.returncode, 0, r.stderr)
                pe = Pe(self.read_out())
                self.assertGreater(pe.sections[-1]["rsize"], n)
                sizes.add(pe.size_of_image)
        self.assertEqual(len(sizes), 1, sizes)

    def test_signed_after_building(self):
        """Authenticode signing keeps the stub's self-check (the signature
        goes after the payload section and into the headers before the
        region) unless the region starts at offset 0."""
        key, cert = self.path("key.pem"), self.path("cert.pem")
        r = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=sfxtest",
                "-keyout", key, "-out", cert)
        self.assertEqual(r.returncode, 0, r.stderr)
        for args, keeps_crc in [([], True), (["--crc-from-start"], False)]:
            with self.subTest(args):
                self.assertEqual(self.build(*args, self.zip).returncode, 0)
                signed = self.path("signed.exe")
                if os.path.exists(signed):
                    os.unlink(signed)
                r = run("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", self.path("out.exe"),
                        "-out", signed)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                r = run("osslsigncode", "verify", "-CAfile", cert, "-in", signed)
                self.assertIn("Signature verification: ok", r.stdout)
                data = readb(signed)
                self.assertEqual(Record(data).stub_crc == stub_region_crc(data), keeps_crc)
                with zipfile.ZipFile(signed) as z:
                    self.assertIsNone(z.testzip())

    def test_flags_from_options(self):
        base = FLAGS["crc_from_sections"] | FLAGS["utf8_texts"]
        cases = [
            ([], base),
            (["--overwrite"], base | FLAGS["overwrite"]),
            (["--auto"], base | FLAGS["unattended"]),
            (["--title-caption"], base | FLAGS["title_caption"]),
            (["--caption", ""], base | FLAGS["caption"]),
            (["--encrypted"], base | FLAGS["encrypted"]),
            (["--prompt", "p", "--ask", "ok-cancel"], base | FLAGS["prompt_asks"] | FLAGS["prompt_ok_cancel"]),
            (["--crc-from-start"], FLAGS["utf8_texts"]),
            (["--no-crc"], base),
            (["--codepage", "1252"], FLAGS["crc_from_sections"]),
        ]
        for args, flags in cases:
            with self.subTest(args):
                r = self.build(*args, self.zip)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(Record(self.read_out()).flags, flags)

    def test_self_check_region(self):
        # (options, where a changed byte must change the CRC, where it must not)
        for args in ([], ["--crc-from-start"]):
            with self.subTest(args):
                self.assertEqual(self.build(*args, self.zip).returncode, 0)
                data = self.read_out()
                rec, pe = Record(data), Pe(data)
                self.assertEqual(rec.stub_crc, stub_region_crc(data))
                text = pe.sections[0]["rptr"] + 5
                section_header = pe.opt + 224 + 12
                info = rec.info_offset + 2
                changes = [text, section_header, info, pe.checksum_at, 2, rec.archive_offset + 10]
                expect = [True, True, True, bool(args), bool(args), False]
                for at, changes_crc in zip(changes, expect):
                    flipped = bytearray(data)
                    flipped[at] ^= 0x40
                    self.assertEqual(stub_region_crc(bytes(flipped)) != rec.stub_crc, changes_crc, at)
                if args:
                    self.assertEqual(pe.checksum, 0)
        self.assertEqual(self.build("--no-crc", self.zip).returncode, 0)
        self.assertEqual(Record(self.read_out()).stub_crc, 0)

    def test_zip_comment_and_prepended_data(self):
        with zipfile.ZipFile(self.zip, "a") as z:
            z.comment = b"archive comment"
        self.assertEqual(self.build(self.zip).returncode, 0)
        out = self.path("out.exe")
        self.assertEqual(run("unzip", "-t", out).returncode, 0)
        with zipfile.ZipFile(out) as z:
            self.assertEqual(z.comment, b"archive comment")
            self.assertIsNone(z.testzip())
        # A built file is itself a ZIP whose offsets count from the file's
        # start; building from it again takes its archive as it is.
        r = self.build(out, out="again.exe", stub=self.stub)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("again.exe")) as z:
            self.assertEqual(z.read("a.txt"), self.files["a.txt"])

    def test_text_room(self):
        ok = [("--folder", 260), ("--prompt", 513), ("--caption", 64), ("--info", 511)]
        for opt, room in ok:
            with self.subTest(opt):
                r = self.build(opt, "x" * room, self.zip)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"x" * room, Record(self.read_out()).texts(self.read_out()))
                os.unlink(self.path("out.exe"))
                self.assert_refused(self.build(opt, "x" * (room + 1), self.zip))

    def test_refusals(self):
        notzip = self.write("notzip.zip", b"just text, no archive" * 50)
        bare = self.path("bare.exe")
        make_pe(bare, record=False)
        done = self.path("done.exe")
        make_pe(done, complete=0xFFFF)
        tight = self.path("tight.exe")
        make_pe(tight, headers_size=0x80 + 24 + 224 + 80)  # table fills the headers
        cases = [
            ("not a zip", [notzip], None, "not a ZIP"),
            ("header too long", ["--folder", "f" * 260, "--prompt", "p" * 513, "--info", "i" * 511, self.zip],
             None, "1256"),
            ("stub without record", [self.zip], bare, "record"),
            ("completed record", [self.zip], done, "completed"),
            ("no room for a section header", [self.zip], tight, "no room"),
            ("--ask without a prompt", ["--ask", "yes-no", self.zip], None, "--prompt"),
            ("bad --ask", ["--prompt", "p", "--ask", "maybe", self.zip], None, "--ask"),
            ("missing input", [self.path("nothing.zip")], None, None),
        ]
        for label, args, stub, mention in cases:
            with self.subTest(label):
                self.assert_refused(self.build(*args, stub=stub), mention=mention)

    def test_help_names_every_option(self):
        r = run(tool("sfxbuild"), "--help")
        self.assertEqual(r.returncode, 0)
        for opt in ["-o", "--stub", "--folder", "--prompt", "--caption", "--info", "--overwrite", "--auto",
                    "--title-caption", "--ask", "--encrypted", "--no-crc", "--crc-from-start", "--codepage",
                    "--level", "--recompress", "--method", "--password-file", "--spanned", "--exe-volumes", "--list", "--follow-links",
                    "--quiet", "--version"]:
            self.assertIn(opt + " ", r.stdout + " ")
        self.assertIn("Exit codes: 0 built; 1 input refused", r.stdout)

    def test_exit_codes(self):
        notzip = self.write("notzip.zip", b"no archive here" * 10)
        cases = [
            ("unknown option", ["--frobnicate", self.zip], 2),
            ("missing value", [self.zip, "--folder"], 2),
            ("bad level", ["--level", "x", self.zip], 2),
            ("two inputs", [self.zip, self.zip], 2),
            ("code page not a number", ["--codepage", "latin1", self.zip], 2),
            ("unknown code page", ["--codepage", "99999", self.zip], 2),
            ("level 13", ["--level", "13", self.zip], 2),
            ("level 0 for an archive", ["--level", "0", self.zip], 2),
            ("recompress for a folder", ["--recompress", self.path(".")], 2),
            ("method for an archive", ["--method", "lzma", self.zip], 2),
            ("unknown method", ["--method", "bzip2", self.zip], 2),
            ("not a zip", [notzip], 1),
            ("missing input", [self.path("nothing.zip")], 1),
        ]
        for label, args, code in cases:
            with self.subTest(label):
                r = self.build(*args)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assert_refused(r)
        r = run(tool("sfxbuild"), "--version")
        self.assertEqual((r.returncode, r.stdout.split()[0]), (0, "sfxbuild"))

    def test_output_naming_the_input_refused(self):
        before = readb(self.zip)
        r = run(tool("sfxbuild"), "-o", self.zip, "--stub", self.stub, self.zip)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("names the input", r.stderr)
        self.assertEqual(readb(self.zip), before)

    def test_message_names_the_given_output(self):
        out = self.path("no-such-folder", "x.exe")
        r = run(tool("sfxbuild"), "-o", out, "--stub", self.stub, self.zip)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot create " + out + ":", r.stderr)
        self.assertNotIn("XXXXXX", r.stderr)

    def test_archive_from_standard_input(self):
        self.assertEqual(self.build(self.zip, out="file.exe").returncode, 0)
        with open(self.zip, "rb") as f:
            r = subprocess.run([tool("sfxbuild"), "-o", self.path("pipe.exe"), "--stub", self.stub, "-"], stdin=f,
                               capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read_out("pipe.exe"), self.read_out("file.exe"))


if __name__ == "__main__":
    sfxtest.main()
