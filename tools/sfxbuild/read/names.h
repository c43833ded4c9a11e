// Entry names as the packager sees them: UTF-8 with the format's UTF-8 mark
// (flag bit 11), decoded from whatever an archive's writer used, and the
// names compared as Windows compares them.
#pragma once

#include <string>
#include <vector>

#include "read/zip.h"

namespace sfx {

constexpr uint16_t kUtf8Flag = 0x800;

// Marks the entry's name as UTF-8. An entry from an MS-DOS host is given
// the NTFS host, whose attributes are the same: Info-ZIP's unzip reads an
// MS-DOS host's names in code page 437 even when they are marked.
void mark_utf8(Entry& e);

// Whether the bytes are UTF-8 that the self-extractor takes (no overlong
// forms, no surrogates, nothing past U+10FFFF).
bool valid_utf8(const std::string& s);

// Text in a code page as UTF-8; false when the bytes are not valid there.
bool from_codepage(const std::string& s, const std::string& codepage, std::string& out);

// The name shown to the packager: UTF-8 as it is, control characters and
// bytes that are not UTF-8 as \xNN.
std::string printable(const std::string& name);

// Whether settle_archive_name reads the entry's name in a code page: it is
// unmarked, not ASCII, has no Unicode Path field that applies and is not a
// Unix or macOS host's UTF-8.
bool read_in_code_page(const Entry& e);

// The raw names of the `count` central directory headers from `pos` on
// that settle_archive_name reads in a code page; the walk stops quietly at
// anything that is not a header before `end`, which the reader reports.
std::vector<std::string> code_page_names(const Stream& s, uint64_t pos, uint64_t end, uint64_t count);

// Gives the entry its name in UTF-8 with the mark where its writer did not
// mark it: the Unicode Path extra field (0x7075) when its CRC-32 matches,
// UTF-8 from a Unix or macOS host (composed to NFC), else the name read in
// code page `name_encoding`. Adds a line to `guessed` for a name whose
// encoding was guessed. Returns "" or why the name cannot be read.
std::string settle_archive_name(Entry& e, const std::string& name_encoding, std::vector<std::string>& guessed);

// The key under which Windows takes two names for one file: separators
// alike, no trailing one, each UTF-16 unit upper-cased as NTFS does (by
// simple Unicode case mapping). Names from `codepage` are decoded from it;
// "" means the name is UTF-8.
std::string windows_key(const std::string& name, const std::string& codepage);

}  // namespace sfx
