// The stub's decoders (codecs/inflate.cpp, codecs/huffman.cpp,
// codecs/lzma.cpp) with a byte source and an output sink of sfxbuild's
// own: the source refills its buffer from a reader, the sink hands each
// block to a writer.  The decoders' state is this program's own StubState.
#include "read/stub_inflate.h"

#include <vector>

#include "common.h"
#include "extract/extract.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

StubState g;

// The stub's one failure while decoding, memory that cannot be had.
const char NOT_ENOUGH_MEMORY[] = "not enough memory";
void fatal_error(const char* text) { throw sfx::Error(text); }

namespace {

const std::function<size_t(uint8_t*, size_t)>* reader;
const std::function<void(const uint8_t*, size_t)>* writer;
std::vector<BYTE> input(INPUT_BUFFER_ALLOC), output(IO_BUFFER_USED + IO_BUFFER_SLACK);

}  // namespace

int next_byte(WORD* slot) {
    if (g.input_count-- == 0) {
        size_t got = (*reader)(input.data(), INPUT_BUFFER_USED);
        if (got == 0) {
            g.input_count = 0;
            return 0;
        }
        g.input_pos = input.data();
        g.input_count = int(got) - 1;
    }
    *slot = *g.input_pos++;
    return 8;
}

int flush_output() {
    (*writer)(output.data(), size_t(g.output_fill));
    g.output_pos = output.data();
    g.output_fill = 0;
    return 0;
}

namespace sfx {

namespace {

void start_source(const std::function<size_t(uint8_t*, size_t)>& read,
                  const std::function<void(const uint8_t*, size_t)>& write) {
    reader = &read;
    writer = &write;
    g.input_count = 0;
    g.output_pos = output.data();
    g.output_fill = 0;
    g.memory_mode = 0;
}

}  // namespace

int stub_inflate(bool deflate64, const std::function<size_t(uint8_t*, size_t)>& read,
                 const std::function<void(const uint8_t*, size_t)>& write, uint64_t& left) {
    std::vector<BYTE> window(WINDOW_ALLOC);
    start_source(read, write);
    g.window = window.data();
    g.deflate64 = deflate64;
    int result = decode_deflate();
    if (result == 0 && g.output_fill > 0) flush_output();
    // Whole bytes that the decoder looked ahead (its filler for a source
    // that ran dry never counts) and what the source holds.
    left = uint64_t(g.input_count) + uint64_t((g.bit_count - 8 * g.missing_bytes) / 8);
    g.window = nullptr;
    return result;
}

int stub_lzma(uint16_t flags, uint32_t size, const std::function<size_t(uint8_t*, size_t)>& read,
              const std::function<void(const uint8_t*, size_t)>& write, uint64_t& left) {
    start_source(read, write);
    g.local_header.gp_flags = flags;
    g.local_header.uncompressed_size = size;
    // The dictionary is kept for the next entry, as the stub keeps it.
    int result = decode_lzma();
    if (result == 0 && g.output_fill > 0) flush_output();
    left = uint64_t(g.input_count);
    return result;
}

}  // namespace sfx
