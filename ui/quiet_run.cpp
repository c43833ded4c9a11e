// The run of /quiet: no dialog, no box and no question.  The start-up
// prompt has counted as accepted; existing files are kept unless the
// packager or /overwrite said to replace them (the walker keeps them); an
// encrypted archive fails for want of a password; every failure ends the
// program with its exit code, its text in the log.
#include "extract/extract.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

enum { MSG_NO_FOLDER = 17, MSG_RESULT = 21, MSG_ROOT_REFUSED = 53, MSG_QUOTE_REFUSED = 54, MSG_RESULT_KEPT = 71,
       MSG_RESULT_UP_TO_DATE = 92 };

// Files kept by /overwrite:newer are what was asked for: the run counts as
// complete (exit code 0), unlike files kept against the archive (6).
void record_run_result() {
    if (g.files_kept)
        format_message(MSG_RESULT_KEPT, g.files_extracted, g.files_kept);
    else if (g.files_not_newer)
        format_message(MSG_RESULT_UP_TO_DATE, g.files_extracted, g.files_not_newer);
    else
        format_message(MSG_RESULT, g.files_extracted);
    g.exit_code = g.files_kept ? EXIT_FILES_KEPT : EXIT_DONE;
    log_text("result", g.message_buffer);
}

// The folder given or offered, under the rules that the dialog applies to
// a folder from the command line: none, a drive's root, or one with a
// double quote is refused.
static bool quiet_folder_accepted() {
    if (sfx_config.flags & SFX_TEMP_FOLDER) return use_temp_folder();
    // A folder that cannot be chosen leaves its reason in message_buffer.
    bool chosen = choose_initial_folder();
    FolderKind kind = folder_kind(g.target_folder);
    if (chosen && g.target_folder[0] == 0)
        format_message(MSG_NO_FOLDER);
    else if (chosen && kind != FOLDER_ORDINARY)
        format_message(kind == FOLDER_HAS_QUOTE ? MSG_QUOTE_REFUSED : MSG_ROOT_REFUSED, g.target_folder);
    else if (chosen)
        return true;
    show_box(nullptr, g.message_buffer, wide_title(), MB_ICONERROR);
    g.exit_code = EXIT_FOLDER;
    return false;
}

void run_quietly() {
    if (!quiet_folder_accepted()) return;
    g.bytes_done = 0;
    g.files_extracted = 0;
    if (run_extraction() != 0) return;
    record_run_result();
    if (g.run_command[0]) start_run_command(nullptr);
}
