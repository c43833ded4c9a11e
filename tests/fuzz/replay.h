// The fuzz targets' own main when built with TARSEL_FUZZ_REPLAY: runs the
// files named on the command line through the target, each cut to one
// byte more than the longest input the target takes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

inline int replay_files(int argc, char **argv, size_t longest_input)
{
    std::vector<uint8_t> buffer(longest_input + 1);
    for (int i = 1; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (f == nullptr) {
            perror(argv[i]);
            return 1;
        }
        size_t size = fread(buffer.data(), 1, buffer.size(), f);
        fclose(f);
        LLVMFuzzerTestOneInput(buffer.data(), size);
    }
    printf("%d inputs replayed\n", argc - 1);
    return 0;
}
