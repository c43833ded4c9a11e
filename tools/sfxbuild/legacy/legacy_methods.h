// The methods of PKZIP 1.x, Shrink (1) and Implode (6), and PPMd (98),
// decoded so that such entries can be stored again as Deflate. Each decoder takes an
// entry's whole compressed data and gives exactly `size` bytes to `out`,
// or throws Error naming the damage (without the entry's name).
#pragma once

#include "read/codec.h"

namespace sfx {

// Shrink: LZW with codes of 9 to 13 bits and partial clearing.
void unshrink(const Bytes& in, uint64_t size, const Sink& out);

// Implode: a sliding dictionary of 4 or 8 KiB (flag bit 1) and two or three
// Shannon-Fano trees (flag bit 2: one for literals too).
void explode(const Bytes& in, uint16_t flags, uint64_t size, const Sink& out);

// PPMd (method 98, variant I revision 1): the entry's data read from its
// source, decoded by libarchive; `progress` counts what was read.
void unppmd(const Entry& e, const Sink& out, Progress& progress);

// The bits of a byte string, least significant bit of each byte first, as
// both methods pack them.
class BitReader {
public:
    BitReader(const Bytes& in, const char* method) : in_(in), method_(method) {}
    // The next n bits (at most 16), the first of them the lowest; throws
    // when the data ends first.
    unsigned bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i) v |= next_bit() << i;
        return v;
    }
    unsigned next_bit() {
        if (pos_ >= in_.size() * 8) throw Error(std::string("damaged ") + method_ + " data (it ends early)");
        unsigned b = (in_[pos_ >> 3] >> (pos_ & 7)) & 1;
        ++pos_;
        return b;
    }

private:
    const Bytes& in_;
    const char* method_;
    size_t pos_ = 0;
};

// Collects output and passes it on in pieces.
class OutputChunks {
public:
    explicit OutputChunks(const Sink& out) : out_(out) { buf_.reserve(kPiece); }
    void put(uint8_t b) {
        buf_.push_back(b);
        if (buf_.size() == kPiece) flush();
    }
    void flush() {
        out_(buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    static constexpr size_t kPiece = 1 << 16;
    const Sink& out_;
    Bytes buf_;
};

}  // namespace sfx
