// floor: the least that a dialog program like the self-extractor costs
// under Wine, for the benchmark beside console extractors.  It starts as
// the stub does (the same manifest, so the version 6 common controls and
// their themes; InitCommonControls), shows a dialog with the main
// dialog's kinds of controls, brings it to the front, paints it whole and
// ends.  Nothing else: no file is read or written.
#include <windows.h>
#include <commctrl.h>

#include "dialog_template.h"

namespace {

enum { SHOWN = WM_APP };

void build(Template &t) {
    t.header(L"Dialog floor", 9, 230, 117, DS_CENTER);
    t.item(SS_LEFT, 6, 6, 162, 24, 101, kStatic, L"To unzip all files press Unzip.");
    t.item(SS_LEFT, 6, 34, 74, 8, 105, kStatic, L"Unzip to &folder: ");
    t.item(WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 43, 108, 12, 106, kEdit, L"C:\\out");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 120, 42, 48, 14, 107, kButton, L"B&rowse...");
    t.item(BS_AUTOCHECKBOX | WS_TABSTOP, 6, 59, 161, 10, 102, kButton,
           L"&Overwrite files without prompting");
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 6, 50, 14, IDOK, kButton, L"&Unzip");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 174, 23, 50, 14, IDCANCEL, kButton, L"&Close");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 174, 40, 50, 14, 112, kButton, L"&About");
    t.item(SS_LEFT, 6, 100, 218, 10, 109, kStatic, L"");
}

INT_PTR CALLBACK floor_proc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        SetForegroundWindow(dialog);
        PostMessageW(dialog, SHOWN, 0, 0);
        return TRUE;
    }
    if (message == SHOWN) {
        RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    InitCommonControls();
    Template t;
    build(t);
    return (int)DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)t.words.data(), nullptr,
                                        floor_proc, 0);
}
