// An entry's data decoded (stored, Deflate, and the methods that Debian's
// libraries read: bzip2, LZMA, xz) and data Deflate-compressed as it comes.
#pragma once

#include <functional>
#include <string>

#include "read/zip.h"

namespace sfx {

using Sink = std::function<void(const uint8_t* p, size_t n)>;

// Methods that sfxbuild decodes; the stub itself takes stored, Deflate and
// Deflate64.
bool can_decode(uint16_t method);

// Decodes the entry's csize bytes into `out`, piece by piece, and checks the
// result against the entry's CRC-32 and size; throws Error naming the fault
// (without the entry's name) when the data is damaged. `progress` counts
// compressed bytes read.
void decode_entry(const Entry& e, const Sink& out, Progress& progress);

// Raw Deflate of what add() is given at `level` (1-12), passed to `out`:
// by libdeflate at the end, for input of up to 128 MiB that memory holds;
// other input by zlib (at its level 9 for levels above 9) as it comes.
class Deflater {
public:
    Deflater(int level, Sink out);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    void add(const uint8_t* p, size_t n) { run(p, n, false); }
    void finish() { run(nullptr, 0, true); }

private:
    void run(const uint8_t* p, size_t n, bool last);
    void stream(const uint8_t* p, size_t n, bool last);
    void start_stream();
    bool hold(const uint8_t* p, size_t n);
    bool compress_whole();
    struct State;
    std::unique_ptr<State> z_;
    Sink out_;
};

// Decodes a Deflate stream as its pieces come (what a Deflater makes) and
// checks it against the data it was made from.
class InflateCheck {
public:
    InflateCheck();
    ~InflateCheck();
    InflateCheck(const InflateCheck&) = delete;
    InflateCheck& operator=(const InflateCheck&) = delete;
    void add(const uint8_t* p, size_t n);
    // Throws Error unless the stream ended with its last piece and decoded
    // to `size` bytes of CRC-32 `crc`.
    void finish(uint32_t crc, uint64_t size);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace sfx
