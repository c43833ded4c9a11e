// An in-memory dialog template (DLGTEMPLATE and its items) for the bench's
// small Win32 programs: a modal frame in 8-point MS Shell Dlg, controls of
// the predefined classes.
#pragma once

#include <windows.h>

#include <vector>

class Template {
public:
    std::vector<WORD> words;
    void align() {
        if (words.size() % 2) words.push_back(0);
    }
    void dword(DWORD v) {
        words.push_back(LOWORD(v));
        words.push_back(HIWORD(v));
    }
    void text(const wchar_t* s) {
        for (; *s; ++s) words.push_back(*s);
        words.push_back(0);
    }
    // `style` adds to the modal frame's (DS_CENTER, say).
    void header(const wchar_t* title, WORD count, short cx, short cy, DWORD style = 0) {
        dword(style | DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU |
              WS_VISIBLE);
        dword(0);
        words.push_back(count);
        words.push_back(10);
        words.push_back(10);
        words.push_back(cx);
        words.push_back(cy);
        words.push_back(0);  // no menu
        words.push_back(0);  // standard class
        text(title);
        words.push_back(8);
        text(L"MS Shell Dlg");
    }
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls,
              const wchar_t* s) {
        align();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        words.push_back(x);
        words.push_back(y);
        words.push_back(cx);
        words.push_back(cy);
        words.push_back(id);
        words.push_back(0xFFFF);
        words.push_back(cls);
        text(s);
        words.push_back(0);  // no creation data
    }
};

const WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82;
