#include "write/lzma_pack.h"

#include <lzma.h>

#include "codecs/lzma_limit.h"

namespace sfx {

namespace {

constexpr size_t kChunk = 1 << 16;
constexpr uint32_t kSmallestDictionary = 1 << 12;
// What the header names as the encoder's version: liblzma 5.4's LZMA SDK level.
constexpr uint8_t kVersion[2] = {9, 20};

}  // namespace

struct LzmaPacker::State : lzma_stream {
    State() : lzma_stream(LZMA_STREAM_INIT) {}
};

LzmaPacker::LzmaPacker(int preset, uint64_t size, Sink out) : s_(std::make_unique<State>()), out_(std::move(out)) {
    lzma_options_lzma o;
    if (lzma_lzma_preset(&o, uint32_t(preset))) throw Error("liblzma: no preset " + std::to_string(preset));
    if (o.dict_size > LZMA_DICTIONARY_LIMIT) o.dict_size = LZMA_DICTIONARY_LIMIT;
    if (o.dict_size > size) o.dict_size = size < kSmallestDictionary ? kSmallestDictionary : uint32_t(size);
    o.ext_flags = 0;  // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(s_.get(), filters) != LZMA_OK) throw Error("liblzma: cannot start LZMA");
    uint8_t head[9] = {kVersion[0], kVersion[1], 5, 0, uint8_t((o.pb * 5 + o.lp) * 9 + o.lc)};
    for (int i = 0; i < 4; ++i) head[5 + i] = uint8_t(o.dict_size >> (8 * i));
    out_(head, sizeof head);
}

LzmaPacker::~LzmaPacker() { lzma_end(s_.get()); }

void LzmaPacker::run(const uint8_t* p, size_t n, bool last) {
    uint8_t buf[kChunk];
    s_->next_in = p;
    s_->avail_in = n;
    lzma_ret r;
    do {
        s_->next_out = buf;
        s_->avail_out = sizeof buf;
        r = lzma_code(s_.get(), last ? LZMA_FINISH : LZMA_RUN);
        if (r != LZMA_OK && r != LZMA_STREAM_END) throw Error("liblzma: LZMA failed (error " + std::to_string(int(r)) + ")");
        out_(buf, sizeof buf - s_->avail_out);
    } while (s_->avail_out == 0 || s_->avail_in > 0 || (last && r != LZMA_STREAM_END));
}

std::string lzma_dictionary_problem(const Entry& e) {
    Bytes head = e.source->read(e.data_offset, std::min<uint64_t>(e.csize, 9));
    if (head.size() < 9 || get16(&head[2]) != 5) throw Error("damaged LZMA data (bad properties header)");
    uint64_t dictionary = std::min<uint64_t>(get32(&head[5]), e.usize);
    if (dictionary <= LZMA_DICTIONARY_LIMIT) return "";
    return "an LZMA dictionary of " + std::to_string(dictionary >> 20) + " MiB, more than the " +
           std::to_string(LZMA_DICTIONARY_LIMIT >> 20) + " MiB that the self-extractor takes";
}

}  // namespace sfx
