// The one rule for stored entry names (see entry_name.h).
//
// A name is read the way Windows reads it: character by character in the
// code page, a lead byte and its trail byte making one character.  Only
// the backslash and '|' can be trail bytes among the bytes that matter
// here; every other byte tested (separators, dots, blanks, ':', the other
// forbidden characters) lies below the lowest trail byte, so it is always
// a character of its own.
//
// A trail byte 0x5C is a backslash to a reader that goes byte by byte.
// Such a name (very common in Japanese: the second byte of many kanji)
// is taken when that reading is as harmless as the code page's: the same
// folder-or-file decision, and no component that the rule refuses.  A
// name that a byte-wise reader would take for a folder while Windows
// takes it for a file, or that climbs or names a device byte-wise, is
// refused, so that no reader of the name can be led outside the target.
#include "placement/entry_name.h"

#include "platform/win.h"

static bool is_name_separator(BYTE c) { return c == '\\' || c == '/'; }

static bool is_forbidden_character(BYTE c) {
    return c < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

// A component of dots and blanks with two dots or more (".." and its
// look-alikes "...", ". .", ".. ") is a step up to Windows.
static bool component_climbs(const BYTE *component, unsigned count) {
    unsigned dots = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (component[i] == '.')
            ++dots;
        else if (component[i] != ' ')
            return false;
    }
    return dots >= 2;
}

// Whether the first `count` bytes are the ASCII text `upper` in any case.
static bool matches_ignoring_case(const BYTE *bytes, const char *upper, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        BYTE c = bytes[i];
        if (c >= 'a' && c <= 'z') c = (BYTE)(c - 'a' + 'A');
        if (c != (BYTE)upper[i]) return false;
    }
    return true;
}

// Windows takes a component for a device when what stands before its
// first dot, without trailing blanks, is a device's name: "nul",
// "Aux.txt", "COM1 .log" and "con." all are.
static bool component_is_device(const BYTE *component, unsigned count) {
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    unsigned base = 0;
    while (base < count && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    for (const char *device : devices) {
        unsigned n = 0;
        while (device[n]) ++n;
        if (base == n && matches_ignoring_case(component, device, n)) return true;
    }
    return base == 4 && component[3] >= '1' && component[3] <= '9' &&
           (matches_ignoring_case(component, "COM", 3) || matches_ignoring_case(component, "LPT", 3));
}

// The faults of one component.  An empty one (a leading, doubled or
// trailing separator) and a lone "." are passed: the system drops them.
static int component_fault(const BYTE *component, unsigned count) {
    if (count == 0 || (count == 1 && component[0] == '.')) return NAME_OK;
    if (component_climbs(component, count)) return NAME_CLIMBS;
    if (component_is_device(component, count)) return NAME_DEVICE;
    BYTE last = component[count - 1];
    if (last == '.' || last == ' ') return NAME_BAD_ENDING;
    return NAME_OK;
}

// The fault of the name as the code page reads it.
static int code_page_fault(const BYTE *bytes, unsigned length, unsigned code_page) {
    unsigned start = 0;  // of the current component
    unsigned at = 0;
    for (;;) {
        if (at == length || is_name_separator(bytes[at])) {
            int fault = component_fault(bytes + start, at - start);
            if (fault != NAME_OK || at == length) return fault;
            start = ++at;
        } else if (IsDBCSLeadByteEx(code_page, bytes[at])) {
            if (at + 1 == length) return NAME_SPLIT_CHARACTER;
            at += 2;
        } else if (bytes[at] == ':') {
            return NAME_ABSOLUTE;
        } else if (is_forbidden_character(bytes[at])) {
            return NAME_BAD_CHARACTER;
        } else {
            ++at;
        }
    }
}

// Whether a byte-wise reader, which takes every separator byte for a
// separator, finds a component that the rule refuses.
static bool byte_wise_component_fault(const BYTE *bytes, unsigned length) {
    unsigned start = 0;
    for (unsigned at = 0; at <= length; ++at) {
        if (at < length && !is_name_separator(bytes[at])) continue;
        if (component_fault(bytes + start, at - start) != NAME_OK) return true;
        start = at + 1;
    }
    return false;
}

int entry_name_fault(const char *name, unsigned length, unsigned code_page) {
    if (length > LONGEST_ENTRY_NAME) return NAME_TOO_LONG;
    const BYTE *bytes = (const BYTE *)name;
    for (unsigned i = 0; i < length; ++i)
        if (bytes[i] == 0) return NAME_HAS_NUL;
    int fault = code_page_fault(bytes, length, code_page);
    if (fault != NAME_OK) return fault;
    bool byte_wise_folder = length > 0 && is_name_separator(bytes[length - 1]);
    if (byte_wise_folder != entry_names_folder(name, length, code_page) ||
        byte_wise_component_fault(bytes, length))
        return NAME_SPLIT_CHARACTER;
    return NAME_OK;
}

bool entry_names_folder(const char *name, unsigned length, unsigned code_page) {
    const BYTE *bytes = (const BYTE *)name;
    unsigned at = 0, last = 0;  // the start of the last character
    while (at < length) {
        last = at;
        at += IsDBCSLeadByteEx(code_page, bytes[at]) ? 2 : 1;
    }
    return length > 0 && at == last + 1 && is_name_separator(bytes[last]);
}
