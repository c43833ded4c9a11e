// The extraction engine: byte source, walker, output sink, Deflate
// decoder, decryption and spanned volumes.
#pragma once

#include "platform/win.h"

// --- byte source ---
int open_archive_file();
int next_byte(WORD *slot);
int refill_input();
int skip_data_step();
int read_exact(int length, char *buffer);
void allocate_io_buffers();

// --- walker ---
int run_extraction();
void walk_archive();
void process_local_entry();
void skip_central_header();
void read_end_record();

// --- output sink ---
void extract_entry();
int create_output_file();
void stamp_output_time();
int set_file_times(HFILE file, WORD dos_date, WORD dos_time);
int flush_output();
void close_failed_output();

// --- Deflate decoder and its tables ---
struct DecodeEntry {
    BYTE op;
    BYTE bits;
    union {
        WORD value;
        DecodeEntry *next_table;
    };
};
int decode_deflate();
// Frees the fixed codes' tables that the first fixed block built.
void release_fixed_tables();
int build_decode_table(const WORD *lengths, int n, int s, const WORD *base,
                       const WORD *extra, DecodeEntry **root, int *lookup_bits);
void free_decode_tables(DecodeEntry *table);
// Copies bytes forward a machine word at a time; overlapping copies are
// right only when the source is at least a word ahead of the destination.
void copy_forward(BYTE *to, const BYTE *from, DWORD count);
// Expands a raw Deflate stream from memory into a destination of `room`
// bytes; output beyond the room is dropped.
int expand_in_memory(const BYTE *stream, int length, BYTE *destination, DWORD room);

// --- traditional decryption ---
void init_keys(const char *password);
void update_keys(int c);
int decrypt_byte();
int check_password();
int verify_encryption_header(const BYTE *header);

// --- spanned volumes ---
void open_volume(WORD disk, int exe_switch);
void volume_file_name(char *name, int exe_switch);
DWORD read_disk_number(const char *drive);
