// The decoders of entry data: Deflate and Deflate64 (inflate.cpp, with the
// decoding tables of huffman.cpp) and LZMA (lzma.cpp).  They pull bytes
// from the extraction engine's byte source and hand what they decode to
// its output sink (extract/extract.h); the Deflate decoder also expands
// the stub's own compressed resources in memory.
#pragma once

#include "codecs/lzma_limit.h"
#include "platform/win.h"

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
