// Feeds arbitrary LZMA streams to the stub's LZMA decoder in memory mode.
// The input is a flags byte (bit 0: the stream has the end marker), the
// entry's size (3 bytes, at most 1 MiB), the properties byte, the
// dictionary's size as a power of two, and the stream.  Whatever the
// input, the decoder must end and stay inside its dictionary and the
// destination; where it takes a stream whose properties liblzma reads,
// liblzma must take it too, consume all of it and give the same bytes.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; built with
// TARSEL_FUZZ_REPLAY it is a plain program that runs the files named on
// its command line through the same check.
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "extract/extract.h"
#include "startup/stub_state.h"
#include "tests/fuzz/replay.h"

static const size_t LONGEST_INPUT = 8192, HEAD = 6, LARGEST_ENTRY = 1 << 20;

static bool liblzma_gives(const std::string &entry, bool end_marker, size_t size, const BYTE *expected)
{
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.lc = (BYTE)entry[4] % 9;
    o.lp = (BYTE)entry[4] / 9 % 5;
    o.pb = (BYTE)entry[4] / 45;
    o.dict_size = (BYTE)entry[5] | (BYTE)entry[6] << 8 | (BYTE)entry[7] << 16 | (uint32_t)(BYTE)entry[8] << 24;
    if (o.dict_size < 4096)
        o.dict_size = 4096;
    o.ext_flags = 0;
    o.ext_size_low = end_marker ? UINT32_MAX : (uint32_t)size;
    o.ext_size_high = end_marker ? UINT32_MAX : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    static BYTE theirs[LARGEST_ENTRY + 1];
    size_t in_pos = 9, out_pos = 0;
    lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, (const uint8_t *)entry.data(), &in_pos, entry.size(),
                                        theirs, &out_pos, sizeof theirs);
    return r == LZMA_OK && in_pos == entry.size() && out_pos == size && memcmp(theirs, expected, size) == 0;
}

// liblzma reads streams whose lc + lp is at most 4 only; LZMA allows lc up
// to 8 and lp up to 4, and 7-Zip reads them all.  Other streams have no
// judge here but the bounds.
static bool liblzma_reads(BYTE properties)
{
    return properties % 9 + properties / 9 % 5 <= 4;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEAD || size > LONGEST_INPUT)
        return 0;
    bool end_marker = data[0] & 1;
    size_t entry_size = (data[1] | data[2] << 8 | data[3] << 16) % (LARGEST_ENTRY + 1);
    DWORD dictionary = 1u << (data[5] % 25);
    std::string entry = std::string("\x10\x02\x05\x00", 4) + (char)data[4];
    for (int i = 0; i < 4; i++)
        entry += (char)(dictionary >> (8 * i));
    entry.append((const char *)data + HEAD, size - HEAD);

    static BYTE ours[LARGEST_ENTRY];
    g.input_pos = (BYTE *)entry.data();
    g.input_count = (int)entry.size();
    g.output_pos = ours;
    g.output_limit = ours + sizeof ours;
    g.output_fill = 0;
    g.local_header.uncompressed_size = (DWORD)entry_size;
    g.local_header.gp_flags = end_marker ? 2 : 0;
    g.memory_mode = 1;
    int result = decode_lzma();
    g.memory_mode = 0;
    size_t produced = (size_t)(g.output_pos - ours);
    if (produced > entry_size) {
        fprintf(stderr, "%lu bytes of output for an entry of %lu\n", (unsigned long)produced,
                (unsigned long)entry_size);
        abort();
    }
    bool whole = result == 0 && g.input_count == 0 && produced == entry_size;
    if (whole && liblzma_reads(data[4]) && !liblzma_gives(entry, end_marker, entry_size, ours)) {
        fprintf(stderr, "the decoder took a stream that liblzma refuses or reads otherwise\n");
        abort();
    }
    return 0;
}

#ifdef TARSEL_FUZZ_REPLAY
int main(int argc, char **argv)
{
    return replay_files(argc, argv, LONGEST_INPUT);
}
#endif
