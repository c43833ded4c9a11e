// Runs the walker, the target paths and the extraction over an arbitrary
// archive, on the host file system inside a scratch folder.  Whatever the
// archive says, the run must end (libFuzzer's -timeout catches a loop),
// stay within its buffers (the sanitizers), and create nothing anywhere
// but below the target folder.
//
// The first byte chooses the ANSI code page (odd: 932, even: 1252); the
// rest is the archive, read from offset 0 like a plain ZIP.
//
// Built as fuzz_listed (TARSEL_FUZZ_LISTED), every file written must be one
// that the central directory lists, by its name decoded as another ZIP
// tool decodes the directory's (UTF-8 when marked, else the directory's
// Unicode Path field, else the code page): what a lister would show.  The
// directory is the one of the last end record whose comment fits, which
// the first byte's second bit records for the stub as the building tool
// would, or leaves for it to find.  Seed it with real archives, e.g. from
// Python's zipfile.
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
#include "placement/entry_name.h"
#include "startup/config.h"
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

#ifdef TARSEL_FUZZ_LISTED
static unsigned field(const std::string &bytes, size_t at, int width) {
    unsigned value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | (unsigned char)bytes[at + i];
    return value;
}

// The last end record whose comment fits in the archive, as ZIP tools find
// it; npos when there is none.
static size_t last_end_record(const std::string &archive) {
    for (size_t at = archive.rfind("PK\5\6"); at != std::string::npos; at = at ? archive.rfind("PK\5\6", at - 1) : std::string::npos)
        if (at + 22 <= archive.size() && at + 22 + field(archive, at + 20, 2) <= archive.size()) return at;
    return std::string::npos;
}

// The data of the first Unicode Path field of 1 to 605 bytes in `extra`.
static std::string unicode_path_of(const std::string &extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        size_t id = field(extra, at, 2), size = field(extra, at + 2, 2);
        if (size > extra.size() - at - 4) break;
        if (id == 0x7075 && size > 0 && size <= 605) return extra.substr(at + 4, size);
        at += 4 + size;
    }
    return "";
}

// The names that the directory ending at the end record `end` lists,
// decoded, with separators as '/', read as a ZIP tool reads them: from the
// record's size back, record after record.
static std::set<std::string> listed_names(const std::string &archive, size_t end) {
    std::set<std::string> names;
    if (end + 22 > archive.size()) return names;
    size_t size = field(archive, end + 12, 4);
    if (size > end) return names;
    for (size_t at = end - size; at + 46 <= end && archive.compare(at, 4, "PK\1\2") == 0;) {
        size_t length = field(archive, at + 28, 2), extra_length = field(archive, at + 30, 2);
        if (at + 46 + length + extra_length > end) break;
        std::string stored = archive.substr(at + 46, length);
        std::string path_field = unicode_path_of(archive.substr(at + 46 + length, extra_length));
        StoredName name = {stored.data(), (unsigned)stored.size(), (WORD)field(archive, at + 8, 2),
                           path_field.empty() ? nullptr : (const BYTE *)path_field.data(),
                           (unsigned)path_field.size(), 1252};
        WCHAR text[LONGEST_ENTRY_NAME + 1];
        unsigned text_length;
        if (decode_entry_name(name, text, &text_length) == NAME_OK) {
            std::string decoded = host_utf8(text);
            for (char &c : decoded)
                if (c == '\\') c = '/';
            names.insert(fs::path(decoded).lexically_normal().string());
        }
        at += 46 + length + extra_length + field(archive, at + 32, 2);
    }
    return names;
}

// The files below `folder`, by their paths relative to it.
static std::set<std::string> written_files(const std::string &folder) {
    std::set<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(folder).string());
    return found;
}

static void check_written_files_are_listed(const std::string &archive, size_t end) {
    std::set<std::string> listed;
    if (end != std::string::npos) listed = listed_names(archive, end);
    for (const std::string &file : written_files(box + "/out"))
        if (!listed.count(file)) {
            fprintf(stderr, "written but not listed by the directory: %s\n", file.c_str());
            abort();
        }
}
#endif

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
#ifdef TARSEL_FUZZ_LISTED
    // Names not marked UTF-8 are read in code page 1252 on both sides.
    host_set_code_page(1252);
    std::string bytes((const char *)data + 1, size - 1);
    size_t end = last_end_record(bytes);
    bool recorded = end != std::string::npos && (data[0] & 2);
    sfx_config.end_offset = recorded ? (DWORD)end : 0;
#endif
    extract_archive(archive, box + "/out");
#ifdef TARSEL_FUZZ_LISTED
    check_written_files_are_listed(bytes, end);
#endif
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
