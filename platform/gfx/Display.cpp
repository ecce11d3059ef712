/*
 * Shows a surface in one SDL window and turns SDL's event queue into DisplayEvents. Open builds
 * window, renderer and texture in that order, and Present sends pixels through the texture to the
 * window. Poll drains the queue that PushClick fills directly and that input from the X server,
 * including what the Fake calls cause, also reaches. Grab and the Fake calls hand the window to
 * the display_x11 functions.
 */
#include "platform/gfx/Display.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace hx::gfx {

namespace display_x11 {
// In DisplayX11.cpp, compiled on its own: Xlib's macros stay out of the other sources.
SurfacePtr GrabX11Window(SDL_Window* window, int x, int y, int width, int height);
bool FakeX11Pointer(SDL_Window* window, int x, int y);
bool FakeX11Button(SDL_Window* window, int button, bool down);
bool FakeX11Key(SDL_Window* window, uint32_t key, bool down);
}  // namespace display_x11

struct Display::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
};

std::unique_ptr<Display> Display::Open(int width, int height, const std::string& title) {
    const char* x = std::getenv("DISPLAY");
    if (!x || !*x || width <= 0 || height <= 0 || width > kMaxSurfaceSide ||
        height > kMaxSurfaceSide)
        return nullptr;
    // SDL counts subsystem starts, so each successful one needs the matching quit in the
    // destructor. A failure here returns before any Display exists, and nothing is quit.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return nullptr;
    std::unique_ptr<Display> d(new Display);
    // Set before anything else can fail: the destructor skips its cleanup when m is null. From
    // here on a plain return of null releases whatever was made so far.
    d->m = std::make_unique<Impl>();
    d->m->width = width;
    d->m->height = height;
    d->m->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    width, height, 0);
    if (!d->m->window)
        return nullptr;
    d->m->renderer = SDL_CreateRenderer(d->m->window, -1, SDL_RENDERER_SOFTWARE);
    if (!d->m->renderer)
        return nullptr;
    d->m->texture = SDL_CreateTexture(d->m->renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!d->m->texture)
        return nullptr;
    // SDL delivers SDL_TEXTINPUT events only while text input is on, and Poll takes its Text
    // events from them.
    SDL_StartTextInput();
    return d;
}

Display::~Display() {
    if (!m)
        return;
    // Reverse order of creation: destroying a renderer frees its textures too, so the texture has
    // to go first. The null tests cover an Open that stopped halfway.
    if (m->texture)
        SDL_DestroyTexture(m->texture);
    if (m->renderer)
        SDL_DestroyRenderer(m->renderer);
    if (m->window)
        SDL_DestroyWindow(m->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

void Display::Present(const Surface& screen) {
    screen.Flush();
    // The screen is opaque; its premultiplied words are the straight ones.
    const SDL_Rect area{0, 0, std::min(screen.Width(), m->width),
                        std::min(screen.Height(), m->height)};
    // One row per update, so each line's address comes from Row(y) and the order of rows in memory
    // does not matter. The area is the overlap of screen and window; with a smaller screen, the
    // rest of the texture keeps its earlier content.
    for (int y = 0; y < area.h; ++y) {
        const SDL_Rect row{0, y, area.w, 1};
        SDL_UpdateTexture(m->texture, &row, screen.Row(y), screen.Stride());
    }
    SDL_RenderClear(m->renderer);
    SDL_RenderCopy(m->renderer, m->texture, nullptr, nullptr);
    SDL_RenderPresent(m->renderer);
}

namespace {

uint32_t KeyOf(SDL_Keycode k) {
    switch (k) {
        case SDLK_LEFT:
            return KeyLeft;
        case SDLK_RIGHT:
            return KeyRight;
        case SDLK_UP:
            return KeyUp;
        case SDLK_DOWN:
            return KeyDown;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return KeyShift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return KeyControl;
        case SDLK_LALT:
        case SDLK_RALT:
            return KeyAlt;
        case SDLK_HOME:
            return KeyHome;
        case SDLK_END:
            return KeyEnd;
        default:
            // SDL gives keys without a character codes with bit 30 set, far above 0x110000, so F1
            // becomes 0 while the A key stays 97, with or without Shift. The Key* values start
            // just past the last Unicode code point and cannot collide with a character.
            return k >= 0 && k < 0x110000 ? uint32_t(k) : 0;
    }
}

int ButtonOf(uint8_t b) {
    return b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : 0;
}

}  // namespace

std::vector<DisplayEvent> Display::Poll() {
    std::vector<DisplayEvent> out;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Quit is the starting kind, which is why the SDL_QUIT case has nothing to set.
        DisplayEvent d{DisplayEvent::Kind::Quit};
        switch (e.type) {
            case SDL_QUIT:
                break;
            case SDL_MOUSEMOTION:
                d.kind = DisplayEvent::Kind::Move;
                d.x = e.motion.x;
                d.y = e.motion.y;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                d.kind = e.type == SDL_MOUSEBUTTONDOWN ? DisplayEvent::Kind::ButtonDown
                                                       : DisplayEvent::Kind::ButtonUp;
                d.x = e.button.x;
                d.y = e.button.y;
                d.button = ButtonOf(e.button.button);
                break;
            case SDL_MOUSEWHEEL:
                d.kind = DisplayEvent::Kind::Wheel;
                d.wheel = e.wheel.y;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                d.kind =
                    e.type == SDL_KEYDOWN ? DisplayEvent::Kind::KeyDown : DisplayEvent::Kind::KeyUp;
                d.key = KeyOf(e.key.keysym.sym);
                // Zero means the key has no DisplayEvent code. The continue goes on to the next
                // SDL event, so nothing is pushed for this one.
                if (!d.key)
                    continue;
                break;
            case SDL_TEXTINPUT: {
                d.kind = DisplayEvent::Kind::Text;
                // ASCII and two-byte UTF-8 sequences; others are dropped.
                const unsigned char* s = reinterpret_cast<const unsigned char*>(e.text.text);
                // Stops at the terminating zero or the end of SDL's fixed array. Bytes of longer
                // sequences match neither branch and are skipped one by one, so an event can be
                // pushed with empty text.
                for (size_t i = 0; i < sizeof(e.text.text) && s[i]; ++i) {
                    if (s[i] < 0x80)
                        d.text += char16_t(s[i]);
                    else if ((s[i] & 0xE0) == 0xC0 && i + 1 < sizeof(e.text.text) &&
                             (s[i + 1] & 0xC0) == 0x80) {
                        // Five bits of the lead byte and six of the next: C3 A9 gives (3 << 6) |
                        // 0x29 = 0xE9, an e with acute accent.
                        d.text += char16_t(((s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F));
                        ++i;
                    }
                }
                break;
            }
            default:
                continue;
        }
        out.push_back(d);
    }
    return out;
}

SurfacePtr Display::Grab(int x, int y, int width, int height) {
    // Subtracting instead of testing x + width keeps a huge x from overflowing. In a window 800
    // wide, a width of 100 allows x up to 700.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > m->width - width ||
        y > m->height - height)
        return nullptr;
    return display_x11::GrabX11Window(m->window, x, y, width, height);
}

bool Display::FakePointer(int x, int y) {
    return display_x11::FakeX11Pointer(m->window, x, y);
}

bool Display::FakeButton(int button, bool down) {
    return display_x11::FakeX11Button(m->window, button, down);
}

bool Display::FakeKey(uint32_t key, bool down) {
    return display_x11::FakeX11Key(m->window, key, down);
}

// Queues a motion, a press and a release in that order, so the pointer is at the point before the
// button goes down. They wait for the next Poll and never pass through the X server, unlike the
// Fake calls.
void Display::PushClick(int x, int y, int button) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(m->window);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    for (Uint32 type : {Uint32(SDL_MOUSEBUTTONDOWN), Uint32(SDL_MOUSEBUTTONUP)}) {
        SDL_Event b{};
        b.type = type;
        b.button.windowID = SDL_GetWindowID(m->window);
        // The inverse of ButtonOf: 1 goes in as SDL's right button and comes out of Poll as 1
        // again.
        b.button.button = button == 1   ? SDL_BUTTON_RIGHT
                          : button == 2 ? SDL_BUTTON_MIDDLE
                                        : SDL_BUTTON_LEFT;
        b.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = x;
        b.button.y = y;
        SDL_PushEvent(&b);
    }
}

}  // namespace hx::gfx
