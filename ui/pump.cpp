// The message pump that runs after every write of a run: it keeps the
// dialog painted, lets the progress timer fire and keeps the hour-glass
// up, and takes a key press or a left click aimed at the dialog as a
// request to abort, which the user confirms or withdraws.
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

static bool aimed_at_dialog(HWND window) {
    return window == g.main_window || GetParent(window) == g.main_window;
}

static bool abort_confirmed() {
    WCHAR question[MESSAGE_BUFFER_SIZE];
    message_to_wide(11, question, MESSAGE_BUFFER_SIZE);
    return MessageBoxW(g.main_window, question, wide_box_title(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

static bool is_abort_gesture(const MSG &message) {
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: return true;
    }
    return false;
}

bool pump_messages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        UINT number = message.message;
        if (number == WM_MOUSEMOVE || number == WM_NCMOUSEMOVE) {
            SetCursor(g.wait_cursor);
            continue;
        }
        // A character message counts only with its transition bit set;
        // otherwise it is dropped, as the key press was already seen.
        bool gesture = is_abort_gesture(message) ||
                       (number == WM_CHAR && (message.lParam & 0x80000000));
        if (number == WM_CHAR && !gesture) continue;
        if (gesture) {
            if (aimed_at_dialog(message.hwnd)) return abort_confirmed();
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return false;
}
