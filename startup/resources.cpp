// The message table: the English texts and the main dialog template,
// expanded at start-up from the raw Deflate stream in the stub's data by
// the stub's own decoder, and the translation chosen for the user
// (startup/language.cpp), whose texts stand in for the English ones.  An
// expansion that does not come out at its recorded length and CRC-32 means
// a damaged stub, and is refused like one.  Every text is shown through
// the wide-character calls, so that it reads right on every code page.
#include <stdarg.h>

#include "extract/extract.h"
#include "ui/ui.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { TABLE_BLOCK = MESSAGE_TABLE_BLOCK, GUARD_AT = TABLE_BLOCK - 2 };

void load_resources() {
    BYTE *local = (BYTE *)LocalAlloc(LMEM_ZEROINIT, TABLE_BLOCK);
    if (!local) fatal_header_corrupt();
    // Guard bytes: an expansion that runs into them has overrun the room.
    local[GUARD_AT] = 0xDE;
    local[GUARD_AT + 1] = 0xAD;
    if (!expand_and_verify(message_stream, message_stream_length, local, GUARD_AT,
                           message_table_length, message_table_crc))
        fatal_header_corrupt();
    if (local[GUARD_AT] != 0xDE || local[GUARD_AT + 1] != 0xAD) fatal_header_corrupt();

    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, TABLE_BLOCK);
    g.message_table = handle ? (char *)GlobalLock(handle) : nullptr;
    if (!g.message_table) fatal_header_corrupt();
    copy_bytes(g.message_table, local, TABLE_BLOCK);
    LocalFree(local);
    load_language();
}

bool expand_and_verify(const BYTE *stream, int stream_length, BYTE *destination, DWORD room,
                       DWORD length, DWORD crc) {
    if (length > room) return false;
    if (expand_in_memory(stream, stream_length, destination, room) != 0) return false;
    if ((DWORD)(g.output_pos - destination) != length) return false;
    g.crc = 0xFFFFFFFF;
    update_crc(destination, length);
    return ~g.crc == crc;
}

const char *english_text(int n) { return g.message_table + resource_offsets[n]; }

const char *main_dialog_template() { return g.message_table + resource_offsets[message_slots]; }

const char *message_text(int n) {
    if (g.language_table && n < g.language_slots) {
        const char *text = g.language_table + g.language_offsets[n];
        if (*text) return text;
    }
    return english_text(n);
}

// A text that does not fit (or a damaged one) leaves `out` empty.
void utf8_to_wide(const char *text, WCHAR *out, int room) {
    int units = decode_utf8(text, (unsigned)lstrlenA(text), out, (unsigned)(room - 1));
    out[units > 0 ? units : 0] = 0;
}

void message_to_wide(int n, WCHAR *out, int room) {
    utf8_to_wide(message_text(n), out, room);
    // The English text, where a translation does not fit.
    if (out[0] == 0) utf8_to_wide(english_text(n), out, room);
}

static void format_into_buffer(const char *text, va_list arguments) {
    WCHAR format[MESSAGE_BUFFER_SIZE];
    utf8_to_wide(text, format, MESSAGE_BUFFER_SIZE);
    wvsprintfW(g.message_buffer, format, arguments);
}

void format_message(int n, ...) {
    va_list arguments;
    va_start(arguments, n);
    format_into_buffer(message_text(n), arguments);
    va_end(arguments);
}

void show_message_box(HWND owner, int n, UINT style) {
    WCHAR text[MESSAGE_BUFFER_SIZE];
    message_to_wide(n, text, MESSAGE_BUFFER_SIZE);
    show_box(owner, text, wide_box_title(), style);
}

void format_text(const char *text, ...) {
    va_list arguments;
    va_start(arguments, text);
    format_into_buffer(text, arguments);
    va_end(arguments);
}

const WCHAR *wide_title() {
    static WCHAR title[32];  // TITLE is 21 characters
    if (title[0] == 0) append_ascii(title, TITLE);
    return title;
}

// The title of the program's boxes: the packager's caption when one is
// set, for every box of the dialog and its runs (questions, notices,
// errors, the result); otherwise the program's name.
const WCHAR *wide_box_title() {
    static WCHAR title[CAPTION_SIZE];
    if (!(sfx_config.flags & SFX_CAPTION) || !g.caption || !g.caption[0]) return wide_title();
    info_text_to_wide(g.caption, title, CAPTION_SIZE);
    return title;
}
