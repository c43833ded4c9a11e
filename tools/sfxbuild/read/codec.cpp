#include "read/codec.h"

#include "legacy/legacy_methods.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "read/stub_inflate.h"
#include "write/lzma_pack.h"

namespace sfx {

namespace {

constexpr uint16_t kStored = 0, kShrink = 1, kImplode = 6, kDeflate = 8, kDeflate64 = 9, kBzip2 = 12, kLzma = 14,
                   kZstd = 93, kXz = 95, kPpmd = 98;
constexpr size_t kChunk = 1 << 16;
constexpr size_t kWholeLimit = size_t(128) << 20;
// The memory that the LZMA, xz and Zstandard decoders may take: several
// times what their strongest presets use (a 64 MiB dictionary, a 128 MiB
// window), so that real archives pass and a patched dictionary size does
// not take the machine's memory.
constexpr uint64_t kDecoderMemory = 256ull << 20;
constexpr int kZstdWindowLog = 28;  // 256 MiB

// One streaming decoder: takes input pieces, gives output to a sink, and
// says when its stream has ended; `unused` then counts the bytes of the
// last piece that lie after the stream's end (Deflate only).
struct Decoder {
    std::function<bool(const uint8_t* in, size_t n, const Sink& out)> feed;  // true: stream ended
    std::function<void()> end;
    std::shared_ptr<size_t> unused = std::make_shared<size_t>(0);
};

Decoder inflate_decoder(std::shared_ptr<z_stream> z) {
    if (inflateInit2(z.get(), -15) != Z_OK) throw Error("zlib: cannot start Inflate");
    Decoder d;
    d.end = [z] { inflateEnd(z.get()); };
    d.feed = [z, unused = d.unused](const uint8_t* in, size_t n, const Sink& out) {
        uint8_t buf[kChunk];
        z->next_in = const_cast<Bytef*>(in);
        z->avail_in = uInt(n);
        do {
            z->next_out = buf;
            z->avail_out = sizeof buf;
            int r = inflate(z.get(), Z_NO_FLUSH);
            out(buf, sizeof buf - z->avail_out);
            if (r == Z_STREAM_END) {
                *unused = z->avail_in;
                return true;
            }
            if (r == Z_BUF_ERROR && z->avail_in == 0) return false;
            if (r != Z_OK) throw Error(std::string("damaged Deflate data (") + (z->msg ? z->msg : "zlib error") + ")");
        } while (z->avail_in > 0 || z->avail_out == 0);
        return false;
    };
    return d;
}

Decoder bzip2_decoder(std::shared_ptr<bz_stream> b) {
    if (BZ2_bzDecompressInit(b.get(), 0, 0) != BZ_OK) throw Error("libbz2: cannot start decoding");
    Decoder d;
    d.end = [b] { BZ2_bzDecompressEnd(b.get()); };
    d.feed = [b](const uint8_t* in, size_t n, const Sink& out) {
        char buf[kChunk];
        b->next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        b->avail_in = unsigned(n);
        do {
            b->next_out = buf;
            b->avail_out = sizeof buf;
            int r = BZ2_bzDecompress(b.get());
            out(reinterpret_cast<uint8_t*>(buf), sizeof buf - b->avail_out);
            if (r == BZ_STREAM_END) return true;
            if (r != BZ_OK) throw Error("damaged bzip2 data (libbz2 error " + std::to_string(r) + ")");
        } while (b->avail_in > 0 || b->avail_out == 0);
        return false;
    };
    return d;
}

Decoder lzma_decoder(std::shared_ptr<lzma_stream> s, bool xz) {
    lzma_ret init = xz ? lzma_stream_decoder(s.get(), kDecoderMemory, 0) : lzma_alone_decoder(s.get(), kDecoderMemory);
    if (init != LZMA_OK) throw Error("liblzma: cannot start decoding");
    Decoder d;
    d.end = [s] { lzma_end(s.get()); };
    d.feed = [s, unused = d.unused](const uint8_t* in, size_t n, const Sink& out) {
        uint8_t buf[kChunk];
        s->next_in = in;
        s->avail_in = n;
        do {
            s->next_out = buf;
            s->avail_out = sizeof buf;
            lzma_ret r = lzma_code(s.get(), n == 0 ? LZMA_FINISH : LZMA_RUN);
            out(buf, sizeof buf - s->avail_out);
            if (r == LZMA_STREAM_END) {
                *unused = s->avail_in;
                return true;
            }
            if (r == LZMA_BUF_ERROR && n == 0) return false;
            if (r == LZMA_MEMLIMIT_ERROR)
                throw Error("LZMA data that needs " + std::to_string(lzma_memusage(s.get()) >> 20) +
                            " MiB of memory to decode; sfxbuild allows " + std::to_string(kDecoderMemory >> 20) +
                            " MiB (real archives need far less)");
            if (r != LZMA_OK) throw Error("damaged LZMA data (liblzma error " + std::to_string(int(r)) + ")");
        } while (s->avail_in > 0 || s->avail_out == 0);
        return false;
    };
    return d;
}

// Zstandard: one or more frames; the stream has ended when a frame is
// complete and no input is left.
Decoder zstd_decoder() {
    std::shared_ptr<ZSTD_DStream> z(ZSTD_createDStream(), ZSTD_freeDStream);
    if (!z || ZSTD_isError(ZSTD_DCtx_setParameter(z.get(), ZSTD_d_windowLogMax, kZstdWindowLog)))
        throw Error("libzstd: cannot start decoding");
    Decoder d;
    d.end = [] {};
    d.feed = [z](const uint8_t* in, size_t n, const Sink& out) {
        uint8_t buf[kChunk];
        ZSTD_inBuffer src{in, n, 0};
        size_t r = 1;
        do {
            ZSTD_outBuffer dst{buf, sizeof buf, 0};
            r = ZSTD_decompressStream(z.get(), &dst, &src);
            if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
                throw Error("Zstandard data whose window needs more than the " +
                            std::to_string(kDecoderMemory >> 20) + " MiB of memory that sfxbuild allows");
            if (ZSTD_isError(r)) throw Error(std::string("damaged Zstandard data (") + ZSTD_getErrorName(r) + ")");
            out(buf, dst.pos);
            if (dst.pos < dst.size && src.pos == src.size) break;
        } while (true);
        return r == 0;
    };
    return d;
}

Decoder decoder_for(uint16_t method) {
    switch (method) {
    case kDeflate: return inflate_decoder(std::make_shared<z_stream>());
    case kBzip2: return bzip2_decoder(std::make_shared<bz_stream>());
    case kZstd: return zstd_decoder();
    case kXz: return lzma_decoder(std::make_shared<lzma_stream>(), true);
    default: return lzma_decoder(std::make_shared<lzma_stream>(), false);
    }
}

// LZMA in a ZIP entry starts with a version and the properties' size; the
// "alone" format that liblzma reads wants the properties and the size.
Bytes lzma_alone_header(const Entry& e, uint64_t& skip) {
    Bytes head = e.source->read(e.data_offset, std::min<uint64_t>(e.csize, 9));
    if (head.size() < 9 || get16(&head[2]) != 5) throw Error("damaged LZMA data (bad properties header)");
    skip = 9;
    Bytes alone(head.begin() + 4, head.begin() + 9);
    uint64_t size = (e.flags & 2) ? UINT64_MAX : e.usize;  // bit 1: the stream has an end marker
    for (int i = 0; i < 8; ++i) alone.push_back(uint8_t(size >> (8 * i)));
    return alone;
}

// The decoded data's size and CRC-32 against the entry's.
void check_result(const Entry& e, uint64_t size, uint32_t crc) {
    if (size != e.usize)
        throw Error("damaged: " + std::to_string(size) + " bytes of data; the header gives " + std::to_string(e.usize));
    if (crc != e.crc) {
        char msg[96];
        snprintf(msg, sizeof msg, "damaged: bad CRC-32 (the data gives %08X, the header %08X)", crc, e.crc);
        throw Error(msg);
    }
}

// Deflate64 and the LZMA entries that are kept are decoded by the
// self-extractor's own decoders (`decode`, given the reader): what passes
// here is what the stub extracts.  liblzma reads some LZMA streams that the
// stub refuses, and the stub some that liblzma refuses.  Bytes after the
// stream's end are refused as they are for Deflate (see decode_entry).
void decode_as_stub(const Entry& e, const char* what, Progress& progress,
                    const std::function<int(const std::function<size_t(uint8_t*, size_t)>&, uint64_t&)>& decode) {
    uint64_t at = 0, left = 0;
    auto read = [&](uint8_t* p, size_t n) {
        size_t k = size_t(std::min<uint64_t>(n, e.csize - at));
        e.source->read(e.data_offset + at, p, k);
        at += k;
        progress.add(k);
        return k;
    };
    if (decode(read, left) != 0) throw Error(std::string("damaged ") + what + " data");
    uint64_t slack = left + (e.csize - at);
    if (slack > 0)
        throw Error(std::string("the ") + what + " stream ends " + std::to_string(slack) +
                    " bytes before the entry's compressed size does (bytes that other tools may read as "
                    "another entry)");
}

void decode_with_stub(const Entry& e, const Sink& out, Progress& progress) {
    if (e.method == kDeflate64) {
        decode_as_stub(e, "Deflate64", progress,
                       [&](const auto& read, uint64_t& left) { return stub_inflate(true, read, out, left); });
        return;
    }
    if (e.usize > UINT32_MAX) throw Error("an LZMA entry of 4 GiB or more");
    decode_as_stub(e, "LZMA", progress, [&](const auto& read, uint64_t& left) {
        return stub_lzma(e.local_flags, uint32_t(e.usize), read, out, left);
    });
}

}  // namespace

bool can_decode(uint16_t method) {
    return method == kStored || method == kShrink || method == kImplode || method == kDeflate ||
           method == kDeflate64 || method == kBzip2 || method == kLzma || method == kZstd || method == kXz ||
           method == kPpmd;
}

void decode_entry(const Entry& e, const Sink& out, Progress& progress) {
    uint32_t crc = 0;
    uint64_t size = 0;
    Sink count = [&](const uint8_t* p, size_t n) {
        if (n == 0) return;
        crc = crc32_of(p, n, crc);
        size += n;
        if (size > e.usize) throw Error("damaged: more data than the " + std::to_string(e.usize) + " bytes that the header gives");
        out(p, n);
    };
    if (e.method == kDeflate64 || (e.method == kLzma && lzma_dictionary_problem(e).empty())) {
        decode_with_stub(e, count, progress);
        check_result(e, size, crc);
        return;
    }
    uint64_t at = 0;
    Decoder d;
    bool ended = e.method == kStored;
    if (e.method == kShrink || e.method == kImplode) {
        // PKZIP 1.x's methods: the whole data at once, as small as their time.
        Bytes data = e.source->read(e.data_offset, size_t(e.csize));
        progress.add(e.csize);
        if (e.method == kShrink) unshrink(data, e.usize, count);
        else explode(data, e.flags, e.usize, count);
        at = e.csize;
        ended = true;
    } else if (e.method == kPpmd) {
        unppmd(e, count, progress);
        at = e.csize;
        ended = true;
    } else if (!ended) {
        d = decoder_for(e.method);
    }
    struct Ender {
        Decoder& d;
        ~Ender() { if (d.end) d.end(); }
    } ender{d};
    if (e.method == kLzma) {
        Bytes alone = lzma_alone_header(e, at);
        d.feed(alone.data(), alone.size(), count);
    }
    Bytes buf(kChunk);
    // Stored data is counted whole, Zstandard's frames to the last; other
    // streams end where they say.
    while (at < e.csize && (!ended || e.method == kStored || e.method == kZstd)) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), e.csize - at));
        e.source->read(e.data_offset + at, buf.data(), n);
        at += n;
        progress.add(n);
        if (e.method == kStored) {
            count(buf.data(), n);
        } else {
            ended = d.feed(buf.data(), n, count);
        }
    }
    // Bytes after the end of a Deflate stream stay in the built archive,
    // where they may hold a local header that other tools take for an entry
    // of its own and the self-extractor does not.
    uint64_t slack = *d.unused + (e.csize - at);
    if ((e.method == kDeflate || e.method == kLzma) && ended && slack > 0)
        throw Error(std::string(e.method == kDeflate ? "the Deflate" : "the LZMA") + " stream ends " + std::to_string(slack) +
                    " bytes before the entry's compressed size does (bytes that other tools may read as "
                    "another entry)");
    if (!ended && e.method == kLzma && !(e.flags & 2)) ended = d.feed(nullptr, 0, count);
    if (!ended) throw Error("damaged: the compressed data ends before its stream does");
    check_result(e, size, crc);
}

// Up to kWholeLimit bytes are held and compressed whole by libdeflate.
// Larger input, or input that memory cannot hold twice over, goes through
// zlib as it comes (what was held first), at zlib's highest level when
// libdeflate's levels above 9 were asked.
struct Deflater::State {
    int level;
    Bytes held;
    std::unique_ptr<z_stream> z;
};

Deflater::Deflater(int level, Sink out) : z_(std::make_unique<State>()), out_(std::move(out)) {
    z_->level = level;
}

Deflater::~Deflater() {
    if (z_->z) deflateEnd(z_->z.get());
}

void Deflater::stream(const uint8_t* p, size_t n, bool last) {
    z_stream* z = z_->z.get();
    uint8_t buf[kChunk];
    z->next_in = const_cast<Bytef*>(p);
    z->avail_in = uInt(n);
    int r;
    do {
        z->next_out = buf;
        z->avail_out = sizeof buf;
        r = deflate(z, last ? Z_FINISH : Z_NO_FLUSH);
        if (r == Z_STREAM_ERROR) throw Error("zlib: Deflate failed");
        out_(buf, sizeof buf - z->avail_out);
    } while (z->avail_out == 0 || (last && r != Z_STREAM_END));
}

void Deflater::start_stream() {
    z_->z = std::make_unique<z_stream>();
    if (deflateInit2(z_->z.get(), std::min(z_->level, 9), Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("zlib: cannot start Deflate");
    stream(z_->held.data(), z_->held.size(), false);
    Bytes().swap(z_->held);
}

bool Deflater::hold(const uint8_t* p, size_t n) {
    if (z_->held.size() + n > kWholeLimit) return false;
    try {
        z_->held.insert(z_->held.end(), p, p + n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Deflater::compress_whole() {
    Bytes packed;
    size_t size = 0;
    try {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(
            libdeflate_alloc_compressor(z_->level), libdeflate_free_compressor);
        if (!c) return false;
        packed.resize(libdeflate_deflate_compress_bound(c.get(), z_->held.size()));
        size = libdeflate_deflate_compress(c.get(), z_->held.data(), z_->held.size(), packed.data(), packed.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (size == 0) throw Error("libdeflate: Deflate failed");
    out_(packed.data(), size);
    return true;
}

void Deflater::run(const uint8_t* p, size_t n, bool last) {
    if (!z_->z && hold(p, n)) {
        if (!last || compress_whole()) return;
        start_stream();
        return stream(nullptr, 0, true);
    }
    if (!z_->z) start_stream();
    stream(p, n, last);
}

struct InflateCheck::State {
    Decoder d = inflate_decoder(std::make_shared<z_stream>());
    bool ended = false;
    uint32_t crc = 0;
    uint64_t size = 0;
    Sink count = [this](const uint8_t* p, size_t n) {
        crc = crc32_of(p, n, crc);
        size += n;
    };
};

InflateCheck::InflateCheck() : s_(std::make_unique<State>()) {}

InflateCheck::~InflateCheck() { s_->d.end(); }

void InflateCheck::add(const uint8_t* p, size_t n) {
    if (n == 0) return;
    if (s_->ended) throw Error("re-compressed: data after the end of the Deflate stream");
    s_->ended = s_->d.feed(p, n, s_->count);
}

void InflateCheck::finish(uint32_t crc, uint64_t size) {
    if (!s_->ended || *s_->d.unused != 0 || s_->crc != crc || s_->size != size)
        throw Error("re-compressed, the data did not decode to what it was made from");
}

}  // namespace sfx
