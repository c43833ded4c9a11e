"""sfxbuild against hostile and unlucky inputs: a folder changed while it is
packed, entries with bytes hidden after their stream, passwords no one can
type, inputs too large for the self-extractor, end records that lie, and
names that are one file on Windows."""
import errno
import io
import os
import resource
import struct
import subprocess
import zipfile
import zlib

import sfxtest
from sfxtest import Record, raw_zip, readb, remove, run, stub_walk, tool


def deflate(data):
    return zlib.compress(data)[2:-4]


def stored_names(test, exe="out.exe"):
    data = readb(test.path(exe))
    return [w[0] for w in stub_walk(data, Record(data).archive_offset)]


class ChangedFolderTest(sfxtest.TempDirTest):
    """The folder changed between the scan and the packing, through the
    pause that tests get at that point."""

    def build_with_change(self, change):
        fifo = self.path("pause")
        os.mkfifo(fifo)
        env = dict(os.environ, SFXBUILD_TEST_PAUSE=fifo)
        p = subprocess.Popen([tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.stub, self.path("src")],
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        fd = None
        while fd is None and p.poll() is None:  # the reader opens the FIFO once the scan is done
            try:
                fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                os.sched_yield()
        if fd is not None:
            change()
            os.close(fd)
        out, err = p.communicate()
        return subprocess.CompletedProcess(p.args, p.returncode, out, err)

    def test_file_swapped_after_the_scan(self):
        secret = self.write("outside/secret.txt", b"not for the archive")
        target = self.path("src", "b.txt")

        def to_link():
            os.unlink(target)
            os.symlink(secret, target)

        def to_other_file():
            os.rename(secret, target)

        for label, change in [("link to a file outside", to_link), ("another file", to_other_file)]:
            with self.subTest(label):
                remove(*map(self.path, ("pause", "src/b.txt", "out.exe")))
                self.write("outside/secret.txt", b"not for the archive")
                self.write("src/a.txt", b"a")
                self.write("src/b.txt", b"same size here, 19")
                r = self.build_with_change(change)
                self.assert_refused(r, mention="changed since the folder was read")

    def test_unchanged_folder_builds(self):
        self.write("src/a.txt", b"a")
        r = self.build_with_change(lambda: None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stored_names(self), [b"a.txt"])

    def test_output_inside_the_folder_is_left_out(self):
        self.write("src/a.txt", b"a")
        for _ in range(2):
            r = self.build(self.path("src"), out="src/setup.exe")
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("left out \"setup.exe\"", r.stderr)
        self.assertEqual(stored_names(self, "src/setup.exe"), [b"a.txt"])


class HiddenDataTest(sfxtest.TempDirTest):
    TEXT = b"the listed file\n" * 40

    def test_bytes_after_the_deflate_stream(self):
        hidden = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(b"evil"), 4, 4, 8, 0) + \
            b"evil.txt" + b"evil"
        for label, slack in [("a hidden local header", hidden), ("padding", bytes(7))]:
            with self.subTest(label):
                remove(self.path("out.exe"))
                zpath = self.write("h.zip", raw_zip([
                    dict(name=b"a.txt", method=8, data=deflate(self.TEXT) + slack, crc=zlib.crc32(self.TEXT),
                         usize=len(self.TEXT)),
                    dict(name=b"b.txt", data=b"b")]))
                self.assertEqual(run("unzip", "-tq", zpath).returncode, 0)  # other tools take it
                self.assert_refused(self.build(zpath), mention="Deflate stream ends %d bytes before" % len(slack))

    def test_lzma_dictionary_beyond_the_memory_limit(self):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("t.txt", self.TEXT)
        data = bytearray(buf.getvalue())
        at = 30 + struct.unpack_from("<HH", data, 26)[0] + struct.unpack_from("<HH", data, 26)[1]
        self.assertEqual(struct.unpack_from("<H", data, at + 2)[0], 5)  # the properties' size
        struct.pack_into("<I", data, at + 5, 0x60000000)  # a 1.5 GiB dictionary
        # The self-extractor's dictionary is no larger than the entry: this
        # one is kept as it is.
        r = self.build(self.write("l.zip", bytes(data)))
        self.assertEqual(r.returncode, 0, r.stderr)
        os.unlink(self.path("out.exe"))
        # Declared as 64 MiB, the entry is beyond the self-extractor's
        # dictionary and is to be re-compressed: liblzma, which decodes it,
        # may not take the dictionary's memory.
        central = data.rindex(b"PK\x01\x02")
        struct.pack_into("<I", data, 22, 64 << 20)
        struct.pack_into("<I", data, central + 24, 64 << 20)
        r = self.build(self.write("l.zip", bytes(data)))
        self.assert_refused(r, mention="MiB of memory")

    def test_zstandard_recompressed(self):
        packed = subprocess.run(["zstd", "-q", "-c", "-19"], input=self.TEXT, capture_output=True).stdout
        self.assertTrue(packed.startswith(b"\x28\xb5\x2f\xfd"))
        zpath = self.write("z.zip", raw_zip([dict(name=b"t.txt", method=93, data=packed + packed[:0],
                                                  crc=zlib.crc32(self.TEXT), usize=len(self.TEXT))]))
        r = self.build(zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.getinfo("t.txt").compress_type, zipfile.ZIP_DEFLATED)
            self.assertEqual(z.read("t.txt"), self.TEXT)


class PasswordFileTest(sfxtest.TempDirTest):
    def test_passwords_the_box_cannot_take(self):
        self.write("src/a.txt", b"a")
        cases = [("254 characters", b"p" * 254 + b"\r\n", None),
                 ("255 characters", b"p" * 255 + b"\n", "254 characters"),
                 ("a NUL", b"pass\0word\n", "NUL"),
                 ("255 without a line end", b"p" * 255, "254 characters")]
        for label, content, mention in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build("--password-file", self.write("pw", content), self.path("src"))
                if mention is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                else:
                    self.assert_refused(r, mention=mention)
        self.assertIn("254", run(tool("sfxbuild"), "--help").stdout)

    def test_huge_password_file_read_bounded(self):
        self.write("src/a.txt", b"a")
        with open(self.path("pw"), "wb") as f:
            f.truncate(1 << 30)  # one line of NUL bytes, without room to hold it

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        r = subprocess.run([tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.stub,
                            "--password-file", self.path("pw"), self.path("src")],
                           capture_output=True, text=True, preexec_fn=limit)
        self.assert_refused(r, mention="NUL")


class LargeInputTest(sfxtest.TempDirTest):
    def test_pipe_over_4_gib_refused_as_it_passes(self):
        def limit():  # past this the spool could not grow: the refusal must come first
            resource.setrlimit(resource.RLIMIT_FSIZE, ((4 << 30) + (64 << 20),) * 2)
        p = subprocess.Popen([tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.stub, "-"],
                             stdin=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit)
        block = bytes(1 << 20)
        sent = 0
        try:
            while sent < (5 << 30):
                p.stdin.write(block)
                sent += len(block)
            p.stdin.close()
        except BrokenPipeError:
            pass
        finally:
            try:
                p.stdin.close()
            except BrokenPipeError:
                pass
        err = p.stderr.read().decode()
        p.stderr.close()
        self.assertEqual(p.wait(), 1, err)
        self.assertIn("more than 4 GiB", err)
        self.assertLess(sent, (4 << 30) + (16 << 20))


class EndRecordTest(sfxtest.TempDirTest):
    def test_comment_past_the_end_does_not_select_an_inner_archive(self):
        inner = raw_zip([dict(name=b"inner.txt", data=b"from the inner archive")])
        outer = raw_zip([dict(name=b"inner.zip", data=inner), dict(name=b"outer.txt", data=b"outer")],
                        comment=b"0123456789")
        cut = outer[:-22 - 10] + outer[-22 - 10:-10][:20] + struct.pack("<H", 100) + b"0123456789"
        r = self.build(self.write("o.zip", cut))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("comment runs past the end", r.stderr)
        self.assertEqual(stored_names(self), [b"inner.zip", b"outer.txt"])

    def test_central_directory_closed_by_its_signature_record(self):
        plain = raw_zip([dict(name=b"a.txt", data=b"alpha")])
        cd_at, = struct.unpack_from("<I", plain, len(plain) - 6)
        cd_size, = struct.unpack_from("<I", plain, len(plain) - 10)
        record = struct.pack("<IH", 0x05054B50, 3) + b"sig"
        signed = plain[:-22] + record + plain[-22:]
        signed = signed[:-10] + struct.pack("<I", cd_size + len(record)) + signed[-6:]
        listed = run("unzip", "-tq", self.write("s.zip", signed))  # a warning: unzip expects no such record
        self.assertLessEqual(listed.returncode, 1, listed.stdout)
        r = self.build(self.path("s.zip"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stored_names(self), [b"a.txt"])

    def zip64_end(self, extensible, prefix=b""):
        """An archive whose end record points to a ZIP64 end record that has
        `extensible` bytes of extensible data."""
        entries = [dict(name=b"a.txt", data=b"alpha"), dict(name=b"b.txt", data=b"beta")]
        plain = raw_zip(entries)
        cd_at = struct.unpack_from("<I", plain, len(plain) - 6)[0]
        cd = plain[cd_at:-22]
        z64_at = len(plain) - 22
        record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44 + len(extensible), 45, 45, 0, 0, 2, 2, len(cd),
                             cd_at) + extensible
        locator = struct.pack("<IIQI", 0x07064B50, 0, z64_at, 1)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
        return prefix + plain[:-22] + record + locator + end

    def test_zip64_end_record_found_through_its_locator(self):
        cases = [("56 bytes", b"", b""), ("extensible data", struct.pack("<HHI", 0x0099, 4, 7), b""),
                 ("extensible data after a prefix", b"\x01" * 12, b"MZ" + bytes(998))]
        for label, extensible, prefix in cases:
            with self.subTest(label):
                remove(self.path("out.exe"))
                zpath = self.write("z.zip", self.zip64_end(extensible, prefix))
                if not prefix:  # unzip follows the locator too
                    self.assertEqual(run("unzip", "-tq", zpath).returncode, 0)
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(stored_names(self), [b"a.txt", b"b.txt"])


class HeadersTest(sfxtest.TempDirTest):
    def test_local_header_saying_otherwise_is_refused(self):
        # What the self-extractor reads from the local header must be what
        # other tools list from the directory.
        good = raw_zip([dict(name=b"a.txt", data=b"alpha"), dict(name=b"b.txt", data=b"beta")])
        second = good.index(b"PK\x03\x04", 4)

        def changed(at, value):
            return good[:second + at] + value + good[second + at + len(value):]
        cases = [
            ("name", changed(30, b"c"), "the name"),
            ("UTF-8 mark", changed(6, struct.pack("<H", 0x800)), "the UTF-8 mark"),
            ("encryption", changed(6, struct.pack("<H", 1)), "encryption"),
            ("method", changed(8, struct.pack("<H", 8)), "the method"),
            ("CRC-32", changed(14, struct.pack("<I", zlib.crc32(b"beta") ^ 1)), "the CRC-32"),
            ("size", changed(22, struct.pack("<I", 5)), "the sizes"),
        ]
        for label, archive, mention in cases:
            with self.subTest(label):
                r = self.build(self.write("h.zip", archive))
                self.assert_refused(r, mention="disagree on " + mention)
        self.assertEqual(self.build(self.write("h.zip", good)).returncode, 0)


class NameTest(sfxtest.TempDirTest):
    def test_fat_folder_by_attribute(self):
        zpath = self.write("f.zip", raw_zip([dict(name=b"docs", data=b"", made_by=0x0014, external_attr=0x10),
                                             dict(name=b"docs/a.txt", data=b"a")]))
        r = self.build(zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stored_names(self), [b"docs/", b"docs/a.txt"])
        # From a Unix host the attribute is not the folder mark.
        zpath = self.write("u.zip", raw_zip([dict(name=b"docs", data=b"", made_by=0x0314, external_attr=0x10)]))
        self.assertEqual(self.build(zpath, out="u.exe").returncode, 0)
        self.assertEqual(stored_names(self, "u.exe"), [b"docs"])

    def test_names_that_are_one_file_on_windows(self):
        e = lambda name, data=b"x": dict(name=name, data=data)  # noqa: E731
        refused = [
            ("dot component", [e(b"dir/./a.txt"), e(b"dir/a.txt")], "twice"),
            ("leading separator", [e(b"/a.txt"), e(b"a.txt")], "twice"),
            ("empty name", [e(b"")], "no file or folder"),
            ("dot", [e(b".")], "no file or folder"),
            ("file ./d before d/x.txt", [e(b"./d"), e(b"d/x.txt")], "is a file"),
            ("a/. holding data", [e(b"a/.")], "holds data"),
            ("short name of a long one", [e(b"longfilename.txt"), e(b"LONGFI~1.TXT")], "short name (8.3)"),
            ("short name of a name with blanks", [e(b"sub/my file.txt"), e(b"sub/myfile~2.txt")], "short name"),
            ("NTFS's hashed short name", [e(b"longfilename.txt"), e(b"LO1A2B~1.TXT")], "short name (8.3)"),
            ("Wine's short name", [e(b"LONG~LMQ.TXT"), e(b"longfilename.txt")], "short name (8.3)"),
            ("short name of a folder", [e(b"Program Files/a"), e(b"PROGRA~1/b")], "short name (8.3)"),
            ("separators, not case", [e(b"a\\b"), e(b"a/b")], "only in their separators"),
            ("case", [e(b"Readme.txt"), e(b"README.TXT")], "only in case"),
        ]
        for label, entries, mention in refused:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build(self.write("n.zip", raw_zip(entries)))
                self.assert_refused(r, mention=mention)
                if mention != "only in case":
                    self.assertNotIn("case", r.stderr)
        stored = [
            ("doubled separator", [e(b"dir//a.txt")], [b"dir/a.txt"]),
            ("a/. empty", [e(b"a/.", b"")], [b"a/"]),
            ("dot in dot, empty", [e(b"./.", b""), e(b"a", b"x")], [b"a"]),
            ("short-looking name alone", [e(b"SHORT~1.TXT")], [b"SHORT~1.TXT"]),
            ("other extension", [e(b"longfilename.txt"), e(b"LONGFI~1.DOC")],
             [b"longfilename.txt", b"LONGFI~1.DOC"]),
            ("other folder", [e(b"longfilename.txt"), e(b"d/LONGFI~1.TXT")],
             [b"longfilename.txt", b"d/LONGFI~1.TXT"]),
            ("other letters", [e(b"longfilename.txt"), e(b"LX1A2B~1.TXT")], [b"longfilename.txt", b"LX1A2B~1.TXT"]),
            ("not a hash", [e(b"longfilename.txt"), e(b"LOXYZW~1.TXT")], [b"longfilename.txt", b"LOXYZW~1.TXT"]),
        ]
        for label, entries, names in stored:
            with self.subTest(label):
                remove(self.path("out.exe"))
                r = self.build(self.write("n.zip", raw_zip(entries)))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(stored_names(self), names)

    def test_devices_with_superscript_digits(self):
        for name in ["COM\u00b9", "lpt\u00b2.txt", "d/COM\u00b3.log"]:
            with self.subTest(name):
                remove(self.path("out.exe"))
                marked = raw_zip([dict(name=name.encode(), data=b"x", flags=0x800)])
                self.assert_refused(self.build(self.write("d.zip", marked)), mention="device")
                self.write(os.path.join("dev", name), b"x")
                self.assert_refused(self.build(self.path("dev")), mention="device")
                os.unlink(self.path("dev", name))

    def test_short_name_from_a_folder(self):
        self.write("src/longfilename.txt", b"1")
        self.write("src/LONGFI~1.TXT", b"2")
        self.assert_refused(self.build(self.path("src")), mention="short name (8.3)")


if __name__ == "__main__":
    sfxtest.main()
