// Writing a self-extracting file: the stub with its payload section, its
// configuration record filled in and its self-check CRC.
#pragma once

#include <functional>
#include <string>

#include "common.h"

namespace sfx {

enum class CrcMode { FromSections, FromStart, None };

struct SfxSettings {
    std::string texts[5];  // the info header's texts: UTF-8 under SFX_UTF8_TEXTS, else in the code page
    std::string license;   // UTF-8 text shown before the dialog, or empty
    uint32_t flags = 0;    // SFX_CRC_FROM_SECTIONS is set from crc
    CrcMode crc = CrcMode::FromSections;
};

// What follows the info header: `length` bytes written by `write`, the end
// record at file offset end_offset (0: none in this file).
struct Body {
    uint64_t length = 0;
    uint32_t end_offset = 0;
    uint32_t total_size = 0;
    std::function<void(TempOutput&)> write;
};

// Builds OUT from the stub; plan_body is told the archive offset.
void build_sfx(const Bytes& stub, const std::string& stub_name, const SfxSettings& s,
               const std::function<Body(uint32_t archive_offset)>& plan_body, TempOutput& out);

// Checks the texts against their room and returns the info header; `utf8`:
// the texts are UTF-8 (SFX_UTF8_TEXTS), else in a code page.
Bytes info_header(const std::string (&texts)[5], bool utf8);

}  // namespace sfx
