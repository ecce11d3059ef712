// The simulated screen on a real display: the composed screen presented in an SDL2 window whose
// events become input of the simulated computer.
#include <chrono>
#include <mutex>

#include <hxgdi.h>
#include <hxuser.h>
#include <windows.h>

#include "platform/gfx/Display.h"

namespace hx::win32::display_detail {

// Links the simulated screen with one host window. After HxDisplayOpen the caller runs
// HxDisplayPump repeatedly; a pump first turns the window's events into injected mouse, key and
// text input, then presents the composed screen if it changed or was last presented a second ago.
// One mutex guards the shared state but is let go while input is injected and the screen is
// composed, so the display is tested again afterwards. HxDisplayGrab presents at once and reads
// pixels back, without touching the pump's record of the last frame.
struct DisplayState {
    std::mutex lock;
    std::unique_ptr<hx::gfx::Display> display;
    // What was presented last and when: an unchanged screen is presented again only now and
    // then (the host's window may have been covered meanwhile).
    uint64_t presentedDigest = 0;
    // False until the current window has had its first frame; while it is false, neither time
    // limit holds a frame back.
    bool presented = false;
    std::chrono::steady_clock::time_point presentedAt, checkedAt;
};

// A display refreshes at most this often; pumps in between only take its input.
constexpr auto kCheckEvery = std::chrono::milliseconds(30);

constexpr auto kRepresentEvery = std::chrono::seconds(1);

DisplayState& Ds() {
    static DisplayState s;
    return s;
}

// Returns 0 for a key with no virtual key, and the pump drops such events. Letters arrive in lower
// case while virtual keys use the capitals, so 'a' (97) becomes 65. A key added here needs its
// counterpart in DisplayKeyOf, or HxDisplayFakeKey cannot produce it.
UINT VirtualKeyOf(uint32_t key) {
    using namespace hx::gfx;
    switch (key) {
        case KeyLeft:
            return VK_LEFT;
        case KeyRight:
            return VK_RIGHT;
        case KeyUp:
            return VK_UP;
        case KeyDown:
            return VK_DOWN;
        case KeyShift:
            return VK_SHIFT;
        case KeyControl:
            return VK_CONTROL;
        case KeyAlt:
            return VK_MENU;
        case KeyHome:
            return VK_HOME;
        case KeyEnd:
            return VK_END;
        case 127:
            return VK_DELETE;
        default:
            if (key >= 'a' && key <= 'z')
                return key - 'a' + 'A';
            // These codes are the same on both sides; 27, for one, is VK_ESCAPE.
            if ((key >= '0' && key <= '9') || key == ' ' || key == '\r' || key == '\b' ||
                key == '\t' || key == 27)
                return key;
            return 0;
    }
}

// The display's key of a virtual key, the other way round; 0 for none.
uint32_t DisplayKeyOf(UINT vk) {
    using namespace hx::gfx;
    switch (vk) {
        case VK_LEFT:
            return KeyLeft;
        case VK_RIGHT:
            return KeyRight;
        case VK_UP:
            return KeyUp;
        case VK_DOWN:
            return KeyDown;
        case VK_SHIFT:
            return KeyShift;
        case VK_CONTROL:
            return KeyControl;
        case VK_MENU:
            return KeyAlt;
        case VK_HOME:
            return KeyHome;
        case VK_END:
            return KeyEnd;
        case VK_DELETE:
            return 127;
        default:
            if (vk >= 'A' && vk <= 'Z')
                return vk - 'A' + 'a';
            if ((vk >= '0' && vk <= '9') || vk == ' ' || vk == VK_RETURN || vk == VK_BACK ||
                vk == VK_TAB || vk == VK_ESCAPE)
                return vk;
            return 0;
    }
}

}  // namespace hx::win32::display_detail

using namespace hx::win32::display_detail;

bool HxDisplayOpen() {
    std::lock_guard hold(Ds().lock);
    Ds().presented = false;  // a new window shows nothing yet
    // A second call keeps the window already open and only makes the next pump present a fresh
    // frame.
    if (!Ds().display)
        Ds().display = hx::gfx::Display::Open(GetDeviceCaps(nullptr, HORZRES),
                                              GetDeviceCaps(nullptr, VERTRES), "Simulated screen");
    return Ds().display != nullptr;
}

bool HxDisplayIsOpen() {
    std::lock_guard hold(Ds().lock);
    return Ds().display != nullptr;
}

bool HxDisplayPump() {
    std::vector<hx::gfx::DisplayEvent> events;
    {
        std::lock_guard hold(Ds().lock);
        if (!Ds().display)
            return false;
        // The events are taken out under the lock and injected after it is released, so input
        // handling that calls back into these functions does not block on the mutex.
        events = Ds().display->Poll();
    }
    for (const auto& e : events) {
        using K = hx::gfx::DisplayEvent::Kind;
        switch (e.kind) {
            case K::Quit:
                // Ends the pump at once: events later in the same batch are dropped and nothing is
                // presented.
                return false;
            case K::Move:
                HxInjectMouseMove(e.x, e.y);
                break;
            case K::ButtonDown:
            case K::ButtonUp:
                // The pointer is moved first so that the button acts at the event's own position.
                HxInjectMouseMove(e.x, e.y);
                HxInjectMouseButton(HxButton(e.button), e.kind == K::ButtonDown);
                break;
            case K::Wheel:
                // Turns wheel steps into Windows' units of 120: a value of -2 injects -240.
                HxInjectMouseWheel(e.wheel * WHEEL_DELTA);
                break;
            case K::KeyDown:
            case K::KeyUp:
                if (UINT vk = VirtualKeyOf(e.key))
                    HxInjectKey(vk, e.kind == K::KeyDown);
                break;
            case K::Text: {
                // ASCII characters come from their keys through TranslateMessage.
                std::u16string rest;
                // Passing on the ASCII characters too would enter them twice, once from the key
                // and once from the text.
                for (char16_t c : e.text)
                    if (c >= 0x80)
                        rest += c;
                if (!rest.empty())
                    HxInjectText(rest);
                break;
            }
        }
    }
    // Composing and presenting the whole screen is the cost of an idle window: only a screen
    // that changed is presented (and, rarely, an unchanged one again).
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard hold(Ds().lock);
        if (Ds().presented && now - Ds().checkedAt < kCheckEvery)
            return Ds().display != nullptr;
        // Set even if the screen proves unchanged, because it limits how often the digest is
        // computed, about 33 times a second at most.
        Ds().checkedAt = now;
    }
    // The digest is taken before the screen is composed. If the screen changes in between, the
    // newer frame is stored under the older digest, so a later pump sees a difference and presents
    // again instead of missing the change.
    const uint64_t digest = HxScreenDigest();
    {
        std::lock_guard hold(Ds().lock);
        if (Ds().presented && digest == Ds().presentedDigest &&
            now - Ds().presentedAt < kRepresentEvery)
            return Ds().display != nullptr;
    }
    auto screen = HxComposeScreen();
    std::lock_guard hold(Ds().lock);
    // The window may have been closed while the lock was free for composing.
    if (screen && Ds().display) {
        Ds().display->Present(*screen);
        Ds().presented = true;
        Ds().presentedDigest = digest;
        Ds().presentedAt = now;
    }
    return true;
}

void HxDisplayPushClick(int x, int y) {
    std::lock_guard hold(Ds().lock);
    if (Ds().display)
        Ds().display->PushClick(x, y);
}

bool HxDisplayFakePointer(int x, int y) {
    std::lock_guard hold(Ds().lock);
    return Ds().display && Ds().display->FakePointer(x, y);
}

bool HxDisplayFakeButton(HxButton button, bool down) {
    std::lock_guard hold(Ds().lock);
    return Ds().display && Ds().display->FakeButton(int(button), down);
}

bool HxDisplayFakeKey(UINT vk, bool down) {
    // A virtual key the display does not know gives 0, and the call then returns false without
    // sending anything.
    const uint32_t key = DisplayKeyOf(vk);
    std::lock_guard hold(Ds().lock);
    return key && Ds().display && Ds().display->FakeKey(key, down);
}

hx::gfx::SurfacePtr HxDisplayGrab(const RECT& r) {
    auto screen = HxComposeScreen();
    std::lock_guard hold(Ds().lock);
    if (!Ds().display)
        return nullptr;
    // Presents first, so the pixels read back show the screen as it is now rather than as the last
    // pump left it.
    if (screen)
        Ds().display->Present(*screen);
    return Ds().display->Grab(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void HxDisplayClose() {
    std::lock_guard hold(Ds().lock);
    Ds().display.reset();
}
