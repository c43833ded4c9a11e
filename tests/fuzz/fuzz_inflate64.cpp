// Feeds arbitrary bytes to the Deflate decoder as Deflate64 in memory mode.
// zlib reads no Deflate64, so the judge is a reference decoder below: plain
// and slow, one bit at a time, with the decoder's rules for codes (complete,
// or a single code of one bit) and Deflate64's symbols (length symbol 285
// with 16 extra bits, distance symbols 30 and 31).  The decoder must end,
// stay inside its window, tables and destination, return 0 exactly when the
// reference reads a complete stream, with its output, and otherwise hand
// over the reference's output up to the last full window before the fault.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; built with
// TARSEL_FUZZ_REPLAY it is a plain program that runs the files named on
// its command line through the same check.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "extract/extract.h"
#include "startup/stub_state.h"
#include "tests/fuzz/replay.h"

// Longest input tried.  A length symbol 285 with its distance takes at
// least 18 bits for 65538 bytes.
static const size_t LONGEST_INPUT = 1024;

static size_t output_bound(size_t size) { return (size * 8 / 18 + 1) * 65538 + 65536; }

namespace {

// The reference: `fault` is set at the first thing that the decoder must
// refuse, and decoding stops there.
struct Reference {
    const uint8_t *in;
    size_t size, bit = 0;
    std::vector<uint8_t> out;
    bool fault = false;

    unsigned bits(int n)
    {
        unsigned value = 0;
        for (int i = 0; i < n; i++) {
            if (bit >= 8 * size) {
                fault = true;
                return 0;
            }
            value |= (unsigned)(in[bit / 8] >> (bit % 8) & 1) << i;
            bit++;
        }
        return value;
    }
};

// A canonical code as counts per length and symbols in canonical order.
struct Huffman {
    int count[16] = {};
    int symbol[320] = {};
    bool none = true;   // no codes at all: every pattern is invalid
};

// False for a code that the decoder refuses: over-subscribed, or
// incomplete but for a single code of one bit.
bool build(Huffman &h, const int *lengths, int n)
{
    for (int s = 0; s < n; s++)
        h.count[lengths[s]]++;
    h.count[0] = 0;
    int offset[16] = {}, left = 1, longest = 0;
    for (int len = 1; len < 16; len++) {
        left = 2 * left - h.count[len];
        if (left < 0)
            return false;
        offset[len] = len == 1 ? 0 : offset[len - 1] + h.count[len - 1];
        if (h.count[len])
            longest = len;
    }
    for (int s = 0; s < n; s++)
        if (lengths[s])
            h.symbol[offset[lengths[s]]++] = s;
    h.none = longest == 0;
    return left == 0 || longest <= 1;
}

// -1 for a pattern that no symbol has (or input that ran out).
int decode(Reference &r, const Huffman &h)
{
    if (h.none)
        return -1;
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; len++) {
        code |= (int)r.bits(1);
        if (r.fault)
            return -1;
        if (code - h.count[len] < first)
            return h.symbol[index + code - first];
        index += h.count[len];
        first = (first + h.count[len]) << 1;
        code <<= 1;
    }
    return -1;
}

const int LENGTH_BASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
const int DISTANCE_BASE[32] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                               257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                               8193, 12289, 16385, 24577, 32769, 49153};
const int DISTANCE_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

bool body(Reference &r, const Huffman &literals, const Huffman &distances)
{
    for (;;) {
        int symbol = decode(r, literals);
        if (symbol < 0 || symbol > 285)
            return false;
        if (symbol < 256) {
            r.out.push_back((uint8_t)symbol);
            continue;
        }
        if (symbol == 256)
            return true;
        int length = LENGTH_BASE[symbol - 257] + (int)r.bits(LENGTH_EXTRA[symbol - 257]);
        int code = decode(r, distances);
        if (r.fault || code < 0)
            return false;
        size_t distance = DISTANCE_BASE[code] + r.bits(DISTANCE_EXTRA[code]);
        if (r.fault || distance > r.out.size())
            return false;
        for (int i = 0; i < length; i++)
            r.out.push_back(r.out[r.out.size() - distance]);
    }
}

bool dynamic_block(Reference &r)
{
    int nl = 257 + (int)r.bits(5), nd = 1 + (int)r.bits(5), nb = 4 + (int)r.bits(4);
    if (r.fault || nl > 286)
        return false;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int lengths[320] = {};
    for (int j = 0; j < nb; j++)
        lengths[order[j]] = (int)r.bits(3);
    Huffman code_lengths;
    if (r.fault || !build(code_lengths, lengths, 19))
        return false;
    int stored = 0, previous = 0;
    while (stored < nl + nd) {
        int symbol = decode(r, code_lengths);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[stored++] = previous = symbol;
            continue;
        }
        int count = symbol == 16 ? 3 + (int)r.bits(2) : symbol == 17 ? 3 + (int)r.bits(3) : 11 + (int)r.bits(7);
        int value = symbol == 16 ? previous : 0;
        if (r.fault || stored + count > nl + nd)
            return false;
        while (count-- > 0)
            lengths[stored++] = value;
        previous = value;
    }
    Huffman literals, distances;
    return build(literals, lengths, nl) && build(distances, lengths + nl, nd) && body(r, literals, distances);
}

bool fixed_block(Reference &r)
{
    int lengths[288 + 32];
    for (int s = 0; s < 288; s++)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 288; s < 288 + 32; s++)
        lengths[s] = 5;
    Huffman literals, distances;
    build(literals, lengths, 288);
    build(distances, lengths + 288, 32);
    return body(r, literals, distances);
}

bool stored_block(Reference &r)
{
    r.bit = (r.bit + 7) / 8 * 8;
    unsigned length = r.bits(16), check = r.bits(16);
    if (r.fault || length != (~check & 0xFFFF))
        return false;
    for (unsigned i = 0; i < length; i++) {
        uint8_t b = (uint8_t)r.bits(8);
        if (r.fault)
            return false;
        r.out.push_back(b);
    }
    return true;
}

// True for a complete stream; r.out holds what came before the end or the
// fault.
bool reference_inflate64(Reference &r)
{
    for (;;) {
        unsigned last = r.bits(1), type = r.bits(2);
        if (r.fault)
            return false;
        bool whole = type == 0 ? stored_block(r) : type == 1 ? fixed_block(r) : type == 2 && dynamic_block(r);
        if (!whole)
            return false;
        if (last)
            return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > LONGEST_INPUT)
        return 0;
    if (g.window == nullptr)
        g.window = (BYTE *)calloc(1, WINDOW_ALLOC);
    memset(g.window, 0, WINDOW_ALLOC);
    static BYTE *ours = (BYTE *)malloc(output_bound(LONGEST_INPUT));
    size_t room = output_bound(size);
    int result = expand_in_memory(data, (int)size, ours, (DWORD)output_bound(LONGEST_INPUT), 1);
    size_t produced = (size_t)(g.output_pos - ours);
    if (produced > room) {
        fprintf(stderr, "%lu bytes of output from %lu bytes of input\n", (unsigned long)produced,
                (unsigned long)size);
        abort();
    }
    Reference r = {data, size};
    bool whole = reference_inflate64(r);
    size_t expected = r.out.size();
    if (!whole)
        expected -= expected % WINDOW_SIZE;
    if ((result == 0) != whole) {
        fprintf(stderr, "the reference %s the stream, the decoder returned %d\n", whole ? "took" : "refused",
                result);
        abort();
    }
    if (expected != produced || (produced != 0 && memcmp(ours, r.out.data(), produced) != 0)) {
        fprintf(stderr, "outputs differ: the reference %lu bytes, the decoder %lu bytes\n",
                (unsigned long)expected, (unsigned long)produced);
        abort();
    }
    return 0;
}

#ifdef TARSEL_FUZZ_REPLAY
int main(int argc, char **argv)
{
    return replay_files(argc, argv, LONGEST_INPUT);
}
#endif
