// The main dialog: the one window of the program and its main loop.  An
// extraction run executes inside the Unzip handler; the output sink pumps
// messages while it runs, so that painting, the progress timer and the
// abort gestures are served.
#include <shlobj.h>

#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { LONGEST_NAME_IN_INTRO = 24, METER_AT_ONCE_OFFSET = 0x80000 };
enum { PROGRESS_TIMER_MS = 500, BROWSE_FLAGS = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS };

typedef HRESULT(WINAPI *GetMallocFn)(IMalloc **);
typedef LPITEMIDLIST(WINAPI *BrowseFn)(BROWSEINFOW *);
typedef BOOL(WINAPI *PathFromIdListFn)(LPCITEMIDLIST, LPWSTR);
typedef HRESULT(WINAPI *OleInitializeFn)(LPVOID);
typedef void(WINAPI *OleUninitializeFn)();

void centre_window(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    int x = (GetSystemMetrics(SM_CXSCREEN) + r.left - r.right) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) + r.top - r.bottom) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

static const WCHAR *own_file_name() { return file_name_part(g.own_path); }

static void clear_status(HWND dialog) { SetDlgItemTextA(dialog, ID_STATUS, ""); }

static void show_intro_and_title(HWND dialog) {
    const WCHAR *name = own_file_name();
    WCHAR shown[LONGEST_NAME_IN_INTRO + 40];
    if (lstrlenW(name) > LONGEST_NAME_IN_INTRO)
        message_to_wide(51, shown, LONGEST_NAME_IN_INTRO + 40);
    else
        lstrcpyW(shown, name);
    if (g.run_command[0])
        format_run_intro(shown);
    else
        format_message(22, shown);
    SetDlgItemTextW(dialog, ID_INTRO, g.message_buffer);

    if (sfx_config.flags & SFX_TITLE_CAPTION) {
        if (g.caption[0])
            info_text_to_wide(g.caption, g.message_buffer, MESSAGE_BUFFER_SIZE);
        else
            format_message(8);
        SetWindowTextW(dialog, g.message_buffer);
        return;
    }
    lstrcpyW(g.message_buffer, wide_title());
    append_ascii(g.message_buffer, " - ");
    if (lstrlenW(g.message_buffer) + lstrlenW(name) < MESSAGE_BUFFER_SIZE) lstrcatW(g.message_buffer, name);
    SetWindowTextW(dialog, g.message_buffer);
}

// A default folder that cannot be made out on this machine is refused
// once the dialog is up; the field stays empty for the user's choice, and
// an unattended run ends.
static void show_initial_folder(HWND dialog) {
    bool chosen = choose_initial_folder();
    SetDlgItemTextW(dialog, ID_FOLDER, g.target_folder);
    if (chosen) return;
    show_box(dialog, g.message_buffer, wide_title(), MB_ICONERROR);
    if (!g.unattended) return;
    g.exit_code = EXIT_FOLDER;
    EndDialog(dialog, 1);
}

// Controls that a file built for it leaves out: the folder and the
// overwrite checkbox, where the files go to a new private folder; the
// buttons that speak of Tarsel, for a packager whose users have never
// heard of it.
static void leave_out_controls(HWND dialog) {
    static const int folder_controls[] = {ID_FOLDER_LABEL, ID_FOLDER, ID_BROWSE, ID_OVERWRITE};
    if (sfx_config.flags & SFX_TEMP_FOLDER)
        for (int id : folder_controls) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
    if (sfx_config.flags & SFX_NO_TARSEL_BUTTONS) leave_out_tarsel_buttons(dialog);
    // Only newer entries replace files, whatever the checkbox says.
    if (g.overwrite_newer) EnableWindow(GetDlgItem(dialog, ID_OVERWRITE), FALSE);
}

static BOOL initialise_dialog(HWND dialog) {
    centre_window(dialog);
    if (!g.browse_for_folder || !g.get_shell_malloc || !g.path_from_id_list)
        DestroyWindow(GetDlgItem(dialog, ID_BROWSE));
    CheckDlgButton(dialog, ID_OVERWRITE, g.overwrite_all ? BST_CHECKED : BST_UNCHECKED);
    ShowWindow(GetDlgItem(dialog, ID_METER), SW_HIDE);
    g.run_active = 0;
    show_intro_and_title(dialog);
    localise_main_dialog(dialog);
    // No limit of the field's own (0: the system's largest): a folder too
    // long to unzip to, typed, pasted, dropped or set by another program,
    // is refused whole when Unzip reads it, never cut.
    SendDlgItemMessageA(dialog, ID_FOLDER, EM_LIMITTEXT, 0, 0);
    show_initial_folder(dialog);
    leave_out_controls(dialog);
    g.main_window = dialog;
    ShowWindow(GetDlgItem(dialog, ID_HIDDEN_CHECK), SW_HIDE);
    clear_status(dialog);
    if (g.unattended) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    SetForegroundWindow(dialog);
    SetActiveWindow(dialog);
    return TRUE;
}

static void make_close_default(HWND dialog) {
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    SendDlgItemMessageA(dialog, IDOK, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    SendDlgItemMessageA(dialog, IDCANCEL, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

static void show_meter(HWND dialog) {
    ShowWindow(GetDlgItem(dialog, ID_STATUS), SW_HIDE);
    ShowWindow(GetDlgItem(dialog, ID_METER), SW_SHOW);
    g.meter_visible = 1;
}

// The meter replaces the status line at once for a large or spanned
// archive; otherwise a timer decides after 500 ms.
static void set_up_progress(HWND dialog) {
    g.meter_visible = 0;
    HWND meter = GetDlgItem(dialog, ID_METER);
    if (!meter) return;
    SendMessageA(meter, METER_SETPOS, 0, 0);
    SendMessageA(meter, METER_SETRANGE, 100, 0);
    g.progress_timer = 0;
    if ((LONG)sfx_config.end_offset >= METER_AT_ONCE_OFFSET || (sfx_config.flags & SFX_SPANNED)) {
        show_meter(dialog);
        return;
    }
    g.progress_timer = SetTimer(dialog, PROGRESS_TIMER_ID, PROGRESS_TIMER_MS, nullptr);
    if (g.progress_timer == 0) show_meter(dialog);
}

// The meter paints its end at once (its own window only); the dialog paints
// what the hidden meter leaves, and the result, when it next reads its
// messages, rather than being painted whole here twice.
static void finish_progress(HWND dialog) {
    if (g.progress_timer != 0) KillTimer(dialog, PROGRESS_TIMER_ID);
    g.progress_timer = 0;
    HWND meter = GetDlgItem(dialog, ID_METER);
    SendMessageA(meter, METER_SETPOS, 100, 0);
    if (meter && g.meter_visible) ShowWindow(meter, SW_HIDE);
}

static void report_result(HWND dialog, int result) {
    clear_status(dialog);
    if (result != 0) {
        message_to_wide(13, g.message_buffer, MESSAGE_BUFFER_SIZE);
        SetDlgItemTextW(dialog, ID_STATUS, g.message_buffer);
        EndDialog(dialog, 1);
        return;
    }
    record_run_result();
    SetDlgItemTextW(dialog, ID_STATUS, g.message_buffer);
    if (!g.unattended) MessageBoxW(dialog, g.message_buffer, wide_box_title(), MB_OK);
    if (g.run_command[0]) {
        start_run_command(dialog);
        EndDialog(dialog, 1);
    } else if (g.unattended) {
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    }
}

enum { MSG_ROOT_REFUSED = 53, MSG_QUOTE_REFUSED = 54, MSG_ROOT_QUESTION = 55, MSG_FOLDER_TOO_LONG = 64 };

// Reads the folder field into target_folder; false, after saying so, when
// the folder is longer than the stub can unzip to.
static bool read_folder_field(HWND dialog) {
    int length = GetWindowTextLengthW(GetDlgItem(dialog, ID_FOLDER));
    if (length > FOLDER_ROOM - 1) {
        format_message(MSG_FOLDER_TOO_LONG, length, FOLDER_ROOM - 1);
        show_box(dialog, g.message_buffer, wide_box_title(), MB_ICONERROR);
        return false;
    }
    GetDlgItemTextW(dialog, ID_FOLDER, g.target_folder, FOLDER_ROOM);
    return true;
}

// A folder given on the command line is refused when it is a drive's root
// or holds a double quote: an unattended run then ends with a failure, an
// interactive one leaves it in the field to be corrected.  A root typed in
// the dialog is unzipped into only when the user says so.
static bool folder_accepted(HWND dialog) {
    FolderKind kind = folder_kind(g.target_folder);
    if (kind == FOLDER_ORDINARY) return true;
    if (kind == FOLDER_DRIVE_ROOT && !g.folder_from_command_line) {
        format_message(MSG_ROOT_QUESTION, g.target_folder);
        return MessageBoxW(dialog, g.message_buffer, wide_box_title(), MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    format_message(kind == FOLDER_HAS_QUOTE ? MSG_QUOTE_REFUSED : MSG_ROOT_REFUSED, g.target_folder);
    MessageBoxW(dialog, g.message_buffer, wide_box_title(), MB_ICONERROR);
    if (g.unattended) {
        g.exit_code = EXIT_FOLDER;
        EndDialog(dialog, 1);
    }
    // What stands in the field from now on is the user's.
    g.folder_from_command_line = 0;
    return false;
}

// The folder to unzip to: the field's, or the private temporary folder;
// false when there is none to use.
static bool take_target_folder(HWND dialog) {
    if (sfx_config.flags & SFX_TEMP_FOLDER) {
        if (use_temp_folder()) return true;
        EndDialog(dialog, 1);
        return false;
    }
    if (!read_folder_field(dialog)) return false;
    if (g.target_folder[0] == 0) {
        show_message_box(dialog, 17, MB_ICONERROR);
        return false;
    }
    return folder_accepted(dialog);
}

// A disabled button that holds the focus leaves the focus nowhere, and
// keys then reach the dialog as system keys, which the pump does not take
// for an abort: before Unzip is disabled, the focus goes to Close, which
// stays enabled through the run.
static void disable_unzip(HWND dialog) {
    HWND unzip_button = GetDlgItem(dialog, IDOK);
    HWND focus = GetFocus();
    if (focus == unzip_button || focus == nullptr)
        SendMessageA(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, IDCANCEL), TRUE);
    EnableWindow(unzip_button, FALSE);
}

static void unzip(HWND dialog) {
    make_close_default(dialog);
    disable_unzip(dialog);
    g.overwrite_all = IsDlgButtonChecked(dialog, ID_OVERWRITE) == BST_CHECKED;
    if (!take_target_folder(dialog)) {
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        return;
    }
    clear_status(dialog);
    if (!ask_password(dialog)) {
        EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
        return;
    }
    set_up_progress(dialog);
    g.bytes_done = 0;
    g.files_extracted = 0;
    int result = run_extraction();
    finish_progress(dialog);
    report_result(dialog, result);
    EnableWindow(GetDlgItem(dialog, IDOK), TRUE);
}

// The picker is led down to the folder one level at a time: some pickers
// (Wine's) fill a level of their tree only when it is opened, and a
// selection deeper than what is filled stops short.
static void select_in_picker(HWND picker, WCHAR *folder) {
    for (WCHAR *p = folder; *p; ++p) {
        if (!is_separator(*p) || p == folder || p[-1] == ':' || p[1] == 0) continue;
        *p = 0;
        SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, (LPARAM)folder);
        *p = '\\';
    }
    SendMessageW(picker, BFFM_SETSELECTIONW, TRUE, (LPARAM)folder);
}

static int CALLBACK browse_callback(HWND picker, UINT message, LPARAM, LPARAM folder) {
    if (message == BFFM_INITIALIZED && ((const WCHAR *)folder)[0]) select_in_picker(picker, (WCHAR *)folder);
    return 0;
}

// The picker's new style (a resizable window with a New Folder button)
// needs OLE in the thread; without ole32 the picker is the old one.
static bool initialise_ole() {
    HMODULE ole = load_system_library("ole32.dll");
    OleInitializeFn initialise = ole ? (OleInitializeFn)GetProcAddress(ole, "OleInitialize") : nullptr;
    return initialise && SUCCEEDED(initialise(nullptr));
}

static void uninitialise_ole() {
    HMODULE ole = GetModuleHandleA("ole32.dll");
    OleUninitializeFn uninitialise = ole ? (OleUninitializeFn)GetProcAddress(ole, "OleUninitialize") : nullptr;
    if (uninitialise) uninitialise();
}

static void browse(HWND dialog) {
    IMalloc *allocator = nullptr;
    if (((GetMallocFn)g.get_shell_malloc)(&allocator) != S_OK) return;
    WCHAR display_name[MAX_PATH + 1];
    WCHAR start_folder[MAX_PATH + 1];
    WCHAR title[64];
    message_to_wide(48, title, 64);
    // The picker opens where the folder in the field is, or would be.
    GetDlgItemTextW(dialog, ID_FOLDER, start_folder, MAX_PATH);
    nearest_existing_folder(start_folder);
    bool ole = initialise_ole();
    BROWSEINFOW info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = display_name;
    info.lpszTitle = title;
    info.ulFlags = BROWSE_FLAGS | (ole ? BIF_NEWDIALOGSTYLE : 0);
    info.lpfn = browse_callback;
    info.lParam = (LPARAM)start_folder;
    LPITEMIDLIST chosen = ((BrowseFn)g.browse_for_folder)(&info);
    if (chosen) {
        // The function writes up to MAX_PATH units, which target_folder holds.
        if (((PathFromIdListFn)g.path_from_id_list)(chosen, g.target_folder))
            SetDlgItemTextW(dialog, ID_FOLDER, g.target_folder);
        allocator->Free(chosen);
    }
    allocator->Release();
    if (ole) uninitialise_ole();
}

// The timer fires once: the meter appears when the run is still far from
// done, otherwise the status line keeps showing the entries.
static void progress_timer_tick(HWND dialog) {
    if (GetLastActivePopup(dialog) != dialog) return;
    if (g.progress_timer != 0) KillTimer(dialog, PROGRESS_TIMER_ID);
    g.progress_timer = 0;
    HWND meter = GetDlgItem(dialog, ID_METER);
    if (meter && g.run_active && g.bytes_done < sfx_config.total_size / 3) {
        show_meter(dialog);
        InvalidateRect(meter, nullptr, FALSE);
    }
}

static void command(HWND dialog, WPARAM id) {
    switch (id) {
    case IDOK: unzip(dialog); break;
    case IDCANCEL: EndDialog(dialog, 1); break;
    case ID_HELP: show_help(); break;
    case ID_ABOUT: show_about(dialog); break;
    case ID_RUN_ARCHIVER:
        // Handed to the archiver: what the user asked for is done.
        if (run_archiver()) {
            g.exit_code = EXIT_DONE;
            EndDialog(dialog, 1);
        }
        break;
    case ID_BROWSE: browse(dialog); break;
    }
}

INT_PTR CALLBACK main_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG: return initialise_dialog(dialog);
    case WM_COMMAND: command(dialog, wparam); return TRUE;
    case WM_TIMER:
        if (wparam == PROGRESS_TIMER_ID) progress_timer_tick(dialog);
        return TRUE;
    }
    return FALSE;
}
