// The licence page of a file built with --license: shown before the main
// dialog in a read-only box, with "I agree" and "Cancel".  Cancel ends the
// program before anything is written; under /quiet the licence counts as
// accepted, and the log says so.
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { ID_LICENSE_INTRO = 601, ID_LICENSE_TEXT = 602 };
enum { MSG_LICENSE_TITLE = 135, MSG_LICENSE_INTRO = 136, MSG_LICENSE_AGREE = 137, MSG_LICENSE_CANCEL = 138 };

static void set_item_text(HWND dialog, int id, int message) {
    WCHAR text[256];
    message_to_wide(message, text, 256);
    if (id == 0)
        SetWindowTextW(dialog, text);
    else
        SetDlgItemTextW(dialog, id, text);
}

static INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        set_item_text(dialog, 0, MSG_LICENSE_TITLE);
        set_item_text(dialog, ID_LICENSE_INTRO, MSG_LICENSE_INTRO);
        set_item_text(dialog, IDOK, MSG_LICENSE_AGREE);
        set_item_text(dialog, IDCANCEL, MSG_LICENSE_CANCEL);
        // No limit of the box's own: the text may be longer than its default.
        SendDlgItemMessageW(dialog, ID_LICENSE_TEXT, EM_LIMITTEXT, 0, 0);
        SetDlgItemTextW(dialog, ID_LICENSE_TEXT, (const WCHAR *)lparam);
        centre_window(dialog);
        // The reader starts on "I agree", not inside the text.
        SetFocus(GetDlgItem(dialog, IDOK));
        SetForegroundWindow(dialog);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

static void log_license(const char *what) {
    WCHAR text[32];
    text[0] = 0;
    append_ascii(text, what);
    log_text("license", text);
}

bool license_accepted() {
    WCHAR *text = read_license();
    if (!text) return true;
    bool accepted = true;
    if (g.quiet) {
        log_license("accepted under /quiet");
    } else {
        INT_PTR answer = run_packed_dialog(license_stream, license_stream_length, license_template_length,
                                           license_template_crc, nullptr, license_dialog_proc, (LPARAM)text);
        accepted = answer == IDOK;
        log_license(accepted ? "accepted" : "declined");
    }
    LocalFree(text);
    return accepted;
}
