// The walk checked against the central directory: the walk must produce
// exactly the entries that the directory lists, as other ZIP tools show
// them, and nothing that it does not.
//
// An archive that is not spanned has its end record found as other ZIP
// tools find it: the last end record signature near the archive's end whose
// comment fits (the archive ends where the file does, or where a signature
// appended to the signed file begins).  Where the building tool recorded
// its place (SfxConfig's end_offset) the two must agree; where it did not
// (a file over 2 GiB), the search alone decides, so no value of that field
// lets a walk go unchecked.  A ZIP64 end record found by sfxbuild's rule
// must agree with the end record.  From the end record the directory's place is
// known, and each local header is compared with the directory's next
// record before anything is made for the entry: everything that decides
// the name or the bytes (the stored name, the UTF-8 mark, the Unicode Path
// field, the method, the encryption flags, the CRC-32 and both sizes) and
// the header's own offset.  The directory is read alongside the walk a
// block at a time into a small buffer (a seek there, a read and a seek
// back per block), never loaded whole.
//
// A spanned set keeps its directory on its last disk, which is read first
// (extract/spanned_directory.cpp) and held whole in memory; the walk is
// compared with it as above, each local header on the disk and at the
// offset that its record names.  A disagreement there names the disk in
// the drive: one from another archive, or out of its place in the set.
#include "extract/extract.h"
#include "placement/entry_name.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { DISAGREEMENT = 31, NAME_TOO_LONG_MESSAGE = 50 };
enum { CENTRAL_FIXED = 4 + sizeof(CentralHeader), END_FIXED = 4 + sizeof(EndRecord) };
enum { ZIP64_LOCATOR_SIZE = 20, ZIP64_END_FIXED = 56 };
// An end record lies within its longest comment of the archive's end.
enum { END_SEARCH = END_FIXED + 0xFFFF };
// The flags that decide how an entry's name and bytes are read: encrypted,
// strong encryption, UTF-8 name.
enum { GP_DECIDING_FLAGS = 0x1 | 0x40 | 0x800 };
enum { E_LFANEW_AT = 0x3C, CERTIFICATE_ENTRY_AFTER_LFANEW = 24 + 128 };
[[noreturn]] static void disagree() {
    if (g.spanned) refuse_disk_in_drive();
    fatal_error(message_text(DISAGREEMENT));
}

static DWORD walk_position() {
    DWORD position;
    if (!move_archive_pointer(0, FILE_CURRENT, &position)) disagree();
    return position;
}

static DWORD read_u32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

// Reads `length` bytes at file offset `at` (past 2 GiB too) and comes back
// to where the walk was; false when fewer arrive.
static bool read_at(DWORD at, void *buffer, UINT length) {
    DWORD back = walk_position(), position;
    bool read = move_archive_pointer(at, FILE_BEGIN, &position) &&
                _lread(g.archive_file, buffer, length) == length;
    if (!move_archive_pointer(back, FILE_BEGIN, &position)) disagree();
    return read;
}

// Where the archive's bytes end: the file's end, or the start of the
// Authenticode signature that signing appends to the file after them.
static DWORD archive_end() {
    DWORD back = walk_position(), size, position;
    if (!move_archive_pointer(0, FILE_END, &size) || !move_archive_pointer(back, FILE_BEGIN, &position))
        disagree();
    // The certificate table's entry among the PE header's data
    // directories; a file too short for one has none.
    BYTE field[8];
    if (!read_at(E_LFANEW_AT, field, 4) ||
        !read_at(read_u32(field) + CERTIFICATE_ENTRY_AFTER_LFANEW, field, 8))
        return size;
    DWORD at = read_u32(field), length = read_u32(field + 4);
    if (length != 0 && at >= sfx_config.archive_offset && at <= size && size - at == length) return at;
    return size;
}

// The file offset of the end record in the open file, whose archive
// starts at `floor`, searched from the archive's end backwards a buffer at
// a time: the last signature whose record and comment end before the
// archive does.  False when there is none.
bool locate_end_record(DWORD floor, DWORD *found) {
    DWORD end = archive_end();
    if (end < floor) return false;
    if (end - floor > (DWORD)END_SEARCH) floor = end - END_SEARCH;
    DWORD high = end;
    while (high - floor >= (DWORD)END_FIXED) {
        DWORD low = high - floor > (DWORD)DIRECTORY_BUFFER_SIZE ? high - DIRECTORY_BUFFER_SIZE : floor;
        if (!read_at(low, g.directory_buffer, high - low)) return false;
        for (DWORD at = high - END_FIXED + 1; at-- > low;) {
            const BYTE *record = g.directory_buffer + (at - low);
            const EndRecord *e = (const EndRecord *)(record + 4);
            if (compare_bytes(record, g.sig_end_record, 4) == 0 &&
                end - at - END_FIXED >= e->comment_length) {
                *found = at;
                return true;
            }
        }
        if (low == floor) break;
        // The next buffer overlaps this one by a record less a byte.
        high = low + END_FIXED - 1;
    }
    return false;
}

static DWORD find_end_record() {
    DWORD at;
    if (!locate_end_record(sfx_config.archive_offset, &at)) disagree();
    return at;
}

// A ZIP64 record's signature: "PK" as the end record's, then its own two
// bytes (the image keeps no signature whole).
static bool is_zip64_signature(const BYTE *p, BYTE third, BYTE fourth) {
    return compare_bytes(p, g.sig_end_record, 2) == 0 && p[2] == third && p[3] == fourth;
}

static bool field_at_maximum(const EndRecord *e) {
    return e->this_disk == 0xFFFF || e->directory_disk == 0xFFFF || e->entries_here == 0xFFFF ||
           e->entries == 0xFFFF || e->directory_size == 0xFFFFFFFF || e->directory_offset == 0xFFFFFFFF;
}

// A field of the ZIP64 end record (64 bits at `p`, or 32 when `wide` is
// false) against the end record's: equal, or the end record's at its
// maximum and the ZIP64 value one that this archive's 32-bit offsets and
// counts can hold.  Anything else is a file changed after it was built.
static DWORD agreed_field(const BYTE *p, bool wide, DWORD classic, DWORD maximum) {
    DWORD low = read_u32(p), high = wide ? read_u32(p + 4) : 0;
    if (high != 0 || (classic != maximum && low != classic) || low > maximum) disagree();
    return low;
}

// The ZIP64 end record that comes with the end record at `end`, by the
// rule that sfxbuild reads archives with: a locator right before the end
// record, and either a field of the end record at its maximum or a locator
// that is sound (one of its disks holds the record, that of the end
// record, and its offset leads to the record's signature before the
// locator).  Bytes that merely read as a locator, such as the end of an
// entry's name, leave the end record alone.  Every field that the two
// records share must agree.
static void check_zip64_end(DWORD end, EndRecord *e) {
    BYTE locator[ZIP64_LOCATOR_SIZE], record[ZIP64_END_FIXED];
    if (end - sfx_config.archive_offset < (DWORD)ZIP64_LOCATOR_SIZE ||
        !read_at(end - ZIP64_LOCATOR_SIZE, locator, ZIP64_LOCATOR_SIZE) || !is_zip64_signature(locator, 6, 7))
        return;
    DWORD disk = read_u32(locator + 4), at = read_u32(locator + 8), disks = read_u32(locator + 16);
    bool sound = disk < disks && disk == e->this_disk && read_u32(locator + 12) == 0 &&
                 at <= end - ZIP64_LOCATOR_SIZE && end - ZIP64_LOCATOR_SIZE - at >= (DWORD)ZIP64_END_FIXED &&
                 read_at(at, record, ZIP64_END_FIXED) && is_zip64_signature(record, 6, 6);
    if (!sound) {
        if (field_at_maximum(e)) disagree();
        return;
    }
    e->this_disk = (WORD)agreed_field(record + 16, false, e->this_disk, 0xFFFF);
    e->directory_disk = (WORD)agreed_field(record + 20, false, e->directory_disk, 0xFFFF);
    e->entries_here = (WORD)agreed_field(record + 24, true, e->entries_here, 0xFFFF);
    e->entries = (WORD)agreed_field(record + 32, true, e->entries, 0xFFFF);
    e->directory_size = agreed_field(record + 40, true, e->directory_size, 0xFFFFFFFF);
    e->directory_offset = agreed_field(record + 48, true, e->directory_offset, 0xFFFFFFFF);
    // The directory then ends where the ZIP64 end record starts.
    g.directory_end = at;
}

void begin_directory_check() {
    g.directory_known = 0;
    g.entries_walked = 0;
    // An empty buffer at the start, so that the first record is read
    // whatever the last run's archive was.
    g.directory_buffer_at = g.directory_buffer_length = 0;
    if (g.spanned) {
        read_spanned_directory();
        return;
    }
    DWORD end = find_end_record();
    if (sfx_config.end_offset != 0 && sfx_config.end_offset != end) disagree();
    BYTE record[END_FIXED];
    if (!read_at(end, record, sizeof record)) disagree();
    EndRecord *e = (EndRecord *)(record + 4);
    g.directory_end = g.end_record_at = end;
    check_zip64_end(end, e);
    if (e->directory_size > g.directory_end) disagree();
    g.directory_start = g.directory_next = g.directory_end - e->directory_size;
    g.directory_shift = g.directory_next - e->directory_offset;
    g.directory_entries = e->entries;
    g.directory_known = 1;
}

// The directory's bytes at hand: a spanned set's whole, else the buffer.
static BYTE *directory_data() { return g.directory_block ? g.directory_block : g.directory_buffer; }

// Fills the buffer from the directory's next record on.
static void refill_directory_buffer() {
    DWORD left = g.directory_end - g.directory_next;
    DWORD want = left < (DWORD)DIRECTORY_BUFFER_SIZE ? left : (DWORD)DIRECTORY_BUFFER_SIZE;
    if (!read_at(g.directory_next, g.directory_buffer, want)) disagree();
    g.directory_buffer_at = g.directory_next;
    g.directory_buffer_length = want;
}

// How many bytes of the buffer lie from the directory's next record on.
static DWORD buffered_from_next() {
    DWORD at = g.directory_next - g.directory_buffer_at;
    if (g.directory_next < g.directory_buffer_at || at > g.directory_buffer_length) return 0;
    return g.directory_buffer_length - at;
}

// The directory's next record with its name whole in the buffer; an entry
// beyond the directory's last record is one that it does not list.
static const BYTE *next_directory_record() {
    if (g.directory_next >= g.directory_end) disagree();
    // Refilled when the longest record might not be whole in the buffer,
    // unless the buffer already reaches the directory's end.
    if (buffered_from_next() < (DWORD)(CENTRAL_FIXED + LONGEST_STORED_NAME) &&
        g.directory_buffer_at + g.directory_buffer_length < g.directory_end)
        refill_directory_buffer();
    DWORD have = buffered_from_next();
    const BYTE *record = directory_data() + (g.directory_next - g.directory_buffer_at);
    const CentralHeader *h = (const CentralHeader *)(record + 4);
    if (have < CENTRAL_FIXED || compare_bytes(record, g.sig_central_header, 4) != 0) disagree();
    if (h->name_length > LONGEST_STORED_NAME) fatal_error(message_text(NAME_TOO_LONG_MESSAGE));
    if (have < (DWORD)(CENTRAL_FIXED + h->name_length)) disagree();
    // A record that runs past the directory's end is not one that every
    // ZIP tool lists.
    if ((DWORD)CENTRAL_FIXED + h->name_length + h->extra_length + h->comment_length >
        g.directory_end - g.directory_next)
        disagree();
    return record;
}

// Copies `count` bytes of the directory at file offset `at`: from the
// buffer when they are in it, else read from the file.
static void directory_bytes(DWORD at, BYTE *out, DWORD count) {
    DWORD from = at - g.directory_buffer_at;
    if (at >= g.directory_buffer_at && from <= g.directory_buffer_length &&
        g.directory_buffer_length - from >= count)
        copy_bytes(out, directory_data() + from, count);
    else if (!read_at(at, out, count))
        disagree();
}

// The data of the directory record's first extra field `wanted` of 1 to
// `room` bytes, found by the rule the walker applies to the local
// header's, into `field`; its length, 0 when there is none.
static unsigned listed_extra_field(const CentralHeader *h, WORD wanted, unsigned room, BYTE *field) {
    DWORD at = g.directory_next + CENTRAL_FIXED + h->name_length;
    DWORD end = at + h->extra_length;
    while (end - at >= 4) {
        BYTE head[4];
        directory_bytes(at, head, 4);
        WORD id = (WORD)(head[0] | (head[1] << 8)), size = (WORD)(head[2] | (head[3] << 8));
        at += 4;
        if (size > end - at) break;
        if (id == wanted && size > 0 && size <= room) {
            directory_bytes(at, field, size);
            return size;
        }
        at += size;
    }
    return 0;
}

// Compares the local header just read (its name and extra field read too,
// the file pointer right after them) with the directory's next record.
// The directory's Unicode Path field decides the name, as it does for
// other tools: a local one must be the same, and where only the directory
// has one, it replaces the local header's absent one in `field`.  The AES
// field of an entry of method 99 is kept for the walker to compare with
// the local header's.  An entry with a data descriptor takes its CRC-32
// and sizes from the directory, since its local header need not hold them.
static void compare_with_directory(BYTE *field, unsigned *field_length) {
    const BYTE *record = next_directory_record();
    const CentralHeader *h = (const CentralHeader *)(record + 4);
    LocalHeader &local = g.local_header;
    DWORD at = walk_position() - local.extra_length - local.name_length - sizeof(LocalHeader) - 4;
    if (h->name_length != local.name_length ||
        compare_bytes(record + CENTRAL_FIXED, g.stored_name, local.name_length) != 0 ||
        h->local_offset + g.directory_shift != at || (g.spanned && h->disk_start + 1 != g.current_disk) ||
        h->method != local.method ||
        ((h->gp_flags ^ local.gp_flags) & GP_DECIDING_FLAGS) != 0)
        disagree();
    BYTE central_field[UNICODE_PATH_ROOM];
    unsigned central_length = listed_extra_field(h, UNICODE_PATH_FIELD, UNICODE_PATH_ROOM, central_field);
    if (*field_length != 0 && (*field_length != central_length ||
                               compare_bytes(field, central_field, central_length) != 0))
        disagree();
    copy_bytes(field, central_field, central_length);
    *field_length = central_length;
    if (h->method != METHOD_AES ||
        listed_extra_field(h, AES_FIELD, AES_FIELD_SIZE, g.aes_listed_field) != AES_FIELD_SIZE)
        fill_bytes(g.aes_listed_field, 0, AES_FIELD_SIZE);
    if (g.has_descriptor) {
        local.crc32 = h->crc32;
        local.compressed_size = h->compressed_size;
        local.uncompressed_size = h->uncompressed_size;
    } else if (h->crc32 != local.crc32 || h->compressed_size != local.compressed_size ||
               h->uncompressed_size != local.uncompressed_size) {
        disagree();
    }
    g.directory_next += CENTRAL_FIXED + h->name_length + h->extra_length + h->comment_length;
}

// The size of the file already at an entry's place (0 when there is
// none), which the entry replaces.  The place is the entry's name under
// the target folder, as near as it can be told before the walk makes it;
// `g.entry_name` holds the decoded name of `length` units.
static DWORD size_at_target(unsigned length) {
    lstrcpyW(g.output_path, g.target_folder);
    append_separator(g.output_path);
    if ((unsigned)lstrlenW(g.output_path) + length >= LONG_PATH_ROOM) return 0;
    lstrcatW(g.output_path, g.entry_name);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(g.output_path, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return found.nFileSizeHigh ? 0xFFFFFFFF : found.nFileSizeLow;
}

// A file is written whole beside the one it replaces, which goes only
// then: the run needs, at its fullest, what the entries before have added
// (their sizes less those of the files they replaced) and the whole size
// of the entry being written.  Folders, and names that the walk would
// refuse, take nothing.
bool bytes_to_write(bool count_replaced, unsigned long long *total) {
    if (!g.directory_known) return false;
    // What the entries before have added may be less than nothing: a file
    // can replace a larger one.
    long long added = 0, fullest = 0;
    for (DWORD n = 0; n < g.directory_entries && g.directory_next < g.directory_end; ++n) {
        const BYTE *record = next_directory_record();
        const CentralHeader *h = (const CentralHeader *)(record + 4);
        BYTE field[UNICODE_PATH_ROOM];
        unsigned field_length = listed_extra_field(h, UNICODE_PATH_FIELD, UNICODE_PATH_ROOM, field);
        StoredName stored = {(const char *)record + CENTRAL_FIXED, h->name_length, h->gp_flags,
                             field_length ? field : nullptr, field_length, CP_ACP};
        unsigned length = 0;
        bool folder = false;
        if (judge_stored_name(stored, g.entry_name, &length, &folder) == NAME_OK && !folder) {
            long long size = h->uncompressed_size;
            if (added + size > fullest) fullest = added + size;
            added += size - (count_replaced ? size_at_target(length) : 0);
        }
        g.directory_next += CENTRAL_FIXED + h->name_length + h->extra_length + h->comment_length;
    }
    // The walk compares its entries from the directory's start again, and
    // no entry is under way yet (the meter names none).
    g.output_path[0] = g.entry_name[0] = 0;
    g.directory_next = g.directory_start;
    g.directory_buffer_at = g.directory_buffer_length = 0;
    *total = (unsigned long long)fullest;
    return true;
}

// The walk has met a central header.  When the directory check has already
// compared every record of the directory with the local entries, and the
// walk stands at the directory's start, the walk passes over the directory
// (and any ZIP64 records after it) to the end record in one move instead
// of reading it again record by record; true when it did.
bool pass_over_checked_directory() {
    if (!g.directory_known || g.directory_next != g.directory_end) return false;
    if (walk_position() - 4 != g.directory_start) return false;
    DWORD position;
    if (!move_archive_pointer(g.end_record_at, FILE_BEGIN, &position)) disagree();
    return true;
}

void check_local_entry(BYTE *unicode_path, unsigned *unicode_path_length) {
    ++g.entries_walked;
    if (g.directory_known) compare_with_directory(unicode_path, unicode_path_length);
}

void finish_directory_check() {
    if (g.directory_known &&
        (g.directory_next != g.directory_end || g.entries_walked != g.directory_entries))
        disagree();
}

void end_directory_check() {
    if (g.directory_block) LocalFree(g.directory_block);
    g.directory_block = nullptr;
}
