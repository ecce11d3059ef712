// One window on a real X11 display (SDL2) that shows the simulated screen, and whose mouse and
// keyboard become input events in screen coordinates. Only made when the host asks for it and a
// display is there; every call is from the host's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Surface.h"

namespace hx::gfx {

struct DisplayEvent {
    enum class Kind { Move, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp, Text, Quit } kind;
    int x = 0, y = 0;  // screen coordinates (Move, buttons)
    int button = 0;    // 0 left, 1 right, 2 middle
    int wheel = 0;     // notches, positive away from the user
    uint32_t key = 0;  // the key's character in lower case, or one of the Key* values below
    std::u16string text;
};

// Keys that are no characters.
enum : uint32_t {
    KeyLeft = 0x110000,
    KeyRight,
    KeyUp,
    KeyDown,
    KeyShift,
    KeyControl,
    KeyAlt,
    KeyHome,
    KeyEnd
};

class Display {
public:
    // Null without DISPLAY or when SDL cannot open a window.
    static std::unique_ptr<Display> Open(int width, int height, const std::string& title);
    ~Display();
    void Present(const Surface& screen);
    std::vector<DisplayEvent> Poll();
    // Puts a click at a point into the display's own event queue (as the window system would).
    void PushClick(int x, int y, int button = 0);
    // What the window system holds for a rectangle of the window (window coordinates, which are
    // screen coordinates), read back from the X server with XGetImage once what was presented
    // has reached it: opaque pixels. Null when the window is no X11 window or the server
    // refuses the read (the rectangle outside the window or not on the X screen).
    SurfacePtr Grab(int x, int y, int width, int height);
    // Input through the window system, as a person's hands give it: the X server's test extension
    // moves the server's pointer onto a point of the window (window coordinates), or presses or
    // releases a button (0 left, 1 right, 2 middle) or a key (a DisplayEvent key). Once it answers
    // true the server has sent the events it made, and the next Poll returns them. False when
    // the window is no X11 window, the server has no test extension or the key none of its keys.
    bool FakePointer(int x, int y);
    bool FakeButton(int button, bool down);
    bool FakeKey(uint32_t key, bool down);

private:
    Display() = default;
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace hx::gfx
