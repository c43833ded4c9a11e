// The compressed message table and dialog templates, generated at build
// time by tools/packres from the sources in resources/.
#pragma once

#include "platform/win.h"

// The block the English table expands into; its last two bytes are guards.
enum { MESSAGE_TABLE_BLOCK = 8192 };

// The highest message number + 1 (resources/messages.txt).
extern const int message_slots;
// Entry n (0..message_slots - 1) is the offset of message n in the
// expanded table (a number without a text has an empty one); entry
// message_slots is the offset of the main dialog template (4-byte aligned).
extern const DWORD resource_offsets[];
// Raw Deflate: the texts (plain ASCII, NUL-terminated) followed by the
// main dialog template and 8 zero bytes.
extern const BYTE message_stream[];
extern const int message_stream_length;
// Raw Deflate: the password dialog template followed by 8 zero bytes.
extern const BYTE password_stream[];
extern const int password_stream_length;
// Raw Deflate: the overwrite question's dialog template and 8 zero bytes.
extern const BYTE overwrite_stream[];
extern const int overwrite_stream_length;
// Raw Deflate: the licence page's dialog template and 8 zero bytes.
extern const BYTE license_stream[];
extern const int license_stream_length;
// The expanded lengths and CRC-32s, against which the stub checks its
// expansions.
extern const DWORD message_table_length;
extern const DWORD message_table_crc;
extern const DWORD password_template_length;
extern const DWORD password_template_crc;
extern const DWORD overwrite_template_length;
extern const DWORD overwrite_template_crc;
extern const DWORD license_template_length;
extern const DWORD license_template_crc;

// Expands a stream into `destination` (of `room` bytes) and checks it
// against its length and CRC-32; false when it does not match.
bool expand_and_verify(const BYTE *stream, int stream_length, BYTE *destination, DWORD room,
                       DWORD length, DWORD crc);

// The translations of the message table lie in the resource section as
// RCDATA: a built-in one under its language's LANGID, one that is shown
// whatever the user's language under the name 1 (sfxbuild --language LL,
// --messages).  Each holds the expanded table's length and CRC-32 (4 bytes
// each) and the table in raw Deflate: message_slots or fewer NUL-terminated
// UTF-8 texts, empty where the English text is shown
// (tools/packres/message_table.h).
enum { LANGUAGE_RESOURCE_TYPE = 10, FORCED_LANGUAGE_NAME = 1, LANGUAGE_TABLE_ROOM = 16384 };
