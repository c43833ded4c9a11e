// Free space before the first byte: a run that cannot fit on the target's
// volume is stopped before it writes anything, rather than filling the
// volume to its last byte and leaving a partial tree behind.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { MSG_NOT_ENOUGH_SPACE = 83 };

// The free space on the target folder's volume (of its nearest folder that
// exists: the run makes the rest); false when the volume gives no figure.
static bool free_space_at_target(ULONGLONG *free_bytes) {
    WCHAR folder[FOLDER_ROOM];
    lstrcpyW(folder, g.target_folder);
    nearest_existing_folder(folder);
    ULARGE_INTEGER available;
    if (!folder[0] || !GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr)) return false;
    *free_bytes = available.QuadPart;
    return true;
}

// Kilobytes, the needed figure rounded up and the free one down, so that
// the box never shows the two the same when they differ.
static DWORD kilobytes(ULONGLONG bytes, bool round_up) {
    ULONGLONG k = (bytes + (round_up ? 1023 : 0)) >> 10;
    return k > 0xFFFFFFFF ? 0xFFFFFFFF : (DWORD)k;
}

// Whether the run fits: first by the files' sizes alone, which costs no
// look-up per file and settles nearly every run; only when they do not
// fit are the files that they replace looked up.
static bool run_fits(ULONGLONG free_bytes, unsigned long long *needed) {
    if (!bytes_to_write(false, needed) || *needed <= free_bytes) return true;
    bytes_to_write(true, needed);
    return *needed <= free_bytes;
}

// Asked again at Retry (the user may have made room); Cancel, and a quiet
// run, end the run as a full disk does, before anything is written.
void check_free_space() {
    for (;;) {
        ULONGLONG free_bytes;
        unsigned long long needed;
        if (!free_space_at_target(&free_bytes) || run_fits(free_bytes, &needed)) return;
        format_message(MSG_NOT_ENOUGH_SPACE, g.target_folder, kilobytes(needed, true),
                       kilobytes(free_bytes, false));
        if (show_box(g.main_window, g.message_buffer, wide_box_title(), MB_RETRYCANCEL | MB_ICONERROR) ==
            IDRETRY)
            continue;
        g.exit_code = EXIT_DISK_FULL;
        fatal_jump(JUMP_FAILED);
    }
}
