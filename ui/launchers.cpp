// Run Tarsel, Help and About.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { COMMAND_BUFFER = 264, REGISTRY_LIMIT = 261, HELP_BUFFER = 1025 };

static const char ARCHIVER_KEY[] = "tarsel\\shell\\open\\command";

static bool shift_held() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

// The registered command up to and including its first blank, followed by
// the quoted own path; a value without a blank is followed by a blank and
// the quoted path.  A command that would not fit is refused rather than
// cut into another command.
static bool build_archiver_command(char *command) {
    LONG size = REGISTRY_LIMIT;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, ARCHIVER_KEY, command, &size) != ERROR_SUCCESS)
        return false;
    char *blank = find_char(command, ' ');
    if (*blank == 0) lstrcatA(command, " ");
    else blank[1] = 0;
    int prefix = lstrlenA(command);
    if (prefix + lstrlenA(g.own_path) + 2 > COMMAND_BUFFER - 1) return false;
    wsprintfA(command + prefix, "\"%s\"", g.own_path);
    // A spanned set without .EXE volumes is opened through its .ZIP file.
    if (g.spanned && !g.exe_volumes) {
        int length = lstrlenA(command);
        copy_bytes(command + length - 4, "zip", 3);
    }
    return true;
}

bool run_archiver() {
    char command[COMMAND_BUFFER];
    if (!shift_held() && build_archiver_command(command))
        return WinExec(command, SW_SHOWNORMAL) > 31;
    MessageBoxA(g.main_window, message_text(27), box_title(), MB_OK);
    return false;
}

void show_help() {
    char text[HELP_BUFFER];
    wsprintfA(text, message_text(38), file_name_part(g.own_path));
    MessageBoxA(g.main_window, text, box_title(), MB_OK);
}

void show_about(HWND owner) { MessageBoxA(owner, message_text(43), box_title(), MB_OK); }
