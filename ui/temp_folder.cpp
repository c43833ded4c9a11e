// The private folder of a file built with --temp: made new under the Temp
// folder for this run alone, the run command started there, and removed
// with all it holds when the program ends, after the command has ended,
// whether the run succeeded, failed or was aborted.
//
// Its name is random and it is made only if nothing has that name yet
// (CreateDirectory fails on a name that exists), so a folder that someone
// prepared in advance is never used.  Its security descriptor is its own,
// not inherited from the Temp folder: only the user and SYSTEM get in,
// and what is unpacked into it inherits that.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { MSG_TEMP_REFUSED = 73, RANDOM_BYTES = 8, NAME_TRIES = 8, DESCRIPTOR_ROOM = 256, SDDL_REVISION = 1 };

typedef BOOL(WINAPI *OpenTokenFn)(HANDLE, DWORD, HANDLE *);
typedef BOOL(WINAPI *TokenInformationFn)(HANDLE, TOKEN_INFORMATION_CLASS, void *, DWORD, DWORD *);
typedef BOOL(WINAPI *SidToTextFn)(PSID, LPWSTR *);
typedef BOOL(WINAPI *TextToDescriptorFn)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR *, ULONG *);
typedef BOOLEAN(WINAPI *RandomFn)(void *, ULONG);

// The user's SID as text ("S-1-5-21-..."), or false.
static bool user_sid_text(HMODULE advapi, WCHAR *out, int room) {
    OpenTokenFn open_token = (OpenTokenFn)GetProcAddress(advapi, "OpenProcessToken");
    TokenInformationFn information = (TokenInformationFn)GetProcAddress(advapi, "GetTokenInformation");
    SidToTextFn sid_to_text = (SidToTextFn)GetProcAddress(advapi, "ConvertSidToStringSidW");
    HANDLE token;
    if (!open_token || !information || !sid_to_text || !open_token(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD user[64];  // a TOKEN_USER and its SID
    DWORD length = 0;
    LPWSTR text = nullptr;
    bool found = information(token, TokenUser, user, sizeof user, &length) &&
                 sid_to_text(((TOKEN_USER *)user)->User.Sid, &text) && lstrlenW(text) < room;
    if (found) lstrcpyW(out, text);
    if (text) LocalFree(text);
    CloseHandle(token);
    return found;
}

// Owned by the user; full control for the user and SYSTEM, passed on to
// everything inside; nothing inherited from above (P).
static PSECURITY_DESCRIPTOR private_descriptor(HMODULE advapi) {
    TextToDescriptorFn text_to_descriptor = (TextToDescriptorFn)GetProcAddress(
        advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    WCHAR sid[DESCRIPTOR_ROOM / 2];
    if (!text_to_descriptor || !user_sid_text(advapi, sid, DESCRIPTOR_ROOM / 2)) return nullptr;
    WCHAR text[DESCRIPTOR_ROOM];
    text[0] = 0;
    append_ascii(text, "O:");
    lstrcatW(text, sid);
    append_ascii(text, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;");
    lstrcatW(text, sid);
    append_ascii(text, ")");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!text_to_descriptor(text, SDDL_REVISION, &descriptor, nullptr)) return nullptr;
    return descriptor;
}

// "tsx" and 16 hexadecimal digits from the system's random source.
static bool random_name(HMODULE advapi, WCHAR *name) {
    RandomFn random = (RandomFn)GetProcAddress(advapi, "SystemFunction036");
    BYTE bytes[RANDOM_BYTES];
    if (!random || !random(bytes, RANDOM_BYTES)) return false;
    name[0] = 0;
    append_ascii(name, "tsx");
    for (int i = 0; i < RANDOM_BYTES; ++i) {
        name[3 + 2 * i] = (WCHAR)"0123456789abcdef"[bytes[i] >> 4];
        name[4 + 2 * i] = (WCHAR)"0123456789abcdef"[bytes[i] & 15];
    }
    name[3 + 2 * RANDOM_BYTES] = 0;
    return true;
}

// Makes the folder under `base` into temp_folder; false when it cannot.
static bool make_private_folder(const WCHAR *base) {
    HMODULE advapi = load_system_library("advapi32.dll");
    PSECURITY_DESCRIPTOR descriptor = advapi ? private_descriptor(advapi) : nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    bool made = false;
    WCHAR name[4 + 2 * RANDOM_BYTES];
    for (int i = 0; descriptor && !made && i < NAME_TRIES && random_name(advapi, name); ++i) {
        if (lstrlenW(base) + 1 + lstrlenW(name) >= PATH_ROOM) break;
        lstrcpyW(g.temp_folder, base);
        append_separator(g.temp_folder);
        lstrcatW(g.temp_folder, name);
        made = CreateDirectoryW(g.temp_folder, &attributes) != 0;
        if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    if (!made) g.temp_folder[0] = 0;
    if (descriptor) LocalFree(descriptor);
    if (advapi) FreeLibrary(advapi);
    return made;
}

bool use_temp_folder() {
    if (g.temp_folder[0] == 0) {
        WCHAR base[PATH_ROOM];
        base[0] = 0;
        if (!default_temp_folder(base) || !make_private_folder(base)) {
            format_message(MSG_TEMP_REFUSED, base);
            show_box(g.main_window, g.message_buffer, wide_box_title(), MB_ICONERROR);
            g.exit_code = EXIT_FOLDER;
            return false;
        }
        log_text("temporary folder", g.temp_folder);
    }
    lstrcpyW(g.target_folder, g.temp_folder);
    return true;
}

static void remove_tree(WCHAR *path, int length);

// Removes everything in the folder `path` (`length` units in a buffer of
// LONG_PATH_ROOM).
static void remove_contents(WCHAR *path, int length) {
    if (length + 2 >= LONG_PATH_ROOM) return;
    append_ascii(path, "\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    path[length] = 0;
    while (search != INVALID_HANDLE_VALUE) {
        const WCHAR *name = found.cFileName;
        bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
        int name_length = lstrlenW(name);
        if (!dots && length + 1 + name_length < LONG_PATH_ROOM) {
            path[length] = '\\';
            lstrcpyW(path + length + 1, name);
            remove_tree(path, length + 1 + name_length);
            path[length] = 0;
        }
        if (!FindNextFileW(search, &found)) {
            FindClose(search);
            search = INVALID_HANDLE_VALUE;
        }
    }
}

// Opens what `path` names without following a link or junction, for
// reading, shared for reading and writing but not for deletion: while the
// handle is open nobody can rename what it holds or put a junction in its
// place, so the path keeps naming what was opened.
static HANDLE hold_in_place(const WCHAR *path) {
    return CreateFileW(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Opens what `path` names to be deleted when the handle is closed: a link
// or junction itself, never what it leads to.
static HANDLE open_for_removal(const WCHAR *path) {
    return CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Removes what `path` names and, when it is a folder rather than a link
// or junction (as the handle that holds it in place says, not a look
// taken before), what it holds.  A read-only file cannot be opened for
// deletion: it loses the attribute and is opened again.
static void remove_tree(WCHAR *path, int length) {
    HANDLE held = hold_in_place(path);
    if (held != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(held, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            remove_contents(path, length);
        CloseHandle(held);
    }
    HANDLE removed = open_for_removal(path);
    if (removed == INVALID_HANDLE_VALUE && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL))
        removed = open_for_removal(path);
    if (removed != INVALID_HANDLE_VALUE) CloseHandle(removed);
}

void remove_temp_folder() {
    if (g.temp_folder[0] == 0) return;
    // The long form, so that paths deeper than 260 characters go too.
    WCHAR path[LONG_PATH_ROOM];
    path[0] = 0;
    append_ascii(path, "\\\\?\\");
    lstrcatW(path, g.temp_folder);
    remove_tree(path, lstrlenW(path));
    log_text(GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? "removed" : "not all removed", g.temp_folder);
    g.temp_folder[0] = 0;
}
