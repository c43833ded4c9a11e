// A spanned set's central directory, read before the walk as readers of
// spanned sets read it: the last disk is asked for first, its end record
// found, and the directory read whole into memory, from the disk where it
// starts when it runs over several.  The walk then compares every local
// header with it before anything is made for the entry (extract/
// central.cpp), so that a disk of another archive creates nothing.
#include "extract/extract.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { INVALID_DISK = 3 };

void refuse_disk_in_drive() {
    format_message(INVALID_DISK, (int)g.current_disk);
    fatal_buffered_message();
}

// Where a volume's bytes end.
static DWORD volume_end() {
    DWORD size;
    if (!move_archive_pointer(0, FILE_END, &size)) refuse_disk_in_drive();
    return size;
}

// Reads the open volume's bytes from `from` to `to` into the directory
// block at `into`; the directory's `size` bytes must hold them.
static void read_directory_part(DWORD from, DWORD to, DWORD into, DWORD size) {
    DWORD position;
    if (to < from || to - from > size - into) refuse_disk_in_drive();
    if (!move_archive_pointer(from, FILE_BEGIN, &position) ||
        _lread(g.archive_file, g.directory_block + into, to - from) != to - from)
        refuse_disk_in_drive();
}

void read_spanned_directory() {
    EndRecord e;
    DWORD end_at;
    open_last_volume(&e, &end_at);
    WORD last = g.current_disk, first = (WORD)(e.directory_disk + 1);
    DWORD size = e.directory_size;
    if (e.directory_disk > e.this_disk) refuse_disk_in_drive();
    g.directory_block = (BYTE *)LocalAlloc(LPTR, (size_t)size + 1);
    if (!g.directory_block) fatal_error(NOT_ENOUGH_MEMORY);
    // The last disk's part first, which ends where the end record starts;
    // then, when the directory starts on an earlier disk, the rest from
    // there on, each disk to its end.
    DWORD last_part_from = first == last ? e.directory_offset : 0;
    if (end_at < last_part_from || end_at - last_part_from > size) refuse_disk_in_drive();
    DWORD earlier = size - (end_at - last_part_from);
    read_directory_part(last_part_from, end_at, earlier, size);
    DWORD filled = 0;
    for (WORD disk = first; disk != last; ++disk) {
        open_volume(disk, g.exe_volumes);
        DWORD from = disk == first ? e.directory_offset : 0;
        DWORD to = volume_end();
        read_directory_part(from, to, filled, earlier);
        filled += to - from;
    }
    if (filled != earlier) refuse_disk_in_drive();
    g.directory_start = g.directory_next = 0;
    g.directory_end = size;
    g.directory_shift = 0;
    g.directory_entries = e.entries;
    g.directory_buffer_at = 0;
    g.directory_buffer_length = size;
    g.directory_known = 1;
}
