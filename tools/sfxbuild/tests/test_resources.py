"""sfxbuild's --icon and --version-info on the real stub: the resource
section read back with a reader of this test's own, the relocations moved
behind it intact, the self-check and signing kept, and the refusals."""
import os
import struct
import zipfile
import zlib

import sfxtest
from sfxtest import Pe, Record, readb, run, stub_region_crc, tool

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def directory(data, pe, index):
    optsize = struct.unpack_from("<H", data, pe.e_lfanew + 20)[0]
    assert optsize >= 96 + 8 * (index + 1)
    return struct.unpack_from("<II", data, pe.opt + 96 + 8 * index)


def rva_to_offset(pe, rva):
    for s in pe.sections:
        if s["va"] <= rva < s["va"] + max(s["vsize"], s["rsize"]):
            return s["rptr"] + rva - s["va"]
    raise AssertionError("RVA %#x outside the sections" % rva)


def resources(data):
    """{(type, name, language): bytes} of a PE file."""
    pe = Pe(data)
    rva, _ = directory(data, pe, 2)
    base = rva_to_offset(pe, rva)
    found = {}

    def walk(at, path):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            assert not ident & 0x80000000, "named resource"
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + (ident,))
            else:
                data_rva, size = struct.unpack_from("<II", data, base + target)
                start = rva_to_offset(pe, data_rva)
                found[path + (ident,)] = data[start:start + size]
    walk(0, ())
    return found


def of_type(res, kind):
    return {k[1]: v for k, v in res.items() if k[0] == kind}


def utf16_at(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def version_details(block):
    """(fixed file version numbers, {key: value}) of a VS_VERSIONINFO."""
    strings = {}

    def node(at, depth):
        length, value_length, kind = struct.unpack_from("<HHH", block, at)
        key, p = utf16_at(block, at + 6)
        p = (p + 3) & ~3
        if key == "VS_VERSION_INFO":
            sig, _, ms, ls = struct.unpack_from("<IIII", block, p)
            assert sig == 0xFEEF04BD
            fixed.extend([ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF])
            p += value_length
        elif kind == 1 and value_length:
            strings[key] = block[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
            p += 2 * value_length
        else:
            p += value_length
        end = at + length
        p = (p + 3) & ~3
        while p < end:
            p = (node(p, depth + 1) + 3) & ~3
        return end
    fixed = []
    node(0, 0)
    return fixed, strings


def png(width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"\x10\x20\x30\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bitmap(size, fill, depth=32):
    """A bitmap icon image: header, colour table (8 bits: 256 colours), image, mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, depth, 0, 0, 0, 0, 0, 0)
    colours = bytes(4 * 256) if depth == 8 else b""
    return (header + colours + bytes([fill]) * ((size * depth + 31) // 32 * 4 * size)
            + bytes(((size + 31) // 32 * 4) * size))


def ico(images):
    """An .ico of (width byte, image bytes) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for width, img in images:
        out += struct.pack("<BBBBHHII", width, width, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(img for _, img in images)


class ResourceTest(sfxtest.TempDirTest):
    def setUp(self):
        super().setUp()
        self.real_stub_and_zip("alpha\n" * 50)

    def make(self, *args):
        r = self.build(*args, self.zip, stub=self.real_stub)
        self.assertEqual(r.returncode, 0, r.stderr)
        return readb(self.path("out.exe"))

    def assert_sound(self, data):
        """The built file keeps its self-check, its archive and its
        relocations, and its PE checksum is right."""
        rec = Record(data)
        self.assertEqual(rec.stub_crc, stub_region_crc(data))
        with zipfile.ZipFile(self.path("out.exe")) as z:
            self.assertIsNone(z.testzip())
        pe, stub_pe = Pe(data), Pe(readb(self.real_stub))
        stub = readb(self.real_stub)
        rva, size = directory(data, pe, 5)
        old_rva, old_size = directory(stub, stub_pe, 5)
        self.assertEqual(size, old_size)
        at, old_at = rva_to_offset(pe, rva), rva_to_offset(stub_pe, old_rva)
        self.assertEqual(data[at:at + size], stub[old_at:old_at + size])
        self.assertEqual([s["name"] for s in pe.sections][-3:], [b".rsrc\0\0\0", b".reloc\0\0", b"_tarsel_"])
        for a, b in zip(pe.sections[-3:], pe.sections[-2:]):
            self.assertEqual(b["va"], (a["va"] + max(a["vsize"], a["rsize"]) + pe.sa - 1) // pe.sa * pe.sa)
            self.assertEqual(b["rptr"], a["rptr"] + a["rsize"])
        self.assertEqual(pe.size_of_image, pe.sections[-1]["va"] + pe.sa)
        self.assertEqual(pe.checksum, sfxtest.pe_checksum(data, pe.checksum_at))

    def test_default_version_and_icon(self):
        data = self.make()
        res = resources(data)
        fixed, strings = version_details(of_type(res, RT_VERSION)[1])
        version = run(tool("sfxbuild"), "--version").stdout.split()[1]
        self.assertEqual(strings["ProductName"], "Tarsel Self-Extractor")
        self.assertIn("Self-extracting archive", strings["FileDescription"])
        self.assertEqual(strings["FileVersion"], version)
        self.assertEqual(fixed[:2], [int(n) for n in version.split(".")][:2])
        group = of_type(res, RT_GROUP_ICON)[1]
        widths = [group[6 + 14 * i] for i in range(struct.unpack_from("<H", group, 4)[0])]
        self.assertIn(0, widths, "no 256-pixel image")
        big = of_type(res, RT_ICON)[struct.unpack_from("<H", group, 6 + 14 * widths.index(0) + 12)[0]]
        self.assertEqual(big[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", big[16:24]), (256, 256))
        self.assertEqual(sorted(widths), sorted([0] + [48, 32, 16] * 3))

    def test_admin_manifest(self):
        # The manifest is plain text in the resource section: the stub's
        # own asks for the invoking user's rights, --admin's for an
        # administrator's, and the file stays sound.
        plain = self.make()
        self.assertIn(b'level="asInvoker"', plain)
        self.assertNotIn(b"requireAdministrator", plain)
        admin = self.make("--admin")
        self.assertIn(b'<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>', admin)
        self.assertNotIn(b"asInvoker", admin)
        self.assert_sound(admin)
        for options, rights in [((), "rights: the invoking user's (asInvoker)"),
                                (("--admin",), "rights: an administrator's (requireAdministrator)")]:
            self.make(*options)
            listed = sfxtest.run(sfxtest.tool("sfxbuild"), "--list", self.path("out.exe")).stdout
            self.assertIn(rights + "\n", listed)

    def test_version_info(self):
        given = {"FileDescription": "Setup of Foo", "ProductName": "Foo Suite",
                 "CompanyName": "Foo & Bar Ltd", "LegalCopyright": "\u00a9 2026 Foo",
                 "FileVersion": "2.5.1.7", "ProductVersion": "2.5 beta"}
        args = []
        for k, v in given.items():
            args += ["--version-info", "%s=%s" % (k, v)]
        data = self.make(*args)
        res = resources(data)
        fixed, strings = version_details(of_type(res, RT_VERSION)[1])
        self.assertEqual(strings, given)
        self.assertEqual(fixed, [2, 5, 1, 7])
        stub_res = resources(readb(self.real_stub))
        self.assertEqual(of_type(res, RT_ICON), of_type(stub_res, RT_ICON))
        self.assertEqual(of_type(res, 24), of_type(stub_res, 24))  # the manifest
        self.assert_sound(data)

    def test_icon(self):
        images = [(16, bitmap(16, 0x40)), (24, bitmap(24, 3, depth=8)), (48, bitmap(48, 0x80)), (0, png(256, 256))]
        with open(self.path("mine.ico"), "wb") as f:
            f.write(ico(images))
        data = self.make("--icon", self.path("mine.ico"))
        res = resources(data)
        icons = of_type(res, RT_ICON)
        self.assertEqual(sorted(icons.values()), sorted(img for _, img in images))
        group = of_type(res, RT_GROUP_ICON)[1]
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, len(images)))
        for i, (width, img) in enumerate(images):
            entry = group[6 + 14 * i:20 + 14 * i]
            self.assertEqual(entry[0], width)
            self.assertEqual(icons[struct.unpack_from("<H", entry, 12)[0]], img)
            self.assertEqual(struct.unpack_from("<I", entry, 8)[0], len(img))
        stub_res = resources(readb(self.real_stub))
        self.assertEqual(of_type(res, RT_VERSION), of_type(stub_res, RT_VERSION))
        self.assert_sound(data)

    def test_signed_with_icon_and_version(self):
        key, cert = self.path("key.pem"), self.path("cert.pem")
        r = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=sfxtest",
                "-keyout", key, "-out", cert)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("mine.ico"), "wb") as f:
            f.write(ico([(0, png(256, 256)), (32, bitmap(32, 1))]))
        self.make("--icon", self.path("mine.ico"), "--version-info", "ProductName=Signed")
        signed = self.path("signed.exe")
        r = run("osslsigncode", "sign", "-certs", cert, "-key", key, "-in", self.path("out.exe"), "-out", signed)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run("osslsigncode", "verify", "-CAfile", cert, "-in", signed)
        self.assertIn("Signature verification: ok", r.stdout)
        data = readb(signed)
        self.assertEqual(Record(data).stub_crc, stub_region_crc(data))
        self.assertEqual(version_details(of_type(resources(data), RT_VERSION)[1])[1], {"ProductName": "Signed"})
        # --list names the icon's images, the version details and the
        # signature, for the signed file and the one it was made from.
        listing = run(tool("sfxbuild"), "--list", signed, self.path("out.exe")).stdout
        self.assertEqual(listing.count("icon: 2 images (256x256 32-bit, 32x32 32-bit)\n"), 2, listing)
        self.assertEqual(listing.count("version: ProductName=Signed\n"), 2, listing)
        self.assertRegex(listing, r"signed: yes \(a signature of \d+ bytes at the end of the file\)\n")
        self.assertIn("signed: no\n", listing)

    def test_refusals(self):
        cases = [
            ("not an icon", b"GIF89a" + bytes(40), "not an icon file"),
            ("directory cut off", struct.pack("<HHH", 0, 1, 2) + bytes(16), "cut off"),
            ("image outside", struct.pack("<HHHBBBBHHII", 0, 1, 1, 16, 16, 0, 0, 1, 32, 1000, 22), "outside the file"),
            ("oversized png", ico([(0, png(512, 512))]), "512 x 512 pixels"),
            ("oversized bitmap", ico([(0, bitmap(300, 0))]), "300 x 300 pixels"),
            ("neither", ico([(16, b"\0" * 64)]), "neither a PNG image nor a bitmap"),
            ("bitmap header only", ico([(32, bitmap(32, 1)[:40])]), "neither a PNG image nor a bitmap"),
            ("bitmap without its mask", ico([(32, bitmap(32, 1)[:40 + 4 * 32 * 32])]), "neither"),
            ("bitmap of 0 pixels", ico([(0, bitmap(0, 1))]), "neither"),
            ("PNG cut after its header", ico([(16, png(16, 16)[:33])]), "neither a PNG image nor a bitmap"),
            ("PNG cut inside its data", ico([(16, png(16, 16)[:-13])]), "neither"),
            ("one image named 4,000 times", struct.pack("<HHH", 0, 1, 4000) + b"".join(
                struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png(256, 256)), 6 + 16 * 4000)
                for _ in range(4000)) + png(256, 256), "images add up to"),
            ("bitmap of 2 planes", ico([(32, bitmap(32, 1)[:12] + b"\2" + bitmap(32, 1)[13:])]), "neither"),
            ("bitmap of 7 bits", ico([(32, bitmap(32, 1)[:14] + b"\7" + bitmap(32, 1)[15:])]), "neither"),
            ("compressed bitmap", ico([(32, bitmap(32, 1)[:16] + b"\1" + bitmap(32, 1)[17:])]), "neither"),
            ("8-bit bitmap without its colours", ico([(16, bitmap(16, 1, depth=8)[:40 + 16 * 16]
                                                       + bytes(4 * 16))]), "neither"),
        ]
        for name, content, mention in cases:
            with self.subTest(name):
                with open(self.path("bad.ico"), "wb") as f:
                    f.write(content)
                r = self.build("--icon", self.path("bad.ico"), self.zip, stub=self.real_stub)
                self.assert_refused(r, mention=mention)
        for item, mention in [
            ("Colour=red", "KEY=VALUE"), ("ProductName", "KEY=VALUE"),
            (b"ProductName=\xc0\xaf", "not valid UTF-8"),  # "/" in an overlong form
            (b"ProductName=a\xe0\x80\x80", "not valid UTF-8"),  # NUL in an overlong form
            (b"Comments=\xed\xa0\x80", "not valid UTF-8"),  # an encoded surrogate
            (b"Comments=\xed\xbf\xbf\xed\xa0\x80", "not valid UTF-8"),  # a pair of encoded surrogates
            (b"CompanyName=\xf4\x90\x80\x80", "not valid UTF-8"),  # beyond U+10FFFF
            (b"CompanyName=a\xe2\x82", "not valid UTF-8"),  # cut off
            ("FileVersion=1.65536", "65535"), ("ProductVersion=70000", "65535"),
            ("FileVersion=1.2.3.99999999999", "65535"),
        ]:
            with self.subTest(item):
                self.assert_refused(self.build("--version-info", item, self.zip, stub=self.real_stub),
                                    mention=mention)
        r = self.build("--version-info", "ProductName=a", "--version-info", "ProductName=b", self.zip,
                       stub=self.real_stub)
        self.assert_refused(r, mention="twice")


if __name__ == "__main__":
    sfxtest.main()
