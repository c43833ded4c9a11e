// Memory helpers: the stub has no C runtime, so it copies, compares and
// fills bytes with these.
#include "placement/placement.h"

void *copy_bytes(void *destination, const void *source, DWORD count) {
    BYTE *to = (BYTE *)destination;
    const BYTE *from = (const BYTE *)source;
    while (count--) *to++ = *from++;
    return destination;
}

int compare_bytes(const void *a, const void *b, DWORD count) {
    const BYTE *x = (const BYTE *)a, *y = (const BYTE *)b;
    while (count--)
        if (*x++ != *y++) return 1;
    return 0;
}

void *fill_bytes(void *destination, int value, DWORD count) {
    BYTE *to = (BYTE *)destination;
    while (count--) *to++ = (BYTE)value;
    return destination;
}
