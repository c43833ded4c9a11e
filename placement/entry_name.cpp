// The one rule for stored entry names (see entry_name.h).
//
// A stored name becomes UTF-16 text in one place, decode_entry_name, and
// the rule judges only that text: no encoding (an overlong UTF-8 '/', a
// UTF-8 NUL, a code page's double-byte character) can carry a separator,
// a dot or a drive past it.
//
// Text that the stub creates through the wide-character API lands as it
// is, but other programs read the same folder through a code page: their
// conversion maps characters it lacks to a look-alike ("best fit": the
// full-width solidus to '/', the full-width full stop to '.').  A name is
// judged as such a reader sees it too: a look-alike of a separator, of
// ':' or of a character Windows refuses is refused, and a look-alike dot
// or blank counts as one where dots and blanks matter (a climbing
// component, a name's ending).
//
// A name that is not marked UTF-8 is read in a code page.  In a
// double-byte code page a trail byte 0x5C is a backslash to a reader that
// goes byte by byte.  Such a name (very common in Japanese: the second
// byte of many kanji) is taken when that reading is as harmless as the
// code page's: the same folder-or-file decision, and no component that
// the rule refuses.  A name that a byte-wise reader would take for a
// folder while Windows takes it for a file, or that climbs or names a
// device byte-wise, is refused, so that no reader of the name can be led
// outside the target.
#include "placement/entry_name.h"

enum { UTF8_FLAG = 0x800, UNICODE_PATH_VERSION = 1 };

static bool is_name_separator(WCHAR c) { return c == '\\' || c == '/'; }

static bool is_high_surrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool is_low_surrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// --- decoding ---

int decode_utf8(const char *text, unsigned length, WCHAR *out, unsigned room) {
    const BYTE *bytes = (const BYTE *)text;
    unsigned at = 0, units = 0;
    while (at < length) {
        BYTE lead = bytes[at];
        DWORD value;
        unsigned more;
        DWORD least;  // the smallest value that needs this many bytes
        if (lead < 0x80) {
            value = lead, more = 0, least = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            value = lead & 0x1F, more = 1, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            value = lead & 0x0F, more = 2, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            value = lead & 0x07, more = 3, least = 0x10000;
        } else {
            return -1;  // a trail byte, an overlong two-byte lead, or beyond U+10FFFF
        }
        if (length - at - 1 < more) return -1;
        for (unsigned i = 1; i <= more; ++i) {
            BYTE trail = bytes[at + i];
            if ((trail & 0xC0) != 0x80) return -1;
            value = (value << 6) | (trail & 0x3F);
        }
        if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
        at += 1 + more;
        if (value >= 0x10000) {
            if (room - units < 2) return -1;
            value -= 0x10000;
            out[units++] = (WCHAR)(0xD800 + (value >> 10));
            out[units++] = (WCHAR)(0xDC00 + (value & 0x3FF));
        } else {
            if (room - units < 1) return -1;
            out[units++] = (WCHAR)value;
        }
    }
    return (int)units;
}

// The CRC-32 of the stored name that a Unicode Path field must carry.
// Names are short: a bit at a time is enough, and this file needs no table.
static DWORD name_crc32(const BYTE *bytes, unsigned length) {
    DWORD crc = 0xFFFFFFFF;
    for (unsigned i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// The UTF-8 name of a Unicode Path field that belongs to the stored name,
// or null: a field of another version, or one written for another name
// (the name changed by a tool that did not know the field), is passed over.
static const BYTE *unicode_path_text(const StoredName &stored, unsigned *length) {
    const BYTE *field = stored.unicode_path;
    if (!field || stored.unicode_path_length < 5 || field[0] != UNICODE_PATH_VERSION) return nullptr;
    DWORD crc = (DWORD)field[1] | ((DWORD)field[2] << 8) | ((DWORD)field[3] << 16) | ((DWORD)field[4] << 24);
    if (crc != name_crc32((const BYTE *)stored.name, stored.length)) return nullptr;
    *length = stored.unicode_path_length - 5;
    return field + 5;
}

static int decode_utf8_name(const char *text, unsigned length, WCHAR *out, unsigned *out_length) {
    if (length > LONGEST_STORED_NAME) return NAME_TOO_LONG;
    WCHAR work[LONGEST_STORED_NAME];
    int units = decode_utf8(text, length, work, LONGEST_STORED_NAME);
    if (units < 0) return NAME_BAD_ENCODING;
    if (units > LONGEST_ENTRY_NAME) return NAME_TOO_LONG;
    for (int i = 0; i < units; ++i) out[i] = work[i];
    out[units] = 0;
    *out_length = (unsigned)units;
    return NAME_OK;
}

// A lead byte with nothing after it, or with a byte after it that no
// double-byte code page takes for a trail byte (all of them start at 0x40,
// above the separators, the dot and ':'): readers disagree on where such
// a character ends.  Lead bytes all lie above ASCII, so an ASCII byte
// costs no call.
static bool has_broken_character(const BYTE *bytes, unsigned length, unsigned code_page) {
    for (unsigned at = 0; at < length; ++at) {
        if (bytes[at] < 0x80 || !IsDBCSLeadByteEx(code_page, bytes[at])) continue;
        if (at + 1 == length || bytes[at + 1] < 0x40) return true;
        ++at;
    }
    return false;
}

static int component_fault(const WCHAR *component, unsigned count);
static bool stored_name_ends_in_separator(const char *name, unsigned length);

// Whether a byte-wise reader, which takes every separator byte for a
// separator, finds a component that the rule refuses.  Bytes beyond ASCII
// stand for some character that is none of those the rule looks for.
static bool byte_wise_component_fault(const BYTE *bytes, unsigned length) {
    WCHAR component[LONGEST_STORED_NAME];
    unsigned count = 0;
    for (unsigned at = 0; at <= length; ++at) {
        if (at < length && !is_name_separator(bytes[at])) {
            component[count++] = bytes[at] < 0x80 ? bytes[at] : 'x';
            continue;
        }
        if (count > 0 && component_fault(component, count) != NAME_OK) return true;
        count = 0;
    }
    return false;
}

static int decode_code_page_name(const StoredName &stored, WCHAR *out, unsigned *out_length) {
    const BYTE *bytes = (const BYTE *)stored.name;
    unsigned length = stored.length;
    if (length > LONGEST_STORED_NAME) return NAME_TOO_LONG;
    if (has_broken_character(bytes, length, stored.code_page)) return NAME_SPLIT_CHARACTER;
    int units = 0;
    if (length > 0) {
        units = MultiByteToWideChar(stored.code_page, 0, stored.name, (int)length, nullptr, 0);
        if (units <= 0) return NAME_BAD_ENCODING;
        if (units > LONGEST_ENTRY_NAME) return NAME_TOO_LONG;
        if (MultiByteToWideChar(stored.code_page, 0, stored.name, (int)length, out, units) != units)
            return NAME_BAD_ENCODING;
    }
    out[units] = 0;
    *out_length = (unsigned)units;
    // The byte-wise reading matters only for a name that the rule takes
    // (a refused one keeps the rule's own fault).
    if (entry_name_fault(out, (unsigned)units) != NAME_OK) return NAME_OK;
    bool byte_wise_folder = stored_name_ends_in_separator(stored.name, length);
    if (byte_wise_folder != entry_names_folder(out, (unsigned)units) ||
        byte_wise_component_fault(bytes, length))
        return NAME_SPLIT_CHARACTER;
    return NAME_OK;
}

int decode_entry_name(const StoredName &stored, WCHAR *out, unsigned *out_length) {
    *out_length = 0;
    out[0] = 0;
    if (stored.flags & UTF8_FLAG) return decode_utf8_name(stored.name, stored.length, out, out_length);
    unsigned text_length = 0;
    if (const BYTE *text = unicode_path_text(stored, &text_length))
        return decode_utf8_name((const char *)text, text_length, out, out_length);
    return decode_code_page_name(stored, out, out_length);
}

static bool stored_name_ends_in_separator(const char *name, unsigned length) {
    return length > 0 && is_name_separator((BYTE)name[length - 1]);
}

int judge_stored_name(const StoredName &stored, WCHAR *out, unsigned *out_length, bool *folder) {
    int fault = decode_entry_name(stored, out, out_length);
    // A double-byte name refused for its byte-wise reading was decoded.
    bool decoded = fault == NAME_OK || fault == NAME_SPLIT_CHARACTER;
    *folder = decoded && *out_length > 0 ? entry_names_folder(out, *out_length)
                                         : stored_name_ends_in_separator(stored.name, stored.length);
    return fault == NAME_OK ? entry_name_fault(out, *out_length) : fault;
}

// --- the rule ---

// What a conversion to an ANSI code page (1250 to 1258, 874, 932 to 950)
// makes of a character that the code page lacks, where that is a
// character the rule looks at: the look-alikes that Windows' best-fit
// tables map onto a separator, ':', '.', a blank or a character refused
// in names.  The OEM code pages' further mappings (the ellipsis to ':' in
// 866) are left out: the file functions read names in the ANSI code page.
// The character itself when it has no such look-alike.
static WCHAR look_alike(WCHAR c) {
    static const WCHAR pairs[][2] = {
        {0xFF3C, '\\'}, {0x2216, '\\'}, {0x00A5, '\\'}, {0x20A9, '\\'},  // yen (932), won (949)
        {0xFF0F, '/'}, {0x2215, '/'}, {0x2044, '/'}, {0x00B4, '/'},          // acute accent (1253)
        {0xFF1A, ':'}, {0x2236, ':'}, {0x0589, ':'},
        {0xFF0E, '.'},
        {0xFF02, '"'}, {0x02BA, '"'}, {0x030E, '"'}, {0x301D, '"'}, {0x301E, '"'},
        {0xFF0A, '*'}, {0x2217, '*'},
        {0xFF1C, '<'}, {0x2329, '<'}, {0x3008, '<'}, {0x2190, '<'}, {0x25C4, '<'},
        {0xFF1E, '>'}, {0x232A, '>'}, {0x3009, '>'}, {0x2192, '>'}, {0x25BA, '>'}, {0x2642, '>'},
        {0xFF5C, '|'}, {0x00A6, '|'}, {0x01C0, '|'}, {0x2195, '|'}, {0x21A8, '|'}, {0x2223, '|'},
        {0x2758, '|'},
        {0x3000, ' '}, {0x2000, ' '}, {0x2001, ' '}, {0x2002, ' '}, {0x2003, ' '}, {0x2004, ' '},
        {0x2005, ' '}, {0x2006, ' '},
    };
    if (c < 0x80) return c;
    for (const auto &pair : pairs)
        if (pair[0] == c) return pair[1];
    return c;
}

static bool is_forbidden_character(WCHAR c) {
    return c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

// A component of dots and blanks with two dots or more (".." and its
// look-alikes "...", ". .", ".. ") is a step up to Windows.
static bool component_climbs(const WCHAR *component, unsigned count) {
    unsigned dots = 0;
    for (unsigned i = 0; i < count; ++i) {
        WCHAR c = look_alike(component[i]);
        if (c == '.')
            ++dots;
        else if (c != ' ')
            return false;
    }
    return dots >= 2;
}

// Whether the first `count` characters are the ASCII text `upper` in any case.
static bool matches_ignoring_case(const WCHAR *text, const char *upper, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        WCHAR c = text[i];
        if (c >= 'a' && c <= 'z') c = (WCHAR)(c - 'a' + 'A');
        if (c != (BYTE)upper[i]) return false;
    }
    return true;
}

// A port's digit: 1 to 9, and the superscripts one, two and three, which
// Windows also takes for the ports' digits.
static bool is_port_digit(WCHAR c) {
    return (c >= '1' && c <= '9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// Windows takes a component for a device when what stands before its
// first dot, without trailing blanks, is a device's name: "nul",
// "Aux.txt", "COM1 .log", "COM¹" and "con." all are.
static bool component_is_device(const WCHAR *component, unsigned count) {
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    unsigned base = 0;
    while (base < count && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    for (const char *device : devices) {
        unsigned n = 0;
        while (device[n]) ++n;
        if (base == n && matches_ignoring_case(component, device, n)) return true;
    }
    return base == 4 && is_port_digit(component[3]) &&
           (matches_ignoring_case(component, "COM", 3) || matches_ignoring_case(component, "LPT", 3));
}

// The faults of one component.  An empty one (a leading or doubled
// separator) and a lone "." are refused: Windows drops them, so that two
// entries of different names would land on one file.
static int component_fault(const WCHAR *component, unsigned count) {
    if (count == 0 || (count == 1 && component[0] == '.')) return NAME_EMPTY_COMPONENT;
    if (component_climbs(component, count)) return NAME_CLIMBS;
    if (component_is_device(component, count)) return NAME_DEVICE;
    WCHAR last = look_alike(component[count - 1]);
    if (last == '.' || last == ' ') return NAME_BAD_ENDING;
    return NAME_OK;
}

// The embedding, override and isolate controls: a name that holds one is
// shown in another order than the one it is read in.
static bool is_bidirectional_control(WCHAR c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// U+FDD0 to U+FDEF and the last two code points of every plane: never
// characters of a text.  A plane's last two come as a high surrogate
// ending in six one bits and the low surrogate DFFE or DFFF.
static bool is_noncharacter(WCHAR c, WCHAR next) {
    if ((c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xFFFE) return true;
    return is_high_surrogate(c) && (c & 0x3F) == 0x3F && (next == 0xDFFE || next == 0xDFFF);
}

// The fault of one character that is not a separator; `at` is its place.
static int character_fault(const WCHAR *name, unsigned length, unsigned at) {
    WCHAR c = name[at];
    if (is_bidirectional_control(c) || is_noncharacter(c, at + 1 < length ? name[at + 1] : 0))
        return NAME_DECEPTIVE;
    if (is_high_surrogate(c)) return at + 1 < length && is_low_surrogate(name[at + 1]) ? NAME_OK : NAME_BAD_ENCODING;
    if (is_low_surrogate(c)) return at > 0 && is_high_surrogate(name[at - 1]) ? NAME_OK : NAME_BAD_ENCODING;
    if (c == ':') return NAME_ABSOLUTE;
    WCHAR seen = look_alike(c);
    if (is_forbidden_character(seen) || is_name_separator(seen) || seen == ':') return NAME_BAD_CHARACTER;
    return NAME_OK;
}

int entry_name_fault(const WCHAR *name, unsigned length) {
    if (length > LONGEST_ENTRY_NAME) return NAME_TOO_LONG;
    for (unsigned i = 0; i < length; ++i)
        if (name[i] == 0) return NAME_HAS_NUL;
    // A folder entry's one final separator ends its last component.
    unsigned end = entry_names_folder(name, length) ? length - 1 : length;
    unsigned start = 0;  // of the current component
    for (unsigned at = 0;; ++at) {
        if (at == end || is_name_separator(name[at])) {
            int fault = component_fault(name + start, at - start);
            if (fault != NAME_OK || at == end) return fault;
            start = at + 1;
        } else {
            int fault = character_fault(name, length, at);
            if (fault != NAME_OK) return fault;
        }
    }
}

bool entry_names_folder(const WCHAR *name, unsigned length) {
    return length > 0 && is_name_separator(name[length - 1]);
}
