// The process's simulated screen: its visible windows composed at their frames (the Mac's
// screen coordinates, origin bottom left), headless, or each shown through SDL2 when DISPLAY is
// set (HX_MAC_HEADLESS forces headless), with the mouse routed back as window events.
#include <AppKit/AppKit.h>

#include <cstdlib>
#include <map>

#ifdef HX_APPKIT_HAVE_SDL
#include <SDL.h>
#endif

namespace {

// Size of the simulated screen, in points for frames and in pixels for composing. The height also
// turns the Mac's upward y into the downward rows used by surfaces and SDL.
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

}  // namespace

#ifdef HX_APPKIT_HAVE_SDL
namespace {

// SDL's side of one NSWindow. The three handles are either made together for one surface size or
// null. The width and height record that size, so a resize can be noticed.
struct ShownWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    // What the window shows: its draw count then, or stale (new, shown again, exposed).
    uint64_t drawCount = 0;
    bool stale = true;
};

// State shared by the timer, the event pump and the readback. The failed flag is kept apart from
// started, so a display that could not be opened is not tried again.
struct Presenter {
    bool started = false, failed = false;
    std::map<NSWindow*, ShownWindow> shown;
    NSRef<NSTimer> timer;
    bool buttonDown = false;
};

Presenter& ThePresenter() {
    // Allocated once and never deleted, so it stays usable however late in the process's exit it
    // is asked for.
    static Presenter* p = new Presenter;
    return *p;
}

void Forget(ShownWindow& s) {
    // Children go before their owners: a renderer's destruction frees its textures and would leave
    // this texture handle dangling. The reset then leaves null handles and a stale entry, which
    // Present builds anew.
    if (s.texture) SDL_DestroyTexture(s.texture);
    if (s.renderer) SDL_DestroyRenderer(s.renderer);
    if (s.window) SDL_DestroyWindow(s.window);
    s = ShownWindow{};
}

// Maps SDL's window id back to the NSWindow. Null means that no shown window has that id, and
// callers drop the event.
NSWindow* WindowForId(Uint32 id) {
    for (auto& [w, s] : ThePresenter().shown) {
        if (s.window && SDL_GetWindowID(s.window) == id) {
            return w;
        }
    }
    return nullptr;
}

void PumpEvents() {
    Presenter& p = ThePresenter();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        NSWindow* w = nullptr;
        NSEventType type = NSEventTypeMouseMoved;
        int x = 0, y = 0;
        switch (ev.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Other buttons are skipped before buttonDown is touched, so a right click in the
            // middle of a left drag does not end the drag.
            if (ev.button.button != SDL_BUTTON_LEFT) continue;
            w = WindowForId(ev.button.windowID);
            type = ev.type == SDL_MOUSEBUTTONDOWN ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp;
            p.buttonDown = ev.type == SDL_MOUSEBUTTONDOWN;
            x = ev.button.x;
            y = ev.button.y;
            break;
        case SDL_MOUSEMOTION:
            w = WindowForId(ev.motion.windowID);
            // SDL reports one kind of motion, while AppKit separates drags from moves. The button
            // state kept from the last left press or release decides between them.
            type = p.buttonDown ? NSEventTypeLeftMouseDragged : NSEventTypeMouseMoved;
            x = ev.motion.x;
            y = ev.motion.y;
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE) {
                if (NSWindow* cw = WindowForId(ev.window.windowID)) {
                    cw->close();
                }
            } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
                if (NSWindow* ew = WindowForId(ev.window.windowID)) {
                    // The draw count has not changed when a window is merely uncovered, so only
                    // this flag makes the next Present paint it again.
                    p.shown[ew].stale = true;
                }
            }
            // Window events are finished here; going on would post them as a mouse move at 0, 0.
            continue;
        case SDL_QUIT:
            if (NSApp) NSApp->terminate(nullptr);
            continue;
        default:
            continue;
        }
        if (w) {
            // SDL's rows run top-down; the window's base coordinates bottom-up.
            HxAppKit::PostMouse(w, type, {x + 0.5, w->frame().size.height - y - 0.5});
        }
    }
}

// One pass of the presenting timer: composes each visible window, copies to SDL those that
// changed, then pumps the events. ReadShownWindow also calls it directly to bring the pixels up to
// date.
void Present() {
    Presenter& p = ThePresenter();
    if (!NSApp) {
        return;
    }
    for (auto& w : NSApp->Windows()) {
        ShownWindow& s = p.shown[w.get()];
        if (!w->isVisible()) {
            if (s.window && !s.stale) SDL_HideWindow(s.window);
            // A hidden window stays stale, so when it becomes visible again it is shown and
            // painted even if nothing was drawn in between.
            s.stale = true;
            continue;
        }
        hx::gfx::SurfacePtr surface = w->Compose();
        if (!surface) continue;
        // The texture and window have a fixed size, so the first showing and every change of the
        // surface's size build the set again.
        if (!s.window || s.width != surface->Width() || s.height != surface->Height()) {
            Forget(s);
            NSRect f = w->frame();
            // SDL places a window by its top edge, counted downward. A frame with y 100 and height
            // 300 has its top at 400 on the Mac, which gives 800 - 400 = 400 here.
            int top = kScreenHeight - int(f.origin.y + f.size.height);
            const char* title = w->title() ? w->title()->UTF8String() : "";
            s.window = SDL_CreateWindow(title, int(f.origin.x), top, surface->Width(), surface->Height(), 0);
            // The entry is still empty after Forget, so the next pass tries again.
            if (!s.window) continue;
            s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
            s.texture = s.renderer ? SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                       surface->Width(), surface->Height())
                                   : nullptr;
            s.width = surface->Width();
            s.height = surface->Height();
        }
        // A window whose pixels have not changed since it was last shown costs nothing: the
        // presenting runs on the main thread, which also answers the controls and the channel.
        if (!s.stale && s.drawCount == w->DrawCount()) continue;
        SDL_ShowWindow(s.window);
        s.stale = false;
        s.drawCount = w->DrawCount();
        if (s.texture) {
            SDL_UpdateTexture(s.texture, nullptr, surface->Data(), surface->Stride());
            SDL_RenderClear(s.renderer);
            SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
            SDL_RenderPresent(s.renderer);
        }
    }
    // Events are handled after the loop, because a handler may close a window and should not do so
    // while the window list is being walked.
    PumpEvents();
}

}  // namespace
#endif

namespace HxAppKit {

// Paints the background, then the visible windows over it. The result is null if the surface
// cannot be made, and is returned unpainted when there is no application yet.
hx::gfx::SurfacePtr ComposeScreen() {
    hx::gfx::SurfacePtr screen = hx::gfx::Surface::Create(kScreenWidth, kScreenHeight);
    if (!screen || !NSApp) {
        return screen;
    }
    hx::gfx::Context ctx(*screen);
    ctx.FillRect({0, 0, double(kScreenWidth), double(kScreenHeight)}, hx::gfx::Paint::Solid({255, 40, 60, 90}));
    std::vector<NSWindow*> order;
    for (auto& w : NSApp->Windows()) {
        if (w->isVisible() && w.get() != NSApp->keyWindow()) order.push_back(w.get());
    }
    // The key window goes last, so it covers the windows it overlaps; the others keep the
    // application's order.
    if (NSApp->keyWindow() && NSApp->keyWindow()->isVisible()) order.push_back(NSApp->keyWindow());
    for (NSWindow* w : order) {
        hx::gfx::SurfacePtr s = w->Compose();
        if (!s) continue;
        NSRect f = w->frame();
        double top = kScreenHeight - f.origin.y - f.size.height;
        // Source and destination have the same size, so the window's pixels are placed without
        // scaling.
        ctx.DrawImage(*s, {0, 0, double(s->Width()), double(s->Height())},
                      {f.origin.x, top, double(s->Width()), double(s->Height())}, hx::gfx::Filter::Nearest);
    }
    screen->Flush();
    return screen;
}

#ifdef HX_APPKIT_HAVE_SDL
// Saves what the SDL renderer holds, rather than the composed surface, as a PNG. It works only
// after StartScreen has opened a display.
bool ReadShownWindow(NSWindow* w, const std::string& hostPath) {
    Presenter& p = ThePresenter();
    if (!p.started) {
        return false;
    }
    p.shown[w].stale = true;  // read what is drawn now
    Present();
    // The entry is read only after Present, which may have replaced the renderer and changed the
    // size.
    auto it = p.shown.find(w);
    if (it == p.shown.end() || !it->second.renderer) {
        return false;
    }
    hx::gfx::SurfacePtr s = hx::gfx::Surface::Create(it->second.width, it->second.height);
    // The format matches the texture's, with four bytes for each pixel written straight into the
    // surface's memory. SDL returns 0 on success.
    if (!s || SDL_RenderReadPixels(it->second.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s->Data(), s->Stride()) != 0) {
        return false;
    }
    s->MarkDirty();
    return s->WritePng(hostPath);
}

bool ScreenIsShown() {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. HX_MAC_HEADLESS counts by its presence alone, so even a
    // value of 0 forces headless.
    return display && *display && !std::getenv("HX_MAC_HEADLESS");
}

// Starts exactly one way of driving the windows: SDL's timer, whose Present composes them itself,
// or the offscreen timer. Repeated calls add no second timer.
void StartScreen() {
    Presenter& p = ThePresenter();
    if (p.started || p.failed) {
        return;
    }
    if (!ScreenIsShown()) {
        StartOffscreenDrawing();
        return;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        p.failed = true;
        NSLog(NSSTR("AppKit: no display through SDL2 (%s); running headless"), SDL_GetError());
        StartOffscreenDrawing();
        return;
    }
    p.started = true;
    p.timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0 / 30, YES, [](NSTimer*) { Present(); });
    // The scheduling call covers the default mode only; the common modes keep the screen alive
    // while the run loop is in another of them, such as tracking.
    NSRunLoop::mainRunLoop()->addTimer_forMode(p.timer, NSRunLoopCommonModes);
}

#else
// Without SDL there is never a shown window to read, and starting the screen means only the
// offscreen drawing.
bool ReadShownWindow(NSWindow*, const std::string&) { return false; }
bool ScreenIsShown() { return false; }
void StartScreen() { StartOffscreenDrawing(); }
#endif

void StartOffscreenDrawing() {
    static NSRef<NSTimer> timer;
    // A second call keeps the running timer. Only an invalidated one is replaced.
    if (timer && timer->isValid()) {
        return;
    }
    // The views marked since the last pass are drawn into the window's backing at the screen's
    // pace, as on a Mac, whether or not anything shows them: what a view draws pass by pass (a
    // level meter's fall) goes on between two screenshots.
    timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0 / 30, YES, [](NSTimer*) {
        if (!NSApp) {
            return;
        }
        for (auto& w : NSApp->Windows()) {
            if (w->isVisible()) {
                // The returned surface is dropped; the call is made for the drawing it does.
                w->Compose();
            }
        }
    });
    NSRunLoop::mainRunLoop()->addTimer_forMode(timer, NSRunLoopCommonModes);
}

}  // namespace HxAppKit
