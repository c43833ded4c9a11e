// The password dialog, expanded from its compressed template every time it
// is needed.  It only collects the text; whether it is right is found out
// per entry during the run.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { TEMPLATE_BLOCK = 600, PASSWORD_BUFFER = 256, PASSWORD_LIMIT = 255 };

// OK: the typed text, read as UTF-16 so that any script survives, replaces
// the stored password.  An empty text, or one of which no byte form can be
// made, keeps the dialog open.
static void accept_password(HWND dialog) {
    WCHAR typed[PASSWORD_BUFFER];
    int length = GetDlgItemTextW(dialog, ID_PASSWORD, typed, PASSWORD_LIMIT);
    if (length == 0) return;
    typed[length] = 0;
    if (store_password(typed)) EndDialog(dialog, 1);
    // The typed text does not outlive the dialog on the stack.
    fill_bytes(typed, 0, sizeof typed);
}

INT_PTR CALLBACK password_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        localise_password_dialog(dialog);
        // A packager's caption titles it as it does the run's boxes.
        if (wide_box_title() != wide_title()) SetWindowTextW(dialog, wide_box_title());
        centre_window(dialog);
        return TRUE;
    case WM_COMMAND:
        if (wparam == IDOK) accept_password(dialog);
        if (wparam == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

// Runs a small dialog whose template is packed in the stub's data: it is
// expanded and checked, then copied into the movable block that the
// dialog is made from, which lives only while the dialog runs.  Returns
// the dialog's result (0 or -1 when it could not be made).
INT_PTR run_packed_dialog(const BYTE *stream, int stream_length, DWORD length, DWORD crc, HWND owner,
                          DLGPROC procedure, LPARAM parameter) {
    BYTE *expanded = (BYTE *)LocalAlloc(LMEM_ZEROINIT, TEMPLATE_BLOCK);
    if (!expanded) fatal_error(NO_MEMORY_FOR_RESOURCES);
    if (!expand_and_verify(stream, stream_length, expanded, TEMPLATE_BLOCK, length, crc))
        fatal_header_corrupt();
    INT_PTR result = 0;
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, TEMPLATE_BLOCK);
    void *block = handle ? GlobalLock(handle) : nullptr;
    if (block) {
        copy_bytes(block, expanded, TEMPLATE_BLOCK);
        // A wide-character dialog, so that its edit field holds any script.
        result = DialogBoxIndirectParamW(g.instance, (LPCDLGTEMPLATEW)block, owner, procedure, parameter);
        GlobalUnlock(handle);
    }
    if (handle) GlobalFree(handle);
    g.output_pos = nullptr;
    LocalFree(expanded);
    return result;
}

bool ask_password(HWND owner) {
    if (!g.encrypted || g.password_given) return true;
    INT_PTR result = run_packed_dialog(password_stream, password_stream_length, password_template_length,
                                       password_template_crc, owner, password_dialog_proc, 0);
    // A dialog that could not be created (-1) lets the run go ahead.
    return (BYTE)result != 0;
}
