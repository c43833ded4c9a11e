// One extraction run: the archive is read once, front to back, record by
// record.  The walker reads a four-byte signature, handles the record it
// introduces and reads the next signature where that record ends; the
// central directory is passed over, never loaded.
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

static WORD read_u16(const BYTE *p) { return (WORD)(p[0] | (p[1] << 8)); }

// Passes over `count` bytes.  The walker only ever moves forward: a count
// that would take it back (2 GiB or more, which a signed seek turns into a
// step back) or past the largest position is damage, never a loop.
// Nothing to pass over costs no call (most extra fields and comments).
static void skip_forward(DWORD count) {
    if (count == 0) return;
    if ((LONG)count < 0 || _llseek(g.archive_file, (LONG)count, FILE_CURRENT) < 0)
        fatal_error(message_text(31));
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
    if (length > LONGEST_ENTRY_NAME) fatal_error(message_text(50));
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
    lstrcpyA(g.output_path, g.entry_name);
    build_target_path(32);
    create_folders();
    if (g.local_header.uncompressed_size == 0 && g.local_header.compressed_size != 0)
        skip_forward(g.local_header.compressed_size);
}

static void process_file_entry() {
    lstrcpyA(g.output_path, g.entry_name);
    build_target_path(28);
    create_folders();
    if (!confirm_overwrite()) {
        skip_entry_data();
        return;
    }
    if (g.encrypted && !check_password()) fatal_error(message_text(g.password ? 6 : 5));
    extract_entry();
}

void process_local_entry() {
    serve_interface();
    read_record(&g.local_header, sizeof g.local_header, READ_ERROR_LOCAL, READ_ERROR_LOCAL_SPANNED);
    WORD flags = g.local_header.gp_flags;
    g.encrypted = (flags & GP_ENCRYPTED) != 0;
    g.has_descriptor = (flags & GP_DESCRIPTOR) != 0;
    check_name_length(g.local_header.name_length);
    read_exact(g.local_header.name_length, g.entry_name);
    skip_forward(g.local_header.extra_length);

    // The name is judged, and a folder told from a file, the way Windows
    // will read it; a name it cannot use creates nothing.
    WORD length = g.local_header.name_length;
    bool folder = entry_names_folder(g.entry_name, length, CP_ACP);
    if (entry_name_fault(g.entry_name, length, CP_ACP) != NAME_OK)
        fatal_message(folder ? 32 : 28, g.entry_name);
    if (folder)
        process_folder_entry();
    else
        process_file_entry();
    if (g.has_descriptor) skip_forward(DESCRIPTOR_SIZE);
}

void skip_central_header() {
    BYTE header[42];
    read_record(header, sizeof header, READ_ERROR_CENTRAL, 0);
    WORD name_length = read_u16(header + 24);
    check_name_length(name_length);
    read_exact(name_length, g.entry_name);
    skip_forward(read_u16(header + 26));
    skip_forward(read_u16(header + 28));
}

void read_end_record() {
    BYTE record[18];
    read_record(record, sizeof record, READ_ERROR_END, 0);
    skip_forward(read_u16(record + 16));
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
            if (g.spanned) return;
            skip_central_header();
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
    begin_progress();
    int result = setjmp(g.recovery_point);
    SetCursor(g.wait_cursor);
    if (result == 0) {
        position_at_first_record();
        walk_archive();
    } else if (g.output_file != 0 && g.output_file != HFILE_ERROR) {
        close_failed_output();
    }
    SetCursor(g.arrow_cursor);
    g.run_active = 0;
    copy_bytes(&g.recovery_point, &outer, sizeof outer);
    return result;
}
