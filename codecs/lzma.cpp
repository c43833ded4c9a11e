// The LZMA decoder: ZIP method 14.  The entry's data starts with a 4-byte
// header (the encoder's version, then the size of the properties, 5) and
// the 5 property bytes: lc, lp and pb packed into one byte as
// (pb * 5 + lp) * 9 + lc, and the dictionary size.  The LZMA stream follows.
// When bit 1 of the general purpose flags is set the stream ends with an
// end marker; otherwise it ends when the entry's uncompressed size has
// been produced, or with an end marker right there.
//
// The stream is a range-coded sequence of symbols, each chosen by adaptive
// probabilities: a literal byte, a match (a length and a new distance), or
// a repeat of one of the four distances used last.  Which probabilities
// code a bit depends on the state (what the last symbols were), on the low
// bits of the output position and, for literals, on the previous byte.
//
// Input comes from the byte source's buffer, so decryption, volume changes
// and the pump happen in its refills as for Deflate.  Output goes to a
// circular dictionary, from which it is handed to the output sink a piece
// at a time.  The dictionary and the probabilities are one block, kept from
// entry to entry and made larger when an entry needs more; its size is the
// smaller of the stream's dictionary and the entry's size, and no larger
// than LZMA_DICTIONARY_LIMIT (sfxbuild keeps its entries within it).
//
// Results: 0 for a whole stream, 1 for damaged data (a bad header, a
// distance before the output's start, more output than the entry's size,
// input that ran out, a range coder that does not end at zero), 2 for a
// dictionary larger than the limit.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

#define ALWAYS_INLINE inline __attribute__((always_inline))

enum {
    STATES = 12,
    LITERAL_STATES = 7,         // states below this follow a literal
    POSITION_STATES_MOST = 16,  // 1 << pb, pb at most 4
    LENGTH_STATES = 4,          // the distance's probabilities by length 2, 3, 4, 5+
    SLOT_BITS = 6,
    END_SLOT = 14,              // slots from here on code their low 4 bits with `align`
    FULL_DISTANCES = 128,       // distances below this have no direct bits
    ALIGN_BITS = 4,
    MATCH_LEAST = 2,
    LOW_LENGTH_BITS = 3,
    MID_LENGTH_BITS = 3,
    HIGH_LENGTH_BITS = 8,
    LITERAL_CODER = 0x300,      // probabilities of one literal context
    PROPERTIES_SIZE = 5,
    HEADER_SIZE = 4 + PROPERTIES_SIZE,
    GP_END_MARKER = 0x2,
    // The range coder
    PROBABILITY_BITS = 11,
    PROBABILITY_ONE = 1 << PROBABILITY_BITS,
    MOVE_BITS = 5,
    // Output is handed to the sink at least this often, so that the pump
    // and the meter run however large the dictionary is.
    HAND_OVER_STEP = 1 << 16,
    SMALLEST_DICTIONARY = 1 << 12,
    LONG_MATCH = 32,            // copied by a call rather than inline
};
static const DWORD RANGE_TOP = 1u << 24;
static const DWORD END_MARKER_DISTANCE = 0xFFFFFFFF;

struct LengthModel {
    WORD choice, choice2;
    WORD low[POSITION_STATES_MOST][1 << LOW_LENGTH_BITS];
    WORD mid[POSITION_STATES_MOST][1 << MID_LENGTH_BITS];
    WORD high[1 << HIGH_LENGTH_BITS];
};

// The probabilities, each the chance of a 0 bit in units of 1/2048.  The
// literal coders, 0x300 per context, follow the structure in the block.
struct LzmaModel {
    WORD is_match[STATES][POSITION_STATES_MOST];
    WORD is_rep[STATES];
    WORD is_rep_g0[STATES];
    WORD is_rep_g1[STATES];
    WORD is_rep_g2[STATES];
    WORD is_rep0_long[STATES][POSITION_STATES_MOST];
    WORD slot[LENGTH_STATES][1 << SLOT_BITS];
    WORD special[1 + FULL_DISTANCES - END_SLOT];  // from 1, as the trees take them
    WORD align[1 << ALIGN_BITS];
    LengthModel match_length;
    LengthModel rep_length;
};

// --- the range decoder ---

// The coder's state.  The decoding loop keeps it in a local copy that
// only inline functions see, so that it stays in registers.
struct RangeDecoder {
    DWORD range, code;
    const BYTE *in, *in_end;  // the byte source's buffer, not yet consumed
};

// What the decoder takes in once the entry's data has ended: zeros, counted
// in missing_bytes.
static const BYTE no_input[1] = {0};

// Refills the byte source's buffer and leaves its bytes at input_pos,
// input_count of them; once the entry's data has ended, the one byte of
// no_input.
static __attribute__((noinline)) void refill_range_input(const BYTE *in)
{
    g.input_pos = (BYTE *)in;
    g.input_count = 0;
    WORD slot;
    if (next_byte(&slot) == 0) {
        g.missing_bytes++;
        g.input_pos = (BYTE *)no_input;
        g.input_count = 1;
        return;
    }
    g.input_pos--;   // the byte just delivered is still in the buffer
    g.input_count++;
}

static ALWAYS_INLINE DWORD next_input(RangeDecoder &rc)
{
    if (rc.in == rc.in_end) {
        refill_range_input(rc.in);
        rc.in = g.input_pos;
        rc.in_end = g.input_pos + g.input_count;
    }
    return *rc.in++;
}

// The range stays at least 2^24 between bits: every bit that narrows it
// below takes in a byte at once, as the encoder puts one out, so a stream
// is consumed exactly to its last byte.
static ALWAYS_INLINE void normalise(RangeDecoder &rc)
{
    if (rc.range < RANGE_TOP) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | next_input(rc);
    }
}

static ALWAYS_INLINE unsigned decode_bit(RangeDecoder &rc, WORD *probability)
{
    unsigned p = *probability;
    DWORD bound = (rc.range >> PROBABILITY_BITS) * p;
    unsigned bit;
    if (rc.code < bound) {
        rc.range = bound;
        *probability = (WORD)(p + ((PROBABILITY_ONE - p) >> MOVE_BITS));
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        *probability = (WORD)(p - (p >> MOVE_BITS));
        bit = 1;
    }
    normalise(rc);
    return bit;
}

// Bits of even chance, most significant first.
static ALWAYS_INLINE DWORD decode_direct_bits(RangeDecoder &rc, unsigned count)
{
    DWORD value = 0;
    do {
        rc.range >>= 1;
        DWORD bit = rc.code >= rc.range;
        rc.code -= rc.range & (0 - bit);
        value = (value << 1) | bit;
        normalise(rc);
    } while (--count != 0);
    return value;
}

// A value of `bits` bits, most significant first, each bit coded with the
// probability of the bits above it: probabilities[1 .. 2^bits - 1].
static ALWAYS_INLINE unsigned decode_tree(RangeDecoder &rc, WORD *probabilities, unsigned bits)
{
    unsigned m = 1;
    for (unsigned i = 0; i < bits; i++)
        m = (m << 1) | decode_bit(rc, &probabilities[m]);
    return m - (1u << bits);
}

// The same, least significant bit first.
static ALWAYS_INLINE unsigned decode_reverse_tree(RangeDecoder &rc, WORD *probabilities,
                                                  unsigned bits)
{
    unsigned m = 1, value = 0;
    for (unsigned i = 0; i < bits; i++) {
        unsigned bit = decode_bit(rc, &probabilities[m]);
        m = (m << 1) | bit;
        value |= bit << i;
    }
    return value;
}

// A match length less 2: 0 to 271.
static ALWAYS_INLINE unsigned decode_length(RangeDecoder &rc, LengthModel &model,
                                            unsigned position_state)
{
    if (decode_bit(rc, &model.choice) == 0)
        return decode_tree(rc, model.low[position_state], LOW_LENGTH_BITS);
    if (decode_bit(rc, &model.choice2) == 0)
        return (1 << LOW_LENGTH_BITS) + decode_tree(rc, model.mid[position_state], MID_LENGTH_BITS);
    return (1 << LOW_LENGTH_BITS) + (1 << MID_LENGTH_BITS) + decode_tree(rc, model.high, HIGH_LENGTH_BITS);
}

// A new match's distance less one: a 6-bit slot, then the bits below the
// slot's top two, coded by their own probabilities, directly, or directly
// with the lowest four from `align`.
static ALWAYS_INLINE DWORD decode_distance(RangeDecoder &rc, LzmaModel &model, unsigned length)
{
    unsigned length_state = length - MATCH_LEAST;
    if (length_state > LENGTH_STATES - 1)
        length_state = LENGTH_STATES - 1;
    unsigned slot = decode_tree(rc, model.slot[length_state], SLOT_BITS);
    if (slot < 4)
        return slot;
    unsigned extra = (slot >> 1) - 1;
    DWORD distance = (2 | (slot & 1)) << extra;
    if (slot < END_SLOT)
        // special[] holds, slot by slot, the reverse trees of 2^extra - 1
        // probabilities each.
        return distance + decode_reverse_tree(rc, model.special + distance - slot, extra);
    distance += decode_direct_bits(rc, extra - ALIGN_BITS) << ALIGN_BITS;
    return distance + decode_reverse_tree(rc, model.align, ALIGN_BITS);
}

// --- the dictionary ---

// The decoder's state between symbols.  The decoding loop works on local
// copies of the fields it uses most and puts them back here before it
// calls out.
struct LzmaDecoder {
    LzmaModel *model;
    WORD *literals;
    BYTE *dictionary;
    DWORD size;          // of the dictionary
    DWORD pos;           // next write position in it
    DWORD handed;        // bytes from here to pos are not yet with the sink
    DWORD produced;      // bytes of this entry decoded so far
    DWORD left;          // bytes the entry may still produce
    DWORD reach;         // how far back a distance (less one) may go: pos, or size once wrapped
    unsigned state;
    DWORD rep[4];        // the last four distances, less one
    unsigned lc, literal_position_mask, position_mask;
    RangeDecoder rc;
};

// Hands the dictionary's bytes from `handed` to `pos` to the output sink;
// a full dictionary starts again at 0.
static void hand_over(LzmaDecoder &d)
{
    hand_to_sink(d.dictionary + d.handed, d.pos - d.handed);
    d.handed = d.pos;
    if (d.pos == d.size) {
        d.pos = d.handed = 0;
        d.reach = d.size;
    }
}

// Where the dictionary is next handed over.
static DWORD hand_over_point(const LzmaDecoder &d)
{
    return d.size - d.handed > HAND_OVER_STEP ? d.handed + HAND_OVER_STEP : d.size;
}

// Copies `length` bytes from `distance` + 1 back, forwards, so that an
// overlapping copy repeats the last bytes; in pieces that end where the
// source or the destination wraps.
static __attribute__((noinline)) void copy_wrapping_match(LzmaDecoder &d, DWORD distance,
                                                          unsigned length)
{
    DWORD from = d.pos - distance - 1;
    if (distance >= d.pos)
        from += d.size;
    while (length != 0) {
        DWORD chunk = d.size - (from > d.pos ? from : d.pos);
        if (chunk > length)
            chunk = length;
        length -= chunk;
        BYTE *to = d.dictionary + d.pos;
        const BYTE *source = d.dictionary + from;
        d.pos += chunk;
        from += chunk;
        do
            *to++ = *source++;
        while (--chunk != 0);
        if (from == d.size)
            from = 0;
        if (d.pos == d.size)
            hand_over(d);
    }
}

// --- symbols ---

static ALWAYS_INLINE unsigned state_after_literal(unsigned state)
{
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// A literal: eight bits through the coder of its context.  After a match
// the byte at the last distance guides the first bits, as long as they
// agree with it.
static ALWAYS_INLINE unsigned decode_literal(RangeDecoder &rc, WORD *probabilities,
                                             bool after_match, unsigned match_byte)
{
    unsigned symbol = 1;
    if (!after_match) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++)
            symbol = (symbol << 1) | decode_bit(rc, &probabilities[symbol]);
        return symbol & 0xFF;
    }
    do {
        unsigned match_bit = (match_byte >> 7) & 1;
        match_byte <<= 1;
        unsigned bit = decode_bit(rc, &probabilities[((1 + match_bit) << 8) + symbol]);
        symbol = (symbol << 1) | bit;
        if (bit != match_bit)
            break;
    } while (symbol < 0x100);
    while (symbol < 0x100)
        symbol = (symbol << 1) | decode_bit(rc, &probabilities[symbol]);
    return symbol & 0xFF;
}

// Decodes symbols until the entry's size is reached (or, with an end
// marker, until the marker).  Returns 0 at the stream's end, 1 for damage.
// Between hand-overs the loop runs on local copies of the coder, the
// write position and the distances.
static int decode_symbols(LzmaDecoder &d, bool end_marker)
{
    LzmaModel &model = *d.model;
    WORD *const literals = d.literals;
    BYTE *const dictionary = d.dictionary;
    const DWORD size = d.size;
    const unsigned lc = d.lc, literal_position_mask = d.literal_position_mask,
                   position_mask = d.position_mask;
    RangeDecoder rc = d.rc;
    DWORD pos = d.pos, left = d.left, produced = d.produced, reach = d.reach;
    DWORD rep0 = d.rep[0], rep1 = d.rep[1], rep2 = d.rep[2], rep3 = d.rep[3];
    unsigned state = d.state;
    DWORD limit = hand_over_point(d);
    int result;
    for (;;) {
        if (pos >= limit) {
            d.pos = pos;
            d.reach = reach;
            hand_over(d);
            pos = d.pos;
            reach = d.reach;
            limit = hand_over_point(d);
        }
        if (g.missing_bytes != 0) {
            result = 1;
            break;
        }
        if (left == 0 && !end_marker) {
            // A stream that ends at the entry's size leaves the code at
            // zero.  One that goes on may end with an end marker that the
            // flags did not announce (zip.js and others write such
            // entries; liblzma takes them): the next symbol must be it.
            // The marker's first bit is a one, so the code is not zero.
            if (rc.code == 0) {
                result = 0;
                break;
            }
            end_marker = true;
        }
        unsigned position_state = produced & position_mask;
        if (decode_bit(rc, &model.is_match[state][position_state]) == 0) {
            if (left == 0) {
                result = 1;
                break;
            }
            unsigned previous = pos != 0 ? dictionary[pos - 1] : reach != 0 ? dictionary[size - 1] : 0;
            unsigned context = ((produced & literal_position_mask) << lc) + (previous >> (8 - lc));
            DWORD at = pos - rep0 - 1;
            if (rep0 >= pos)
                at += size;
            unsigned match_byte = state >= LITERAL_STATES ? dictionary[at] : 0;
            dictionary[pos++] = (BYTE)decode_literal(rc, literals + LITERAL_CODER * context,
                                                     state >= LITERAL_STATES, match_byte);
            state = state_after_literal(state);
            left--;
            produced++;
            if (pos > reach)
                reach = pos;
            continue;
        }
        unsigned length;
        if (decode_bit(rc, &model.is_rep[state]) == 0) {
            length = MATCH_LEAST + decode_length(rc, model.match_length, position_state);
            DWORD distance = decode_distance(rc, model, length);
            if (distance == END_MARKER_DISTANCE) {
                result = end_marker && left == 0 ? 0 : 1;
                break;
            }
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            state = state < LITERAL_STATES ? 7 : 10;
        } else {
            if (decode_bit(rc, &model.is_rep_g0[state]) == 0) {
                if (decode_bit(rc, &model.is_rep0_long[state][position_state]) == 0) {
                    // A short repeat: one byte from the last distance.
                    if (left == 0 || rep0 >= reach) {
                        result = 1;
                        break;
                    }
                    DWORD at = pos - rep0 - 1;
                    if (rep0 >= pos)
                        at += size;
                    dictionary[pos] = dictionary[at];
                    pos++;
                    left--;
                    produced++;
                    if (pos > reach)
                        reach = pos;
                    state = state < LITERAL_STATES ? 9 : 11;
                    continue;
                }
            } else {
                DWORD distance;
                if (decode_bit(rc, &model.is_rep_g1[state]) == 0) {
                    distance = rep1;
                } else {
                    if (decode_bit(rc, &model.is_rep_g2[state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = MATCH_LEAST + decode_length(rc, model.rep_length, position_state);
            state = state < LITERAL_STATES ? 8 : 11;
        }
        if (length > left || rep0 >= reach) {
            result = 1;
            break;
        }
        left -= length;
        produced += length;
        if (rep0 < pos && pos + length <= size) {
            BYTE *to = dictionary + pos;
            const BYTE *from = to - rep0 - 1;
            pos += length;
            // A long match a word at a time where the source is a word
            // behind, or as a fill where it repeats one byte (distance 1,
            // as programs' runs of zeros do).
            if (length >= LONG_MATCH && rep0 >= sizeof(UINT_PTR) - 1)
                copy_forward(to, from, length);
            else if (length >= LONG_MATCH && rep0 == 0)
                fill_bytes(to, *from, length);
            else
                do
                    *to++ = *from++;
                while (--length != 0);
            if (pos > reach)
                reach = pos;
        } else {
            d.pos = pos;
            d.reach = reach;
            copy_wrapping_match(d, rep0, length);
            pos = d.pos;
            reach = d.reach > pos ? d.reach : pos;
            limit = hand_over_point(d);
        }
    }
    d.rc = rc;
    d.pos = pos;
    return result;
}

// --- the entry ---

// Takes a byte of the entry's header from the byte source; false when the
// data has ended.
static bool header_byte(BYTE *value)
{
    WORD slot;
    if (next_byte(&slot) == 0)
        return false;
    *value = (BYTE)slot;
    return true;
}

// Makes sure the decoder's block holds the model with `literal_count`
// literal probabilities and a dictionary of `size` bytes; returns the
// dictionary.
static BYTE *reserve_memory(DWORD literal_count, DWORD size)
{
    DWORD need = sizeof(LzmaModel) + 2 * literal_count + size;
    if (need > g.lzma_memory_size) {
        release_lzma_memory();
        g.lzma_memory = (BYTE *)LocalAlloc(0, need);
        if (!g.lzma_memory)
            fatal_error(NOT_ENOUGH_MEMORY);
        g.lzma_memory_size = need;
    }
    return g.lzma_memory + sizeof(LzmaModel) + 2 * literal_count;
}

void release_lzma_memory()
{
    if (g.lzma_memory)
        LocalFree(g.lzma_memory);
    g.lzma_memory = nullptr;
    g.lzma_memory_size = 0;
}

// Reads the header and sets the decoder up; returns 0, or the result that
// ends the entry.
static int start_decoder(LzmaDecoder &d)
{
    BYTE header[HEADER_SIZE];
    for (int i = 0; i < HEADER_SIZE; i++)
        if (!header_byte(&header[i]))
            return 1;
    unsigned properties = header[4];
    if (header[2] != PROPERTIES_SIZE || header[3] != 0 || properties >= 9 * 5 * 5)
        return 1;
    d.lc = properties % 9;
    unsigned lp = properties / 9 % 5, pb = properties / 45;
    DWORD dictionary = header[5] | (header[6] << 8) | (header[7] << 16) | ((DWORD)header[8] << 24);
    // No match reaches further back than the entry's own output.
    DWORD size = g.local_header.uncompressed_size;
    if (dictionary < size)
        size = dictionary;
    if (size > LZMA_DICTIONARY_LIMIT) {
        g.lzma_dictionary_refused = 1;
        return 2;
    }
    if (size < SMALLEST_DICTIONARY)
        size = SMALLEST_DICTIONARY;
    DWORD literal_count = (DWORD)LITERAL_CODER << (d.lc + lp);
    d.dictionary = reserve_memory(literal_count, size);
    d.model = (LzmaModel *)g.lzma_memory;
    d.literals = (WORD *)(g.lzma_memory + sizeof(LzmaModel));
    WORD *probability = (WORD *)g.lzma_memory;
    for (DWORD n = sizeof(LzmaModel) / 2 + literal_count; n != 0; n--)
        *probability++ = PROBABILITY_ONE / 2;
    d.size = size;
    d.pos = d.handed = d.produced = 0;
    d.left = g.local_header.uncompressed_size;
    d.reach = 0;
    d.state = 0;
    d.rep[0] = d.rep[1] = d.rep[2] = d.rep[3] = 0;
    d.literal_position_mask = (1u << lp) - 1;
    d.position_mask = (1u << pb) - 1;
    return 0;
}

// The coder's first byte is always 0; the next four start the code.
static bool start_range_decoder(RangeDecoder &rc)
{
    rc.in = g.input_pos;
    rc.in_end = g.input_pos + (g.input_count > 0 ? g.input_count : 0);
    rc.range = 0xFFFFFFFF;
    DWORD first = next_input(rc);
    rc.code = 0;
    for (int i = 0; i < 4; i++)
        rc.code = (rc.code << 8) | next_input(rc);
    return first == 0 && rc.code != 0xFFFFFFFF;
}

int decode_lzma()
{
    LzmaDecoder d;
    int result = start_decoder(d);
    if (result != 0)
        return result;
    g.missing_bytes = 0;
    bool end_marker = (g.local_header.gp_flags & GP_END_MARKER) != 0;
    if (start_range_decoder(d.rc))
        result = decode_symbols(d, end_marker);
    else
        result = 1;
    // The bytes not consumed go back to the byte source, so that the entry
    // can be found to go on after its stream.
    g.input_pos = (BYTE *)d.rc.in;
    g.input_count = (int)(d.rc.in_end - d.rc.in);
    // Whatever was decoded goes to the sink: the entry fails on the
    // result, as on the size or the CRC-32.
    hand_over(d);
    // An encoder's last bytes leave the code at zero.
    if (result == 0 && (d.rc.code != 0 || g.missing_bytes != 0))
        result = 1;
    return result;
}
