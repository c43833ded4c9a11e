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

// "Unzipping NAME" for the current output file, cut to fit `size` bytes.
void format_entry_status(char *buffer, int size) {
    char text[STATUS_BUFFER];
    wsprintfA(text, message_text(34), file_name_part(g.output_path));
    int length = lstrlenA(text);
    if (length > size - 1) length = size - 1;
    copy_bytes(buffer, text, (DWORD)length);
    buffer[length] = 0;
}

void show_entry_status() {
    char text[STATUS_BUFFER];
    format_entry_status(text, sizeof text);
    if (g.meter_visible) return;
    SetDlgItemTextA(g.main_window, ID_STATUS, text);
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
