// The one way to fail: show a box and resume at the innermost recovery
// point.  Start-up arms one (a landing there ends the program); each
// extraction run arms its own (a landing there ends the run).
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

const char TITLE[] = "Tarsel Self-Extractor";
const char HEADER_CORRUPT[] =
    "Tarsel Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NOT_ENOUGH_MEMORY[] = "not enough memory";
const char NO_MEMORY_FOR_RESOURCES[] = "no memory for resources";

// The title of the boxes that the packager's caption may title: the
// prompts and notices about the run.  Reports of a damaged file, the refusals
// and the run's result keep the program's name.
const char *box_title() {
    return (sfx_config.flags & SFX_CAPTION) && g.caption && g.caption[0] ? g.caption : TITLE;
}

void fatal_jump(int value) { longjmp(g.recovery_point, value); }

void fatal_error(const char *text) {
    MessageBoxA(g.main_window, text, TITLE, MB_ICONERROR);
    fatal_jump(JUMP_FAILED);
}

void fatal_header_corrupt() { fatal_error(HEADER_CORRUPT); }

void fatal_read_error(int code) {
    char suffix[32];
    wsprintfA(g.message_buffer, message_text(36), g.own_path);
    wsprintfA(suffix, " <%d>", code);
    lstrcatA(g.message_buffer, suffix);
    fatal_error(g.message_buffer);
}

void fatal_silent() { fatal_jump(JUMP_FAILED); }

void fatal_message(int n, const char *argument) {
    wsprintfA(g.message_buffer, message_text(n), argument);
    fatal_error(g.message_buffer);
}
