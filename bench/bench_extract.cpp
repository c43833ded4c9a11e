// A whole extraction by the stub's core (host build) beside Info-ZIP's
// `unzip -o -q -d`, on the same archives in one run.  Run by hand:
// bench_extract [megabytes] (synthetic tree, default 120), or
// bench_extract 0 ARCHIVE.zip for that archive alone.
//
// Three archives: the synthetic tree (files of 64 KiB to 16 MiB in nested
// folders, half text-like, half noise) stored by `zip -0` and deflated by
// `zip -6`, and the real corpus of bench/corpus.h (`zip -9` of files on
// this machine).  Each extraction goes into a fresh folder and is the best
// of three rounds; the first round of each is compared with the other's
// result, so a run that is fast but wrong reports a failure, not a figure.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "bench/corpus.h"
#include "host/host_control.h"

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

static double bytes_in(const std::string &folder)
{
    std::string command = "du -sb --apparent-size '" + folder + "'";
    FILE *p = popen(command.c_str(), "r");
    double bytes = 0;
    if (p && fscanf(p, "%lf", &bytes) != 1)
        bytes = 0;
    if (p)
        pclose(p);
    return bytes;
}

// Extracts `archive` with the core and with unzip, best of three each,
// and prints both figures and their ratio (above 1: ours is faster).
static bool compare(const char *name, const std::string &archive, const std::string &work)
{
    std::string mine = work + "/ours", theirs = work + "/unzip";
    // The core's session is set up and torn down outside the timing, as
    // start-up and shutdown would do it once for the whole run.  The core
    // reads the wall clock, as on Windows, so that the pump runs as often
    // as it would there: the longest wait for it is how late an abort key
    // can be seen.
    double longest_wait = 0;
    double t_ours = best_of(
        3,
        [&] {
            run("rm -rf '" + mine + "'");
            begin_core_session();
            host_use_wall_clock();
            host_abort_at_pump(0);
        },
        [&] {
            int result = extract_archive(archive, mine);
            double wait = host_longest_pump_wait();
            longest_wait = wait > longest_wait ? wait : longest_wait;
            end_core_session();
            return result == 0;
        });
    double t_unzip = best_of(
        3, [&] { run("rm -rf '" + theirs + "'"); },
        [&] { return run("unzip -o -q '" + archive + "' -d '" + theirs + "'"); });
    bool same = t_ours > 0 && t_unzip > 0 && run("diff -r -q '" + mine + "' '" + theirs + "'");
    double mib = bytes_in(theirs) / 1048576.0;
    printf("%s: %.0f MiB in files\n", name, mib);
    printf("  stub core     %7.2f s  %7.1f MiB/s\n", t_ours, mib / t_ours);
    printf("  unzip -o -q   %7.2f s  %7.1f MiB/s\n", t_unzip, mib / t_unzip);
    printf("  ratio stub/unzip %.2f; %s\n", t_unzip / t_ours,
           same ? "both results identical" : "RESULTS DIFFER");
    printf("  longest wait for the message pump (an abort key's latency) %.0f ms\n",
           longest_wait * 1000);
    run("rm -rf '" + mine + "' '" + theirs + "'");
    return same;
}

int main(int argc, char **argv)
{
    long megabytes = argc > 1 ? atol(argv[1]) : 120;
    char pattern[] = "/tmp/tarsel-bench-XXXXXX";
    std::string work = mkdtemp(pattern);
    if (argc > 2) {
        bool same = compare(argv[2], argv[2], work);
        run("rm -rf '" + work + "'");
        return same ? 0 : 1;
    }
    std::string source = work + "/source";
    make_tree(source, megabytes);
    bool good = true;
    for (const char *level : {"0", "6"}) {
        std::string archive = work + "/synthetic-" + level + ".zip";
        if (!run("cd '" + source + "' && zip -q -" + level + " -r '" + archive + "' .")) {
            fprintf(stderr, "zip failed\n");
            return 1;
        }
        std::string name = std::string("synthetic tree, zip -") + level;
        good = compare(name.c_str(), archive, work) && good;
        run("rm -f '" + archive + "'");
    }
    run("rm -rf '" + source + "'");

    std::string real = work + "/real.zip";
    if (make_real_archive(real))
        good = compare("real corpus, zip -9", real, work) && good;
    else
        printf("real corpus: not made (zip failed or no source folders)\n");
    run("rm -rf '" + work + "'");
    return good ? 0 : 1;
}
