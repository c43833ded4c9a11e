// The one way to fail: show a box and resume at the innermost recovery
// point.  Start-up arms one (a landing there ends the program); each
// extraction run arms its own (a landing there ends the run).  Every
// failure leaves in exit_code what it stands for, which the process ends
// with.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

const char TITLE[] = "Tarsel Self-Extractor";
const char HEADER_CORRUPT[] =
    "Tarsel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NOT_ENOUGH_MEMORY[] = "not enough memory";
const char NO_MEMORY_FOR_RESOURCES[] = "no memory for resources";

void fatal_jump(int value) {
    if (value == JUMP_CANCELLED) g.exit_code = EXIT_CANCELLED;
    longjmp(g.recovery_point, value);
}

void fatal_buffered_message(int exit_code) {
    g.exit_code = exit_code;
    show_box(g.main_window, g.message_buffer, wide_box_title(), MB_ICONERROR);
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
    g.exit_code = EXIT_FAILED;
    show_text_box(g.main_window, own_text(text), MB_ICONERROR);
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

void fatal_silent() {
    g.exit_code = EXIT_CANCELLED;
    fatal_jump(JUMP_FAILED);
}

// What a numbered failure tells a calling script.
static int exit_code_of_message(int n) {
    switch (n) {
    case 5:   // no password
    case 6: return EXIT_PASSWORD;
    case 28:  // an output file, a folder, a drive, the folder argument
    case 32:
    case 33:
    case 45: return EXIT_FOLDER;
    case 35: return EXIT_DISK_FULL;
    }
    return EXIT_FAILED;
}

void fatal_message(int n, const WCHAR *argument) {
    format_message(n, argument);
    fatal_buffered_message(exit_code_of_message(n));
}
