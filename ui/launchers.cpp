// Run Tarsel, Help and About.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { COMMAND_BUFFER = LONG_PATH_ROOM + 264, REGISTRY_LIMIT = 261 };

static const char ARCHIVER_KEY[] = "tarsel\\shell\\open\\command";

static bool shift_held() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

// The registered archiver's command, read through the registry library,
// which is loaded from the system folder only when it is needed.
static bool read_archiver_command(WCHAR *command) {
    typedef LONG(WINAPI * QueryValueFn)(HKEY, LPCWSTR, LPWSTR, PLONG);
    HMODULE registry = load_system_library("advapi32.dll");
    if (!registry) return false;
    QueryValueFn query_value = (QueryValueFn)GetProcAddress(registry, "RegQueryValueW");
    WCHAR key[sizeof ARCHIVER_KEY] = {0};
    append_ascii(key, ARCHIVER_KEY);
    LONG size = REGISTRY_LIMIT * sizeof(WCHAR);
    bool found = query_value && query_value(HKEY_CLASSES_ROOT, key, command, &size) == ERROR_SUCCESS;
    FreeLibrary(registry);
    return found;
}

// The registered command up to and including its first blank, followed by
// the quoted own path; a value without a blank is followed by a blank and
// the quoted path.  A command that would not fit is refused rather than
// cut into another command.
static bool build_archiver_command(WCHAR *command) {
    if (!read_archiver_command(command)) return false;
    WCHAR *blank = find_char(command, ' ');
    if (*blank == 0) append_ascii(command, " ");
    else blank[1] = 0;
    if (lstrlenW(command) + lstrlenW(g.own_path) + 2 > COMMAND_BUFFER - 1) return false;
    append_ascii(command, "\"");
    lstrcatW(command, g.own_path);
    append_ascii(command, "\"");
    // A spanned set without .EXE volumes is opened through its .ZIP file.
    if (g.spanned && !g.exe_volumes) {
        WCHAR *extension = command + lstrlenW(command) - 4;
        extension[0] = 'z', extension[1] = 'i', extension[2] = 'p';
    }
    return true;
}

// Starts the command as WinExec would, but with a command line that can
// hold any name.
static bool start_command(WCHAR *command) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool run_archiver() {
    WCHAR command[COMMAND_BUFFER];
    if (!shift_held() && build_archiver_command(command)) return start_command(command);
    format_message(27);
    MessageBoxW(g.main_window, g.message_buffer, wide_box_title(), MB_OK);
    return false;
}

void show_help() {
    format_message(38, file_name_part(g.own_path));
    MessageBoxW(g.main_window, g.message_buffer, wide_box_title(), MB_OK);
}

void show_about(HWND owner) {
    format_message(43);
    MessageBoxW(owner, g.message_buffer, wide_box_title(), MB_OK);
}
