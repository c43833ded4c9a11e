// The Deflate decoder: one raw Deflate or Deflate64 stream (RFC 1951; the
// Deflate64 variant has a 64 KB reach, length symbol 285 with 16 extra
// bits, and distance symbols 30 and 31), pulled from the byte source,
// decoded into the sliding window and handed to the output sink whenever
// the window fills and once at the end.  Both kinds run the same code; the
// differences are in the symbol tables below and the count of distance
// codes.
//
// Between codes the decoder's state lives in the shared record: the bit
// buffer and its count, the window and the write position in it, and the
// decoding tables of the block under way (fixed arrays, built when the
// block's header has been read).
//
// Two paths decode the same codes.  The byte-at-a-time path fetches one
// byte whenever a code needs more bits than the buffer holds.  The fast
// loop runs while the byte source's buffer holds enough bytes for the
// longest code and the window has room for the longest match: it keeps its
// bits in a machine word refilled several bytes at a time, decodes a code
// and its extra bits with one lookup, copies matches a word at a time, and
// when it stops it hands back the whole bytes that it loaded and did not
// consume.  So it never reads past the source's buffer, and every refill
// of the source, with its reads, decryption and disk prompts, happens
// where the byte-at-a-time path makes it.
//
// Results: 0 when the final block has been decoded, 1 for bad data (an
// invalid or incomplete code, a bad stored length, too many codes, a
// repeat past the end of the lengths, a distance before the stream's first
// byte, input that ran out), 2 for block type 3 or an over-subscribed code.

#include "extract/extract.h"
#include "startup/stub_state.h"
#include "placement/placement.h"

enum {
    MAX_LENGTHS = 286 + 32,   // literal/length and distance code lengths
    LONGEST_MATCH = 258,      // of Deflate; Deflate64's reach 65538
    // Window room the fast loop needs at a step's start: two literals and
    // the longest Deflate match.
    FAST_ROOM = 2 + LONGEST_MATCH,
    MAX_CODE_BITS = 15,
    // Input bytes the fast loop needs in the source's buffer at a code's
    // start: a code with its length and distance takes at most 60 bits,
    // and each of its refills loads a word.
    FAST_INPUT = 32,
    FAST_STOPPED = -1,        // the fast loop ran out of input or room
};

// The fast loop's bit buffer: a machine word, filled by unaligned loads.
typedef UINT_PTR BitWord;
typedef BitWord __attribute__((aligned(1), may_alias)) UnalignedWord;
enum { WORD_BYTES = sizeof(BitWord), WORD_BITS = 8 * sizeof(BitWord) };
enum { FAST_COPY_WORDS = 32 / WORD_BYTES };   // WINDOW_ALLOC - WINDOW_SIZE bytes

// Low n bits of the bit buffer: bit_buffer & bit_masks[n].
const WORD bit_masks[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

// The order in which a dynamic block lists the code-length code's lengths.
const BYTE code_length_order[19] = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15,
};

// Literal/length symbols 257..287: base length and extra bits.  286 and 287
// do not occur in valid data.  Deflate64 differs from symbol 285 on: 285 is
// length 3 with 16 extra bits (3..65538) instead of 258 with none.
const WORD length_base[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0,
};
const BYTE length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, NO_SYMBOL, NO_SYMBOL,
};
const WORD length_base_64_tail[3] = {3, 0, 0};
const BYTE length_extra_64_tail[3] = {16, NO_SYMBOL, NO_SYMBOL};

// Distance symbols: base distance and extra bits.  Deflate has symbols
// 0..29 (up to 32768 back); Deflate64 adds 30 and 31 (up to 65536 back).
const WORD distance_base[32] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
    32769, 49153,
};
const BYTE distance_extra[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
};

static const CodeSymbols literal_symbols = {257, length_base, length_extra, 31, nullptr, nullptr};
static const CodeSymbols literal_symbols_64 = {257, length_base, length_extra, 285 - 257,
                                               length_base_64_tail, length_extra_64_tail};
static const CodeSymbols distance_symbols = {0, distance_base, distance_extra, 32, nullptr, nullptr};
static const CodeSymbols code_length_symbols = {19, nullptr, nullptr, 0, nullptr, nullptr};

// The number of distance symbols a stream may use.
static int distance_codes() { return g.deflate64 ? 32 : 30; }

static const CodeSymbols *literal_symbols_of_stream()
{
    return g.deflate64 ? &literal_symbols_64 : &literal_symbols;
}

// A decoding table with its root bits.
struct CodeTable {
    const DWORD *entries;
    unsigned root_bits;
};

// g.missing_bytes counts the bytes asked of the byte source after it had
// run dry.  The source then hands out nothing and the slot keeps its last
// byte, so those bits are filler.  A well-formed stream may look ahead into
// them while decoding its last code but never consumes one; a stream that
// does was cut short.

// --- bit input ---

static inline void need_bits(int n)
{
    while (g.bit_count < n) {
        if (next_byte(&g.input_byte) == 0)
            g.missing_bytes++;
        g.bit_buffer |= (DWORD)g.input_byte << g.bit_count;
        g.bit_count += 8;
    }
}

static inline void drop_bits(int n)
{
    g.bit_buffer >>= n;
    g.bit_count = (WORD)(g.bit_count - n);
}

static inline unsigned low_bits(int n)
{
    return g.bit_buffer & bit_masks[n];
}

// True once a bit that the byte source never supplied has been consumed:
// the filler bytes sit on top of the buffer, so that happens exactly when
// fewer bits are left than filler bits were added.
static inline bool ran_past_input()
{
    return g.missing_bytes != 0 && g.missing_bytes * 8 > g.bit_count;
}

// --- window ---

// Copies `count` bytes forward, a word at a time while a whole word is
// left.  Word by word is the same as byte by byte as long as the source
// runs at least a word ahead of the destination.
void copy_forward(BYTE *to, const BYTE *from, DWORD count)
{
    for (; count >= WORD_BYTES; count -= WORD_BYTES) {
        *(UnalignedWord *)to = *(const UnalignedWord *)from;
        to += WORD_BYTES;
        from += WORD_BYTES;
    }
    while (count-- != 0)
        *to++ = *from++;
}

// Hands `count` bytes to the output sink, in pieces that fill its buffer
// exactly; the LZMA decoder hands its dictionary over through it too.
// In memory mode nothing is written at or beyond output_limit: a damaged
// stream cannot overrun its destination.
void hand_to_sink(const BYTE *from, DWORD count)
{
    while (count != 0) {
        DWORD chunk = IO_BUFFER_USED - g.output_fill;
        if (chunk > count)
            chunk = count;
        DWORD kept = chunk;
        if (g.memory_mode && kept > (DWORD)(g.output_limit - g.output_pos))
            kept = (DWORD)(g.output_limit - g.output_pos);
        copy_forward(g.output_pos, from, kept);
        from += chunk;
        count -= chunk;
        g.output_pos += kept;
        g.output_fill += (int)chunk;
        if (g.output_fill == IO_BUFFER_USED)
            flush_output();
    }
}

// The window is full: hand it over and start again at offset 0.
static void wrap_window()
{
    hand_to_sink(g.window, WINDOW_SIZE);
    g.window_pos = 0;
    g.window_filled = 1;
}

static inline void put_byte(BYTE value)
{
    g.window[g.window_pos++] = value;
    if (g.window_pos == WINDOW_SIZE)
        wrap_window();
}

// A match may reach back only as far as this stream's output goes.
static inline bool before_stream_start(unsigned distance)
{
    return distance > g.window_pos && !g.window_filled;
}

// Copies `length` bytes from `distance` back, in pieces that end at the
// window's end.  Forwards, so that a copy overlapping its own output
// repeats the last `distance` bytes; a word at a time where the source is
// at least a word behind.
static void copy_match(unsigned length, unsigned distance)
{
    BYTE *window = g.window;
    DWORD from = g.window_pos - distance;
    while (length != 0) {
        from &= WINDOW_SIZE - 1;
        DWORD to = g.window_pos;
        DWORD chunk = WINDOW_SIZE - (from > to ? from : to);
        if (chunk > length)
            chunk = length;
        length -= chunk;
        if (distance >= WORD_BYTES)
            copy_forward(window + to, window + from, chunk);
        else
            for (DWORD i = 0; i < chunk; i++)
                window[to + i] = window[from + i];
        from += chunk;
        g.window_pos = to + chunk;
        if (g.window_pos == WINDOW_SIZE)
            wrap_window();
    }
}

// --- decoding with tables ---

// Looks up the next code in `table`, through a sub-table when the code is
// longer than the root bits (whose bits are then dropped).  The code's own
// bits and its extra bits are left for the caller.
static inline DWORD decode_code(CodeTable table)
{
    need_bits((int)table.root_bits);
    DWORD entry = table.entries[low_bits((int)table.root_bits)];
    if (entry & ENTRY_SUB_TABLE) {
        drop_bits((int)table.root_bits);
        int bits = (int)entry_code_bits(entry);
        need_bits(bits);
        entry = table.entries[entry_value(entry) + low_bits(bits)];
    }
    return entry;
}

// A length or distance entry's value: its base plus its extra bits; drops
// the code's bits and the extra bits.
static inline unsigned decode_value(DWORD entry)
{
    drop_bits((int)entry_code_bits(entry));
    int extra = (int)(entry_drop(entry) - entry_code_bits(entry));
    need_bits(extra);
    unsigned value = entry_value(entry) + low_bits(extra);
    drop_bits(extra);
    return value;
}

// --- the fast loop ---

#define ALWAYS_INLINE inline __attribute__((always_inline))

// The fast loop's input: `bits` holds `count` unconsumed bits, the next in
// bit 0, taken from the source's buffer up to `in`.
struct FastInput {
    BitWord bits;
    unsigned count;
    const BYTE *in;
};

// Tops the buffer up to at least WORD_BITS - 8 bits with one unaligned
// load.  Bits above `count` may hold the next bytes already; loading them
// again puts the same values there.
static ALWAYS_INLINE void fast_refill(FastInput &f)
{
    f.bits |= *(const UnalignedWord *)f.in << f.count;
    f.in += (WORD_BITS - 1 - f.count) >> 3;
    f.count |= WORD_BITS - 8;
}

static ALWAYS_INLINE void fast_drop(FastInput &f, unsigned n)
{
    f.bits >>= n;
    f.count -= n;
}

// The root table's entry for the bits at the bottom of the buffer, which
// must hold the root bits.  A refill after the lookup leaves those bits as
// they are, so the entry may be looked up before it.
static ALWAYS_INLINE DWORD fast_root_entry(const FastInput &f, CodeTable table)
{
    return table.entries[f.bits & (((BitWord)1 << table.root_bits) - 1)];
}

// The entry of the code whose root entry is `entry`: its sub-table's entry
// when it has one (the root bits are then dropped).
static ALWAYS_INLINE DWORD fast_resolve(FastInput &f, CodeTable table, DWORD entry)
{
    if (entry & ENTRY_SUB_TABLE) {
        fast_drop(f, table.root_bits);
        entry = table.entries[entry_value(entry) +
                              (f.bits & (((BitWord)1 << entry_code_bits(entry)) - 1))];
    }
    return entry;
}

// The entry of the next code, with at least `longest` bits in the buffer
// first (the code and its extra bits); a sub-table's root bits are dropped.
static ALWAYS_INLINE DWORD fast_code(FastInput &f, CodeTable table, unsigned longest)
{
    if (f.count < longest)
        fast_refill(f);
    return fast_resolve(f, table, fast_root_entry(f, table));
}

// The next literal/length code's root entry, looked up at the end of a
// step so that the lookup need not wait for the next step's refill.
static ALWAYS_INLINE DWORD fast_next_root(FastInput &f, CodeTable literals)
{
    if (f.count < literals.root_bits)
        fast_refill(f);
    return fast_root_entry(f, literals);
}

// A length or distance: the entry's base plus its extra bits, with the
// code's bits and the extra bits dropped.  A word of 32 bits may need a
// refill for them, as may Deflate64's 16 extra length bits.  A refilled
// word of 32 bits holds only 24: those 16 bits after a root code of more
// than 8 bits do not fit beside their code, which is then dropped first.
static ALWAYS_INLINE unsigned fast_value(FastInput &f, DWORD entry)
{
    unsigned drop = entry_drop(entry);
    unsigned code_bits = entry_code_bits(entry);
    if (f.count < drop) {
        fast_refill(f);
        if (WORD_BITS < 64 && f.count < drop) {
            fast_drop(f, code_bits);
            drop -= code_bits;
            code_bits = 0;
            fast_refill(f);
        }
    }
    unsigned extra = (unsigned)(f.bits & (((BitWord)1 << drop) - 1)) >> code_bits;
    fast_drop(f, drop);
    return entry_value(entry) + extra;
}

// Puts the fast loop's input back into the shared record: the whole bytes
// it loaded and did not consume go back to the source's buffer, so the
// byte-at-a-time path goes on from the first bit not consumed and holds no
// more than it would have fetched itself.
static void store_fast_input(FastInput &f, const BYTE *start)
{
    unsigned back = f.count >> 3;
    if (back > (unsigned)(f.in - start))
        back = (unsigned)(f.in - start);
    f.in -= back;
    f.count -= 8 * back;
    if (f.in != start)
        g.input_byte = f.in[-1];
    g.input_count -= (int)(f.in - start);
    g.input_pos = (BYTE *)f.in;
    g.bit_buffer = (DWORD)(f.bits & (((BitWord)1 << f.count) - 1));
    g.bit_count = (WORD)f.count;
}

// Copies a match whose source lies wholly before `to` in the window, in
// whole words where the source is at least a word behind (or repeats one
// byte), running up to FAST_COPY_WORDS words past the match's end: the
// window is twice the longest distance, so the bytes run over are never
// read before they are written again, and it has that much slack.
static ALWAYS_INLINE void fast_copy(BYTE *to, unsigned length, unsigned distance)
{
    const BYTE *from = to - distance;
    BYTE *end = to + length;
    if (distance >= WORD_BYTES) {
        // Most matches are short: their first words are copied without
        // a test.
#pragma GCC unroll 8
        for (int i = 0; i < FAST_COPY_WORDS; i++)
            ((UnalignedWord *)to)[i] = ((const UnalignedWord *)from)[i];
        to += FAST_COPY_WORDS * WORD_BYTES;
        from += FAST_COPY_WORDS * WORD_BYTES;
        while (to < end) {
            *(UnalignedWord *)to = *(const UnalignedWord *)from;
            to += WORD_BYTES;
            from += WORD_BYTES;
        }
    } else if (distance == 1) {
        BitWord repeated = (BitWord)*from * ((BitWord)-1 / 0xFF);
#pragma GCC unroll 8
        for (int i = 0; i < FAST_COPY_WORDS; i++)
            ((UnalignedWord *)to)[i] = repeated;
        to += FAST_COPY_WORDS * WORD_BYTES;
        while (to < end) {
            *(UnalignedWord *)to = repeated;
            to += WORD_BYTES;
        }
    } else {
        do
            *to++ = *from++;
        while (to < end);
    }
}

// Decodes codes while the source's buffer holds FAST_INPUT bytes and the
// window has FAST_ROOM bytes of room, so that nothing inside
// refills the source, wraps the window or checks bounds.  Returns
// FAST_STOPPED when that no longer holds (at the start of a code; the
// window may have just filled), else the result of decode_symbols.
static int decode_fast(CodeTable literals, CodeTable distances)
{
    const BYTE *start = g.input_pos;
    FastInput f = {g.bit_buffer, g.bit_count, start};
    const BYTE *in_end = start + g.input_count;
    BYTE *window = g.window;
    DWORD pos = g.window_pos;
    int result = FAST_STOPPED;
    DWORD next = fast_next_root(f, literals);
    // The caller has checked the bounds for the first step: checked here
    // instead, they could fail after the refill above and leave nothing
    // done.
    do {
        fast_refill(f);
        DWORD entry = fast_resolve(f, literals, next);
        if (entry & ENTRY_LITERAL) {
            window[pos++] = (BYTE)entry_value(entry);
            fast_drop(f, entry_drop(entry));
            if (WORD_BITS < 64) {
                next = fast_next_root(f, literals);
                continue;
            }
            // A refill leaves 56 bits: two more codes of up to 15 bits fit,
            // and the root bits of the one after.
            entry = fast_code(f, literals, 0);
            if (entry & ENTRY_LITERAL) {
                window[pos++] = (BYTE)entry_value(entry);
                fast_drop(f, entry_drop(entry));
                entry = fast_code(f, literals, 0);
                if (entry & ENTRY_LITERAL) {
                    window[pos++] = (BYTE)entry_value(entry);
                    fast_drop(f, entry_drop(entry));
                    next = fast_root_entry(f, literals);
                    continue;
                }
            }
        }
        if (entry & (ENTRY_END | ENTRY_INVALID)) {
            result = entry & ENTRY_END ? 0 : 1;
            fast_drop(f, entry_code_bits(entry));
            break;
        }
        unsigned length = fast_value(f, entry);
        entry = fast_code(f, distances, MAX_CODE_BITS);
        if (entry & ENTRY_INVALID) {
            result = 1;
            break;
        }
        unsigned distance = fast_value(f, entry);
        next = fast_next_root(f, literals);
        if (distance <= pos && length <= LONGEST_MATCH) {
            fast_copy(window + pos, length, distance);
            pos += length;
            continue;
        }
        // From before the window's start, or a Deflate64 match longer than
        // the room left.
        g.window_pos = pos;
        if (before_stream_start(distance)) {
            result = 1;
            break;
        }
        copy_match(length, distance);
        pos = g.window_pos;
    } while (in_end - f.in >= FAST_INPUT && pos <= WINDOW_SIZE - FAST_ROOM);
    store_fast_input(f, start);
    g.window_pos = pos;
    return result;
}

// --- the byte-at-a-time path ---

// Decodes literals and matches until the end-of-block code, in the fast
// loop wherever it may run.
static int decode_symbols(CodeTable literals, CodeTable distances)
{
    for (;;) {
        if (g.input_count >= FAST_INPUT && g.window_pos <= WINDOW_SIZE - FAST_ROOM) {
            int result = decode_fast(literals, distances);
            if (g.window_pos == WINDOW_SIZE)
                wrap_window();
            if (result != FAST_STOPPED)
                return result;
            continue;
        }
        // A code that took bits the source never supplied is refused before
        // its bytes reach the window, so that nothing made of them is flushed.
        DWORD entry = decode_code(literals);
        if (entry & ENTRY_INVALID)
            return 1;
        drop_bits((int)entry_code_bits(entry));
        if (ran_past_input())
            return 1;
        if (entry & ENTRY_LITERAL) {
            put_byte((BYTE)entry_value(entry));
            continue;
        }
        if (entry & ENTRY_END)
            return 0;
        unsigned length = entry_value(entry);
        int extra = (int)(entry_drop(entry) - entry_code_bits(entry));
        need_bits(extra);
        length += low_bits(extra);
        drop_bits(extra);

        entry = decode_code(distances);
        if (entry & ENTRY_INVALID)
            return 1;
        unsigned distance = decode_value(entry);
        if (before_stream_start(distance) || ran_past_input())
            return 1;
        copy_match(length, distance);
    }
}

// --- blocks ---

// Stored bytes that the source's buffer already holds are copied to the
// window in bulk, bounded by the buffer and the window's room; the others
// come a byte at a time through the bit buffer, so that a refill happens
// where it would byte by byte.  A stored byte is never look-ahead: one that
// the source did not supply means the stream was cut short.
static int copy_stored_block()
{
    drop_bits(g.bit_count & 7);   // to the byte boundary
    need_bits(16);
    unsigned length = low_bits(16);
    drop_bits(16);
    need_bits(16);
    if (length != (~low_bits(16) & 0xFFFF))
        return 1;
    drop_bits(16);
    while (length != 0) {
        if (g.bit_count == 0 && g.input_count > 0) {
            DWORD chunk = WINDOW_SIZE - g.window_pos;
            if (chunk > length)
                chunk = length;
            if (chunk > (DWORD)g.input_count)
                chunk = (DWORD)g.input_count;
            copy_forward(g.window + g.window_pos, g.input_pos, chunk);
            g.input_pos += chunk;
            g.input_count -= (int)chunk;
            g.input_byte = g.input_pos[-1];
            g.window_pos += chunk;
            length -= chunk;
            if (g.window_pos == WINDOW_SIZE)
                wrap_window();
            continue;
        }
        need_bits(8);
        if (g.missing_bytes != 0)
            return 1;
        put_byte((BYTE)low_bits(8));
        drop_bits(8);
        length--;
    }
    return 0;
}

// The fixed codes' tables are the same for every fixed block of a kind of
// stream: they are built at the first one.  Deflate's 30 distance codes of
// five bits leave two patterns unassigned: an incomplete code that is
// accepted here, and using those patterns is an invalid code.  Deflate64
// uses all 32.
static void build_fixed_tables()
{
    WORD lengths[288];
    int symbol = 0;
    for (; symbol < 144; symbol++)
        lengths[symbol] = 8;
    for (; symbol < 256; symbol++)
        lengths[symbol] = 9;
    for (; symbol < 280; symbol++)
        lengths[symbol] = 7;
    for (; symbol < 288; symbol++)
        lengths[symbol] = 8;
    build_code_table(lengths, 288, literal_symbols_of_stream(), g.fixed_literal_table,
                     FIXED_LITERAL_ROOM, LITERAL_ROOT_BITS, &g.fixed_literal_bits);
    for (symbol = 0; symbol < 32; symbol++)
        lengths[symbol] = 5;
    build_code_table(lengths, distance_codes(), &distance_symbols, g.fixed_distance_table,
                     FIXED_DISTANCE_ROOM, DISTANCE_ROOT_BITS, &g.fixed_distance_bits);
    g.fixed_tables_kind = 1 + g.deflate64;
}

static int decode_fixed_block()
{
    if (g.fixed_tables_kind != 1 + g.deflate64)
        build_fixed_tables();
    CodeTable literals = {g.fixed_literal_table, g.fixed_literal_bits};
    CodeTable distances = {g.fixed_distance_table, g.fixed_distance_bits};
    return decode_symbols(literals, distances) ? 1 : 0;
}

// Reads the nl + nd code lengths of a dynamic block with the code-length
// code.  Literal/length and distance lengths form one sequence, so a
// repeat may run across from one to the other.
static int read_code_lengths(CodeTable table, WORD *lengths, int total)
{
    int stored = 0;
    WORD previous = 0;   // a repeat before any length repeats 0
    while (stored < total) {
        DWORD entry = decode_code(table);
        // A code-length code of a single one-bit code leaves the other
        // pattern unassigned: using it is an invalid code like any other.
        if (entry & ENTRY_INVALID)
            return 1;
        drop_bits((int)entry_code_bits(entry));
        unsigned symbol = entry_value(entry);
        if (symbol < 16) {
            lengths[stored++] = (WORD)symbol;
            previous = (WORD)symbol;
            continue;
        }
        unsigned count;
        WORD value = 0;
        if (symbol == 16) {
            need_bits(2);
            count = 3 + low_bits(2);
            drop_bits(2);
            value = previous;
        } else if (symbol == 17) {
            need_bits(3);
            count = 3 + low_bits(3);
            drop_bits(3);
        } else {
            need_bits(7);
            count = 11 + low_bits(7);
            drop_bits(7);
        }
        if (stored + (int)count > total)
            return 1;
        while (count-- != 0)
            lengths[stored++] = value;
        previous = value;
    }
    return 0;
}

static int decode_dynamic_block()
{
    need_bits(5);
    int nl = 257 + (int)low_bits(5);
    drop_bits(5);
    need_bits(5);
    int nd = 1 + (int)low_bits(5);
    drop_bits(5);
    need_bits(4);
    int nb = 4 + (int)low_bits(4);
    drop_bits(4);
    if (nl > 286 || nd > distance_codes())
        return 1;

    WORD lengths[MAX_LENGTHS];
    for (int j = 0; j < 19; j++)
        lengths[code_length_order[j]] = 0;
    for (int j = 0; j < nb; j++) {
        need_bits(3);
        lengths[code_length_order[j]] = (WORD)low_bits(3);
        drop_bits(3);
    }

    // Every code of a dynamic block must be complete, but for a single
    // code of one bit.
    CodeTable code_lengths = {g.code_length_table, 0};
    int result = build_code_table(lengths, 19, &code_length_symbols, g.code_length_table,
                                  CODE_LENGTH_TABLE_ROOM, CODE_LENGTH_ROOT_BITS,
                                  &code_lengths.root_bits);
    if (result == 0)
        result = read_code_lengths(code_lengths, lengths, nl + nd);
    CodeTable literals = {g.literal_table, 0};
    if (result == 0)
        result = build_code_table(lengths, nl, literal_symbols_of_stream(), g.literal_table,
                                  LITERAL_TABLE_ROOM, LITERAL_ROOT_BITS, &literals.root_bits);
    CodeTable distances = {g.distance_table, 0};
    if (result == 0)
        result = build_code_table(lengths + nl, nd, &distance_symbols, g.distance_table,
                                  DISTANCE_TABLE_ROOM, DISTANCE_ROOT_BITS, &distances.root_bits);
    if (result != 0)
        return result;
    return decode_symbols(literals, distances) ? 1 : 0;
}

// Reads a block header and runs the block.  A block that consumed bits the
// input never had is refused whatever it decoded to.
static int decode_block(int *last)
{
    need_bits(1);
    *last = (int)low_bits(1);
    drop_bits(1);
    need_bits(2);
    unsigned type = low_bits(2);
    drop_bits(2);

    int result;
    if (type == 0)
        result = copy_stored_block();
    else if (type == 1)
        result = decode_fixed_block();
    else if (type == 2)
        result = decode_dynamic_block();
    else
        result = 2;
    return ran_past_input() ? 1 : result;
}

int decode_deflate()
{
    g.window_pos = 0;
    g.bit_count = 0;
    g.bit_buffer = 0;
    g.missing_bytes = 0;
    g.window_filled = 0;
    int last;
    do {
        int result = decode_block(&last);
        if (result != 0)
            return result;
    } while (!last);
    hand_to_sink(g.window, g.window_pos);
    return 0;
}

int expand_in_memory(const BYTE *stream, int length, BYTE *destination, DWORD room, int deflate64)
{
    g.input_pos = (BYTE *)stream;
    g.input_count = length;
    g.output_pos = destination;
    g.output_limit = destination + room;
    g.memory_mode = 1;
    g.deflate64 = deflate64;
    int result = decode_deflate();
    g.memory_mode = 0;
    g.input_pos = nullptr;
    return result;
}
