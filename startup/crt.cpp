// The stub has no C runtime, but the compiler may still emit calls to
// these for structure copies and initialisations.
#include "placement/placement.h"

extern "C" void *memcpy(void *destination, const void *source, size_t count) {
    return copy_bytes(destination, source, (DWORD)count);
}

extern "C" void *memset(void *destination, int value, size_t count) {
    return fill_bytes(destination, value, (DWORD)count);
}

// The load configuration that a C runtime would bring, which the linker
// finds by this name and enters in the image's load-config directory.  Its
// one setting: the libraries that the stub imports, and theirs, are looked
// for in the system folder only (DependentLoadFlags, named Reserved1 in
// these headers, = LOAD_LIBRARY_SEARCH_SYSTEM32), never in the folder of
// the self-extracting file.  The size is the 32-bit structure's, through
// the safe exception handler fields.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x800, 0, 0, 0, 0,
};
