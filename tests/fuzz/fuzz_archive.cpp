// Runs the walker, the target paths and the extraction over an arbitrary
// archive, on the host file system inside a scratch folder.  Whatever the
// archive says, the run must end (libFuzzer's -timeout catches a loop),
// stay within its buffers (the sanitizers), and create nothing anywhere
// but below the target folder.
//
// The first byte chooses the ANSI code page (odd: 932, even: 1252); the
// rest is the archive, read from offset 0 like a plain ZIP.
//
// The scratch folder is R/1/2/3 with the target folder R/1/2/3/out and
// the current folder R/1/2/3/exe/deep, where the .exe would be: a name
// that climbed a few folders out of either would land inside R, where the
// check sees it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "host/host_control.h"
#include "startup/stub_state.h"

namespace fs = std::filesystem;

static std::string root, box;

static std::set<std::string> paths_outside_target() {
    std::set<std::string> found;
    std::string target = box + "/out";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string path = it->path().string();
        if (path == target) {
            it.disable_recursion_pending();
            continue;
        }
        found.insert(path);
    }
    return found;
}

static std::set<std::string> expected;

static void remove_root() { fs::remove_all(root); }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    char pattern[] = "/tmp/tarsel-fuzz-XXXXXX";
    root = mkdtemp(pattern);
    atexit(remove_root);
    box = root + "/1/2/3";
    fs::create_directories(box + "/exe/deep");
    if (chdir((box + "/exe/deep").c_str()) != 0) abort();
    begin_core_session();
    FILE *f = fopen((box + "/in.zip").c_str(), "wb");
    fclose(f);
    expected = paths_outside_target();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string archive = box + "/in.zip";
    FILE *f = fopen(archive.c_str(), "wb");
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);

    host_reset();
    host_set_code_page(data[0] & 1 ? 932 : 1252);
    g.overwrite_all = 1;
    extract_archive(archive, box + "/out");
    if (g.archive_file) {
        _lclose(g.archive_file);
        g.archive_file = 0;
    }

    std::set<std::string> now = paths_outside_target();
    if (now != expected) {
        for (const std::string &path : now)
            if (!expected.count(path)) fprintf(stderr, "created outside the target: %s\n", path.c_str());
        abort();
    }
    fs::remove_all(box + "/out");
    return 0;
}
