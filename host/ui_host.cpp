// The parts of the user interface that the core calls, on the host: a
// pump that reports an abort when a test says so, and no dialog.
#include <time.h>

#include "host/host_control.h"
#include "ui/ui.h"

namespace {
int abort_at = 0;
int pump_calls = 0;
double last_pump = 0;
double longest_wait = 0;
}  // namespace

double host_wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void host_abort_at_pump(int call) {
    abort_at = call;
    pump_calls = 0;
    last_pump = host_wall_seconds();
    longest_wait = 0;
}

int host_pump_calls() { return pump_calls; }

// The wait going on since the last call counts too.
double host_longest_pump_wait() {
    double wait = host_wall_seconds() - last_pump;
    return wait > longest_wait ? wait : longest_wait;
}

bool pump_messages() {
    ++pump_calls;
    double now = host_wall_seconds();
    if (now - last_pump > longest_wait) longest_wait = now - last_pump;
    last_pump = now;
    return abort_at != 0 && pump_calls == abort_at;
}

void register_meter_class(HINSTANCE instance) {}

INT_PTR CALLBACK main_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return FALSE;
}

// No dialog, so no run ever starts the command.
int wait_for_run_command() { return 0; }

