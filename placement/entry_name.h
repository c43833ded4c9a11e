// The one rule for the names stored in an archive: the stub refuses to
// extract an entry under a name it breaks, and the building tool refuses
// to store such a name.  Nothing else here: the rule needs only the
// code page's lead bytes (IsDBCSLeadByteEx), so that a native tool can
// build it as well as the stub.
#pragma once

// The longest stored name either side accepts, in bytes.
enum { LONGEST_ENTRY_NAME = 200 };

// Why an entry's stored name cannot be used under the target folder;
// NAME_OK (0) when it can.
enum NameFault {
    NAME_OK,
    NAME_HAS_NUL,          // a NUL byte within the stored length
    NAME_TOO_LONG,         // more than LONGEST_ENTRY_NAME bytes
    NAME_ABSOLUTE,         // a ':' anywhere: a drive prefix or a stream name
    NAME_CLIMBS,           // a component of dots and blanks with two dots or more
    NAME_DEVICE,           // a component that Windows takes for a device
    NAME_BAD_CHARACTER,    // < > " | ? * or a control character
    NAME_BAD_ENDING,       // a component that ends in a dot or a blank
    NAME_SPLIT_CHARACTER,  // a lead byte with nothing after it, or a name
                           // that a byte-wise reader (a trail byte 0x5C
                           // taken for a backslash) reads as a folder
                           // where Windows reads a file, or finds a
                           // refused component in
};

// `name` is the stored name, `length` bytes, read character by character
// in `code_page` (0: the system's ANSI code page).
int entry_name_fault(const char *name, unsigned length, unsigned code_page);

// Whether the name is a folder entry's: its last character, read the same
// way, is a separator ('\' or '/').
bool entry_names_folder(const char *name, unsigned length, unsigned code_page);
