// Memory, character and path helpers, thin file-system wrappers and the
// choice of the default unzip-to folder.
//
// Paths are ANSI strings of at most 260 characters and the NUL, walked
// with CharNextA so that the second byte of a double-byte character is
// never taken for a separator.  The file-system wrappers report 0 for
// success and 1 for failure.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

// --- memory ---

void *copy_bytes(void *destination, const void *source, DWORD count) {
    BYTE *to = (BYTE *)destination;
    const BYTE *from = (const BYTE *)source;
    while (count--) *to++ = *from++;
    return destination;
}

int compare_bytes(const void *a, const void *b, DWORD count) {
    const BYTE *x = (const BYTE *)a, *y = (const BYTE *)b;
    while (count--)
        if (*x++ != *y++) return 1;
    return 0;
}

void *fill_bytes(void *destination, int value, DWORD count) {
    BYTE *to = (BYTE *)destination;
    while (count--) *to++ = (BYTE)value;
    return destination;
}

// --- characters and paths ---

bool is_ascii_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator(int c) { return c == '\\' || c == '/'; }

bool is_multibyte_char(const char *position) { return CharNextA(position) - position > 1; }

char *find_char(const char *position, int c) {
    while (*position != c && *position != 0) position = CharNextA(position);
    return (char *)position;
}

char *find_last_separator(const char *path) {
    const char *last = nullptr;
    for (const char *p = path; *p; p = CharNextA(p))
        if (is_separator((BYTE)*p) && !is_multibyte_char(p)) last = p;
    return (char *)last;
}

char *find_last_char(const char *path) {
    const char *last = nullptr;
    for (const char *p = path; *p; p = CharNextA(p)) last = p;
    return (char *)last;
}

int strip_trailing_separator(char *path) {
    bool has_root = (is_separator((BYTE)path[0]) && is_separator((BYTE)path[1])) ||
                    (is_ascii_letter((BYTE)path[0]) && path[1] == ':');
    // The root itself (a lone separator, or the prefix and one separator)
    // keeps its separator.
    char *last = find_last_char(path);
    if (!last || last - path <= (has_root ? 2 : 0)) return 0;
    if (!is_separator((BYTE)*last) || is_multibyte_char(last)) return 0;
    *last = 0;
    return 1;
}

void append_separator(char *path) {
    char *last = find_last_char(path);
    if (!last || !is_separator((BYTE)*last) || is_multibyte_char(last)) lstrcatA(path, "\\");
}

char *file_name_part(const char *path) {
    char *separator = find_last_separator(path);
    return separator ? separator + 1 : (char *)path;
}

// --- file system ---

int find_path(const char *path, DWORD *folder_flag) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    if (folder_flag && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *folder_flag = FILE_ATTRIBUTE_DIRECTORY;
    FindClose(search);
    return 0;
}

char *get_current_folder(char *buffer, DWORD size) {
    DWORD length = GetCurrentDirectoryA(size, buffer);
    // A folder too long for the buffer leaves it empty rather than
    // holding whatever was there before.
    if (length == 0 || length >= size) buffer[0] = 0;
    return buffer;
}

int create_folder(const char *path) { return CreateDirectoryA(path, nullptr) ? 0 : 1; }

// --- default folder ---

// Reads an environment variable that names a folder: it must exist, not be
// empty and fit in 260 characters.
static int temp_from_environment(const char *name, char *buffer) {
    DWORD length = GetEnvironmentVariableA(name, buffer, PATH_ROOM);
    return length >= 1 && length <= PATH_ROOM - 1;
}

// Makes sure that the folder TEMP exists below `buffer`; an existing file
// of that name is a failure.
static int ensure_temp_subfolder(char *buffer) {
    append_separator(buffer);
    lstrcatA(buffer, message_text(49));
    DWORD folder = 0;
    if (find_path(buffer, &folder) != 0) return create_folder(buffer) == 0;
    return folder != 0;
}

static int windows_temp_folder(char *buffer) {
    UINT length = GetWindowsDirectoryA(buffer, 250);
    if (length < 1 || length > 249) return 0;
    return ensure_temp_subfolder(buffer);
}

int default_temp_folder(char *out) {
    char buffer[PATH_ROOM];
    if (!temp_from_environment("TMP", buffer) && !temp_from_environment("TEMP", buffer) &&
        !windows_temp_folder(buffer))
        return 0;
    strip_trailing_separator(buffer);
    lstrcpyA(out, buffer);
    return 1;
}
