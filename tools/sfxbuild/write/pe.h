// The parts of a 32-bit PE image that the tools read and change.
#pragma once

#include "common.h"

namespace sfx {

struct PeImage {
    uint32_t e_lfanew = 0;
    uint32_t optional = 0;         // file offset of the optional header
    uint32_t section_table = 0;    // file offset of the section table
    uint16_t sections = 0;
    uint32_t entry_point = 0;      // AddressOfEntryPoint
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum_offset = 0;  // file offset of the CheckSum field
    uint32_t timestamp_offset = 0; // file offset of the file header's TimeDateStamp
};

// Parses and checks the headers of a 32-bit PE file; `what` names the file
// in messages.
PeImage parse_pe(const Bytes& file, const std::string& what);

// A section header's fields: where the header lies in the file, its
// virtual size and address, its raw size and file offset.
struct Section {
    uint32_t header;
    uint32_t vsize, va, rsize, rptr;
};
std::vector<Section> sections_of(const Bytes& f, const PeImage& pe);

// File offset of the data directory `index`, checked to be in the header.
uint32_t directory_at(const Bytes& f, const PeImage& pe, unsigned index, const std::string& what);

// Offset of the configuration record: the first occurrence of its marker in
// file[0, limit). Throws when there is none or more than one.
size_t find_record(const Bytes& file, size_t limit, const std::string& what);

// Adds a section header "_tarsel_" to the image in `head` (the stub's bytes)
// for raw data at raw_offset of raw_length bytes, mapped as one page, and
// updates NumberOfSections and SizeOfImage.
void add_payload_section(Bytes& head, const PeImage& pe, uint32_t raw_offset, uint32_t raw_length,
                         const std::string& what);

// The PE checksum of a file, fed in pieces of even length at increasing
// offsets; the CheckSum field itself (at checksum_offset) is left out.
class PeChecksum {
public:
    explicit PeChecksum(uint32_t checksum_offset) : skip_(checksum_offset) {}
    void add(const uint8_t* data, size_t n, uint64_t offset);
    uint32_t finish(uint64_t file_size) const;

private:
    uint64_t sum_ = 0;
    uint32_t skip_;
};

constexpr uint32_t kPayloadVirtualSize = 0x1000;
constexpr char kSectionName[8] = {'_', 't', 'a', 'r', 's', 'e', 'l', '_'};
constexpr uint8_t kMarker[SFX_MARKER_SIZE] = {'K', 'R', 'T', 1, 's', 'f', 'x', 2};
// Where the self-check's region starts when SFX_CRC_FROM_SECTIONS is set:
// PE signature, file header and a 224-byte optional header after e_lfanew.
constexpr uint32_t kHeadersAfterLfanew = 248;

}  // namespace sfx
