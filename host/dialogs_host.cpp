// The core's questions that the stub asks through dialogs of its own, on
// the host: scripted passwords, and the overwrite question as a recorded
// message box.
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host_control.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "ui/ui.h"

namespace {
std::vector<std::string> passwords;
size_t next_password = 0;
}  // namespace

void host_answer_passwords(const std::vector<std::string> &answers) {
    passwords = answers;
    next_password = 0;
}

// The password dialog: each call takes the next scripted password; when
// none is left, the user cancels.
bool ask_password(HWND owner) {
    if (next_password >= passwords.size()) return false;
    std::u16string typed = host_utf16(passwords[next_password++]);
    return store_password((const WCHAR *)typed.c_str());
}

// The overwrite question as a message box, answered from the script
// (which may answer ID_YES_TO_ALL or ID_NO_TO_ALL).
int ask_overwrite(const WCHAR *question) { return MessageBoxW(g.main_window, question, wide_box_title(), MB_YESNOCANCEL); }

// The host's file systems give the run no free-space figure: it goes on,
// as on such a volume.
void check_free_space() {}
