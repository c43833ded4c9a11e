// Spanned sets: the archive written as volumes, one per removable disk.
#pragma once

#include <string>

#include "write/build.h"
#include "read/zip.h"

namespace sfx {

struct SpanOptions {
    bool exe_volumes = false;
    uint64_t volume_size = 0;  // bytes per disk
};

void write_spanned(const Bytes& stub, const std::string& stub_name, SfxSettings s, const Archive& a,
                   const std::string& out_path, const SpanOptions& o);

}  // namespace sfx
