// An entry's data decoded (stored, Deflate, and the methods that Debian's
// libraries read: bzip2, LZMA, xz) and data Deflate-compressed as it comes.
#pragma once

#include <functional>
#include <string>

#include "zip.h"

namespace sfx {

using Sink = std::function<void(const uint8_t* p, size_t n)>;

// Methods that sfxbuild decodes; the stub itself takes stored and Deflate.
bool can_decode(uint16_t method);

// Decodes the entry's csize bytes into `out`, piece by piece, and checks the
// result against the entry's CRC-32 and size; throws Error naming the fault
// (without the entry's name) when the data is damaged. `progress` counts
// compressed bytes read.
void decode_entry(const Entry& e, const Sink& out, Progress& progress);

// Raw Deflate of what add() is given, passed to `out` as it is made.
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
    struct State;
    std::unique_ptr<State> z_;
    Sink out_;
};

}  // namespace sfx
