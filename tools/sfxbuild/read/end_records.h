// The records that close a ZIP archive (the end record, the ZIP64 end
// record and its locator), found as listers find them and checked against
// each other and against the central directory they describe.
#pragma once

#include <string>

#include "common.h"

namespace sfx {

constexpr uint32_t kLocalSig = 0x04034B50, kCentralSig = 0x02014B50, kEndSig = 0x06054B50,
                   kZip64LocatorSig = 0x07064B50, kDescriptorSig = 0x08074B50;

// The end-of-central-directory record as the archive describes itself, its
// ZIP64 counterparts folded in.
struct EndRecord {
    uint64_t pos = 0;     // of the classic record, in the last file
    uint64_t cd_end = 0;  // where the central directory ends there (the ZIP64 record, or pos)
    uint32_t this_disk = 0, cd_disk = 0;
    uint64_t entries_here = 0, entries = 0, cd_size = 0, cd_offset = 0;
    bool zip64 = false;
    std::string comment;
};

// The last end record that its central directory confirms, searched from
// the end of the file backwards, its ZIP64 end record read through the
// locator; throws naming what disagrees when no record is confirmed, or
// when the two end records disagree.
EndRecord find_end(const Stream& s, const std::string& label);

// Checks that the central directory's records, read up to `at`, end where
// the end records say the directory ends (`cd_end`, in the same stream).
void check_directory_end(const Stream& s, uint64_t at, uint64_t cd_end, const EndRecord& end,
                         const std::string& label);

// Why the central directory at `at` cannot be read when it does not start
// with a record: encrypted (PKWARE's strong encryption can encrypt it) or
// damaged.
std::string unreadable_directory(const Stream& s, uint64_t at);

}  // namespace sfx
