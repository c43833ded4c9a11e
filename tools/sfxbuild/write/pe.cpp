#include "write/pe.h"

#include <algorithm>
#include <cstring>

namespace sfx {

PeImage parse_pe(const Bytes& f, const std::string& what) {
    auto bad = [&](const std::string& why) { return Error(what + ": not a 32-bit PE image (" + why + ")"); };
    if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') throw bad("no MZ header");
    PeImage pe;
    pe.e_lfanew = get32(&f[0x3C]);
    if (pe.e_lfanew > f.size() || f.size() - pe.e_lfanew < kHeadersAfterLfanew)
        throw bad("e_lfanew points outside the file");
    const uint8_t* p = &f[pe.e_lfanew];
    if (std::memcmp(p, "PE\0\0", 4) != 0) throw bad("no PE signature");
    if (get16(p + 4) != 0x14C) throw bad("machine is not i386");
    pe.sections = get16(p + 6);
    uint16_t optional_size = get16(p + 20);
    pe.timestamp_offset = pe.e_lfanew + 8;
    pe.optional = pe.e_lfanew + 24;
    const uint8_t* o = &f[pe.optional];
    if (get16(o) != 0x10B) throw bad("optional header is not PE32");
    if (optional_size < 96) throw bad("optional header too short");
    pe.entry_point = get32(o + 16);
    pe.section_alignment = get32(o + 32);
    pe.file_alignment = get32(o + 36);
    pe.size_of_headers = get32(o + 60);
    pe.checksum_offset = pe.optional + 64;
    pe.section_table = pe.optional + optional_size;
    if (pe.file_alignment == 0 || (pe.file_alignment & (pe.file_alignment - 1)) ||
        pe.section_alignment < pe.file_alignment ||
        (pe.section_alignment & (pe.section_alignment - 1)))
        throw bad("bad alignment values");
    if (uint64_t(pe.section_table) + 40ull * pe.sections > f.size())
        throw bad("section table outside the file");
    return pe;
}

size_t find_record(const Bytes& f, size_t limit, const std::string& what) {
    limit = std::min(limit, f.size());
    size_t found = SIZE_MAX;
    int count = 0;
    for (size_t i = 0; i + SFX_MARKER_SIZE <= limit; ++i) {
        if (f[i] == kMarker[0] && std::memcmp(&f[i], kMarker, SFX_MARKER_SIZE) == 0) {
            if (count++ == 0) found = i;
        }
    }
    if (count == 0) throw Error(what + ": no configuration record (marker \"KRT\\1sfx\\2\" not found)");
    if (count > 1)
        throw Error(what + ": the configuration record's marker occurs " + std::to_string(count) +
                    " times; it must occur once");
    if (found + SFX_CONFIG_SIZE > limit) throw Error(what + ": configuration record cut off");
    return found;
}

void add_payload_section(Bytes& head, const PeImage& pe, uint32_t raw_offset, uint32_t raw_length,
                         const std::string& what) {
    uint32_t new_header = pe.section_table + 40u * pe.sections;
    // The first byte that belongs to a section's raw data bounds the room
    // left for section headers, as does SizeOfHeaders.
    uint64_t first_raw = pe.size_of_headers;
    uint64_t virtual_end = 0;
    for (unsigned i = 0; i < pe.sections; ++i) {
        const uint8_t* s = &head[pe.section_table + 40 * i];
        uint32_t vsize = get32(s + 8), va = get32(s + 12), rsize = get32(s + 16), rptr = get32(s + 20);
        if (rsize != 0 && rptr != 0) first_raw = std::min<uint64_t>(first_raw, rptr);
        virtual_end = std::max<uint64_t>(virtual_end, uint64_t(va) + std::max(vsize, rsize));
        if (std::memcmp(s, kSectionName, 8) == 0)
            throw Error(what + ": the image already has a \"_tarsel_\" section");
    }
    if (new_header + 40 > first_raw)
        throw Error(what + ": no room for one more section header (section table ends at " +
                    std::to_string(new_header) + ", first section data or end of headers at " +
                    std::to_string(first_raw) + ")");
    for (uint32_t i = new_header; i < new_header + 40; ++i)
        if (head[i] != 0) throw Error(what + ": the room after the section table is not empty");
    if (pe.sections == 0xFFFF) throw Error(what + ": too many sections");

    uint32_t va = uint32_t(align_up(virtual_end, pe.section_alignment));
    uint8_t* s = &head[new_header];
    std::memcpy(s, kSectionName, 8);
    // The stub reads its payload through the file, never through the mapped
    // image: one page of address space keeps the image as small as the stub
    // however large the payload (a large image fails to load for lack of
    // address space).
    put32(s + 8, kPayloadVirtualSize);                                // VirtualSize
    put32(s + 12, va);                                                // VirtualAddress
    put32(s + 16, uint32_t(align_up(raw_length, pe.file_alignment))); // SizeOfRawData
    put32(s + 20, raw_offset);                                        // PointerToRawData
    put32(s + 36, 0x40000040);  // initialised data, readable
    put16(&head[pe.e_lfanew + 6], uint16_t(pe.sections + 1));
    uint64_t image_end = align_up(uint64_t(va) + kPayloadVirtualSize, pe.section_alignment);
    if (image_end > 0xFFFFFFFFull) throw Error(what + ": image would exceed 4 GiB");
    put32(&head[pe.optional + 56], uint32_t(image_end));             // SizeOfImage
}

void PeChecksum::add(const uint8_t* data, size_t n, uint64_t offset) {
    for (size_t i = 0; i < n; i += 2) {
        uint64_t at = offset + i;
        if (at == skip_ || at == uint64_t(skip_) + 2) continue;
        sum_ += data[i] | (i + 1 < n ? data[i + 1] << 8 : 0);
        sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
    }
}

uint32_t PeChecksum::finish(uint64_t file_size) const {
    uint64_t s = (sum_ & 0xFFFF) + (sum_ >> 16);
    return uint32_t(s + file_size);
}

std::vector<Section> sections_of(const Bytes& f, const PeImage& pe) {
    std::vector<Section> s;
    for (unsigned i = 0; i < pe.sections; ++i) {
        const uint8_t* h = &f[pe.section_table + 40 * i];
        s.push_back({pe.section_table + 40 * i, get32(h + 8), get32(h + 12), get32(h + 16), get32(h + 20)});
    }
    return s;
}

uint32_t directory_at(const Bytes& f, const PeImage& pe, unsigned index, const std::string& what) {
    uint16_t optional_size = get16(&f[pe.e_lfanew + 20]);
    if (optional_size < 96 + 8 * (index + 1) || get32(&f[pe.optional + 92]) <= index)
        throw Error(what + ": the image has no data directory " + std::to_string(index));
    return pe.optional + 96 + 8 * index;
}

}  // namespace sfx
