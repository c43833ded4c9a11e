// The program of the run command that the packager had the building tool
// store: the command's first word, a path inside the target folder.  It is
// judged by the rule for entry names, so that Windows takes it for the
// path it reads as (no drive or stream, no climbing "..." or "..", no
// trailing dot or blank), and it is started only when this run wrote it.
#include "placement/entry_name.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/stub_state.h"

void run_command_text(WCHAR *command) { info_text_to_wide(g.run_command, command, PATH_ROOM); }

const WCHAR *take_run_program(const WCHAR *command, WCHAR *program) {
    const WCHAR *p = command;
    WCHAR stop = ' ';
    if (*p == '"') {
        stop = '"';
        ++p;
    }
    int length = 0;
    while (*p != 0 && *p != stop && length < PATH_ROOM - 1) program[length++] = *p++;
    program[length] = 0;
    return *p == '"' ? p + 1 : p;
}

bool run_program_is_sound(const WCHAR *program) {
    unsigned length = (unsigned)lstrlenW(program);
    return length > 0 && entry_name_fault(program, length) == NAME_OK &&
           !entry_names_folder(program, length);
}

// The path as the file system compares it: one kind of separator, case
// folded.
static void comparable_path(const WCHAR *path, WCHAR *out) {
    int length = 0;
    for (; path[length] != 0 && length < PATH_ROOM - 1; ++length)
        out[length] = is_separator(path[length]) ? (WCHAR)'\\' : path[length];
    out[length] = 0;
    CharUpperBuffW(out, (DWORD)length);
}

void begin_run_program_check() {
    g.run_program_written = 0;
    g.run_program_key[0] = 0;
    if (g.run_command[0] == 0) return;
    WCHAR command[PATH_ROOM], program[PATH_ROOM];
    run_command_text(command);
    take_run_program(command, program);
    comparable_path(program, g.run_program_key);
}

bool names_run_program(const WCHAR *name) {
    if (g.run_program_key[0] == 0) return false;
    WCHAR entry[PATH_ROOM];
    comparable_path(name, entry);
    int length = lstrlenW(g.run_program_key);
    return length == lstrlenW(entry) &&
           compare_bytes(g.run_program_key, entry, (DWORD)length * sizeof(WCHAR)) == 0;
}
