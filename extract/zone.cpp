// The mark of the web.  A file that Windows marked as downloaded (its
// Zone.Identifier stream names the Internet zone, 3, or the untrusted one,
// 4) passes the mark on to every file unpacked from it, so that Windows
// warns before one of them runs as it warns before the download itself.
//
// Only the stub's own file is read, and only the stream of that one fixed
// name is written: no stream name comes from the archive.  A volume
// without streams (FAT) has no mark to read and takes none; nothing here
// fails a run or keeps a file from being written.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/stub_state.h"

enum { ZONE_READ_ROOM = 1024, ZONE_DIGITS = 5, ZONE_INTERNET = 3, ZONE_UNTRUSTED = 4 };
static const char ZONE_STREAM[] = ":Zone.Identifier";
enum { STREAM_PATH_ROOM = LONG_PATH_ROOM + sizeof ZONE_STREAM };

// Every path the stub makes fits in LONG_PATH_ROOM, so the stream's name
// always fits after it.
static void stream_path(const WCHAR *file, WCHAR *path) {
    lstrcpyW(path, file);
    append_ascii(path, ZONE_STREAM);
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// Whether the text from `start` to `end`, without the blanks around it, is
// the ASCII word, in any case.
static bool is_word(const char *start, const char *end, const char *word) {
    while (start < end && is_blank(*start)) ++start;
    while (end > start && is_blank(end[-1])) --end;
    for (; start < end && *word; ++start, ++word)
        if (upper_ascii(*start) != upper_ascii(*word)) return false;
    return start == end && *word == 0;
}

// A decimal number of 1 to 5 digits with blanks around it; -1 otherwise.
static int small_number(const char *start, const char *end) {
    while (start < end && is_blank(*start)) ++start;
    while (end > start && is_blank(end[-1])) --end;
    if (start == end || end - start > ZONE_DIGITS) return -1;
    int value = 0;
    for (; start < end; ++start) {
        if (*start < '0' || *start > '9') return -1;
        value = value * 10 + (*start - '0');
    }
    return value;
}

// The zone of a Zone.Identifier text, read as Windows reads it: the first
// ZoneId line of its [ZoneTransfer] section, the names in any case, blanks
// around names and value, lines ended by CR LF or LF.  -1 when there is
// none, or its value is not a number.
int zone_of_text(const char *text, DWORD length) {
    const char *end = text + length;
    bool in_section = false;
    for (const char *line = text; line < end;) {
        const char *line_end = line;
        while (line_end < end && *line_end != '\n') ++line_end;
        const char *next = line_end < end ? line_end + 1 : end;
        if (line_end > line && line_end[-1] == '\r') --line_end;
        const char *p = line;
        while (p < line_end && is_blank(*p)) ++p;
        if (p < line_end && *p == '[') {
            in_section = is_word(line, line_end, "[ZoneTransfer]");
        } else if (in_section) {
            const char *equals = p;
            while (equals < line_end && *equals != '=') ++equals;
            if (equals < line_end && is_word(line, equals, "ZoneId")) return small_number(equals + 1, line_end);
        }
        line = next;
    }
    return -1;
}

// The text each unpacked file's stream gets, as Windows' own zip folders
// write it: the zone, and the self-extracting file's full path as the
// place it came from, in the ANSI code page as Windows reads such text (a
// character the code page lacks becomes '?').
static void make_zone_mark(int zone) {
    char *mark = g.zone_mark;
    char digit[2] = {(char)('0' + zone), 0};
    lstrcpyA(mark, "[ZoneTransfer]\r\nZoneId=");
    lstrcatA(mark, digit);
    lstrcatA(mark, "\r\nReferrerUrl=");
    int head = lstrlenA(mark);
    int path = WideCharToMultiByte(CP_ACP, 0, g.own_path, -1, mark + head, ZONE_MARK_ROOM - head - 3, nullptr,
                                   nullptr);
    // A path that does not fit (it always does) leaves the line empty.
    mark[head + (path > 0 ? path - 1 : 0)] = 0;
    lstrcatA(mark, "\r\n");
    g.zone_mark_length = (DWORD)lstrlenA(mark);
}

void read_own_zone() {
    g.zone_mark_length = 0;
    WCHAR path[STREAM_PATH_ROOM];
    stream_path(g.own_path, path);
    HFILE stream = open_file_for_reading(path, true);
    if (stream == HFILE_ERROR) return;
    char text[ZONE_READ_ROOM];
    UINT length = _lread(stream, text, ZONE_READ_ROOM);
    _lclose(stream);
    if (length > ZONE_READ_ROOM) return;
    // A text longer than the buffer is read up to its last whole line.
    if (length == ZONE_READ_ROOM)
        while (length > 0 && text[length - 1] != '\n') --length;
    int zone = zone_of_text(text, length);
    if (zone == ZONE_INTERNET || zone == ZONE_UNTRUSTED) make_zone_mark(zone);
}

void mark_file(const WCHAR *file) {
    if (g.zone_mark_length == 0) return;
    WCHAR path[STREAM_PATH_ROOM];
    stream_path(file, path);
    HFILE stream = create_file(path, false);
    if (stream == HFILE_ERROR) return;
    bool written = _lwrite(stream, g.zone_mark, g.zone_mark_length) == g.zone_mark_length;
    _lclose(stream);
    if (!written) DeleteFileW(path);
}

// The stream goes with its file; it is removed on its own first for
// systems that keep it as a file beside the file (Wine).
void remove_marked_file(const WCHAR *file) {
    if (g.zone_mark_length != 0) {
        WCHAR path[STREAM_PATH_ROOM];
        stream_path(file, path);
        DeleteFileW(path);
    }
    DeleteFileW(file);
}
