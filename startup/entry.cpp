// The process entry, start-up in its fixed order, the command line and
// shutdown.
//
// The exit code tells a calling script what happened (the EXIT_ codes of
// startup/startup.h): each failure sets its own, a completed run sets 0,
// or 6 when it kept existing files, and a run that started the packager's
// run command and waits for it ends with that command's exit code.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { LOAD_LIBRARY_SEARCH_SYSTEM32_FLAG = 0x800 };
enum { DIALOG_TEMPLATE_BLOCK = 1024 };
enum { MSG_USAGE = 70, MSG_LOG_REFUSED = 72 };
// In columns of the box's font, a wide (CJK) character taking two: a box
// in Japanese is about forty wide.
enum { SYNOPSIS_WIDTH = 36, WIDE_CHARACTERS = 0x1100 };

// BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT
enum { SAFE_SEARCH_PERMANENTLY = 0x0001 | 0x8000 };

// A self-extracting file usually runs from a downloads folder, where a DLL
// with a system library's name may have been left.  Libraries are looked
// for in the system folder only, where the system supports saying so, and
// the search path puts the current folder after the system's, for good.
// Both calls are looked up, so that the stub starts where they are missing.
static void restrict_library_search() {
    typedef BOOL(WINAPI * SetDirectoriesFn)(DWORD);
    typedef BOOL(WINAPI * SetSearchModeFn)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    SetDirectoriesFn set_directories = (SetDirectoriesFn)GetProcAddress(kernel, "SetDefaultDllDirectories");
    g.library_search_restricted = set_directories && set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32_FLAG);
    SetSearchModeFn set_search_mode = (SetSearchModeFn)GetProcAddress(kernel, "SetSearchPathMode");
    if (set_search_mode) set_search_mode(SAFE_SEARCH_PERMANENTLY);
}

// The stub imports only KERNEL32 and the known DLLs USER32, GDI32 and
// msvcrt, which the system never searches for; every other library is
// loaded here, after the search is restricted: by its name from the system
// folder (the manifest's version of the common controls comes from the
// side-by-side store as before), or where the system cannot restrict the
// search, by its full path there.
HMODULE load_system_library(const char *name) {
    if (g.library_search_restricted) {
        WCHAR wide_name[16] = {0};
        append_ascii(wide_name, name);
        return LoadLibraryExW(wide_name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32_FLAG);
    }
    char path[PATH_ROOM + 16];
    UINT length = GetSystemDirectoryA(path, PATH_ROOM);
    if (length == 0 || length >= PATH_ROOM) return nullptr;
    lstrcatA(path, "\\");
    lstrcatA(path, name);
    return LoadLibraryA(path);
}

static void start_common_controls() {
    typedef void(WINAPI * InitFn)();
    HMODULE controls = load_system_library("comctl32.dll");
    InitFn init = controls ? (InitFn)GetProcAddress(controls, "InitCommonControls") : nullptr;
    if (init) init();
}

// The command line after the program name.  The name ends at the next
// double quote when the line begins with one, else at the next blank;
// blanks after a closing quote are kept.
const WCHAR *command_tail(const WCHAR *line) {
    if (*line == 0) return line;
    WCHAR end = *line == '"' ? '"' : ' ';
    const WCHAR *p = line + 1;
    while (*p != 0 && *p != end) ++p;
    if (*p == end) ++p;
    return p;
}

extern "C" void WINAPI stub_entry() {
    restrict_library_search();
    const WCHAR *tail = command_tail(GetCommandLineW());
    ExitProcess((UINT)wWinMain(GetModuleHandleA(nullptr), 0, (LPWSTR)tail, 0));
}

void use_long_file_name(WCHAR *path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    WCHAR *name = file_name_part(path);
    if ((name - path) + lstrlenW(found.cFileName) < LONG_PATH_ROOM) lstrcpyW(name, found.cFileName);
    FindClose(search);
}

void release_buffers() {
    if (g.window) LocalFree(g.window);
    if (g.input_buffer) LocalFree(g.input_buffer);
    if (g.output_buffer) LocalFree(g.output_buffer);
    g.window = g.input_buffer = g.output_buffer = nullptr;
    if (g.crc_slices) LocalFree(g.crc_slices);
    g.crc_slices = nullptr;
    release_lzma_memory();
    if (g.archive_file != 0 && g.archive_file != HFILE_ERROR) _lclose(g.archive_file);
    g.archive_file = 0;
    if (g.output_file != 0 && g.output_file != HFILE_ERROR) _lclose(g.output_file);
    g.output_file = 0;
}

static void free_global(void *address) {
    if (!address) return;
    HGLOBAL handle = GlobalHandle(address);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

static char *allocate_global(DWORD size) {
    HGLOBAL handle = GlobalAlloc(GMEM_ZEROINIT, size);
    return handle ? (char *)GlobalLock(handle) : nullptr;
}

static void make_program_folder_current() {
    WCHAR folder[LONG_PATH_ROOM];
    DWORD length = GetModuleFileNameW(nullptr, folder, LONG_PATH_ROOM);
    if (length == 0 || length >= LONG_PATH_ROOM) return;
    WCHAR *separator = find_last_separator(folder);
    if (separator) *separator = 0;
    SetCurrentDirectoryW(folder);
}

// The shell library, for Browse.
static void load_shell() {
    g.shell_module = load_system_library("shell32.dll");
    if (!g.shell_module) return;
    g.browse_for_folder = GetProcAddress(g.shell_module, "SHBrowseForFolderW");
    g.get_shell_malloc = GetProcAddress(g.shell_module, "SHGetMalloc");
    g.path_from_id_list = GetProcAddress(g.shell_module, "SHGetPathFromIDListW");
}

// What the dialog and its boxes need: the common controls (the manifest's
// themed version), the cursors, the meter's class and the shell's folder
// dialog for Browse.  A quiet run shows no window and loads none of it:
// under Wine the common controls alone bring in the display driver and the
// theme library, most of such a run's start.
static void prepare_windows() {
    start_common_controls();
    g.wait_cursor = LoadCursorA(nullptr, IDC_WAIT);
    g.arrow_cursor = LoadCursorA(nullptr, IDC_ARROW);
    register_meter_class(g.instance);
    load_shell();
}

static bool is_blank(WCHAR c) { return c == ' ' || c == '\t'; }

// The switch is a word of its own, anywhere in the tail: a folder that
// merely holds the letters (C:\site-info\out) is a folder.
bool has_info_switch(const WCHAR *tail) {
    for (const WCHAR *p = tail; *p; ++p)
        if ((p == tail || is_blank(p[-1])) && starts_with_ascii(p, "-info") && (p[5] == 0 || is_blank(p[5])))
            return true;
    return false;
}

// Shows the start-up prompt; false when the user's answer ends the program.
static bool startup_prompt_accepted() {
    DWORD flags = sfx_config.flags;
    UINT buttons = MB_OK;
    if (flags & SFX_PROMPT_ASKS) buttons = flags & SFX_PROMPT_OK_CANCEL ? MB_OKCANCEL : MB_YESNO;
    info_text_to_wide(g.startup_prompt, g.message_buffer, MESSAGE_BUFFER_SIZE);
    int answer = MessageBoxW(nullptr, g.message_buffer, wide_box_title(), MB_TASKMODAL | buttons);
    if (answer == IDNO || answer == IDCANCEL) return false;
    LocalFree(g.startup_prompt);
    g.startup_prompt = nullptr;
    return true;
}

// A text in UTF-8: a message of the table, or one of the program's own.
static int refuse(const char *text, UINT style) {
    show_text_box(nullptr, text, style);
    return EXIT_FAILED;
}

// The log that /log:FILE names; false when it cannot be opened.
static bool open_log_argument(const Switches &found) {
    WCHAR path[LONG_PATH_ROOM];
    if (found.log_length == 0 || found.log_length >= LONG_PATH_ROOM) return false;
    copy_bytes(path, found.log_path, (DWORD)found.log_length * sizeof(WCHAR));
    path[found.log_length] = 0;
    return open_log(path);
}

static int refuse_log(const Switches &found) {
    WCHAR path[LONG_PATH_ROOM];
    int length = found.log_length < LONG_PATH_ROOM ? found.log_length : LONG_PATH_ROOM - 1;
    copy_bytes(path, found.log_path, (DWORD)length * sizeof(WCHAR));
    path[length] = 0;
    format_message(MSG_LOG_REFUSED, path);
    show_box(nullptr, g.message_buffer, wide_title(), MB_ICONERROR);
    return EXIT_LOG_REFUSED;
}

// The command line in the log, without the text of /password:.
static void log_command_line(const WCHAR *tail, const Switches &found) {
    static WCHAR shown[LONG_PATH_ROOM];
    hide_password(tail, found, shown, LONG_PATH_ROOM);
    log_start(shown);
}

// The usage's first line lists the switches.  A box narrower than that
// line wraps it where its word breaking allows, which may be inside a
// switch ("[/" and "log:FILE]"); the line is broken here instead, between
// the bracketed switches, before it grows past SYNOPSIS_WIDTH columns.
static void break_synopsis(WCHAR *text) {
    WCHAR *end = find_char(text, '\n');
    int column = 0;
    for (WCHAR *p = text; p < end; ++p) {
        if (p[0] == ' ' && p[1] == '[') {
            const WCHAR *close = p + 1;
            while (close < end && *close != ']') ++close;
            if (column + (close - p) > SYNOPSIS_WIDTH) {
                *p = '\n';
                column = 0;
                continue;
            }
        }
        column += *p >= WIDE_CHARACTERS ? 2 : 1;
    }
}

// /? (also -? and /help): the usage and the exit codes.
static int show_usage() {
    format_message(MSG_USAGE, file_name_part(g.own_path));
    break_synopsis(g.message_buffer);
    MessageBoxW(nullptr, g.message_buffer, wide_title(), MB_OK);
    return EXIT_DONE;
}

static void run_main_dialog() {
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DIALOG_TEMPLATE_BLOCK);
    void *block = handle ? GlobalLock(handle) : nullptr;
    if (!block) {
        if (handle) GlobalFree(handle);
        return;
    }
    // The template lies near the end of the table's block: copy no more
    // than the block holds.
    const char *dialog_template = main_dialog_template();
    DWORD available = (DWORD)(g.message_table + MESSAGE_TABLE_BLOCK - dialog_template);
    copy_bytes(block, dialog_template,
               available < DIALOG_TEMPLATE_BLOCK ? available : (DWORD)DIALOG_TEMPLATE_BLOCK);
    // The wide-character dialog, so that its texts hold any name.
    DialogBoxIndirectParamW(g.instance, (LPCDLGTEMPLATEW)block, nullptr, main_dialog_proc, 0);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

static void shut_down() {
    release_buffers();
    free_global(g.caption);
    free_global(g.info_text);
    free_global(g.message_buffer);
    free_global(g.message_table);
    g.caption = g.info_text = g.message_table = nullptr;
    g.message_buffer = nullptr;
    if (g.shell_module) FreeLibrary(g.shell_module);
    g.shell_module = nullptr;
}

// Start-up, the dialog or the quiet run, and shutdown; returns the exit
// code.
static int run_program(HINSTANCE instance, WCHAR *tail) {
    make_program_folder_current();
    g.instance = instance;
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    DWORD version = GetVersion();
    g.caption = allocate_global(CAPTION_SIZE);
    g.info_text = allocate_global(INFO_TEXT_SIZE);
    g.message_buffer = (WCHAR *)allocate_global(MESSAGE_BUFFER_SIZE * sizeof(WCHAR));
    if (!g.caption || !g.info_text || !g.message_buffer)
        return refuse(NOT_ENOUGH_MEMORY, MB_ICONERROR);
    // A path cut short would be another file: the own path must fit.
    DWORD own_length = GetModuleFileNameW(nullptr, g.own_path, LONG_PATH_ROOM);
    if (own_length == 0 || own_length >= LONG_PATH_ROOM) return refuse(HEADER_CORRUPT, MB_ICONERROR);
    use_long_file_name(g.own_path);
    read_own_zone();
    // Quiet and the log hold from the first box on, a damaged file's too.
    Switches found;
    read_switches(tail, &found);
    g.quiet = found.quiet;
    if (!g.quiet) prepare_windows();
    bool log_opened = !found.log_path || open_log_argument(found);
    log_command_line(tail, found);

    // A fatal error from here on, also one between extraction runs while
    // the dialog is up, ends the program.
    if (setjmp(g.recovery_point) != 0) return g.exit_code;
    initialise_archive();
    if (!log_opened) return refuse_log(found);
    if (!check_entry_point()) return refuse(message_text(39), MB_ICONERROR);
    if (has_info_switch(tail)) {
        info_text_to_wide(g.info_text, g.message_buffer, MESSAGE_BUFFER_SIZE);
        MessageBoxW(nullptr, g.message_buffer, wide_title(), MB_OK);
        return EXIT_DONE;
    }
    if (found.help) return show_usage();
    if ((version & 0xFF) < 4) return refuse(message_text(10), MB_OK);
    g.new_shell = 1;
    if (sfx_config.complete == 0) return refuse(message_text(0), MB_ICONERROR);
    g.overwrite_all = (sfx_config.flags & SFX_OVERWRITE) != 0;
    g.encrypted = (sfx_config.flags & SFX_ENCRYPTED) != 0;
    // Quiet, the prompt counts as accepted.
    if (g.startup_prompt && !g.quiet && !startup_prompt_accepted()) {
        log_text("declined", g.own_path);
        return EXIT_CANCELLED;
    }
    if (!license_accepted()) return EXIT_CANCELLED;
    if (sfx_config.flags & SFX_UNATTENDED) g.unattended = 1;
    g.overwrite_newer = (sfx_config.flags & SFX_OVERWRITE_NEWER) != 0;
    parse_options(tail);
    if (!take_given_password(found)) {
        show_box(nullptr, g.message_buffer, wide_title(), MB_ICONERROR);
        return EXIT_PASSWORD;
    }
    // Until a run has ended, the user has not had the files.
    g.exit_code = EXIT_CANCELLED;
    if (g.quiet)
        run_quietly();
    else
        run_main_dialog();
    shut_down();
    return g.exit_code;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show) {
    int code = run_program(instance, tail);
    if (g.run_process) code = wait_for_run_command();
    remove_temp_folder();
    log_number("exit code", code);
    close_log();
    return code;
}
