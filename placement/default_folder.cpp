// The folder first offered: the one given on the command line as it
// stands, else the info header's default folder made into a folder of this
// machine, else the Temp folder.
//
// The default folder may name environment variables (%LOCALAPPDATA%\Foo,
// %ProgramFiles%\Foo), expanded when the file runs; one that is not set is
// refused with its name rather than read as part of a folder's name.  A
// relative folder ("." too) is taken from the self-extractor's own folder,
// wherever the program was started from.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { MSG_VARIABLE_NOT_SET = 91, MSG_PERCENT_LEFT = 93, VARIABLE_NAME_ROOM = 128 };

// The first variable named in the folder that is not set, into `name`;
// false when every one is set.
static bool find_unset_variable(const WCHAR *folder, WCHAR *name) {
    const WCHAR *p = find_char(folder, '%');
    while (*p) {
        const WCHAR *end = find_char(p + 1, '%');
        if (*end == 0) return false;
        int length = (int)(end - p - 1);
        if (length > 0 && length < VARIABLE_NAME_ROOM) {
            copy_bytes(name, p + 1, (DWORD)length * sizeof(WCHAR));
            name[length] = 0;
            WCHAR value[2];
            if (GetEnvironmentVariableW(name, value, 2) == 0) return true;
        }
        p = find_char(end + 1, '%');
    }
    return false;
}

static bool is_relative(const WCHAR *folder) {
    return !is_separator(folder[0]) && !(is_ascii_letter(folder[0]) && folder[1] == ':');
}

// The folder of the own file, a separator and the relative folder, made
// absolute; false when it does not fit.
static bool resolve_against_own_folder(WCHAR *folder) {
    WCHAR joined[LONG_PATH_ROOM];
    lstrcpyW(joined, g.own_path);
    *file_name_part(joined) = 0;
    if (lstrlenW(joined) + lstrlenW(folder) >= LONG_PATH_ROOM) return false;
    lstrcatW(joined, folder);
    DWORD length = GetFullPathNameW(joined, FOLDER_ROOM, folder, nullptr);
    return length > 0 && length < FOLDER_ROOM;
}

// The info header's folder as this machine names it, in target_folder.
static bool resolve_default_folder() {
    WCHAR given[FOLDER_ROOM], name[VARIABLE_NAME_ROOM];
    lstrcpyW(given, g.target_folder);
    if (find_unset_variable(given, name)) {
        format_message(MSG_VARIABLE_NOT_SET, given, name);
        return false;
    }
    DWORD length = ExpandEnvironmentStringsW(given, g.target_folder, FOLDER_ROOM);
    bool expanded = length > 0 && length <= FOLDER_ROOM && *find_char(g.target_folder, '%') == 0;
    if (expanded && is_relative(g.target_folder)) expanded = resolve_against_own_folder(g.target_folder);
    if (!expanded) {
        format_message(MSG_PERCENT_LEFT, given);
        g.target_folder[0] = 0;
    }
    return expanded;
}

bool choose_initial_folder() {
    if (g.target_folder[0] == 0) {
        default_temp_folder(g.target_folder);
        return true;
    }
    if (g.folder_from_command_line) {
        if (g.target_folder[0] == '.' && g.target_folder[1] == 0) get_current_folder(g.target_folder, FOLDER_ROOM);
        return true;
    }
    if (resolve_default_folder()) return true;
    g.target_folder[0] = 0;
    return false;
}
