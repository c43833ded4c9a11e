// What the program tells: its message boxes, and the log that /log:FILE
// asks for.  Under /quiet no box is shown; its text goes to the log alone,
// and the caller goes on as an unattended run must.
//
// The log is for administrators: UTF-8, one line for each event, a label
// in English and a text (a path, or a message as the box would show it).
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

// A label, a message of up to MESSAGE_BUFFER_SIZE units (3 bytes of UTF-8
// each at most) or a long path, and the line's end.
enum { LOG_LINE_ROOM = 32 + 3 * LONG_PATH_ROOM + 2 };

bool open_log(const WCHAR *path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Appended to what is there: several runs may share one log.
    SetFilePointer(file, 0, nullptr, FILE_END);
    g.log_file = file;
    return true;
}

static void write_log(const char *bytes, int length) {
    DWORD written;
    WriteFile(g.log_file, bytes, (DWORD)length, &written, nullptr);
}

void log_text(const char *label, const WCHAR *text) {
    if (!g.log_file) return;
    static char line[LOG_LINE_ROOM];
    lstrcpyA(line, label);
    lstrcatA(line, ": ");
    int length = lstrlenA(line);
    int room = LOG_LINE_ROOM - length - 3;
    int converted = WideCharToMultiByte(CP_UTF8, 0, text, lstrlenW(text), line + length, room, nullptr, nullptr);
    length += converted > 0 ? converted : 0;
    // A message's own line breaks would start lines without a label.
    for (int i = 0; i < length; ++i)
        if (line[i] == '\r' || line[i] == '\n') line[i] = ' ';
    line[length++] = '\r';
    line[length++] = '\n';
    write_log(line, length);
}

void log_number(const char *label, int number) {
    if (!g.log_file) return;
    char line[48];
    int length = wsprintfA(line, "%s: %d\r\n", label, number);
    write_log(line, length);
}

// The start of a run: the date and time, the program and its command line.
void log_start(const WCHAR *tail) {
    if (!g.log_file) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[64];
    int length = wsprintfA(stamp, "\r\nstart: %04d-%02d-%02d %02d:%02d:%02d\r\n", now.wYear, now.wMonth, now.wDay,
                           now.wHour, now.wMinute, now.wSecond);
    write_log(stamp, length);
    log_text("program", g.own_path);
    log_text("command line", tail);
}

void close_log() {
    if (g.log_file) CloseHandle(g.log_file);
    g.log_file = nullptr;
}

int show_box(HWND owner, const WCHAR *text, const WCHAR *title, UINT style) {
    log_text(style & MB_ICONERROR ? "error" : "message", text);
    if (g.quiet) return 0;
    show_current_entry();
    return MessageBoxW(owner, text, title, style);
}

// A text of the table or the program's own (UTF-8), with the program's title.
int show_text_box(HWND owner, const char *text, UINT style) {
    static WCHAR wide[MESSAGE_BUFFER_SIZE];
    utf8_to_wide(text, wide, MESSAGE_BUFFER_SIZE);
    return show_box(owner, wide, wide_box_title(), style);
}
