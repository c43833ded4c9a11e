#include "zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <map>
#include <unistd.h>
#include <wctype.h>

#include "codec.h"
#include "placement/entry_name.h"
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
        if (c < 0x20 || c >= 0x7F) {  // control characters, and code page bytes on a UTF-8 terminal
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

std::string data_too_large(uint64_t csize) {
    if (csize <= 0xFFFFFFFF) return "";
    return std::to_string(csize) + " bytes of data; the self-extractor counts an entry's data in an unsigned "
                                   "32-bit number, so an entry holds at most 4294967295";
}

std::string name_problem(const std::string& name, const std::string& codepage) {
    switch (entry_name_fault(name.data(), unsigned(name.size()), unsigned(std::stoul(codepage)))) {
    case NAME_OK: return "";
    case NAME_HAS_NUL: return "name holds a NUL byte";
    case NAME_TOO_LONG:
        return "name is " + std::to_string(name.size()) + " bytes long; at most " +
               std::to_string(int(LONGEST_ENTRY_NAME)) + " are allowed";
    case NAME_ABSOLUTE: return "name contains ':', which could leave the target folder";
    case NAME_CLIMBS: return "a path component of dots would climb out of the target folder";
    case NAME_DEVICE: return "a path component is a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)";
    case NAME_BAD_CHARACTER:
        return "name contains a character that Windows does not allow (< > \" | ? * or a control character)";
    case NAME_BAD_ENDING: return "a path component ends in a dot or a blank, which Windows does not keep";
    default:
        return "in code page " + codepage + " a double-byte character holds a separator byte or is cut off";
    }
}

namespace {

// The name as Windows compares names: separators alike, no trailing
// separator, letters in upper case (through Unicode, so that accented
// letters of the code page fold too; bytes that do not convert stay).
std::string windows_key(const std::string& name, const std::string& codepage) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    while (!n.empty() && n.back() == '/') n.pop_back();
    static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    iconv_t cd = iconv_open("WCHAR_T", ("CP" + codepage).c_str());
    if (cd != iconv_t(-1)) {
        std::wstring w(n.size() + 1, L'\0');
        char* in = &n[0];
        size_t in_left = n.size();
        char* out = reinterpret_cast<char*>(&w[0]);
        size_t out_left = w.size() * sizeof(wchar_t);
        bool ok = iconv(cd, &in, &in_left, &out, &out_left) != size_t(-1);
        iconv_close(cd);
        if (ok) {
            w.resize(w.size() - out_left / sizeof(wchar_t));
            std::string key;
            for (wchar_t c : w) {
                wint_t u = unicode ? towupper_l(wint_t(c), unicode) : towupper(wint_t(c));
                key.append(reinterpret_cast<const char*>(&u), sizeof u);
            }
            return key;
        }
    }
    for (char& c : n) c = char(toupper((unsigned char)c));
    return n;
}

}  // namespace

void refuse_name_clashes(const std::vector<Entry>& entries, const std::string& codepage,
                         std::vector<std::string>& refusals) {
    std::map<std::string, const Entry*> seen;
    for (const Entry& e : entries) {
        auto [at, fresh] = seen.emplace(windows_key(e.name, codepage), &e);
        if (fresh || (e.is_folder() && at->second->is_folder())) continue;
        const std::string& other = at->second->name;
        refusals.push_back("\"" + printable(e.name) + "\": " +
                           (other == e.name ? std::string("appears twice")
                                            : "the same file on Windows as \"" + printable(other) +
                                                  "\" (names differ only in case)"));
    }
    // A file where another entry needs a folder of that name.
    for (const Entry& e : entries) {
        for (size_t sep = e.name.find_first_of("/\\"); sep != std::string::npos && sep + 1 < e.name.size();
             sep = e.name.find_first_of("/\\", sep + 1)) {
            auto it = seen.find(windows_key(e.name.substr(0, sep), codepage));
            if (it != seen.end() && !it->second->is_folder()) {
                refusals.push_back("\"" + printable(e.name) + "\": needs a folder where \"" +
                                   printable(it->second->name) + "\" is a file");
                break;
            }
        }
    }
}

namespace {

// Version 2.0 (Deflate, traditional encryption) is all that an entry needs
// once its ZIP64 fields or its other method are gone.
void settle_version(Entry& e) {
    e.needed = std::min<uint16_t>(e.needed, 20);
    e.local_needed = std::min<uint16_t>(e.local_needed, 20);
}

// Decodes every unencrypted entry and compares its CRC-32 and size with the
// headers (encrypted ones cannot be without the password); entries in a
// method other than stored and Deflate are re-compressed as Deflate on the
// way.
void check_and_recompress(Archive& a, const std::vector<bool>& zip64_entry, std::vector<std::string>& refusals) {
    uint64_t total = 0;
    for (const Entry& e : a.entries)
        if (!(e.flags & 1)) total += e.csize;
    Progress progress("checking", total);
    Spool spool;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        Entry& e = a.entries[i];
        if (zip64_entry[i]) settle_version(e);
        if (e.flags & 1) continue;
        try {
            if (e.method == 0 || e.method == 8) {
                decode_entry(e, [](const uint8_t*, size_t) {}, progress);
                continue;
            }
            uint64_t start = spool.size();
            Deflater z(9, [&](const uint8_t* p, size_t n) { spool.write(p, n); });
            decode_entry(e, [&](const uint8_t* p, size_t n) { z.add(p, n); }, progress);
            z.finish();
            std::string large = data_too_large(spool.size() - start);
            if (!large.empty()) throw Error("re-compressed as Deflate, " + large);
            e.method = 8;
            e.csize = uint32_t(spool.size() - start);
            e.source = spool.stream();
            e.data_offset = start;
            // Bits 1 and 2 belong to the method (LZMA's end marker).
            e.flags &= uint16_t(~6);
            e.local_flags &= uint16_t(~6);
            settle_version(e);
        } catch (const Error& err) {
            refusals.push_back("entry \"" + printable(e.name) + "\": " + err.what());
        }
    }
    a.streams.push_back(spool.finish());
}

constexpr uint32_t kZip64EndSig = 0x06064B50;

// The end-of-central-directory record as the archive describes itself, its
// ZIP64 counterparts folded in.
struct EndRecord {
    uint64_t pos = 0;  // of the classic record, in the last file
    uint32_t this_disk = 0, cd_disk = 0;
    uint64_t entries = 0, cd_size = 0, cd_offset = 0;
    std::string comment;
};

// Whether a candidate end record at `pos` describes a central directory
// that is there (so that bytes after an archive, which may hold anything,
// do not pass for its end).
bool plausible_end(const Stream& s, uint64_t pos, const uint8_t* er) {
    uint64_t size = s.size();
    if (pos + 22 + get16(er + 20) > size) return false;
    bool zip64 = pos >= 20 && get32(&s.read(pos - 20, 4)[0]) == kZip64LocatorSig;
    if (zip64 || get16(er + 4) != 0) return true;  // located through other records or files
    uint32_t cd_size = get32(er + 12);
    if (cd_size > pos) return false;
    // An empty archive's record has nothing before it to check: it must
    // say where it stands.
    if (get16(er + 10) == 0) return cd_size == 0 && get32(er + 16) == pos;
    return get32(&s.read(pos - cd_size, 4)[0]) == kCentralSig;
}

bool all_zero(const Stream& s, uint64_t from) {
    for (uint64_t at = from; at < s.size();) {
        Bytes b = s.read(at, size_t(std::min<uint64_t>(s.size() - at, 1 << 20)));
        if (std::any_of(b.begin(), b.end(), [](uint8_t c) { return c != 0; })) return false;
        at += b.size();
    }
    return true;
}

// The last plausible end record, searched from the end of the file backwards
// (bytes after it are left out of what is built).
EndRecord find_end(const Stream& s, const std::string& label) {
    const std::string not_zip = label + ": not a ZIP archive (no end-of-central-directory record)";
    uint64_t size = s.size();
    const size_t window = 1 << 20;
    for (uint64_t hi = size; hi >= 22;) {
        uint64_t lo = hi > window ? hi - window : 0;
        Bytes b = s.read(lo, size_t(std::min<uint64_t>(size, hi + 21) - lo));
        for (uint64_t i = hi - 22 + 1; i-- > lo;) {
            const uint8_t* er = &b[i - lo];
            if (get32(er) != kEndSig || !plausible_end(s, i, er)) continue;
            EndRecord end;
            end.pos = i;
            end.this_disk = get16(er + 4);
            end.cd_disk = get16(er + 6);
            end.entries = get16(er + 10);
            end.cd_size = get32(er + 12);
            end.cd_offset = get32(er + 16);
            end.comment = std::string(reinterpret_cast<const char*>(er + 22), get16(er + 20));
            uint64_t after = i + 22 + end.comment.size();
            if (!all_zero(s, after))  // zeros: a built file's padding
                warn(label + ": " + std::to_string(size - after) + " bytes after the archive's end record are left out");
            return end;
        }
        if (lo == 0) break;
        hi = lo + 21;  // a record may straddle the window's edge
    }
    throw Error(not_zip);
}

// Takes the ZIP64 end record's values for the classic fields at their
// maximum. The ZIP64 end record lies just before its locator.
void read_zip64_end(const Stream& s, EndRecord& end, const std::string& label) {
    if (end.pos < 20 + 56) throw Error(label + ": damaged ZIP64 end record");
    Bytes z = s.read(end.pos - 20 - 56, 56);
    if (get32(&z[0]) != kZip64EndSig) throw Error(label + ": damaged ZIP64 end record (not before its locator)");
    auto get64 = [&](size_t at) { return uint64_t(get32(&z[at])) | uint64_t(get32(&z[at + 4])) << 32; };
    if (end.this_disk == 0xFFFF) end.this_disk = get32(&z[16]);
    if (end.cd_disk == 0xFFFF) end.cd_disk = get32(&z[20]);
    if (end.entries == 0xFFFF) end.entries = get64(32);
    if (end.cd_size == 0xFFFFFFFF) end.cd_size = get64(40);
    if (end.cd_offset == 0xFFFFFFFF) end.cd_offset = get64(48);
}

// Replaces the central header's fields at their maximum by the values of
// its ZIP64 extra field (in their fixed order) and removes that field.
// Returns "" or why the entry cannot be described without ZIP64.
std::string fold_zip64(Entry& e, uint64_t& offset, uint32_t& disk) {
    uint64_t usize = e.usize, csize = e.csize;
    const std::string& x = e.central_extra;
    for (size_t i = 0; i + 4 <= x.size();) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(x.data()) + i;
        uint16_t id = get16(p), len = get16(p + 2);
        if (i + 4 + len > x.size()) break;
        if (id == 0x0001) {
            size_t at = 4;
            auto take = [&](uint64_t& v, size_t width) {
                if (at + width > 4u + len) return false;
                v = width == 8 ? uint64_t(get32(p + at)) | uint64_t(get32(p + at + 4)) << 32 : get32(p + at);
                at += width;
                return true;
            };
            uint64_t d = disk;
            if ((e.usize == 0xFFFFFFFF && !take(usize, 8)) || (e.csize == 0xFFFFFFFF && !take(csize, 8)) ||
                (offset == 0xFFFFFFFF && !take(offset, 8)) || (disk == 0xFFFF && !take(d, 4)))
                return "damaged ZIP64 extra field";
            disk = uint32_t(d);
        }
        i += 4 + len;
    }
    if (usize > 0xFFFFFFFF || csize > 0xFFFFFFFF || offset > 0xFFFFFFFF)
        return "larger than 4 GiB (needs ZIP64 records, which the self-extractor cannot read)";
    e.usize = uint32_t(usize);
    e.csize = uint32_t(csize);
    e.central_extra = drop_extra(e.central_extra, 0x0001);
    return "";
}

std::unique_ptr<Stream> read_stdin() {
    Spool spool;
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Error(std::string("cannot read standard input: ") + std::strerror(errno));
        if (r == 0) break;
        spool.write(buf, size_t(r));
    }
    return spool.finish();
}

}  // namespace

Archive read_zip(const std::string& path, const NameRules& rules) {
    bool from_stdin = path == "-";
    const std::string label = from_stdin ? "standard input" : path;
    std::unique_ptr<Stream> last;
    if (from_stdin) {
        last = read_stdin();
    } else {
        last = std::make_unique<Stream>();
        last->add_file(path);
    }
    EndRecord end = find_end(*last, label);
    bool zip64 = end.pos >= 20 && get32(&last->read(end.pos - 20, 4)[0]) == kZip64LocatorSig;
    if (zip64) read_zip64_end(*last, end, label);

    Archive a;
    a.comment = end.comment;
    if (end.entries > 0xFFFF)
        throw Error(label + ": " + std::to_string(end.entries) +
                    " entries; the self-extractor's archive holds at most 65535");

    // A split set: path is its last part, disk n; parts 1..n are .z01...
    auto stream = std::make_unique<Stream>();
    std::vector<uint64_t> disk_base;
    if (end.this_disk > 0) {
        if (from_stdin) throw Error("the last part of a split archive cannot be read from standard input");
        std::string stem = path;
        size_t dot = stem.find_last_of('.');
        size_t slash = stem.find_last_of('/');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
        for (unsigned d = 1; d <= end.this_disk; ++d) {
            char ext[16];
            snprintf(ext, sizeof ext, ".z%02u", d);
            std::string p = stem + ext;
            if (!exists(p)) {
                snprintf(ext, sizeof ext, ".Z%02u", d);
                if (exists(stem + ext)) p = stem + ext;
            }
            if (!exists(p))
                throw Error(path + ": part of a split archive with " + std::to_string(end.this_disk + 1) +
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
    uint64_t end_logical = (end.this_disk > 0 ? disk_base.back() : 0) + end.pos;
    if (zip64) end_logical -= 20 + 56;

    // Where the central directory really starts, and the shift to apply to
    // the recorded offsets (nonzero when data was put in front of the ZIP).
    uint64_t cd_start;
    int64_t shift = 0;
    if (end.this_disk > 0) {
        if (end.cd_disk > end.this_disk) throw Error(label + ": damaged end record (central directory disk)");
        cd_start = disk_base[end.cd_disk] + end.cd_offset;
    } else {
        if (end.cd_size > end_logical) throw Error(label + ": damaged end record (central directory size)");
        cd_start = end_logical - end.cd_size;
        shift = int64_t(cd_start) - int64_t(end.cd_offset);
    }

    std::vector<std::string> refusals;
    std::vector<bool> zip64_entry;
    uint64_t pos = cd_start;
    for (uint64_t i = 0; i < end.entries; ++i) {
        if (pos + 46 > end_logical) throw Error(label + ": central directory cut short");
        Bytes h = s.read(pos, 46);
        if (get32(&h[0]) != kCentralSig) throw Error(label + ": damaged central directory");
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
        uint32_t disk = get16(&h[34]);
        e.internal_attr = get16(&h[36]);
        e.external_attr = get32(&h[38]);
        uint64_t rel = get32(&h[42]);
        Bytes var = s.read(pos + 46, size_t(nlen) + elen + clen);
        e.name.assign(var.begin(), var.begin() + nlen);
        e.central_extra.assign(var.begin() + nlen, var.begin() + nlen + elen);
        e.comment.assign(var.begin() + nlen + elen, var.end());
        pos += 46 + nlen + elen + clen;

        std::string label_e = "entry \"" + printable(e.name) + "\"";
        auto refuse = [&](const std::string& why) { refusals.push_back(label_e + ": " + why); };
        bool rewritten = has_extra(e.central_extra, 0x0001);
        std::string too_big = fold_zip64(e, rel, disk);
        if (!too_big.empty()) {
            refuse(too_big);
            continue;
        }
        std::string large = data_too_large(e.csize);
        if (!large.empty()) {
            refuse(large);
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
        if (!can_decode(e.method)) {
            refuse("compression method " + std::to_string(e.method) +
                   "; stored (0) and Deflate (8) can be extracted, and bzip2 (12), LZMA (14) and xz (95) "
                   "re-compressed");
            continue;
        }
        if ((e.flags & 1) && e.method != 0 && e.method != 8) {
            refuse("encrypted and compressed with method " + std::to_string(e.method) +
                   ", which cannot be re-compressed without the password");
            continue;
        }

        uint64_t lh;
        if (end.this_disk > 0) {
            if (disk > end.this_disk) throw Error(label + ": " + label_e + " lies on a disk that does not exist");
            lh = disk_base[disk] + rel;
        } else {
            if (disk != 0) throw Error(label + ": " + label_e + " claims to lie on another disk");
            lh = uint64_t(int64_t(rel) + shift);
        }
        if (lh + 30 > cd_start) throw Error(label + ": " + label_e + ": local header outside the archive");
        Bytes l = s.read(lh, 30);
        if (get32(&l[0]) != kLocalSig) throw Error(label + ": " + label_e + ": no local header at its offset");
        e.local_needed = get16(&l[4]);
        e.local_flags = get16(&l[6]);
        e.local_time = get16(&l[10]);
        e.local_date = get16(&l[12]);
        if (get16(&l[8]) != e.method) throw Error(label + ": " + label_e + ": local and central headers disagree on the method");
        if ((e.local_flags ^ e.flags) & 1) throw Error(label + ": " + label_e + ": local and central headers disagree on encryption");
        uint16_t lnlen = get16(&l[26]), lelen = get16(&l[28]);
        Bytes lextra = s.read(lh + 30 + lnlen, lelen);
        // A streamed entry may carry a zip64 field in its local header only;
        // its real sizes come from the central directory.
        std::string local_extra(lextra.begin(), lextra.end());
        rewritten |= has_extra(local_extra, 0x0001);
        e.local_extra = drop_extra(local_extra, 0x0001);
        e.source = &s;
        e.data_offset = lh + 30 + lnlen + lelen;
        if (e.data_offset + e.csize > cd_start)
            throw Error(label + ": " + label_e + ": data runs past the central directory");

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
        std::string why = name_problem(e.name, rules.codepage);
        if (!why.empty()) {
            refuse(why);
            continue;
        }
        a.entries.push_back(std::move(e));
        zip64_entry.push_back(rewritten);
    }
    refuse_name_clashes(a.entries, rules.codepage, refusals);
    if (a.total_size() > 0xFFFFFFFFull)
        refusals.push_back("total size of the entries is " + std::to_string(a.total_size()) +
                           " bytes, over the 4 GiB the self-extractor can count");
    if (refusals.empty()) check_and_recompress(a, zip64_entry, refusals);
    if (!refusals.empty()) {
        std::string msg = label + ": cannot be extracted by the self-extractor:";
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

void copy_data(const Entry& e, uint64_t from, uint64_t n, TempOutput& out, Progress* progress) {
    Bytes buf(1 << 20);
    while (n > 0) {
        size_t take = size_t(std::min<uint64_t>(n, buf.size()));
        e.source->read(e.data_offset + from, buf.data(), take);
        out.write(buf.data(), take);
        from += take;
        n -= take;
        if (progress) progress->add(take);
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
    uint64_t total = 0;
    for (const Entry& e : a.entries) total += e.csize;
    Progress progress("writing", total);
    for (const Entry& e : a.entries) {
        out.write(local_header(e));
        copy_data(e, 0, e.csize, out, &progress);
        out.write(descriptor(e));
    }
    for (size_t i = 0; i < a.entries.size(); ++i) out.write(central_header(a.entries[i], 0, l.local_offsets[i]));
    uint16_t n = uint16_t(a.entries.size());
    out.write(end_record(0, 0, n, n, uint32_t(l.cd_size), uint32_t(l.cd_offset), a.comment));
}

}  // namespace sfx
