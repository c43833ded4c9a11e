"""sfxbuild's inputs: packing a folder (with and without encryption),
streamed archives rewritten for the self-extractor's walker, the entries it
refuses, name code pages, and --list."""
import io
import lzma
import os
import pty
import resource
import select
import shutil
import struct
import subprocess
import time
import zipfile
import zlib

import sfxtest
from sfxtest import FLAGS, Pe, Record, raw_zip, readb, run, stub_walk, tool


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, as a pipe is."""
    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


def extract(test, exe, dest, *extra):
    r = run("unzip", "-q", *extra, "-d", dest, exe)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class FolderTest(sfxtest.TempDirTest):
    def make_tree(self):
        t0 = 1_600_000_001  # an odd second: DOS time has a two-second grain
        tree = {
            "readme.txt": b"read me\n" * 500,
            "with space/data file.bin": os.urandom(5000),
            "with space/deep/er/zero": b"",
            "a..b": b"dots inside a name",
            ".profile": b"hidden",
            "caf\u00e9.txt": b"accented",
        }
        for i, (name, content) in enumerate(sorted(tree.items())):
            self.write(os.path.join("tree", name), content, mtime=t0 + 1000 * i)
        os.makedirs(self.path("tree", "empty", "nested-empty"))
        return tree

    def test_round_trip_through_unzip(self):
        tree = self.make_tree()
        r = self.build(self.path("tree"))
        self.assertEqual(r.returncode, 0, r.stderr)
        exe = self.path("out.exe")
        extract(self, exe, self.path("x"))
        for name, content in tree.items():
            got = self.path("x", name)
            self.assertEqual(readb(got), content, name)
            src = os.stat(self.path("tree", name)).st_mtime
            self.assertLessEqual(abs(os.stat(got).st_mtime - src), 2, name)
        self.assertTrue(os.path.isdir(self.path("x", "empty", "nested-empty")))
        with zipfile.ZipFile(exe) as z:
            infos = z.infolist()
        names = [i.filename.encode() for i in infos]
        self.assertIn("caf\u00e9.txt".encode(), names)
        self.assertEqual(names, sorted(names, key=lambda n: n.rstrip(b"/").split(b"/")))
        for folder in [b"empty/", b"empty/nested-empty/", b"with space/", b"with space/deep/"]:
            self.assertIn(folder, names)
        data = readb(exe)
        rec = Record(data)
        self.assertEqual(rec.total_size, sum(len(c) for c in tree.values()))
        walked = stub_walk(data, rec.archive_offset)
        methods = {n: m for n, _, m, _, _, _ in walked}
        self.assertEqual(methods[b"readme.txt"], 8)
        self.assertEqual(methods[b"with space/data file.bin"], 0)  # random data does not shrink
        self.assertEqual(methods[b"with space/deep/er/zero"], 0)

    def test_deterministic_and_level(self):
        self.make_tree()
        for out in ("one.exe", "two.exe"):
            self.assertEqual(self.build(self.path("tree"), out=out).returncode, 0)
        self.assertEqual(readb(self.path("one.exe")), readb(self.path("two.exe")))
        self.assertEqual(self.build("--level", "0", self.path("tree"), out="stored.exe").returncode, 0)
        data = readb(self.path("stored.exe"))
        self.assertEqual({m for _, _, m, _, _, _ in stub_walk(data, Record(data).archive_offset)}, {0})

    def test_method_lzma(self):
        """--method lzma packs what shrinks as LZMA without the end marker
        (version 6.3), the rest stored; 7-Zip and Python's zipfile read it,
        encrypted too, and unzip lists the method."""
        tree = self.make_tree()
        pw = self.write("pw.txt", b"s3cret\n")
        for extra in ([], ["--password-file", pw], ["--password-file", pw, "--encryption", "aes256"]):
            with self.subTest(extra):
                r = self.build("--method", "lzma", *extra, self.path("tree"))
                self.assertEqual(r.returncode, 0, r.stderr)
                exe = self.path("out.exe")
                data = readb(exe)
                walked = {n: (f, m) for n, f, m, _, _, _ in stub_walk(data, Record(data).archive_offset)}
                self.assertEqual(walked[b"readme.txt"][1], 99 if "aes256" in extra else 14)
                self.assertEqual(walked[b"readme.txt"][0] & 2, 0)
                self.assertEqual(walked[b"with space/data file.bin"][1], 99 if "aes256" in extra else 0)
                with zipfile.ZipFile(exe) as z:
                    self.assertEqual(z.getinfo("readme.txt").extract_version, 63)
                    if "aes256" not in extra:
                        z.setpassword(b"s3cret")
                        for name, content in tree.items():
                            self.assertEqual(z.read(name), content, name)
                shutil.rmtree(self.path("x"), ignore_errors=True)
                r = run("7z", "x", "-tzip", "-bd", "-ps3cret", "-o" + self.path("x"), exe)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                for name, content in tree.items():
                    self.assertEqual(readb(self.path("x", name)), content, name)
                if not extra:
                    self.assertIn(" LZMA ", run("unzip", "-v", exe).stdout)

    def test_source_date_epoch_fixes_every_time(self):
        # Two copies of one tree made at other times: files newer than the
        # epoch take it, older ones keep their own time.
        epoch = 1_700_000_000
        older = 1_600_000_000
        for copy, newer in (("one", epoch + 5000), ("two", epoch + 99999)):
            self.write(os.path.join(copy, "old.txt"), b"old", mtime=older)
            self.write(os.path.join(copy, "new.txt"), b"new", mtime=newer)
            os.utime(self.path(copy), (newer, newer))
            self.assertEqual(self.build(self.path(copy), out=copy + ".exe",
                                        epoch=epoch).returncode, 0)
        one = readb(self.path("one.exe"))
        self.assertEqual(one, readb(self.path("two.exe")))
        self.assertEqual(Pe(one).timestamp, epoch)
        with zipfile.ZipFile(self.path("one.exe")) as z:
            times = {i.filename: i.date_time for i in z.infolist()}
        def dos(t):
            return time.localtime(t)[:5] + (time.localtime(t)[5] // 2 * 2,)
        self.assertEqual(times, {"new.txt": dos(epoch), "old.txt": dos(older)})

        self.assertEqual(self.build(self.path("one"), out="plain.exe").returncode, 0)
        self.assertNotEqual(Pe(readb(self.path("plain.exe"))).timestamp, epoch)
        self.assert_refused(self.build(self.path("one"), out="bad.exe", epoch="yesterday"),
                            out="bad.exe", mention="SOURCE_DATE_EPOCH")

    def test_password_file(self):
        tree = self.make_tree()
        pw = self.write("pw.txt", b"s3cret pass\n")
        r = self.build("--password-file", pw, self.path("tree"))
        self.assertEqual(r.returncode, 0, r.stderr)
        exe = self.path("out.exe")
        data = readb(exe)
        self.assertTrue(Record(data).flags & FLAGS["encrypted"])
        for name, flags, method, crc, usize, raw in stub_walk(data, Record(data).archive_offset):
            if name.endswith(b"/"):
                self.assertEqual(flags & 1, 0)
            else:
                self.assertEqual(flags & 9, 1, name)  # encrypted, no descriptor
        extract(self, exe, self.path("x"), "-P", "s3cret pass")
        self.assertEqual(readb(self.path("x", "readme.txt")), tree["readme.txt"])
        # zipfile checks the check byte (the CRC's high byte) first.
        with zipfile.ZipFile(exe) as z:
            self.assertEqual(z.read("with space/data file.bin", pwd=b"s3cret pass"),
                             tree["with space/data file.bin"])
            self.assertEqual(z.read("with space/deep/er/zero", pwd=b"s3cret pass"), b"")
            with self.assertRaises(RuntimeError):
                z.read("readme.txt", pwd=b"wrong")
        self.assert_refused(self.build("--password-file", self.write("empty.txt", b"\n"),
                                       self.path("tree"), out="e.exe"), out="e.exe")

    def test_folder_refusals(self):
        cases = [
            ("a:b", "':'"),
            ("n" * 201, "200"),
            ("a<b>.txt", "does not allow"),
            ("aux.txt", "device"),
            ("trailing.", "dot or a blank"),
            ("invoice\u202etxt.exe", "bidirectional control"),
            ("a\ufdd0.txt", "noncharacter"),
        ]
        for name, mention in cases:
            with self.subTest(name):
                self.write(os.path.join("bad", name), b"x")
                self.assert_refused(self.build(self.path("bad")), mention=mention)
                os.unlink(self.path("bad", name))


    def test_names_that_clash_on_windows(self):
        self.write("c/Readme.txt", b"1")
        self.write("c/README.txt", b"2")
        self.assert_refused(self.build(self.path("c")), mention="case")

    def test_symbolic_links(self):
        self.write("outside.txt", b"out there")
        self.write("l/inside.txt", b"in here")
        os.symlink("inside.txt", self.path("l/in-link"))
        os.symlink(self.path("outside.txt"), self.path("l/out-link"))
        os.symlink("missing", self.path("l/dangling"))
        r = self.build(self.path("l"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("dangling", r.stderr)
        self.assertIn("out-link", r.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(sorted(z.namelist()), ["in-link", "inside.txt"])
            self.assertEqual(z.read("in-link"), b"in here")
        r = self.build("--follow-links", self.path("l"), out="f.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("f.exe")) as z:
            self.assertEqual(z.read("out-link"), b"out there")

    def test_link_loop_named_once(self):
        self.write("loop/a/b/f.txt", b"f")
        os.symlink("../..", self.path("loop/a/b/up"))
        r = self.build(self.path("loop"))
        self.assert_refused(r, mention="a/b/up")
        self.assertIn("loop", r.stderr)
        self.assertLess(len(r.stderr), 300, r.stderr)

    def limited_build(self, *args):
        """sfxbuild with 200 MiB of address space: enough to stream, too
        little to hold a large file whole."""
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        return subprocess.run([tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.stub, *args],
                              capture_output=True, text=True, preexec_fn=limit)

    def test_large_file_streamed(self):
        size = 300 << 20
        os.makedirs(self.path("big"))
        with open(self.path("big", "zeros"), "wb") as f:
            f.truncate(size)
        r = self.limited_build("--level", "1", self.path("big"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.getinfo("zeros").file_size, size)
            self.assertEqual(z.getinfo("zeros").CRC, zlib.crc32(bytes(size)))

    def test_sizes_refused_before_reading(self):
        os.makedirs(self.path("huge"))
        for name, size in [("a", 2 << 30), ("b", 3 << 30), ("c", (4 << 30) + 1)]:
            with open(self.path("huge", name), "wb") as f:
                f.truncate(size)
        r = self.limited_build(self.path("huge"))
        self.assert_refused(r, mention="\"c\": stored, 4294967297 bytes")
        self.assertNotIn("\"b\"", r.stderr)
        self.assertIn("total size", r.stderr)
        # Encrypted, a file just under 4 GiB no longer fits behind the
        # 12-byte encryption header.
        os.makedirs(self.path("locked"))
        with open(self.path("locked", "d"), "wb") as f:
            f.truncate(0xFFFFFFF8)
        with open(self.path("pw"), "w") as f:
            f.write("pw")
        r = self.limited_build("--password-file", self.path("pw"), self.path("locked"))
        self.assert_refused(r, mention="\"d\": stored, 4294967300 bytes")

    def test_progress_on_a_terminal(self):
        os.makedirs(self.path("p"))
        with open(self.path("p", "zeros"), "wb") as f:
            f.truncate(80 << 20)
        for args, shown in [([], True), (["--quiet"], False)]:
            with self.subTest(args):
                master, slave = pty.openpty()
                r = subprocess.run([tool("sfxbuild"), "-o", self.path("out.exe"), "--stub", self.stub, "--level", "1",
                                    *args, self.path("p")], stderr=slave, stdout=subprocess.DEVNULL)
                os.close(slave)
                out = b""
                while select.select([master], [], [], 0)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    out += chunk
                os.close(master)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(b"80.0 of 80.0 MiB" in out, shown, out)


class StreamedTest(sfxtest.TempDirTest):
    def check_rewritten(self, exe, expect):
        """Every local header carries CRC and sizes; bit-3 entries keep bit 3
        and are followed by a 16-byte descriptor with its signature."""
        data = readb(exe)
        rec = Record(data)
        walked = stub_walk(data, rec.archive_offset)
        self.assertEqual(len(walked), len(expect))
        for (name, flags, method, crc, usize, raw), (ename, content) in zip(walked, expect):
            self.assertEqual(name, ename)
            if not flags & 1:
                plain = zlib.decompress(raw, -15) if method == 8 else raw
                self.assertEqual(plain, content)
        self.assertEqual(run("unzip", "-t", exe).returncode, 0)
        return walked

    def test_info_zip_to_a_pipe(self):
        content = b"streamed through a pipe\n" * 300
        self.write("src/s.txt", content)
        self.write("src/r.bin", os.urandom(777))
        with open(self.path("piped.zip"), "wb") as f:
            p1 = subprocess.Popen(["zip", "-q", "-", "s.txt", "r.bin"], cwd=self.path("src"),
                                  stdout=subprocess.PIPE)
            p2 = subprocess.Popen(["cat"], stdin=p1.stdout, stdout=f)
            p1.stdout.close()
            self.assertEqual((p1.wait(), p2.wait()), (0, 0))
        first = struct.unpack_from("<H", readb(self.path("piped.zip")), 6)[0]
        self.assertTrue(first & 8, "fixture has no data descriptors")
        self.assertEqual(self.build(self.path("piped.zip")).returncode, 0)
        walked = self.check_rewritten(self.path("out.exe"),
                                      [(b"s.txt", content), (b"r.bin", readb(self.path("src/r.bin")))])
        self.assertTrue(all(w[1] & 8 for w in walked))

    def test_python_unseekable_and_descriptor_without_signature(self):
        sink = Unseekable()
        with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("one.txt", b"1" * 1000)
            z.writestr("two/", b"")
            z.writestr("three.txt", b"33")
        self.write("py.zip", bytes(sink.buf))
        self.assertEqual(self.build(self.path("py.zip"), out="py.exe").returncode, 0)
        self.check_rewritten(self.path("py.exe"), [(b"one.txt", b"1" * 1000), (b"two/", b""), (b"three.txt", b"33")])

        bare = raw_zip([dict(name=b"a.txt", data=b"alpha", flags=8, zero_local=True, descriptor="nosig"),
                        dict(name=b"b.txt", data=b"beta", flags=8, zero_local=True, descriptor="nosig")])
        self.write("bare.zip", bare)
        r = self.build(self.path("bare.zip"), out="bare.exe")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_rewritten(self.path("bare.exe"), [(b"a.txt", b"alpha"), (b"b.txt", b"beta")])

    def test_encrypted_stream_keeps_its_check_byte(self):
        self.write("src/secret.txt", b"top secret\n" * 50)
        with open(self.path("enc.zip"), "wb") as f:
            p1 = subprocess.Popen(["zip", "-q", "-P", "pw", "-", "secret.txt"], cwd=self.path("src"),
                                  stdout=subprocess.PIPE)
            p2 = subprocess.Popen(["cat"], stdin=p1.stdout, stdout=f)
            p1.stdout.close()
            self.assertEqual((p1.wait(), p2.wait()), (0, 0))
        self.assertEqual(self.build(self.path("enc.zip")).returncode, 0)
        data = readb(self.path("out.exe"))
        self.assertTrue(Record(data).flags & FLAGS["encrypted"])
        [(name, flags, *_)] = stub_walk(data, Record(data).archive_offset)
        self.assertEqual(flags & 9, 9)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.read("secret.txt", pwd=b"pw"), b"top secret\n" * 50)


def seven_zip(*args, cwd=None):
    return run("7z", *args, cwd=cwd)


class AesTest(sfxtest.TempDirTest):
    """AES-256 entries (AE-1, AE-2 under 20 bytes): a folder packed with --encryption aes256, and
    7-Zip's AES archives kept as they are; 7-Zip checks the result."""
    make_tree = FolderTest.make_tree

    def aes_fields(self, exe):
        with zipfile.ZipFile(exe) as z:
            return {i.filename: (i.compress_type, i.flag_bits & 1, i.CRC, i.extra) for i in z.infolist()}

    def test_folder_packed_with_aes256(self):
        tree = self.make_tree()
        for name, size in (("nineteen", 19), ("twenty", 20)):
            tree[name] = b"n" * size
            self.write(os.path.join("tree", name), tree[name])
        pw = self.write("pw.txt", b"s3cret pass\n")
        r = self.build("--password-file", pw, "--encryption", "aes256", self.path("tree"))
        self.assertEqual(r.returncode, 0, r.stderr)
        exe = self.path("out.exe")
        self.assertTrue(Record(readb(exe)).flags & FLAGS["encrypted"])
        for name, (method, encrypted, crc, extra) in self.aes_fields(exe).items():
            if name.endswith("/"):
                self.assertEqual((method, encrypted), (0, 0), name)
                continue
            # AE-1 with the CRC-32, or AE-2 without it for a file under 20
            # bytes; vendor "AE", strength 3 (256 bits), the real method.
            ae1 = len(tree[name]) >= 20
            self.assertEqual((method, encrypted, crc), (99, 1, zlib.crc32(tree[name]) if ae1 else 0), name)
            self.assertEqual(extra[:9], struct.pack("<HHH2sB", 0x9901, 7, 1 if ae1 else 2, b"AE", 3), name)
            real = struct.unpack("<H", extra[9:])[0]
            self.assertIn(real, (0, 8), name)
            if name in ("readme.txt", "with space/data file.bin"):
                self.assertEqual(real, 8 if name == "readme.txt" else 0, name)
        listed = run(tool("sfxbuild"), "--list", exe)
        self.assertIn(" deflate readme.txt  (AES-encrypted)\n", listed.stdout)
        self.assertIn(" stored  with space/data file.bin  (AES-encrypted)\n", listed.stdout)
        # -tzip: as a PE file, 7-Zip would test the stub's sections and take any password.
        t = seven_zip("t", "-tzip", "-ps3cret pass", exe)
        self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
        self.assertIn("Everything is Ok", t.stdout)
        x = seven_zip("x", "-tzip", "-ps3cret pass", "-o" + self.path("x"), exe)
        self.assertEqual(x.returncode, 0, x.stdout + x.stderr)
        for name, content in tree.items():
            self.assertEqual(readb(self.path("x", name)), content, name)
        wrong = seven_zip("t", "-tzip", "-pwrong", exe)
        self.assertNotEqual(wrong.returncode, 0)
        self.assertIn("Wrong password", wrong.stdout + wrong.stderr)
        # A fresh salt for every build.
        self.assertEqual(self.build("--password-file", pw, "--encryption", "aes256", self.path("tree"),
                                    out="again.exe").returncode, 0)
        self.assertNotEqual(readb(exe), readb(self.path("again.exe")))

    def test_traditional_is_the_default(self):
        self.make_tree()
        pw = self.write("pw.txt", b"pw\n")
        for args, out in (([], "default.exe"), (["--encryption", "traditional"], "traditional.exe")):
            self.assertEqual(self.build("--password-file", pw, *args, self.path("tree"), out=out).returncode, 0)
            methods = {m for n, (m, *_) in self.aes_fields(self.path(out)).items()}
            self.assertEqual(methods, {0, 8}, out)
            extract(self, self.path(out), self.path("x-" + out), "-P", "pw")

    def test_encryption_option_needs_a_password_file(self):
        self.make_tree()
        pw = self.write("pw.txt", b"pw\n")
        for args in (["--encryption", "aes256"], ["--password-file", pw, "--encryption", "aes128"]):
            with self.subTest(args):
                r = self.build(*args, self.path("tree"))
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("--encryption", r.stderr)

    def test_aes_archives_of_7zip_kept_as_they_are(self):
        tree = self.make_tree()
        for options in (["-mem=AES256"], ["-mem=AES128", "-mm=Copy"]):
            with self.subTest(options):
                zpath = self.path("aes.zip")
                if os.path.exists(zpath):
                    os.remove(zpath)
                made = seven_zip("a", "-tzip", "-psecret", *options, zpath, ".", cwd=self.path("tree"))
                self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                exe = self.path("out.exe")
                self.assertTrue(Record(readb(exe)).flags & FLAGS["encrypted"])
                with zipfile.ZipFile(zpath) as src, zipfile.ZipFile(exe) as out:
                    self.assertEqual(sorted(src.namelist()), sorted(out.namelist()))
                    for i in src.infolist():
                        o = out.getinfo(i.filename)
                        self.assertEqual((o.compress_type, o.extra, o.CRC), (i.compress_type, i.extra, i.CRC))
                src_data = {n: d for n, _, _, _, _, d in stub_walk(readb(zpath), 0)}
                out_data = {n: d for n, _, _, _, _, d in stub_walk(readb(exe), Record(readb(exe)).archive_offset)}
                self.assertEqual(src_data, out_data)
                t = seven_zip("t", "-tzip", "-psecret", exe)
                self.assertEqual(t.returncode, 0, t.stdout + t.stderr)
                x = seven_zip("x", "-tzip", "-psecret", "-o" + self.path("x", options[0]), exe)
                self.assertEqual(x.returncode, 0, x.stdout + x.stderr)
                for name, content in tree.items():
                    self.assertEqual(readb(self.path("x", options[0], name)), content, name)


class CompressionTest(sfxtest.TempDirTest):
    def entries(self, path, offset=0):
        return {n: (m, crc, usize, raw) for n, _, m, crc, usize, raw in stub_walk(readb(path), offset)}

    def built_entries(self, exe):
        return self.entries(exe, Record(readb(exe)).archive_offset)

    def make_text_tree(self):
        words = [b"archive", b"folder", b"extract", b"window", b"stream", b"table", b"the", b"of"]
        rnd = __import__("random").Random(3)
        for i in range(4):
            text = b" ".join(rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b"") for _ in range(20000))
            self.write(os.path.join("tree", "t%d.txt" % i), text)

    # Deflate64 entries (7-Zip's) are kept byte for byte and checked by the
    # stub's decoder: one with a byte changed is refused.
    def test_deflate64_kept_as_it_is(self):
        self.make_text_tree()
        zpath = self.path("d64.zip")
        made = seven_zip("a", "-tzip", "-mm=Deflate64", "-mx=9", zpath, ".", cwd=self.path("tree"))
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        source = self.entries(zpath)
        self.assertEqual({m for m, *_ in source.values()}, {9})
        r = self.build(zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.built_entries(self.path("out.exe")), source)
        damaged = bytearray(readb(zpath))
        damaged[200] ^= 0x20
        self.assert_refused(self.build(self.write("bad.zip", bytes(damaged)), out="bad.exe"), out="bad.exe",
                            mention="Deflate64")

    # An archive's Deflate entries compressed again at the level asked
    # (12 by default) come out smaller than zip -9's and decode to the
    # same data; without --recompress they are kept.
    def test_recompress(self):
        self.make_text_tree()
        zpath = self.path("z.zip")
        self.assertEqual(run("zip", "-q", "-9", "-r", zpath, ".", cwd=self.path("tree")).returncode, 0)
        source = self.entries(zpath)
        self.assertEqual(self.build(zpath, out="kept.exe").returncode, 0)
        self.assertEqual(self.built_entries(self.path("kept.exe")), source)
        sizes = {}
        for level in ("1", "12"):
            r = self.build("--recompress", "--level", level, zpath, out=level + ".exe")
            self.assertEqual(r.returncode, 0, r.stderr)
            built = self.built_entries(self.path(level + ".exe"))
            self.assertEqual(built.keys(), source.keys())
            for name, (m, crc, usize, raw) in built.items():
                self.assertEqual((m, crc, usize), source[name][:3], name)
                self.assertEqual(zlib.decompress(raw, -15), zlib.decompress(source[name][3], -15), name)
            sizes[level] = sum(len(raw) for *_, raw in built.values())
        zip9 = sum(len(raw) for *_, raw in source.values())
        self.assertLess(sizes["12"], zip9 * 0.97)
        self.assertLess(sizes["12"], sizes["1"])
        # Where level 1 does not beat zip -9, the entry stays as it was.
        self.assertLessEqual(sizes["1"], zip9)


class RefusalTest(sfxtest.TempDirTest):
    def zip_with(self, **entry):
        e = dict(name=b"file.txt", data=b"content")
        e.update(entry)
        return raw_zip([e])

    def test_refused_entries(self):
        def aes(version=2, vendor=b"AE", strength=3, method=8, local=None):
            field = struct.pack("<HHH2sBH", 0x9901, 7, version, vendor, strength, method)
            return self.zip_with(method=99, flags=1, central_extra=field,
                                 local_extra=field if local is None else local)
        big_extra = struct.pack("<HHQ", 1, 8, 0x100000000)
        deflated = zlib.compress(b"some text " * 50)[2:-4]
        flipped = bytearray(deflated)
        flipped[len(flipped) // 2] ^= 0x10
        cases = [
            ("zip64 size over 4 GiB", self.zip_with(usize=0xFFFFFFFF, central_extra=big_extra), "4 GiB"),
            ("damaged deflate64", self.zip_with(method=9), "Deflate64"),
            ("encrypted bzip2", self.zip_with(method=12, flags=1), "password"),
            ("aes of strength 4", aes(strength=4), "strength 4"),
            ("aes of vendor version 3", aes(version=3), "vendor version 3"),
            ("aes over bzip2", aes(method=12), "method 12"),
            ("aes field of another vendor", aes(vendor=b"XY"), "AES field"),
            ("aes field on a Deflate entry",
             self.zip_with(method=8, flags=1, central_extra=struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 3, 8)),
             "AES field"),
            ("aes without the local field", aes(local=b""), "disagree on the AES field"),
            ("aes of another strength locally", aes(local=struct.pack("<HHH2sBH", 0x9901, 7, 2, b"AE", 1, 8)),
             "disagree on the AES field"),
            ("strong encryption", self.zip_with(flags=0x41), "strong"),
            ("name of 201 bytes", self.zip_with(name=b"d/" + b"n" * 199), "200"),
            ("dot-dot", self.zip_with(name=b"../evil.txt"), "climb"),
            ("dot-dot inside", self.zip_with(name=b"a/../../evil.txt"), "climb"),
            ("three dots", self.zip_with(name=b"a/.../x"), "climb"),
            ("dots and a space", self.zip_with(name=b".. /x"), "climb"),
            ("backslash dot-dot", self.zip_with(name=b"a\\..\\x"), "climb"),
            ("colon", self.zip_with(name=b"c:evil.txt"), "':'"),
            ("device", self.zip_with(name=b"CON.txt"), "device"),
            ("device folder", self.zip_with(name=b"sub/lpt1/x"), "device"),
            ("device without extension", self.zip_with(name=b"nul"), "device"),
            ("angle brackets", self.zip_with(name=b"a<b>.txt"), "does not allow"),
            ("control character", self.zip_with(name=b"a\x01b"), "does not allow"),
            ("ends in a dot", self.zip_with(name=b"dir./x"), "dot or a blank"),
            ("ends in a blank", self.zip_with(name=b"x "), "dot or a blank"),
            ("over 4 GiB", raw_zip([dict(name=b"a", data=b"", usize=0xFFFFFFF0, crc=0),
                                    dict(name=b"b", data=b"", usize=0x20, crc=0)]), "4 GiB"),
            ("marked utf-8 not valid", self.zip_with(name=b"\xc0\xaf.txt", flags=0x800), "not valid UTF-8"),
            ("flipped deflate byte", self.zip_with(method=8, data=bytes(flipped), crc=zlib.crc32(b"some text " * 50),
                                                   usize=500), "damaged"),
            ("bad stored crc", self.zip_with(crc=0x12345678), "CRC-32"),
            ("short deflate stream", self.zip_with(method=8, data=deflated[:-3], usize=500,
                                                   crc=zlib.crc32(b"some text " * 50)), "damaged"),
            ("wrong size", self.zip_with(usize=3), "damaged"),
            ("duplicate", raw_zip([dict(name=b"a.txt", data=b"1"), dict(name=b"a.txt", data=b"2")]), "twice"),
            ("case", raw_zip([dict(name=b"Readme.txt", data=b"1"), dict(name=b"README.TXT", data=b"2")]), "case"),
            ("accented case", raw_zip([dict(name=b"\x82t\x82", data=b"1"), dict(name=b"\x90T\x90", data=b"2")]),
             "case"),
            ("file as folder", raw_zip([dict(name=b"a", data=b"1"), dict(name=b"A/b", data=b"2")]), "is a file"),
        ]
        for label, content, mention in cases:
            with self.subTest(label):
                zpath = self.write("bad.zip", content)
                self.assert_refused(self.build(zpath), mention=mention)
                if mention not in ("ZIP64", "4 GiB", "case", "twice", "is a file"):
                    self.assertIn("entry \"", self.build(zpath).stderr)

    def test_refusals_name_their_cause_first(self):
        # Central directory encryption masks the local headers (flag bit
        # 13) and the end records' values: it is named, not the values.
        masked = bytearray(raw_zip([dict(name=b"file.txt", data=b"content", flags=0x2041)]))
        end = masked.rindex(b"PK\x05\x06")
        zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 62, 62, 0, 0, 0, 1, 46 + 8, end - 46 - 8)
        locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
        classic = struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
        encrypted = bytes(masked[:end]) + zip64 + locator + classic
        # A local header whose name runs past the archive: the archive and
        # the entry are named.
        long_name = bytearray(raw_zip([dict(name=b"file.txt", data=b"content")]))
        struct.pack_into("<H", long_name, 26, 249)
        for label, content, mention in [
                ("encrypted central directory", encrypted, "the central directory is encrypted"),
                ("local name past the end", bytes(long_name),
                 'bad.zip: entry "file.txt": the local header\'s name and extra field (249 bytes) run past')]:
            with self.subTest(label):
                self.assert_refused(self.build(self.write("bad.zip", content)), mention=mention)

    def test_local_zip64_sizes_agree_with_the_directory(self):
        def entry(local_csize):
            local = struct.pack("<HHQQ", 1, 16, 7, local_csize)
            return raw_zip([dict(name=b"file.txt", data=b"content", local_extra=local)])
        for local_csize, built in [(7, True), (50, False)]:
            with self.subTest(local_csize=local_csize):
                data = bytearray(entry(local_csize))
                struct.pack_into("<II", data, 18, 0xFFFFFFFF, 0xFFFFFFFF)
                r = self.build(self.write("z.zip", bytes(data)))
                if built:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    os.unlink(self.path("out.exe"))
                else:
                    self.assert_refused(r, mention="disagree on the sizes")

    def test_entry_data_over_2_gib_is_taken(self):
        zpath = self.path("large.zip")
        sfxtest.sparse_stored_zip(zpath, [(b"small", 10), (b"large", 1 << 31)])
        r = self.build(zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(z.getinfo("large").compress_size, 1 << 31)

    def test_same_folder_twice_is_accepted(self):
        zpath = self.write("ok.zip", raw_zip([dict(name=b"d/", data=b""), dict(name=b"D/", data=b""),
                                              dict(name=b"d/x", data=b"x")]))
        self.assertEqual(self.build(zpath).returncode, 0)

    def test_accepted_names(self):
        names = [b"a..b", b"...txt", b".profile", b"x/.hidden/y", b"d/" + b"n" * 198, b"a. b/c"]
        for name in names:
            with self.subTest(name):
                zpath = self.write("ok.zip", self.zip_with(name=name))
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                data = readb(self.path("out.exe"))
                self.assertEqual(stub_walk(data, Record(data).archive_offset)[0][0], name)

    def test_utf8_names_stay_utf8(self):
        # The stub decodes a marked name itself: it is stored as it came,
        # flag and all (--codepage, which converts names, is tested with
        # the names).
        for name in ["caf\u00e9/\u20ac.txt", "\u65e5\u672c\u8a9e/\u8868.txt", "\U0001f389.txt"]:
            with self.subTest(name):
                zpath = self.write("u.zip", self.zip_with(name=name.encode(), flags=0x800))
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                data = readb(self.path("out.exe"))
                [(got, flags, *_)] = stub_walk(data, Record(data).archive_offset)
                self.assertEqual((got, flags & 0x800), (name.encode(), 0x800))


def with_zip64_end(archive, entries=None, locator_at=None, classic_entries=None, disks=1):
    """The archive (no comment) with a ZIP64 end record and its locator
    before its end record: counts and offsets as the end record's unless
    given; the locator's offset is the record's unless given."""
    end = archive.rindex(b"PK\x05\x06")
    here, total, size, offset = struct.unpack_from("<HHII", archive, end + 8)
    n = total if entries is None else entries
    zip64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, size, offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end if locator_at is None else locator_at, disks)
    classic = bytearray(archive[end:])
    if classic_entries is not None:
        struct.pack_into("<HH", classic, 8, classic_entries, classic_entries)
    return archive[:end] + zip64 + locator + bytes(classic)


class Zip64EndTest(sfxtest.TempDirTest):
    """A ZIP64 end record is read where a sound locator leads to it, or where
    the end record needs it (a field at its maximum); bytes that only read
    as a locator leave the end record as other readers take it."""

    def test_zip64_end_only_where_it_is(self):
        two = raw_zip([dict(name=b"a.txt", data=b"alpha"), dict(name=b"b.txt", data=b"beta")])
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            info = zipfile.ZipInfo("a.txt")
            info.comment = b"PK\x06\x07" + struct.pack("<IQI", 0, 0x4242424242424242, 1)
            z.writestr(info, b"alpha")
        # Its offset leads nowhere (as in archives whose names end in such
        # bytes): unzip refuses such archives, 7-Zip and Python read them.
        at_maximum = bytearray(buf.getvalue())
        struct.pack_into("<HH", at_maximum, len(at_maximum) - 14, 0xFFFF, 0xFFFF)
        cases = [
            ("a sound record that agrees", with_zip64_end(two), None),
            ("locator bytes at the end of a comment", buf.getvalue(), None),
            ("a sound record that disagrees", with_zip64_end(two, entries=3), "disagree on the number of entries"),
            ("the count at its maximum, the record found before the locator",
             with_zip64_end(two, locator_at=3, classic_entries=0xFFFF), None),
            ("the count at its maximum, no record", bytes(at_maximum), "not found through its locator"),
        ]
        for label, content, refusal in cases:
            with self.subTest(label):
                sfxtest.remove(self.path("out.exe"))
                r = self.build(self.write("z64.zip", content))
                if refusal:
                    self.assert_refused(r, mention=refusal)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                with zipfile.ZipFile(self.path("out.exe")) as z:
                    self.assertEqual(z.read("a.txt"), b"alpha")


class RewriteTest(sfxtest.TempDirTest):
    """Archives that the self-extractor could not read as they are, rewritten
    so that it can: every entry stored or Deflate, no ZIP64 fields, nothing
    after the end record."""
    TEXT = b"rewritten for the self-extractor\n" * 200

    def info_zip(self, name, *args, stdin=None):
        r = subprocess.run(["zip", "-q", *args], cwd=self.dir, input=stdin, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return readb(self.path(name))

    def python_zip(self, method, force_zip64=False):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            with z.open("t.txt", "w", force_zip64=force_zip64) as f:
                f.write(self.TEXT)
        return buf.getvalue()

    def assert_rewritten(self, exe, expect):
        data = readb(exe)
        walked = stub_walk(data, Record(data).archive_offset)
        self.assertEqual([(w[0], w[5] if w[2] == 0 else zlib.decompress(w[5], -15)) for w in walked], expect)
        self.assertTrue(all(w[2] in (0, 8) for w in walked))
        self.assertEqual(run("unzip", "-tq", exe).returncode, 0)
        with zipfile.ZipFile(exe) as z:
            for info in z.infolist():
                self.assertNotIn(b"\x01\x00", info.extra[:2], info.filename)  # no ZIP64 field
                self.assertLessEqual(info.extract_version, 20)

    def test_rewrites(self):
        self.write("t.txt", self.TEXT)
        plain = self.python_zip(zipfile.ZIP_DEFLATED)
        end = plain.rindex(b"PK\x05\x06")
        cases = [
            ("zip from a pipe", lambda: self.info_zip("p.zip", "p.zip", "-", stdin=self.TEXT), b"-"),
            ("zip -fz", lambda: self.info_zip("fz.zip", "-fz", "fz.zip", "t.txt"), b"t.txt"),
            ("forced zip64", lambda: self.python_zip(zipfile.ZIP_DEFLATED, force_zip64=True), b"t.txt"),
            ("bzip2", lambda: self.python_zip(zipfile.ZIP_BZIP2), b"t.txt"),
            ("xz", lambda: raw_zip([dict(name=b"t.txt", method=95, data=lzma.compress(self.TEXT),
                                         crc=zlib.crc32(self.TEXT), usize=len(self.TEXT))]), b"t.txt"),
            ("bytes after the end", lambda: plain + b"trailing junk PK\x05\x06" + bytes(100), b"t.txt"),
            ("many bytes after the end", lambda: plain + os.urandom(100_000), b"t.txt"),
            ("bytes after a comment", lambda: plain[:end + 20] + b"\x03\x00abcMORE" + plain[end + 22:], b"t.txt"),
        ]
        for label, make, name in cases:
            with self.subTest(label):
                zpath = self.write("in.zip", make())
                r = self.build(zpath)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_rewritten(self.path("out.exe"), [(name, self.TEXT)])
                os.unlink(self.path("out.exe"))

    def test_lzma_entries_kept(self):
        """LZMA entries, with the end marker (Python's zipfile) and without
        (7-Zip's eos=off), are kept byte for byte; one whose dictionary the
        self-extractor would refuse is re-compressed as Deflate."""
        self.write("t.txt", self.TEXT)
        r = subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-mm=LZMA:eos=off", "7z.zip", "t.txt"], cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        big = self.TEXT * ((17 << 20) // len(self.TEXT) + 1)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("big.txt", big)
        over = bytearray(buf.getvalue())
        struct.pack_into("<I", over, 30 + len("big.txt") + 5, 32 << 20)  # the dictionary: 32 MiB
        for label, archive, name, kept in [("end marker", self.python_zip(zipfile.ZIP_LZMA), b"t.txt", True),
                                           ("no end marker", readb(self.path("7z.zip")), b"t.txt", True),
                                           ("dictionary over the limit", bytes(over), b"big.txt", False)]:
            with self.subTest(label):
                r = self.build(self.write("in.zip", archive))
                self.assertEqual(r.returncode, 0, r.stderr)
                data = readb(self.path("out.exe"))
                (name_out, flags, method, _, _, raw), = stub_walk(data, Record(data).archive_offset)
                self.assertEqual(method, 14 if kept else 8)
                if kept:
                    (_, in_flags, _, _, _, in_raw), = stub_walk(archive, 0)
                    self.assertEqual((flags & 2, raw), (in_flags & 2, in_raw))
                with zipfile.ZipFile(self.path("out.exe")) as z:
                    self.assertEqual(z.read(name.decode()), big if name == b"big.txt" else self.TEXT)

    def test_lzma_judged_as_the_stub_judges(self):
        """Kept LZMA entries are checked by the self-extractor's own decoder:
        an end marker right at the entry's size is taken without the flag
        that announces it (Python's stream, the flag cleared as zip.js
        writes it), as the stub takes it; 7-Zip's lc 8 and lp 4, which the
        stub reads and liblzma does not, are kept; a byte after the marker
        is refused."""
        self.write("t.txt", self.TEXT)
        r = subprocess.run(["7z", "a", "-tzip", "-bd", "-bso0", "-mm=LZMA:lc=8:lp=4:eos=off", "lc8.zip", "t.txt"],
                           cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        (_, _, _, crc, usize, raw), = stub_walk(self.python_zip(zipfile.ZIP_LZMA), 0)
        unflagged = raw_zip([dict(name=b"t.txt", method=14, data=raw, crc=crc, usize=usize)])
        after = raw_zip([dict(name=b"t.txt", method=14, data=raw + b"x", crc=crc, usize=usize)])
        for label, archive, kept in [("end marker without its flag", unflagged, True),
                                     ("lc 8, lp 4", readb(self.path("lc8.zip")), True),
                                     ("a byte after the end marker", after, False)]:
            with self.subTest(label):
                r = self.build(self.write("in.zip", archive))
                if not kept:
                    self.assertNotEqual(r.returncode, 0)
                    self.assertIn("the LZMA stream ends 1 bytes before", r.stderr)
                    continue
                self.assertEqual(r.returncode, 0, r.stderr)
                data = readb(self.path("out.exe"))
                (_, _, method, _, _, out_raw), = stub_walk(data, Record(data).archive_offset, check=False)
                (_, _, _, _, _, in_raw), = stub_walk(archive, 0, check=False)
                self.assertEqual((method, out_raw), (14, in_raw))

    def test_most_entries(self):
        entries = [dict(name=b"%05d" % i, data=b"") for i in range(65535)]
        zpath = self.write("many.zip", raw_zip(entries))
        r = self.build(zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertEqual(len(z.infolist()), 65535)


class ListTest(sfxtest.TempDirTest):
    def test_list_shows_flags_texts_and_entries(self):
        zpath = self.write("l.zip", raw_zip([dict(name=b"dir/", data=b""), dict(name=b"dir/f.txt", data=b"12345")]))
        r = self.build("--auto", "--overwrite", "--caption", "Cap", "--info", "Info text", zpath)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = run(tool("sfxbuild"), "--list", self.path("out.exe"))
        self.assertEqual(out.returncode, 0, out.stderr)
        for words in ["unattended", "overwrite", "caption", "\"Cap\"", "\"Info text\"", "dir/f.txt", "dir/"]:
            self.assertIn(words, out.stdout)
        self.assertNotIn("encrypted", out.stdout)


if __name__ == "__main__":
    sfxtest.main()
