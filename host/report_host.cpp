// The reporting and the runs without the dialog that the core calls, on
// the host: boxes are recorded as the host's MessageBox calls record them;
// there is no log, no quiet run and no private folder.
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

int show_box(HWND owner, const WCHAR *text, const WCHAR *title, UINT style) {
    return MessageBoxW(owner, text, title, style);
}
int show_text_box(HWND owner, const char *text, UINT style) {
    WCHAR wide[MESSAGE_BUFFER_SIZE];
    utf8_to_wide(text, wide, MESSAGE_BUFFER_SIZE);
    return MessageBoxW(owner, wide, wide_box_title(), style);
}
bool open_log(const WCHAR *path) { return true; }
void log_start(const WCHAR *tail) {}
void log_text(const char *label, const WCHAR *text) {}
void log_number(const char *label, int number) {}
void close_log() {}
void run_quietly() {}
bool license_accepted() { return true; }
void remove_temp_folder() {}
