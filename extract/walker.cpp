// One extraction run: the archive is read once, front to back, record by
// record.  The walker reads a four-byte signature, handles the record it
// introduces and reads the next signature where that record ends.  Each
// entry is checked against the central directory (extract/central.cpp),
// which is loaded whole only for a spanned set.
#include "extract/extract.h"
#include "placement/entry_name.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum {
    READ_ERROR_LOCAL_SPANNED = 3,
    READ_ERROR_LOCAL = 4,
    READ_ERROR_CENTRAL = 6,
    READ_ERROR_END = 7,
    READ_ERROR_SIGNATURE_SPANNED = 8,
    READ_ERROR_SIGNATURE = 9,
};
enum { DESCRIPTOR_SIZE = 16 };
enum { GP_ENCRYPTED = 0x1, GP_DESCRIPTOR = 0x8 };
// Extra fields up to this size are read with one call.
enum { EXTRA_FIELD_ROOM = 1024 };

static WORD read_u16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }

// Passes over `count` bytes.  The distance is unsigned, so the walker only
// ever moves forward; a count that would take it past the largest position
// is damage.  Nothing to pass over costs no call (most extra fields and
// comments).
static void skip_forward(DWORD count) {
    if (count == 0) return;
    DWORD position;
    if (!move_archive_pointer(count, FILE_CURRENT, &position)) fatal_error(message_text(31));
}

// Reads a record of `length` bytes.  On a spanned archive a short read of
// a signature or a local header means the volume has ended: the record is
// read again from the start of the next volume (the bytes of the short
// read are dropped), and a second short read fails with `spanned_code`.
// Other records (spanned_code 0) are never continued.
static void read_record(void *buffer, UINT length, int code, int spanned_code) {
    if (_lread(g.archive_file, buffer, length) == length) return;
    if (!g.spanned || spanned_code == 0) fatal_read_error(code);
    open_volume((WORD)(g.current_disk + 1), g.exe_volumes);
    if (_lread(g.archive_file, buffer, length) != length) fatal_read_error(spanned_code);
}

static void check_name_length(WORD length) {
    if (length > LONGEST_STORED_NAME) fatal_error(message_text(50));
}

// The local header's extra field, read a block at a time: an extra field
// of common size takes one call.  `have` bytes of the block are read,
// fields are parsed from `at`, and `left` bytes of the extra field lie
// beyond the block.
struct ExtraReader {
    BYTE block[EXTRA_FIELD_ROOM];
    DWORD have, at, left;
};

// Brings at least `count` unparsed bytes into the block (count is at most
// its size), reading on from the extra field; false when the field ends
// first.
static bool extra_bytes_ready(ExtraReader &r, DWORD count) {
    DWORD kept = r.have - r.at;
    if (kept >= count) return true;
    copy_forward(r.block, r.block + r.at, kept);
    DWORD room = EXTRA_FIELD_ROOM - kept;
    DWORD more = r.left < room ? r.left : room;
    if (more != 0) read_record(r.block + kept, more, READ_ERROR_LOCAL, 0);
    r.left -= more;
    r.have = kept + more;
    r.at = 0;
    return r.have >= count;
}

// Passes over `count` bytes of the extra field, those in the block first.
static void pass_extra_bytes(ExtraReader &r, DWORD count) {
    DWORD in_block = r.have - r.at;
    if (count <= in_block) {
        r.at += count;
        return;
    }
    skip_forward(count - in_block);
    r.left -= count - in_block;
    r.at = r.have;
}

// Reads the local header's extra field whole, keeping the data of its
// first Unicode Path field (when it fits `field`) and of its AES field;
// returns the Unicode Path data's length, 0 when there is none.  A field
// that runs past the end ends the search.
static unsigned read_unicode_path_field(WORD extra_length, BYTE *field) {
    ExtraReader r;
    r.have = r.at = 0;
    r.left = extra_length;
    unsigned found = 0;
    g.aes_field_found = 0;
    while (extra_bytes_ready(r, 4)) {
        WORD id = read_u16(r.block + r.at), size = read_u16(r.block + r.at + 2);
        r.at += 4;
        if (size > r.have - r.at + r.left) break;
        if (found == 0 && id == UNICODE_PATH_FIELD && size > 0 && size <= UNICODE_PATH_ROOM) {
            extra_bytes_ready(r, size);
            copy_bytes(field, r.block + r.at, size);
            found = size;
        } else if (id == AES_FIELD && size == AES_FIELD_SIZE) {
            extra_bytes_ready(r, size);
            copy_bytes(g.aes_field, r.block + r.at, size);
            g.aes_field_found = 1;
        }
        pass_extra_bytes(r, size);
    }
    skip_forward(r.left);
    return found;
}

static void skip_entry_data() {
    if (g.spanned) {
        while (skip_data_step() != 0) {
        }
    } else {
        skip_forward(g.local_header.compressed_size);
    }
}

static void process_folder_entry() {
    lstrcpyW(g.output_path, g.entry_name);
    build_target_path(32);
    create_folders();
    // Data that a folder entry holds (other tools' archives have some) is
    // passed over as the directory says.
    skip_entry_data();
    serve_interface();
}

// Where an encrypted entry's data starts, and its size, so that it can be
// read again from the start.
struct EntryData {
    WORD disk;
    DWORD start, size;
};

static EntryData mark_entry_data() {
    EntryData data = {g.current_disk, 0, g.local_header.compressed_size};
    if (!move_archive_pointer(0, FILE_CURRENT, &data.start)) fatal_error(message_text(37));
    return data;
}

// Goes back to the start of an encrypted entry's data to read it again,
// on the disk where it starts when its data ran onto the next ones.
static void rewind_entry(const EntryData &data) {
    if (g.spanned && g.current_disk != data.disk) open_volume(data.disk, g.exe_volumes);
    DWORD position;
    if (!move_archive_pointer(data.start, FILE_BEGIN, &position)) fatal_error(message_text(37));
    g.local_header.compressed_size = data.size;
}

// Says the password was wrong and asks for it again; a Cancel ends the run.
// A password given on the command line is not asked for again.
static void ask_password_again() {
    if (g.password_given) fatal_message(6, nullptr);
    show_message_box(g.main_window, 6, MB_ICONERROR);
    if (!ask_password(g.main_window)) fatal_jump(JUMP_CANCELLED);
}

// The user hears of a wrong password first, before any question about the
// entry's file: each form of the typed password meets the entry's check
// (the AES verifier, the traditional check byte) until one passes; a
// wrong password is asked for again until one passes or the user cancels.
// The data is then read from its start again.
static void settle_password(const EntryData &data) {
    for (;;) {
        if (!g.password) fatal_message(5, nullptr);
        for (int form = 0; use_password_form(form); ++form) {
            rewind_entry(data);
            bool passed = check_password() != 0;
            rewind_entry(data);
            if (passed) return;
        }
        ask_password_again();
    }
}

// Whether an AES entry whose verifier took the password, and whose data
// then failed, is damaged rather than opened with a wrong password.  The
// 2-byte verifier takes one wrong password in 65,536, so a failed code on
// the first entry that a newly typed password opens means a wrong
// password; once an entry has come out right under it, or when the same
// text is typed again, a failed code is the entry's own damage.
static bool is_aes_damage() {
    return g.aes_strength && (g.password_proven || g.password_retyped || g.damage != DAMAGE_TAG);
}

// Each form of the typed password is tried in turn, also after one that
// passed the check but whose data did not come out right.  A wrong
// password is asked for again until it is right or the user cancels; the
// file written under a wrong one is removed.
static void extract_encrypted_entry(const EntryData &data) {
    for (;;) {
        if (!g.password) fatal_message(5, nullptr);
        bool checked = false;
        for (int form = 0; use_password_form(form); ++form) {
            rewind_entry(data);
            if (!check_password()) continue;
            if (write_entry() == 0) {
                g.password_proven = 1;
                return;
            }
            --g.files_extracted;
            remove_failed_entry();
            checked = true;
        }
        // An LZMA entry that a password opened and whose dictionary is over
        // the limit is refused as such: asking again would not help.
        if (checked && (is_aes_damage() || g.lzma_dictionary_refused)) show_damage();
        ask_password_again();
    }
}

static void process_file_entry() {
    bool program = names_run_program(g.entry_name);
    lstrcpyW(g.output_path, g.entry_name);
    build_target_path(28);
    // A wrong password makes nothing, not even the entry's folders.
    EntryData data = {};
    if (g.encrypted) {
        data = mark_entry_data();
        settle_password(data);
    }
    create_folders();
    int verdict = confirm_overwrite();
    if (verdict != OVERWRITE_YES) {
        if (verdict == OVERWRITE_NOT_NEWER) {
            ++g.files_not_newer;
            log_text("kept, not newer", g.entry_name);
        } else {
            ++g.files_kept;
            log_text("kept", g.entry_name);
        }
        skip_entry_data();
        serve_interface();
        return;
    }
    if (g.encrypted)
        extract_encrypted_entry(data);
    else
        extract_entry();
    log_text("written", g.entry_name);
    // Written and found right: the run command may start it.
    if (program) g.run_program_written = 1;
}

void process_local_entry() {
    read_record(&g.local_header, sizeof g.local_header, READ_ERROR_LOCAL, READ_ERROR_LOCAL_SPANNED);
    WORD flags = g.local_header.gp_flags;
    g.encrypted = (flags & GP_ENCRYPTED) != 0;
    g.has_descriptor = (flags & GP_DESCRIPTOR) != 0;
    check_name_length(g.local_header.name_length);
    read_exact(g.local_header.name_length, g.stored_name);
    BYTE field[UNICODE_PATH_ROOM + 1];
    unsigned field_length = read_unicode_path_field(g.local_header.extra_length, field);
    check_local_entry(field, &field_length);
    check_aes_entry();

    // The name is decoded (UTF-8 when marked or given by a Unicode Path
    // field, else the ANSI code page) and judged as text, and a folder
    // told from a file; a name the rule refuses creates nothing.
    WORD length = g.local_header.name_length;
    StoredName stored = {g.stored_name, length, flags, field_length ? field : nullptr, field_length, CP_ACP};
    unsigned text_length = 0;
    bool folder = false;
    int fault = judge_stored_name(stored, g.entry_name, &text_length, &folder);
    if (fault == NAME_TOO_LONG) fatal_error(message_text(50));
    if (fault != NAME_OK) {
        // A name that could not be decoded is shown as the code page reads it.
        if (text_length == 0) ansi_to_wide(g.stored_name, length, g.entry_name, LONGEST_ENTRY_NAME + 1);
        // The status line behind the error names this entry.
        lstrcpyW(g.output_path, g.entry_name);
        format_message(folder ? 32 : 28, g.entry_name);
        fatal_buffered_message();
    }
    if (folder)
        process_folder_entry();
    else
        process_file_entry();
    if (g.has_descriptor) skip_forward(DESCRIPTOR_SIZE);
}

void skip_central_header() {
    CentralHeader header;
    read_record(&header, sizeof header, READ_ERROR_CENTRAL, 0);
    check_name_length(header.name_length);
    read_exact(header.name_length, g.stored_name);
    skip_forward(header.extra_length);
    skip_forward(header.comment_length);
}

void read_end_record() {
    EndRecord record;
    read_record(&record, sizeof record, READ_ERROR_END, 0);
    skip_forward(record.comment_length);
}

static bool is_signature(const BYTE *bytes, const char *signature) {
    return compare_bytes(bytes, signature, 4) == 0;
}

void walk_archive() {
    for (;;) {
        BYTE signature[4];
        read_record(signature, 4, READ_ERROR_SIGNATURE, READ_ERROR_SIGNATURE_SPANNED);
        if (is_signature(signature, g.sig_local_header)) {
            process_local_entry();
        } else if (is_signature(signature, g.sig_spanning)) {
            if (!g.spanned) fatal_error(message_text(31));
        } else if (is_signature(signature, g.sig_central_header)) {
            // A spanned set's directory was read before the walk.
            if (g.spanned) return;
            if (!pass_over_checked_directory()) skip_central_header();
        } else if (is_signature(signature, g.sig_end_record) ||
                   is_signature(signature, g.sig_digital_signature)) {
            read_end_record();
            return;
        } else if (!is_signature(signature, g.sig_span_marker) && !g.spanned) {
            fatal_error(message_text(31));
        }
    }
}

static void position_at_first_record() {
    if (g.spanned) {
        open_volume(1, g.exe_volumes);
        if (!g.exe_volumes) return;
    }
    LONG offset = (LONG)sfx_config.archive_offset;
    if (_llseek(g.archive_file, offset, FILE_BEGIN) != offset) fatal_error(message_text(37));
}

int run_extraction() {
    // The run's recovery point replaces start-up's for as long as the run
    // lasts; start-up's is put back afterwards, so that a fatal error
    // between runs still ends the program.
    jmp_buf outer;
    copy_bytes(&outer, &g.recovery_point, sizeof outer);
    g.run_active = 1;
    g.known_folder[0] = 0;
    // Unattended with no one to ask, existing files are kept unless the
    // packager or the command line said to overwrite them.
    g.keep_all = g.quiet;
    g.files_kept = 0;
    g.files_not_newer = 0;
    g.created_length = 0;
    begin_run_program_check();
    begin_progress();
    log_text("folder", g.target_folder);
    int result = setjmp(g.recovery_point);
    // A quiet run has no window to show the cursor over.
    if (!g.quiet) SetCursor(g.wait_cursor);
    if (result == 0) {
        begin_directory_check();
        check_free_space();
        position_at_first_record();
        walk_archive();
        finish_directory_check();
    } else if (g.output_file != 0 && g.output_file != HFILE_ERROR) {
        close_failed_output();
    }
    if (result != 0) remove_created_folders();
    end_directory_check();
    if (!g.quiet) SetCursor(g.arrow_cursor);
    g.run_active = 0;
    copy_bytes(&g.recovery_point, &outer, sizeof outer);
    return result;
}
