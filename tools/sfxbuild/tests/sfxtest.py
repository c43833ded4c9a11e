"""Helpers shared by the sfxbuild tests: a tiny PE stub made in Python, the
configuration record read back, and the self-check CRC recomputed."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import unittest
import zlib

BIN = os.environ.get("SFX_BIN", "")
MARKER = b"KRT\x01sfx\x02"
FLAGS = {
    "overwrite": 0x2, "caption": 0x10, "encrypted": 0x100, "unattended": 0x200,
    "crc_from_sections": 0x800, "spanned": 0x1000, "exe_volumes": 0x8000,
    "title_caption": 0x40000, "prompt_asks": 0x80000, "prompt_ok_cancel": 0x100000,
    "utf8_texts": 0x200000, "temp_folder": 0x1000000, "no_tarsel_buttons": 0x2000000,
}


def tool(name):
    return os.path.join(BIN, name)


# The tools see SOURCE_DATE_EPOCH only where a test sets it, so that the
# builder's environment does not change what a test sees.
os.environ.pop("SOURCE_DATE_EPOCH", None)


def run(*args, epoch=None, **kw):
    env = dict(kw.pop("env", None) or os.environ)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    # Bytes go to the program as they are (arguments that are not UTF-8).
    return subprocess.run([a if isinstance(a, bytes) else str(a) for a in args], capture_output=True, text=True,
                          env=env, **kw)


def align(v, a):
    return (v + a - 1) // a * a


LOAD_CONFIG_AT = 0x160  # in .data


def load_config():
    """The stub's load configuration: its size and DependentLoadFlags."""
    block = bytearray(72)
    struct.pack_into("<I", block, 0, 72)
    struct.pack_into("<H", block, 0x36, 0x800)
    return bytes(block)


def make_pe(path, record=True, marker_twice=False, complete=0, headers_size=0x400,
            entry=0x1010, sections=2, load_configs=1):
    """A minimal PE32 image: .text with code bytes, .data with the record
    and load_configs copies of the load configuration (at LOAD_CONFIG_AT
    and after)."""
    fa, sa = 0x200, 0x1000
    e_lfanew = 0x80
    dos = bytearray(e_lfanew)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, e_lfanew)
    text = bytes(range(256)) * 2
    data = bytearray(0x200)
    if record:
        data[16:24] = MARKER
        struct.pack_into("<H", data, 16 + 42, complete)
    if marker_twice:
        data[128:136] = MARKER
    for i in range(load_configs):
        data[LOAD_CONFIG_AT + 80 * i:LOAD_CONFIG_AT + 80 * i + 72] = load_config()
    raws = [text, bytes(data)][:sections]
    names = [b".text\0\0\0", b".data\0\0\0"]
    chars = [0x60000020, 0xC0000040]
    opt = bytearray(224)
    struct.pack_into("<HBBIIIIII", opt, 0, 0x10B, 2, 30, 0x200, 0x200, 0, entry, 0x1000, 0x2000)
    struct.pack_into("<I", opt, 28, 0x400000)
    struct.pack_into("<II", opt, 32, sa, fa)
    struct.pack_into("<HHHHHH", opt, 40, 4, 0, 0, 0, 4, 0)
    struct.pack_into("<II", opt, 56, sa * (1 + len(raws)), headers_size)
    struct.pack_into("<I", opt, 64, 0x1234)  # a checksum, as a linker might leave
    struct.pack_into("<HH", opt, 68, 2, 0)
    struct.pack_into("<I", opt, 92, 16)
    fh = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x14C, len(raws), 0, 0, 0, 224, 0x102)
    table = b""
    for i, raw in enumerate(raws):
        table += struct.pack("<8sIIIIIIHHI", names[i], len(raw), sa * (i + 1),
                             align(len(raw), fa), headers_size + fa * i * 2, 0, 0, 0, 0, chars[i])
    head = bytes(dos) + fh + bytes(opt) + table
    assert len(head) <= headers_size
    img = bytearray(head + bytes(headers_size - len(head)))
    for i, raw in enumerate(raws):
        img += bytes(headers_size + fa * i * 2 - len(img))
        img += raw + bytes(align(len(raw), fa) - len(raw))
    with open(path, "wb") as f:
        f.write(img)
    return bytes(img)


class Pe:
    def __init__(self, data):
        self.data = data
        self.e_lfanew = struct.unpack_from("<I", data, 0x3C)[0]
        self.nsect, self.timestamp = struct.unpack_from("<HI", data, self.e_lfanew + 6)
        optsize = struct.unpack_from("<H", data, self.e_lfanew + 20)[0]
        self.opt = self.e_lfanew + 24
        self.entry = struct.unpack_from("<I", data, self.opt + 16)[0]
        self.sa, self.fa = struct.unpack_from("<II", data, self.opt + 32)
        self.size_of_image = struct.unpack_from("<I", data, self.opt + 56)[0]
        self.checksum_at = self.opt + 64
        self.checksum = struct.unpack_from("<I", data, self.checksum_at)[0]
        self.sections = []
        for i in range(self.nsect):
            at = self.opt + optsize + 40 * i
            name, vs, va, rs, rp = struct.unpack_from("<8sIIII", data, at)
            ch = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append(dict(name=name, vsize=vs, va=va, rsize=rs, rptr=rp, chars=ch))


def pe_checksum(data, at):
    s = 0
    for i in range(0, len(data), 2):
        if i in (at, at + 2):
            continue
        s += data[i] | ((data[i + 1] << 8) if i + 1 < len(data) else 0)
        s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    return (s + len(data)) & 0xFFFFFFFF


class Record:
    FIELDS = [("stub_crc", 8), ("archive_offset", 12), ("info_offset", 16), ("end_offset", 20),
              ("total_size", 24), ("flags", 28), ("reserved2", 44), ("entry_point", 54)]

    def __init__(self, data):
        self.at = data.find(MARKER)
        assert self.at >= 0, "no record"
        for name, off in self.FIELDS:
            setattr(self, name, struct.unpack_from("<I", data, self.at + off)[0])
        self.complete = struct.unpack_from("<H", data, self.at + 42)[0]
        self.reserved1 = data[self.at + 32:self.at + 42]
        self.reserved3 = data[self.at + 48:self.at + 54]

    def texts(self, data):
        return data[self.info_offset:self.archive_offset].split(b"\0")[:5]


def stub_region_crc(data):
    """The CRC as the stub checks it: [start, archive_offset), stub_crc as 0."""
    rec = Record(data)
    n = rec.archive_offset
    copy = bytearray(data[:n])
    at = copy.find(MARKER)
    copy[at + 8:at + 12] = bytes(4)
    start = 0
    if rec.flags & FLAGS["crc_from_sections"]:
        start = struct.unpack_from("<I", copy, 0x3C)[0] + 248
    return zlib.crc32(bytes(copy[start:n])) & 0xFFFFFFFF


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sfxtest-")
        self.stub = os.path.join(self.dir, "stub.exe")
        make_pe(self.stub)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def real_stub_and_zip(self, text):
        """The built stub (the test is skipped without it) and a small
        archive of one file, a.txt holding `text`."""
        self.real_stub = os.path.join(BIN, "..", "..", "bin", "stub.exe")
        if not os.path.exists(self.real_stub):
            self.skipTest("the stub is not built (make win)")
        self.zip = self.path("in.zip")
        with zipfile.ZipFile(self.zip, "w") as z:
            z.writestr("a.txt", text)

    def write(self, rel, content, mtime=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content)
        if mtime is not None:
            os.utime(p, (mtime, mtime))
        return p

    def build(self, *args, out="out.exe", stub=None, epoch=None):
        return run(tool("sfxbuild"), "-o", self.path(out), "--stub", stub or self.stub, *args,
                   epoch=epoch)

    def assert_refused(self, result, out="out.exe", mention=None):
        self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stderr.strip(), "no message on stderr")
        if mention:
            self.assertIn(mention, result.stderr)
        self.assertFalse(os.path.exists(self.path(out)), "output left behind")
        leftovers = [n for n in os.listdir(os.path.dirname(self.path(out))) if ".tmp-" in n]
        self.assertEqual(leftovers, [], "temporary files left behind")


def main():
    global BIN
    if len(sys.argv) > 2 and sys.argv[1] == "--bin":
        BIN = sys.argv[2]
        del sys.argv[1:3]
    unittest.main()


def remove(*paths):
    """Clears what an earlier case of a table left."""
    for p in paths:
        if os.path.lexists(p):
            os.unlink(p)


def readb(path):
    with open(path, "rb") as f:
        return f.read()


def raw_zip(entries, comment=b"", zip64_locator=False):
    """A ZIP file written field by field, so that tests can make archives
    that ordinary writers do not: each entry is a dict with name, data (as
    stored in the archive) and optional method, flags, crc, usize, csize,
    made_by, external_attr, local sizes of zero, a descriptor ('sig', 'nosig' or None), extra fields."""
    out = bytearray()
    central = bytearray()
    for e in entries:
        name, data = e["name"], e["data"]
        method, flags = e.get("method", 0), e.get("flags", 0)
        crc = e.get("crc", zlib.crc32(data) & 0xFFFFFFFF)
        usize = e.get("usize", len(data))
        csize = e.get("csize", len(data))
        lcrc, lcs, lus = (0, 0, 0) if e.get("zero_local") else (crc, csize, usize)
        lextra, cextra = e.get("local_extra", b""), e.get("central_extra", b"")
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5A21,
                           lcrc, lcs, lus, len(name), len(lextra)) + name + lextra + data
        if e.get("descriptor") == "sig":
            out += struct.pack("<IIII", 0x08074B50, crc, csize, usize)
        elif e.get("descriptor") == "nosig":
            out += struct.pack("<III", crc, csize, usize)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.get("made_by", 20), 20, flags, method, 0x6000,
                               0x5A21, crc, csize, usize, len(name), len(cextra), 0, 0, 0, e.get("external_attr", 0),
                               offset) + name + cextra
    cd_at = len(out)
    out += central
    if zip64_locator:
        out += struct.pack("<IIQI", 0x07064B50, 0, len(out), 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), cd_at,
                       len(comment)) + comment
    return bytes(out)


def sparse_stored_zip(path, entries):
    """A ZIP of stored entries of zero bytes, given as (name, size), written
    with holes so that archives of gigabytes cost no disk space."""
    block = bytes(64 << 20)
    central = bytearray()
    with open(path, "wb") as f:
        for name, size in entries:
            crc = 0
            for at in range(0, size, len(block)):
                crc = zlib.crc32(block[:min(len(block), size - at)], crc)
            offset = f.tell()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x5A21, crc, size, size, len(name), 0)
                    + name)
            f.seek(size, os.SEEK_CUR)
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x5A21, crc, size, size,
                                   len(name), 0, 0, 0, 0, 0, offset) + name
        cd_at = f.tell()
        f.write(central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                      cd_at, 0))


def lzma_plain(raw, usize):
    """The bytes of a method 14 entry's data (the 4-byte header, the
    properties, a raw LZMA stream with or without its end marker)."""
    import lzma
    lzma_filter = lzma._decode_filter_properties(lzma.FILTER_LZMA1, raw[4:9])
    return lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[lzma_filter]).decompress(raw[9:], usize)


def stub_walk(data, start, spanned=False, check=True):
    """Walks local entries as the self-extractor does: sizes from the local
    header, 16 bytes skipped after the data of a bit-3 entry. Returns
    (name, flags, method, crc, usize, data) per entry, checking every
    unencrypted entry's CRC-32 (unless check is false: data that Python
    cannot decode)."""
    import zlib as z
    p, found = start, []
    while True:
        sig = data[p:p + 4]
        p += 4
        if sig == b"PK\x03\x04":
            (_, flags, method, _, _, crc, csize, usize, nlen, elen) = struct.unpack_from("<HHHHHIIIHH", data, p)
            p += 26
            name = data[p:p + nlen]
            p += nlen + elen
            raw = data[p:p + csize]
            p += csize
            if flags & 8:
                p += 16
            # Python cannot decode Deflate64 (method 9): that is left to
            # the tests that make it.
            if check and not flags & 1 and not name.endswith(b"/") and method != 9:
                plain = z.decompress(raw, -15) if method == 8 else lzma_plain(raw, usize) if method == 14 else raw
                assert z.crc32(plain) & 0xFFFFFFFF == crc, name
                assert len(plain) == usize, name
            found.append((name, flags, method, crc, usize, raw))
        elif sig == b"PK\x07\x08" and spanned:
            continue
        elif sig == b"PK\x01\x02":
            if spanned:
                return found
            nlen, elen, clen = struct.unpack_from("<HHH", data, p + 24)
            p += 42 + nlen + elen + clen
        elif sig == b"PK\x05\x06":
            return found
        else:
            raise AssertionError("unexpected bytes %r at %d" % (sig, p - 4))
