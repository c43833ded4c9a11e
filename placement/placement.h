// Path helpers, the default folder, target paths and the overwrite rule.
#pragma once

#include "platform/win.h"

// --- memory helpers ---
void *copy_bytes(void *destination, const void *source, DWORD count);
int compare_bytes(const void *a, const void *b, DWORD count);
void *fill_bytes(void *destination, int value, DWORD count);

// --- characters and paths ---
bool is_ascii_letter(int c);
bool is_separator(int c);
bool is_multibyte_char(const char *position);
char *find_char(const char *position, int c);
char *find_last_separator(const char *path);
char *find_last_char(const char *path);
int strip_trailing_separator(char *path);
void append_separator(char *path);
char *file_name_part(const char *path);

// --- file system ---
int find_path(const char *path, DWORD *folder_flag);
char *get_current_folder(char *buffer, DWORD size);
int create_folder(const char *path);
int default_temp_folder(char *out);

// --- target paths and overwrite rule ---
// A path too long for the target folder fails with `message` (28 for a
// file, 32 for a folder entry).
int build_target_path(int message);
int is_valid_drive(const char *path);
// What the unzip-to folder names: a folder, the root of a drive ("X:",
// "X:\", "\", or what "." and ".." reduce to one of them), or no folder at
// all, since it holds a double quote.
enum FolderKind { FOLDER_ORDINARY, FOLDER_DRIVE_ROOT, FOLDER_HAS_QUOTE };
FolderKind folder_kind(const char *folder);
int create_folders();
int confirm_overwrite();
