// Huffman decoding tables: from the code lengths of one canonical Huffman
// code to a lookup table that the Deflate decoder indexes with the low bits
// of its bit buffer.
//
// A code of up to `root` bits is decoded by one lookup in the root table
// of 2^root entries.  A longer code's root entry links to a sub-table,
// placed after the root table in the same array, that the next bits index.
// Each sub-table is only as large as the codes sharing its prefix need, so
// a complete code never needs more entries than the table's room (the
// largest case of each code is counted in extract.h).
//
// Entries are indexed by code bits in stream order: the first bit of a
// code is the low bit of the index.  A code of k bits that lands in a
// table of 2^j entries fills every entry whose low k bits match, that is
// one entry in every 2^k.
//
// An entry is one 32-bit word (see extract.h): the bits to drop for the
// code together with its extra bits, the code's own bits, what kind of
// symbol it is and its value, so that a length or distance takes one
// lookup, one mask and one shift.

#include "extract/extract.h"

enum { MAX_CODE_LENGTH = 15 };

static DWORD make_entry(DWORD value, DWORD flags, unsigned code_bits, unsigned extra_bits)
{
    return value << 16 | flags | code_bits << 8 | (code_bits + extra_bits);
}

// The entry of a symbol whose code has `code_bits` bits at its table's level.
static DWORD symbol_entry(unsigned symbol, const CodeSymbols *symbols, unsigned code_bits)
{
    if (symbol < symbols->plain)
        return make_entry(symbol, symbol < 256 ? ENTRY_LITERAL : ENTRY_END, code_bits, 0);
    unsigned i = symbol - symbols->plain;
    const WORD *base = symbols->base;
    const BYTE *extra = symbols->extra;
    if (i >= symbols->tail) {
        i -= symbols->tail;
        base = symbols->tail_base;
        extra = symbols->tail_extra;
    }
    if (extra[i] == NO_SYMBOL)
        return make_entry(0, ENTRY_INVALID, code_bits, 0);
    return make_entry(base[i], 0, code_bits, extra[i]);
}

// Puts `entry` into every `stride`-th entry of a table of `size` from `first`.
static void fill_entries(DWORD *table, unsigned first, unsigned stride, unsigned size, DWORD entry)
{
    for (unsigned i = first; i < size; i += stride)
        table[i] = entry;
}

// The next code of the canonical order: one added to the `length`-bit code,
// worked on its reversed bits from the top down.
static unsigned next_code(unsigned code, unsigned length)
{
    unsigned bit = 1u << (length - 1);
    while (code & bit) {
        code ^= bit;
        bit >>= 1;
    }
    return code | bit;   // after the last code of all ones: 0
}

// Index bits of a sub-table whose first code has `length` bits, the codes
// of each length still to be placed in `left`: as many as the codes that
// share its prefix fill.
static unsigned sub_table_bits(const int *left, unsigned length, unsigned root, unsigned longest)
{
    unsigned bits = length - root;
    int room = 1 << bits;
    while (bits + root < longest) {
        room -= left[bits + root];
        if (room <= 0)
            break;
        bits++;
        room <<= 1;
    }
    return bits;
}

int build_code_table(const WORD *lengths, int n, const CodeSymbols *symbols, DWORD *table,
                     unsigned room, unsigned root_limit, unsigned *root_bits)
{
    // How many symbols have each length.
    int count[MAX_CODE_LENGTH + 1] = {};
    for (int symbol = 0; symbol < n; symbol++)
        count[lengths[symbol]]++;
    unsigned longest = MAX_CODE_LENGTH;
    while (longest > 0 && count[longest] == 0)
        longest--;

    // No codes at all: a one-bit table of invalid entries.
    if (longest == 0) {
        *root_bits = 1;
        table[0] = table[1] = make_entry(0, ENTRY_INVALID, 1, 0);
        return 0;
    }

    // Over-subscribed codes are refused before anything is written;
    // incomplete ones are usable only when no code needs a sub-table.
    int unassigned = 1;
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; len++) {
        unassigned = 2 * unassigned - count[len];
        if (unassigned < 0)
            return 2;
    }
    unsigned root = longest < root_limit ? longest : root_limit;
    *root_bits = root;
    bool incomplete = unassigned != 0;
    if (incomplete && longest > root)
        return 1;
    unsigned root_size = 1u << root;
    if (incomplete)
        fill_entries(table, 0, 1, root_size, make_entry(0, ENTRY_INVALID, root, 0));

    // The symbols in canonical order: by length, then by number.
    int offset[MAX_CODE_LENGTH + 2];
    offset[1] = 0;
    for (unsigned len = 1; len <= MAX_CODE_LENGTH; len++)
        offset[len + 1] = offset[len] + count[len];
    WORD sorted[MAX_CODE_SYMBOLS];
    for (int symbol = 0; symbol < n; symbol++)
        if (lengths[symbol] != 0)
            sorted[offset[lengths[symbol]]++] = (WORD)symbol;

    // The codes in canonical order: those of up to `root` bits fill the
    // root table, longer ones the sub-tables of their prefixes.
    unsigned code = 0, placed = 0, next_free = root_size;
    unsigned prefix = root_size;   // the current sub-table's prefix; none yet
    DWORD *sub_table = nullptr;
    unsigned sub_size = 0;
    for (unsigned len = 1; len <= longest; len++) {
        for (; count[len] > 0; count[len]--) {
            unsigned symbol = sorted[placed++];
            if (len <= root) {
                fill_entries(table, code, 1u << len, root_size, symbol_entry(symbol, symbols, len));
            } else {
                if ((code & (root_size - 1)) != prefix) {
                    prefix = code & (root_size - 1);
                    unsigned bits = sub_table_bits(count, len, root, longest);
                    sub_size = 1u << bits;
                    if (next_free + sub_size > room)
                        return 2;
                    table[prefix] = make_entry(next_free, ENTRY_SUB_TABLE, bits, root - bits);
                    sub_table = table + next_free;
                    next_free += sub_size;
                }
                fill_entries(sub_table, code >> root, 1u << (len - root), sub_size,
                             symbol_entry(symbol, symbols, len - root));
            }
            code = next_code(code, len);
        }
    }
    // A single code of one bit is usable; its other pattern is invalid.
    return incomplete && longest != 1 ? 1 : 0;
}
