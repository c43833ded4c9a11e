// stubpatch STUB.exe: the post-link step of the stub. Records the image's
// AddressOfEntryPoint in the configuration record's entry_point field, so
// that a stub that was never completed passes its entry-point check and
// reports itself incomplete. `complete` stays 0. With SOURCE_DATE_EPOCH set,
// the link time stamp is replaced by it, so that every build of one commit
// gives the same bytes.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "pe.h"

using namespace sfx;

int main(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::printf("usage: stubpatch STUB.exe\n"
                    "Writes the stub's AddressOfEntryPoint into the entry_point field of its\n"
                    "configuration record (found by its marker), in place, and with\n"
                    "SOURCE_DATE_EPOCH set, that time as the PE time stamp.\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: stubpatch STUB.exe\n");
        return 2;
    }
    std::string path = argv[1];
    try {
        Bytes f = read_file(path);
        PeImage pe = parse_pe(f, path);
        size_t rec = find_record(f, f.size(), path);
        if (get16(&f[rec + offsetof(SfxConfig, complete)]) != 0)
            throw Error(path + ": the configuration record is already completed");
        TempOutput out(path, true);
        put32(&f[rec + offsetof(SfxConfig, entry_point)], pe.entry_point);
        uint32_t epoch;
        if (source_date_epoch(epoch)) put32(&f[pe.timestamp_offset], epoch);
        out.write(f);
        out.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stubpatch: %s\n", e.what());
        return 1;
    }
    return 0;
}
