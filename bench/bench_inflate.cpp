// Output throughput of the stub's Deflate decoder beside zlib's inflate and
// Info-ZIP's `unzip -t`, on the same generated corpus of mixed text-like
// and binary data.  Run by hand: bench_inflate [megabytes] (default 128).
//
// The corpus is cut into 4 MiB pieces; each piece is deflated by zlib
// (raw, level 6) and decoded in memory mode by the stub's decoder and by
// zlib.  The same pieces, as files in a zip made by Info-ZIP's zip -6, are
// tested by unzip -t, which also checks every CRC-32.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "startup/stub_state.h"

typedef std::vector<unsigned char> Bytes;

static const size_t PIECE = 4 << 20;

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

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

int main(int argc, char **argv)
{
    size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 128;
    size_t pieces = (megabytes * (1 << 20) + PIECE - 1) / PIECE;
    std::mt19937 random(2024);

    char folder[] = "/tmp/tarsel-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    printf("corpus: %zu pieces of 4 MiB (%zu MiB) in %s\n", pieces, pieces * 4, folder);
    std::vector<Bytes> plain, packed;
    size_t total = 0, total_packed = 0;
    for (size_t i = 0; i < pieces; i++) {
        plain.push_back(make_piece(random));
        packed.push_back(deflate_raw(plain.back()));
        total += plain.back().size();
        total_packed += packed.back().size();
        std::string name = std::string(folder) + "/piece" + std::to_string(i) + ".bin";
        FILE *f = fopen(name.c_str(), "wb");
        fwrite(plain.back().data(), 1, plain.back().size(), f);
        fclose(f);
    }
    printf("deflated by zlib level 6: %zu -> %zu bytes (%.1f%%)\n", total, total_packed,
           100.0 * total_packed / total);

    g.window = (BYTE *)calloc(1, WINDOW_ALLOC);
    Bytes out(PIECE + 65536);

    // The stub's decoder, best of three rounds.
    double best = 1e9;
    for (int round = 0; round < 3; round++) {
        double start = now();
        for (size_t i = 0; i < pieces; i++) {
            int result = expand_in_memory(packed[i].data(), (int)packed[i].size(), out.data(),
                                          (DWORD)out.size());
            if (result != 0 || memcmp(out.data(), plain[i].data(), PIECE) != 0) {
                fprintf(stderr, "piece %zu decoded wrongly (result %d)\n", i, result);
                return 1;
            }
        }
        double t = now() - start;
        best = t < best ? t : best;
    }
    double ours = best;

    best = 1e9;
    for (int round = 0; round < 3; round++) {
        double start = now();
        for (size_t i = 0; i < pieces; i++) {
            z_stream z = {};
            inflateInit2(&z, -15);
            z.next_in = packed[i].data();
            z.avail_in = (uInt)packed[i].size();
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            if (inflate(&z, Z_FINISH) != Z_STREAM_END ||
                memcmp(out.data(), plain[i].data(), PIECE) != 0) {
                fprintf(stderr, "zlib failed on piece %zu\n", i);
                return 1;
            }
            inflateEnd(&z);
        }
        double t = now() - start;
        best = t < best ? t : best;
    }
    double theirs = best;

    // unzip -t on a zip of the same pieces, made by Info-ZIP's zip.
    std::string zip = std::string("cd ") + folder + " && zip -q -6 corpus.zip piece*.bin";
    double unzip_time = -1;
    if (system(zip.c_str()) == 0) {
        std::string test = std::string("cd ") + folder + " && unzip -tqq corpus.zip";
        best = 1e9;
        for (int round = 0; round < 3; round++) {
            double start = now();
            if (system(test.c_str()) != 0) {
                best = -1;
                break;
            }
            double t = now() - start;
            best = t < best ? t : best;
        }
        unzip_time = best;
    }

    double mib = total / 1048576.0;
    printf("%-34s %8.3f s  %8.1f MiB/s\n", "stub decoder (memory mode)", ours, mib / ours);
    printf("%-34s %8.3f s  %8.1f MiB/s\n", "zlib inflate", theirs, mib / theirs);
    if (unzip_time > 0)
        printf("%-34s %8.3f s  %8.1f MiB/s\n", "unzip -t (inflate + CRC-32)", unzip_time,
               mib / unzip_time);
    else
        printf("unzip -t: not run (zip or unzip missing or failed)\n");
    printf("stub decoder / zlib: %.2f\n", theirs / ours);

    std::string clean = std::string("rm -rf ") + folder;
    if (system(clean.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", folder);
    free(g.window);
    return 0;
}
