// The display window's pixels as the X server holds them. Compiled on its own (see the folder's
// CMakeLists.txt): Xlib defines macros (None, Status, Bool, ...) that other sources use as names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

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

}  // namespace

SurfacePtr GrabX11Window(SDL_Window* window, int x, int y, int width, int height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    ::Display* display = info.info.x11.display;
    const ::Window xwindow = info.info.x11.window;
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
