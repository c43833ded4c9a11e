// Path helpers, the default folder, target paths and the overwrite rule.
#pragma once

#include "platform/win.h"

// --- memory helpers ---
void *copy_bytes(void *destination, const void *source, DWORD count);
int compare_bytes(const void *a, const void *b, DWORD count);
void *fill_bytes(void *destination, int value, DWORD count);

// --- characters and paths (UTF-16 text) ---
bool is_ascii_letter(int c);
bool is_separator(int c);
WCHAR *find_char(const WCHAR *position, int c);
WCHAR *find_last_separator(const WCHAR *path);
int strip_trailing_separator(WCHAR *path);
void append_separator(WCHAR *path);
WCHAR *file_name_part(const WCHAR *path);
// Cuts the path back to the nearest folder on it that exists (the path
// itself when it is one); empty when there is none.
void nearest_existing_folder(WCHAR *folder);
// Whether the text starts with the ASCII text `prefix`, case and all.
bool starts_with_ascii(const WCHAR *text, const char *prefix);
// Appends ASCII text (no wide literals: the host's differ from Windows').
void append_ascii(WCHAR *to, const char *text);
// Text of a code page as UTF-16, cut to `room` units and the NUL.
void text_to_wide(UINT code_page, const char *text, int length, WCHAR *out, int room);
// Text of the ANSI code page as UTF-16, cut to `room` units and the NUL.
void ansi_to_wide(const char *text, int length, WCHAR *out, int room);

// --- file system ---
int find_path(const WCHAR *path, DWORD *folder_flag);
WCHAR *get_current_folder(WCHAR *buffer, DWORD size);
int create_folder(const WCHAR *path);
int default_temp_folder(WCHAR *out);
// The folder first offered: the one given (by the info header or the
// command line), "." for the program's own folder, or when none is given
// the Temp folder.
// A folder of the info header is used as the packager wrote it for
// this machine: its environment variables expanded, and when relative, it
// is taken from the self-extractor's own folder.  False, with the reason
// in message_buffer, when a variable is not set or a % is left over.
bool choose_initial_folder();
// Opens a file for reading (`share_write`: others may write it too) or
// creates one, truncating what was there unless it must be new; HFILE_ERROR
// on failure.
HFILE open_file_for_reading(const WCHAR *path, bool share_write);
// `must_be_new`: fails when anything has the name, a dangling link too.
HFILE create_file(const WCHAR *path, bool must_be_new);

// --- target paths and overwrite rule ---
// A path too long for the target folder fails with `message` (28 for a
// file, 32 for a folder entry).
int build_target_path(int message);
int is_valid_drive(const WCHAR *path);
// What the unzip-to folder names: a folder, the root of a drive ("X:",
// "X:\", "\", or what "." and ".." reduce to one of them), or no folder at
// all, since it holds a double quote.
enum FolderKind { FOLDER_ORDINARY, FOLDER_DRIVE_ROOT, FOLDER_HAS_QUOTE };
FolderKind folder_kind(const WCHAR *folder);
int create_folders();
// Removes the folders that this run created and that are still empty.
void remove_created_folders();
// Whether the entry may be written over what is at its path: OVERWRITE_YES,
// OVERWRITE_KEEP (kept by the user's answer or the unattended rule), or
// OVERWRITE_NOT_NEWER (kept by /overwrite:newer, the entry not newer).
enum { OVERWRITE_KEEP = 0, OVERWRITE_YES = 1, OVERWRITE_NOT_NEWER = 2 };
int confirm_overwrite();

// --- the run command's program ---
// The stored command as UTF-16 text, in a buffer of PATH_ROOM units.
void run_command_text(WCHAR *command);
// Copies the command's first word, without its double quotes, into
// `program` (PATH_ROOM); returns where the rest of `command` begins.
const WCHAR *take_run_program(const WCHAR *command, WCHAR *program);
// Whether the program names a file inside the target folder that Windows
// reads as it stands.
bool run_program_is_sound(const WCHAR *program);
// At the start of a run: the run command's program as entry names are
// compared with it, and none of it written yet.
void begin_run_program_check();
// Whether an entry's decoded name is the run command's program.
bool names_run_program(const WCHAR *name);
