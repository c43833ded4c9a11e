// The Win32 base types that startup/config.h needs, for the native build
// tools, which include that header to share the record's layout and flag
// names with the stub.
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// A UTF-16 unit, as in the host layer (placement/entry_name.h's text).
typedef char16_t WCHAR;
