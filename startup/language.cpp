// The user's language: the translation of the message table that the
// program shows.  A table that the packager chose for every user (RCDATA
// named 1) comes first; else the one of the user's Windows UI language,
// matched by its primary language (and for Chinese by its script); else
// none, and the English texts are shown.  A message that the translation
// lacks is shown in English.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/resource_data.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { LANG_CHINESE_PRIMARY = 0x04, SUBLANG_DEFAULT_ONE = 1 };
enum { SUBLANG_TRADITIONAL = 1, SUBLANG_HONGKONG = 3, SUBLANG_MACAU = 5, SUBLANG_HANT = 0x1F };

WORD language_resource_name(WORD language) {
    WORD primary = language & 0x3FF, sub = language >> 10;
    if (primary == LANG_CHINESE_PRIMARY) {
        bool traditional = sub == SUBLANG_TRADITIONAL || sub == SUBLANG_HONGKONG || sub == SUBLANG_MACAU ||
                           sub == SUBLANG_HANT;
        return traditional ? 0x0404 : 0x0804;
    }
    return (WORD)(primary | SUBLANG_DEFAULT_ONE << 10);
}

// The UI language where the system tells it (Windows 2000 and later), else
// the user's locale's language.
static WORD user_language() {
    typedef WORD(WINAPI * UiLanguageFn)();
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    UiLanguageFn ui_language = kernel ? (UiLanguageFn)GetProcAddress(kernel, "GetUserDefaultUILanguage") : nullptr;
    return ui_language ? ui_language() : GetUserDefaultLangID();
}

static DWORD read_u32(const BYTE *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((DWORD)p[3] << 24); }

bool use_language_table(const BYTE *packed, DWORD size) {
    if (size < 8) return false;
    DWORD length = read_u32(packed), crc = read_u32(packed + 4);
    if (length == 0 || length > LANGUAGE_TABLE_ROOM) return false;
    BYTE *table = (BYTE *)LocalAlloc(LMEM_ZEROINIT, LANGUAGE_TABLE_ROOM);
    WORD *offsets = (WORD *)LocalAlloc(LMEM_ZEROINIT, message_slots * sizeof(WORD));
    bool good = table && offsets &&
                expand_and_verify(packed + 8, (int)(size - 8), table, LANGUAGE_TABLE_ROOM, length, crc) &&
                table[length - 1] == 0;
    g.output_pos = nullptr;
    int slots = 0;
    for (DWORD at = 0; good && at < length && slots < message_slots; ++slots) {
        offsets[slots] = (WORD)at;
        while (table[at] != 0) ++at;
        ++at;
    }
    if (!good) {
        if (table) LocalFree(table);
        if (offsets) LocalFree(offsets);
        return false;
    }
    g.language_table = (char *)table;
    g.language_offsets = offsets;
    g.language_slots = slots;
    return true;
}

static bool use_resource(WORD name) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(name), MAKEINTRESOURCEW(LANGUAGE_RESOURCE_TYPE));
    if (!found) return false;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const BYTE *data = loaded ? (const BYTE *)LockResource(loaded) : nullptr;
    return data && use_language_table(data, SizeofResource(nullptr, found));
}

void load_language() {
    if (use_resource(FORCED_LANGUAGE_NAME)) return;
    use_resource(language_resource_name(user_language()));
}
