// Output throughput of the stub's LZMA decoder beside liblzma's (xz's
// decoder) on the same streams in one run.  Run by hand:
// bench_lzma [megabytes [rounds]] (default 32 MiB, 5 rounds).
//
// The corpus is the files of the real corpus's trees (bench/corpus.h: the
// documentation tree and a compiler's binaries), read in order up to the
// size asked, each compressed on its own as sfxbuild --method lzma does
// (liblzma preset 6, no end marker).  Both decoders work from memory into
// memory, a stream at a time; rounds alternate between them, and each
// figure is the best round in CPU time (steadier than the wall clock on a
// shared machine).  Every output is checked.
#include <lzma.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench/corpus.h"
#include "extract/extract.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

typedef std::vector<uint8_t> Bytes;

struct Stream {
    Bytes data;    // the entry's data: the 9-byte header and the stream
    Bytes plain;
};

static lzma_options_lzma preset_options()
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.ext_flags = 0;
    return o;
}

static Stream pack(Bytes plain)
{
    lzma_options_lzma o = preset_options();
    if (o.dict_size > plain.size())
        o.dict_size = plain.size() < 4096 ? 4096 : (uint32_t)plain.size();
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Stream s;
    s.data.resize(9 + plain.size() + plain.size() / 2 + 1024);
    size_t size = 9;
    if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), s.data.data(), &size,
                               s.data.size()) != LZMA_OK) {
        fprintf(stderr, "liblzma cannot encode\n");
        exit(1);
    }
    s.data.resize(size);
    const uint8_t head[5] = {0x10, 0x02, 0x05, 0x00, (uint8_t)((o.pb * 5 + o.lp) * 9 + o.lc)};
    memcpy(s.data.data(), head, 5);
    for (int i = 0; i < 4; i++)
        s.data[5 + i] = (uint8_t)(o.dict_size >> (8 * i));
    s.plain = std::move(plain);
    return s;
}

static bool read_whole(const std::string &path, Bytes &out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    fclose(f);
    return true;
}

// Half the corpus from each tree, files in order of their paths.
static std::vector<Stream> make_corpus(size_t limit)
{
    std::vector<Stream> streams;
    for (const char *tree : {"/usr/share/doc", "/usr/lib/llvm-14/bin"}) {
        FILE *list = popen(("find " + std::string(tree) + " -type f 2>/dev/null | sort").c_str(), "r");
        char line[4096];
        size_t total = 0;
        while (total < limit / 2 && list && fgets(line, sizeof line, list)) {
            line[strcspn(line, "\n")] = 0;
            Bytes plain;
            if (!read_whole(line, plain) || plain.empty())
                continue;
            if (plain.size() > limit / 2 - total)
                plain.resize(limit / 2 - total);
            total += plain.size();
            streams.push_back(pack(std::move(plain)));
        }
        if (list)
            pclose(list);
    }
    return streams;
}

static double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static bool ours(const std::vector<Stream> &streams, Bytes &out)
{
    for (const Stream &s : streams) {
        g.input_pos = (BYTE *)s.data.data();
        g.input_count = (int)s.data.size();
        g.output_pos = out.data();
        g.output_fill = 0;
        g.output_limit = out.data() + out.size();
        g.local_header.uncompressed_size = (DWORD)s.plain.size();
        g.local_header.gp_flags = 0;
        g.memory_mode = 1;
        int result = decode_lzma();
        g.memory_mode = 0;
        if (result != 0 || memcmp(out.data(), s.plain.data(), s.plain.size()) != 0)
            return false;
    }
    return true;
}

static bool theirs(const std::vector<Stream> &streams, Bytes &out)
{
    for (const Stream &s : streams) {
        lzma_options_lzma o = preset_options();
        o.dict_size = s.data[5] | s.data[6] << 8 | s.data[7] << 16 | (uint32_t)s.data[8] << 24;
        o.ext_size_low = (uint32_t)s.plain.size();
        o.ext_size_high = 0;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
        size_t in_pos = 9, out_pos = 0;
        lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, s.data.data(), &in_pos, s.data.size(),
                                            out.data(), &out_pos, out.size());
        if (r != LZMA_OK || out_pos != s.plain.size() ||
            memcmp(out.data(), s.plain.data(), s.plain.size()) != 0)
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 32;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    build_crc_table();
    std::vector<Stream> streams = make_corpus(megabytes << 20);
    size_t plain = 0, packed = 0, largest = 0;
    for (const Stream &s : streams) {
        plain += s.plain.size();
        packed += s.data.size();
        largest = s.plain.size() > largest ? s.plain.size() : largest;
    }
    if (streams.empty()) {
        fprintf(stderr, "no files for the corpus\n");
        return 1;
    }
    Bytes out(largest + 1);
    double best_ours = 1e30, best_theirs = 1e30;
    for (int round = 0; round < rounds; round++) {
        double start = cpu_seconds();
        if (!ours(streams, out)) {
            fprintf(stderr, "the stub's decoder failed\n");
            return 1;
        }
        double t = cpu_seconds() - start;
        best_ours = t < best_ours ? t : best_ours;
        start = cpu_seconds();
        if (!theirs(streams, out)) {
            fprintf(stderr, "liblzma failed\n");
            return 1;
        }
        t = cpu_seconds() - start;
        best_theirs = t < best_theirs ? t : best_theirs;
    }
    printf("%zu streams, %.1f MiB -> %.1f MiB, best of %d rounds\n", streams.size(), plain / 1048576.0,
           packed / 1048576.0, rounds);
    printf("stub    %7.1f MiB/s\n", plain / 1048576.0 / best_ours);
    printf("liblzma %7.1f MiB/s\n", plain / 1048576.0 / best_theirs);
    printf("stub / liblzma speed: %.2f\n", best_theirs / best_ours);
    release_lzma_memory();
    return 0;
}
