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

static void replace_slashes(WCHAR *path) {
    for (WCHAR *p = path; *p; ++p)
        if (*p == '/') *p = '\\';
}

// A path of MAX_PATH characters or more is reached through the \\?\ form
// (\\?\UNC\ for a network path), which the system takes as it is: the
// path is made absolute and normalised first, as the system would have
// done.  One that does not fit even so fails with `message`.
static void use_long_path_form(int message) {
    if (starts_with_ascii(g.entry_name, "\\\\?\\")) return;
    WCHAR full[LONG_PATH_ROOM];
    DWORD length = GetFullPathNameW(g.entry_name, LONG_PATH_ROOM, full, nullptr);
    bool network = starts_with_ascii(full, "\\\\");
    if (length == 0 || length + 8 > LONG_PATH_ROOM - 1) fatal_message(message, g.entry_name);
    g.entry_name[0] = 0;
    append_ascii(g.entry_name, network ? "\\\\?\\UNC" : "\\\\?\\");
    lstrcatW(g.entry_name, network ? full + 1 : full);
}

int build_target_path(int message) {
    if (g.target_folder[0] != 0) {
        WCHAR work[LONG_PATH_ROOM];
        lstrcpyW(work, g.target_folder);
        append_separator(work);
        if (lstrlenW(g.entry_name) + lstrlenW(work) > LONG_PATH_ROOM - 1) fatal_message(message, g.entry_name);
        lstrcatW(work, g.entry_name);
        lstrcpyW(g.entry_name, work);
    }
    replace_slashes(g.entry_name);
    if (lstrlenW(g.entry_name) >= MAX_PATH) use_long_path_form(message);
    return 1;
}

// Past `count` components of a path and the separators after each.
static const WCHAR *past_components(const WCHAR *p, int count) {
    for (int i = 0; i < count; ++i) {
        while (*p && !is_separator(*p)) ++p;
        while (is_separator(*p)) ++p;
    }
    return p;
}

static bool names_component(const WCHAR *p, const char *upper) {
    for (; *upper; ++p, ++upper) {
        WCHAR c = *p >= 'a' && *p <= 'z' ? (WCHAR)(*p - 'a' + 'A') : *p;
        if (c != (BYTE)*upper) return false;
    }
    return *p == 0 || is_separator(*p);
}

// Where the part of an absolute folder below its root begins: after a
// drive ("X:"; alone it is the drive's current folder, its root in a new
// process), a leading separator, a network share (\\server\share), or a
// device path's volume (\\?\ and \\.\ before a drive, UNC\server\share,
// GLOBALROOT\Device\NAME or a volume's name); null for a relative folder.
static const WCHAR *below_root(const WCHAR *p) {
    if (is_ascii_letter(p[0]) && p[1] == ':') return p + 2;
    if (!is_separator(p[0])) return nullptr;
    if (!is_separator(p[1])) return p;
    if ((p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
        p += 4;
        if (is_ascii_letter(p[0]) && p[1] == ':') return p + 2;
        if (names_component(p, "UNC")) return past_components(p, 3);
        if (names_component(p, "GLOBALROOT")) return past_components(p, 3);
        return past_components(p, 1);
    }
    return past_components(p + 2, 2);
}

// Reads the folder one character at a time: "." and ".." count as steps
// down and up, so "Q:\x\.." is a root too.
FolderKind folder_kind(const WCHAR *folder) {
    for (const WCHAR *p = folder; *p; ++p)
        if (*p == '"') return FOLDER_HAS_QUOTE;
    const WCHAR *p = below_root(folder);
    if (!p) return FOLDER_ORDINARY;
    // The depth below the root once "." and ".." are taken into account.
    int depth = 0;
    while (*p) {
        while (is_separator(*p)) ++p;
        const WCHAR *start = p;
        while (*p && !is_separator(*p)) ++p;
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

int is_valid_drive(const WCHAR *path) {
    WCHAR root[4] = {path[0], ':', '\\', 0};
    return GetDriveTypeW(root) > DRIVE_NO_ROOT_DIR;
}

// Past the \\?\ prefix of a long path; a network one's "UNC" is left
// standing for the server's two separators.
static WCHAR *past_long_prefix(WCHAR *path) {
    return starts_with_ascii(path, "\\\\?\\") ? path + 4 : path;
}

// Past the server and share of a network path (\\server\share, or
// UNC\server\share after a long path's prefix), which are never
// created, and past a separator at the start of what follows.
static WCHAR *creation_start(WCHAR *path, bool long_form) {
    WCHAR *p = path;
    bool network = long_form ? starts_with_ascii(p, "UNC\\") : is_separator(p[0]) && is_separator(p[1]);
    if (network) {
        p += long_form ? 4 : 2;
        while (*p && !is_separator(*p)) ++p;
        if (*p) ++p;
        while (*p && !is_separator(*p)) ++p;
    }
    if (is_separator(*p)) ++p;
    return p;
}

static bool is_bare_drive(const WCHAR *path) {
    return is_ascii_letter(path[0]) && path[1] == ':' && path[2] == 0;
}

static WCHAR *next_separator(WCHAR *p) {
    while (*p && !is_separator(*p)) ++p;
    return p;
}

// Whether the folder `path` (`length` units) is known to exist: it is
// the folder found or made last in this run, or one of the folders above it.
static bool folder_is_known(const WCHAR *path, int length) {
    const WCHAR *known = g.known_folder;
    if (lstrlenW(known) < length || compare_bytes(known, path, (DWORD)length * sizeof(WCHAR)) != 0) return false;
    return known[length] == 0 || known[length] == '\\';
}

enum { THROUGH_LINK = 56 };

// A link, junction or mount point inside the target folder would carry
// what is written through it to another place: the run ends, naming it.
// The folder the user chose may be one (a redirected Documents folder).
static void refuse_reparse_point(const WCHAR *path, DWORD attributes) {
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    format_message(THROUGH_LINK, path);
    fatal_buffered_message(EXIT_FOLDER);
}

// Message 63: the entry's path, and the name the file system keeps for
// what that path reached.
enum { MSG_SHORT_NAME_REACHED = 63 };

// Whether two names are one on Windows: alike but for case.
static bool same_name(const WCHAR *a, const WCHAR *b) {
    int length = lstrlenW(a);
    if (length != lstrlenW(b) || length >= MAX_PATH) return false;
    WCHAR upper_a[MAX_PATH], upper_b[MAX_PATH];
    copy_bytes(upper_a, a, (DWORD)length * sizeof(WCHAR));
    copy_bytes(upper_b, b, (DWORD)length * sizeof(WCHAR));
    CharUpperBuffW(upper_a, (DWORD)length);
    CharUpperBuffW(upper_b, (DWORD)length);
    return compare_bytes(upper_a, upper_b, (DWORD)length * sizeof(WCHAR)) == 0;
}

// A path that exists but whose last component is not the name that the
// file system keeps for it reached another file or folder through its
// short (8.3) name, LONGFI~1.TXT for longfilename.txt: the run ends,
// naming both, before anything is written there or entered.
static void refuse_short_name_alias(const WCHAR *path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FindClose(search);
    if (same_name(found.cFileName, file_name_part(path))) return;
    format_message(MSG_SHORT_NAME_REACHED, path, found.cFileName);
    fatal_buffered_message();
}

// The folders that the run creates are noted, so that a run that fails
// leaves none of them behind empty (remove_created_folders).
static void note_created_folder(const WCHAR *path) {
    int length = lstrlenW(path) + 1;
    if (g.created_length + length > CREATED_FOLDERS_ROOM) return;
    copy_bytes(g.created_folders + g.created_length, path, (DWORD)length * sizeof(WCHAR));
    g.created_length += length;
}

// Last made, first removed: a folder's subfolders go before it.  One that
// holds files (written before the run failed) stays.
void remove_created_folders() {
    int end = g.created_length;
    while (end > 0) {
        int start = end - 1;
        while (start > 0 && g.created_folders[start - 1] != 0) --start;
        RemoveDirectoryW(g.created_folders + start);
        end = start;
    }
    g.created_length = 0;
}

int create_folders() {
    WCHAR work[LONG_PATH_ROOM];
    lstrcpyW(work, g.entry_name);
    // The entry's own part of the path (its name, still in output_path)
    // lies inside the target folder.
    const WCHAR *inside = work + lstrlenW(work) - lstrlenW(g.output_path);
    WCHAR *local = past_long_prefix(work);
    bool long_form = local != work;
    // The drive of the folder known from the last entry is there: asking
    // the system about a drive costs as much as the rest of an entry.
    if (is_ascii_letter(local[0]) && local[1] == ':' && !folder_is_known(work, (int)(local - work) + 2) &&
        !is_valid_drive(local)) {
        local[1] = 0;
        fatal_message(45, local);
    }
    WCHAR *p = creation_start(local, long_form);
    WCHAR *end = file_name_part(work);
    while (p < end) {
        p = next_separator(p);
        if (*p == 0) break;
        *p = 0;
        if (!folder_is_known(work, (int)(p - work)) && !is_bare_drive(local)) {
            DWORD attributes = GetFileAttributesW(work);
            if (p > inside) refuse_reparse_point(work, attributes);
            if (p > inside && attributes != INVALID_FILE_ATTRIBUTES) refuse_short_name_alias(work);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (create_folder(work) != 0) fatal_message(32, work);
                note_created_folder(work);
            }
        }
        *p = '\\';
        ++p;
    }
    // Every folder up to the last separator exists now; the next entry in
    // the same folder need not ask the file system about any of them.
    if (end > work) {
        end[-1] = 0;
        lstrcpyW(g.known_folder, work);
    }
    return 1;
}

// Whether the entry's time stamp, as it would be applied, is later than
// the existing file's last write.  A file whose time cannot be read is
// replaced.
static bool entry_is_newer() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(g.entry_name, &found);
    if (search == INVALID_HANDLE_VALUE) return true;
    FindClose(search);
    FILETIME local, entry;
    if (!DosDateTimeToFileTime(g.local_header.mod_date, g.local_header.mod_time, &local) ||
        !LocalFileTimeToFileTime(&local, &entry))
        return true;
    const FILETIME &existing = found.ftLastWriteTime;
    if (entry.dwHighDateTime != existing.dwHighDateTime) return entry.dwHighDateTime > existing.dwHighDateTime;
    return entry.dwLowDateTime > existing.dwLowDateTime;
}

// The target is looked at once: what is found serves the question and,
// in create_output_file, the choice between writing in place and writing
// a replacement.
int confirm_overwrite() {
    g.target_attributes = GetFileAttributesW(g.entry_name);
    refuse_reparse_point(g.entry_name, g.target_attributes);
    if (g.target_attributes != INVALID_FILE_ATTRIBUTES) refuse_short_name_alias(g.entry_name);
    if (g.target_attributes == INVALID_FILE_ATTRIBUTES) return OVERWRITE_YES;
    if (g.overwrite_newer) return entry_is_newer() ? OVERWRITE_YES : OVERWRITE_NOT_NEWER;
    if (g.overwrite_all) return 1;
    if (g.keep_all) return 0;
    if (g.meter_visible == 1) update_meter_position();
    lstrcpyW(g.output_path, g.entry_name);
    format_message(16, g.output_path);
    int answer = ask_overwrite(g.message_buffer);
    if (answer == IDCANCEL) fatal_jump(JUMP_CANCELLED);
    // The target may have changed while the question was up.
    g.target_attributes = GetFileAttributesW(g.entry_name);
    refuse_reparse_point(g.entry_name, g.target_attributes);
    // The answers for all files hold until the run ends; the checkbox, read
    // again at the next Unzip, keeps its own meaning.
    if (answer == ID_YES_TO_ALL) g.overwrite_all = 1;
    if (answer == ID_NO_TO_ALL) g.keep_all = 1;
    return answer == IDYES || answer == ID_YES_TO_ALL;
}
