// Huffman decoding tables: from the code lengths of one canonical Huffman
// code to lookup tables that the Deflate decoder indexes with the low bits
// of its bit buffer.
//
// A code of up to l bits is decoded by one lookup in the root table of
// 2^l slots.  A longer code continues in a sub-table that the root slot
// links to, and so on.  Every table of one code is a single zero-filled
// allocation whose first entry is a header linking to the next table of
// the same code, so that the whole code can be released by walking that
// chain.  Pointers handed out point just past the header.
//
// Table slots are indexed by code bits in stream order: the first bit of
// a code is the low bit of the index.  A code of k bits that lands in a
// table of 2^j slots at a level where w bits were used above fills every
// slot whose low k - w bits match, i.e. one slot in every 2^(k - w).

#include "extract/extract.h"
#include "startup/startup.h"

enum {
    MAX_LENGTH = 16,    // longest code length accepted
    MAX_SYMBOLS = 288,  // the fixed literal/length code has 288 symbols
    MAX_LEVELS = 16,    // root plus sub-tables below it
    OP_LITERAL = 16,    // plain symbol below 256
    OP_END_OF_BLOCK = 15,
    OP_INVALID = 99,
};

// Allocates a zero-filled table of 2^bits slots plus its header and links
// it after `previous` (the header's link of the last table built).  When
// memory runs out the tables of this code built so far are released first.
static DecodeEntry *allocate_table(int bits, DecodeEntry *root, DecodeEntry **previous_link)
{
    DecodeEntry *block = (DecodeEntry *)LocalAlloc(LMEM_ZEROINIT,
                                                   ((1u << bits) + 1) * sizeof(DecodeEntry));
    if (block == nullptr) {
        free_decode_tables(root);
        fatal_error(NOT_ENOUGH_MEMORY);
    }
    *previous_link = block + 1;
    return block + 1;
}

// How many index bits a new table at level w needs for the code of length
// k about to be placed, `left` codes of that length remaining (this one
// included).  It is only as large as the codes sharing its prefix need:
// grow it while the patterns not yet used at its current size are more
// than the codes of the next length can fill.  `bound` is the most it may
// have.
static int table_bits(const int *count, int k, int w, int left, int bound)
{
    int j = k - w;
    if ((1 << j) <= left)
        return j;
    int free_patterns = (1 << j) - left;
    for (int m = 1;; m++) {
        j = k - w + m;
        if (j >= bound)
            return j;
        free_patterns <<= 1;
        if (free_patterns <= count[k + m])
            return j;
        free_patterns -= count[k + m];
    }
}

int build_decode_table(const WORD *lengths, int n, int s, const WORD *base,
                       const WORD *extra, DecodeEntry **root, int *lookup_bits)
{
    *root = nullptr;

    // 1. How many symbols have each length.
    int count[MAX_LENGTH + 1];
    for (int len = 0; len <= MAX_LENGTH; len++)
        count[len] = 0;
    for (int symbol = 0; symbol < n; symbol++)
        count[lengths[symbol]]++;

    // 2. No codes at all: no table.  The decoder never looks into it.
    if (count[0] == n) {
        *lookup_bits = 0;
        return 0;
    }

    // 3. Root bits: as asked, but at least the shortest length and at
    // most the longest.
    int shortest = 1;
    while (count[shortest] == 0)
        shortest++;
    int longest = MAX_LENGTH;
    while (count[longest] == 0)
        longest--;
    int l = *lookup_bits;
    if (l < shortest)
        l = shortest;
    if (l > longest)
        l = longest;
    *lookup_bits = l;

    // 4. Refuse an over-subscribed code before anything is allocated.  What
    // is left over are the unassigned codes of the longest length; count
    // them in, so that the generation below covers the whole code space
    // and fills their slots as invalid.
    int unassigned = 1 << shortest;
    for (int len = shortest; len < longest; len++) {
        unassigned -= count[len];
        if (unassigned < 0)
            return 2;
        unassigned <<= 1;
    }
    unassigned -= count[longest];
    if (unassigned < 0)
        return 2;
    count[longest] += unassigned;

    // 5. The symbols in canonical order: by length, then by number.
    int offset[MAX_LENGTH + 1];
    offset[1] = 0;
    for (int len = 1; len < longest; len++)
        offset[len + 1] = offset[len] + count[len];
    WORD sorted[MAX_SYMBOLS];
    for (int symbol = 0; symbol < n; symbol++)
        if (lengths[symbol] != 0)
            sorted[offset[lengths[symbol]]++] = (WORD)symbol;
    int listed = n - count[0];

    // 6. Generate the codes in canonical order and fill their slots.
    DecodeEntry *level_table[MAX_LEVELS];
    int level_size[MAX_LEVELS];
    unsigned level_prefix[MAX_LEVELS];
    DecodeEntry *table = nullptr;   // table of the current level
    DecodeEntry **last_link = root; // where the next allocation is linked
    int table_size = 0;
    int h = -1;                     // current level
    int w = -l;                     // bits used by the levels above it
    unsigned code = 0;              // current code, in stream bit order
    int placed = 0;                 // listed symbols placed so far

    for (int k = shortest; k <= longest; k++) {
        for (int left = count[k]; left > 0; left--) {
            // Open tables down to the level that holds a code of k bits.
            while (k > w + l) {
                h++;
                w += l;
                int bound = longest - w < l ? longest - w : l;
                int j = table_bits(count, k, w, left, bound);
                table = allocate_table(j, *root, last_link);
                last_link = &table[-1].next_table;
                table_size = 1 << j;
                level_table[h] = table;
                level_size[h] = table_size;
                level_prefix[h] = 0;
                if (h > 0) {
                    // The new table's prefix is the low w bits of the code;
                    // the bits above them are zero for the first code of a
                    // prefix, so the link's index fits the table above.
                    level_prefix[h] = code & ((1u << w) - 1);
                    DecodeEntry *link = &level_table[h - 1][code >> (w - l)];
                    link->op = (BYTE)(OP_LITERAL + j);
                    link->bits = (BYTE)l;
                    link->next_table = table;
                }
            }

            // The slot for this code.
            DecodeEntry slot;
            slot.bits = (BYTE)(k - w);
            slot.value = 0;
            if (placed == listed) {
                slot.op = OP_INVALID;   // one of the unassigned codes
            } else {
                int symbol = sorted[placed++];
                if (symbol < s) {
                    slot.op = (BYTE)(symbol < 256 ? OP_LITERAL : OP_END_OF_BLOCK);
                    slot.value = (WORD)symbol;
                } else {
                    slot.op = (BYTE)extra[symbol - s];
                    slot.value = base[symbol - s];
                }
            }
            for (int index = (int)(code >> w); index < table_size; index += 1 << (k - w))
                table[index] = slot;

            // Next code of the canonical order: add one to the k-bit code,
            // working on its reversed bits from the top down.
            unsigned bit = 1u << (k - 1);
            while (code & bit) {
                code ^= bit;
                bit >>= 1;
            }
            code |= bit;    // after the last code of all ones: 0

            // Back up to the level whose prefix the new code still has.
            while (h > 0 && (code & ((1u << w) - 1)) != level_prefix[h]) {
                h--;
                w -= l;
                table = level_table[h];
                table_size = level_size[h];
            }
        }
    }

    // 7. Incomplete codes are usable only as a single code of one bit.
    return unassigned != 0 && longest != 1 ? 1 : 0;
}

void free_decode_tables(DecodeEntry *table)
{
    while (table != nullptr) {
        DecodeEntry *block = table - 1;
        table = block->next_table;
        LocalFree(block);
    }
}
