// Output throughput of the stub's Deflate decoder beside zlib's inflate,
// libdeflate and Info-ZIP's `unzip -t`, on the same data in one run.  Run
// by hand: bench_inflate [megabytes [--synthetic] [--rounds N]] (synthetic
// corpus, default 128 MiB; --synthetic leaves out the real corpus).
//
// Two corpora.  The synthetic one is cut into 4 MiB pieces of mixed
// text-like and binary data, each deflated by zlib (raw, level 6).  The
// real one is a `zip -9` archive of files on this machine (bench/corpus.h);
// its Deflate entries are decoded one by one.  Every decoder works from
// memory into memory; `unzip -t` reads the archive of the same data and
// also runs the CRC-32, so it is set beside our decoder with our CRC-32.
// The decoders run in interleaved rounds (--rounds N, default 5) and each
// figure is a median; every output is checked.
#include <libdeflate.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <vector>

#include "bench/corpus.h"
#include "extract/extract.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

typedef std::vector<unsigned char> Bytes;

struct Stream {
    Bytes packed;
    size_t size;
    uint32_t crc;
};

static const size_t PIECE = 4 << 20;

// Text-like: words, punctuation and line ends; binary: little-endian
// records with counters and small fields, and stretches of noise.
static Bytes make_piece(std::mt19937 &random)
{
    static const char *const words[] = {
        "the", "of", "archive", "and", "folder", "to", "a", "extract", "in", "file",
        "window", "is", "stream", "for", "block", "with", "code", "length", "on",
        "distance", "literal", "table", "Tarsel", "self-extracting", "error", "message",
    };
    Bytes data;
    data.reserve(PIECE);
    while (data.size() < PIECE) {
        size_t stretch = 4096 + random() % 65536;
        switch (random() % 4) {
        case 0:
        case 1:   // text
            for (size_t end = data.size() + stretch; data.size() < end;) {
                const char *w = words[random() % (sizeof words / sizeof *words)];
                data.insert(data.end(), w, w + strlen(w));
                unsigned r = random() % 16;
                data.push_back(r == 0 ? '\n' : r == 1 ? ',' : ' ');
            }
            break;
        case 2:   // records
            for (uint32_t n = random(); stretch >= 16; stretch -= 16, n++) {
                uint32_t record[4] = {n, (uint32_t)(random() % 100), 0x00010000u,
                                      (uint32_t)random() & 0xFF};
                const unsigned char *p = (const unsigned char *)record;
                data.insert(data.end(), p, p + sizeof record);
            }
            break;
        default:   // noise
            for (; stretch != 0; stretch--)
                data.push_back((unsigned char)random());
        }
    }
    data.resize(PIECE);
    return data;
}

static Bytes deflate_raw(const Bytes &data)
{
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes the synthetic pieces as files into `folder` and returns them
// deflated.
static std::vector<Stream> synthetic_corpus(size_t megabytes, const std::string &folder)
{
    std::mt19937 random(2024);
    std::vector<Stream> streams;
    for (size_t i = 0; i < (megabytes * (1 << 20) + PIECE - 1) / PIECE; i++) {
        Bytes plain = make_piece(random);
        streams.push_back({deflate_raw(plain), plain.size(),
                           (uint32_t)crc32(0, plain.data(), (uInt)plain.size())});
        std::string name = folder + "/piece" + std::to_string(i) + ".bin";
        FILE *f = fopen(name.c_str(), "wb");
        fwrite(plain.data(), 1, plain.size(), f);
        fclose(f);
    }
    return streams;
}

// The Deflate entries of a ZIP archive, read through its local headers.
static std::vector<Stream> zip_streams(const std::string &archive)
{
    std::vector<Stream> streams;
    FILE *f = fopen(archive.c_str(), "rb");
    if (f == nullptr)
        return streams;
    unsigned char h[30];
    while (fread(h, 1, 30, f) == 30 && memcmp(h, "PK\3\4", 4) == 0) {
        auto u16 = [&](int at) { return (unsigned)h[at] | h[at + 1] << 8; };
        auto u32 = [&](int at) { return u16(at) | (uint32_t)u16(at + 2) << 16; };
        fseek(f, u16(26) + u16(28), SEEK_CUR);
        Bytes packed(u32(18));
        if (fread(packed.data(), 1, packed.size(), f) != packed.size())
            break;
        if (u16(6) & 8)
            fseek(f, 16, SEEK_CUR);   // data descriptor
        if (u16(8) == 8)
            streams.push_back({packed, u32(22), u32(14)});
    }
    fclose(f);
    return streams;
}

static bool ours(const std::vector<Stream> &streams, Bytes &out, bool with_crc)
{
    for (const Stream &s : streams) {
        if (expand_in_memory(s.packed.data(), (int)s.packed.size(), out.data(),
                             (DWORD)out.size()) != 0 ||
            (size_t)(g.output_pos - out.data()) != s.size)
            return false;
        if (with_crc) {
            g.crc = 0xFFFFFFFF;
            update_crc(out.data(), (DWORD)s.size);
            if (~g.crc != s.crc)
                return false;
        }
    }
    return true;
}

static bool ours_checked(const std::vector<Stream> &streams, Bytes &out)
{
    for (const Stream &s : streams) {
        if (expand_in_memory(s.packed.data(), (int)s.packed.size(), out.data(),
                             (DWORD)out.size()) != 0 ||
            (size_t)(g.output_pos - out.data()) != s.size ||
            crc32(0, out.data(), (uInt)s.size) != s.crc)
            return false;
    }
    return true;
}

static bool zlib_inflate(const std::vector<Stream> &streams, Bytes &out)
{
    for (const Stream &s : streams) {
        z_stream z = {};
        inflateInit2(&z, -15);
        z.next_in = (Bytef *)s.packed.data();
        z.avail_in = (uInt)s.packed.size();
        z.next_out = out.data();
        z.avail_out = (uInt)out.size();
        int status = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (status != Z_STREAM_END || z.total_out != s.size)
            return false;
    }
    return true;
}

static bool libdeflate_inflate(const std::vector<Stream> &streams, Bytes &out)
{
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    bool good = true;
    for (const Stream &s : streams) {
        size_t got = 0;
        if (libdeflate_deflate_decompress(d, s.packed.data(), s.packed.size(), out.data(),
                                          out.size(), &got) != LIBDEFLATE_SUCCESS ||
            got != s.size) {
            good = false;
            break;
        }
    }
    libdeflate_free_decompressor(d);
    return good;
}

static void line(const char *what, Timing t, double mib)
{
    if (t.median < 0)
        printf("  %-32s failed\n", what);
    else
        printf("  %-32s %8.3f s  %8.1f MiB/s (best %.3f s)\n", what, t.median, mib / t.median,
               t.best);
}

static int rounds = 5;

// Times every decoder on `streams` and `unzip -t` on `archive`, in
// interleaved rounds; prints the medians and their ratios (above 1: ours
// is faster).
static bool compare(const char *name, const std::vector<Stream> &streams,
                    const std::string &archive)
{
    size_t total = 0, largest = 0, packed = 0;
    for (const Stream &s : streams) {
        total += s.size;
        packed += s.packed.size();
        largest = s.size > largest ? s.size : largest;
    }
    Bytes out(largest + 65536);
    if (!ours_checked(streams, out)) {
        fprintf(stderr, "%s: the stub's decoder got a stream wrong\n", name);
        return false;
    }
    double mib = total / 1048576.0;
    printf("%s: %zu streams, %.1f MiB -> %.1f MiB, %d interleaved rounds, medians\n", name,
           streams.size(), packed / 1048576.0, mib, rounds);
    std::vector<std::function<bool()>> steps = {
        [&] { return ours(streams, out, false); },
        [&] { return zlib_inflate(streams, out); },
        [&] { return libdeflate_inflate(streams, out); },
        [&] { return ours(streams, out, true); },
        [&] { return run("unzip -tqq '" + archive + "' >/dev/null"); },
    };
    std::vector<Timing> t = interleaved(rounds, steps);
    line("stub decoder", t[0], mib);
    line("zlib inflate", t[1], mib);
    line("libdeflate", t[2], mib);
    line("stub decoder + CRC-32", t[3], mib);
    line("unzip -t (inflate + CRC-32)", t[4], mib);
    printf("  ratios: stub/zlib %.2f, stub/libdeflate %.2f, stub+CRC/unzip -t %.2f\n",
           t[1].median / t[0].median, t[2].median / t[0].median, t[4].median / t[3].median);
    for (const Timing &each : t)
        if (each.median < 0)
            return false;
    return true;
}

int main(int argc, char **argv)
{
    size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 128;
    bool synthetic_only = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--synthetic") == 0)
            synthetic_only = true;
        else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
    }
    char pattern[] = "/tmp/tarsel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string folder = pattern;
    g.window = (BYTE *)calloc(1, WINDOW_ALLOC);
    build_crc_table();

    std::vector<Stream> synthetic = synthetic_corpus(megabytes, folder);
    bool good = run("cd '" + folder + "' && zip -q -6 synthetic.zip piece*.bin") &&
                compare("synthetic corpus (zlib -6)", synthetic, folder + "/synthetic.zip");
    synthetic.clear();

    std::string real = folder + "/real.zip";
    if (synthetic_only)
        ;
    else if (make_real_archive(real))
        good = compare("real corpus (zip -9)", zip_streams(real), real) && good;
    else
        printf("real corpus: not made (zip failed or no source folders)\n");

    run("rm -rf '" + folder + "'");
    free(g.window);
    return good ? 0 : 1;
}
