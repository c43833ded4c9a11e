// Extraction throughput of the stub's core (host build) beside Info-ZIP's
// `unzip -o -q`, on the same stored archive made by `zip -0`, in one run.
// Run by hand: bench_extract [megabytes] (default 120).
//
// The source tree holds files of 64 KiB to 16 MiB in nested folders; both
// extractions are compared with it afterwards, so a run that is fast but
// wrong reports a failure instead of a figure.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "host/host_control.h"

static double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static bool run(const std::string &command)
{
    return system(command.c_str()) == 0;
}

// Writes about `megabytes` of files: half text-like, half noise.
static long make_tree(const std::string &root, long megabytes)
{
    std::mt19937 random(7);
    long total = 0;
    for (int i = 0; total < megabytes << 20; ++i) {
        std::string folder = root + "/part" + std::to_string(i % 5) + "/sub" + std::to_string(i % 3);
        run("mkdir -p '" + folder + "'");
        size_t size = (size_t)64 << (10 + random() % 9);
        std::vector<char> data(size);
        for (size_t k = 0; k < size; ++k)
            data[k] = i % 2 ? (char)random() : "archive folder meter \n"[random() % 22];
        std::string name = folder + "/file" + std::to_string(i) + ".dat";
        FILE *f = fopen(name.c_str(), "wb");
        if (!f || fwrite(data.data(), 1, size, f) != size) {
            fprintf(stderr, "cannot write %s\n", name.c_str());
            exit(1);
        }
        fclose(f);
        total += (long)size;
    }
    return total;
}

int main(int argc, char **argv)
{
    long megabytes = argc > 1 ? atol(argv[1]) : 120;
    char pattern[] = "/tmp/tarsel-bench-XXXXXX";
    std::string work = mkdtemp(pattern);
    std::string source = work + "/source", archive = work + "/stored.zip";
    long bytes = make_tree(source, megabytes);
    if (!run("cd '" + source + "' && zip -q -0 -r '" + archive + "' .")) {
        fprintf(stderr, "zip failed\n");
        return 1;
    }

    begin_core_session();
    double t0 = now();
    int result = extract_archive(archive, work + "/ours");
    double ours = now() - t0;
    end_core_session();

    t0 = now();
    bool unzipped = run("unzip -o -q '" + archive + "' -d '" + work + "/unzip'");
    double theirs = now() - t0;

    bool same = result == 0 && unzipped && run("diff -r -q '" + source + "' '" + work + "/ours'") &&
                run("diff -r -q '" + source + "' '" + work + "/unzip'");
    double mib = bytes / 1048576.0;
    printf("stored archive, %.0f MiB in files\n", mib);
    printf("  stub core   %6.2f s  %7.1f MiB/s\n", ours, mib / ours);
    printf("  unzip -o -q %6.2f s  %7.1f MiB/s\n", theirs, mib / theirs);
    printf("%s\n", same ? "both results identical to the source" : "RESULTS DIFFER");
    run("rm -rf '" + work + "'");
    return same ? 0 : 1;
}
