#include "tools/hx70-sim/SimProgramHands.h"

#include <cstdio>

namespace hx70sim {

namespace sim_program_hands_detail {

bool g_x = false;
bool g_failed = false;

bool Note(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "hx70-sim: the X server did not take the %s\n", what);
        g_failed = true;
    }
    return ok;
}

}  // namespace sim_program_hands_detail

using namespace sim_program_hands_detail;

bool UseXInput() {
    // A move onto the screen's corner tells whether the server takes test input at all.
    g_x = HxDisplayIsOpen() && HxDisplayFakePointer(0, 0) && HxDisplayPump();
    return g_x;
}

bool UsingXInput() {
    return g_x;
}

bool PointerTo(int x, int y) {
    if (!g_x) {
        HxInjectMouseMove(x, y);
        return true;
    }
    return Note(HxDisplayFakePointer(x, y) && HxDisplayPump(), "pointer move");
}

bool PointerButton(HxButton button, bool down) {
    if (!g_x) {
        HxInjectMouseButton(button, down);
        return true;
    }
    return Note(HxDisplayFakeButton(button, down) && HxDisplayPump(), "button");
}

bool Key(UINT vk, bool down) {
    if (!g_x) {
        HxInjectKey(vk, down);
        return true;
    }
    return Note(HxDisplayFakeKey(vk, down) && HxDisplayPump(), "key");
}

bool HandsFailed() {
    const bool failed = g_failed;
    g_failed = false;
    return failed;
}

}  // namespace hx70sim
