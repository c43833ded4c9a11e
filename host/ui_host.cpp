// The parts of the user interface that the core calls, on the host: a
// pump that reports an abort when a test says so, and no dialog.
#include "host/host_control.h"
#include "ui/ui.h"

namespace {
int abort_at = 0;
int pump_calls = 0;
}  // namespace

void host_abort_at_pump(int call) {
    abort_at = call;
    pump_calls = 0;
}

int host_pump_calls() { return pump_calls; }

bool pump_messages() {
    ++pump_calls;
    return abort_at != 0 && pump_calls == abort_at;
}

void register_meter_class(HINSTANCE instance) {}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return FALSE;
}

// No dialog, so no run ever starts the command.
int wait_for_run_command() { return 0; }
