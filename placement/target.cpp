// Where each entry goes: its target path under the unzip-to folder, the
// folders along it, the drive check and the overwrite question.
//
// Nothing is ever written outside the target folder: a name with a ':'
// (a drive prefix or a stream name) or with a component made only of dots
// and spaces that holds two or more dots ("..", "...", ".. ", which the
// system all takes as a step up) is refused before anything is created.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

// A component of dots and spaces with at least two dots climbs out.
static bool component_climbs(const char *start, const char *end) {
    int dots = 0;
    for (const char *p = start; p < end; ++p) {
        if (*p == '.')
            ++dots;
        else if (*p != ' ')
            return false;
    }
    return dots >= 2;
}

bool name_leaves_target(const char *name) {
    const char *component = name;
    for (const char *p = name;; p = CharNextA(p)) {
        bool single = !is_multibyte_char(p);
        if (single && *p == ':') return true;
        if (*p == 0 || (single && is_separator((BYTE)*p))) {
            if (component_climbs(component, p)) return true;
            if (*p == 0) return false;
            component = p + 1;
        }
    }
}

static void replace_slashes(char *path) {
    for (char *p = path; *p; p = CharNextA(p))
        if (*p == '/') *p = '\\';
}

int build_target_path() {
    if (name_leaves_target(g.entry_name)) fatal_message(28, g.entry_name);
    if (g.target_folder[0] != 0) {
        char work[PATH_ROOM + 1];
        lstrcpyA(work, g.target_folder);
        append_separator(work);
        const char *name = is_separator((BYTE)g.entry_name[0]) ? g.entry_name + 1 : g.entry_name;
        if (lstrlenA(name) + lstrlenA(work) + 1 > PATH_ROOM - 1) fatal_message(28, g.entry_name);
        lstrcatA(work, name);
        lstrcpyA(g.entry_name, work);
    }
    replace_slashes(g.entry_name);
    return 1;
}

int is_valid_drive(const char *path) {
    char root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR;
}

static bool ends_in_separator(const char *path) {
    const char *last = find_last_char(path);
    return last && is_separator((BYTE)*last) && !is_multibyte_char(last);
}

// The path to create folders along: a file's target path as it is, or for
// a folder entry the target folder joined with the entry's name.
static void compose_folder_path(char *work) {
    if (!ends_in_separator(g.entry_name)) {
        lstrcpyA(work, g.entry_name);
        return;
    }
    if (name_leaves_target(g.entry_name)) fatal_message(32, g.entry_name);
    lstrcpyA(work, g.target_folder);
    if (work[0] != 0 && !ends_in_separator(work)) lstrcatA(work, "\\");
    if (lstrlenA(g.entry_name) + lstrlenA(work) + 1 > PATH_ROOM - 1) fatal_message(32, g.entry_name);
    lstrcatA(work, g.entry_name);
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

int create_folders() {
    char work[PATH_ROOM + 1];
    compose_folder_path(work);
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
        if (find_path(work, nullptr) != 0 && !is_bare_drive(work) && create_folder(work) != 0)
            fatal_message(32, work);
        *p = '\\';
        ++p;
    }
    return 1;
}

int confirm_overwrite() {
    if (g.overwrite_all) return 1;
    if (find_path(g.entry_name, nullptr) != 0) return 1;
    if (g.meter_visible == 1) update_meter_position();
    lstrcpyA(g.output_path, g.entry_name);
    wsprintfA(g.message_buffer, message_text(16), g.output_path);
    int answer = MessageBoxA(g.main_window, g.message_buffer, TITLE, MB_YESNOCANCEL);
    if (answer == IDCANCEL) fatal_jump(JUMP_CANCELLED);
    return answer == IDYES;
}
