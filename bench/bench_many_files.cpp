// The per-file cost of the stub's core (host build) beside Info-ZIP's
// `unzip -o -q`, in one run, on the same archive of many empty files in
// many folders, made by Python's zipfile in the order os.walk finds them.
// Run by hand: bench_many_files [files] [folders] (default 65535 in 256).
//
// Both extractions are compared afterwards, so a run that is fast but
// wrong reports a failure instead of a figure.
#include "bench/corpus.h"

static bool extract_by_core(const std::string &archive, const std::string &out) {
    begin_core_session();
    int result = extract_archive(archive, out);
    end_core_session();
    return result == 0;
}

static bool extract_by_unzip(const std::string &archive, const std::string &out) {
    return run("unzip -o -q '" + archive + "' -d '" + out + "'");
}

// The seconds one extraction takes, or -1 when it fails.
static double seconds_of(bool (*extract)(const std::string &, const std::string &),
                         const std::string &archive, const std::string &out) {
    double start = host_wall_seconds();
    bool done = extract(archive, out);
    return done ? host_wall_seconds() - start : -1;
}

int main(int argc, char **argv) {
    long files = argc > 1 ? atol(argv[1]) : 65535;
    long folders = argc > 2 ? atol(argv[2]) : 256;
    char pattern[] = "/tmp/tarsel-bench-XXXXXX";
    std::string work = mkdtemp(pattern);
    std::string archive = work + "/many.zip";
    std::string make = "python3 -c \"import zipfile\n"
                       "z = zipfile.ZipFile('" + archive + "', 'w')\n"
                       "for i in range(" + std::to_string(files) + "):\n"
                       "    z.writestr('folder%03d/file%05d.txt' % (i * " + std::to_string(folders) +
                       " // " + std::to_string(files) + ", i), b'')\n"
                       "z.close()\"";
    if (!run(make)) {
        fprintf(stderr, "python3 zipfile failed\n");
        return 1;
    }

    double ours = seconds_of(extract_by_core, archive, work + "/ours");
    double theirs = seconds_of(extract_by_unzip, archive, work + "/unzip");
    bool same = ours >= 0 && theirs >= 0 &&
                run("diff -r -q '" + work + "/ours' '" + work + "/unzip'");
    printf("%ld empty files in %ld folders\n", files, folders);
    printf("  stub core   %6.2f s  %6.1f us a file\n", ours, ours * 1e6 / files);
    printf("  unzip -o -q %6.2f s  %6.1f us a file\n", theirs, theirs * 1e6 / files);
    printf("  ratio       %6.2f\n", ours / theirs);
    printf("%s\n", same ? "both results identical" : "RESULTS DIFFER");
    run("rm -rf '" + work + "'");
    return same ? 0 : 1;
}
