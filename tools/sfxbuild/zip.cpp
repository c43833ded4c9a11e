#include "zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <sys/stat.h>

namespace sfx {

namespace {

constexpr uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEndSig = 0x06054B50,
                   kZip64LocatorSig = 0x07064B50, kDescriptorSig = 0x08074B50;

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// Removes the extra-field blocks with the given id (when the field is well
// formed; a malformed field is kept as it is).
std::string drop_extra(const std::string& extra, uint16_t id, bool* had = nullptr) {
    std::string out;
    size_t i = 0;
    while (i + 4 <= extra.size()) {
        uint16_t bid = get16(reinterpret_cast<const uint8_t*>(&extra[i]));
        uint16_t len = get16(reinterpret_cast<const uint8_t*>(&extra[i + 2]));
        if (i + 4 + len > extra.size()) return extra;
        if (bid == id) {
            if (had) *had = true;
        } else {
            out.append(extra, i, 4 + len);
        }
        i += 4 + len;
    }
    if (i != extra.size()) return extra;
    return out;
}

bool has_extra(const std::string& extra, uint16_t id) {
    bool had = false;
    drop_extra(extra, id, &had);
    return had;
}

std::string printable(const std::string& name) {
    std::string s;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s;
}

}  // namespace

uint64_t Archive::total_size() const {
    uint64_t t = 0;
    for (const Entry& e : entries) t += e.usize;
    return t;
}

std::string to_codepage(const std::string& utf8, const std::string& codepage, const std::string& what) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80; })) return utf8;
    std::string target = "CP" + codepage;
    iconv_t cd = iconv_open(target.c_str(), "UTF-8");
    if (cd == iconv_t(-1)) throw Error("code page " + codepage + " is not supported here");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* o = &out[0];
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    int err = errno;
    iconv_close(cd);
    if (r == size_t(-1)) {
        if (err == EILSEQ)
            throw Error(what + ": not representable in code page " + codepage);
        throw Error(what + ": not valid UTF-8");
    }
    out.resize(out.size() - out_left);
    return out;
}

std::string name_problem(const std::string& name) {
    if (name.size() > 200)
        return "name is " + std::to_string(name.size()) + " bytes long; at most 200 are allowed";
    if (name.find(':') != std::string::npos) return "name contains ':', which could leave the target folder";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        size_t dots = std::count(part.begin(), part.end(), '.');
        bool only = !part.empty() && part.find_first_not_of(". ") == std::string::npos;
        if (only && dots >= 2)
            return "path component \"" + part + "\" would climb out of the target folder";
        start = end + 1;
    }
    return "";
}

Archive read_zip(const std::string& path, const NameRules& rules) {
    auto last = std::make_unique<Stream>();
    last->add_file(path);
    uint64_t size = last->size();
    const std::string not_zip = path + ": not a ZIP archive (no end-of-central-directory record)";
    if (size < 22) throw Error(not_zip);
    size_t tail_len = size_t(std::min<uint64_t>(size, 65535 + 22));
    Bytes tail = last->read(size - tail_len, tail_len);
    // The end record: the last signature whose comment fits in the file.
    long found = -1;
    for (long i = long(tail_len) - 22; i >= 0; --i) {
        if (get32(&tail[i]) == kEndSig && uint64_t(i) + 22 + get16(&tail[i + 20]) <= tail_len) {
            found = i;
            break;
        }
    }
    if (found < 0) throw Error(not_zip);
    const uint8_t* er = &tail[found];
    uint64_t end_pos = size - tail_len + uint64_t(found);
    if (found >= 20 && get32(&tail[found - 20]) == kZip64LocatorSig)
        throw Error(path + ": ZIP64 records (zip64 end-of-central-directory locator); the "
                           "self-extractor reads only classic ZIP archives");
    uint16_t this_disk = get16(er + 4), cd_disk = get16(er + 6), n_here = get16(er + 8),
             n_total = get16(er + 10), comment_len = get16(er + 20);
    uint32_t cd_size = get32(er + 12), cd_off = get32(er + 16);
    if (this_disk == 0xFFFF || cd_disk == 0xFFFF || n_here == 0xFFFF || n_total == 0xFFFF ||
        cd_size == 0xFFFFFFFF || cd_off == 0xFFFFFFFF)
        throw Error(path + ": ZIP64 records (end record fields at their maximum)");

    Archive a;
    a.comment.assign(reinterpret_cast<const char*>(er + 22), comment_len);

    // A split set: path is its last part, disk n; parts 1..n are .z01...
    auto stream = std::make_unique<Stream>();
    std::vector<uint64_t> disk_base;
    if (this_disk > 0) {
        std::string stem = path;
        size_t dot = stem.find_last_of('.');
        size_t slash = stem.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
        for (unsigned d = 1; d <= this_disk; ++d) {
            char ext[16];
            snprintf(ext, sizeof ext, ".z%02u", d);
            std::string p = stem + ext;
            if (!exists(p)) {
                snprintf(ext, sizeof ext, ".Z%02u", d);
                if (exists(stem + ext)) p = stem + ext;
            }
            if (!exists(p))
                throw Error(path + ": part of a split archive with " + std::to_string(this_disk + 1) +
                            " parts, but " + p + " is missing");
            stream->add_file(p);
        }
        stream->add_file(path);
        for (size_t i = 0; i < stream->parts(); ++i) disk_base.push_back(stream->part_start(i));
        a.first_part_size = stream->part_size(0);
        last.reset();
    } else {
        stream = std::move(last);
    }
    const Stream& s = *stream;
    uint64_t end_logical = (this_disk > 0 ? disk_base.back() : 0) + end_pos;

    // Where the central directory really starts, and the shift to apply to
    // the recorded offsets (nonzero when data was put in front of the ZIP).
    uint64_t cd_start;
    int64_t shift = 0;
    if (this_disk > 0) {
        if (cd_disk > this_disk) throw Error(path + ": damaged end record (central directory disk)");
        cd_start = disk_base[cd_disk] + cd_off;
    } else {
        if (cd_size > end_pos) throw Error(path + ": damaged end record (central directory size)");
        cd_start = end_pos - cd_size;
        shift = int64_t(cd_start) - int64_t(cd_off);
    }

    std::vector<std::string> refusals;
    uint64_t pos = cd_start;
    for (unsigned i = 0; i < n_total; ++i) {
        if (pos + 46 > end_logical) throw Error(path + ": central directory cut short");
        Bytes h = s.read(pos, 46);
        if (get32(&h[0]) != kCentralSig) throw Error(path + ": damaged central directory");
        Entry e;
        e.made_by = get16(&h[4]);
        e.needed = get16(&h[6]);
        e.flags = get16(&h[8]);
        e.method = get16(&h[10]);
        e.time = get16(&h[12]);
        e.date = get16(&h[14]);
        e.crc = get32(&h[16]);
        e.csize = get32(&h[20]);
        e.usize = get32(&h[24]);
        uint16_t nlen = get16(&h[28]), elen = get16(&h[30]), clen = get16(&h[32]);
        uint16_t disk = get16(&h[34]);
        e.internal_attr = get16(&h[36]);
        e.external_attr = get32(&h[38]);
        uint32_t rel = get32(&h[42]);
        Bytes var = s.read(pos + 46, size_t(nlen) + elen + clen);
        e.name.assign(var.begin(), var.begin() + nlen);
        e.central_extra.assign(var.begin() + nlen, var.begin() + nlen + elen);
        e.comment.assign(var.begin() + nlen + elen, var.end());
        pos += 46 + nlen + elen + clen;

        std::string label = "entry \"" + printable(e.name) + "\"";
        auto refuse = [&](const std::string& why) { refusals.push_back(label + ": " + why); };
        if (e.csize == 0xFFFFFFFF || e.usize == 0xFFFFFFFF || rel == 0xFFFFFFFF || disk == 0xFFFF ||
            has_extra(e.central_extra, 0x0001)) {
            refuse("ZIP64 records (sizes or offset beyond 4 GiB)");
            continue;
        }
        if (e.method == 99 || has_extra(e.central_extra, 0x9901)) {
            refuse("AES encryption; only the traditional ZIP encryption can be extracted");
            continue;
        }
        if (e.flags & 0x40) {
            refuse("strong encryption; only the traditional ZIP encryption can be extracted");
            continue;
        }
        if (e.method != 0 && e.method != 8) {
            refuse("compression method " + std::to_string(e.method) + "; only stored (0) and Deflate (8) can be extracted");
            continue;
        }

        uint64_t lh;
        if (this_disk > 0) {
            if (disk > this_disk) throw Error(path + ": " + label + " lies on a disk that does not exist");
            lh = disk_base[disk] + rel;
        } else {
            if (disk != 0) throw Error(path + ": " + label + " claims to lie on another disk");
            lh = uint64_t(int64_t(rel) + shift);
        }
        if (lh + 30 > cd_start) throw Error(path + ": " + label + ": local header outside the archive");
        Bytes l = s.read(lh, 30);
        if (get32(&l[0]) != kLocalSig) throw Error(path + ": " + label + ": no local header at its offset");
        e.local_needed = get16(&l[4]);
        e.local_flags = get16(&l[6]);
        e.local_time = get16(&l[10]);
        e.local_date = get16(&l[12]);
        if (get16(&l[8]) != e.method) throw Error(path + ": " + label + ": local and central headers disagree on the method");
        if ((e.local_flags ^ e.flags) & 1) throw Error(path + ": " + label + ": local and central headers disagree on encryption");
        uint16_t lnlen = get16(&l[26]), lelen = get16(&l[28]);
        Bytes lextra = s.read(lh + 30 + lnlen, lelen);
        // A streamed entry may carry a zip64 field in its local header only;
        // its real sizes come from the central directory.
        e.local_extra = drop_extra(std::string(lextra.begin(), lextra.end()), 0x0001);
        e.source = &s;
        e.data_offset = lh + 30 + lnlen + lelen;
        if (e.data_offset + e.csize > cd_start)
            throw Error(path + ": " + label + ": data runs past the central directory");

        if (e.flags & 0x800) {
            std::string converted;
            try {
                converted = to_codepage(e.name, rules.codepage, "name");
            } catch (const Error& err) {
                refuse(std::string(err.what()));
                continue;
            }
            e.name = converted;
            e.flags &= uint16_t(~0x800);
            e.local_flags &= uint16_t(~0x800);
        }
        std::string why = name_problem(e.name);
        if (!why.empty()) {
            refuse(why);
            continue;
        }
        a.entries.push_back(std::move(e));
    }
    if (a.total_size() > 0xFFFFFFFFull)
        refusals.push_back("total size of the entries is " + std::to_string(a.total_size()) +
                           " bytes, over the 4 GiB the self-extractor can count");
    if (!refusals.empty()) {
        std::string msg = path + ": cannot be extracted by the self-extractor:";
        for (auto& r : refusals) msg += "\n  " + r;
        throw Error(msg);
    }
    a.streams.push_back(std::move(stream));
    return a;
}

Bytes local_header(const Entry& e) {
    Bytes b;
    add32(b, kLocalSig);
    add16(b, e.local_needed);
    add16(b, e.local_flags);
    add16(b, e.method);
    add16(b, e.local_time);
    add16(b, e.local_date);
    add32(b, e.crc);
    add32(b, e.csize);
    add32(b, e.usize);
    add16(b, uint16_t(e.name.size()));
    add16(b, uint16_t(e.local_extra.size()));
    add_str(b, e.name);
    add_str(b, e.local_extra);
    return b;
}

Bytes descriptor(const Entry& e) {
    Bytes b;
    if (!e.has_descriptor()) return b;
    add32(b, kDescriptorSig);
    add32(b, e.crc);
    add32(b, e.csize);
    add32(b, e.usize);
    return b;
}

Bytes central_header(const Entry& e, uint16_t disk, uint32_t local_offset) {
    Bytes b;
    add32(b, kCentralSig);
    add16(b, e.made_by);
    add16(b, e.needed);
    add16(b, e.flags);
    add16(b, e.method);
    add16(b, e.time);
    add16(b, e.date);
    add32(b, e.crc);
    add32(b, e.csize);
    add32(b, e.usize);
    add16(b, uint16_t(e.name.size()));
    add16(b, uint16_t(e.central_extra.size()));
    add16(b, uint16_t(e.comment.size()));
    add16(b, disk);
    add16(b, e.internal_attr);
    add32(b, e.external_attr);
    add32(b, local_offset);
    add_str(b, e.name);
    add_str(b, e.central_extra);
    add_str(b, e.comment);
    return b;
}

Bytes end_record(uint16_t this_disk, uint16_t cd_disk, uint16_t entries_here, uint16_t entries,
                 uint32_t cd_size, uint32_t cd_offset, const std::string& comment) {
    Bytes b;
    add32(b, kEndSig);
    add16(b, this_disk);
    add16(b, cd_disk);
    add16(b, entries_here);
    add16(b, entries);
    add32(b, cd_size);
    add32(b, cd_offset);
    add16(b, uint16_t(comment.size()));
    add_str(b, comment);
    return b;
}

void copy_data(const Entry& e, uint64_t from, uint64_t n, TempOutput& out) {
    Bytes buf(1 << 20);
    while (n > 0) {
        size_t take = size_t(std::min<uint64_t>(n, buf.size()));
        e.source->read(e.data_offset + from, buf.data(), take);
        out.write(buf.data(), take);
        from += take;
        n -= take;
    }
}

Layout plan_archive(const Archive& a, uint64_t base) {
    if (a.entries.size() > 0xFFFF) throw Error("more than 65535 entries need ZIP64 records");
    Layout l;
    uint64_t pos = base;
    for (const Entry& e : a.entries) {
        l.local_offsets.push_back(uint32_t(pos));
        pos += e.head_size() + e.csize + e.descriptor_size();
        if (pos > 0xFFFFFFFFull) throw Error("the archive would exceed 4 GiB");
    }
    l.cd_offset = pos;
    for (const Entry& e : a.entries) pos += 46 + e.name.size() + e.central_extra.size() + e.comment.size();
    l.cd_size = pos - l.cd_offset;
    l.end_offset = pos;
    l.end = pos + 22 + a.comment.size();
    if (l.end > 0xFFFFFFFFull) throw Error("the archive would exceed 4 GiB");
    return l;
}

void write_archive(const Archive& a, const Layout& l, TempOutput& out) {
    for (const Entry& e : a.entries) {
        out.write(local_header(e));
        copy_data(e, 0, e.csize, out);
        out.write(descriptor(e));
    }
    for (size_t i = 0; i < a.entries.size(); ++i) out.write(central_header(a.entries[i], 0, l.local_offsets[i]));
    uint16_t n = uint16_t(a.entries.size());
    out.write(end_record(0, 0, n, n, uint32_t(l.cd_size), uint32_t(l.cd_offset), a.comment));
}

}  // namespace sfx
