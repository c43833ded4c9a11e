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
// At the start of a run, before the walk is positioned at its first
// record: a spanned set's directory is read from its last disk here.
void begin_directory_check();
// The file offset of the end record in the open file, whose archive starts
// at `floor`; false when it has none.
bool locate_end_record(DWORD floor, DWORD *found);
// The Info-ZIP Unicode Path extra field, and room for its data: a version
// byte, the CRC-32 of the stored name and the name in UTF-8.
enum { UNICODE_PATH_FIELD = 0x7075, UNICODE_PATH_ROOM = 5 + LONGEST_STORED_NAME };
// After a local header, its name and its extra field are read (with the
// data of its first Unicode Path field, if any, in `unicode_path`), before
// anything is made for the entry; fails with message 31 on an entry the
// directory does not list as it stands.  The field that decides the name
// is left in `unicode_path`.
void check_local_entry(BYTE *unicode_path, unsigned *unicode_path_length);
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
// entries, or the run fails (on a spanned set naming the disk in the
// drive).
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
// What is wrong with a damaged entry; each kind is the number of the
// message that names it.
enum DamageKind {
    DAMAGE_NONE = 0,
    DAMAGE_CRC = 30,        // the CRC-32 of the data differs from the header's
    DAMAGE_TAG = 41,        // an AES entry's authentication code does not match
    DAMAGE_CUT = 75,        // the data ends before the entry is complete
    DAMAGE_TRAILING = 76,   // data follows the end of the compressed stream
    DAMAGE_LONGER = 77,     // the data holds more than the header's size
    DAMAGE_INVALID = 78,    // the compressed data cannot be decoded
};
// Ends the run with the message of the current entry's damage (g.damage).
[[noreturn]] void show_damage();

// --- the mark of the web (extract/zone.cpp) ---
// The zone that a Zone.Identifier stream's bytes name, or -1.
int zone_of_text(const BYTE *bytes, DWORD length);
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
// Asks for the set's last disk until it is in the drive; returns with its
// volume open, current_disk its number and its end record in `record`,
// found at `at`.
void open_last_volume(EndRecord *record, DWORD *at);
// Reads a spanned set's directory whole, from its last disk on (extract/
// spanned_directory.cpp), for the walk to be compared with.
void read_spanned_directory();
// Ends the run with the message that the disk in the drive is not the
// one the set needs there.
[[noreturn]] void refuse_disk_in_drive();
void volume_file_name(WCHAR *name, int exe_switch);
DWORD read_disk_number(const WCHAR *drive);
