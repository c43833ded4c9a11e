// The self-extractor's own decoders run on the host, for the entries that
// sfxbuild keeps as they are and the stub must take: Deflate64, and LZMA
// (where liblzma and the stub differ, the stub's judgement is the one that
// counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sfx {

// Decodes one raw Deflate (or Deflate64) stream: `read` fills up to n
// bytes and returns how many (0 at the end of the data), `write` takes the
// output as it is made.  Returns the decoder's result (0: the stream
// ended; 1 or 2: damaged); `left` is then the count of bytes that `read`
// gave and the stream did not use.
int stub_inflate(bool deflate64, const std::function<size_t(uint8_t* p, size_t n)>& read,
                 const std::function<void(const uint8_t* p, size_t n)>& write, uint64_t& left);

// Decodes one LZMA entry's data (its header, then the stream) as the stub
// does for an entry of `size` bytes with the general purpose `flags`;
// `read`, `write` and `left` as above.  Returns the decoder's result (0:
// the stream ended; 1: damaged; 2: a dictionary over the stub's limit).
int stub_lzma(uint16_t flags, uint32_t size, const std::function<size_t(uint8_t* p, size_t n)>& read,
              const std::function<void(const uint8_t* p, size_t n)>& write, uint64_t& left);

}  // namespace sfx
