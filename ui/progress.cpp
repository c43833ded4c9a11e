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
    message_to_wide(34, format, STATUS_BUFFER);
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
    SetDlgItemTextW(g.main_window, ID_STATUS, text);
    InvalidateRect(GetDlgItem(g.main_window, ID_STATUS), nullptr, FALSE);
}

// Before a box about the run: the status line (or the meter) names the
// entry that the box is about (the walker keeps it in output_path) at
// once, not when the interval next passes.
void show_current_entry() {
    // Before the walk's first entry there is none to name.
    if (!g.run_active || !g.main_window || g.entries_walked == 0) return;
    g.entry_shown = g.entries_started;
    if (g.meter_visible == 1)
        update_meter_position();
    else
        show_entry_status();
}

// Moves a visible meter to the current position and repaints it.
void update_meter_position() {
    if (g.meter_visible == 1) {
        g.meter_shown = progress_position();
        SendDlgItemMessageA(g.main_window, ID_METER, METER_SETPOS, g.meter_shown, 0);
    }
    InvalidateRect(GetDlgItem(g.main_window, ID_METER), nullptr, FALSE);
    UpdateWindow(g.main_window);
}

// The first check of a run finds the interval passed.
void begin_progress() {
    g.interface_tick = GetTickCount() - INTERFACE_INTERVAL;
    g.entries_started = g.entry_shown = 0;
    g.meter_shown = 0;
}

// What the user sees of the run, brought up to date: a visible meter
// (which also shows the entry's name) when its position or the entry has
// changed, otherwise the status line when the entry has changed.  Nothing
// is repainted while both stay the same.
static void show_progress() {
    bool new_entry = g.entry_shown != g.entries_started;
    g.entry_shown = g.entries_started;
    if (g.meter_visible == 1) {
        WORD position = progress_position();
        if (!new_entry && position == g.meter_shown) return;
        g.meter_shown = position;
        SendDlgItemMessageA(g.main_window, ID_METER, METER_SETPOS, position, 0);
    } else if (new_entry) {
        show_entry_status();
    }
}

// Called as input is consumed and output produced, and once per entry; the
// display and the message pump run only when INTERFACE_INTERVAL has
// passed since they last did (a tick count costs no call to the window
// system), so that a run spends its time on the data while a key press or
// a click is still answered promptly.  A confirmed abort ends the run.
void serve_interface() {
    // Quiet, there is no window to keep alive and no one to abort.
    if (g.quiet) return;
    DWORD now = GetTickCount();
    if (now - g.interface_tick < INTERFACE_INTERVAL) return;
    g.interface_tick = now;
    show_progress();
    if (pump_messages()) fatal_silent();
}
