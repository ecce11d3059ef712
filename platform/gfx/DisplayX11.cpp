// The display window's pixels as the X server holds them, and input made by the server's test
// extension. Compiled on its own (see the folder's CMakeLists.txt): Xlib defines macros (None,
// Status, Bool, ...) that other sources use as names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/gfx/Display.h"
#include "platform/gfx/Surface.h"

namespace hx::gfx::display_x11 {

namespace {

// A read the server refuses raises an error; the default handler would end the program.
bool g_failed = false;

int NoteError(::Display*, XErrorEvent*) {
    g_failed = true;
    return 0;
}

// One channel of a pixel by the visual's mask, scaled to 8 bits.
uint32_t Channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    const unsigned long v = (pixel >> shift) & mask;
    return uint32_t((v * 255 + mask / 2) / mask);
}

// The window's X connection and window, when it is an X11 window.
bool X11Of(SDL_Window* window, ::Display** display, ::Window* xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

// The connection when its server has the test extension.
::Display* TestDisplay(SDL_Window* window, ::Window* xwindow) {
    ::Display* display = nullptr;
    if (!X11Of(window, &display, xwindow))
        return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor) ? display : nullptr;
}

// What the server made of the request has been sent before XSync returns: its events are in
// the connection's queue, where the window's next poll finds them.
bool Sent(::Display* display, int made) {
    XSync(display, False);
    return made != 0;
}

KeySym KeySymOf(uint32_t key) {
    switch (key) {
        case KeyLeft:
            return XK_Left;
        case KeyRight:
            return XK_Right;
        case KeyUp:
            return XK_Up;
        case KeyDown:
            return XK_Down;
        case KeyShift:
            return XK_Shift_L;
        case KeyControl:
            return XK_Control_L;
        case KeyAlt:
            return XK_Alt_L;
        case KeyHome:
            return XK_Home;
        case KeyEnd:
            return XK_End;
        case 27:
            return XK_Escape;
        case '\r':
            return XK_Return;
        case '\t':
            return XK_Tab;
        case '\b':
            return XK_BackSpace;
        case 127:
            return XK_Delete;
        default:
            // Latin-1's printable characters are their own key symbols.
            return key >= 0x20 && key < 0x7F ? KeySym(key) : NoSymbol;
    }
}

}  // namespace

bool FakeX11Pointer(SDL_Window* window, int x, int y) {
    ::Window xwindow = 0;
    ::Display* display = TestDisplay(window, &xwindow);
    if (!display)
        return false;
    // The point on the root window, where the test extension moves the pointer.
    const int screen = DefaultScreen(display);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    if (!XTranslateCoordinates(display, xwindow, RootWindow(display, screen), x, y, &rootX, &rootY,
                               &child))
        return false;
    return Sent(display, XTestFakeMotionEvent(display, screen, rootX, rootY, CurrentTime));
}

bool FakeX11Button(SDL_Window* window, int button, bool down) {
    ::Window xwindow = 0;
    ::Display* display = TestDisplay(window, &xwindow);
    if (!display || button < 0 || button > 2)
        return false;
    // The X server's buttons: 1 left, 2 middle, 3 right.
    const unsigned int xbutton = button == 1 ? 3 : button == 2 ? 2 : 1;
    return Sent(display, XTestFakeButtonEvent(display, xbutton, down, CurrentTime));
}

bool FakeX11Key(SDL_Window* window, uint32_t key, bool down) {
    ::Window xwindow = 0;
    ::Display* display = TestDisplay(window, &xwindow);
    const KeySym sym = KeySymOf(key);
    if (!display || sym == NoSymbol)
        return false;
    const KeyCode code = XKeysymToKeycode(display, sym);
    return code != 0 && Sent(display, XTestFakeKeyEvent(display, code, down, CurrentTime));
}

SurfacePtr GrabX11Window(SDL_Window* window, int x, int y, int width, int height) {
    ::Display* display = nullptr;
    ::Window xwindow = 0;
    if (!X11Of(window, &display, &xwindow))
        return nullptr;
    SurfacePtr out = Surface::Create(width, height);
    if (!out)
        return nullptr;
    // The handler is process-wide: one read at a time.
    static std::mutex lock;
    std::lock_guard hold(lock);
    XSync(display, False);  // what was presented has been drawn
    g_failed = false;
    auto* previous = XSetErrorHandler(&NoteError);
    XImage* image = XGetImage(display, xwindow, x, y, unsigned(width), unsigned(height), AllPlanes,
                              ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image || g_failed) {
        if (image)
            XDestroyImage(image);
        return nullptr;
    }
    for (int row = 0; row < height; ++row) {
        uint32_t* dst = out->Row(row);
        for (int col = 0; col < width; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            dst[col] = 0xFF000000u | Channel(p, image->red_mask) << 16 |
                       Channel(p, image->green_mask) << 8 | Channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    out->MarkDirty();
    return out;
}

}  // namespace hx::gfx::display_x11
