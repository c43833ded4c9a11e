#include "read/names.h"

#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "legacy/codepages.h"
#include "read/end_records.h"
#include "placement/entry_name.h"

namespace sfx {

namespace {

// UTF-8 to UTF-16 through ICU, which refuses ill-formed UTF-8.
bool to_utf16(const std::string& s, std::u16string& out) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    out.assign(s.size() + 1, u'\0');
    u_strFromUTF8(reinterpret_cast<UChar*>(&out[0]), int32_t(out.size()), &n, s.data(), int32_t(s.size()), &err);
    if (U_FAILURE(err)) return false;
    out.resize(size_t(n));
    return true;
}

std::string to_utf8(const std::u16string& s) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = 0;
    std::string out(s.size() * 3 + 1, '\0');
    u_strToUTF8(&out[0], int32_t(out.size()), &n, reinterpret_cast<const UChar*>(s.data()), int32_t(s.size()), &err);
    out.resize(U_FAILURE(err) ? 0 : size_t(n));
    return out;
}

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

bool from_codepage(const std::string& s, const std::string& codepage, std::string& out) {
    std::string from = iconv_codepage(codepage);
    iconv_t cd = from.empty() ? iconv_t(-1) : iconv_open("UTF-8", from.c_str());
    if (cd == iconv_t(-1)) return false;
    std::string in = s;
    out.assign(s.size() * 4 + 4, '\0');
    char* ip = &in[0];
    char* op = &out[0];
    size_t il = in.size(), ol = out.size();
    bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return ok;
}

namespace {

// NFC of UTF-16 text; false when ICU cannot compose it.
bool compose(const UNormalizer2* n, const std::u16string& in, std::u16string& out) {
    UErrorCode err = U_ZERO_ERROR;
    out.assign(in.size() * 3 + 1, u'\0');
    int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar*>(in.data()), int32_t(in.size()),
                                   reinterpret_cast<UChar*>(&out[0]), int32_t(out.size()), &err);
    if (U_FAILURE(err)) return false;
    out.resize(size_t(len));
    return true;
}

// The CJK compatibility ideographs, which NFC replaces by their unified
// twins; NTFS and every other archiver keep them as written.
bool compatibility_ideograph(UChar32 c) {
    return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The name composed to NFC, the CJK compatibility ideographs kept: each
// run of text between them is composed on its own.
std::string nfc(const std::string& utf8) {
    std::u16string in, segment, composed, out;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&err);
    if (U_FAILURE(err) || !to_utf16(utf8, in)) return utf8;
    for (size_t i = 0; i <= in.size();) {
        UChar32 c = 0;
        size_t next = i;
        if (i < in.size()) U16_NEXT(in.data(), next, in.size(), c);
        if (i < in.size() && !compatibility_ideograph(c)) {
            segment.append(in, i, next - i);
        } else {
            if (!compose(n, segment, composed)) return utf8;
            out += composed;
            segment.clear();
            out.append(in, i, next - i);
        }
        if (i == in.size()) break;
        i = next;
    }
    return to_utf8(out);
}

// The UTF-8 name of the Info-ZIP Unicode Path field that decides the name,
// when it is of version 1 and its CRC-32 is that of the header's name;
// false when there is none that applies.
bool unicode_path(const std::string& extra, const std::string& name, std::string& out) {
    std::string data;
    if (!unicode_path_field(extra, data) || data.size() < 5 || data[0] != 1) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    if (get32(p + 1) != crc32_of(reinterpret_cast<const uint8_t*>(name.data()), name.size())) return false;
    out = data.substr(5);
    return true;
}

}  // namespace

void mark_utf8(Entry& e) {
    e.flags |= kUtf8Flag;
    e.local_flags |= kUtf8Flag;
    if (e.made_by >> 8 == 0) e.made_by = uint16_t(11 << 8 | (e.made_by & 0xFF));
}

bool valid_utf8(const std::string& s) {
    // The stub's own decoder, so that both sides take the same names.
    std::vector<WCHAR> ignored(s.size() + 1);
    return decode_utf8(s.data(), unsigned(s.size()), ignored.data(), unsigned(ignored.size())) >= 0;
}

std::string printable(const std::string& name) {
    bool utf8 = valid_utf8(name);
    std::string s;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += char(c);
        }
    }
    return s;
}

namespace {

// Where an unmarked name's text comes from.
enum class Source { Ascii, UnicodePath, Utf8, CodePage };

Source unmarked_source(const Entry& e, std::string& path_field) {
    // The local header's field, if any, is the directory's (the headers
    // were compared): the directory's decides.
    if (unicode_path(e.central_extra, e.name, path_field)) return Source::UnicodePath;
    if (is_ascii(e.name)) return Source::Ascii;
    // Unix and macOS archivers write the file system's UTF-8 unmarked.
    unsigned host = e.made_by >> 8;
    if ((host == 3 || host == 19) && valid_utf8(e.name)) return Source::Utf8;
    return Source::CodePage;
}

}  // namespace

bool read_in_code_page(const Entry& e) {
    std::string ignored;
    return !(e.flags & kUtf8Flag) && unmarked_source(e, ignored) == Source::CodePage;
}

std::vector<std::string> code_page_names(const Stream& s, uint64_t pos, uint64_t end, uint64_t count) {
    std::vector<std::string> names;
    for (uint64_t i = 0; i < count && pos + 46 <= end; ++i) {
        Bytes h = s.read(pos, 46);
        uint16_t nlen = get16(&h[28]), elen = get16(&h[30]), clen = get16(&h[32]);
        if (get32(&h[0]) != kCentralSig || pos + 46 + nlen + elen > end) break;
        Entry e;
        e.made_by = get16(&h[4]);
        e.flags = get16(&h[8]);
        Bytes var = s.read(pos + 46, size_t(nlen) + elen);
        e.name.assign(var.begin(), var.begin() + nlen);
        e.central_extra.assign(var.begin() + nlen, var.end());
        if (read_in_code_page(e)) names.push_back(e.name);
        pos += 46 + nlen + elen + clen;
    }
    return names;
}

std::string settle_archive_name(Entry& e, const std::string& name_encoding, std::vector<std::string>& guessed) {
    std::string name;
    if (e.flags & kUtf8Flag) {
        if (!valid_utf8(e.name)) return "name marked as UTF-8 is not valid UTF-8";
        e.local_flags |= kUtf8Flag;
        return "";
    }
    switch (unmarked_source(e, name)) {
    case Source::Ascii: return "";
    case Source::UnicodePath:
        if (!valid_utf8(name)) return "the Unicode Path field's name is not valid UTF-8";
        break;
    case Source::Utf8:
        // macOS's is decomposed, which Windows would keep as another name.
        name = nfc(e.name);
        guessed.push_back("\"" + name + "\" (read as UTF-8)");
        break;
    case Source::CodePage:
        if (name_encoding == "65001" && valid_utf8(e.name)) {
            name = nfc(e.name);
            guessed.push_back("\"" + name + "\" (read as UTF-8)");
            break;
        }
        if (!from_codepage(e.name, name_encoding, name) || !valid_utf8(name))
            return "name is not text in code page " + name_encoding + " (see --name-encoding)";
        guessed.push_back("\"" + name + "\" (read in code page " + name_encoding + ")");
        break;
    }
    e.name = name;
    mark_utf8(e);
    // The field describes the name the entry had.
    e.central_extra = drop_extra(e.central_extra, 0x7075);
    e.local_extra = drop_extra(e.local_extra, 0x7075);
    return "";
}

std::string windows_key(const std::string& name, const std::string& codepage) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    while (!n.empty() && n.back() == '/') n.pop_back();
    std::string utf8 = n;
    std::u16string w;
    if ((!codepage.empty() && !from_codepage(n, codepage, utf8)) || !to_utf16(utf8, w)) {
        for (char& c : n) c = char(toupper((unsigned char)c));
        return n;
    }
    // Each unit alone, as NTFS's upcase table maps them: a surrogate stays.
    // No normalisation: NTFS keeps a composed and a decomposed name apart.
    // Windows' tables predate the Georgian capitals (Mtavruli): the
    // Mkhedruli letters keep their form, so ა and Ა are two names there.
    for (char16_t& c : w)
        if (c < 0x10D0 || c > 0x10FF) c = char16_t(u_toupper(c));
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(char16_t));
}

}  // namespace sfx
