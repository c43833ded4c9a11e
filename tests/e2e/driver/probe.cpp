// probe: a tiny GUI program on which the test bench tests itself.
//
//   probe.exe box <text>   MessageBoxA(NULL, text, "Probe", MB_YESNOCANCEL);
//                          the exit code is the button's id (IDYES 6, ...)
//   probe.exe dialog       a dialog "Probe Dialog" with an edit field (100),
//                          a result line (200) and the buttons OK (1),
//                          Cancel (2), Label (102), Shift (103), Registry
//                          (104) and Version (105). OK ends with the edit
//                          field's number as exit code, Cancel with 1000.
//                          The other buttons write into the result line:
//                          Label the volume label and drive type of the root
//                          path in the edit field, Shift GetKeyState(VK_SHIFT),
//                          Registry the default value of the HKEY_CLASSES_ROOT
//                          key named in the edit field, Version GetVersion().
//   probe.exe load <name>...
//                          LoadLibraryA of each name with the default
//                          search, the program's folder first, as a
//                          program that does not restrict it would; the
//                          exit code is the count of names loaded
// The program uses the ANSI calls that the self-extractor uses.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dialog_template.h"

namespace {

void show(HWND dlg, const char* s) { SetDlgItemTextA(dlg, 200, s); }

INT_PTR CALLBACK dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    char field[300], out[600];
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg != WM_COMMAND) return FALSE;
    GetDlgItemTextA(dlg, 100, field, sizeof field);
    switch (wp) {
    case IDOK:
        EndDialog(dlg, atoi(field));
        break;
    case IDCANCEL:
        EndDialog(dlg, 1000);
        break;
    case 102: {
        char name[32] = "";
        if (GetVolumeInformationA(field, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                  0))
            snprintf(out, sizeof out, "label=%s type=%u", name, GetDriveTypeA(field));
        else
            snprintf(out, sizeof out, "label-error=%lu type=%u", GetLastError(),
                     GetDriveTypeA(field));
        show(dlg, out);
        break;
    }
    case 103:
        snprintf(out, sizeof out, "shift=%04x", (unsigned)(GetKeyState(VK_SHIFT) & 0xFFFF));
        show(dlg, out);
        break;
    case 104: {
        char value[264] = "";
        LONG size = 261;
        LONG r = RegQueryValueA(HKEY_CLASSES_ROOT, field, value, &size);
        if (r == ERROR_SUCCESS) snprintf(out, sizeof out, "reg=%s", value);
        else snprintf(out, sizeof out, "reg-error=%ld", r);
        show(dlg, out);
        break;
    }
    case 105:
        snprintf(out, sizeof out, "version=%08lx", GetVersion());
        show(dlg, out);
        break;
    }
    return TRUE;
}

int run_dialog(HINSTANCE inst) {
    Template t;
    t.header(L"Probe Dialog", 8, 220, 90);
    t.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 8, 204, 14, 100, kEdit, L"");
    t.item(SS_LEFT, 8, 28, 204, 10, 200, kStatic, L"ready");
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 8, 44, 48, 14, IDOK, kButton, L"OK");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 60, 44, 48, 14, IDCANCEL, kButton, L"Cancel");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 112, 44, 48, 14, 102, kButton, L"Label");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 164, 44, 48, 14, 103, kButton, L"Shift");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 8, 64, 48, 14, 104, kButton, L"Registry");
    t.item(BS_PUSHBUTTON | WS_TABSTOP, 60, 64, 48, 14, 105, kButton, L"Version");
    return (int)DialogBoxIndirectParamW(inst, (LPCDLGTEMPLATEW)t.words.data(), nullptr,
                                        dialog_proc, 0);
}

// The names are the blank-separated words after "load".
int load_libraries(const char* names) {
    int loaded = 0;
    char name[MAX_PATH];
    while (*names) {
        while (*names == ' ') ++names;
        size_t length = strcspn(names, " ");
        if (length == 0 || length >= sizeof name) break;
        memcpy(name, names, length);
        name[length] = 0;
        names += length;
        if (LoadLibraryA(name)) ++loaded;
    }
    return loaded;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    // The mode is the first word after the program's name; the message box
    // text is the rest of the line, in the ANSI code page, as the program
    // under test would pass it.
    const char* cl = GetCommandLineA();
    const char* box = strstr(cl, " box ");
    if (box) return MessageBoxA(nullptr, box + 5, "Probe", MB_YESNOCANCEL | MB_ICONQUESTION);
    if (strstr(cl, " dialog")) return run_dialog(inst);
    const char* load = strstr(cl, " load ");
    if (load) return load_libraries(load + 6);
    return 99;
}
