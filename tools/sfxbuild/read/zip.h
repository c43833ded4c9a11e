// The archive model: entries as the self-extractor's walker needs them,
// read from an existing ZIP file (plain, streamed or split) or made from a
// folder, checked against what the stub can extract, and written out again.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "common.h"

namespace sfx {

struct Entry {
    // Local header fields (the stub reads these; an encrypted entry's check
    // byte depends on flags bit 3 and on time or CRC, so they are kept).
    uint16_t local_needed = 20, local_flags = 0, local_time = 0, local_date = 0;
    // Central directory fields.
    uint16_t made_by = 20, needed = 20, flags = 0, method = 0, time = 0, date = 0;
    uint32_t crc = 0, csize = 0, usize = 0;
    uint16_t internal_attr = 0;
    uint32_t external_attr = 0;
    std::string name, local_extra, central_extra, comment;
    // csize bytes of data (encryption header included) at data_offset.
    const Stream* source = nullptr;
    uint64_t data_offset = 0;

    bool has_descriptor() const { return local_flags & 8; }
    bool is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    uint64_t head_size() const { return 30 + name.size() + local_extra.size(); }
    uint64_t descriptor_size() const { return has_descriptor() ? 16 : 0; }
};

struct Archive {
    std::vector<Entry> entries;
    std::string comment;
    std::vector<std::unique_ptr<Stream>> streams;  // keep the data sources open
    uint64_t first_part_size = 0;                  // split input: size of its first part
    std::vector<std::string> left_out;             // folder input: paths that --exclude left out
    uint64_t total_size() const;
};

struct NameRules {
    // Names stored in this code page, unmarked, as the self-extractor's ANSI
    // functions read them ("": names stored in UTF-8 with the mark).
    std::string codepage;
    // The code page of unmarked names that are not a Unix host's UTF-8; ""
    // for the likeliest of the common DOS code pages.
    std::string name_encoding;
};

// Reads a ZIP archive (a split set when `path` is the last part of one;
// standard input for "-"), checks every entry and rewrites what the stub
// could not read as it is (ZIP64 fields, other methods); throws one Error
// listing every refused entry.
// How an archive's entries are compressed again: those in a method that
// the stub does not read, always; Deflate entries when `deflate_entries`
// is set, each kept only where it comes out smaller.
struct Recompression {
    int level = 12;  // 1-12
    bool deflate_entries = false;
};
Archive read_zip(const std::string& path, const NameRules& rules, const Recompression& how = {});

struct FolderOptions {
    int level = 12;        // 0: stored; 1-12 as libdeflate's levels
    bool lzma = false;     // LZMA (method 14) instead of Deflate, liblzma's preset `level` (9 at most)
    std::string password;  // empty: no encryption
    bool aes = false;      // AES-256 (AE-2) instead of the traditional encryption
    bool follow_links = false;  // store what links out of the folder point to
    NameRules rules;
    // Shell patterns (fnmatch, '*' also crossing '/') matched against each
    // path inside the folder; a match is left out, a folder with all it
    // holds. A pattern ending in '/' matches folders only.
    std::vector<std::string> exclude;
    // The output file, left out when it lies in the folder being packed:
    // its name and its folder's device and inode.
    std::string output_name;
    std::pair<dev_t, ino_t> output_folder{0, 0};
};
Archive read_folder(const std::string& path, const FolderOptions& opts);

// Removes the extra-field blocks with the given id (a malformed field is
// kept as it is); `had` tells whether there was one.
std::string drop_extra(const std::string& extra, uint16_t id, bool* had = nullptr);

// The most a Unicode Path field's data can hold: a version byte, a CRC-32
// and the longest stored name.
constexpr size_t kUnicodePathRoom = 5 + 600;
// The data of the Unicode Path field (0x7075) that decides a name, found
// as the self-extractor finds it: the first one of 1 to kUnicodePathRoom
// bytes; false when there is none.
bool unicode_path_field(const std::string& extra, std::string& data);

// Converts UTF-8 text to the code page; throws with `what` when the text
// cannot be represented there. ASCII text comes back unchanged.
std::string to_codepage(const std::string& utf8, const std::string& codepage, const std::string& what);

// Why the stub could not read an entry with csize bytes of data ("" when
// it can).
std::string data_too_large(uint64_t csize);

// Why the stub could not take this entry name, its bytes being UTF-8 or in
// the code page ("" when it can): the stub's own rule.
std::string name_problem(const std::string& name, bool utf8, const std::string& codepage);

// Adds a refusal for each entry that would land on the same file as an
// earlier one on Windows (the same name, or one differing only in case, or
// a short name of another) and for each that needs a folder where another
// entry is a file. Names are in the code page ("": UTF-8).
void refuse_name_clashes(const std::vector<Entry>& entries, const std::string& codepage,
                         std::vector<std::string>& refusals);

// The bytes in front of an encrypted entry's data that the stub reads in
// one piece: the traditional encryption header, or an AES salt and
// password verifier (0 for an entry that is not encrypted).
uint64_t encryption_lead(const Entry& e);
// The method the data is compressed with: an AES entry's from its AES
// field, any other entry's own.
uint16_t data_method(const Entry& e);

// Record builders. Offsets are those written into the records.
Bytes local_header(const Entry& e);
Bytes descriptor(const Entry& e);
Bytes central_header(const Entry& e, uint16_t disk, uint32_t local_offset);
Bytes end_record(uint16_t this_disk, uint16_t cd_disk, uint16_t entries_here, uint16_t entries,
                 uint32_t cd_size, uint32_t cd_offset, const std::string& comment);

// Copies n bytes of an entry's data starting `from` bytes into it.
void copy_data(const Entry& e, uint64_t from, uint64_t n, class TempOutput& out, Progress* progress = nullptr);

// A whole archive laid out at file offset `base` (offsets in the central
// directory and end record count from the start of the file).
struct Layout {
    std::vector<uint32_t> local_offsets;
    uint64_t cd_offset = 0, cd_size = 0, end_offset = 0, end = 0;
};
Layout plan_archive(const Archive& a, uint64_t base);
void write_archive(const Archive& a, const Layout& l, TempOutput& out);

}  // namespace sfx
