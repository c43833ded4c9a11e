"""Damaged and changed entries under Wine: each kind of damage is named in
its own words; AES-256 files that sfxbuild packed refuse a changed real
method and two entries' data swapped; a wrong password that passes AES's
2-byte verifier is asked for again."""

import hashlib
import hmac
import os
import re
import shutil
import struct
import subprocess
import zlib

import bench
import crafted
import sfx
from bench import BenchTestCase, IDOK

PASSWORD_TITLE = "Tarsel Self-Extractor - Password"
AES_FIELD = 0x9901
AES_OVERHEAD = 16 + 2 + 10  # salt, verifier and code of an AES-256 entry


def english(n):
    """Message n of the stub's English table."""
    with open(os.path.join(bench.ROOT, "resources", "messages.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r'(\d+) "(.*)"', line)
            if m and int(m.group(1)) == n:
                return re.sub(r'\\(.)', lambda e: "\n" if e.group(1) == "n" else e.group(1), m.group(2))
    raise KeyError(n)


def aes_keys(password, salt):
    """The AES-256 key, the HMAC key and the 2-byte verifier."""
    keys = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 66)
    return keys[:32], keys[32:64], keys[64:]


def aes_ctr(key, data):
    """AES in WinZip's counter mode: a little-endian counter from 1; the key
    stream comes from openssl's AES in ECB mode over the counter values."""
    blocks = (len(data) + 15) // 16
    counters = b"".join((i + 1).to_bytes(16, "little") for i in range(blocks))
    stream = subprocess.run(["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()], input=counters,
                            capture_output=True, check=True).stdout
    return bytes(a ^ b for a, b in zip(data, stream))


def aes_zip(path, entries, password, salt):
    """An archive of stored AE-1 entries (name, data), each encrypted with
    AES-256 under the password and the salt given."""
    local, central = b"", b""
    extra = struct.pack("<HHH2sBH", AES_FIELD, 7, 1, b"AE", 3, 0)
    for name, data in entries:
        aes_key, mac_key, verifier = aes_keys(password, salt)
        encrypted = aes_ctr(aes_key, data)
        body = salt + verifier + encrypted + hmac.new(mac_key, encrypted, "sha1").digest()[:10]
        fields = struct.pack("<HHHHIII", 1, 99, 0x6000, 0x5521, zlib.crc32(data), len(body), len(data))
        central += (b"PK\x01\x02" + struct.pack("<HH", 51, 51) + fields +
                    struct.pack("<HHHHHII", len(name), len(extra), 0, 0, 0, 0, len(local)) + name + extra)
        local += (b"PK\x03\x04" + struct.pack("<H", 51) + fields + struct.pack("<HH", len(name), len(extra)) +
                  name + extra + body)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, len(entries), len(entries), len(central), len(local), 0)
    with open(path, "wb") as f:
        f.write(local + central + end)
    return path


def verifier_collision(salt):
    """Two passwords whose verifiers under the salt are the same: among a
    few hundred the birthday bound all but guarantees a pair."""
    seen = {}
    for i in range(5000):
        password = b"pw%d" % i
        verifier = aes_keys(password, salt)[2]
        if verifier in seen:
            return seen[verifier], password
        seen[verifier] = password
    raise AssertionError("no two passwords share a verifier")


class DamageTest(BenchTestCase):
    work_name = "damage"

    def fresh(self, name):
        folder = os.path.join(self.work, name)
        shutil.rmtree(folder, ignore_errors=True)
        return folder

    def run_to_end(self, d, exe, target, passwords=()):
        """Runs exe /auto target, typing each password in turn when asked;
        returns the text of the box that ends the run (None when none
        does) and the exit code."""
        d.start(bench.unix_to_wine(exe) + " /auto " + bench.unix_to_wine(target))
        boxes = []
        for typed in passwords:
            ask = d.wait_window(PASSWORD_TITLE, 60)
            d.set_text(ask, sfx.ID_PASSWORD, typed)
            d.click(ask, IDOK)
            if typed != passwords[-1]:
                box = d.wait_box("", 60)
                boxes.append(box.message)
                d.click(box, IDOK)
        try:
            box = d.wait_box("", 60)
        except bench.BenchError:  # the run ended without one
            box = None
        if box:
            boxes.append(box.message)
            d.click(box, IDOK)
        return boxes, d.exit_code(60)

    def damage_text(self, n, target, name):
        return english(n) % bench.unix_to_wine(os.path.join(target, name))

    def test_each_kind_of_damage_has_its_own_words(self):
        text = b"a line of text that Deflate shrinks well\n" * 40
        stored = bytes(range(256)) * 4
        cases = [
            # kind, message, how the built file is changed
            ("data ends early", 75, lambda exe: crafted.patch_sizes(exe, b"f.bin", len(stored), len(stored) + 1)),
            ("data after the stream", 76,
             lambda exe: crafted.make_deflated(exe, b"f.bin", text, crafted.slack_data(text, len(stored), b""))),
            ("more than the declared size", 77,
             lambda exe: crafted.patch_sizes(exe, b"f.bin", len(stored), len(stored) - 1)),
            ("invalid compressed data", 78,
             lambda exe: crafted.make_deflated(exe, b"f.bin", text, b"\x07" + b"\0" * (len(stored) - 1))),
            ("CRC-32", 30, lambda exe: crafted.patch_crc(exe, b"f.bin", zlib.crc32(stored) ^ 1)),
        ]
        d = self.driver()
        for kind, n, change in cases:
            with self.subTest(kind):
                folder = self.fresh(kind.replace(" ", "-"))
                os.makedirs(folder)
                archive = crafted.harmless_archive(os.path.join(folder, "x.zip"), [("f.bin", stored)])
                exe = sfx.build(archive, os.path.join(folder, "x.exe"))
                change(exe)
                target = os.path.join(folder, "out")
                boxes, code = self.run_to_end(d, exe, target)
                self.assertEqual(code, 2)
                if n == 30:
                    # The CRC-32's message alone shows values: two that differ.
                    shown = boxes[0] if boxes else ""
                    m = re.search(r"Bad CRC ([0-9a-f]{8}) \(should be ([0-9a-f]{8})\)", shown)
                    self.assertTrue(m, shown)
                    self.assertNotEqual(m.group(1), m.group(2))
                    self.assertEqual(int(m.group(1), 16), zlib.crc32(stored))
                else:
                    self.assertEqual(boxes, [self.damage_text(n, target, "f.bin")])
                self.assertFalse(os.path.exists(os.path.join(target, "f.bin")))

    def test_aes_code_that_does_not_match_after_a_right_password(self):
        # The first entry proves the password; the second's data was changed.
        folder = self.fresh("aes-code")
        os.makedirs(folder)
        entries = [(b"first.txt", b"the first file, whole and right\n"), (b"second.txt", b"x" * 300)]
        archive = aes_zip(os.path.join(folder, "x.zip"), entries, b"secret", bytes(range(16)))
        exe = sfx.build(archive, os.path.join(folder, "x.exe"))
        at, after = crafted.local_header(open(exe, "rb").read(), b"second.txt")
        with open(exe, "r+b") as f:
            f.seek(after + 18 + 100)
            byte = f.read(1)
            f.seek(after + 18 + 100)
            f.write(bytes([byte[0] ^ 0x20]))
        target = os.path.join(folder, "out")
        boxes, code = self.run_to_end(self.driver(), exe, target, ["secret"])
        self.assertEqual((boxes, code), ([self.damage_text(41, target, "second.txt")], 2))
        self.assertEqual(os.listdir(target), ["first.txt"])


class AesChangeTest(BenchTestCase):
    """AES-256 as sfxbuild packs it: AE-1 keeps the CRC-32, which ties each
    entry's data to its entry; the AES field must be the directory's."""
    work_name = "aes-change"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.src = sfx.write_tree(os.path.join(cls.work, "src"), {
            "a.bin": os.urandom(3000),
            "b.bin": os.urandom(3000),
            "text.txt": b"words that Deflate packs into far fewer bytes\n" * 150,
        })
        cls.password = os.path.join(cls.work, "password.txt")
        with open(cls.password, "w") as f:
            f.write("open sesame\n")
        cls.built = sfx.build(cls.src, os.path.join(cls.work, "built.exe"), "--password-file", cls.password,
                              "--encryption", "aes256")

    run_to_end = DamageTest.run_to_end

    def aes_fields(self, data, name):
        """Offsets of the entry's AES field data in its local header and its
        central record."""
        found = []
        for start in crafted.headers(data, name):
            local = data[start - 30:start - 26] == crafted.LOCAL_HEADER
            extra_length = struct.unpack_from("<H", data, start - 2 if local else start - 16)[0]
            extra = start + len(name)
            at = data.find(struct.pack("<HH", AES_FIELD, 7), extra, extra + extra_length)
            self.assertGreaterEqual(at, 0)
            found.append(at + 4)
        return found

    def data_of(self, data, name):
        at, after = crafted.local_header(data, name)
        return after, struct.unpack_from("<I", data, at + 18)[0]

    def stored_instead_of_deflate(self, exe, everywhere=True):
        """text.txt's real method in its AES fields becomes stored, and its
        size that of its decrypted data, in both headers."""
        data = open(exe, "rb").read()
        fields = self.aes_fields(data, b"text.txt")
        for at in fields if everywhere else fields[:1]:
            self.assertEqual(struct.unpack_from("<H", data, at + 5)[0], 8)
            sfx.patch(exe, at + 5, struct.pack("<H", 0))
        _, size = self.data_of(data, b"text.txt")
        crafted.patch_sizes(exe, b"text.txt", size, size - AES_OVERHEAD)

    def swapped(self, exe):
        data = bytearray(open(exe, "rb").read())
        (a, size), (b, other) = self.data_of(data, b"a.bin"), self.data_of(data, b"b.bin")
        self.assertEqual(size, other)
        data[a:a + size], data[b:b + size] = data[b:b + size], data[a:a + size]
        open(exe, "wb").write(bytes(data))

    def test_changes_the_code_does_not_cover_are_refused(self):
        def bad_crc(name):
            return "ZIP damaged: file %s: Bad CRC " % bench.unix_to_wine(os.path.join(target, name))
        cases = [
            ("real method stored in both AES fields", self.stored_instead_of_deflate, "text.txt"),
            ("real method stored in the local AES field", lambda exe: self.stored_instead_of_deflate(exe, False),
             None),
            ("two entries' data swapped", self.swapped, "a.bin"),
        ]
        d = self.driver()
        for what, change, damaged in cases:
            with self.subTest(what):
                exe = shutil.copy(self.built, os.path.join(self.work, "changed.exe"))
                change(exe)
                target = os.path.join(self.work, "out")
                shutil.rmtree(target, ignore_errors=True)
                boxes, code = self.run_to_end(d, exe, target, ["open sesame"])
                self.assertEqual(code, 2)
                self.assertEqual(len(boxes), 1, boxes)
                if damaged:
                    self.assertTrue(boxes[0].startswith(bad_crc(damaged)), boxes[0])
                    self.assertFalse(os.path.exists(os.path.join(target, damaged)))
                else:
                    self.assertEqual(boxes[0], english(31))

    def test_wrong_password_that_passes_the_verifier_is_asked_again(self):
        salt = bytes(range(16, 32))
        right, wrong = verifier_collision(salt)
        entries = [(b"one.txt", b"the first file, opened with the right password\n"),
                   (b"two.txt", b"and a second one\n" * 5)]
        archive = aes_zip(os.path.join(self.work, "collide.zip"), entries, right, salt)
        exe = sfx.build(archive, os.path.join(self.work, "collide.exe"))
        target = os.path.join(self.work, "collide-out")
        shutil.rmtree(target, ignore_errors=True)
        boxes, code = self.run_to_end(self.driver(), exe, target, [wrong.decode(), right.decode()])
        self.assertEqual((boxes, code), ([english(6)], 0))
        for name, data in entries:
            with open(os.path.join(target, name.decode()), "rb") as f:
                self.assertEqual(f.read(), data)
