// The overwrite question: Yes, No and Cancel as in a message box, and Yes
// to All and No to All, which answer it for the rest of the run.
#include "placement/placement.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

static INT_PTR CALLBACK overwrite_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_INITDIALOG:
        SetWindowTextW(dialog, wide_box_title());
        SetDlgItemTextW(dialog, ID_OVERWRITE_TEXT, (const WCHAR *)lparam);
        localise_overwrite_dialog(dialog);
        centre_window(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDYES:
        case IDNO:
        case IDCANCEL:
        case ID_YES_TO_ALL:
        case ID_NO_TO_ALL: EndDialog(dialog, LOWORD(wparam)); break;
        }
        return TRUE;
    }
    return FALSE;
}

int ask_overwrite(const WCHAR *question) {
    INT_PTR answer = run_packed_dialog(overwrite_stream, overwrite_stream_length, overwrite_template_length,
                                       overwrite_template_crc, g.main_window, overwrite_dialog_proc,
                                       (LPARAM)question);
    // Without the dialog the question is still asked, with the three answers.
    if (answer <= 0) answer = MessageBoxW(g.main_window, question, wide_box_title(), MB_YESNOCANCEL);
    return (int)answer;
}
