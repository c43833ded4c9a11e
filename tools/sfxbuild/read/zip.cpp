#include "read/zip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <locale.h>
#include <map>
#include <unistd.h>
#include <wctype.h>

#include "read/codec.h"
#include "legacy/codepages.h"
#include "write/lzma_pack.h"
#include "read/end_records.h"
#include "read/names.h"
#include "placement/entry_name.h"
#include <sys/stat.h>

namespace sfx {

namespace {

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string drop_extra(const std::string& extra, uint16_t id, bool* had) {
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

bool unicode_path_field(const std::string& extra, std::string& data) {
    for (size_t i = 0; i + 4 <= extra.size();) {
        uint16_t id = get16(reinterpret_cast<const uint8_t*>(&extra[i]));
        uint16_t len = get16(reinterpret_cast<const uint8_t*>(&extra[i + 2]));
        if (len > extra.size() - i - 4) break;
        if (id == 0x7075 && len > 0 && len <= kUnicodePathRoom) {
            data = extra.substr(i + 4, len);
            return true;
        }
        i += 4 + len;
    }
    data.clear();
    return false;
}

namespace {

bool has_extra(const std::string& extra, uint16_t id) {
    bool had = false;
    drop_extra(extra, id, &had);
    return had;
}

// The data of the first extra-field block with the given id ("" when there
// is none or the field is malformed).
std::string extra_data(const std::string& extra, uint16_t id) {
    for (size_t i = 0; i + 4 <= extra.size();) {
        uint16_t bid = get16(reinterpret_cast<const uint8_t*>(&extra[i]));
        uint16_t len = get16(reinterpret_cast<const uint8_t*>(&extra[i + 2]));
        if (i + 4 + len > extra.size()) break;
        if (bid == id) return extra.substr(i + 4, len);
        i += 4 + len;
    }
    return "";
}

// The local header's sizes at their maximum replaced by those of its ZIP64
// extra field, which gives them in that order; false when the field
// lacks one of them.
bool local_zip64_sizes(const std::string& extra, uint64_t& usize, uint64_t& csize) {
    if (usize != 0xFFFFFFFF && csize != 0xFFFFFFFF) return true;
    std::string f = extra_data(extra, 0x0001);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data());
    size_t at = 0;
    for (uint64_t* size : {&usize, &csize}) {
        if (*size != 0xFFFFFFFF) continue;
        if (at + 8 > f.size()) return false;
        *size = uint64_t(get32(p + at)) | uint64_t(get32(p + at + 4)) << 32;
        at += 8;
    }
    return true;
}

// What the local header says that the central record must say as well:
// everything that decides the entry's name and bytes. Empty when they
// agree.
std::string headers_disagree(const Entry& e, const Bytes& l, const std::string& local_name,
                             const std::string& local_extra) {
    if (local_name != e.name) return "name";
    if ((e.local_flags ^ e.flags) & kUtf8Flag) return "UTF-8 mark";
    std::string local_path, central_path;
    bool local_has = unicode_path_field(local_extra, local_path);
    bool central_has = unicode_path_field(e.central_extra, central_path);
    if (local_has && (!central_has || local_path != central_path)) return "Unicode Path field";
    // An entry with a data descriptor may leave these to it; a ZIP64
    // entry marks its local sizes 0xFFFFFFFF and gives them in its ZIP64
    // field.
    if (!(e.local_flags & 8)) {
        if (get32(&l[14]) != e.crc) return "CRC-32";
        uint64_t csize = get32(&l[18]), usize = get32(&l[22]);
        if (!local_zip64_sizes(local_extra, usize, csize)) return "ZIP64 extra field";
        if (csize != e.csize || usize != e.usize) return "sizes";
    }
    return "";
}

// Why the stub could not extract an entry of method 99 or with an AES
// field ("" when it can): AE-1 and AE-2 with a 128-, 192- or 256-bit key
// over stored, Deflate, Deflate64 or LZMA data.  Such entries are kept as they are: they
// cannot be checked without the password.
std::string aes_problem(const Entry& e) {
    std::string f = extra_data(e.central_extra, 0x9901);
    if (e.method != 99 || !(e.flags & 1) || f.size() != 7 || f.compare(2, 2, "AE") != 0)
        return "an AES field that does not describe AES encryption (method " + std::to_string(e.method) + ")";
    const uint8_t* b = reinterpret_cast<const uint8_t*>(f.data());
    uint16_t version = get16(b), method = get16(b + 5);
    if (version != 1 && version != 2)
        return "AES encryption of vendor version " + std::to_string(version) + "; AE-1 and AE-2 can be extracted";
    if (b[4] < 1 || b[4] > 3)
        return "AES encryption of strength " + std::to_string(b[4]) + "; 128-, 192- and 256-bit keys can be extracted";
    if (method != 0 && method != 8 && method != 9 && method != kMethodLzma)
        return "AES-encrypted and compressed with method " + std::to_string(method) +
               ", which cannot be re-compressed without the password";
    return "";
}

}  // namespace

uint64_t encryption_lead(const Entry& e) {
    if (!(e.flags & 1)) return 0;
    if (e.method != 99) return 12;
    std::string f = extra_data(e.central_extra, 0x9901);
    return f.size() == 7 ? 4 + 4 * uint8_t(f[4]) + 2 : 0;
}

uint16_t data_method(const Entry& e) {
    std::string f = e.method == 99 ? extra_data(e.central_extra, 0x9901) : "";
    return f.size() == 7 ? get16(reinterpret_cast<const uint8_t*>(f.data()) + 5) : e.method;
}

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

std::string name_problem(const std::string& name, bool utf8, const std::string& codepage) {
    // Without a code page every name that is not plain ASCII is UTF-8.
    StoredName stored{name.data(), unsigned(name.size()), uint16_t(utf8 ? 0x800 : 0), nullptr, 0,
                      codepage.empty() ? 1252u : unsigned(std::stoul(codepage))};
    WCHAR text[LONGEST_ENTRY_NAME + 1];
    unsigned length = 0;
    bool folder = false;
    switch (judge_stored_name(stored, text, &length, &folder)) {
    case NAME_OK: return "";
    case NAME_HAS_NUL: return "name holds a NUL byte";
    case NAME_TOO_LONG:
        return "name is too long; at most " + std::to_string(int(LONGEST_ENTRY_NAME)) +
               " characters (UTF-16 units) are allowed";
    case NAME_ABSOLUTE: return "name contains ':', which could leave the target folder";
    case NAME_CLIMBS: return "a path component of dots would climb out of the target folder";
    case NAME_DEVICE:
        return "a path component is a device on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM\u00b9-\u00b3, LPT\u00b9-\u00b3)";
    case NAME_BAD_CHARACTER:
        return "name contains a character that Windows does not allow (< > \" | ? * or a control character), "
               "or one that a code page turns into such a character, a separator or ':'";
    case NAME_BAD_ENDING: return "a path component ends in a dot or a blank, which Windows does not keep";
    case NAME_BAD_ENCODING: return "name is marked as UTF-8 but is not valid UTF-8";
    case NAME_EMPTY_COMPONENT: return "name has an empty or \".\" path component (a leading or doubled separator)";
    case NAME_DECEPTIVE:
        return "name holds a bidirectional control, which shows it in another order than it is read, "
               "or a noncharacter";
    default:
        return "in code page " + codepage + " a double-byte character holds a separator byte or is cut off";
    }
}


namespace {

// The name with its separators alike and no trailing one, letters as they are.
std::string plain_key(const std::string& name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    while (!n.empty() && n.back() == '/') n.pop_back();
    return n;
}

// A component's parts as a short (8.3) name splits them, upper-cased.
struct ShortParts {
    std::string base, ext;
};

std::string ascii_upper(std::string s) {
    for (char& c : s) c = char(toupper((unsigned char)c));
    return s;
}

// The parts from which Windows makes a long name's short name: blanks and
// all dots but the last dropped, BASE and EXT upper-cased; false when the
// name is a short name already and gets none.
bool long_name_parts(const std::string& last, ShortParts& out) {
    std::string u = ascii_upper(last);
    size_t dot = u.find_last_of('.');
    if (dot == 0) dot = std::string::npos;
    std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    bool short_already = base.size() <= 8 && ext.size() <= 3 && u.find(' ') == std::string::npos &&
                         base.find('.') == std::string::npos && u.find_first_of("+,;=[]") == std::string::npos &&
                         !base.empty();
    if (short_already) return false;
    auto squeeze = [](const std::string& s) {
        std::string r;
        for (char c : s) {
            if (c == ' ' || c == '.') continue;
            r += std::strchr("+,;=[]", c) ? '_' : c;
        }
        return r;
    };
    out = {squeeze(base), squeeze(ext).substr(0, 3)};
    return true;
}

// Whether `last`, a last component, has the form of a short name that a
// file system could give a long name of the parts `made` beside it, in one
// of the forms they make:
//   LONGFI~1.TXT  the long name's first letters, '~' and a number (FAT, NTFS);
//   LO1A2B~1.TXT  fewer of its letters, four hexadecimal digits of a hash of
//                 the name, '~' and a number (NTFS, once ~1 to ~4 are taken);
//   LONG~LMQ.TXT  its first letters, '~' and three characters of a hash (Wine).
// The hashes are the file system's own, so any value of theirs is taken.
bool could_be_alias(const std::string& last, const ShortParts& made) {
    std::string u = ascii_upper(last);
    size_t dot = u.find_last_of('.');
    std::string base = u.substr(0, dot), ext = dot == std::string::npos ? "" : u.substr(dot + 1);
    size_t tilde = base.find('~');
    if (tilde == std::string::npos || tilde == 0 || base.size() > 8 || ext != made.ext) return false;
    std::string head = base.substr(0, tilde), tail = base.substr(tilde + 1);
    auto all_of = [](const std::string& t, int (*test)(int)) {
        return std::all_of(t.begin(), t.end(), [test](char c) { return test((unsigned char)c) != 0; });
    };
    if (tail.empty() || !all_of(tail, isalnum)) return false;
    size_t same = 0;
    while (same < head.size() && same < made.base.size() && head[same] == made.base[same]) ++same;
    std::string hash = head.substr(same);
    return same > 0 && hash.size() <= 4 && all_of(hash, isxdigit);
}

// Adds a refusal for each file or folder (an entry, or a folder that an
// entry's path names) whose name has the form of a short name that Windows
// could give a long name beside it: both names would then open one file.
void refuse_short_aliases(const std::vector<Entry>& entries, const std::string& codepage,
                          std::vector<std::string>& refusals) {
    // Each path once, under its folder's key: the entries' own and the
    // folders along them.
    std::map<std::string, std::map<std::string, std::string>> folders;
    for (const Entry& e : entries) {
        std::string n = plain_key(e.name);
        for (size_t end = n.size(); end != std::string::npos && end > 0; end = n.find_last_of('/', end - 1)) {
            std::string path = n.substr(0, end);
            size_t sep = path.find_last_of('/');
            std::string parent = sep == std::string::npos ? "" : path.substr(0, sep);
            folders[windows_key(parent, codepage)].emplace(path.substr(parent.empty() ? 0 : sep + 1), path);
        }
    }
    for (const auto& [key, names] : folders) {
        for (const auto& [last, path] : names) {
            if (last.find('~') == std::string::npos) continue;
            for (const auto& [other_last, other_path] : names) {
                ShortParts made;
                if (other_last == last || !long_name_parts(other_last, made) || !could_be_alias(last, made)) continue;
                refusals.push_back("\"" + printable(path) + "\": may be the short name (8.3) that Windows gives \"" +
                                   printable(other_path) + "\", and then the same file or folder");
                break;
            }
        }
    }
}

}  // namespace

void refuse_name_clashes(const std::vector<Entry>& entries, const std::string& codepage,
                         std::vector<std::string>& refusals) {
    std::map<std::string, const Entry*> seen;
    for (const Entry& e : entries) {
        auto [at, fresh] = seen.emplace(windows_key(e.name, codepage), &e);
        if (fresh || (e.is_folder() && at->second->is_folder())) continue;
        const Entry& other = *at->second;
        std::string why;
        if (other.name == e.name) why = "appears twice";
        else if (other.is_folder() != e.is_folder())
            why = "a file and a folder of one name on Windows, with \"" + printable(other.name) + "\"";
        else
            why = "the same file on Windows as \"" + printable(other.name) + "\" (names differ " +
                  (plain_key(other.name) == plain_key(e.name) ? "only in their separators)"
                   : other.name.find('\\') == std::string::npos && e.name.find('\\') == std::string::npos
                       ? "only in case)"
                       : "in case and separators)");
        refusals.push_back("\"" + printable(e.name) + "\": " + why);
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
    refuse_short_aliases(entries, codepage, refusals);
}

namespace {

// Version 2.0 (Deflate, traditional encryption) is all that an entry needs
// once its ZIP64 fields or its other method are gone; 5.1 for AES, 6.3 for
// LZMA.
void settle_version(Entry& e) {
    uint16_t most = data_method(e) == kMethodLzma ? kLzmaVersion : e.method == 99 ? 51 : 20;
    e.needed = std::min<uint16_t>(e.needed, most);
    e.local_needed = std::min<uint16_t>(e.local_needed, most);
}

// Decodes every unencrypted entry and compares its CRC-32 and size with the
// headers (encrypted ones cannot be without the password); entries in a
// method other than stored, Deflate, Deflate64 and LZMA within the
// self-extractor's dictionary are re-compressed as Deflate on the way, and
// Deflate entries when asked, where that makes them smaller.  Each
// re-compressed entry is decoded again and checked.
void check_and_recompress(Archive& a, const std::vector<bool>& zip64_entry, std::vector<std::string>& refusals,
                          const Recompression& how) {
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
            bool again = e.method == 8 && how.deflate_entries;
            if (e.method == 0 || e.method == 9 || (e.method == 8 && !again) ||
                (e.method == kMethodLzma && lzma_dictionary_problem(e).empty())) {
                decode_entry(e, [](const uint8_t*, size_t) {}, progress);
                continue;
            }
            uint64_t start = spool.size();
            InflateCheck check;
            Deflater z(how.level, [&](const uint8_t* p, size_t n) {
                spool.write(p, n);
                check.add(p, n);
            });
            decode_entry(e, [&](const uint8_t* p, size_t n) { z.add(p, n); }, progress);
            z.finish();
            check.finish(e.crc, e.usize);
            if (again && spool.size() - start >= e.csize) {
                spool.truncate(start);
                continue;
            }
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

// An entry made on FAT, VFAT or NTFS may mark a folder only by the MS-DOS
// directory attribute, without a trailing separator in its name.
bool is_fat_folder(const Entry& e) {
    unsigned host = e.made_by >> 8;
    return (host == 0 || host == 11 || host == 14) && (e.external_attr & 0x10) && e.usize == 0 && !e.is_folder();
}

// The name as Windows reads it: empty and "." path components dropped (a
// leading separator, doubled separators, "a/./b"), a last "." component
// naming its folder. The name is kept as it is when it has none; "" when
// nothing is left.
std::string normalised_name(const std::string& name) {
    std::vector<std::string> parts;
    bool dropped = false, folder = false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        std::string c = name.substr(start, i - start);
        start = i + 1;
        bool last = i == name.size();
        folder = c == "." || (last && c.empty());
        if (c == "." || (c.empty() && !(last && !parts.empty()))) dropped = true;
        else if (!c.empty()) parts.push_back(c);
    }
    if (!dropped) return name;
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    if (folder && !out.empty()) out += '/';
    return out;
}

// Makes a folder entry that carries data an empty stored one: what its
// data was (encrypted or compressed) no longer matters.
void drop_folder_data(Entry& e) {
    e.method = 0;
    e.crc = e.csize = e.usize = 0;
    e.flags &= uint16_t(~7);
    e.local_flags &= uint16_t(~7);
    e.central_extra = drop_extra(e.central_extra, 0x9901);
    e.local_extra = drop_extra(e.local_extra, 0x9901);
    settle_version(e);
}

// Why the central directory's record after `read` of them, at `at`, cannot
// be read: the end records promise more than there are, or the directory
// is encrypted or damaged.
std::string directory_unread(const Stream& s, uint64_t at, uint64_t cd_end, uint64_t read, const EndRecord& end) {
    std::string why = read == 0 ? unreadable_directory(s, at) : "";
    if (!why.empty()) return why;
    if (at == cd_end)
        return std::string(end.zip64 ? "the end records say " : "the end record says ") +
               std::to_string(end.entries) + " entries, but the central directory holds " + std::to_string(read);
    return "damaged central directory (record " + std::to_string(read + 1) + " of " +
           std::to_string(end.entries) + ")";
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
        if (spool.size() > 0xFFFFFFFFull)  // refused at once, before it fills the disk
            throw Error("standard input: more than 4 GiB, larger than the archive a self-extracting file can carry");
    }
    return spool.finish();
}

}  // namespace

Archive read_zip(const std::string& path, const NameRules& rules, const Recompression& how) {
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
    uint64_t end_logical = (end.this_disk > 0 ? disk_base.back() : 0) + end.cd_end;

    // Where the central directory really starts, and the shift to apply to
    // the recorded offsets (nonzero when data was put in front of the ZIP).
    uint64_t cd_start;
    int64_t shift = 0;
    if (end.this_disk > 0) {
        if (end.cd_disk > end.this_disk) throw Error(label + ": damaged end record (central directory disk)");
        cd_start = disk_base[end.cd_disk] + end.cd_offset;
    } else {
        if (end.cd_size > end_logical)
            throw Error(label + ": the end record puts a central directory of " + std::to_string(end.cd_size) +
                        " bytes before the start of the archive");
        cd_start = end_logical - end.cd_size;
        shift = int64_t(cd_start) - int64_t(end.cd_offset);
    }

    std::vector<std::string> refusals, guessed;
    std::vector<bool> zip64_entry;
    uint64_t pos = cd_start;
    std::string name_encoding = rules.name_encoding, encoding_note;
    if (rules.codepage.empty() && name_encoding.empty())
        name_encoding = chosen_name_encoding(code_page_names(s, pos, end_logical, end.entries), encoding_note);
    for (uint64_t i = 0; i < end.entries; ++i) {
        if (pos + 46 > end_logical || get32(&s.read(pos, 4)[0]) != kCentralSig)
            throw Error(label + ": " + directory_unread(s, pos, end_logical, i, end));
        Bytes h = s.read(pos, 46);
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
        bool aes = e.method == 99 || has_extra(e.central_extra, 0x9901);
        if (aes && !aes_problem(e).empty()) {
            refuse(aes_problem(e));
            continue;
        }
        if (e.flags & 0x40) {
            refuse("strong encryption; the traditional ZIP encryption and AES can be extracted");
            continue;
        }
        if (e.flags & 0x2000) {
            refuse("its local header's values are masked, as central directory encryption leaves them; "
                   "the self-extractor reads the local headers");
            continue;
        }
        if (!aes && !can_decode(e.method)) {
            refuse("compression method " + std::to_string(e.method) +
                   "; stored (0), Deflate (8), Deflate64 (9) and LZMA (14) can be extracted, and Shrink (1), "
                   "Implode (6), bzip2 (12), Zstandard (93), xz (95) and PPMd (98) re-compressed");
            continue;
        }
        if ((e.flags & 1) && !aes && e.method != 0 && e.method != 8 && e.method != 9 && e.method != kMethodLzma) {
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
            if (shift < 0 && rel < uint64_t(-shift))
                throw Error(label + ": " + label_e + ": local header before the start of the archive");
            lh = uint64_t(int64_t(rel) + shift);
        }
        if (lh > cd_start || cd_start - lh < 30) throw Error(label + ": " + label_e + ": local header outside the archive");
        Bytes l = s.read(lh, 30);
        if (get32(&l[0]) != kLocalSig) throw Error(label + ": " + label_e + ": no local header at its offset");
        e.local_needed = get16(&l[4]);
        e.local_flags = get16(&l[6]);
        e.local_time = get16(&l[10]);
        e.local_date = get16(&l[12]);
        if (get16(&l[8]) != e.method) throw Error(label + ": " + label_e + ": local and central headers disagree on the method");
        if ((e.local_flags ^ e.flags) & 1) throw Error(label + ": " + label_e + ": local and central headers disagree on encryption");
        uint16_t lnlen = get16(&l[26]), lelen = get16(&l[28]);
        if (cd_start - lh - 30 < uint64_t(lnlen) + lelen)
            throw Error(label + ": " + label_e + ": the local header's name and extra field (" +
                        std::to_string(lnlen + lelen) + " bytes) run past the start of the central directory");
        Bytes lvar = s.read(lh + 30, size_t(lnlen) + lelen);
        std::string local_name(lvar.begin(), lvar.begin() + lnlen);
        // A streamed entry may carry a zip64 field in its local header only;
        // its real sizes come from the central directory.
        std::string local_extra(lvar.begin() + lnlen, lvar.end());
        std::string differs = headers_disagree(e, l, local_name, local_extra);
        if (!differs.empty())
            throw Error(label + ": " + label_e + ": local and central headers disagree on the " + differs);
        rewritten |= has_extra(local_extra, 0x0001);
        if (aes && extra_data(local_extra, 0x9901) != extra_data(e.central_extra, 0x9901))
            throw Error(label + ": " + label_e + ": local and central headers disagree on the AES field");
        e.local_extra = drop_extra(local_extra, 0x0001);
        e.source = &s;
        e.data_offset = lh + 30 + lnlen + lelen;
        if (e.data_offset + e.csize > cd_start)
            throw Error(label + ": " + label_e + ": data runs past the central directory");

        if (rules.codepage.empty()) {
            std::string why = settle_archive_name(e, name_encoding, guessed);
            if (!why.empty()) {
                refuse(why);
                continue;
            }
        } else if (e.flags & kUtf8Flag) {
            std::string converted;
            try {
                converted = to_codepage(e.name, rules.codepage, "name");
            } catch (const Error& err) {
                refuse(std::string(err.what()));
                continue;
            }
            e.name = converted;
            e.flags &= uint16_t(~kUtf8Flag);
            e.local_flags &= uint16_t(~kUtf8Flag);
        }
        if (is_fat_folder(e)) e.name += '/';
        // A code page's double-byte characters may hold a separator byte:
        // such names are left to the rule, which refuses the components.
        bool bytewise = rules.codepage.empty() ||
                        std::all_of(e.name.begin(), e.name.end(), [](char c) { return (unsigned char)c < 0x80; });
        std::string norm = bytewise ? normalised_name(e.name) : e.name;
        if (norm.empty()) {
            // "./" or "." names the folder the archive is extracted to
            // (bsdtar and fastjar write it first): nothing to make.
            if (e.name.find('.') != std::string::npos && e.usize == 0 && e.csize <= encryption_lead(e)) {
                warn(label + ": " + label_e + " is left out (empty and \".\" path components dropped, "
                     "nothing is left: it names the target folder)");
                continue;
            }
            refuse("a name with no file or folder in it");
            continue;
        }
        if (norm != e.name) {
            if (norm.back() == '/' && e.usize > 0) {
                refuse("a name that Windows reads as a folder, for an entry that holds data");
                continue;
            }
            warn(label + ": " + label_e + " is stored as \"" + printable(norm) +
                 "\" (empty and \".\" path components dropped)");
            e.name = norm;
        }
        std::string why = name_problem(e.name, e.flags & kUtf8Flag, rules.codepage);
        if (!why.empty()) {
            refuse(why);
            continue;
        }
        if (e.is_folder() && (e.csize > encryption_lead(e) || e.usize > 0)) {
            warn(label + ": " + label_e + " is a folder that holds " + std::to_string(e.csize) +
                 " bytes of data; the folder is made and its data left out");
            drop_folder_data(e);
        }
        a.entries.push_back(std::move(e));
        zip64_entry.push_back(rewritten);
    }
    check_directory_end(s, pos, end_logical, end, label);
    if (!guessed.empty()) {
        std::string msg = label + ": names without a mark of their encoding, stored in UTF-8 as read (check them):";
        for (auto& g : guessed) msg += "\n  " + g;
        if (!encoding_note.empty()) msg += "\n" + encoding_note;
        warn(msg);
    }
    refuse_name_clashes(a.entries, rules.codepage, refusals);
    if (a.total_size() > 0xFFFFFFFFull)
        refusals.push_back("total size of the entries is " + std::to_string(a.total_size()) +
                           " bytes, over the 4 GiB the self-extractor can count");
    if (refusals.empty()) check_and_recompress(a, zip64_entry, refusals, how);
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
