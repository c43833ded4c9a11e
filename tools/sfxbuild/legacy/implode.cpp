// Implode (method 6), as PKWARE's application note describes it. The data
// begins with two or three Shannon-Fano trees (literals when flag bit 2 is
// set, then lengths, then distances), each given as bit lengths in runs.
// Then a bit chooses each item: 1, a literal (through the literal tree, or
// 8 plain bits without one); 0, a copy: the distance's low 6 bits (7 with
// the 8 KiB dictionary of flag bit 1) plain, its high 6 bits through the
// distance tree, and the length through the length tree, 63 meaning 8 more
// plain bits to add. Lengths start at 2, or at 3 with a literal tree.
#include "legacy/legacy_methods.h"

namespace sfx {

namespace {

[[noreturn]] void damaged(const std::string& why) { throw Error("damaged Implode data (" + why + ")"); }

constexpr unsigned kLongest = 16;  // a code's bit length is at most 16

// A tree as a table indexed by the next 16 bits of the stream taken in the
// order they are read, first bit highest: each slot holds the value whose
// code those bits begin with and the code's length (0: no code does).
struct Tree {
    uint16_t value[1 << kLongest];
    uint8_t length[1 << kLongest];
};

// Reads a tree of `count` values: a byte giving the number of bytes that
// follow less one, each byte a run of (high nibble + 1) values whose codes
// are (low nibble + 1) bits long.
void read_tree(BitReader& bits, unsigned count, Tree& t) {
    uint8_t lengths[256];
    unsigned n = 0;
    for (unsigned bytes = bits.bits(8) + 1; bytes > 0; --bytes) {
        unsigned b = bits.bits(8), run = (b >> 4) + 1;
        if (n + run > count) damaged("a tree with more than " + std::to_string(count) + " codes");
        for (; run > 0; --run) lengths[n++] = uint8_t((b & 15) + 1);
    }
    if (n != count) damaged("a tree with " + std::to_string(n) + " codes of " + std::to_string(count));
    // The note's rule: values sorted by length (stably), codes counted up
    // from 0 from the last, the increment changing where the length does;
    // codes are 16 bits wide, left-justified.
    unsigned order[256];
    for (unsigned i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order, order + count, [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
    std::fill(t.length, t.length + (1 << kLongest), 0);
    uint32_t code = 0, increment = 0;
    unsigned last_length = 0;
    for (unsigned i = count; i-- > 0;) {
        unsigned v = order[i];
        code += increment;
        if (lengths[v] != last_length) {
            last_length = lengths[v];
            increment = 1u << (kLongest - last_length);
        }
        if (code + increment > (1u << kLongest)) damaged("a tree whose codes do not fit");
        for (uint32_t slot = code; slot < code + increment; ++slot) {
            if (t.length[slot]) damaged("a tree whose codes overlap");
            t.value[slot] = uint16_t(v);
            t.length[slot] = uint8_t(lengths[v]);
        }
    }
}

// The next value through the tree, its code's bits read one by one, the
// code's highest bit first.
unsigned decode(BitReader& bits, const Tree& t) {
    unsigned code = 0;
    for (unsigned n = 1; n <= kLongest; ++n) {
        code |= bits.next_bit() << (kLongest - n);
        if (t.length[code] == n) return t.value[code];
    }
    damaged("bits that are no code of a tree");
}

}  // namespace

void explode(const Bytes& in, uint16_t flags, uint64_t size, const Sink& out) {
    static Tree literals, lengths, distances;
    bool big_dictionary = flags & 2, literal_tree = flags & 4;
    BitReader bits(in, "Implode");
    if (literal_tree) read_tree(bits, 256, literals);
    read_tree(bits, 64, lengths);
    read_tree(bits, 64, distances);
    unsigned low_bits = big_dictionary ? 7 : 6, shortest = literal_tree ? 3 : 2;
    // The dictionary: the last 8 KiB written.
    constexpr unsigned kWindow = 8192;
    uint8_t window[kWindow];
    OutputChunks put(out);
    uint64_t done = 0;
    auto emit = [&](uint8_t b) {
        window[done % kWindow] = b;
        put.put(b);
        ++done;
    };
    while (done < size) {
        if (bits.next_bit()) {
            emit(uint8_t(literal_tree ? decode(bits, literals) : bits.bits(8)));
            continue;
        }
        unsigned low = bits.bits(low_bits);
        uint64_t distance = ((uint64_t(decode(bits, distances)) << low_bits) | low) + 1;
        unsigned length = decode(bits, lengths);
        if (length == 63) length += bits.bits(8);
        length += shortest;
        // Before the start of the data the dictionary holds zeros, as
        // Info-ZIP's unzip reads such a copy.
        for (; length > 0 && done < size; --length)
            emit(distance > done ? 0 : window[(done - distance) % kWindow]);
    }
    put.flush();
}

}  // namespace sfx
