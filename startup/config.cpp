// The configuration record and the reading of the info header.
#include "startup/config.h"
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

// The record as the building tool finds it: marker first, complete 0, the
// reserved word 8, and two zero bytes after it.  A post-link step writes
// the stub's own entry point into entry_point, so that an uncompleted stub
// passes the entry-point check and reports itself incomplete.
#pragma pack(push, 1)
static struct {
    SfxConfig record;
    BYTE tail[2];
} stored_config = {
    {{'K', 'R', 'T', 1, 's', 'f', 'x', 2}, 0, 0, 0, 0, 0, 0, 0, 0, {0}, 0, 8, {0}, 0},
    {0, 0},
};
#pragma pack(pop)

SfxConfig &sfx_config = stored_config.record;

// Copies the text at `text` into `to` when it fits in `room` characters;
// a longer one means the header is damaged.  Returns the next text.
static const char *take_text(const char *text, const char *end, char *to, int room) {
    int length = lstrlenA(text);
    if (text + length >= end || length > room) fatal_header_corrupt();
    if (to) copy_bytes(to, text, length + 1);
    return text + length + 1;
}

void info_text_to_wide(const char *text, WCHAR *out, int room) {
    UINT code_page = sfx_config.flags & SFX_UTF8_TEXTS ? CP_UTF8 : CP_ACP;
    text_to_wide(code_page, text, lstrlenA(text), out, room);
}

void read_info_header() {
    if (sfx_config.info_offset == 0) return;
    // A licence lies between the info header and the archive.
    DWORD header_end = sfx_config.license_length ? sfx_config.license_offset : sfx_config.archive_offset;
    if (header_end < sfx_config.info_offset) fatal_header_corrupt();
    DWORD length = header_end - sfx_config.info_offset;
    if (length > INFO_HEADER_MAX) fatal_header_corrupt();
    if (g.spanned) open_volume(1, 1);
    if ((DWORD)_llseek(g.archive_file, (LONG)sfx_config.info_offset, FILE_BEGIN) !=
        sfx_config.info_offset)
        fatal_header_corrupt();

    // One byte more than the longest header, so that a text without its
    // NUL still ends inside the buffer.
    char header[INFO_HEADER_MAX + 1];
    if (_lread(g.archive_file, header, length) != length) fatal_header_corrupt();
    header[length] = 0;
    const char *end = header + length;

    char folder[INFO_FOLDER_ROOM + 1];
    const char *text = take_text(header, end, folder, INFO_FOLDER_ROOM);
    info_text_to_wide(folder, g.target_folder, FOLDER_ROOM);
    text = sfx_config.flags & SFX_RUN_COMMAND ? take_text(text, end, g.run_command, INFO_RUN_ROOM)
                                              : take_text(text, end, nullptr, INFO_HEADER_MAX);
    if (*text) {
        g.startup_prompt = (char *)LocalAlloc(LMEM_ZEROINIT, INFO_PROMPT_ROOM + 1);
        if (!g.startup_prompt) fatal_header_corrupt();
    }
    text = take_text(text, end, g.startup_prompt, INFO_PROMPT_ROOM);
    bool has_caption = (sfx_config.flags & SFX_CAPTION) != 0;
    text = has_caption ? take_text(text, end, g.caption, INFO_CAPTION_ROOM)
                       : take_text(text, end, nullptr, INFO_HEADER_MAX);
    take_text(text, end, g.info_text, INFO_TEXT_ROOM);
}

WCHAR *read_license() {
    DWORD length = sfx_config.license_length;
    if (length == 0) return nullptr;
    DWORD start = sfx_config.license_offset;
    if (length > LICENSE_ROOM || start < sfx_config.info_offset || start + length > sfx_config.archive_offset)
        fatal_header_corrupt();
    char *text = (char *)LocalAlloc(LMEM_ZEROINIT, length);
    // Each unit may need a CR before it, and the NUL.
    WCHAR *wide = (WCHAR *)LocalAlloc(LMEM_ZEROINIT, (2 * length + 1) * sizeof(WCHAR));
    if (!text || !wide) fatal_error(NOT_ENOUGH_MEMORY);
    if ((DWORD)_llseek(g.archive_file, (LONG)start, FILE_BEGIN) != start || _lread(g.archive_file, text, length) != length)
        fatal_header_corrupt();
    int units = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide + length, (int)length);
    LocalFree(text);
    // The edit box breaks lines at CR LF only.  The text was converted
    // into the block's upper half; written from the start, it never
    // overtakes what is still to be read.
    int used = 0;
    WCHAR previous = 0;
    for (int i = 0; i < units; ++i) {
        WCHAR c = wide[length + i];
        if (c == '\n' && previous != '\r') wide[used++] = '\r';
        wide[used++] = c;
        previous = c;
    }
    wide[used] = 0;
    return wide;
}
