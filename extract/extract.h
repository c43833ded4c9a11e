// The extraction engine: byte source, walker, output sink, the mark of
// the web and spanned volumes.  The decoders it runs are in codecs/, the
// ciphers in crypto/.
#pragma once

#include "codecs/codecs.h"
#include "crypto/decryption.h"
#include "placement/entry_name.h"
#include "platform/win.h"

// --- byte source ---
int open_archive_file();
int next_byte(WORD *slot);
int refill_input();
int skip_data_step();
bool move_archive_pointer(DWORD distance, DWORD origin, DWORD *position);
int read_exact(int length, char *buffer);
void allocate_io_buffers();

// --- walker ---
int run_extraction();
void walk_archive();
void process_local_entry();
void skip_central_header();
void read_end_record();

// --- the walk checked against the central directory ---
// A central directory file header after its signature, and the end of
// central directory record after its signature, as they lie in the file.
#pragma pack(push, 1)
struct CentralHeader {
    WORD version_made_by, version_needed, gp_flags, method, mod_time, mod_date;
    DWORD crc32, compressed_size, uncompressed_size;
    WORD name_length, extra_length, comment_length, disk_start, internal_attributes;
    DWORD external_attributes, local_offset;
};
struct EndRecord {
    WORD this_disk, directory_disk, entries_here, entries;
    DWORD directory_size, directory_offset;
    WORD comment_length;
};
#pragma pack(pop)
static_assert(sizeof(CentralHeader) == 42, "central header is 42 bytes");
static_assert(sizeof(EndRecord) == 18, "end record is 18 bytes");
// At the start of a run, with the archive positioned at its first record.
void begin_directory_check();
// The Info-ZIP Unicode Path extra field, and room for its data: a version
// byte, the CRC-32 of the stored name and the name in UTF-8.
enum { UNICODE_PATH_FIELD = 0x7075, UNICODE_PATH_ROOM = 5 + LONGEST_STORED_NAME };
// After a local header, its name and its extra field are read (with the
// data of its first Unicode Path field, if any, in `unicode_path`), before
// anything is made for the entry; fails with message 31 on an entry the
// directory does not list as it stands.  The field that decides the name
// is left in `unicode_path`.
void check_local_entry(BYTE *unicode_path, unsigned *unicode_path_length);
// After a central directory record and its name are read by the walker.
void tally_directory_record(const CentralHeader *header, const char *name);
// When the walk meets the directory's first central header: true when
// the walk has passed over a directory already compared whole.
bool pass_over_checked_directory();
// The most room the run will take on the target's volume, added up from
// the directory before anything is written: the files' sizes, less (with
// count_replaced) those of the files they replace, looked up one by one
// (see central.cpp).  False when the directory is not known before the
// walk (a spanned set keeps it on its last disk).
bool bytes_to_write(bool count_replaced, unsigned long long *total);
// When the walk has ended: the walk and the directory hold the same
// entries, or the run fails (on a spanned set naming the first disk that
// differs).
void finish_directory_check();
// At the end of every run, however it ended.
void end_directory_check();

// --- output sink ---
void extract_entry();
int write_entry();
void remove_failed_entry();
int create_output_file();
void stamp_output_time();
int set_file_times(HFILE file, WORD dos_date, WORD dos_time);
int flush_output();
void close_failed_output();
// Hands `count` bytes to the output sink, flushing it as it fills.
void hand_to_sink(const BYTE *from, DWORD count);
// Ends the run with the damaged-file message for the current entry.
[[noreturn]] void show_damage();

// --- the mark of the web (extract/zone.cpp) ---
// The zone that a Zone.Identifier text names, or -1.
int zone_of_text(const char *text, DWORD length);
// At start-up: when the own file's Zone.Identifier stream names the
// Internet or an untrusted zone, zone_mark holds the text that every
// unpacked file's stream gets.
void read_own_zone();
// Gives the file the mark, if there is one; a failure leaves it unmarked.
void mark_file(const WCHAR *file);
// Removes a file and its mark.
void remove_marked_file(const WCHAR *file);

// --- spanned volumes ---
void open_volume(WORD disk, int exe_switch);
void volume_file_name(WCHAR *name, int exe_switch);
DWORD read_disk_number(const WCHAR *drive);
