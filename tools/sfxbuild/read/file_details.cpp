#include "read/file_details.h"

#include "write/pe.h"
#include "write/resources.h"

namespace sfx {

namespace {

constexpr unsigned kSecurityDirectory = 4;

// The images that the icon group lists: "16x16 32-bit" (0 in the
// directory stands for 256).
std::string icon_line(const std::vector<Resource>& resources) {
    for (const Resource& r : resources) {
        if (r.type != RT_GROUP_ICON_ID || r.data.size() < 6) continue;
        uint16_t count = get16(&r.data[4]);
        std::string line = "icon: " + std::to_string(count) + " image" + (count == 1 ? "" : "s");
        const char* sep = " (";
        for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= r.data.size(); ++i) {
            const uint8_t* e = &r.data[6 + 14 * i];
            int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
            line += sep + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(get16(e + 6)) + "-bit";
            sep = ", ";
        }
        return line + (count ? ")" : "");
    }
    return "icon: none";
}

// UTF-16 text of a version block, up to its NUL, as UTF-8 (the keys and
// values that sfxbuild writes; other characters become '?').
std::string utf16_text(const Bytes& d, size_t at, size_t end, size_t* after) {
    std::string out;
    while (at + 1 < end && get16(&d[at])) {
        uint16_t c = get16(&d[at]);
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0xD800 || c > 0xDFFF)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else out += '?';
        at += 2;
    }
    *after = at + 2;
    return out;
}

size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// The String blocks of a VS_VERSIONINFO, found by walking its nested
// blocks: wLength, wValueLength, wType, key, padding, value, children.
void version_strings(const Bytes& d, size_t at, size_t end, int depth, std::string& line) {
    while (at + 6 <= end) {
        size_t length = get16(&d[at]), value_length = get16(&d[at + 2]), type = get16(&d[at + 4]);
        if (length < 6 || at + length > end) return;
        size_t after_key;
        std::string key = utf16_text(d, at + 6, at + length, &after_key);
        size_t value = align4(after_key);
        size_t value_bytes = type == 1 ? value_length * 2 : value_length;
        if (depth == 3 && type == 1 && value_length) {
            size_t ignored;
            line += (line.empty() ? "" : ", ") + key + "=" + utf16_text(d, value, at + length, &ignored);
        }
        if (depth < 3) version_strings(d, align4(value + value_bytes), at + length, depth + 1, line);
        at = align4(at + length);
    }
}

std::string version_line(const std::vector<Resource>& resources) {
    for (const Resource& r : resources) {
        if (r.type != RT_VERSION_ID) continue;
        std::string line;
        version_strings(r.data, 0, r.data.size(), 0, line);
        return "version: " + (line.empty() ? std::string("no details") : line);
    }
    return "version: none";
}

std::string signature_line(const Bytes& f, const std::string& what) {
    PeImage pe = parse_pe(f, what);
    uint32_t dir;
    try {
        dir = directory_at(f, pe, kSecurityDirectory, what);
    } catch (const Error&) {
        return "signed: no";
    }
    uint32_t offset = get32(&f[dir]), size = get32(&f[dir + 4]);
    if (offset == 0 || size == 0) return "signed: no";
    bool whole = uint64_t(offset) + size <= f.size();
    return "signed: yes (a signature of " + std::to_string(size) + " bytes at the end of the file" +
           (whole ? "" : ", running past it") + ")";
}

}  // namespace

std::vector<std::string> file_detail_lines(const Bytes& file, const std::string& what) {
    std::vector<Resource> resources = read_resources(file, what);
    return {icon_line(resources), version_line(resources), signature_line(file, what)};
}

}  // namespace sfx
