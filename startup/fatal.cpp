// The one way to fail: show a box and resume at the innermost recovery
// point.  Start-up arms one (a landing there ends the program); each
// extraction run arms its own (a landing there ends the run).
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

const char TITLE[] = "Tarsel Self-Extractor";
const char HEADER_CORRUPT[] =
    "Tarsel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NOT_ENOUGH_MEMORY[] = "not enough memory";
const char NO_MEMORY_FOR_RESOURCES[] = "no memory for resources";

void fatal_jump(int value) { longjmp(g.recovery_point, value); }

void fatal_buffered_message() {
    MessageBoxW(g.main_window, g.message_buffer, wide_title(), MB_ICONERROR);
    fatal_jump(JUMP_FAILED);
}

// The program's own texts have their translations in the table (60-62),
// which they stand for once it is loaded.
static const char *own_text(const char *text) {
    if (!g.message_table) return text;
    if (text == HEADER_CORRUPT) return message_text(60);
    if (text == NOT_ENOUGH_MEMORY) return message_text(61);
    if (text == NO_MEMORY_FOR_RESOURCES) return message_text(62);
    return text;
}

// Texts of the table and the program's own, which name no file.
void fatal_error(const char *text) {
    WCHAR wide[MESSAGE_BUFFER_SIZE];
    utf8_to_wide(own_text(text), wide, MESSAGE_BUFFER_SIZE);
    MessageBoxW(g.main_window, wide, wide_title(), MB_ICONERROR);
    fatal_jump(JUMP_FAILED);
}

void fatal_header_corrupt() { fatal_error(HEADER_CORRUPT); }

void fatal_read_error(int code) {
    format_message(36, g.own_path);
    WCHAR suffix[16] = {0};
    append_ascii(suffix, " <");
    int length = lstrlenW(suffix);
    if (code >= 10) suffix[length++] = (WCHAR)('0' + code / 10 % 10);
    suffix[length++] = (WCHAR)('0' + code % 10);
    suffix[length] = 0;
    append_ascii(suffix, ">");
    if (lstrlenW(g.message_buffer) + lstrlenW(suffix) < MESSAGE_BUFFER_SIZE) lstrcatW(g.message_buffer, suffix);
    fatal_buffered_message();
}

void fatal_silent() { fatal_jump(JUMP_FAILED); }

void fatal_message(int n, const WCHAR *argument) {
    format_message(n, argument);
    fatal_buffered_message();
}
