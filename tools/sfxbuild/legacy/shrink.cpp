// Shrink (method 1), as PKWARE's application note describes it: dynamic
// LZW whose codes start at 9 bits. Codes 0-255 are the bytes; code 256
// announces a control code: 1 widens the codes by a bit (up to 13), 2
// clears every leaf of the tree (a string that no other one extends), whose
// codes are then given out again, lowest first. Every other code names a
// string, and each code after the first adds the string before it extended
// by the first byte of this one, under the lowest free code, even when a
// clear has freed the code before (which then extends whatever string that
// code is given next, as PKZIP and Info-ZIP's unzip have it).
#include "legacy/legacy_methods.h"

namespace sfx {

namespace {

constexpr unsigned kCodes = 8192, kControl = 256, kFirstFree = 257, kWidest = 13;
constexpr uint16_t kFree = 0xFFFF;

struct Table {
    uint16_t prefix[kCodes];  // kFree: the code is free; a byte's own code has none
    uint8_t suffix[kCodes];
    unsigned next_free = kFirstFree;

    void find_next_free(unsigned from) {
        next_free = from;
        while (next_free < kCodes && prefix[next_free] != kFree) ++next_free;
    }
};

[[noreturn]] void damaged(const std::string& why) { throw Error("damaged Shrink data (" + why + ")"); }

// The string of a code that is in use, last byte first, into `stack`.
size_t unwind(const Table& t, unsigned code, uint8_t* stack) {
    size_t n = 0;
    while (code >= kControl) {
        // A chain longer than the table has codes is a loop.
        if (n == kCodes) damaged("a code whose string does not end");
        if (t.prefix[code] == kFree) damaged("a string that goes through a cleared code");
        stack[n++] = t.suffix[code];
        code = t.prefix[code];
    }
    stack[n++] = uint8_t(code);
    return n;
}

// Frees every code from 257 on that no code in use extends.
void clear_leaves(Table& t) {
    static bool has_child[kCodes];
    std::fill(has_child, has_child + kCodes, false);
    for (unsigned c = kFirstFree; c < kCodes; ++c)
        if (t.prefix[c] != kFree) has_child[t.prefix[c]] = true;
    for (unsigned c = kFirstFree; c < kCodes; ++c)
        if (!has_child[c]) t.prefix[c] = kFree;
    t.find_next_free(kFirstFree);
}

}  // namespace

void unshrink(const Bytes& in, uint64_t size, const Sink& out) {
    static Table t;
    std::fill(t.prefix, t.prefix + kCodes, kFree);
    for (unsigned c = 0; c < kControl; ++c) t.prefix[c] = 0;
    t.next_free = kFirstFree;
    BitReader bits(in, "Shrink");
    OutputChunks put(out);
    uint8_t stack[kCodes + 1];
    unsigned width = 9, previous = kFree;
    uint64_t done = 0;
    while (done < size) {
        unsigned code = bits.bits(width);
        if (code == kControl) {
            unsigned what = bits.bits(width);
            if (what == 1 && width < kWidest) ++width;
            else if (what == 2) clear_leaves(t);
            else damaged("control code " + std::to_string(what) + " at width " + std::to_string(width));
            continue;
        }
        size_t n;
        if (previous == kFree) {
            if (code >= kControl) damaged("a first code that is not a byte");
            n = unwind(t, code, stack);
        } else if (t.prefix[code] != kFree) {
            n = unwind(t, code, stack);
            // The string before, extended by this one's first byte.
            if (t.next_free < kCodes) {
                t.prefix[t.next_free] = uint16_t(previous);
                t.suffix[t.next_free] = stack[n - 1];
                t.find_next_free(t.next_free + 1);
            }
        } else if (code == t.next_free && t.prefix[previous] != kFree) {
            // The string being defined: the one before and its first byte.
            size_t m = unwind(t, previous, stack + 1);
            stack[0] = stack[m];
            n = m + 1;
            t.prefix[code] = uint16_t(previous);
            t.suffix[code] = stack[0];
            t.find_next_free(code + 1);
        } else {
            damaged("code " + std::to_string(code) + " is not in use");
        }
        for (size_t i = n; i-- > 0 && done < size; ++done) put.put(stack[i]);
        previous = code;
    }
    put.flush();
}

}  // namespace sfx
