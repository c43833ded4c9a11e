// The stub's end-record finder and directory check (extract/central.cpp)
// with a walk of sfxbuild's own over the local headers: the walker's
// order of reads (header, name, extra field, data, descriptor) without
// making anything.  The stub's fatal errors become sfxbuild's refusals.
#include "read/stub_directory.h"

#include <vector>

#include "extract/extract.h"
#include "placement/placement.h"
#include "read/zip.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "write/languages.h"

// The shared record and the stub's one fatal error are the decoders'
// (read/stub_inflate.cpp).
static SfxConfig checked_config;
SfxConfig &sfx_config = checked_config;

const char *message_text(int n) {
    const auto &messages = sfx::english_table().messages;
    auto at = messages.find(n);
    return at == messages.end() ? "" : at->second.text.c_str();
}

// A spanned set's directory reading and its refusals; a built file that is
// not spanned never reaches them.
void format_message(int n, ...) { throw sfx::Error(message_text(n)); }
void fatal_buffered_message(int) { throw sfx::Error("the self-extractor refuses the file"); }
void refuse_disk_in_drive() { throw sfx::Error("the self-extractor refuses the disk"); }
void read_spanned_directory() { throw sfx::Error("a spanned set is not checked here"); }

// The stub's running CRC-32 (pre-complemented) through sfxbuild's.
void update_crc(const BYTE *data, DWORD length) { g.crc = ~sfx::crc32_of(data, length, ~g.crc); }

// As the stub's byte source moves it: offsets below 4 GiB only.
bool move_archive_pointer(DWORD distance, DWORD origin, DWORD *position) {
    LONG high = 0;
    DWORD low = SetFilePointer((HANDLE)(INT_PTR)g.archive_file, (LONG)distance, &high, origin);
    *position = low;
    return low != INVALID_SET_FILE_POINTER && high == 0;
}

namespace sfx {

namespace {

void read_walked(void *buffer, UINT length) {
    if (_lread(g.archive_file, buffer, length) != length) fatal_error(message_text(31));
}

void skip_walked(DWORD count) {
    DWORD position;
    if (count != 0 && !move_archive_pointer(count, FILE_CURRENT, &position)) fatal_error(message_text(31));
}

// One local entry as the walker reads it, checked against the directory.
void walk_local_entry() {
    read_walked(&g.local_header, sizeof g.local_header);
    LocalHeader &local = g.local_header;
    if (local.name_length > LONGEST_STORED_NAME) fatal_error(message_text(50));
    read_walked(g.stored_name, local.name_length);
    std::string extra(local.extra_length, '\0');
    if (!extra.empty()) read_walked(&extra[0], UINT(extra.size()));
    std::string path;
    unicode_path_field(extra, path);
    BYTE field[UNICODE_PATH_ROOM + 1];
    unsigned field_length = unsigned(path.size());
    std::copy(path.begin(), path.end(), field);
    g.has_descriptor = (local.gp_flags & 8) != 0;
    check_local_entry(field, &field_length);
    skip_walked(local.compressed_size);
    if (g.has_descriptor) skip_walked(16);
}

void walk_and_check(uint32_t archive_offset) {
    DWORD position;
    if (!move_archive_pointer(archive_offset, FILE_BEGIN, &position)) fatal_error(message_text(31));
    begin_directory_check();
    for (;;) {
        BYTE signature[4];
        read_walked(signature, 4);
        if (compare_bytes(signature, g.sig_local_header, 4) == 0) {
            walk_local_entry();
        } else if (compare_bytes(signature, g.sig_central_header, 4) == 0) {
            // Every record was compared on the way: the walk passes over
            // the directory in one move.
            if (!pass_over_checked_directory()) fatal_error(message_text(31));
        } else if (compare_bytes(signature, g.sig_end_record, 4) == 0) {
            break;
        } else {
            fatal_error(message_text(31));
        }
    }
    finish_directory_check();
}

// The file opened as the stub's own file, closed however the check ends.
struct OpenArchive {
    explicit OpenArchive(const std::string &path) {
        std::vector<WCHAR> wide(path.size() + 1);
        int units = decode_utf8(path.data(), unsigned(path.size()), wide.data(), unsigned(wide.size() - 1));
        if (units < 0) throw Error(path + ": the name is not UTF-8");
        wide[size_t(units)] = 0;
        HANDLE file = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) throw Error(path + ": cannot be read back");
        g.archive_file = (HFILE)(INT_PTR)file;
    }
    ~OpenArchive() {
        end_directory_check();
        _lclose(g.archive_file);
        g.archive_file = 0;
    }
};

}  // namespace

void check_as_stub(const TempOutput &out, uint32_t archive_offset, uint32_t end_offset) {
    const char signatures[4][5] = {"PK\3\4", "PK\1\2", "PK\5\6", "PK\5\5"};
    copy_bytes(g.sig_local_header, signatures[0], 5);
    copy_bytes(g.sig_central_header, signatures[1], 5);
    copy_bytes(g.sig_end_record, signatures[2], 5);
    copy_bytes(g.sig_digital_signature, signatures[3], 5);
    fill_bytes(&checked_config, 0, sizeof checked_config);
    checked_config.archive_offset = archive_offset;
    checked_config.end_offset = end_offset;
    g.spanned = 0;
    OpenArchive file(out.temp_path());
    try {
        walk_and_check(archive_offset);
    } catch (const Error &e) {
        throw Error(out.final_path() + ": internal error: the self-extractor would refuse the file it was built into (\"" +
                    e.what() + "\")");
    }
}

}  // namespace sfx
