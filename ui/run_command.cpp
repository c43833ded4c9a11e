// The command that the packager had the building tool store: started after
// a successful run, in the target folder.  Its program is the command's
// first word, a path inside the target folder, and is started from there
// by its full name: no other folder is searched, and no extension is
// added.  "{target}" in the rest of the command stands for the target
// folder.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { COMMAND_LINE_ROOM = 1024, EXIT_NOT_STARTED = 2 };

static const char RUN_INTRO[] =
    "To unzip all files in %s to the specified folder and then run %s press the Unzip button.";
static const char CANNOT_RUN[] = "%s could not be run from the folder it was unzipped to.";
static const char PLACEHOLDER[] = "{target}";

// Copies the command's first word, without its double quotes, into
// `program` (PATH_ROOM); returns where the rest of the command begins.
static const char *take_program(char *program) {
    const char *p = g.run_command;
    char stop = ' ';
    if (*p == '"') {
        stop = '"';
        ++p;
    }
    int length = 0;
    while (*p != 0 && *p != stop && length < PATH_ROOM - 1) program[length++] = *p++;
    program[length] = 0;
    return *p == '"' ? p + 1 : p;
}

// A relative path that stays inside the folder it is taken from: no drive,
// no leading separator, no ".." part (and no ':' at all, which would name
// a drive or a stream).
static bool stays_inside(const char *program) {
    if (*program == 0 || is_separator((unsigned char)*program)) return false;
    if (find_char(program, ':')[0] != 0) return false;
    const char *part = program;
    for (;;) {
        const char *end = part;
        while (*end != 0 && !is_separator((unsigned char)*end)) end = CharNextA(end);
        if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
        if (*end == 0) return true;
        part = end + 1;
    }
}

// Appends `text` to `line`, which holds `used` of COMMAND_LINE_ROOM bytes;
// false when it does not fit.
static bool append_text(char *line, int &used, const char *text, int length) {
    if (used + length >= COMMAND_LINE_ROOM) return false;
    copy_bytes(line + used, text, length);
    used += length;
    line[used] = 0;
    return true;
}

// The command line: the program's full path in double quotes, then the
// rest of the command with each placeholder replaced by the folder.
static bool build_command_line(char *line, const char *path, const char *rest, const char *folder) {
    int used = 0;
    line[0] = 0;
    if (!append_text(line, used, "\"", 1) || !append_text(line, used, path, lstrlenA(path)) ||
        !append_text(line, used, "\"", 1))
        return false;
    int placeholder = lstrlenA(PLACEHOLDER);
    while (*rest != 0) {
        bool is_placeholder = compare_bytes(rest, PLACEHOLDER, placeholder) == 0;
        const char *text = is_placeholder ? folder : rest;
        int length = is_placeholder ? lstrlenA(folder) : 1;
        if (!append_text(line, used, text, length)) return false;
        rest += is_placeholder ? placeholder : 1;
    }
    return true;
}

void format_run_intro(char *buffer, const char *shown_name) {
    char program[PATH_ROOM];
    take_program(program);
    wsprintfA(buffer, RUN_INTRO, shown_name, program);
}

void start_run_command(HWND owner) {
    char program[PATH_ROOM], folder[PATH_ROOM], path[PATH_ROOM], line[COMMAND_LINE_ROOM];
    const char *rest = take_program(program);
    char *name_part;
    DWORD length = GetFullPathNameA(g.target_folder, PATH_ROOM, folder, &name_part);
    bool ready = length != 0 && length < PATH_ROOM && stays_inside(program);
    if (ready) {
        strip_trailing_separator(folder);
        ready = lstrlenA(folder) + 1 + lstrlenA(program) < PATH_ROOM;
    }
    if (ready) {
        lstrcpyA(path, folder);
        append_separator(path);
        lstrcatA(path, program);
        ready = build_command_line(line, path, rest, folder);
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!ready || !CreateProcessA(path, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &started)) {
        wsprintfA(g.message_buffer, CANNOT_RUN, program);
        MessageBoxA(owner, g.message_buffer, box_title(), MB_ICONERROR);
        g.exit_code = EXIT_NOT_STARTED;
        return;
    }
    CloseHandle(started.hThread);
    if (g.unattended)
        g.run_process = started.hProcess;
    else
        CloseHandle(started.hProcess);
}

int wait_for_run_command() {
    WaitForSingleObject(g.run_process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(g.run_process, &code);
    CloseHandle(g.run_process);
    g.run_process = nullptr;
    return (int)code;
}
