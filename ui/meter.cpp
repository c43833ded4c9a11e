// The Meter control: a bar that fills from left to right with the share
// written so far, with the "Unzipping" text centred over it in inverted
// colours where the bar is filled.  Range and position live in the
// window's four extra bytes, as two 16-bit words.
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { RANGE_WORD = 0, POSITION_WORD = 2, METER_TEXT_BUFFER = 100 };

void register_meter_class(HINSTANCE instance) {
    WNDCLASSA meter_class = {};
    meter_class.style = CS_HREDRAW | CS_VREDRAW;
    meter_class.lpfnWndProc = meter_proc;
    meter_class.cbWndExtra = 4;
    meter_class.hInstance = instance;
    meter_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    meter_class.lpszClassName = "Meter";
    RegisterClassA(&meter_class);
}

// Selects the dialog's own font (MS Shell Dlg, 8 points) into `dc`: the
// system makes it for the dots per inch of the monitor that the dialog is
// on, and makes it again when the dialog moves to a monitor of another
// scale.  Returns the font it replaced, or null when there is none.
static HGDIOBJ select_meter_font(HDC dc, HWND window) {
    HFONT font = (HFONT)SendMessageA(GetParent(window), WM_GETFONT, 0, 0);
    return font ? SelectObject(dc, font) : nullptr;
}

static void restore_meter_font(HDC dc, HGDIOBJ previous) {
    if (previous) SelectObject(dc, previous);
}

static void draw_text_part(HDC dc, int x, int y, RECT *part, const WCHAR *text) {
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, part, text, (UINT)lstrlenW(text), nullptr);
}

static void paint_meter(HWND window) {
    WORD range = (WORD)SendMessageA(window, METER_GETRANGE, 0, 0);
    WORD position = (WORD)SendMessageA(window, METER_GETPOS, 0, 0);
    if (range == 0) {
        range = 1;
        position = 0;
    }
    WCHAR text[METER_TEXT_BUFFER];
    format_entry_status(text, METER_TEXT_BUFFER);

    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HGDIOBJ previous_font = select_meter_font(dc, window);
    // The filled part: highlight background, highlight text.
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextAlign(dc, TA_CENTER | TA_TOP);

    RECT client;
    GetClientRect(window, &client);
    int filled = (int)position * client.right / (int)range;
    RECT part = {0, 0, filled, client.bottom};
    SIZE extent;
    int x = client.right / 2;
    UINT text_height = 0;
    if (GetTextExtentPoint32A(dc, "X", 1, &extent)) {
        text_height = (UINT)extent.cy;
        // Done unsigned: a meter lower than its text shows no text.
        int y = (int)(((UINT)client.bottom - text_height) >> 2);
        draw_text_part(dc, x, y, &part, text);
    }
    // The empty part: the colours swapped.
    part.left = filled;
    part.right = client.right;
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    draw_text_part(dc, x, (int)(((UINT)client.bottom - text_height) >> 2), &part, text);

    restore_meter_font(dc, previous_font);
    EndPaint(window, &paint);
}

// The meter's window text is its percentage ("42%"): what screen readers
// read as its name, since the bar itself is only painted.
static void repaint_now(HWND window) {
    WORD range = GetWindowWord(window, RANGE_WORD), position = GetWindowWord(window, POSITION_WORD);
    char percentage[8];
    wsprintfA(percentage, "%d%%", range ? (int)((DWORD)position * 100 / range) : 0);
    SetWindowTextA(window, percentage);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

LRESULT CALLBACK meter_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        SendMessageA(window, METER_SETRANGE, 100, 0);
        SendMessageA(window, METER_SETPOS, 50, 0);
        return 0;
    case WM_PAINT: paint_meter(window); return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case METER_SETRANGE:
        SetWindowWord(window, RANGE_WORD, (WORD)wparam);
        repaint_now(window);
        return 0;
    case METER_GETRANGE: return GetWindowWord(window, RANGE_WORD);
    case METER_SETPOS:
        SetWindowWord(window, POSITION_WORD, (WORD)wparam);
        repaint_now(window);
        return 0;
    case METER_GETPOS: return GetWindowWord(window, POSITION_WORD);
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
