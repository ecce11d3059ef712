// The scripted user's mouse and keyboard at screen points: the simulated computer's own input,
// or, with --x-input on a display, the X server's pointer and keys over the display window (its
// test extension), whose events come back through the display as a person's would.
#pragma once

#include <string>

#include <hxuser.h>

namespace hx70sim {

// Gives every later move, press and key through the X server; false without a display whose
// server has the test extension.
bool UseXInput();
bool UsingXInput();
// The pointer moved to a screen point, a button pressed or released, a key (VK_*) pressed or
// released. Through the X server, each returns once the display has passed the server's events
// on; false when the server did not take the input.
bool PointerTo(int x, int y);
bool PointerButton(HxButton button, bool down);
bool Key(UINT vk, bool down);
// True once since the last call when any of them failed.
bool HandsFailed();

}  // namespace hx70sim
