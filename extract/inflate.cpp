// The Deflate decoder: one raw Deflate stream (RFC 1951), pulled from the
// byte source, decoded into the 32 KB sliding window and handed to the
// output sink whenever the window fills and once at the end.
//
// Between codes the decoder's state lives in the shared record: the bit
// buffer and its count, the window and the write position in it.  The
// lookup tables of a block are built when its header has been read and
// released before the block's decoder returns.
//
// Two paths decode the same codes.  The byte-at-a-time path fetches one
// byte whenever a code needs more bits than the buffer holds.  The fast
// loop runs while the byte source's buffer holds enough bytes for the
// longest code and the window has room for the longest match: it keeps its
// bits in a machine word refilled several bytes at a time, and when it
// stops it hands back the bytes that the byte-at-a-time path would not yet
// have fetched.  So every refill of the source, with its reads, decryption
// and disk prompts, happens exactly where the byte-at-a-time path alone
// would make it.
//
// Results: 0 when the final block has been decoded, 1 for bad data (an
// invalid or incomplete code, a bad stored length, too many codes, a
// repeat past the end of the lengths, a distance before the stream's first
// byte, input that ran out), 2 for block type 3 or an over-subscribed code.

#include "extract/extract.h"
#include "startup/stub_state.h"
#include "placement/placement.h"

enum {
    OP_END_OF_BLOCK = 15,
    OP_LITERAL = 16,
    OP_INVALID = 99,
    MAX_LENGTHS = 286 + 30,   // literal/length and distance code lengths
    LONGEST_MATCH = 258,
    // Input bytes the fast loop needs in the source's buffer at a code's
    // start: the longest code with its extra bits and distance (48 bits),
    // plus what its word-wide refills read ahead.
    FAST_INPUT = 16,
    FAST_STOPPED = -1,        // the fast loop ran out of input or room
};

// The fast loop's bit buffer: a machine word, filled by unaligned loads.
typedef UINT_PTR BitWord;
typedef BitWord __attribute__((aligned(1), may_alias)) UnalignedWord;
enum { WORD_BYTES = sizeof(BitWord), WORD_BITS = 8 * sizeof(BitWord) };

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
// do not occur in valid data; extra bits 99 make their slots invalid.
const WORD length_base[31] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0,
};
const WORD length_extra[31] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99,
};

// Distance symbols 0..29: base distance and extra bits.
const WORD distance_base[30] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
};
const WORD distance_extra[30] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
};

// Root lookup bits asked for a dynamic block's two codes.
const int literal_lookup_bits = 9;
const int distance_lookup_bits = 6;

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

// Hands bytes 0..count-1 of the window to the output sink, in pieces that
// fill its 2048-byte buffer exactly.  In memory mode nothing is written at
// or beyond output_limit: a damaged stream cannot overrun its destination.
static void flush_window(WORD count)
{
    const BYTE *from = g.window;
    DWORD left = count;   // 32768 does not fit the sink's arithmetic in 16 bits
    while (left != 0) {
        DWORD chunk = IO_BUFFER_USED - g.output_fill;
        if (chunk > left)
            chunk = left;
        DWORD kept = chunk;
        if (g.memory_mode && kept > (DWORD)(g.output_limit - g.output_pos))
            kept = (DWORD)(g.output_limit - g.output_pos);
        copy_forward(g.output_pos, from, kept);
        from += chunk;
        g.output_pos += kept;
        g.output_fill += (int)chunk;
        if (g.output_fill == IO_BUFFER_USED)
            flush_output();
        left -= chunk;
    }
}

// The window is full: hand it over and start again at offset 0.
static void wrap_window()
{
    flush_window(WINDOW_SIZE);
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
    WORD from = (WORD)(g.window_pos - distance);
    while (length != 0) {
        from &= WINDOW_SIZE - 1;
        unsigned to = g.window_pos;
        unsigned chunk = WINDOW_SIZE - (from > to ? from : to);
        if (chunk > length)
            chunk = length;
        length -= chunk;
        if (distance >= WORD_BYTES)
            copy_forward(window + to, window + from, chunk);
        else
            for (unsigned i = 0; i < chunk; i++)
                window[to + i] = window[from + i];
        from = (WORD)(from + chunk);
        g.window_pos = (WORD)(to + chunk);
        if (g.window_pos == WINDOW_SIZE)
            wrap_window();
    }
}

// --- decoding with tables ---

// Looks up the next code in `table` (lookup bits `root_bits`), following
// sub-table links, and drops the code's bits.  Returns the final slot, or
// null for an invalid code.
static inline const DecodeEntry *decode_code(const DecodeEntry *table, int root_bits)
{
    need_bits(root_bits);
    const DecodeEntry *slot = &table[low_bits(root_bits)];
    while (slot->op > OP_LITERAL) {
        if (slot->op == OP_INVALID)
            return nullptr;
        drop_bits(slot->bits);
        int e = slot->op - OP_LITERAL;
        need_bits(e);
        slot = &slot->next_table[low_bits(e)];
    }
    drop_bits(slot->bits);
    return slot;
}

// --- the fast loop ---

#define ALWAYS_INLINE inline __attribute__((always_inline))

// The fast loop's input: `bits` holds `count` unconsumed bits, the next in
// bit 0, taken from the source's buffer up to `in`.  `ahead` is how many
// bits past the consumed ones the byte-at-a-time path would have asked for
// by now: it would hold that many, rounded up to whole bytes.
struct FastInput {
    BitWord bits;
    unsigned count;
    unsigned ahead;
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

static ALWAYS_INLINE unsigned fast_peek(const FastInput &f, unsigned n)
{
    return (unsigned)(f.bits & (((BitWord)1 << n) - 1));
}

// What `need n` of the byte-at-a-time path would have fetched.
static ALWAYS_INLINE void fast_need(FastInput &f, unsigned n)
{
    if (f.ahead < n)
        f.ahead = n;
}

static ALWAYS_INLINE void fast_drop(FastInput &f, unsigned n)
{
    f.bits >>= n;
    f.count -= n;
    f.ahead -= n;
}

// decode_code on the fast loop's bits.
static ALWAYS_INLINE const DecodeEntry *fast_code(FastInput &f, const DecodeEntry *table,
                                                  unsigned root_bits)
{
    fast_need(f, root_bits);
    const DecodeEntry *slot = &table[fast_peek(f, root_bits)];
    while (slot->op > OP_LITERAL) {
        if (slot->op == OP_INVALID)
            return nullptr;
        fast_drop(f, slot->bits);
        unsigned e = slot->op - OP_LITERAL;
        fast_need(f, e);
        slot = &slot->next_table[fast_peek(f, e)];
    }
    fast_drop(f, slot->bits);
    return slot;
}

// A length or a distance: the slot's base plus its extra bits.
static ALWAYS_INLINE unsigned fast_value(FastInput &f, const DecodeEntry *slot)
{
    unsigned e = slot->op;
    fast_need(f, e);
    unsigned value = slot->value + fast_peek(f, e);
    fast_drop(f, e);
    return value;
}

// Puts the fast loop's input back into the shared record as the
// byte-at-a-time path would have left it: the whole bytes beyond its
// look-ahead go back to the source's buffer.
static void store_fast_input(FastInput &f)
{
    unsigned back = (f.count - f.ahead) >> 3;
    f.in -= back;
    f.count -= 8 * back;
    if (f.in != g.input_pos)
        g.input_byte = f.in[-1];
    g.input_count -= (int)(f.in - g.input_pos);
    g.input_pos = (BYTE *)f.in;
    g.bit_buffer = (DWORD)(f.bits & (((BitWord)1 << f.count) - 1));
    g.bit_count = (WORD)f.count;
}

// Decodes codes while the source's buffer holds FAST_INPUT bytes and the
// window has room for the longest match, so that nothing inside refills,
// wraps or checks bounds.  Returns FAST_STOPPED when that no longer holds
// (at the start of a code; the window may have just filled), else the
// result of decode_symbols.
static int decode_fast(const DecodeEntry *literals, unsigned literal_bits,
                       const DecodeEntry *distances, unsigned distance_bits)
{
    FastInput f = {g.bit_buffer, g.bit_count, g.bit_count, g.input_pos};
    const BYTE *in_end = g.input_pos + g.input_count;
    BYTE *window = g.window;
    unsigned pos = g.window_pos;
    int result = FAST_STOPPED;
    while (in_end - f.in >= FAST_INPUT && pos <= WINDOW_SIZE - LONGEST_MATCH) {
        fast_refill(f);
        const DecodeEntry *slot = fast_code(f, literals, literal_bits);
        if (slot == nullptr) {
            result = 1;
            break;
        }
        if (slot->op == OP_LITERAL) {
            window[pos++] = (BYTE)slot->value;
            continue;
        }
        if (slot->op == OP_END_OF_BLOCK) {
            result = 0;
            break;
        }
        unsigned length = fast_value(f, slot);
        if (WORD_BITS < 64)
            fast_refill(f);
        slot = distances != nullptr ? fast_code(f, distances, distance_bits) : nullptr;
        if (slot == nullptr) {
            result = 1;
            break;
        }
        if (WORD_BITS < 64)
            fast_refill(f);
        unsigned distance = fast_value(f, slot);
        if (distance <= pos) {
            BYTE *to = window + pos;
            const BYTE *from = to - distance;
            pos += length;
            if (distance >= WORD_BYTES && !g.window_filled) {
                // Before the window first fills nothing past `pos` is in
                // use: whole words, the last one running over (into the
                // window's slack at most).
                const BYTE *end = to + length;
                do {
                    *(UnalignedWord *)to = *(const UnalignedWord *)from;
                    to += WORD_BYTES;
                    from += WORD_BYTES;
                } while (to < end);
            } else if (distance >= WORD_BYTES) {
                copy_forward(to, from, length);
            } else {
                do
                    *to++ = *from++;
                while (--length != 0);
            }
        } else {
            g.window_pos = (WORD)pos;
            if (before_stream_start(distance)) {
                result = 1;
                break;
            }
            copy_match(length, distance);   // from before the window's start
            pos = g.window_pos;
        }
    }
    store_fast_input(f);
    g.window_pos = (WORD)pos;
    return result;
}

// --- the byte-at-a-time path ---

// Decodes literals and matches until the end-of-block code, in the fast
// loop wherever it may run.  A code with no table (all its lengths were
// zero) cannot occur in valid data.
static int decode_symbols(const DecodeEntry *literals, int literal_bits,
                          const DecodeEntry *distances, int distance_bits)
{
    if (literals == nullptr)
        return 1;
    for (;;) {
        if (g.input_count >= FAST_INPUT && g.window_pos <= WINDOW_SIZE - LONGEST_MATCH) {
            int result = decode_fast(literals, (unsigned)literal_bits, distances,
                                     (unsigned)distance_bits);
            if (g.window_pos == WINDOW_SIZE)
                wrap_window();
            if (result != FAST_STOPPED)
                return result;
            continue;
        }
        // A code that took bits the source never supplied is refused before
        // its bytes reach the window, so that nothing made of them is flushed.
        const DecodeEntry *slot = decode_code(literals, literal_bits);
        if (slot == nullptr || ran_past_input())
            return 1;
        if (slot->op == OP_LITERAL) {
            put_byte((BYTE)slot->value);
            continue;
        }
        if (slot->op == OP_END_OF_BLOCK)
            return 0;

        int e = slot->op;
        need_bits(e);
        unsigned length = slot->value + low_bits(e);
        drop_bits(e);

        if (distances == nullptr)
            return 1;
        slot = decode_code(distances, distance_bits);
        if (slot == nullptr)
            return 1;
        e = slot->op;
        need_bits(e);
        unsigned distance = slot->value + low_bits(e);
        drop_bits(e);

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
            unsigned chunk = WINDOW_SIZE - g.window_pos;
            if (chunk > length)
                chunk = length;
            if (chunk > (unsigned)g.input_count)
                chunk = (unsigned)g.input_count;
            copy_forward(g.window + g.window_pos, g.input_pos, chunk);
            g.input_pos += chunk;
            g.input_count -= (int)chunk;
            g.input_byte = g.input_pos[-1];
            g.window_pos = (WORD)(g.window_pos + chunk);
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

// Decodes a block's symbols with its two codes, then releases both tables,
// also after a failure.
static int decode_and_release(DecodeEntry *literals, int literal_bits, DecodeEntry *distances,
                              int distance_bits)
{
    int result = decode_symbols(literals, literal_bits, distances, distance_bits) ? 1 : 0;
    free_decode_tables(distances);
    free_decode_tables(literals);
    return result;
}

// The fixed codes' tables are the same for every fixed block: they are
// built at the first one and kept until release_fixed_tables (shutdown).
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
    // Each table is kept only once complete: running out of memory ends
    // the build inside the builder, which releases what it had built.
    DecodeEntry *table;
    g.fixed_literal_bits = 7;
    build_decode_table(lengths, 288, 257, length_base, length_extra, &table,
                       &g.fixed_literal_bits);
    g.fixed_literals = table;

    // 30 codes of five bits leave two patterns unassigned: an incomplete
    // code that is accepted here; using those patterns is an invalid code.
    for (symbol = 0; symbol < 30; symbol++)
        lengths[symbol] = 5;
    g.fixed_distance_bits = 5;
    build_decode_table(lengths, 30, 0, distance_base, distance_extra, &table,
                       &g.fixed_distance_bits);
    g.fixed_distances = table;
}

void release_fixed_tables()
{
    free_decode_tables(g.fixed_distances);
    free_decode_tables(g.fixed_literals);
    g.fixed_distances = g.fixed_literals = nullptr;
}

static int decode_fixed_block()
{
    if (!g.fixed_distances) {
        release_fixed_tables();   // what a failed build left
        build_fixed_tables();
    }
    return decode_symbols(g.fixed_literals, g.fixed_literal_bits, g.fixed_distances,
                          g.fixed_distance_bits) ? 1 : 0;
}

// Reads the nl + nd code lengths of a dynamic block with the code-length
// code.  Literal/length and distance lengths form one sequence, so a
// repeat may run across from one to the other.
static int read_code_lengths(const DecodeEntry *table, int table_bits,
                             WORD *lengths, int total)
{
    if (table == nullptr)
        return 1;
    int stored = 0;
    WORD previous = 0;   // a repeat before any length repeats 0
    while (stored < total) {
        need_bits(table_bits);
        const DecodeEntry *slot = &table[low_bits(table_bits)];
        // A code-length code of a single one-bit code leaves the other
        // pattern unassigned: its slot has no symbol, and using it is an
        // invalid code like any other.
        if (slot->op == OP_INVALID)
            return 1;
        drop_bits(slot->bits);
        unsigned symbol = slot->value;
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
    if (nl > 286 || nd > 30)
        return 1;

    WORD lengths[MAX_LENGTHS];
    for (int j = 0; j < 19; j++)
        lengths[code_length_order[j]] = 0;
    for (int j = 0; j < nb; j++) {
        need_bits(3);
        lengths[code_length_order[j]] = (WORD)low_bits(3);
        drop_bits(3);
    }

    DecodeEntry *code_lengths;
    int code_length_bits = 7;
    int result = build_decode_table(lengths, 19, 19, nullptr, nullptr,
                                    &code_lengths, &code_length_bits);
    if (result != 0) {
        free_decode_tables(code_lengths);   // none after result 2
        return result;
    }
    result = read_code_lengths(code_lengths, code_length_bits, lengths, nl + nd);
    free_decode_tables(code_lengths);
    if (result != 0)
        return result;

    DecodeEntry *literals;
    int literal_bits = literal_lookup_bits;
    result = build_decode_table(lengths, nl, 257, length_base, length_extra,
                                &literals, &literal_bits);
    if (result != 0) {
        free_decode_tables(literals);
        return result;
    }

    // Unlike the fixed block's, an incomplete distance code is refused.
    DecodeEntry *distances;
    int distance_bits = distance_lookup_bits;
    result = build_decode_table(lengths + nl, nd, 0, distance_base, distance_extra,
                                &distances, &distance_bits);
    if (result != 0) {
        free_decode_tables(distances);
        free_decode_tables(literals);
        return result;
    }

    return decode_and_release(literals, literal_bits, distances, distance_bits);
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
    flush_window(g.window_pos);
    return 0;
}

int expand_in_memory(const BYTE *stream, int length, BYTE *destination, DWORD room)
{
    g.input_pos = (BYTE *)stream;
    g.input_count = length;
    g.output_pos = destination;
    g.output_limit = destination + room;
    g.memory_mode = 1;
    int result = decode_deflate();
    g.memory_mode = 0;
    g.input_pos = nullptr;
    return result;
}
