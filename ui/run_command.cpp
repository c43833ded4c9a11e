// The command that the packager had the building tool store: started after
// a successful run, in the target folder.  Its program is the command's
// first word, a path inside the target folder, and is started from there
// by its full name: no other folder is searched, and no extension is
// added.  "{target}" in the rest of the command stands for the target
// folder.  A program (.exe, .com, .bat, .cmd) is started itself, an
// installer package (.msi) by msiexec, any other file is opened by the
// program that Windows associates with its type.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

#include <shellapi.h>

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

// The command line: `before` (the installer's program and switch, or
// nothing), the program's full path in double quotes, then the rest of the
// command with each placeholder replaced by the folder.
static bool build_command_line(WCHAR *line, const WCHAR *path, const WCHAR *rest, const WCHAR *folder,
                               const WCHAR *before) {
    const WCHAR quote[] = {'"', 0};
    int used = 0;
    line[0] = 0;
    if (before && !append_text(line, used, before, lstrlenW(before))) return false;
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

// Whether the name ends in the ASCII extension `dot_extension`, in any case.
static bool has_extension(const WCHAR *name, const char *dot_extension) {
    int length = lstrlenW(name), extension = lstrlenA(dot_extension);
    if (length <= extension) return false;
    const WCHAR *p = name + length - extension;
    for (int i = 0; i < extension; ++i) {
        WCHAR c = p[i] >= 'A' && p[i] <= 'Z' ? (WCHAR)(p[i] - 'A' + 'a') : p[i];
        if (c != (BYTE)dot_extension[i]) return false;
    }
    return true;
}

RunWay run_way(const WCHAR *program) {
    static const char *const programs[] = {".exe", ".com", ".bat", ".cmd"};
    for (const char *extension : programs)
        if (has_extension(program, extension)) return RUN_PROGRAM;
    return has_extension(program, ".msi") ? RUN_INSTALLER : RUN_DOCUMENT;
}

// A program or an installer, started by CreateProcess: `path` with the
// command line `line`, in `folder`; null when it could not be started.
static HANDLE create_process(const WCHAR *path, WCHAR *line, const WCHAR *folder) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(path, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &started)) return nullptr;
    CloseHandle(started.hThread);
    return started.hProcess;
}

// An installer package goes to msiexec from the system folder:
// msiexec /i "PATH" and the rest of the command (/qn, properties).
static HANDLE start_installer(const WCHAR *path, const WCHAR *rest, const WCHAR *folder, WCHAR *line) {
    WCHAR msiexec[PATH_ROOM + 16];
    UINT length = GetSystemDirectoryW(msiexec, PATH_ROOM);
    if (length == 0 || length >= PATH_ROOM) return nullptr;
    append_ascii(msiexec, "\\msiexec.exe");
    WCHAR quoted[LONG_PATH_ROOM + 8];
    quoted[0] = 0;
    append_ascii(quoted, "\"");
    lstrcatW(quoted, msiexec);
    append_ascii(quoted, "\" /i ");
    if (!build_command_line(line, path, rest, folder, quoted)) return nullptr;
    return create_process(msiexec, line, folder);
}

typedef BOOL(WINAPI *ShellExecuteExFn)(SHELLEXECUTEINFOW *);

// A document is opened by the program that Windows associates with its
// type (verb open); the handle is null when that program cannot be waited
// for (one already running took the document).  False when nothing opened it.
static bool open_document(const WCHAR *path, const WCHAR *rest, const WCHAR *folder, HANDLE *process) {
    HMODULE shell = load_system_library("shell32.dll");
    ShellExecuteExFn execute = shell ? (ShellExecuteExFn)GetProcAddress(shell, "ShellExecuteExW") : nullptr;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    WCHAR verb[8] = {0};
    append_ascii(verb, "open");
    info.lpVerb = verb;
    info.lpFile = path;
    info.lpParameters = *rest ? rest : nullptr;
    info.lpDirectory = folder;
    info.nShow = SW_SHOWNORMAL;
    bool opened = execute && execute(&info);
    *process = opened ? info.hProcess : nullptr;
    if (shell) FreeLibrary(shell);
    return opened;
}

// A process's current folder must be shorter than MAX_PATH; a deeper
// folder is given in its short (8.3) form, which names the same folder.
// Windows reads a path that long only in the \\?\ form; Wine reads only the
// plain one.
static bool fit_current_folder(WCHAR *folder) {
    enum { CURRENT_FOLDER_MOST = MAX_PATH - 2 };
    if (lstrlenW(folder) < CURRENT_FOLDER_MOST) return true;
    static WCHAR given[LONG_PATH_ROOM + 8];
    given[0] = 0;
    append_ascii(given, "\\\\?\\");
    lstrcatW(given, folder);
    DWORD length = GetShortPathNameW(given + 4, folder, LONG_PATH_ROOM);
    if (length == 0 || length >= LONG_PATH_ROOM) length = GetShortPathNameW(given, folder, LONG_PATH_ROOM);
    if (length == 0 || length >= LONG_PATH_ROOM) return false;
    // Without the prefix again: a current folder is given plainly.
    if (starts_with_ascii(folder, "\\\\?\\"))
        copy_bytes(folder, folder + 4, (DWORD)(lstrlenW(folder) - 3) * sizeof(WCHAR));
    return lstrlenW(folder) < CURRENT_FOLDER_MOST;
}

void start_run_command(HWND owner) {
    WCHAR command[PATH_ROOM], program[PATH_ROOM];
    static WCHAR folder[LONG_PATH_ROOM], path[LONG_PATH_ROOM], line[COMMAND_LINE_ROOM];
    run_command_text(command);
    const WCHAR *rest = take_run_program(command, program);
    DWORD length = GetFullPathNameW(g.target_folder, LONG_PATH_ROOM, folder, nullptr);
    bool sound = run_program_is_sound(program);
    // A program kept from before the run (not overwritten, or not in the
    // archive at all) is not what the packager shipped.
    if (sound && !g.run_program_written) {
        refuse_to_run(owner, NOT_WRITTEN, program);
        return;
    }
    bool ready = length != 0 && length < LONG_PATH_ROOM && sound;
    if (ready) {
        strip_trailing_separator(folder);
        ready = lstrlenW(folder) + 1 + lstrlenW(program) < LONG_PATH_ROOM;
    }
    if (ready) {
        lstrcpyW(path, folder);
        append_separator(path);
        lstrcatW(path, program);
        ready = fit_current_folder(folder);
    }
    HANDLE process = nullptr;
    RunWay way = run_way(program);
    if (ready && way == RUN_PROGRAM) {
        ready = build_command_line(line, path, rest, folder, nullptr);
        process = ready ? create_process(path, line, folder) : nullptr;
        ready = process != nullptr;
    } else if (ready && way == RUN_INSTALLER) {
        process = start_installer(path, rest, folder, line);
        ready = process != nullptr;
    } else if (ready) {
        ready = build_command_line(line, path, rest, folder, nullptr) && open_document(path, rest, folder, &process);
    }
    if (!ready) {
        refuse_to_run(owner, CANNOT_RUN, program);
        return;
    }
    log_text("run", line);
    if (!process) return;
    // The private folder is removed only once the command has ended.
    if (g.unattended || g.temp_folder[0] || (sfx_config.flags & SFX_WAIT_FOR_RUN))
        g.run_process = process;
    else
        CloseHandle(process);
}

int wait_for_run_command() {
    WaitForSingleObject(g.run_process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(g.run_process, &code);
    CloseHandle(g.run_process);
    g.run_process = nullptr;
    return (int)code;
}
