// The extraction engine: byte source, walker, output sink, Deflate
// decoder, decryption and spanned volumes.
#pragma once

#include "extract/lzma_limit.h"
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

// --- Deflate decoder and its tables ---
// One entry of a decoding table, a 32-bit word: bits 0-4 are the bits to
// drop for the code and its extra bits together, bits 8-11 the code's own
// bits at its table's level (the extra bits follow them), bits 12-15 the
// kind, bits 16-31 the value: a literal byte or plain symbol, a base length
// or distance, or a sub-table's offset in the table array.  A sub-table's
// link drops the root bits; its bits 8-11 are the sub-table's index bits.
enum {
    ENTRY_SUB_TABLE = 0x1000,
    ENTRY_END = 0x2000,       // end of block
    ENTRY_INVALID = 0x4000,   // a pattern no symbol has, or a symbol that cannot occur
    ENTRY_LITERAL = 0x8000,   // a literal byte, or a code-length symbol
};
inline unsigned entry_value(DWORD entry) { return entry >> 16; }
// Bits 5-7 are always zero: the byte is the count.
inline unsigned entry_drop(DWORD entry) { return (BYTE)entry; }
inline unsigned entry_code_bits(DWORD entry) { return (entry >> 8) & 0xF; }
// What a code's symbols stand for: those below `plain` for themselves
// (256 is the end of block), the others for base[s - plain] plus
// extra[s - plain] extra bits, from s - plain = `tail` on for
// tail_base[s - plain - tail] and tail_extra[...] instead (where a variant
// of the format differs); NO_SYMBOL extra bits mark a symbol that cannot
// occur.
enum { NO_SYMBOL = 99, MAX_CODE_SYMBOLS = 288 };
struct CodeSymbols {
    unsigned plain;
    const WORD *base;
    const BYTE *extra;
    unsigned tail;
    const WORD *tail_base;
    const BYTE *tail_extra;
};
// Root bits asked for, and the room of each table: the most entries that a
// complete code of up to 15 bits takes with those root bits (288
// literal/length symbols and 11 root bits: 2342; 32 distance symbols and
// 8 root bits: 402; 19 code-length symbols of up to 7 bits: 128).
enum {
    LITERAL_ROOT_BITS = 11, LITERAL_TABLE_ROOM = 2342,
    DISTANCE_ROOT_BITS = 8, DISTANCE_TABLE_ROOM = 402,
    CODE_LENGTH_ROOT_BITS = 7, CODE_LENGTH_TABLE_ROOM = 128,
    FIXED_LITERAL_ROOM = 512, FIXED_DISTANCE_ROOM = 32,
};
// Builds the table of the code whose n lengths are given, into `table` of
// `room` entries, with at most `root_limit` root bits (fewer when no code
// is that long); the root bits go to `root_bits`.  Returns 0 for a usable
// code (complete, a single code of one bit, or no codes at all: then every
// pattern is invalid), 1 for an incomplete one (built only when all its
// codes fit the root table, the unassigned patterns invalid), 2 for an
// over-subscribed one (nothing built).
int build_code_table(const WORD *lengths, int n, const CodeSymbols *symbols, DWORD *table,
                     unsigned room, unsigned root_limit, unsigned *root_bits);
// Decodes the current entry's raw Deflate stream (Deflate64 when
// g.deflate64 is set) from the byte source into the output sink.
int decode_deflate();
// Copies bytes forward a machine word at a time; overlapping copies are
// right only when the source is at least a word ahead of the destination.
void copy_forward(BYTE *to, const BYTE *from, DWORD count);
// Expands a raw Deflate stream (Deflate64 when `deflate64` is 1) from
// memory into a destination of `room` bytes; output beyond the room is
// dropped.
int expand_in_memory(const BYTE *stream, int length, BYTE *destination, DWORD room,
                     int deflate64 = 0);

// --- LZMA decoder (ZIP method 14) ---
// LZMA_DICTIONARY_LIMIT is the largest dictionary an entry may need.
enum { LZMA_DICTIONARY_MESSAGE = 65 };
// Decodes the current entry's data into the sink: 0 for a whole stream,
// 1 for damaged data, 2 for a dictionary over the limit (lzma_dictionary_refused).
int decode_lzma();
// Frees the decoder's dictionary and probabilities (shutdown).
void release_lzma_memory();

// --- traditional decryption ---
void init_keys(const char *password);
void update_keys(int c);
int decrypt_byte();
int check_password();
// Keeps what the user typed in each of its byte forms (see decrypt.cpp);
// false when none could be made.  The first form is then the one in use.
bool store_password(const WCHAR *typed);
// Makes form `form` (from 0) the password in use; false past the last.
bool use_password_form(int form);
void forget_password();
int verify_encryption_header(const BYTE *header);

// --- AES encryption (extract/aes_entry.cpp) ---
enum { METHOD_AES = 99, AES_FIELD = 0x9901, AES_FIELD_SIZE = 7 };
// After the local header's extra field is read: takes an AES entry's
// strength, version and real method from its AES field.
void check_aes_entry();
int check_aes_password();
// Authenticates, then decrypts, a block of the entry's data in place.
void decrypt_aes_block(BYTE *data, DWORD count);
// Reads the authentication code after the entry's data; true when it
// matches the data read.
bool aes_tag_matches();

// --- spanned volumes ---
void open_volume(WORD disk, int exe_switch);
void volume_file_name(WCHAR *name, int exe_switch);
DWORD read_disk_number(const WCHAR *drive);
