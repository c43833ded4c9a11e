#include "startup/stub_state.h"
#include "placement/placement.h"

StubState g;

void stub_state_reset() {
    fill_bytes(&g, 0, sizeof g);
    g.current_disk = 1;
    g.overwrite_all = 1;
}
