// The compressed message table and dialog templates, generated at build
// time by tools/packres from the sources in resources/.
#pragma once

#include "platform/win.h"

enum { MESSAGE_COUNT = 115, MAIN_TEMPLATE_ENTRY = 115 };

// Entry n (0..114) is the offset of message n in the expanded table; entry
// 115 is the offset of the main dialog template (4-byte aligned).
extern const DWORD resource_offsets[MESSAGE_COUNT + 1];
// Raw Deflate: the 115 texts (OEM code page, NUL-terminated) followed by
// the main dialog template and 8 zero bytes.
extern const BYTE message_stream[];
extern const int message_stream_length;
// Raw Deflate: the password dialog template followed by 8 zero bytes.
extern const BYTE password_stream[];
extern const int password_stream_length;
// Raw Deflate: the overwrite question's dialog template and 8 zero bytes.
extern const BYTE overwrite_stream[];
extern const int overwrite_stream_length;
// The expanded lengths and CRC-32s, against which the stub checks its
// expansions.
extern const DWORD message_table_length;
extern const DWORD message_table_crc;
extern const DWORD password_template_length;
extern const DWORD password_template_crc;
extern const DWORD overwrite_template_length;
extern const DWORD overwrite_template_crc;

// Expands a stream into `destination` (of `room` bytes) and checks it
// against its length and CRC-32; false when it does not match.
bool expand_and_verify(const BYTE *stream, int stream_length, BYTE *destination, DWORD room,
                       DWORD length, DWORD crc);
