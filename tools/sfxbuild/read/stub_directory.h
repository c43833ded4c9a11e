// The self-extractor's own reading of a built file's archive
// (extract/central.cpp) run on the host: its end record found as the stub
// finds it, and every local header compared with the central directory as
// an extraction run compares them.
#pragma once

#include <cstdint>

#include "common.h"

namespace sfx {

// Reads the file written to `out` (a self-extracting file that is not
// spanned, its archive at `archive_offset`, its end record recorded at
// `end_offset`) as the stub will; throws Error with the stub's own words
// when the stub would refuse it.
void check_as_stub(const TempOutput& out, uint32_t archive_offset, uint32_t end_offset);

}  // namespace sfx
