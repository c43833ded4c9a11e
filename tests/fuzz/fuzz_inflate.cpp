// Feeds arbitrary bytes to the Deflate decoder in memory mode.  Whatever
// the input, the decoder must end and stay inside its window, tables and
// the destination; it must return 0 exactly when zlib's raw inflate takes
// the same bytes as a complete stream, with zlib's output, and otherwise
// hand over zlib's output up to the last full window before the fault.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; built with
// TARSEL_FUZZ_REPLAY it is a plain program that runs the files named on
// its command line through the same check.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "extract/extract.h"
#include "startup/stub_state.h"
#include "tests/fuzz/replay.h"

// Longest input tried.  A stream expands at most 1032-fold (258 bytes for
// two bits), plus one stored block of filler read after the input ran out
// and one match, so the destination below always has room.
static const size_t LONGEST_INPUT = 4096;

static size_t output_bound(size_t size) { return size * 1032 + 65535 + 258 + 4096; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > LONGEST_INPUT)
        return 0;
    if (g.window == nullptr)
        g.window = (BYTE *)calloc(1, WINDOW_ALLOC);
    // Each input starts from a clear window, so that a run is repeatable.
    memset(g.window, 0, WINDOW_ALLOC);

    // Both destinations are allocated once, at the largest bound; the
    // decoder must stay within this input's bound.
    static BYTE *ours = (BYTE *)malloc(output_bound(LONGEST_INPUT));
    static BYTE *theirs = (BYTE *)malloc(output_bound(LONGEST_INPUT));
    size_t room = output_bound(size);
    int result = expand_in_memory(data, (int)size, ours, (DWORD)output_bound(LONGEST_INPUT));
    size_t produced = (size_t)(g.output_pos - ours);
    if (produced > room) {
        fprintf(stderr, "%lu bytes of output from %lu bytes of input\n",
                (unsigned long)produced, (unsigned long)size);
        abort();
    }

    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = (Bytef *)data;
    z.avail_in = (uInt)size;
    z.next_out = theirs;
    z.avail_out = (uInt)room;
    int status = inflate(&z, Z_FINISH);
    // A stream that zlib refuses is refused too, and what the decoder
    // handed over is zlib's output up to the last full window before the
    // fault: the window under way is not flushed.
    size_t expected = z.total_out;
    if (status != Z_STREAM_END)
        expected -= expected % WINDOW_SIZE;
    if ((result == 0) != (status == Z_STREAM_END)) {
        fprintf(stderr, "zlib %s the stream, the decoder returned %d\n",
                status == Z_STREAM_END ? "took" : "refused", result);
        abort();
    }
    if (expected != produced || memcmp(ours, theirs, produced) != 0) {
        fprintf(stderr, "outputs differ: zlib %lu bytes, decoder %lu bytes\n",
                (unsigned long)expected, (unsigned long)produced);
        abort();
    }
    inflateEnd(&z);
    return 0;
}

#ifdef TARSEL_FUZZ_REPLAY
int main(int argc, char **argv)
{
    return replay_files(argc, argv, LONGEST_INPUT);
}
#endif
