"""Crafted self-extracting files: a harmless archive is built into a
self-extracting file, then names and sizes inside the built file's archive
are patched in place, where the stub's self-check does not look."""

import struct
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
    """Sets the sizes in the local header of the entry stored as name."""
    with open(path, "r+b") as f:
        data = f.read()
        at, _ = local_header(data, name)
        f.seek(at + 18)
        f.write(struct.pack("<II", compressed, uncompressed))


def step_back_to_header(path, name):
    """The compressed size that, added to the position after the entry's
    name and extra field, wraps round to the entry's own header."""
    with open(path, "rb") as f:
        data = f.read()
    at, after = local_header(data, name)
    return (at - after) & 0xFFFFFFFF
