"""Crafted self-extracting files: a harmless archive is built into a
self-extracting file, then names and sizes inside the built file's archive
are patched in place, where the stub's self-check does not look."""

import struct
import zlib
import zipfile

LOCAL_HEADER = b"PK\x03\x04"
CENTRAL_HEADER = b"PK\x01\x02"


def harmless_archive(path, entries):
    """A stored archive of (name, data) pairs; data None makes a folder
    entry (its name ends in '/')."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in entries:
            if data is None:
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    return path


def headers(data, name):
    """Offsets of the name in every local and central header that stores it."""
    found = []
    for signature, name_at in ((LOCAL_HEADER, 26), (CENTRAL_HEADER, 28)):
        at = data.find(signature)
        while at >= 0:
            length = struct.unpack_from("<H", data, at + name_at)[0]
            start = at + name_at + (4 if signature == LOCAL_HEADER else 18)
            if data[start:start + length] == name:
                found.append(start)
            at = data.find(signature, at + 4)
    return found


def local_header(data, name):
    """Offset of the local header that stores this name (bytes), and the
    offset just past its name and extra field."""
    for start in headers(data, name):
        at = start - 30
        if data[at:at + 4] == LOCAL_HEADER:
            extra_length = struct.unpack_from("<H", data, at + 28)[0]
            return at, start + len(name) + extra_length
    raise ValueError("no local header for %r" % name)


def patch_name(path, old, new):
    """Every stored copy of the name old (local and central headers) becomes
    new, a name of the same length."""
    assert len(old) == len(new)
    with open(path, "r+b") as f:
        data = f.read()
        places = headers(data, old)
        assert len(places) == 2, (old, places)
        for start in places:
            f.seek(start)
            f.write(new)


def patch_sizes(path, name, compressed, uncompressed):
    """Sets the sizes of the entry stored as name in its local header and
    its central directory record alike."""
    with open(path, "r+b") as f:
        data = f.read()
        for start in headers(data, name):
            local = data[start - 30:start - 26] == LOCAL_HEADER
            f.seek(start - 30 + 18 if local else start - 46 + 20)
            f.write(struct.pack("<II", compressed, uncompressed))


def step_back_to_header(path, name):
    """The compressed size that, added to the position after the entry's
    name and extra field, wraps round to the entry's own header."""
    with open(path, "rb") as f:
        data = f.read()
    at, after = local_header(data, name)
    return (at - after) & 0xFFFFFFFF


def local_entry(name, data):
    """A stored local entry (header, name, data) of the bytes data."""
    return (LOCAL_HEADER + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0x6000, 0x5521, zlib.crc32(data),
                                       len(data), len(data), len(name), 0) + name + data)


def slack_data(text, slack, hidden):
    """A raw Deflate stream of text, zeros up to slack bytes, then hidden:
    an entry's data that runs on past its stream."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = packer.compress(text) + packer.flush()
    assert len(stream) <= slack
    return stream + b"\0" * (slack - len(stream)) + hidden


def make_deflated(path, name, text, data, method=8):
    """The stored entry stored as name, whose data is as long as data,
    becomes a Deflate entry (or one of the given method) of text with data
    as its compressed bytes: in its local header and in its central
    directory record alike."""
    with open(path, "r+b") as f:
        contents = f.read()
        at, after = local_header(contents, name)
        assert struct.unpack_from("<I", contents, at + 18)[0] == len(data)
        fields = struct.pack("<H", method), struct.pack("<I", zlib.crc32(text)), struct.pack("<I", len(text))
        for start in headers(contents, name):
            header = start - 30 if contents[start - 30:start - 26] == LOCAL_HEADER else start - 46
            method, crc, size = (8, 14, 22) if header == at else (10, 16, 24)
            for offset, value in zip((method, crc, size), fields):
                f.seek(header + offset)
                f.write(value)
        f.seek(after)
        f.write(data)


def patch_crc(path, name, crc):
    """Sets the CRC-32 of the entry stored as name in its local header and
    its central directory record alike."""
    with open(path, "r+b") as f:
        contents = f.read()
        for start in headers(contents, name):
            local = contents[start - 30:start - 26] == LOCAL_HEADER
            f.seek(start - 30 + 14 if local else start - 46 + 16)
            f.write(struct.pack("<I", crc))
