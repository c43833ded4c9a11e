// The mark of the web.  A file that Windows marked as downloaded (its
// Zone.Identifier stream names the Internet zone, 3, or the untrusted one,
// 4) passes the mark on to every file unpacked from it, so that Windows
// warns before one of them runs as it warns before the download itself.
//
// Only the stub's own file is read, and only the stream of that one fixed
// name is written: no stream name comes from the archive.  The stream is
// read as Windows reads it, and where it is there but cannot be read, the
// files are marked all the same.  A volume without streams (FAT) has no
// mark to read and takes none; nothing here fails a run or keeps a file
// from being written.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/stub_state.h"

// A stream longer than this is not read: it is taken for the Internet
// zone, as one that cannot be read is.
enum { ZONE_TEXT_LIMIT = 1 << 20, ZONE_INTERNET = 3, ZONE_UNTRUSTED = 4 };
static const char ZONE_STREAM[] = ":Zone.Identifier";
enum { STREAM_PATH_ROOM = LONG_PATH_ROOM + sizeof ZONE_STREAM };

// Every path the stub makes fits in LONG_PATH_ROOM, so the stream's name
// always fits after it.
static void stream_path(const WCHAR *file, WCHAR *path) {
    lstrcpyW(path, file);
    append_ascii(path, ZONE_STREAM);
}

// The blanks that the profile reader trims around names and values: the
// ASCII ones, Ctrl-Z and the Unicode spaces.
static bool is_blank(WCHAR c) {
    return c == ' ' || (c >= '\t' && c <= '\f' && c != '\n') || c == 0x1A || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A line ends at CR, LF or a NUL: a value is read as a string, which ends
// at its NUL.
static bool ends_line(WCHAR c) { return c == '\r' || c == '\n' || c == 0; }

static WCHAR upper(WCHAR c) {
    CharUpperBuffW(&c, 1);
    return c;
}

static void trim(const WCHAR *&start, const WCHAR *&end) {
    while (start < end && is_blank(*start)) ++start;
    while (end > start && is_blank(end[-1])) --end;
}

// Whether the text from `start` to `end`, without the blanks around it, is
// the ASCII word in any case, as Windows compares names (so the dotless
// i and the long s count as I and S).
static bool is_word(const WCHAR *start, const WCHAR *end, const char *word) {
    trim(start, end);
    for (; start < end && *word; ++start, ++word)
        if (upper(*start) != upper((WCHAR)*word)) return false;
    return start == end && *word == 0;
}

// The number that a value starts with, read as the profile reader's
// integer call reads it: blanks, a sign, decimal digits up to the first
// other character, in 32-bit arithmetic that wraps.  False when there is
// no digit.
static bool leading_number(const WCHAR *start, const WCHAR *end, int *value) {
    trim(start, end);
    bool negative = start < end && *start == '-';
    if (start < end && (*start == '-' || *start == '+')) ++start;
    if (start == end || *start < '0' || *start > '9') return false;
    DWORD number = 0;
    for (; start < end && *start >= '0' && *start <= '9'; ++start) number = number * 10 + (DWORD)(*start - '0');
    *value = (int)(negative ? 0 - number : number);
    return true;
}

// The zone of a Zone.Identifier text as UTF-16: a ZoneId line of a
// [ZoneTransfer] section, the names in any case, blanks around names and
// value, the value's leading number.  Where readers could differ (two
// such lines, two such sections) the text counts as marked when any of
// its ZoneId lines names the Internet or an untrusted zone: a mark too
// many is safe, one too few is not.  Otherwise the first ZoneId's zone,
// -1 when there is none.
static int zone_of_wide_text(const WCHAR *text, DWORD length) {
    const WCHAR *end = text + length;
    bool in_section = false;
    int zone = -1;
    for (const WCHAR *line = text; line < end;) {
        const WCHAR *line_end = line;
        while (line_end < end && !ends_line(*line_end)) ++line_end;
        const WCHAR *p = line;
        while (p < line_end && is_blank(*p)) ++p;
        if (p < line_end && *p == '[') {
            // The name runs to the line's last ']' (what follows does not
            // count), or to its end when it has none.
            const WCHAR *close = line_end;
            while (close > p && close[-1] != ']') --close;
            in_section = is_word(p + 1, close > p + 1 ? close - 1 : line_end, "ZoneTransfer");
        } else if (in_section) {
            const WCHAR *equals = p;
            while (equals < line_end && *equals != '=') ++equals;
            int value;
            if (equals < line_end && is_word(p, equals, "ZoneId") && leading_number(equals + 1, line_end, &value)) {
                if (value == ZONE_INTERNET || value == ZONE_UNTRUSTED) return value;
                if (zone < 0) zone = value;
            }
        }
        line = line_end < end ? line_end + 1 : end;
    }
    return zone;
}

// The text as UTF-16, decoded as the profile reader decodes a file:
// UTF-16 after its byte-order mark (either order), UTF-8 after its mark,
// else the ANSI code page.  `out` has room for `length` units; returns the
// count, -1 when the text cannot be decoded.
static int decode_zone_text(const BYTE *bytes, DWORD length, WCHAR *out) {
    bool little = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    bool big = length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (little || big) {
        DWORD units = (length - 2) / 2;
        for (DWORD i = 0; i < units; ++i) {
            const BYTE *unit = bytes + 2 + 2 * i;
            out[i] = little ? (WCHAR)(unit[0] | (unit[1] << 8)) : (WCHAR)((unit[0] << 8) | unit[1]);
        }
        return (int)units;
    }
    UINT code_page = CP_ACP;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        code_page = CP_UTF8;
        bytes += 3;
        length -= 3;
    }
    if (length == 0) return 0;
    int units = MultiByteToWideChar(code_page, 0, (const char *)bytes, (int)length, out, (int)length);
    return units > 0 ? units : -1;
}

int zone_of_text(const BYTE *bytes, DWORD length) {
    WCHAR *text = (WCHAR *)LocalAlloc(LPTR, (length + 1) * sizeof(WCHAR));
    if (!text) return ZONE_INTERNET;
    int units = decode_zone_text(bytes, length, text);
    int zone = units < 0 ? ZONE_INTERNET : zone_of_wide_text(text, (DWORD)units);
    LocalFree(text);
    return zone;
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

// Whether a failed opening of the stream means that there is none: the
// file has no such stream, or its volume keeps no streams at all.
static bool has_no_stream(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_NOT_SUPPORTED;
}

// The zone that the own file's stream names, read whole; -1 when there is
// no stream or it names none.  A stream that is there but cannot be read
// whole counts as the Internet zone's.
static int own_zone() {
    WCHAR path[STREAM_PATH_ROOM];
    stream_path(g.own_path, path);
    HFILE stream = open_file_for_reading(path, true);
    if (stream == HFILE_ERROR) return has_no_stream(GetLastError()) ? -1 : ZONE_INTERNET;
    int zone = ZONE_INTERNET;
    LONG size = _llseek(stream, 0, FILE_END);
    BYTE *text = nullptr;
    if (size >= 0 && size <= ZONE_TEXT_LIMIT && _llseek(stream, 0, FILE_BEGIN) == 0)
        text = (BYTE *)LocalAlloc(LPTR, (size_t)size + 1);
    if (text && _lread(stream, text, (UINT)size) == (UINT)size) zone = zone_of_text(text, (DWORD)size);
    if (text) LocalFree(text);
    _lclose(stream);
    return zone;
}

void read_own_zone() {
    g.zone_mark_length = 0;
    int zone = own_zone();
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
