// What the benchmarks share: shell commands, timing (on the host layer's
// wall clock), and the real corpus, a ZIP archive made at run time by Info-ZIP's `zip -9` from files
// on this machine (the documentation tree and a compiler's binaries), so
// that real Huffman code shapes and many small files are measured.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_control.h"

inline bool run(const std::string &command)
{
    return system(command.c_str()) == 0;
}

// Makes `archive` from the files (not the links) of /usr/share/doc and
// clang's programs (about 240 MB on Debian 12, or whichever of them
// exists).  Of names that differ only in case the first is kept: Windows
// would take them for one file, and the results could not be compared
// with unzip's.  zip's exit code 18 (some file could not be read) is
// accepted.  False when nothing could be zipped.
inline bool make_real_archive(const std::string &archive)
{
    const char *sources[][2] = {
        {"/usr/share", "doc"},
        {"/usr/lib/llvm-14", "bin"},
    };
    bool any = false;
    for (const auto &source : sources) {
        std::string command = std::string("cd '") + source[0] + "' 2>/dev/null && test -d '" +
                              source[1] + "' && { find '" + source[1] +
                              "' -type f | sort | awk '!seen[tolower($0)]++' | zip -q -9 '" +
                              archive + "' -@ >/dev/null 2>&1; test $? -eq 0 -o $? -eq 18; }";
        any |= run(command);
    }
    return any;
}

// Best of `rounds` timings of `step`, each after an untimed `prepare`;
// -1 when a step fails.
template <typename Prepare, typename Step> double best_of(int rounds, Prepare prepare, Step step)
{
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        prepare();
        double start = host_wall_seconds();
        if (!step())
            return -1;
        double t = host_wall_seconds() - start;
        best = t < best ? t : best;
    }
    return best;
}

inline void nothing() {}

// Interleaved rounds of several steps: each round times every step once,
// in turn, so that a change of load touches all alike.  Gives each step's
// median and best time, -1 for a step that failed.
struct Timing {
    double median, best;
};
template <typename Step> std::vector<Timing> interleaved(int rounds, const std::vector<Step> &steps)
{
    std::vector<std::vector<double>> times(steps.size());
    for (int round = 0; round < rounds; round++)
        for (size_t i = 0; i < steps.size(); i++) {
            double start = host_wall_seconds();
            bool good = steps[i]();
            times[i].push_back(good ? host_wall_seconds() - start : -1);
        }
    std::vector<Timing> result;
    for (std::vector<double> &t : times) {
        std::sort(t.begin(), t.end());
        bool failed = t.front() < 0;
        result.push_back({failed ? -1 : t[t.size() / 2], failed ? -1 : t.front()});
    }
    return result;
}
