// Start-up, self-check, resource table and the fatal operations.
#pragma once

#include "platform/win.h"

// --- exit codes: what the process tells a calling script ---
enum {
    EXIT_DONE = 0,         // every file unzipped (or nothing asked of the program)
    EXIT_CANCELLED = 1,    // cancelled or declined by the user
    EXIT_FAILED = 2,       // a damaged or refused archive, or another failure
    EXIT_FOLDER = 3,       // a folder or file that cannot be created or written
    EXIT_DISK_FULL = 4,    // a write that the disk did not take
    EXIT_PASSWORD = 5,     // a wrong or missing password
    EXIT_FILES_KEPT = 6,   // the run ended, but existing files were kept as they were
    EXIT_RUN_FAILED = 7,   // the run command could not be started
    EXIT_LOG_REFUSED = 8,  // the log file cannot be opened
};

// --- start-up and shutdown ---
extern "C" void WINAPI stub_entry();
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR tail, int show);
const WCHAR *command_tail(const WCHAR *command_line);

// The switches of the command tail, as read_switches finds them; nothing
// is changed in the tail or the state.
struct Switches {
    int quiet, overwrite, overwrite_newer, help;
    int auto_word;           // -1: none; 0: NOAUTO; 1: AUTO
    WCHAR *auto_at;          // where the AUTO word begins
    const WCHAR *log_path;   // after "/log:", log_length units; null: none
    int log_length;
    const WCHAR *password;   // after "/password:", password_length units; null: none
    int password_length;
    const WCHAR *password_file;  // after "/passwordfile:"; null: none
    int password_file_length;
    WCHAR *folder;           // the folder argument, folder_length units, or null
    int folder_length;
};
// The switches (after - or /, in any case, from the first switch character
// of the tail): /quiet, /overwrite, /overwrite:newer, /log:FILE,
// /password:TEXT, /passwordfile:FILE, /?, /help, AUTO and NOAUTO.  The first
// word after them that is no switch begins the folder; unquoted, it ends
// where one of the switches follows a blank, and the switches after it are
// read too.
void read_switches(WCHAR *tail, Switches *found);
// The tail as the log shows it: the text of /password: left out.
void hide_password(const WCHAR *tail, const Switches &found, WCHAR *out, int room);
// /password:TEXT or /passwordfile:FILE: the password that an unattended run
// tries as a typed one; false, with the reason in message_buffer, when the
// file cannot be read.  Nothing given: true.
bool take_given_password(const Switches &found);
void parse_options(WCHAR *tail);
// Whether the command tail holds the switch -info as a word of its own.
bool has_info_switch(const WCHAR *tail);
void use_long_file_name(WCHAR *path);
// A system library by its file name (ASCII, under 16 characters), from the
// system folder only; null when it cannot be loaded.
HMODULE load_system_library(const char *name);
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
// Message n in UTF-8: the chosen translation's text, else the English one.
const char *message_text(int n);
// Message n of the English table, for words that are never translated.
const char *english_text(int n);
// The main dialog's template, behind the English texts.
const char *main_dialog_template();
// Message n as UTF-16 text, cut to `room` units and the NUL.
void message_to_wide(int n, WCHAR *out, int room);
// UTF-8 text as UTF-16; empty when it does not fit `room` units and the NUL.
void utf8_to_wide(const char *text, WCHAR *out, int room);
// Formats message n into message_buffer as UTF-16 text, each %s argument
// a UTF-16 string.
void format_message(int n, ...);
// The same for a text in UTF-8.
void format_text(const char *text, ...);
// Shows message n in a box titled with the program's name.
void show_message_box(HWND owner, int n, UINT style);

// --- the user's language (startup/language.cpp) ---
// Takes the translation for the user: the one that is always shown, else
// the one of the user's Windows language; none leaves the English texts.
void load_language();
// The LANGID under which the translation for the UI language `language`
// lies: the language with its default sublanguage, Chinese as Simplified
// (0x0804) or Traditional (0x0404, for Taiwan, Hong Kong and Macao).
WORD language_resource_name(WORD language);
// Takes a packed translation (resource_data.h); false, and the English
// texts stay, when it is damaged.
bool use_language_table(const BYTE *packed, DWORD size);
// The program's title as UTF-16 text.
const WCHAR *wide_title();
// The caption when the packager set one, else the program's title.
const WCHAR *wide_box_title();

// --- fatal errors: none of these returns ---
// The texts of the program's own below are shown in the user's language
// once the message table is loaded (messages 60, 61 and 62).
enum { JUMP_CANCELLED = 1, JUMP_FAILED = 2 };
// Each sets the exit code that the failure stands for.  A text in UTF-8.
[[noreturn]] void fatal_error(const char *text);
// Shows what message_buffer holds as a fatal error.
[[noreturn]] void fatal_buffered_message(int exit_code = EXIT_FAILED);
[[noreturn]] void fatal_header_corrupt();
[[noreturn]] void fatal_read_error(int code);
// The user ended the run at a question (an abort, a disk prompt).
[[noreturn]] void fatal_silent();
// JUMP_CANCELLED sets the exit code for a cancel; JUMP_FAILED keeps the one set.
[[noreturn]] void fatal_jump(int value);
// Shows message n formatted with one UTF-16 text argument as a fatal error.
[[noreturn]] void fatal_message(int n, const WCHAR *argument);

extern const char TITLE[];           // "Tarsel Self-Extractor"
extern const char HEADER_CORRUPT[];
extern const char NOT_ENOUGH_MEMORY[];
extern const char NO_MEMORY_FOR_RESOURCES[];
