// The user interface: main dialog, meter, password dialog, pump, launchers.
#pragma once

#include "platform/win.h"

enum { METER_SETRANGE = 0x400, METER_GETRANGE, METER_SETPOS, METER_GETPOS };
enum {
    ID_INTRO = 101, ID_OVERWRITE = 102, ID_EMPTY_TEXT = 103, ID_HELP = 104,
    ID_FOLDER_LABEL = 105, ID_FOLDER = 106, ID_STATUS = 109, ID_HIDDEN_CHECK = 111,
    ID_ABOUT = 112, ID_RUN_ARCHIVER = 113, ID_BROWSE = 115, ID_METER = 201,
    ID_PASSWORD_TEXT = 401, ID_PASSWORD = 402,
    ID_OVERWRITE_TEXT = 0xFFFF, ID_YES_TO_ALL = 503, ID_NO_TO_ALL = 504,
};
enum { PROGRESS_TIMER_ID = 69 };
// How often, at most, a run lets the user interface run (milliseconds):
// an abort key waits no longer than this before the question is asked, and
// a pump that finds nothing costs a run well under one per cent.
enum { INTERFACE_INTERVAL = 25 };

// --- progress (pure parts, also in the host build) ---
WORD progress_position();
void format_entry_status(WCHAR *buffer, int size);

// --- main dialog, meter, pump, password, launchers ---
INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void register_meter_class(HINSTANCE instance);
LRESULT CALLBACK meter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void show_entry_status();
void show_current_entry();
void update_meter_position();
void begin_progress();
void serve_interface();
bool pump_messages();
bool ask_password(HWND owner);
INT_PTR CALLBACK password_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR run_packed_dialog(const BYTE *stream, int stream_length, DWORD length, DWORD crc, HWND owner,
                          DLGPROC procedure, LPARAM parameter);
// Asks whether to overwrite a file: IDYES, IDNO, IDCANCEL, ID_YES_TO_ALL or
// ID_NO_TO_ALL.
int ask_overwrite(const WCHAR *question);
bool run_archiver();
void show_help();
void show_about(HWND owner);
// The introduction line that names the run command, into message_buffer.
void format_run_intro(const WCHAR *shown_name);
void start_run_command(HWND owner);
// How the run command's program is started, by its extension.
enum RunWay { RUN_PROGRAM, RUN_INSTALLER, RUN_DOCUMENT };
RunWay run_way(const WCHAR *program);
int wait_for_run_command();
// After a run that reached the archive's end: the exit code, and the
// result (files unzipped, and kept) in message_buffer and the log.
void record_run_result();
// --license: the licence page before the dialog; false when the user
// declined.  Under /quiet it counts as accepted.
bool license_accepted();
// The whole run of /quiet, without the dialog.
void run_quietly();
// --temp: makes the private temporary folder (once) and makes it the
// target folder; false, after saying so, when it cannot be made.
bool use_temp_folder();
// Removes the private temporary folder and all it holds, if one was made.
void remove_temp_folder();
void centre_window(HWND window);
// The dialogs' texts in the user's language (messages 100-124), each
// dialog grown where they are longer than its controls (ui/layout.cpp).
void localise_main_dialog(HWND dialog);
void localise_password_dialog(HWND dialog);
void localise_overwrite_dialog(HWND dialog);
// --no-tarsel-buttons: the three buttons removed, Close moved up under Unzip.
void leave_out_tarsel_buttons(HWND dialog);

// Before a run writes anything: stops it, after saying so, when what it
// will write does not fit on the target's volume (ui/free_space.cpp).
void check_free_space();

// --- boxes and the log (ui/report.cpp) ---
// Shows a box, and logs its text; under /quiet only logs it and returns 0.
int show_box(HWND owner, const WCHAR *text, const WCHAR *title, UINT style);
// The same for a text in UTF-8 (of the table or the program's own), titled
// with the program's name.
int show_text_box(HWND owner, const char *text, UINT style);
// Opens FILE for /log:FILE, appending; false when it cannot be opened.
bool open_log(const WCHAR *path);
void log_start(const WCHAR *tail);
// One line of the log, "label: text"; nothing without a log.
void log_text(const char *label, const WCHAR *text);
void log_number(const char *label, int number);
void close_log();
