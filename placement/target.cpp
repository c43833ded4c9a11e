// Where each entry goes: its target path under the unzip-to folder, the
// folders along it, the drive check and the overwrite question.
//
// The walker has refused every name that could lead outside the target
// folder (placement/entry_name.cpp) before anything here runs; folder
// entries and files take the same way from there.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

static void replace_slashes(char *path) {
    for (char *p = path; *p; p = CharNextA(p))
        if (*p == '/') *p = '\\';
}

int build_target_path(int message) {
    if (g.target_folder[0] != 0) {
        char work[PATH_ROOM + 1];
        lstrcpyA(work, g.target_folder);
        append_separator(work);
        const char *name = is_separator((BYTE)g.entry_name[0]) ? g.entry_name + 1 : g.entry_name;
        if (lstrlenA(name) + lstrlenA(work) + 1 > PATH_ROOM - 1) fatal_message(message, g.entry_name);
        lstrcatA(work, name);
        lstrcpyA(g.entry_name, work);
    }
    replace_slashes(g.entry_name);
    return 1;
}

// Reads the folder one character at a time and compares single characters
// only, so the same steps serve a wide-character folder.  A separator
// inside a double-byte character can only split a component in two, never
// make one "." or "..", so it cannot make a folder look like a root.
FolderKind folder_kind(const char *folder) {
    for (const char *p = folder; *p; ++p)
        if (*p == '"') return FOLDER_HAS_QUOTE;
    const char *p = folder;
    if (is_ascii_letter((BYTE)p[0]) && p[1] == ':')
        p += 2;  // "X:" alone is the drive's current folder, its root in a new process
    else if (!is_separator((BYTE)p[0]) || is_separator((BYTE)p[1]))
        return FOLDER_ORDINARY;  // relative, or a network path
    // The depth below the root once "." and ".." are taken into account.
    int depth = 0;
    while (*p) {
        while (is_separator((BYTE)*p)) ++p;
        const char *start = p;
        while (*p && !is_separator((BYTE)*p)) ++p;
        int length = (int)(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (depth > 0) --depth;
        } else {
            ++depth;
        }
    }
    return depth == 0 ? FOLDER_DRIVE_ROOT : FOLDER_ORDINARY;
}

int is_valid_drive(const char *path) {
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

// Past the server and share of a network path, which are never created,
// and past a separator at the start of what follows.
static char *creation_start(char *path) {
    char *p = path;
    if (is_separator((BYTE)p[0]) && is_separator((BYTE)p[1])) {
        p += 2;
        while (*p && !is_separator((BYTE)*p)) p = CharNextA(p);
        if (*p) p = CharNextA(p);
        while (*p && !is_separator((BYTE)*p)) p = CharNextA(p);
    }
    if (is_separator((BYTE)*p)) ++p;
    return p;
}

static bool is_bare_drive(const char *path) {
    return is_ascii_letter((BYTE)path[0]) && path[1] == ':' && path[2] == 0;
}

static char *next_separator(char *p) {
    while (*p && !(is_separator((BYTE)*p) && !is_multibyte_char(p))) p = CharNextA(p);
    return p;
}

// Whether the folder `path` (`length` bytes) is known to exist: it is
// the folder found or made last in this run, or one of the folders above it.
static bool folder_is_known(const char *path, int length) {
    const char *known = g.known_folder;
    if (lstrlenA(known) < length || compare_bytes(known, path, (DWORD)length) != 0) return false;
    return known[length] == 0 || known[length] == '\\';
}

int create_folders() {
    char work[PATH_ROOM + 1];
    lstrcpyA(work, g.entry_name);
    if (is_ascii_letter((BYTE)work[0]) && work[1] == ':' && !is_valid_drive(work)) {
        work[1] = 0;
        fatal_message(45, work);
    }
    char *p = creation_start(work);
    char *end = file_name_part(work);
    while (p < end) {
        p = next_separator(p);
        if (*p == 0) break;
        *p = 0;
        if (!folder_is_known(work, (int)(p - work)) && find_path(work, nullptr) != 0 &&
            !is_bare_drive(work) && create_folder(work) != 0)
            fatal_message(32, work);
        *p = '\\';
        ++p;
    }
    // Every folder up to the last separator exists now; the next entry in
    // the same folder need not ask the file system about any of them.
    if (end > work) {
        end[-1] = 0;
        lstrcpyA(g.known_folder, work);
    }
    return 1;
}

int confirm_overwrite() {
    if (g.overwrite_all) return 1;
    if (find_path(g.entry_name, nullptr) != 0) return 1;
    if (g.keep_all) return 0;
    if (g.meter_visible == 1) update_meter_position();
    lstrcpyA(g.output_path, g.entry_name);
    wsprintfA(g.message_buffer, message_text(16), g.output_path);
    int answer = ask_overwrite(g.message_buffer);
    if (answer == IDCANCEL) fatal_jump(JUMP_CANCELLED);
    // The answers for all files hold until the run ends; the checkbox, read
    // again at the next Unzip, keeps its own meaning.
    if (answer == ID_YES_TO_ALL) g.overwrite_all = 1;
    if (answer == ID_NO_TO_ALL) g.keep_all = 1;
    return answer == IDYES || answer == ID_YES_TO_ALL;
}
