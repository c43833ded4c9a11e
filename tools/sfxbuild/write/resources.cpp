#include "write/resources.h"

#include <algorithm>
#include <cstring>

#include "write/pe.h"
#include "placement/entry_name.h"

namespace sfx {

namespace {

enum { DIR_RESOURCES = 2, DIR_RELOCATIONS = 5, SUBDIRECTORY = 0x80000000u };
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads the resource tree: directories of types, names and languages.
class TreeReader {
public:
    TreeReader(const Bytes& f, uint32_t base_offset, uint32_t size, const std::vector<Section>& sections,
               const std::string& what)
        : f_(f), base_(base_offset), size_(size), sections_(sections), what_(what) {}

    void read(std::vector<Resource>& out) { walk(0, 0, Resource(), out); }

private:
    const uint8_t* at(uint32_t offset, uint32_t n) const {
        if (offset > size_ || size_ - offset < n) throw Error(what_ + ": the resource directory is damaged");
        return &f_[base_ + offset];
    }

    void walk(uint32_t dir, int level, Resource r, std::vector<Resource>& out) {
        const uint8_t* d = at(dir, 16);
        uint32_t entries = uint32_t(get16(d + 12)) + get16(d + 14);
        at(dir + 16, 8 * entries);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = at(dir + 16 + 8 * i, 8);
            uint32_t id = get32(e), target = get32(e + 4);
            if (id & SUBDIRECTORY) throw Error(what_ + ": a resource with a name instead of a number");
            (level == 0 ? r.type : level == 1 ? r.name : r.language) = id;
            bool subdirectory = (target & SUBDIRECTORY) != 0;
            if (subdirectory != (level < 2)) throw Error(what_ + ": the resource directory is damaged");
            if (subdirectory)
                walk(target & ~SUBDIRECTORY, level + 1, r, out);
            else
                out.push_back(leaf(target, r));
        }
    }

    Resource leaf(uint32_t entry, Resource r) const {
        const uint8_t* e = at(entry, 16);
        uint32_t rva = get32(e), n = get32(e + 4);
        for (const Section& s : sections_)
            if (rva >= s.va && rva - s.va < s.rsize && s.rsize - (rva - s.va) >= n) {
                uint32_t offset = s.rptr + (rva - s.va);
                if (offset > f_.size() || f_.size() - offset < n) break;
                r.data.assign(f_.begin() + offset, f_.begin() + offset + n);
                return r;
            }
        throw Error(what_ + ": a resource's data lies outside the file");
    }

    const Bytes& f_;
    uint32_t base_, size_;
    const std::vector<Section>& sections_;
    std::string what_;
};

// The resource section for `resources` at section RVA base_rva: the three
// levels of directories, then the data entries, then the data.
Bytes resource_tree(const std::vector<Resource>& resources, uint32_t base_rva) {
    std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, const Bytes*>>> tree;
    for (const Resource& r : resources) tree[r.type][r.name][r.language] = &r.data;
    size_t type_dirs = 16 + 8 * tree.size(), names = 0, leaves = 0;
    for (auto& t : tree) {
        names += t.second.size();
        for (auto& n : t.second) leaves += n.second.size();
    }
    size_t name_dirs = type_dirs + 16 * tree.size() + 8 * names;
    size_t leaf = name_dirs + 16 * names + 8 * leaves;
    Bytes out(leaf + 16 * leaves, 0);
    auto directory = [&](size_t at, size_t entries) { put16(&out[at + 14], uint16_t(entries)); };
    auto entry = [&](size_t at, uint32_t id, uint32_t target) {
        put32(&out[at], id);
        put32(&out[at + 4], target);
    };
    directory(0, tree.size());
    size_t type_entry = 16;
    for (auto& t : tree) {
        entry(type_entry, t.first, SUBDIRECTORY | uint32_t(type_dirs));
        directory(type_dirs, t.second.size());
        size_t name_entry = type_dirs + 16;
        for (auto& n : t.second) {
            entry(name_entry, n.first, SUBDIRECTORY | uint32_t(name_dirs));
            directory(name_dirs, n.second.size());
            size_t language_entry = name_dirs + 16;
            for (auto& l : n.second) {
                entry(language_entry, l.first, uint32_t(leaf));
                size_t data = align_up(out.size(), 8);
                out.resize(data, 0);
                out.insert(out.end(), l.second->begin(), l.second->end());
                put32(&out[leaf], base_rva + uint32_t(data));
                put32(&out[leaf + 4], uint32_t(l.second->size()));
                leaf += 16;
                language_entry += 8;
            }
            name_dirs += 16 + 8 * n.second.size();
            name_entry += 8;
        }
        type_dirs += 16 + 8 * t.second.size();
        type_entry += 8;
    }
    return out;
}

uint32_t get32_big(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The bytes that a bitmap image of an icon needs after its 40-byte
// header: the colour table, the colour image and the mask, each row a
// multiple of 4 bytes; 0 when Windows makes no icon of such a bitmap (one
// plane, an uncompressed depth of 1, 4, 8, 16, 24 or 32 bits, a height
// field that counts the image and the mask).
uint64_t bitmap_body_size(const uint8_t* p, uint32_t width, uint32_t height) {
    uint16_t planes = get16(p + 12), depth = get16(p + 14);
    uint32_t compression = get32(p + 16), colours_used = get32(p + 32);
    bool known_depth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    if (planes != 1 || !known_depth || compression != 0 || get32(p + 8) != 2 * height) return 0;
    uint64_t colours = depth <= 8 ? (colours_used ? colours_used : 1u << depth) : 0;
    if (depth <= 8 && colours > (1u << depth)) return 0;
    uint64_t image_row = (uint64_t(width) * depth + 31) / 32 * 4, mask_row = (uint64_t(width) + 31) / 32 * 4;
    return 4 * colours + (image_row + mask_row) * height;
}

// Whether the PNG file's chunks, from its IHDR of 13 bytes on, lie whole
// in its `n` bytes up to its IEND: one cut short is no image.
bool png_is_whole(const uint8_t* p, uint32_t n) {
    if (n < 33 || get32_big(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    for (uint64_t at = 8; n - at >= 12;) {
        uint64_t length = get32_big(p + at);
        if (length > n - at - 12) return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return false;
}

// The width and height of one image of an icon: a whole PNG file, or a
// bitmap whose height counts the colour image and the mask and whose
// bytes are all there; 0 x 0 for anything else.
void image_size(const uint8_t* p, uint32_t n, uint32_t& width, uint32_t& height) {
    width = height = 0;
    if (n >= 8 && std::memcmp(p, kPngSignature, 8) == 0) {
        if (!png_is_whole(p, n)) return;
        width = get32_big(p + 16);
        height = get32_big(p + 20);
    } else if (n >= 40 && get32(p) == 40 && get32(p + 4) != 0 && get32(p + 4) <= 0x7FFFFFFF) {
        uint64_t body = bitmap_body_size(p, get32(p + 4), get32(p + 8) / 2);
        if (body != 0 && n - 40 >= body) {
            width = get32(p + 4);
            height = get32(p + 8) / 2;
        }
    }
}

// The stub's own strict decoder: what it refuses in a name (overlong forms,
// encoded surrogates, values over U+10FFFF) is refused here too.
void add_utf16(Bytes& b, const std::string& utf8, const std::string& what) {
    std::vector<WCHAR> units(utf8.size() + 1);
    int count = decode_utf8(utf8.data(), unsigned(utf8.size()), units.data(), unsigned(units.size()));
    if (count < 0) throw Error(what + ": not valid UTF-8");
    for (int i = 0; i < count; ++i) add16(b, uint16_t(units[i]));
}

void pad4(Bytes& b) { b.resize(align_up(b.size(), 4), 0); }

// One block of a version resource: length, value length, type, key, the
// value and the children, each starting on a 4-byte boundary.
Bytes version_block(const std::string& key, const Bytes& value, uint16_t value_length, bool text,
                    const std::vector<Bytes>& children) {
    Bytes b(6, 0);
    add_utf16(b, key, "version key");
    add16(b, 0);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& c : children) {
        pad4(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    put16(&b[0], uint16_t(b.size()));
    put16(&b[2], value_length);
    put16(&b[4], text ? 1 : 0);
    if (b.size() > 0xFFFF) throw Error("the version details are too long");
    return b;
}

// Up to four dot-separated numbers at the start of a version text, as the
// two double words of the fixed version; a number over 65535 is refused,
// as it has no place there.
void version_numbers(const std::string& text, const std::string& what, uint32_t& high, uint32_t& low) {
    uint32_t part[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        size_t start = i;
        uint32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + (text[i++] - '0');
            if (v > 0xFFFF) throw Error(what + ": a version number is at most 65535 in each part");
        }
        if (i == start) break;
        part[k] = v;
        if (i >= text.size() || text[i] != '.') break;
        ++i;
    }
    high = part[0] << 16 | part[1];
    low = part[2] << 16 | part[3];
}

const char* const kVersionKeys[] = {
    "Comments",         "CompanyName", "FileDescription", "FileVersion",  "InternalName",  "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "PrivateBuild", "ProductName", "ProductVersion", "SpecialBuild",
};

}  // namespace

std::vector<Resource> read_resources(const Bytes& f, const std::string& what) {
    PeImage pe = parse_pe(f, what);
    uint32_t dir = directory_at(f, pe, DIR_RESOURCES, what);
    uint32_t rva = get32(&f[dir]), size = get32(&f[dir + 4]);
    std::vector<Resource> out;
    if (rva == 0) return out;
    std::vector<Section> sections = sections_of(f, pe);
    for (const Section& s : sections)
        if (rva >= s.va && rva - s.va < s.rsize) {
            uint32_t offset = s.rptr + (rva - s.va);
            uint32_t room = std::min<uint64_t>(s.rsize - (rva - s.va), f.size() > offset ? f.size() - offset : 0);
            TreeReader(f, offset, std::min(size, room), sections, what).read(out);
            return out;
        }
    throw Error(what + ": the resource directory lies outside the sections");
}

std::vector<Resource> icon_resources(const Bytes& ico, const std::string& what, uint32_t group_id,
                                     uint16_t language) {
    if (ico.size() < 6 || get16(&ico[0]) != 0 || get16(&ico[2]) != 1 || get16(&ico[4]) == 0)
        throw Error(what + ": not an icon file (.ico)");
    unsigned count = get16(&ico[4]);
    if (ico.size() < 6 + 16ull * count) throw Error(what + ": not an icon file (.ico): its directory is cut off");
    // The images of an icon file lie side by side, each once: a directory
    // whose images add up to more than the file (the same bytes named
    // again and again) is refused before any image is copied.
    uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint32_t n = get32(&ico[6 + 16 * i + 8]), offset = get32(&ico[6 + 16 * i + 12]);
        if (offset > ico.size() || ico.size() - offset < n)
            throw Error(what + ": image " + std::to_string(i + 1) + " of " + std::to_string(count) +
                        " lies outside the file");
        total += n;
    }
    if (total > ico.size())
        throw Error(what + ": not an icon file (.ico): its images add up to " + std::to_string(total) +
                    " bytes, more than its " + std::to_string(ico.size()));
    std::vector<Resource> out;
    Resource group{RT_GROUP_ICON_ID, group_id, language, {}};
    add16(group.data, 0);
    add16(group.data, 1);
    add16(group.data, uint16_t(count));
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* e = &ico[6 + 16 * i];
        uint32_t n = get32(e + 8), offset = get32(e + 12);
        std::string image = what + ": image " + std::to_string(i + 1) + " of " + std::to_string(count);
        uint32_t width, height;
        image_size(&ico[offset], n, width, height);
        if (width == 0 || height == 0) throw Error(image + " is neither a PNG image nor a bitmap");
        if (width > 256 || height > 256)
            throw Error(image + " is " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels; icon images are at most 256 x 256");
        Resource r{RT_ICON_ID, uint32_t(i + 1), language, Bytes(ico.begin() + offset, ico.begin() + offset + n)};
        group.data.insert(group.data.end(), e, e + 12);
        add16(group.data, uint16_t(r.name));
        out.push_back(std::move(r));
    }
    out.push_back(std::move(group));
    return out;
}

bool is_version_key(const std::string& key) {
    return std::find(std::begin(kVersionKeys), std::end(kVersionKeys), key) != std::end(kVersionKeys);
}

Bytes version_resource(const std::map<std::string, std::string>& strings) {
    uint32_t file_high = 0, file_low = 0, product_high = 0, product_low = 0;
    if (strings.count("FileVersion"))
        version_numbers(strings.at("FileVersion"), "--version-info FileVersion", file_high, file_low);
    if (strings.count("ProductVersion"))
        version_numbers(strings.at("ProductVersion"), "--version-info ProductVersion", product_high, product_low);
    Bytes fixed;
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, file_high, file_low, product_high, product_low,
                       0x3Fu,          // the flags that are defined
                       0u,             // none of them set
                       0x40004u,       // for Windows NT, 32-bit
                       1u, 0u,         // an application
                       0u, 0u})        // no date
        add32(fixed, v);

    std::vector<Bytes> texts;
    for (auto& kv : strings) {
        Bytes value;
        add_utf16(value, kv.second, "--version-info " + kv.first);
        add16(value, 0);
        texts.push_back(version_block(kv.first, value, uint16_t(value.size() / 2), true, {}));
    }
    Bytes table = version_block("040904B0", {}, 0, true, texts);  // US English, Unicode
    Bytes string_info = version_block("StringFileInfo", {}, 0, true, {table});
    Bytes translation;
    add16(translation, 0x0409);
    add16(translation, 1200);
    Bytes var = version_block("Translation", translation, 4, false, {});
    Bytes var_info = version_block("VarFileInfo", {}, 0, true, {var});
    return version_block("VS_VERSION_INFO", fixed, uint16_t(fixed.size()), false, {string_info, var_info});
}

Bytes replace_resources(const Bytes& image, const std::vector<Resource>& resources, const std::string& what) {
    PeImage pe = parse_pe(image, what);
    std::vector<Section> sections = sections_of(image, pe);
    uint32_t resource_dir = directory_at(image, pe, DIR_RESOURCES, what);
    uint32_t relocation_dir = directory_at(image, pe, DIR_RELOCATIONS, what);
    uint32_t rva = get32(&image[resource_dir]);
    size_t r = 0;
    while (r < sections.size() && (rva == 0 || sections[r].va != rva)) ++r;
    if (r == sections.size()) throw Error(what + ": no section holds the resources alone");
    // Only the base relocations may follow: they refer to no place of
    // their own, so they can move.
    bool movable = r + 1 == sections.size() ||
                   (r + 2 == sections.size() && sections[r + 1].va == get32(&image[relocation_dir]));
    if (!movable) throw Error(what + ": sections other than the relocations follow the resources");
    const Section& last = sections.back();
    if (uint64_t(last.rptr) + last.rsize != image.size() || sections[r].rptr + sections[r].rsize > image.size())
        throw Error(what + ": unexpected data after the sections");

    Bytes tree = resource_tree(resources, rva);
    Bytes out(image.begin(), image.begin() + sections[r].rptr);
    out.insert(out.end(), tree.begin(), tree.end());
    out.resize(align_up(out.size(), pe.file_alignment), 0);
    uint32_t raw_growth = uint32_t(out.size() - sections[r].rptr) - sections[r].rsize;
    put32(&out[sections[r].header + 8], uint32_t(tree.size()));
    put32(&out[sections[r].header + 16], uint32_t(out.size() - sections[r].rptr));
    put32(&out[resource_dir + 4], uint32_t(tree.size()));
    uint32_t image_end = uint32_t(align_up(uint64_t(rva) + tree.size(), pe.section_alignment));
    if (r + 1 < sections.size()) {
        const Section& rel = sections[r + 1];
        uint32_t va = image_end;
        put32(&out[rel.header + 12], va);
        put32(&out[rel.header + 20], uint32_t(out.size()));
        put32(&out[relocation_dir], va);
        out.insert(out.end(), image.begin() + rel.rptr, image.begin() + rel.rptr + rel.rsize);
        image_end = uint32_t(align_up(uint64_t(va) + std::max(rel.vsize, rel.rsize), pe.section_alignment));
    }
    put32(&out[pe.optional + 56], image_end);                                            // SizeOfImage
    put32(&out[pe.optional + 8], get32(&out[pe.optional + 8]) + raw_growth);             // SizeOfInitializedData
    return out;
}

const std::string kInvoker = "level=\"asInvoker\"", kAdministrator = "level=\"requireAdministrator\"";

// The manifest's execution level, asInvoker in the stub, made
// requireAdministrator.
void require_administrator(Resource& manifest, const std::string& what) {
    std::string text(manifest.data.begin(), manifest.data.end());
    size_t at = text.find(kInvoker);
    if (at == std::string::npos) throw Error(what + ": the manifest names no asInvoker execution level");
    text.replace(at, kInvoker.size(), kAdministrator);
    manifest.data.assign(text.begin(), text.end());
}

Bytes with_packager_resources(const Bytes& stub, const std::string& what, const std::string& icon_path,
                              const std::map<std::string, std::string>& version, bool admin) {
    std::vector<Resource> resources = read_resources(stub, what);
    bool manifest_found = false;
    for (Resource& r : resources)
        if (admin && r.type == RT_MANIFEST_ID) {
            require_administrator(r, what);
            manifest_found = true;
        }
    if (admin && !manifest_found) throw Error(what + ": the stub has no manifest");
    uint32_t group = 1;
    uint16_t language = 0x409;
    for (const Resource& r : resources)
        if (r.type == RT_GROUP_ICON_ID) {
            group = r.name;
            language = uint16_t(r.language);
        }
    bool icon = !icon_path.empty();
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const Resource& r) {
                                       return (icon && (r.type == RT_ICON_ID || r.type == RT_GROUP_ICON_ID)) ||
                                              (!version.empty() && r.type == RT_VERSION_ID);
                                   }),
                    resources.end());
    if (icon) {
        std::vector<Resource> images = icon_resources(read_file(icon_path), icon_path, group, language);
        resources.insert(resources.end(), images.begin(), images.end());
    }
    if (!version.empty()) resources.push_back({RT_VERSION_ID, 1, language, version_resource(version)});
    return replace_resources(stub, resources, what);
}

std::string rights_line(const Bytes& file, const std::string& what) {
    for (const Resource& r : read_resources(file, what)) {
        if (r.type != RT_MANIFEST_ID) continue;
        std::string text(r.data.begin(), r.data.end());
        if (text.find(kAdministrator) != std::string::npos) return "rights: an administrator's (requireAdministrator)";
        if (text.find(kInvoker) != std::string::npos) return "rights: the invoking user's (asInvoker)";
    }
    return "rights: not named (no manifest)";
}

}  // namespace sfx
