// stubpatch STUB.exe: the post-link step of the stub. Records the image's
// AddressOfEntryPoint in the configuration record's entry_point field, so
// that a stub that was never completed passes its entry-point check and
// reports itself incomplete. `complete` stays 0. Enters the stub's load
// configuration in the image's load-config directory, which this linker
// leaves empty. With SOURCE_DATE_EPOCH set, the link time stamp is replaced
// by it, so that every build of one commit gives the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "write/pe.h"

using namespace sfx;

namespace {

enum { DIR_LOAD_CONFIG = 10, LOAD_CONFIG_SIZE = 72, DEPENDENT_LOAD_FLAGS_AT = 0x36, SEARCH_SYSTEM32 = 0x800 };

// The stub's load configuration (startup/crt.cpp), found by its bytes: the
// 32-bit structure whose only settings are its size and DependentLoadFlags,
// once in the image, inside a section.
void enter_load_config(Bytes& f, const PeImage& pe, const std::string& what) {
    uint8_t wanted[LOAD_CONFIG_SIZE] = {};
    put32(wanted, LOAD_CONFIG_SIZE);
    put16(wanted + DEPENDENT_LOAD_FLAGS_AT, SEARCH_SYSTEM32);
    auto at = std::search(f.begin(), f.end(), wanted, wanted + LOAD_CONFIG_SIZE);
    if (at == f.end() || std::search(at + 1, f.end(), wanted, wanted + LOAD_CONFIG_SIZE) != f.end())
        throw Error(what + ": the load configuration is not in the image once");
    uint32_t offset = uint32_t(at - f.begin());
    for (const Section& s : sections_of(f, pe))
        if (offset >= s.rptr && offset - s.rptr + LOAD_CONFIG_SIZE <= std::min(s.rsize, s.vsize)) {
            uint32_t directory = directory_at(f, pe, DIR_LOAD_CONFIG, what);
            put32(&f[directory], s.va + (offset - s.rptr));
            put32(&f[directory + 4], LOAD_CONFIG_SIZE);
            return;
        }
    throw Error(what + ": the load configuration lies outside the sections");
}

}  // namespace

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
        enter_load_config(f, pe, path);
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
