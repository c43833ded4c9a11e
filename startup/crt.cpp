// The stub has no C runtime, but the compiler may still emit calls to
// these for structure copies and initialisations.
#include "placement/placement.h"

extern "C" void *memcpy(void *destination, const void *source, size_t count) {
    return copy_bytes(destination, source, (DWORD)count);
}

extern "C" void *memset(void *destination, int value, size_t count) {
    return fill_bytes(destination, value, (DWORD)count);
}
