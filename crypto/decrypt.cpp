// Traditional PKWARE decryption: three keys set from the password, a
// 12-byte encryption header in front of each encrypted entry's data, and a
// key stream XORed with the data while the keys advance with every plain
// byte.  Only decryption is done here.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

enum { ENCRYPTION_HEADER = 12, READ_ERROR_ENCRYPTION_HEADER = 14 };

void update_keys(int c) {
    g.keys[0] = (g.keys[0] >> 8) ^ g.crc_table[(g.keys[0] ^ (DWORD)c) & 0xFF];
    g.keys[1] = (g.keys[1] + (g.keys[0] & 0xFF)) * 134775813u + 1;
    g.keys[2] = (g.keys[2] >> 8) ^ g.crc_table[(g.keys[2] ^ (g.keys[1] >> 24)) & 0xFF];
}

void init_keys(const char *password) {
    g.keys[0] = 0x12345678;
    g.keys[1] = 0x23456789;
    g.keys[2] = 0x34567890;
    for (const char *p = password; *p; ++p) update_keys((BYTE)*p);
}

int decrypt_byte() {
    WORD t = (WORD)(g.keys[2] | 2);
    return (int)(((DWORD)t * (DWORD)(t ^ 1) >> 8) & 0xFF);
}

// The last byte of the decrypted header is a check byte: the high byte of
// the DOS time for an entry with a data descriptor, else of its CRC-32.
int verify_encryption_header(const BYTE *header) {
    init_keys(g.password);
    BYTE plain = 0;
    for (int i = 0; i < ENCRYPTION_HEADER; ++i) {
        plain = (BYTE)(header[i] ^ decrypt_byte());
        update_keys(plain);
    }
    BYTE expected = g.has_descriptor ? (BYTE)(g.local_header.mod_time >> 8)
                                     : (BYTE)(g.local_header.crc32 >> 24);
    return plain == expected ? 0 : -1;
}

// The typed text as bytes in `code_page`; 0 when the code page cannot
// spell it exactly or it does not fit.
static int password_in_code_page(UINT code_page, const WCHAR *typed, char *out) {
    BOOL lossy = FALSE;
    int length = lstrlenW(typed);
    int bytes = code_page == CP_UTF8
                    ? WideCharToMultiByte(CP_UTF8, 0, typed, length, out, PASSWORD_FORM_ROOM - 1, nullptr, nullptr)
                    : WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, typed, length, out,
                                          PASSWORD_FORM_ROOM - 1, nullptr, &lossy);
    return lossy ? 0 : bytes;
}

static bool repeats_a_form(const char *form, int length) {
    for (int i = 0; i < g.password_form_count; ++i)
        if (lstrlenA(g.password_forms[i]) == length && compare_bytes(g.password_forms[i], form, (DWORD)length) == 0)
            return true;
    return false;
}

void forget_password() {
    fill_bytes(g.password_forms, 0, sizeof g.password_forms);
    g.password_form_count = 0;
    g.password = nullptr;
}

// The forms in the order they are tried: UTF-8, which sfxbuild and 7-Zip
// encrypt with, then the bytes of the ANSI and of the OEM code page, which
// Windows tools of the user's locale wrote.  A form that the code page
// cannot spell, or that repeats an earlier one's bytes, is left out.
bool store_password(const WCHAR *typed) {
    char utf8[PASSWORD_FORM_ROOM];
    int utf8_length = password_in_code_page(CP_UTF8, typed, utf8);
    g.password_retyped = utf8_length > 0 && repeats_a_form(utf8, utf8_length);
    fill_bytes(utf8, 0, sizeof utf8);
    g.password_proven = 0;
    forget_password();
    const UINT code_pages[PASSWORD_FORMS] = {CP_UTF8, CP_ACP, CP_OEMCP};
    for (int i = 0; i < PASSWORD_FORMS; ++i) {
        char *form = g.password_forms[g.password_form_count];
        int length = password_in_code_page(code_pages[i], typed, form);
        bool kept = length > 0 && !repeats_a_form(form, length);
        fill_bytes(form + (kept ? length : 0), 0, (DWORD)(PASSWORD_FORM_ROOM - (kept ? length : 0)));
        if (kept) ++g.password_form_count;
    }
    g.password = g.password_form_count > 0 ? g.password_forms[0] : nullptr;
    return g.password != nullptr;
}

bool use_password_form(int form) {
    if (form >= g.password_form_count) return false;
    g.password = g.password_forms[form];
    return true;
}

int check_password() {
    if (!g.password) return 0;
    if (g.aes_strength) return check_aes_password();
    BYTE header[ENCRYPTION_HEADER];
    if (_lread(g.archive_file, header, ENCRYPTION_HEADER) != ENCRYPTION_HEADER)
        fatal_read_error(READ_ERROR_ENCRYPTION_HEADER);
    g.local_header.compressed_size -= ENCRYPTION_HEADER;
    return verify_encryption_header(header) == 0;
}
