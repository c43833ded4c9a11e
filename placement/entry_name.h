// The one rule for the names stored in an archive: the stub refuses to
// extract an entry under a name it breaks, and the building tool refuses
// to store such a name.
//
// A stored name is first decoded into UTF-16 text (decode_entry_name, the
// one place where a stored name's bytes become characters); the rule then
// judges that text, whatever encoding it came from.  Nothing else here:
// the decoding needs only MultiByteToWideChar and IsDBCSLeadByteEx, so
// that a native tool can build it as well as the stub.
#pragma once

#include "platform/win.h"

// The longest decoded name either side accepts, in UTF-16 units.
enum { LONGEST_ENTRY_NAME = 200 };
// The longest stored name, in bytes: three bytes of UTF-8 (or two of a
// code page) make at most one UTF-16 unit.
enum { LONGEST_STORED_NAME = 3 * LONGEST_ENTRY_NAME };

// Why an entry's stored name cannot be used under the target folder;
// NAME_OK (0) when it can.
enum NameFault {
    NAME_OK,
    NAME_HAS_NUL,          // a NUL within the name
    NAME_TOO_LONG,         // more than LONGEST_ENTRY_NAME units (or
                           // LONGEST_STORED_NAME stored bytes)
    NAME_ABSOLUTE,         // a ':' anywhere: a drive prefix or a stream name
    NAME_CLIMBS,           // a component of dots and blanks with two dots or more
    NAME_DEVICE,           // a component that Windows takes for a device
    NAME_BAD_CHARACTER,    // < > " | ? *, a control character, or a character
                           // that a conversion to a code page turns into
                           // one of these, a separator or ':'
    NAME_BAD_ENDING,       // a component that ends in a dot or a blank
    NAME_SPLIT_CHARACTER,  // in a double-byte code page: a lead byte with
                           // nothing after it, or a name that a byte-wise
                           // reader (a trail byte 0x5C taken for a
                           // backslash) reads as a folder where Windows
                           // reads a file, or finds a refused component in
    NAME_BAD_ENCODING,     // a name marked UTF-8 that is not valid UTF-8,
                           // or an unpaired surrogate
    NAME_EMPTY_COMPONENT,  // a leading or doubled separator, or a lone "."
    NAME_DECEPTIVE,        // a bidirectional control, which shows the name
                           // in another order than it is read ("invoice
                           // <U+202E>txt.exe" shown as "invoiceexe.txt"),
                           // or a noncharacter
};

// Decodes `length` bytes of strict UTF-8 into `out` (room for `room`
// units).  Overlong forms, encoded surrogates, values over U+10FFFF and
// cut-off sequences are refused, never replaced.  The count of units, or
// -1 when the text is not valid UTF-8 or does not fit.
int decode_utf8(const char *text, unsigned length, WCHAR *out, unsigned room);

// What an entry's local or central header says about its name.
struct StoredName {
    const char *name;         // the stored name, `length` bytes
    unsigned length;
    WORD flags;               // the general-purpose flags (bit 11: UTF-8)
    const BYTE *unicode_path; // the data of an extra field 0x7075, or null
    unsigned unicode_path_length;
    unsigned code_page;       // for a name not in UTF-8 (0: the ANSI code page)
};

// Decodes a stored name into `out` (room for LONGEST_ENTRY_NAME + 1
// units, NUL-terminated) and its length in units into `*out_length`:
// flag bit 11 set, the name is UTF-8; else a Unicode Path field of
// version 1 whose CRC-32 matches the stored name gives the name in UTF-8;
// else the name is in the code page, read as the system reads it
// (MultiByteToWideChar).  NAME_OK, or NAME_TOO_LONG, NAME_BAD_ENCODING or
// NAME_SPLIT_CHARACTER (a double-byte name that a byte-wise reader reads
// otherwise).
int decode_entry_name(const StoredName &stored, WCHAR *out, unsigned *out_length);

// The fault of a decoded name of `length` UTF-16 units.
int entry_name_fault(const WCHAR *name, unsigned length);

// Whether the decoded name is a folder entry's: it ends in a separator
// ('\' or '/').
bool entry_names_folder(const WCHAR *name, unsigned length);

// Decodes a stored name and judges the text: its fault (NAME_OK when the
// name can be used) and in `*folder` whether it names a folder, read from
// the decoded text, or from the stored bytes' last one when the name could
// not be decoded.
int judge_stored_name(const StoredName &stored, WCHAR *out, unsigned *out_length, bool *folder);
