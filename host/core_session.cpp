// The stub's core set up for a run without start-up, for host tests and
// benchmarks.
#include <setjmp.h>

#include "extract/extract.h"
#include "placement/placement.h"
#include "host/host_control.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

void begin_core_session() {
    host_reset();
    host_answer_passwords({});
    stub_state_reset();
    fill_bytes(&sfx_config, 0, sizeof sfx_config);
    copy_bytes(sfx_config.marker, "KRT\1sfx\2", 8);
    g.caption = (char *)GlobalAlloc(GMEM_ZEROINIT, CAPTION_SIZE);
    g.info_text = (char *)GlobalAlloc(GMEM_ZEROINIT, INFO_TEXT_SIZE);
    g.message_buffer = (WCHAR *)GlobalAlloc(GMEM_ZEROINIT, MESSAGE_BUFFER_SIZE * sizeof(WCHAR));
    build_signatures();
    build_crc_table();
    allocate_io_buffers();
    load_resources();
}

void end_core_session() {
    release_buffers();
    GlobalFree(g.caption);
    GlobalFree(g.info_text);
    GlobalFree(g.message_buffer);
    GlobalFree(g.message_table);
    if (g.language_table) LocalFree(g.language_table);
    if (g.language_offsets) LocalFree(g.language_offsets);
    if (g.startup_prompt) LocalFree(g.startup_prompt);
    stub_state_reset();
}

int extract_archive(const std::string &archive, const std::string &folder) {
    lstrcpyW(g.own_path, (const WCHAR *)host_utf16(archive).c_str());
    if (g.archive_file) _lclose(g.archive_file);
    open_archive_file();
    lstrcpyW(g.target_folder, (const WCHAR *)host_utf16(folder).c_str());
    g.bytes_done = 0;
    g.files_extracted = 0;
    // A fatal error outside the run would land here.
    if (setjmp(g.recovery_point) != 0) return -1;
    return run_extraction();
}
