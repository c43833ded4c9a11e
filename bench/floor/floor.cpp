// floor: the least that a dialog program like the self-extractor costs
// under Wine, for the benchmark beside console extractors.  It starts as
// the stub does (the same manifest, so the version 6 common controls and
// their themes; InitCommonControls), shows a dialog with the main
// dialog's kinds of controls, brings it to the front, paints it whole and
// ends.  Nothing else: no file is read or written.
#include <windows.h>
#include <commctrl.h>

namespace {

enum { BUTTON = 0x80, EDIT = 0x81, STATIC = 0x82, SHOWN = WM_APP };

// A DLGTEMPLATE in a fixed block of words.
struct Template {
    WORD words[1024];
    int count;
};

void put(Template &t, WORD w) { t.words[t.count++] = w; }
void put_dword(Template &t, DWORD v) {
    put(t, LOWORD(v));
    put(t, HIWORD(v));
}
void put_text(Template &t, const wchar_t *s) {
    for (; *s; ++s) put(t, *s);
    put(t, 0);
}

void put_item(Template &t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind,
              const wchar_t *text) {
    if (t.count % 2) put(t, 0);
    put_dword(t, style | WS_CHILD | WS_VISIBLE);
    put_dword(t, 0);
    put(t, x);
    put(t, y);
    put(t, cx);
    put(t, cy);
    put(t, id);
    put(t, 0xFFFF);
    put(t, kind);
    put_text(t, text);
    put(t, 0);
}

void build(Template &t) {
    t.count = 0;
    put_dword(t, DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU |
                     WS_VISIBLE);
    put_dword(t, 0);
    put(t, 9);
    put(t, 0);
    put(t, 0);
    put(t, 230);
    put(t, 117);
    put(t, 0);
    put(t, 0);
    put_text(t, L"Dialog floor");
    put(t, 8);
    put_text(t, L"MS Shell Dlg");
    put_item(t, SS_LEFT, 6, 6, 162, 24, 101, STATIC, L"To unzip all files press Unzip.");
    put_item(t, SS_LEFT, 6, 34, 74, 8, 105, STATIC, L"Unzip to &folder: ");
    put_item(t, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 6, 43, 108, 12, 106, EDIT, L"C:\\out");
    put_item(t, BS_PUSHBUTTON | WS_TABSTOP, 120, 42, 48, 14, 107, BUTTON, L"B&rowse...");
    put_item(t, BS_AUTOCHECKBOX | WS_TABSTOP, 6, 59, 161, 10, 102, BUTTON,
             L"&Overwrite files without prompting");
    put_item(t, BS_DEFPUSHBUTTON | WS_TABSTOP, 174, 6, 50, 14, IDOK, BUTTON, L"&Unzip");
    put_item(t, BS_PUSHBUTTON | WS_TABSTOP, 174, 23, 50, 14, IDCANCEL, BUTTON, L"&Close");
    put_item(t, BS_PUSHBUTTON | WS_TABSTOP, 174, 40, 50, 14, 112, BUTTON, L"&About");
    put_item(t, SS_LEFT, 6, 100, 218, 10, 109, STATIC, L"");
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
    static Template t;
    build(t);
    return (int)DialogBoxIndirectParamW(instance, (LPCDLGTEMPLATEW)t.words, nullptr, floor_proc, 0);
}
