// The archive file and the byte source that the stored copy and the
// Deflate decoder read from.
//
// In file mode the source refills a 64 KB buffer from the archive,
// never past the current entry's compressed data (its remaining count is
// local_header.compressed_size, unsigned: an entry may hold up to 4 GiB - 1
// bytes), decrypts each block in
// place when the entry is encrypted (an AES entry's block is authenticated
// first), and goes on to the next volume when a
// spanned archive's volume ends.  In memory mode it delivers a block that
// the caller supplies and never refills.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { READ_ERROR_NAME = 1, READ_ERROR_DATA = 2 };

static DWORD remaining_data() { return g.local_header.compressed_size; }

static void consume_data(DWORD count) { g.local_header.compressed_size = remaining_data() - count; }

// Moves the archive's file pointer by an unsigned distance (from the start,
// the current position or the end), through the high part of the position,
// so that positions past 2 GiB are reached.  The new position goes to
// `position`; false when the move fails or would land at 4 GiB - 1 or
// beyond, where no record of an archive under 4 GiB can start.
bool move_archive_pointer(DWORD distance, DWORD origin, DWORD *position) {
    LONG high = 0;
    DWORD low = SetFilePointer((HANDLE)(INT_PTR)g.archive_file, (LONG)distance, &high, origin);
    *position = low;
    return low != INVALID_SET_FILE_POINTER && high == 0;
}

int open_archive_file() {
    g.archive_file = open_file_for_reading(g.own_path, false);
    if (g.archive_file == HFILE_ERROR) fatal_header_corrupt();
    return 0;
}

void allocate_io_buffers() {
    g.window = (BYTE *)LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOC);
    if (!g.window) fatal_header_corrupt();
    g.input_buffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, INPUT_BUFFER_ALLOC);
    if (!g.input_buffer) fatal_header_corrupt();
    g.output_buffer = (BYTE *)LocalAlloc(LMEM_ZEROINIT, OUTPUT_ALLOC);
    if (!g.output_buffer) fatal_header_corrupt();
}

int next_byte(WORD *slot) {
    if (g.input_count-- == 0) {
        if (g.memory_mode) {
            g.input_count = 0;
            return 0;
        }
        if (refill_input() == 0) return 0;
    }
    *slot = *g.input_pos++;
    return 8;
}

static void decrypt_block(BYTE *data, int count) {
    if (g.aes_strength) {
        decrypt_aes_block(data, (DWORD)count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        data[i] = (BYTE)(data[i] ^ decrypt_byte());
        update_keys(data[i]);
    }
}

int refill_input() {
    if (remaining_data() == 0) {
        g.input_count = 0;
        g.entry_data_ran_out = 1;
        return 0;
    }
    UINT want = remaining_data() < INPUT_BUFFER_USED ? (UINT)remaining_data() : (UINT)INPUT_BUFFER_USED;
    int got = (int)_lread(g.archive_file, g.input_buffer, want);
    if (!g.spanned || got == -1) {
        if (got != (int)want) fatal_read_error(READ_ERROR_DATA);
    } else if (got < (int)want) {
        // The volume has ended inside the entry's data: what was read is
        // delivered, and reading goes on from the next volume.
        open_volume((WORD)(g.current_disk + 1), g.exe_volumes);
        if (got == 0) {
            got = (int)_lread(g.archive_file, g.input_buffer, want);
            if (got == -1) fatal_read_error(READ_ERROR_DATA);
        }
    }
    consume_data((DWORD)got);
    g.input_pos = g.input_buffer;
    if (g.encrypted) decrypt_block(g.input_buffer, got);
    if (got == 0) {
        g.input_count = 0;
        return 0;
    }
    g.input_count = got - 1;
    // Input that yields no output (a stream of empty blocks) still lets
    // the user interface run.
    serve_interface();
    return got;
}

// Measures what is left of the current volume from the file pointer on;
// leaves the pointer at the volume's end.
static DWORD bytes_left_on_volume(DWORD *here) {
    DWORD end;
    if (!move_archive_pointer(0, FILE_CURRENT, here) || !move_archive_pointer(0, FILE_END, &end) ||
        end < *here)
        fatal_read_error(READ_ERROR_DATA);
    return end - *here;
}

static void seek_archive_to(DWORD position) {
    DWORD reached;
    if (!move_archive_pointer(position, FILE_BEGIN, &reached)) fatal_read_error(READ_ERROR_DATA);
}

int skip_data_step() {
    DWORD want = remaining_data();
    if (want == 0) return 0;
    DWORD here;
    DWORD got = bytes_left_on_volume(&here);
    if (got > want) {
        seek_archive_to(here + want);
        got = want;
    } else if (got != want) {
        open_volume((WORD)(g.current_disk + 1), g.exe_volumes);
        if (got == 0) {
            got = bytes_left_on_volume(&here);
            if (got > want) {
                seek_archive_to(want);
                got = want;
            }
        }
    }
    consume_data(got);
    g.input_pos = g.input_buffer;
    return (int)got;
}

int read_exact(int length, char *buffer) {
    if ((int)_lread(g.archive_file, buffer, (UINT)length) != length) fatal_read_error(READ_ERROR_NAME);
    buffer[length] = 0;
    return length;
}
