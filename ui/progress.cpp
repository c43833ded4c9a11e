// Progress of a run: the meter's position, the "Unzipping" text, and the
// status line.  Only window calls that the host layer also provides are
// made here.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { STATUS_BUFFER = 292 };

// Percent of total_size written so far.  A total of 0 (a record without
// sizes) shows nothing rather than dividing by zero.
WORD progress_position() {
    DWORD total = sfx_config.total_size;
    if (total == 0) return 0;
    if (total >= 100) return (WORD)(g.bytes_done / (total / 100));
    return (WORD)(g.bytes_done * 100 / total);
}

// "Unzipping NAME" for the current output file, cut to fit `size` units.
void format_entry_status(WCHAR *buffer, int size) {
    WCHAR format[STATUS_BUFFER];
    const char *text = message_text(34);
    ansi_to_wide(text, lstrlenA(text), format, STATUS_BUFFER);
    WCHAR status[MESSAGE_BUFFER_SIZE];
    int length = wsprintfW(status, format, file_name_part(g.output_path));
    if (length > size - 1) length = size - 1;
    // A surrogate pair is not cut in two.
    if (length > 0 && status[length - 1] >= 0xD800 && status[length - 1] <= 0xDBFF) --length;
    copy_bytes(buffer, status, (DWORD)length * sizeof(WCHAR));
    buffer[length] = 0;
}

void show_entry_status() {
    WCHAR text[STATUS_BUFFER];
    format_entry_status(text, STATUS_BUFFER);
    if (g.meter_visible) return;
    SetDlgItemTextW(g.main_window, ID_STATUS, text);
    InvalidateRect(GetDlgItem(g.main_window, ID_STATUS), nullptr, FALSE);
}

// Moves a visible meter to the current position and repaints it.
void update_meter_position() {
    if (g.meter_visible == 1)
        SendDlgItemMessageA(g.main_window, ID_METER, METER_SETPOS, progress_position(), 0);
    InvalidateRect(GetDlgItem(g.main_window, ID_METER), nullptr, FALSE);
    UpdateWindow(g.main_window);
}

// The meter's step every 64 KiB of output: a visible meter is moved and
// repainted only when the position that it shows changes.
void advance_meter() {
    if (g.meter_visible == 1 &&
        progress_position() == (WORD)SendDlgItemMessageA(g.main_window, ID_METER, METER_GETPOS, 0, 0))
        return;
    update_meter_position();
}
