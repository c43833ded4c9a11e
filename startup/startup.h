// Start-up, self-check, resource table and the fatal operations.
#pragma once

#include "platform/win.h"

// --- start-up and shutdown ---
extern "C" void WINAPI stub_entry();
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR tail, int show);
const char *command_tail(const char *command_line);
void parse_options(char *tail);
// Whether the command tail holds the switch -info as a word of its own.
bool has_info_switch(const char *tail);
void use_long_file_name(char *path);
void release_buffers();

// --- self-check and archive location ---
void build_signatures();
void build_crc_table();
void update_crc(const BYTE *data, DWORD length);
void initialise_archive();
void check_stub_crc(DWORD length, DWORD expected, const char *marker);
bool check_entry_point();

// --- resource table ---
void load_resources();
const char *message_text(int n);

// --- fatal errors: none of these returns ---
enum { JUMP_CANCELLED = 1, JUMP_FAILED = 2 };
[[noreturn]] void fatal_error(const char *text);
[[noreturn]] void fatal_header_corrupt();
[[noreturn]] void fatal_read_error(int code);
[[noreturn]] void fatal_silent();
[[noreturn]] void fatal_jump(int value);
// Shows message n formatted with one text argument as a fatal error.
[[noreturn]] void fatal_message(int n, const char *argument);

extern const char TITLE[];           // "Tarsel Self-Extractor"
const char *box_title();             // the caption when one is set, else TITLE
extern const char HEADER_CORRUPT[];
extern const char NOT_ENOUGH_MEMORY[];
extern const char NO_MEMORY_FOR_RESOURCES[];
