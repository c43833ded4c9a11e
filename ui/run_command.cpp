// The command that the packager had the building tool store: started after
// a successful run, in the target folder.  Its program is the command's
// first word, a path inside the target folder, and is started from there
// by its full name: no other folder is searched, and no extension is
// added.  "{target}" in the rest of the command stands for the target
// folder.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { COMMAND_LINE_ROOM = 1024, MSG_TEMP_INTRO = 74 };

// The introduction line that names the program, and why it was not run.
enum { RUN_INTRO = 57, CANNOT_RUN = 58, NOT_WRITTEN = 59 };
static const char PLACEHOLDER[] = "{target}";

// Appends `text` to `line`, which holds `used` of COMMAND_LINE_ROOM units;
// false when it does not fit.
static bool append_text(WCHAR *line, int &used, const WCHAR *text, int length) {
    if (used + length >= COMMAND_LINE_ROOM) return false;
    copy_bytes(line + used, text, (DWORD)length * sizeof(WCHAR));
    used += length;
    line[used] = 0;
    return true;
}

// The command line: the program's full path in double quotes, then the
// rest of the command with each placeholder replaced by the folder.
static bool build_command_line(WCHAR *line, const WCHAR *path, const WCHAR *rest, const WCHAR *folder) {
    const WCHAR quote[] = {'"', 0};
    int used = 0;
    line[0] = 0;
    if (!append_text(line, used, quote, 1) || !append_text(line, used, path, lstrlenW(path)) ||
        !append_text(line, used, quote, 1))
        return false;
    int placeholder = lstrlenA(PLACEHOLDER);
    while (*rest != 0) {
        bool is_placeholder = starts_with_ascii(rest, PLACEHOLDER);
        const WCHAR *text = is_placeholder ? folder : rest;
        int length = is_placeholder ? lstrlenW(folder) : 1;
        if (!append_text(line, used, text, length)) return false;
        rest += is_placeholder ? placeholder : 1;
    }
    return true;
}

void format_run_intro(const WCHAR *shown_name) {
    WCHAR command[PATH_ROOM], program[PATH_ROOM];
    run_command_text(command);
    take_run_program(command, program);
    if (sfx_config.flags & SFX_TEMP_FOLDER)
        format_message(MSG_TEMP_INTRO, shown_name, program);
    else
        format_message(RUN_INTRO, shown_name, program);
}

static void refuse_to_run(HWND owner, int message, const WCHAR *program) {
    format_message(message, program);
    show_box(owner, g.message_buffer, wide_box_title(), MB_ICONERROR);
    g.exit_code = EXIT_RUN_FAILED;
}

void start_run_command(HWND owner) {
    WCHAR command[PATH_ROOM], program[PATH_ROOM], folder[PATH_ROOM], path[PATH_ROOM];
    WCHAR line[COMMAND_LINE_ROOM];
    run_command_text(command);
    const WCHAR *rest = take_run_program(command, program);
    WCHAR *name_part;
    DWORD length = GetFullPathNameW(g.target_folder, PATH_ROOM, folder, &name_part);
    bool sound = run_program_is_sound(program);
    // A program kept from before the run (not overwritten, or not in the
    // archive at all) is not what the packager shipped.
    if (sound && !g.run_program_written) {
        refuse_to_run(owner, NOT_WRITTEN, program);
        return;
    }
    bool ready = length != 0 && length < PATH_ROOM && sound;
    if (ready) {
        strip_trailing_separator(folder);
        ready = lstrlenW(folder) + 1 + lstrlenW(program) < PATH_ROOM;
    }
    if (ready) {
        lstrcpyW(path, folder);
        append_separator(path);
        lstrcatW(path, program);
        ready = build_command_line(line, path, rest, folder);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!ready || !CreateProcessW(path, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &started)) {
        refuse_to_run(owner, CANNOT_RUN, program);
        return;
    }
    CloseHandle(started.hThread);
    log_text("run", line);
    // The private folder is removed only once the command has ended.
    if (g.unattended || g.temp_folder[0])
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
