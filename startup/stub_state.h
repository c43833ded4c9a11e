// The one process-wide record that every part of the stub works on.
//
// Everything runs on one GUI thread; the fields are plain data, each filled
// and described by the module that owns it.  Every field starts at zero or
// null except current_disk (1) and overwrite_all (1), which stub_state_reset
// sets.
#pragma once

#include "crypto/crypto.h"
#include "extract/extract.h"
#include "placement/entry_name.h"
#include "platform/win.h"
#include <setjmp.h>

// Room for a path of up to 260 UTF-16 units and the NUL.
enum { PATH_ROOM = 261 };
// Room for an entry's path under the target folder, which can be longer
// than 260 units in the \\?\ form.
enum { LONG_PATH_ROOM = 1024 };
// Room for the folder to unzip to, in UTF-16 units with the NUL: as long as
// a folder can be and still take a one-character name within
// LONG_PATH_ROOM once the path has its long form's prefix.
enum { FOLDER_ROOM = LONG_PATH_ROOM - 10 };

// Room for the paths of the folders that a run creates, one after the
// other; beyond it, further ones are not removed after a failure.
enum { CREATED_FOLDERS_ROOM = 8 * LONG_PATH_ROOM };

// Room for the Zone.Identifier text of an unpacked file: its two lines,
// and the own path in the ANSI code page (up to 3 bytes a unit).
enum { ZONE_MARK_ROOM = 64 + 3 * LONG_PATH_ROOM };

// The sink's blocks: 2048 bytes, each checksummed and counted when handed
// over; the output buffer holds 32 of them, written to the file together
// (64 KB a write), with some slack.
enum { IO_BUFFER_USED = 2048, IO_BUFFER_SLACK = 20 };
enum { OUTPUT_BATCH = 32 * IO_BUFFER_USED, OUTPUT_ALLOC = OUTPUT_BATCH + IO_BUFFER_SLACK };
// The archive is read 64 KB a call into the input buffer.
enum { INPUT_BUFFER_USED = 65536, INPUT_BUFFER_ALLOC = INPUT_BUFFER_USED + IO_BUFFER_SLACK };
// The window: twice the 64 KB reach of Deflate64 (Deflate reaches 32 KB),
// so that a match copied in whole words may run over its end; with 32
// bytes of slack for that beyond the last match.
enum { WINDOW_SIZE = 131072, WINDOW_ALLOC = WINDOW_SIZE + 32 };
// The message buffer holds UTF-16 text: the longest text that wsprintfW
// makes (1024 units) and the NUL.
enum { MESSAGE_BUFFER_SIZE = 1025, CAPTION_SIZE = 65, INFO_TEXT_SIZE = 512 };
// A typed password of at most 254 UTF-16 units in UTF-8, the ANSI and the
// OEM code page: up to 3 bytes a unit, and the NUL.
enum { PASSWORD_FORMS = 3, PASSWORD_FORM_ROOM = 3 * 254 + 1 };

// The 26 bytes of a ZIP local file header that follow its signature,
// exactly as they lie in the file (little-endian).
#pragma pack(push, 1)
struct LocalHeader {
    WORD version_needed;
    WORD gp_flags;
    WORD method;
    WORD mod_time;
    WORD mod_date;
    DWORD crc32;
    DWORD compressed_size;   // also the count of data bytes not yet read
    DWORD uncompressed_size;
    WORD name_length;
    WORD extra_length;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "local header is 26 bytes");

enum { DIRECTORY_BUFFER_SIZE = 2048 };

struct StubState {
    // --- start-up ---
    HINSTANCE instance;
    HCURSOR wait_cursor;
    HCURSOR arrow_cursor;
    int library_search_restricted;  // 1: libraries are looked for in the system folder only
    HMODULE shell_module;
    FARPROC browse_for_folder;
    FARPROC get_shell_malloc;
    FARPROC path_from_id_list;
    int new_shell;
    WCHAR own_path[LONG_PATH_ROOM];
    char *caption;          // 65-byte block
    char *info_text;        // 512-byte block
    WCHAR *message_buffer;  // MESSAGE_BUFFER_SIZE units
    int unattended;
    int quiet;              // /quiet: no window and no box at all
    HANDLE log_file;        // /log:FILE, or null
    int exit_code;          // what the process reports when it ends

    // --- configuration record and info header ---
    char *startup_prompt;   // 514-byte local block, or null

    // --- self-check: the six ZIP signatures, completed at start-up ---
    char sig_local_header[5];
    char sig_central_header[5];
    char sig_end_record[5];
    char sig_digital_signature[5];
    char sig_span_marker[5];
    char sig_spanning[5];
    DWORD crc_table[256];
    DWORD *crc_slices;      // seven more tables of 256 for the CRC-32 by slicing

    // --- resource table ---
    char *message_table;
    // The translation shown (startup/language.cpp), or null: its texts and
    // the offset of each of its language_slots texts.
    char *language_table;
    WORD *language_offsets;
    int language_slots;

    // --- fatal errors ---
    jmp_buf recovery_point;

    // --- byte source ---
    HFILE archive_file;     // 0 when none is open
    BYTE *input_buffer;
    int input_count;
    BYTE *input_pos;
    int memory_mode;

    // --- archive walker ---
    LocalHeader local_header;
    char stored_name[LONGEST_STORED_NAME + 1];  // the entry's name as stored
    WCHAR entry_name[LONG_PATH_ROOM];  // decoded, then its path under the target
    WCHAR output_path[LONG_PATH_ROOM];
    int has_descriptor;
    int run_active;

    // --- output sink ---
    BYTE *output_buffer;
    DWORD output_pending;   // blocks handed over, not yet written to the file
    int output_fill;
    BYTE *output_pos;
    BYTE *output_limit;     // memory mode: the end of the destination block
    HFILE output_file;      // 0 none, -1 failed creation
    DWORD crc;
    DWORD entry_written;    // bytes of the current entry handed to its file
    int entry_overflowed;   // the entry decoded to more than its declared size
    int damage;             // what is wrong with the entry (DamageKind), 0 when nothing
    int entry_data_ran_out; // a fetch found the entry's data at its end
    DWORD bytes_done;       // bytes handed to the files of this run
    int files_extracted;

    // --- Deflate decoder ---
    BYTE *window;
    DWORD window_pos;
    DWORD bit_buffer;
    WORD bit_count;
    WORD input_byte;
    int missing_bytes;      // fetches that found the byte source empty
    int window_filled;      // 1 once this stream has filled the window
    int deflate64;          // 1: the stream is Deflate64 (method 9)
    // The tables of the block under way, and the fixed codes' tables,
    // built at the first fixed block of each kind of stream.
    DWORD literal_table[LITERAL_TABLE_ROOM];
    DWORD distance_table[DISTANCE_TABLE_ROOM];
    DWORD code_length_table[CODE_LENGTH_TABLE_ROOM];
    DWORD fixed_literal_table[FIXED_LITERAL_ROOM];
    DWORD fixed_distance_table[FIXED_DISTANCE_ROOM];
    unsigned fixed_literal_bits;
    unsigned fixed_distance_bits;
    int fixed_tables_kind;  // 0: not built; 1: Deflate's; 2: Deflate64's

    // --- LZMA decoder ---
    BYTE *lzma_memory;      // its probabilities and dictionary, kept from entry to entry
    DWORD lzma_memory_size;
    int lzma_dictionary_refused;  // the current entry needs a dictionary over the limit

    // --- traditional decryption ---
    DWORD keys[3];
    int encrypted;

    // --- AES encryption (method 99 with the AES extra field) ---
    int aes_strength;       // 0: not AES; 1, 2, 3: a 128-, 192- or 256-bit key
    int aes_version;        // 1: AE-1, the CRC-32 is checked; 2: AE-2, no CRC-32 is stored
    int aes_field_found;    // the local header's extra field holds an AES field
    BYTE aes_field[7];      // that field's data
    BYTE aes_listed_field[7];  // the directory's AES field of the entry (zeros: none)
    AesCtr aes;
    HmacSha1 aes_mac;       // runs over the entry's encrypted data

    // --- spanned volumes ---
    int spanned;
    int exe_volumes;
    WORD current_disk;

    // --- target paths ---
    WCHAR target_folder[FOLDER_ROOM];
    int folder_from_command_line;  // target_folder was given after AUTO
    int overwrite_all;
    int overwrite_newer;    // an existing file is replaced only by a newer entry
    int files_not_newer;    // existing files kept in this run as newer than their entries
    int keep_all;           // "No to All" was answered in this run (or /quiet keeps them)
    int files_kept;         // existing files kept as they were in this run
    WCHAR known_folder[LONG_PATH_ROOM];  // the folder last found or made in this run
    DWORD target_attributes;             // of the current entry's target, read once per entry

    // --- main dialog ---
    HWND main_window;
    UINT_PTR progress_timer;
    int meter_visible;

    // --- progress display ---
    DWORD interface_tick;   // when the display and the pump last ran
    int entries_started;    // output files begun in this run
    int entry_shown;        // entries_started when the entry's name was last shown
    WORD meter_shown;       // the position the meter was last given

    // --- password dialog ---
    // What the user typed, as the bytes of each form that the archive's
    // maker may have encrypted with (crypto/decrypt.cpp), and the form
    // being tried: one of them, or null before a password was typed.
    char password_forms[PASSWORD_FORMS][PASSWORD_FORM_ROOM];
    int password_form_count;
    char *password;
    int password_proven;    // an entry has come out right under the typed password
    int password_retyped;   // the typed password is the one typed before it
    int password_given;     // the password came from /password: or /passwordfile:

    // --- run command ---
    char run_command[PATH_ROOM];  // empty: nothing is run after a run
    int run_program_written;      // 1: this run wrote the command's program
    WCHAR run_program_key[PATH_ROOM];  // the program's path as names are compared
                                       // (empty: no run command)
    HANDLE run_process;           // the started command, awaited at exit when unattended
    WCHAR temp_folder[PATH_ROOM]; // the private folder made for this run alone, or empty

    // --- the walk checked against the central directory ---
    int directory_known;          // 1: each local header is compared as it is met
    DWORD directory_start;        // file offset of the directory's first record
    DWORD directory_next;         // file offset of the next record to compare
    DWORD directory_end;          // file offset where the directory ends
    DWORD end_record_at;          // file offset of the end record (after any ZIP64 records)
    DWORD directory_shift;        // added to a recorded offset gives the file offset
    DWORD directory_entries;      // entries the end record counts
    DWORD entries_walked;         // local headers met in this run
    DWORD directory_buffer_at;    // file offset of directory_buffer[0]
    DWORD directory_buffer_length;
    BYTE directory_buffer[DIRECTORY_BUFFER_SIZE];
    BYTE *directory_block;        // spanned: the whole directory, read before the walk;
                                  // the offsets above then count from its start

    // --- the mark of the web ---
    DWORD zone_mark_length;       // 0: the own file has no mark to pass on
    char zone_mark[ZONE_MARK_ROOM];

    // --- the folders that this run created, removed again when it fails ---
    WCHAR created_folders[CREATED_FOLDERS_ROOM];  // their paths, each with its NUL
    int created_length;                           // units used

    // --- an existing file replaced only by a complete new one ---
    int replacing;                // 1: the entry goes to replacement_path first
    WCHAR replacement_path[LONG_PATH_ROOM];
};

extern StubState g;

// Puts every field into its starting state (zero, except current_disk and
// overwrite_all, which start at 1).
void stub_state_reset();
