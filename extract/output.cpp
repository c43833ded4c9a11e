// Turning the current entry into a file, and the output sink that every
// producer of extracted bytes fills.
//
// Producers put bytes at output_pos, advance output_pos and output_fill by
// the same count, never more than 2048 - output_fill at a time, and call
// flush_output as soon as output_fill is 2048.  In file mode the flush
// moves the meter, runs the CRC-32, hands the block to the file and lets
// the user interface run; in memory mode it only counts.
//
// Handed-over blocks stay in the buffer, one after the other, until it has
// no room for another: then they are written with one call, and what is
// left before the file is closed.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { METHOD_STORED = 0, METHOD_DEFLATE = 8, METHOD_DEFLATE64 = 9, METHOD_LZMA = 14 };

// An existing file is replaced only by a complete and correct new one: the
// entry is written under a temporary name in the same folder and moved
// over the old file once its size and CRC-32 are right; a failed run
// removes the temporary file and leaves the old one as it was.  A new file
// is written under its own name, and removed when its entry fails or the
// run ends before it is complete: a file left under an entry's name is
// always whole and checked.
static bool is_existing_file(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The number in this self-extracting file's replacement name: the low 16
// bits of a CRC-32 over its path and its configuration record, the same in
// every run of the file.
static DWORD own_replacement_number() {
    DWORD saved = g.crc;
    g.crc = 0xFFFFFFFF;
    update_crc((const BYTE *)g.own_path, (DWORD)lstrlenW(g.own_path) * sizeof(WCHAR));
    update_crc((const BYTE *)&sfx_config, sizeof sfx_config);
    DWORD number = ~g.crc & 0xFFFF;
    g.crc = saved;
    return number;
}

// Removes what a killed run of this file left under its replacement name:
// through a handle that does not follow a link (a link is removed itself)
// and that no folder opens.
static void remove_own_leftover(const WCHAR *path) {
    HANDLE leftover = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (leftover != INVALID_HANDLE_VALUE) CloseHandle(leftover);
}

// The temporary file is made new under this file's own name, tsxNNNN.tmp
// (a run that was killed left it behind, and the next run of the same
// file removes it); where that name is still taken (another run of the
// file is writing it), the system chooses one that no other file in the
// folder has.  False when neither can be made (a folder too deep for the
// name): the file is then written in place.
static bool make_replacement(const WCHAR *path) {
    WCHAR folder[LONG_PATH_ROOM], prefix[4] = {'t', 's', 'x', 0};
    lstrcpyW(folder, path);
    *file_name_part(folder) = 0;
    if (folder[0] == 0) append_ascii(folder, ".\\");
    char name[12];
    wsprintfA(name, "tsx%04X.tmp", own_replacement_number());
    if (lstrlenW(folder) + lstrlenA(name) < LONG_PATH_ROOM) {
        lstrcpyW(g.replacement_path, folder);
        append_ascii(g.replacement_path, name);
        remove_own_leftover(g.replacement_path);
        HFILE made = create_file(g.replacement_path, true);
        if (made != HFILE_ERROR) {
            _lclose(made);
            return true;
        }
    }
    return GetTempFileNameW(folder, prefix, 0, g.replacement_path) != 0;
}

static void discard_replacement() {
    remove_marked_file(g.replacement_path);
    g.replacing = 0;
}

// The new file, with its mark, takes the old one's place.
static void put_replacement_in_place() {
    g.replacing = 0;
    if (MoveFileExW(g.replacement_path, g.output_path, MOVEFILE_REPLACE_EXISTING)) return;
    remove_marked_file(g.replacement_path);
    fatal_message(28, g.output_path);
}

// The file that the entry's bytes go to.
static const WCHAR *written_path() { return g.replacing ? g.replacement_path : g.output_path; }

int create_output_file() {
    lstrcpyW(g.output_path, g.entry_name);
    g.replacing = is_existing_file(g.target_attributes) && make_replacement(g.output_path);
    // Where nothing was found, nothing may be there now: a name that has
    // appeared since, or a dangling link that the look did not report,
    // is not written through.
    bool absent = g.target_attributes == INVALID_FILE_ATTRIBUTES;
    g.output_file = create_file(written_path(), !g.replacing && absent);
    if (g.output_file == HFILE_ERROR) {
        if (g.replacing) discard_replacement();
        fatal_message(28, g.output_path);
    }
    return 0;
}

int set_file_times(HFILE file, WORD dos_date, WORD dos_time) {
    FILETIME local, utc;
    DosDateTimeToFileTime(dos_date, dos_time, &local);
    LocalFileTimeToFileTime(&local, &utc);
    SetFileTime((HANDLE)(INT_PTR)file, &utc, &utc, &utc);
    return 1;
}

// Out-of-range DOS time and date fields are clamped, so that the system
// accepts the stamp: seconds/2 to 29, minutes to 59, hours to 23, day and
// month at least 1, month at most 12.
void stamp_output_time() {
    WORD time = g.local_header.mod_time, date = g.local_header.mod_date;
    WORD seconds = time & 0x1F, minutes = (time >> 5) & 0x3F, hours = time >> 11;
    WORD day = date & 0x1F, month = (date >> 5) & 0xF, year = date >> 9;
    if (seconds > 29) seconds = 29;
    if (minutes > 59) minutes = 59;
    if (hours > 23) hours = 23;
    if (day == 0) day = 1;
    if (month == 0) month = 1;
    if (month > 12) month = 12;
    set_file_times(g.output_file, (WORD)((year << 9) | (month << 5) | day),
                   (WORD)((hours << 11) | (minutes << 5) | seconds));
}

// Writes the blocks handed over; returns 0 when the file took them all.
static int write_pending() {
    UINT pending = (UINT)g.output_pending;
    g.output_pending = 0;
    return pending != 0 && _lwrite(g.output_file, (LPCCH)g.output_buffer, pending) != pending;
}

static void write_pending_or_fail() {
    if (write_pending() != 0) fatal_message(35, g.output_path);
}

// Closes and removes the file that a failed or aborted run was writing.
void close_failed_output() {
    _lclose(g.output_file);
    g.output_file = 0;
    remove_failed_entry();
}

// Only the CRC-32's message shows values, which differ whenever it is
// shown: the others name the file alone.
void show_damage() {
    if (g.lzma_dictionary_refused)
        format_message(LZMA_DICTIONARY_MESSAGE, g.output_path, LZMA_DICTIONARY_LIMIT >> 20);
    else
        format_message(g.damage, g.output_path, ~g.crc, g.local_header.crc32);
    fatal_buffered_message();
}

// Hands the block to the output file, CRC first: the CRC never covers
// bytes that were not handed over.  Output beyond the size that the header
// declares is damage: nothing of it is handed over.
static void write_buffer() {
    DWORD fill = (DWORD)g.output_fill;
    if (fill > g.local_header.uncompressed_size - g.entry_written) {
        // Under a wrong password an entry decodes to anything: the rest is
        // dropped and the entry fails when its data ends.
        g.entry_overflowed = 1;
        g.damage = DAMAGE_LONGER;
        if (!g.encrypted) show_damage();
        fill = 0;
    }
    update_crc(g.output_buffer + g.output_pending, fill);
    g.output_pending += fill;
    g.entry_written += fill;
    g.bytes_done += fill;
    if (g.output_pending > OUTPUT_BATCH - IO_BUFFER_USED) write_pending_or_fail();
    serve_interface();
}

int flush_output() {
    if (g.memory_mode) {
        g.output_fill = 0;
        return 0;
    }
    write_buffer();
    g.output_pos = g.output_buffer + g.output_pending;
    g.output_fill = 0;
    return 0;
}

// Copies a stored entry: the bytes that the source's buffer holds go to
// the sink in bulk, as many as both have room for; when the buffer is
// empty one byte is fetched, which refills it.
static void copy_stored_data() {
    for (;;) {
        DWORD chunk = (DWORD)g.input_count;
        if (chunk == 0) {
            WORD slot;
            if (next_byte(&slot) == 0) return;
            *g.output_pos = (BYTE)slot;
            chunk = 1;
        } else {
            if (chunk > (DWORD)(IO_BUFFER_USED - g.output_fill)) chunk = IO_BUFFER_USED - g.output_fill;
            copy_forward(g.output_pos, g.input_pos, chunk);
            g.input_pos += chunk;
            g.input_count -= (int)chunk;
        }
        g.output_pos += chunk;
        g.output_fill += (int)chunk;
        if (g.output_fill == IO_BUFFER_USED) flush_output();
    }
}

// Whether the entry's compressed data goes on after its Deflate stream
// has ended: bytes the source never fetched, bytes still in its buffer, or
// whole bytes of the decoder's look-ahead (its filler for a source that
// ran dry never counts).  Such bytes are read by no decoder, and the walk
// would otherwise be told nothing of what they hold.
static bool data_left_after_stream() {
    int looked_ahead = (g.bit_count - 8 * g.missing_bytes) / 8;
    // The count is unsigned: an entry may declare up to 4 GiB - 1 bytes.
    return g.local_header.compressed_size != 0 || g.input_count > 0 || looked_ahead > 0;
}

// The damage that a decoder's result shows.  A stream that failed after
// asking for more bytes than the entry's data holds was cut short; one
// that ended before the entry's data did is followed by data that no
// decoder reads.
static int stream_damage(int result, bool data_left) {
    if (result == 0) return data_left ? DAMAGE_TRAILING : DAMAGE_NONE;
    return g.entry_data_ran_out ? DAMAGE_CUT : DAMAGE_INVALID;
}

// What is wrong with the entry just written, the first cause first.  An
// AES entry's authentication code is read and compared whenever its data
// was, before anything else: data changed under it, or decrypted with a
// wrong password, shows every other fault too.  An AE-2 entry stores no
// CRC-32.
static int entry_damage(int decoded) {
    if (g.aes_strength && !aes_tag_matches()) return DAMAGE_TAG;
    if (decoded != DAMAGE_NONE) return decoded;
    if (g.entry_overflowed) return DAMAGE_LONGER;
    if (g.entry_written != g.local_header.uncompressed_size) return DAMAGE_CUT;
    if (g.aes_version != 2 && ~g.crc != g.local_header.crc32) return DAMAGE_CRC;
    return DAMAGE_NONE;
}

// Writes the current entry's file; returns 0 when the data came out whole
// and matches its CRC-32.  Damaged data fails the entry whatever its
// CRC-32: the decoder's error, data after its stream, more or fewer bytes
// than the header declares; g.damage then says which.
int write_entry() {
    g.crc = 0xFFFFFFFF;
    g.entry_written = 0;
    g.entry_overflowed = 0;
    g.damage = DAMAGE_NONE;
    g.lzma_dictionary_refused = 0;
    g.entry_data_ran_out = 0;
    g.input_count = 0;
    g.output_fill = 0;
    g.output_pending = 0;
    g.output_pos = g.output_buffer;
    create_output_file();
    ++g.entries_started;
    // Once per entry, with its file made: the status line can name it, and
    // an abort leaves it (empty) where the user looks for it.
    serve_interface();
    int decoded = DAMAGE_NONE;
    if (g.local_header.compressed_size != 0) {
        if (g.local_header.method == METHOD_STORED) {
            copy_stored_data();
        } else if (g.local_header.method == METHOD_DEFLATE || g.local_header.method == METHOD_DEFLATE64) {
            g.deflate64 = g.local_header.method == METHOD_DEFLATE64;
            int result = decode_deflate();
            decoded = stream_damage(result, data_left_after_stream());
        } else if (g.local_header.method == METHOD_LZMA) {
            int result = decode_lzma();
            decoded = stream_damage(result, g.local_header.compressed_size != 0 || g.input_count > 0);
        } else {
            fatal_error(message_text(29));
        }
    }
    ++g.files_extracted;
    if (g.output_fill > 0) write_buffer();
    write_pending_or_fail();
    // The mark before the time stamp: writing a stream counts as a change
    // of the file.
    mark_file(written_path());
    stamp_output_time();
    _lclose(g.output_file);
    g.output_file = 0;
    // A stream that ends before the entry's data fails it too, so after an
    // entry the walk goes on exactly at its data's end, never where a
    // decoder stopped.
    g.damage = entry_damage(decoded);
    if (g.damage == DAMAGE_NONE && g.replacing) put_replacement_in_place();
    return g.damage != DAMAGE_NONE;
}

// Removes what a damaged entry wrote, with its mark: the temporary file of
// a replacement (the old file stays as it was), or the new file.
void remove_failed_entry() {
    if (g.replacing)
        discard_replacement();
    else
        remove_marked_file(g.output_path);
}

void extract_entry() {
    if (write_entry() == 0) return;
    remove_failed_entry();
    show_damage();
}
