// The switches of the command tail, and the folder argument among them.
//
// A switch begins with - or /; its word is read in any case.  The folder
// is the first word that is no switch: in double quotes it is what they
// hold, otherwise it runs on, blanks kept, until one of the switches
// follows a blank ("setup.exe /quiet C:\App /log:C:\setup.log"), and the
// switches after it are read as those before it.
#include "crypto/decryption.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { MSG_PASSWORD_FILE_REFUSED = 90 };

static bool is_switch_character(WCHAR c) { return c == '-' || c == '/'; }

// Whether the text starts with the ASCII capitals `upper`, in any case.
static bool starts_with_word(const WCHAR *text, const char *upper) {
    for (; *upper; ++text, ++upper) {
        WCHAR c = *text >= 'a' && *text <= 'z' ? (WCHAR)(*text - 'a' + 'A') : *text;
        if (c != (BYTE)*upper) return false;
    }
    return true;
}

// The word from `word` to `end` is `upper` in any case.
static bool word_is(const WCHAR *word, const WCHAR *end, const char *upper) {
    return end - word == lstrlenA(upper) && starts_with_word(word, upper);
}

// The value of a switch such as /log:FILE, in double quotes when it holds
// blanks: its text and length; returns where the switch ends.
static WCHAR *take_value(WCHAR *from, const WCHAR **value, int *length) {
    WCHAR stop = ' ';
    if (*from == '"') {
        stop = '"';
        ++from;
    }
    WCHAR *end = find_char(from, stop);
    *value = from;
    *length = (int)(end - from);
    return *end == '"' ? end + 1 : end;
}

// Reads the switch whose word begins at `word`; returns where it ends, or
// null when the word is no switch.  `*stop` is set by NOAUTO, which ends
// the reading.
static WCHAR *take_switch(WCHAR *word, Switches *found, bool *stop) {
    WCHAR *end = find_char(word, ' ');
    if (word_is(word, end, "QUIET")) {
        found->quiet = 1;
    } else if (word_is(word, end, "OVERWRITE")) {
        found->overwrite = 1;
    } else if (word_is(word, end, "OVERWRITE:NEWER")) {
        found->overwrite_newer = 1;
    } else if (word_is(word, end, "?") || word_is(word, end, "HELP")) {
        found->help = 1;
    } else if (starts_with_word(word, "LOG:")) {
        end = take_value(word + 4, &found->log_path, &found->log_length);
    } else if (starts_with_word(word, "PASSWORDFILE:")) {
        end = take_value(word + 13, &found->password_file, &found->password_file_length);
    } else if (starts_with_word(word, "PASSWORD:")) {
        end = take_value(word + 9, &found->password, &found->password_length);
    } else if (starts_with_word(word, "NOAUTO")) {
        found->auto_word = 0;
        *stop = true;
    } else if (starts_with_word(word, "AUTO")) {
        found->auto_word = 1;
        found->auto_at = word;
        end = word + 4;
    } else {
        return nullptr;
    }
    return end;
}

// Whether a switch that ends an unquoted folder begins at `p`: one of the
// deployment switches as a word of its own (AUTO alone, not as a prefix).
static bool ends_folder(const WCHAR *p) {
    if (!is_switch_character(*p)) return false;
    const WCHAR *word = p + 1;
    const WCHAR *end = find_char(word, ' ');
    return word_is(word, end, "QUIET") || word_is(word, end, "AUTO") || word_is(word, end, "OVERWRITE") ||
           word_is(word, end, "OVERWRITE:NEWER") || starts_with_word(word, "LOG:") ||
           starts_with_word(word, "PASSWORD:") || starts_with_word(word, "PASSWORDFILE:");
}

// Takes the folder at `p`; returns where what follows it begins.
static WCHAR *take_folder(WCHAR *p, Switches *found) {
    if (*p == '"') {
        found->folder = p + 1;
        WCHAR *end = find_char(p + 1, '"');
        found->folder_length = (int)(end - found->folder);
        return *end == '"' ? end + 1 : end;
    }
    WCHAR *end = p;
    while (*end != 0 && !(end > p && end[-1] == ' ' && ends_folder(end))) ++end;
    WCHAR *last = end;
    while (last > p && last[-1] == ' ' && *end != 0) --last;
    found->folder = p;
    found->folder_length = (int)(last - p);
    return end;
}

static WCHAR *skip_blanks(WCHAR *p) {
    while (*p == ' ') ++p;
    return p;
}

// The switches begin at the first - or / of the tail.  An unknown first
// switch means no options at all, an unknown later one begins the folder,
// and NOAUTO ends the reading.  The AUTO word is a prefix: what follows it
// in the same word is the folder.
void read_switches(WCHAR *tail, Switches *found) {
    fill_bytes(found, 0, sizeof *found);
    found->auto_word = -1;
    WCHAR *p = tail;
    while (*p != 0 && !is_switch_character(*p)) ++p;
    bool first = true, stop = false;
    for (;;) {
        while (is_switch_character(*p)) {
            WCHAR *end = take_switch(p + 1, found, &stop);
            if (stop) return;
            if (!end && first) return;
            if (!end) break;
            first = false;
            p = skip_blanks(end);
        }
        if (first || *p == 0 || found->folder) return;
        p = skip_blanks(take_folder(p, found));
    }
}

// The folder argument into target_folder.  A folder that does not fit is
// refused: a shortened one would be another folder.
static void take_folder_argument(const WCHAR *from, int length) {
    if (length > FOLDER_ROOM - 1) fatal_error(message_text(33));
    copy_bytes(g.target_folder, from, (DWORD)length * sizeof(WCHAR));
    g.target_folder[length] = 0;
    g.folder_from_command_line = 1;
}

void parse_options(WCHAR *tail) {
    Switches found;
    read_switches(tail, &found);
    if (found.auto_word == 0) g.unattended = 0;
    if (found.auto_word == 1) {
        g.unattended = 1;
        // The word is upper-cased as it stands, a folder joined to it too.
        CharUpperBuffW(found.auto_at, (DWORD)(find_char(found.auto_at, ' ') - found.auto_at));
    }
    if (found.quiet) g.quiet = g.unattended = 1;
    if (found.overwrite) g.overwrite_all = 1;
    if (found.overwrite_newer) g.overwrite_newer = 1;
    if (found.folder) take_folder_argument(found.folder, found.folder_length);
}

void hide_password(const WCHAR *tail, const Switches &found, WCHAR *out, int room) {
    int length = lstrlenW(tail);
    int start = found.password ? (int)(found.password - tail) : length;
    int skip = found.password ? found.password_length : 0;
    int used = 0;
    for (int i = 0; i < length && used < room - 1; ++i) {
        if (i == start) {
            static const char hidden[] = "(hidden)";
            for (int k = 0; hidden[k] && used < room - 1; ++k) out[used++] = (WCHAR)hidden[k];
            i += skip - 1;
            continue;
        }
        out[used++] = tail[i];
    }
    out[used] = 0;
}

// A password file's first line in UTF-8 (a byte-order mark left out): as
// many bytes as the password box's 254 characters can take, and the line's
// end.
enum { PASSWORD_FILE_READ = 4 * 254 + 5 };

// The password of the file, as UTF-16 into `typed` (255 units); false when
// the file cannot be read or its first line is empty or no UTF-8.
static bool read_password_file(const WCHAR *path, WCHAR *typed) {
    HFILE file = open_file_for_reading(path, true);
    if (file == HFILE_ERROR) return false;
    char bytes[PASSWORD_FILE_READ + 1];
    int length = (int)_lread(file, bytes, PASSWORD_FILE_READ);
    _lclose(file);
    if (length <= 0 || length == (int)HFILE_ERROR) return false;
    bytes[length] = 0;
    const char *line = bytes;
    if ((BYTE)line[0] == 0xEF && (BYTE)line[1] == 0xBB && (BYTE)line[2] == 0xBF) line += 3;
    int line_length = 0;
    while (line[line_length] != 0 && line[line_length] != '\n' && line[line_length] != '\r') ++line_length;
    int units = line_length > 0 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line, line_length, typed, 254)
                                : 0;
    fill_bytes(bytes, 0, sizeof bytes);
    if (units <= 0) return false;
    typed[units] = 0;
    return true;
}

bool take_given_password(const Switches &found) {
    if (!found.password && !found.password_file) return true;
    WCHAR typed[256];
    bool taken;
    if (found.password_file) {
        WCHAR path[LONG_PATH_ROOM];
        int length = found.password_file_length < LONG_PATH_ROOM ? found.password_file_length : LONG_PATH_ROOM - 1;
        copy_bytes(path, found.password_file, (DWORD)length * sizeof(WCHAR));
        path[length] = 0;
        taken = read_password_file(path, typed) && store_password(typed);
        if (!taken) format_message(MSG_PASSWORD_FILE_REFUSED, path);
    } else {
        // Longer than the password box takes: no user could have typed it.
        int length = found.password_length;
        taken = length > 0 && length <= 254;
        if (taken) {
            copy_bytes(typed, found.password, (DWORD)length * sizeof(WCHAR));
            typed[length] = 0;
            taken = store_password(typed);
        }
        if (!taken) format_message(5);
    }
    fill_bytes(typed, 0, sizeof typed);
    g.password_given = taken;
    return taken;
}
