// The dialogs' texts in the user's language, and the dialogs grown to hold
// them.  Each dialog's controls get their texts from the message table
// (100-124) when it opens; then every text is measured with the dialog's
// own font and a control too small for its text is widened or made taller,
// the controls beside or below it moved along and the dialog grown by as
// much.  Nothing ever shrinks: the English texts fit the templates as they
// are, at any DPI, since both the font and the dialog units scale.
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { TEXT_ROOM = 320 };
// Padding around a button's text, and the room of a check box's box and
// the gap after it, in dialog units.
enum { BUTTON_PADDING = 8, CHECK_BOX_ROOM = 12 };
// A static text grows sideways no further than this (dialog units); beyond
// it, it takes more lines.
enum { WIDEST_TEXT = 360 };

struct ControlText {
    WORD id;
    WORD message;
};

static const ControlText MAIN_TEXTS[] = {
    {ID_FOLDER_LABEL, 100}, {ID_BROWSE, 101}, {ID_OVERWRITE, 102}, {IDOK, 103},
    {ID_RUN_ARCHIVER, 104}, {IDCANCEL, 105}, {ID_ABOUT, 106},       {ID_HELP, 107},
};
static const ControlText PASSWORD_TEXTS[] = {{0, 110}, {ID_PASSWORD_TEXT, 111}, {IDOK, 112}, {IDCANCEL, 113}};
static const ControlText OVERWRITE_TEXTS[] = {
    {IDYES, 120}, {ID_YES_TO_ALL, 121}, {IDNO, 122}, {ID_NO_TO_ALL, 123}, {IDCANCEL, 124},
};

// Id 0 is the dialog's title.
static void set_texts(HWND dialog, const ControlText *texts, int count) {
    WCHAR text[TEXT_ROOM];
    for (int i = 0; i < count; ++i) {
        message_to_wide(texts[i].message, text, TEXT_ROOM);
        if (texts[i].id == 0) SetWindowTextW(dialog, text);
        else SetDlgItemTextW(dialog, texts[i].id, text);
    }
}

static int dialog_units_x(HWND dialog, int units) {
    RECT r = {0, 0, units, 0};
    MapDialogRect(dialog, &r);
    return r.right;
}

// A child's rectangle in the dialog's client coordinates.
static RECT rect_of(HWND dialog, HWND control) {
    RECT r = {0, 0, 0, 0};
    if (!control) return r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, (POINT *)&r, 2);
    return r;
}

static void place(HWND control, const RECT &r) {
    SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

static void grow_window(HWND window, int dx, int dy) {
    if (dx <= 0 && dy <= 0) return;
    RECT r;
    GetWindowRect(window, &r);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left + dx, r.bottom - r.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static int larger(int a, int b) { return a > b ? a : b; }

// Measures texts in the dialog's font.
class Measure {
public:
    explicit Measure(HWND dialog) : dialog_(dialog), dc_(GetDC(dialog)) {
        HFONT font = (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0);
        old_ = dc_ && font ? SelectObject(dc_, font) : nullptr;
    }
    ~Measure() {
        if (old_) SelectObject(dc_, old_);
        if (dc_) ReleaseDC(dialog_, dc_);
    }

    // The size of the control's text: laid out in `width` pixels with
    // word breaks when `width` is positive, else on its own lines.  A word
    // wider than `width` makes the result wider.
    SIZE text(HWND control, int width) {
        SIZE size = {0, 0};
        if (!dc_ || !control) return size;
        WCHAR text[TEXT_ROOM];
        GetWindowTextW(control, text, TEXT_ROOM);
        LONG style = GetWindowLongW(control, GWL_STYLE);
        WCHAR name[16];
        GetClassNameW(control, name, 16);
        UINT flags = DT_CALCRECT | DT_EXPANDTABS;
        // Statics (class "Static") draw & as it stands under SS_NOPREFIX.
        if ((name[0] == 'S' || name[0] == 's') && (style & SS_NOPREFIX)) flags |= DT_NOPREFIX;
        if ((name[0] == 'S' || name[0] == 's') && (style & SS_EDITCONTROL)) flags |= DT_EDITCONTROL;
        if (width > 0) flags |= DT_WORDBREAK;
        RECT r = {0, 0, width > 0 ? width : 1, 0};
        if (text[0] == 0) return size;
        DrawTextW(dc_, text, -1, &r, flags);
        size.cx = r.right - r.left;
        size.cy = r.bottom - r.top;
        return size;
    }

private:
    HWND dialog_;
    HDC dc_;
    HGDIOBJ old_;
};

static bool is_button(HWND control, UINT *kind) {
    WCHAR name[16];
    GetClassNameW(control, name, 16);
    if (lstrcmpiW(name, L"Button") != 0) return false;
    *kind = (UINT)GetWindowLongW(control, GWL_STYLE) & 0xF;
    return true;
}

// How wide a control must be for its text on one line; 0 for one that
// takes several lines or has no text to fit.
static int width_needed(HWND dialog, Measure &measure, HWND control) {
    UINT kind = 0;
    if (!is_button(control, &kind)) {
        WCHAR name[16];
        GetClassNameW(control, name, 16);
        LONG style = GetWindowLongW(control, GWL_STYLE);
        // A one-line label (SS_LEFT, 8 units high) takes its text's width.
        bool label = lstrcmpiW(name, L"Static") == 0 && (style & 0x1F) == SS_LEFT;
        RECT r = rect_of(dialog, control);
        int line = measure.text(control, 0).cy;
        if (!label || line == 0 || r.bottom - r.top >= 2 * line) return 0;
        return measure.text(control, 0).cx;
    }
    int text = measure.text(control, 0).cx;
    if (text == 0) return 0;
    bool check = kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_RADIOBUTTON ||
                 kind == BS_AUTORADIOBUTTON || kind == BS_3STATE || kind == BS_AUTO3STATE;
    return text + dialog_units_x(dialog, check ? CHECK_BOX_ROOM : BUTTON_PADDING);
}

// The extra height that a static of several lines needs at its width (and
// the extra width where one word does not fit), widening it by no more
// than `most_wider` pixels.
static SIZE text_growth(Measure &measure, HWND dialog, HWND control, int most_wider) {
    SIZE growth = {0, 0};
    if (!control) return growth;
    RECT r = rect_of(dialog, control);
    int width = r.right - r.left;
    SIZE size = measure.text(control, width);
    if (size.cx > width) {
        growth.cx = size.cx - width < most_wider ? size.cx - width : most_wider;
        size = measure.text(control, width + growth.cx);
    }
    growth.cy = larger(0, size.cy - (r.bottom - r.top));
    return growth;
}

static HWND first_child(HWND dialog) { return GetWindow(dialog, GW_CHILD); }
static HWND next_child(HWND control) { return GetWindow(control, GW_HWNDNEXT); }

// The main dialog: a left column (the introduction, the folder's label,
// field and Browse, the check boxes) and a column of buttons on the right,
// the status line and the meter across the bottom.  The left column widens
// for its longest label or check box and for a wider Browse; the buttons
// widen together for the longest; the introduction takes more lines.
void localise_main_dialog(HWND dialog) {
    set_texts(dialog, MAIN_TEXTS, sizeof MAIN_TEXTS / sizeof MAIN_TEXTS[0]);
    Measure measure(dialog);
    HWND intro = GetDlgItem(dialog, ID_INTRO), browse = GetDlgItem(dialog, ID_BROWSE);
    HWND folder = GetDlgItem(dialog, ID_FOLDER);
    RECT column = rect_of(dialog, intro), buttons = rect_of(dialog, GetDlgItem(dialog, IDOK));
    int split = buttons.left;

    int wider_buttons = 0, left_needed = column.right - column.left, wider_browse = 0;
    for (HWND c = first_child(dialog); c; c = next_child(c)) {
        RECT r = rect_of(dialog, c);
        int need = width_needed(dialog, measure, c);
        if (r.left >= split) {
            wider_buttons = larger(wider_buttons, need - (r.right - r.left));
        } else if (r.right <= split && c == browse) {
            wider_browse = larger(0, need - (r.right - r.left));
        } else if (r.right <= split && c != intro && c != folder && need > 0) {
            left_needed = larger(left_needed, r.left - column.left + need);
        }
    }
    int wider_left = larger(left_needed - (column.right - column.left), browse ? wider_browse : 0);
    int taller = 0;
    if (intro) {
        RECT r = rect_of(dialog, intro);
        r.right += wider_left;
        place(intro, r);
        SIZE growth = text_growth(measure, dialog, intro, 0);
        taller = growth.cy;
    }

    for (HWND c = first_child(dialog); c; c = next_child(c)) {
        RECT r = rect_of(dialog, c);
        if (c == intro) {
            r.bottom += taller;
        } else if (r.left >= split) {
            OffsetRect(&r, wider_left, 0);
            UINT kind;
            if (is_button(c, &kind)) r.right += wider_buttons;
        } else if (r.right > split) {
            // Across both columns: the status line and the meter.
            r.right += wider_left + wider_buttons;
            OffsetRect(&r, 0, taller);
        } else {
            if (c == browse) r.left += wider_left - wider_browse;
            r.right += c == folder ? wider_left - wider_browse : wider_left;
            // A label or check box narrower than the column takes the
            // width of its text (which the column was widened for).
            int need = c == browse || c == folder ? 0 : width_needed(dialog, measure, c);
            if (need > r.right - r.left) r.right = r.left + need;
            if (r.top >= column.bottom) OffsetRect(&r, 0, taller);
        }
        place(c, r);
    }
    grow_window(dialog, wider_left + wider_buttons, taller);
    centre_window(dialog);
}

enum { MOST_BUTTONS = 8 };

// Lays out a row of buttons (`count`, in the order given, each as wide as
// `widths` says) centred at height `top`, with `gap` between.
static void lay_out_row(HWND dialog, const WORD *ids, const int *widths, int count, int gap, int top) {
    RECT client;
    GetClientRect(dialog, &client);
    int row = (count - 1) * gap;
    for (int i = 0; i < count; ++i) row += widths[i];
    int x = (client.right - row) / 2;
    for (int i = 0; i < count; ++i) {
        HWND button = GetDlgItem(dialog, ids[i]);
        if (!button) continue;
        RECT r = rect_of(dialog, button);
        RECT placed = {x, top, x + widths[i], top + (r.bottom - r.top)};
        place(button, placed);
        x += widths[i] + gap;
    }
}

// A small dialog: a text at the top, maybe a field below it, and a row of
// buttons at the bottom.  A button widens for its text (the row stays as
// compact as it can be, so that five buttons fit a screen at 200%); the
// dialog widens for the row and for a word of the text that does not fit;
// the text takes more lines, and what lies below it moves down.
static void grow_small_dialog(HWND dialog, int text_id, const WORD *buttons, int count) {
    Measure measure(dialog);
    HWND text = GetDlgItem(dialog, text_id);
    RECT first = rect_of(dialog, GetDlgItem(dialog, buttons[0]));
    RECT second = rect_of(dialog, GetDlgItem(dialog, buttons[1]));
    int gap = second.left - first.right, left = first.left, right = first.right;
    int widths[MOST_BUTTONS];
    int row = (count - 1) * gap;
    bool grown = false;
    for (int i = 0; i < count; ++i) {
        HWND button = GetDlgItem(dialog, buttons[i]);
        RECT r = rect_of(dialog, button);
        if (button && r.left < left) left = r.left;
        if (button && r.right > right) right = r.right;
        widths[i] = larger(r.right - r.left, width_needed(dialog, measure, button));
        grown = grown || widths[i] > r.right - r.left;
        row += widths[i];
    }
    // Buttons that hold their texts stay where the template puts them.
    if (!grown) row = right - left;
    RECT client;
    GetClientRect(dialog, &client);
    // The row grows into the room beside it before the dialog widens.
    int beside = larger(0, client.right - (right - left) - 2 * left);
    RECT text_rect = rect_of(dialog, text);
    int room = larger(0, dialog_units_x(dialog, WIDEST_TEXT) - (text_rect.right - text_rect.left));
    int wider = larger(0, larger(text_growth(measure, dialog, text, room).cx, row - (right - left) - beside));
    // Everything that spans the dialog widens with it.
    for (HWND c = first_child(dialog); c && wider > 0; c = next_child(c)) {
        RECT r = rect_of(dialog, c);
        if (r.right - r.left <= client.right / 2) continue;
        r.right += wider;
        place(c, r);
    }
    int taller = text ? text_growth(measure, dialog, text, 0).cy : 0;
    for (HWND c = first_child(dialog); c && taller > 0; c = next_child(c)) {
        RECT r = rect_of(dialog, c);
        if (c == text) r.bottom += taller;
        else if (r.top >= text_rect.bottom) OffsetRect(&r, 0, taller);
        else continue;
        place(c, r);
    }
    grow_window(dialog, wider, taller);
    if (grown) lay_out_row(dialog, buttons, widths, count, gap, first.top + taller);
}

void localise_password_dialog(HWND dialog) {
    set_texts(dialog, PASSWORD_TEXTS, sizeof PASSWORD_TEXTS / sizeof PASSWORD_TEXTS[0]);
    static const WORD buttons[] = {IDOK, IDCANCEL};
    grow_small_dialog(dialog, ID_PASSWORD_TEXT, buttons, 2);
}

void localise_overwrite_dialog(HWND dialog) {
    set_texts(dialog, OVERWRITE_TEXTS, sizeof OVERWRITE_TEXTS / sizeof OVERWRITE_TEXTS[0]);
    static const WORD buttons[] = {IDYES, ID_YES_TO_ALL, IDNO, ID_NO_TO_ALL, IDCANCEL};
    grow_small_dialog(dialog, ID_OVERWRITE_TEXT, buttons, 5);
}

// Leaves out "Run Tarsel", Help and About; Close moves up into the place
// of "Run Tarsel", right under Unzip, so the column keeps no gap.
void leave_out_tarsel_buttons(HWND dialog) {
    HWND close = GetDlgItem(dialog, IDCANCEL);
    RECT first = rect_of(dialog, GetDlgItem(dialog, ID_RUN_ARCHIVER));
    RECT r = rect_of(dialog, close);
    static const int ids[] = {ID_RUN_ARCHIVER, ID_HELP, ID_ABOUT};
    for (int id : ids) DestroyWindow(GetDlgItem(dialog, id));
    if (first.bottom <= first.top || first.top >= r.top) return;
    r.bottom -= r.top - first.top;
    r.top = first.top;
    place(close, r);
}
