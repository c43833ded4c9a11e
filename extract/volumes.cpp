// Spanned archives: each volume lies on its own removable disk labelled
// "PKBACK#" with a separator and the disk's number.  A run asks for the
// last disk first, for the directory, then reads the volumes in order.
// open_volume makes sure the wanted disk is in the drive, asking the user
// as needed, and opens the volume file on it.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { NO_VALID_LABEL = 0xFFFF, LABEL_ROOM = 32 };

static bool is_digit(WCHAR c) { return c >= '0' && c <= '9'; }

DWORD read_disk_number(const WCHAR *drive) {
    WCHAR root[4] = {drive[0], drive[1], '\\', 0};
    WCHAR label[LABEL_ROOM + 1];
    fill_bytes(label, 0, sizeof label);
    if (!GetVolumeInformationW(root, label, LABEL_ROOM, nullptr, nullptr, nullptr, nullptr, 0))
        return NO_VALID_LABEL;
    if (!starts_with_ascii(label, "PKBACK#")) return NO_VALID_LABEL;
    const WCHAR *p = label;
    while (*p != 0 && *p != '.' && *p != ' ') ++p;
    if (*p == 0) return NO_VALID_LABEL;
    while (*p != 0 && !is_digit(*p)) ++p;
    // A separator with no number after it names no disk either.
    if (*p == 0) return NO_VALID_LABEL;
    DWORD number = 0;
    for (; is_digit(*p); ++p) number = number * 10 + (DWORD)(*p - '0');
    return number;
}

// Asks for the disk until one with a readable label is in the drive, or
// the user accepts what is there; returns its number.
static WORD wait_for_labelled_disk(const WCHAR *drive, WORD wanted) {
    for (;;) {
        WORD number = (WORD)read_disk_number(drive);
        if (number != NO_VALID_LABEL) return number;
        format_message(4, (int)wanted);
        if (g.quiet) fatal_buffered_message();
        int answer = MessageBoxW(g.main_window, g.message_buffer, wide_box_title(),
                                 MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
        if (answer == IDABORT) fatal_silent();
        if (answer == IDIGNORE) return wanted;
    }
}

static void ask_for_disk(const WCHAR *drive, WORD wanted) {
    if (wanted == 0)
        format_message(2, drive);
    else
        format_message(1, (int)wanted, drive);
    // Unattended, no one can change the disk.
    if (g.quiet) fatal_buffered_message();
    if (MessageBoxW(g.main_window, g.message_buffer, wide_box_title(), MB_OKCANCEL) != IDOK) fatal_silent();
}

// The own path with its extension replaced by the volume extension.  Only
// the file name is searched for the '.': one in a folder name is not an
// extension, and a name without one gets the extension appended.
void volume_file_name(WCHAR *name, int exe_switch) {
    lstrcpyW(name, g.own_path);
    WCHAR *dot = nullptr;
    for (WCHAR *p = file_name_part(name); *p; ++p)
        if (*p == '.') dot = p;
    if (!dot) dot = name + lstrlenW(name);
    if ((dot - name) + 4 > LONG_PATH_ROOM - 1) fatal_header_corrupt();
    *dot = 0;
    append_ascii(name, exe_switch ? ".EXE" : ".ZIP");
}

static void close_volume() {
    if (g.archive_file != 0 && g.archive_file != HFILE_ERROR) _lclose(g.archive_file);
    g.archive_file = 0;
}

void open_volume(WORD disk, int exe_switch) {
    close_volume();
    WCHAR drive[3] = {g.own_path[0], ':', 0};
    for (;;) {
        WORD number = wait_for_labelled_disk(drive, disk);
        g.current_disk = number;
        if (number == disk) break;
        ask_for_disk(drive, disk);
    }
    WCHAR name[LONG_PATH_ROOM];
    volume_file_name(name, exe_switch);
    g.archive_file = open_file_for_reading(name, false);
    if (g.archive_file == HFILE_ERROR) fatal_header_corrupt();
}

// Whether the open volume is the set's last: it holds an end record, and
// the disk that the record numbers is the one the label names (a disk
// without a readable label is taken for the one its record numbers).
static bool is_last_volume(DWORD label, EndRecord *record, DWORD *at) {
    // Only disk 1 of .EXE volumes is the self-extracting file, whose
    // archive starts at archive_offset.
    DWORD floor = g.exe_volumes && label == 1 ? sfx_config.archive_offset : 0;
    DWORD position;
    BYTE bytes[4 + sizeof(EndRecord)];
    if (!locate_end_record(floor, at) || !move_archive_pointer(*at, FILE_BEGIN, &position) ||
        _lread(g.archive_file, bytes, sizeof bytes) != sizeof bytes)
        return false;
    copy_bytes(record, bytes + 4, sizeof *record);
    DWORD disk = (DWORD)record->this_disk + 1;
    return label == NO_VALID_LABEL || label == disk;
}

void open_last_volume(EndRecord *record, DWORD *at) {
    close_volume();
    WCHAR drive[3] = {g.own_path[0], ':', 0};
    WCHAR name[LONG_PATH_ROOM];
    volume_file_name(name, g.exe_volumes);
    for (;;) {
        DWORD label = read_disk_number(drive);
        g.archive_file = open_file_for_reading(name, false);
        if (g.archive_file != HFILE_ERROR && is_last_volume(label, record, at)) break;
        close_volume();
        ask_for_disk(drive, 0);
    }
    g.current_disk = (WORD)(record->this_disk + 1);
}
