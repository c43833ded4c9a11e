// The walk checked against the central directory: the walk must produce
// exactly the entries that the directory lists, as other ZIP tools show
// them, and nothing that it does not.
//
// An archive that is not spanned has its end record where the building
// tool recorded it (SfxConfig's end_offset); from it the directory's place
// is known, and each local header is compared with the directory's next
// record before anything is made for the entry: the name, the CRC-32, both
// sizes and the header's own offset.  The directory is read alongside the
// walk a block at a time into a small buffer (a seek there, a read and a
// seek back per block), never loaded whole.  A file without a recorded end
// record is walked unchecked, as the self-check at start-up does.
//
// A spanned set keeps its directory on the last disk, which the walk
// reaches last.  There the walker reads it record by record; each disk's
// entries, as walked and as listed, are tallied by count and by a CRC-32
// over their names, CRCs and sizes, and the first disk whose tallies
// differ is named when the walk ends: a disk from another archive, or one
// missing from the set, ends the run.
#include "extract/extract.h"
#include "placement/entry_name.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { DISAGREEMENT = 31, INVALID_DISK = 3, NAME_TOO_LONG_MESSAGE = 50 };
enum { CENTRAL_FIXED = 4 + sizeof(CentralHeader), END_FIXED = 4 + sizeof(EndRecord) };
enum { FIRST_TALLY_ROOM = 16 };

[[noreturn]] static void disagree() { fatal_error(message_text(DISAGREEMENT)); }

static DWORD walk_position() { return (DWORD)_llseek(g.archive_file, 0, FILE_CURRENT); }

// Reads `length` bytes at file offset `at` and comes back to where the
// walk was; false when fewer arrive.
static bool read_at(DWORD at, void *buffer, UINT length) {
    LONG back = _llseek(g.archive_file, 0, FILE_CURRENT);
    bool read = _llseek(g.archive_file, (LONG)at, FILE_BEGIN) == (LONG)at &&
                _lread(g.archive_file, buffer, length) == length;
    if (_llseek(g.archive_file, back, FILE_BEGIN) != back) disagree();
    return read;
}

void begin_directory_check() {
    g.directory_known = 0;
    g.entries_walked = 0;
    // An empty buffer at the start, so that the first record is read
    // whatever the last run's archive was.
    g.directory_buffer_at = g.directory_buffer_length = 0;
    g.records_listed = 0;
    g.disk_tally_count = 0;
    DWORD end = sfx_config.end_offset;
    if (g.spanned || end == 0) return;
    BYTE record[END_FIXED];
    if (!read_at(end, record, sizeof record)) disagree();
    // A digital signature record in the end record's place (accepted at
    // start-up) leaves the directory unknown.
    if (compare_bytes(record, g.sig_end_record, 4) != 0) return;
    const EndRecord *e = (const EndRecord *)(record + 4);
    if (e->directory_size > end) disagree();
    g.directory_start = g.directory_next = end - e->directory_size;
    g.directory_end = end;
    g.directory_shift = g.directory_next - e->directory_offset;
    g.directory_entries = e->entries;
    g.directory_known = 1;
}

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
    const BYTE *record = g.directory_buffer + (g.directory_next - g.directory_buffer_at);
    const CentralHeader *h = (const CentralHeader *)(record + 4);
    if (have < CENTRAL_FIXED || compare_bytes(record, g.sig_central_header, 4) != 0) disagree();
    if (h->name_length > LONGEST_STORED_NAME) fatal_error(message_text(NAME_TOO_LONG_MESSAGE));
    if (have < (DWORD)(CENTRAL_FIXED + h->name_length)) disagree();
    return record;
}

// The AES field of an entry of method 99 as the directory lists it, read
// field by field from the record's extra field (zeros when it has none),
// for the walker to compare with the local header's.
static void note_listed_aes_field(const CentralHeader *h) {
    fill_bytes(g.aes_listed_field, 0, AES_FIELD_SIZE);
    DWORD at = g.directory_next + CENTRAL_FIXED + h->name_length, end = at + h->extra_length;
    BYTE head[4];
    while (end - at >= 4 && read_at(at, head, 4)) {
        DWORD id = head[0] | (head[1] << 8), size = head[2] | (head[3] << 8);
        at += 4;
        if (size > end - at) return;
        if (id == AES_FIELD && size == AES_FIELD_SIZE) {
            if (!read_at(at, g.aes_listed_field, AES_FIELD_SIZE)) disagree();
            return;
        }
        at += size;
    }
}

// Compares the local header just read (its name read too, the file
// pointer right after the name) with the directory's next record.  An
// entry with a data descriptor takes its CRC-32 and sizes from the
// directory, since its local header need not hold them.  AES encryption
// (method 99) is in both or in neither.
static void compare_with_directory() {
    const BYTE *record = next_directory_record();
    const CentralHeader *h = (const CentralHeader *)(record + 4);
    LocalHeader &local = g.local_header;
    DWORD at = walk_position() - local.name_length - sizeof(LocalHeader) - 4;
    if (h->name_length != local.name_length ||
        compare_bytes(record + CENTRAL_FIXED, g.stored_name, local.name_length) != 0 ||
        h->local_offset + g.directory_shift != at || (h->method == METHOD_AES) != (local.method == METHOD_AES))
        disagree();
    if (h->method == METHOD_AES) note_listed_aes_field(h);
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

// The walk has met a central header.  When the directory check has already
// compared every record of the directory with the local entries, and the
// walk stands at the directory's start, the walk passes over the directory
// to the end record in one move instead of reading it again record by
// record; true when it did.
bool pass_over_checked_directory() {
    if (!g.directory_known || g.directory_next != g.directory_end) return false;
    if (walk_position() - 4 != g.directory_start) return false;
    if (_llseek(g.archive_file, (LONG)g.directory_end, FILE_BEGIN) != (LONG)g.directory_end) disagree();
    return true;
}

static DiskTally *tally_of(WORD disk) {
    for (int i = g.disk_tally_count - 1; i >= 0; --i)
        if (g.disk_tallies[i].disk == disk) return &g.disk_tallies[i];
    if (g.disk_tally_count == g.disk_tally_room) {
        int room = g.disk_tally_room ? 2 * g.disk_tally_room : FIRST_TALLY_ROOM;
        UINT size = (UINT)room * sizeof(DiskTally);
        DiskTally *block = (DiskTally *)LocalAlloc(LMEM_ZEROINIT, size);
        if (!block) fatal_error(NOT_ENOUGH_MEMORY);
        if (g.disk_tallies) {
            copy_bytes(block, g.disk_tallies, (DWORD)g.disk_tally_count * sizeof(DiskTally));
            LocalFree(g.disk_tallies);
        }
        g.disk_tallies = block;
        g.disk_tally_room = room;
    }
    DiskTally *t = &g.disk_tallies[g.disk_tally_count++];
    fill_bytes(t, 0, sizeof *t);
    t->disk = disk;
    return t;
}

// Runs a tally's CRC-32 over one entry's name, CRC-32 and sizes.
static void add_to_digest(DWORD *digest, const char *name, WORD name_length, DWORD crc,
                          DWORD compressed, DWORD uncompressed) {
    DWORD facts[3] = {crc, compressed, uncompressed};
    DWORD saved = g.crc;
    g.crc = *digest;
    update_crc((const BYTE *)name, name_length);
    update_crc((const BYTE *)facts, sizeof facts);
    *digest = g.crc;
    g.crc = saved;
}

void check_local_entry() {
    ++g.entries_walked;
    if (g.directory_known) {
        compare_with_directory();
    } else if (g.spanned) {
        // Every local header comes before the directory.
        if (g.records_listed != 0) disagree();
        DiskTally *t = tally_of(g.current_disk);
        const LocalHeader &local = g.local_header;
        ++t->walked;
        add_to_digest(&t->walked_digest, g.stored_name, local.name_length, local.crc32,
                      local.compressed_size, local.uncompressed_size);
    }
}

void tally_directory_record(const CentralHeader *header, const char *name) {
    if (!g.spanned) return;
    ++g.records_listed;
    DiskTally *t = tally_of((WORD)(header->disk_start + 1));
    ++t->listed;
    add_to_digest(&t->listed_digest, name, header->name_length, header->crc32,
                  header->compressed_size, header->uncompressed_size);
}

// The first disk, in the set's order, whose entries the walk and the
// directory do not agree on; 0 when they agree on all.
static WORD first_disagreeing_disk() {
    WORD first = 0;
    for (int i = 0; i < g.disk_tally_count; ++i) {
        const DiskTally &t = g.disk_tallies[i];
        bool same = t.walked == t.listed && t.walked_digest == t.listed_digest;
        if (!same && (first == 0 || t.disk < first)) first = t.disk;
    }
    return first;
}

void finish_directory_check() {
    if (g.directory_known) {
        if (g.directory_next != g.directory_end || g.entries_walked != g.directory_entries)
            disagree();
    } else if (g.spanned) {
        WORD disk = first_disagreeing_disk();
        if (disk != 0) {
            format_message(INVALID_DISK, (int)disk);
            fatal_buffered_message();
        }
    }
}

void end_directory_check() {
    if (g.disk_tallies) LocalFree(g.disk_tallies);
    g.disk_tallies = nullptr;
    g.disk_tally_count = g.disk_tally_room = 0;
}
