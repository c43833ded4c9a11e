// LZMA entries (method 14): a file packed as the self-extractor decodes
// it, and the check of an archive's LZMA entry against its decoder's limit.
#pragma once

#include <memory>
#include <string>

#include "read/codec.h"

namespace sfx {

constexpr uint16_t kMethodLzma = 14;
// The ZIP version that an LZMA entry needs: 6.3.
constexpr uint16_t kLzmaVersion = 63;

// The entry's data for `size` bytes given to add(): the ZIP's LZMA header
// (the encoder's version, the properties' size), the properties and a raw
// LZMA stream without an end marker (the headers give the size), made by
// liblzma at `preset` (1-9) with a dictionary no larger than the file nor
// than the self-extractor's limit.
class LzmaPacker {
public:
    LzmaPacker(int preset, uint64_t size, Sink out);
    ~LzmaPacker();
    LzmaPacker(const LzmaPacker&) = delete;
    LzmaPacker& operator=(const LzmaPacker&) = delete;
    void add(const uint8_t* p, size_t n) { run(p, n, false); }
    void finish() { run(nullptr, 0, true); }

private:
    void run(const uint8_t* p, size_t n, bool last);
    struct State;
    std::unique_ptr<State> s_;
    Sink out_;
};

// Why the self-extractor would refuse the LZMA entry's dictionary ("" when
// it takes it); throws Error when its header is damaged.
std::string lzma_dictionary_problem(const Entry& e);

}  // namespace sfx
