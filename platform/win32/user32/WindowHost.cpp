// The host's view of the windows: the composed screen, screenshots and pictures of windows, and
// input injected at screen coordinates.
#include <string>
#include <vector>

#include <hxuser.h>
#include <windows.h>

#include "platform/gfx/Screen.h"
#include "platform/wdk/KernelInternal.h"
#include "platform/win32/user32/WindowInternal.h"

using namespace hx::win32;
using namespace hx::win32::window_detail;
namespace gfx = hx::gfx;

namespace {
// What a top-level window shows: its last layered picture, else its painted surface.
gfx::SurfacePtr ShownPicture(const WindowRecord& w) {
    // A layered window without a picture yet falls back to its surface.
    return (w.exStyle & WS_EX_LAYERED) && w.layered ? w.layered : w.surface;
}
}  // namespace

// Returns the window manager to its starting state without sending any window a message.
void HxResetWindows() {
    ForgetToolTips();  // its lock is never taken under the window manager's
    {
        std::lock_guard hold(Lock());
        auto& d = D();
        for (auto& [h, w] : d.windows)
            if (w->thread && w->thread->queue) {
                // The queues belong to the threads and not to the desktop, so they are emptied by
                // hand. The handle counter starts over with the new Desktop, and a leftover
                // message or timer could otherwise reach a new window that got the same handle.
                w->thread->queue->timers.clear();
                w->thread->queue->posted.clear();
            }
        d = Desktop{};
        d.cursor = POINT{640, 400};
    }
    ForgetDialogs();
}

void HxSetDesktopColor(COLORREF c) {
    std::lock_guard hold(Lock());
    D().desktop = c;
}

// Gathers the layers under the lock and composes them after it is released.
gfx::SurfacePtr HxComposeScreen() {
    std::vector<gfx::ScreenLayer> layers;
    COLORREF desktop;
    {
        std::lock_guard hold(Lock());
        desktop = D().desktop;
        // The z-order runs from the top down, so it is walked in reverse to put upper windows over
        // lower ones.
        for (auto it = D().z.rbegin(); it != D().z.rend(); ++it) {
            auto w = Find(*it);
            if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
                continue;
            gfx::ScreenLayer l;
            l.x = w->rect.left;
            l.y = w->rect.top;
            l.pixels = ShownPicture(*w);
            if (w->exStyle & WS_EX_LAYERED)
                l.alpha = w->alpha;
            // Flushed before the composition reads the pixels.
            if (l.pixels)
                l.pixels->Flush();
            layers.push_back(l);
        }
    }
    return gfx::ComposeScreen(
        GetDeviceCaps(nullptr, HORZRES), GetDeviceCaps(nullptr, VERTRES),
        gfx::Color{255, GetRValue(desktop), GetGValue(desktop), GetBValue(desktop)}, layers);
}

// Walks the same windows in the same order as HxComposeScreen; a change to which windows are shown
// has to be made in both.
uint64_t HxScreenDigest() {
    // Word by word: a changed pixel, place or alpha changes the digest.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    const auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001B3ull + (h >> 29); };
    std::lock_guard hold(Lock());
    mix(D().desktop);
    for (auto it = D().z.rbegin(); it != D().z.rend(); ++it) {
        auto w = Find(*it);
        if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE))
            continue;
        const gfx::SurfacePtr pixels = ShownPicture(*w);
        // The casts through uint32_t keep a negative place in its own half: a top of -1 fills the
        // low 32 bits and leaves the left edge intact.
        mix(uint64_t(uint32_t(w->rect.left)) << 32 | uint32_t(w->rect.top));
        // 0x100 lies beyond what a BYTE holds, so a plain window differs from a layered one with
        // alpha 255.
        mix((w->exStyle & WS_EX_LAYERED) ? w->alpha : 0x100);
        if (!pixels)
            continue;
        pixels->Flush();
        mix(uint64_t(uint32_t(pixels->Width())) << 32 | uint32_t(pixels->Height()));
        // Pixels are mixed in pairs, and an odd last one on its own: width 5 gives two pairs and
        // then row[4].
        const size_t words = size_t(pixels->Width()) / 2;
        for (int y = 0; y < pixels->Height(); ++y) {
            const uint32_t* row = pixels->Row(y);
            for (size_t i = 0; i < words; ++i)
                mix(uint64_t(row[2 * i]) << 32 | row[2 * i + 1]);
            if (pixels->Width() % 2)
                mix(row[pixels->Width() - 1]);
        }
    }
    return h;
}

bool HxScreenshot(const std::string& path) {
    auto s = HxComposeScreen();
    return s && s->WritePng(path);
}

bool HxWindowScreenshot(HWND h, const std::string& path) {
    gfx::SurfacePtr s;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return false;
        // Surfaces belong to top-level windows, so a child yields the picture of the whole window
        // it sits in.
        s = ShownPicture(*Find(RootOf(h)));
    }
    return s && s->WritePng(path);
}

gfx::SurfacePtr HxWindowPicture(HWND h, BYTE* constantAlpha) {
    gfx::SurfacePtr s;
    // Stays 255 for a window that is not layered.
    BYTE alpha = 255;
    {
        std::lock_guard hold(Lock());
        auto w = Find(h);
        if (!w)
            return nullptr;
        auto root = Find(RootOf(h));
        s = ShownPicture(*root);
        if (root->exStyle & WS_EX_LAYERED)
            alpha = root->alpha;
        if (s) {
            s->Flush();
            // A copy, so that later painting by the window does not alter what the caller holds.
            s = s->Copy();
        }
    }
    if (constantAlpha)
        *constantAlpha = alpha;
    return s;
}

bool HxLayeredWindowAlpha(HWND h, BYTE* alpha) {
    std::lock_guard hold(Lock());
    auto w = Find(h);
    if (!w || !(w->exStyle & WS_EX_LAYERED) || !alpha)
        return false;
    *alpha = w->alpha;
    return true;
}

// From the topmost window down, hidden ones included; a pid of 0 takes the windows of every
// process.
std::vector<HWND> HxTopLevelWindows(DWORD pid) {
    std::lock_guard hold(Lock());
    std::vector<HWND> out;
    for (HWND h : D().z)
        if (auto w = Find(h); w && (pid == 0 || w->processId == pid))
            out.push_back(h);
    return out;
}

// The position is stored first, and the routing follows without the lock.
void HxInjectMouseMove(int x, int y) {
    {
        std::lock_guard hold(Lock());
        D().cursor = POINT{x, y};
    }
    RouteMouse(WM_MOUSEMOVE, false);
}

void HxInjectMouseButton(HxButton b, bool down) {
    const int vk = b == HxButton::Left    ? VK_LBUTTON
                   : b == HxButton::Right ? VK_RBUTTON
                                          : VK_MBUTTON;
    const UINT base = b == HxButton::Left    ? WM_LBUTTONDOWN
                      : b == HxButton::Right ? WM_RBUTTONDOWN
                                             : WM_MBUTTONDOWN;
    {
        std::lock_guard hold(Lock());
        // Set before the routing, so that the button's state is already current when its message
        // is handled.
        D().keys[vk] = down ? 0x80 : 0;
    }
    // Each button's up message is its down message plus one: WM_LBUTTONDOWN is 0x0201 and
    // WM_LBUTTONUP 0x0202.
    RouteMouse(down ? base : base + 1, down);
}

void HxInjectMouseWheel(int delta) {
    std::lock_guard hold(Lock());
    auto& d = D();
    // The wheel goes to the focus, then to the active window, and only without either to the
    // window under the cursor. The message carries the cursor in screen coordinates.
    HWND target = d.focus ? d.focus : d.active;
    if (!target)
        target = HitTest(d.cursor);
    auto w = Find(target);
    if (!w)
        return;
    PostLocked(target, *w, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), SHORT(delta)),
               MAKELPARAM(d.cursor.x, d.cursor.y));
}

void HxInjectKey(UINT vk, bool down) {
    std::lock_guard hold(Lock());
    auto& d = D();
    // The state is recorded even when no window is there to receive the key.
    d.keys[vk & 0xFF] = down ? 0x80 : 0;
    HWND target = d.focus ? d.focus : d.active;
    auto w = Find(target);
    if (!w)
        return;
    PostLocked(target, *w, down ? WM_KEYDOWN : WM_KEYUP, vk, down ? 1 : LPARAM(0xC0000001));
}

// Posts one WM_CHAR for each UTF-16 unit, so a character beyond the basic plane arrives as two
// messages. The key states are not touched, and the lock is held throughout, which keeps the text
// together in the queue.
void HxInjectText(const std::u16string& text) {
    std::lock_guard hold(Lock());
    auto& d = D();
    HWND target = d.focus ? d.focus : d.active;
    auto w = Find(target);
    if (!w)
        return;
    for (char16_t c : text)
        PostLocked(target, *w, WM_CHAR, c, 1);
}
