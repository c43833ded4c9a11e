// Character and path helpers, thin file-system wrappers and the choice of
// the default unzip-to folder (the memory helpers are in memory.cpp).
//
// Paths are UTF-16 text, handed to the wide-character functions, so that
// every name the system can hold is reached whatever the user's code page.
// The file-system wrappers report 0 for success and 1 for failure.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

// --- characters and paths ---

bool is_ascii_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator(int c) { return c == '\\' || c == '/'; }

WCHAR *find_char(const WCHAR *position, int c) {
    while (*position != c && *position != 0) ++position;
    return (WCHAR *)position;
}

WCHAR *find_last_separator(const WCHAR *path) {
    const WCHAR *last = nullptr;
    for (const WCHAR *p = path; *p; ++p)
        if (is_separator(*p)) last = p;
    return (WCHAR *)last;
}

static WCHAR *find_last_char(const WCHAR *path) {
    return path[0] ? (WCHAR *)path + lstrlenW(path) - 1 : nullptr;
}

int strip_trailing_separator(WCHAR *path) {
    bool has_root = (is_separator(path[0]) && is_separator(path[1])) ||
                    (is_ascii_letter(path[0]) && path[1] == ':');
    // The root itself (a lone separator, or the prefix and one separator)
    // keeps its separator.
    WCHAR *last = find_last_char(path);
    if (!last || last - path <= (has_root ? 2 : 0)) return 0;
    if (!is_separator(*last)) return 0;
    *last = 0;
    return 1;
}

void append_separator(WCHAR *path) {
    WCHAR *last = find_last_char(path);
    if (!last || !is_separator(*last)) append_ascii(path, "\\");
}

void nearest_existing_folder(WCHAR *folder) {
    for (;;) {
        strip_trailing_separator(folder);
        // "C:" alone is the drive's current folder; its root is meant.
        if (is_ascii_letter(folder[0]) && folder[1] == ':' && folder[2] == 0) append_separator(folder);
        DWORD attributes = GetFileAttributesW(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
        WCHAR *last = find_last_separator(folder);
        if (!last || last[1] == 0) {
            folder[0] = 0;
            return;
        }
        *last = 0;
    }
}

WCHAR *file_name_part(const WCHAR *path) {
    WCHAR *separator = find_last_separator(path);
    return separator ? separator + 1 : (WCHAR *)path;
}

bool starts_with_ascii(const WCHAR *text, const char *prefix) {
    // It stops at the first difference, so it never reads past the NUL of
    // a shorter text.
    for (; *prefix; ++prefix, ++text)
        if (*text != (BYTE)*prefix) return false;
    return true;
}

void append_ascii(WCHAR *to, const char *text) {
    to += lstrlenW(to);
    while (*text) *to++ = (BYTE)*text++;
    *to = 0;
}

void text_to_wide(UINT code_page, const char *text, int length, WCHAR *out, int room) {
    int units = length > 0 ? MultiByteToWideChar(code_page, 0, text, length, out, room - 1) : 0;
    out[units > 0 ? units : 0] = 0;
}

void ansi_to_wide(const char *text, int length, WCHAR *out, int room) { text_to_wide(CP_ACP, text, length, out, room); }

// --- file system ---

int find_path(const WCHAR *path, DWORD *folder_flag) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    if (folder_flag && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        *folder_flag = FILE_ATTRIBUTE_DIRECTORY;
    FindClose(search);
    return 0;
}

WCHAR *get_current_folder(WCHAR *buffer, DWORD size) {
    DWORD length = GetCurrentDirectoryW(size, buffer);
    // A folder too long for the buffer leaves it empty rather than
    // holding whatever was there before.
    if (length == 0 || length >= size) buffer[0] = 0;
    return buffer;
}

int create_folder(const WCHAR *path) { return CreateDirectoryW(path, nullptr) ? 0 : 1; }

// A file handle serves as the HFILE that _lread, _lwrite, _llseek and
// _lclose take.
static HFILE as_hfile(HANDLE file) { return file == INVALID_HANDLE_VALUE ? HFILE_ERROR : (HFILE)(INT_PTR)file; }

HFILE open_file_for_reading(const WCHAR *path, bool share_write) {
    DWORD share = FILE_SHARE_READ | (share_write ? FILE_SHARE_WRITE : 0);
    return as_hfile(CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

HFILE create_file(const WCHAR *path, bool must_be_new) {
    return as_hfile(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                must_be_new ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// --- default folder ---

// Reads an environment variable that names a folder: it must exist, not be
// empty and fit in 260 characters.
static int temp_from_environment(const char *name, WCHAR *buffer) {
    WCHAR wide_name[8] = {0};
    append_ascii(wide_name, name);
    DWORD length = GetEnvironmentVariableW(wide_name, buffer, PATH_ROOM);
    return length >= 1 && length <= PATH_ROOM - 1;
}

// Makes sure that the folder TEMP exists below `buffer`; an existing file
// of that name is a failure.
static int ensure_temp_subfolder(WCHAR *buffer) {
    append_separator(buffer);
    append_ascii(buffer, message_text(49));
    DWORD folder = 0;
    if (find_path(buffer, &folder) != 0) return create_folder(buffer) == 0;
    return folder != 0;
}

static int windows_temp_folder(WCHAR *buffer) {
    UINT length = GetWindowsDirectoryW(buffer, 250);
    if (length < 1 || length > 249) return 0;
    return ensure_temp_subfolder(buffer);
}

int default_temp_folder(WCHAR *out) {
    WCHAR buffer[PATH_ROOM];
    if (!temp_from_environment("TMP", buffer) && !temp_from_environment("TEMP", buffer) &&
        !windows_temp_folder(buffer))
        return 0;
    strip_trailing_separator(buffer);
    lstrcpyW(out, buffer);
    return 1;
}
