// The demo application by hand: makes a sandbox root with the demo bundle (or uses HX_MAC_ROOT),
// then runs NSApplicationMain. With DISPLAY set its window is shown through SDL2.
//   hx-mac-appkit-demo [--screenshot <host PNG path>] [--seconds <n>]
// --screenshot writes the window (and <path>.screen.png the whole screen, <path>.sdl.png what
// SDL2 shows when there is a display) after launch;
// --seconds quits after that long.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "platform/mac/appkit/demo/DemoApp.h"

int main(int argc, char** argv) {
    std::string shot;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--screenshot") == 0) {
            shot = argv[i + 1];
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        }
    }
    std::string root;
    const char* r = std::getenv("HX_MAC_ROOT");
    if (r && *r == '/' && r[1] != 0) {
        root = r;
    } else {
        char tmpl[] = "/tmp/hx-appkit-demo-XXXXXX";
        if (!mkdtemp(tmpl)) {
            return 1;
        }
        root = tmpl;
    }
    if (root.empty() || !MacSystem::SandboxSetRoot(root) || !hxdemo::WriteDemoBundle(root)) {
        std::fprintf(stderr, "cannot make the demo bundle under %s\n", root.c_str());
        return 1;
    }
    NSBundle::SetMainBundlePath("/Applications/Demo.app");
    hxdemo::DemoDelegate::printEvents = true;
    if (!shot.empty() || seconds > 0) {
        double after = seconds > 0 ? seconds : 0.5;
        NSRef<NSTimer> t = NSTimer::scheduledTimerWithTimeInterval_repeats_block(after, NO, [shot](NSTimer*) {
            if (!shot.empty() && NSApp && !NSApp->Windows().empty()) {
                HxAppKit::Screenshot(NSApp->Windows().front(), shot);
                hx::gfx::SurfacePtr screen = HxAppKit::ComposeScreen();
                if (screen) {
                    screen->WritePng(shot + ".screen.png");
                }
                if (HxAppKit::ScreenIsShown()) {
                    HxAppKit::ReadShownWindow(NSApp->Windows().front(), shot + ".sdl.png");
                }
            }
            NSApp->terminate(nullptr);
        });
        NSRunLoop::mainRunLoop()->addTimer_forMode(t, NSRunLoopCommonModes);
    }
    return NSApplicationMain(argc, const_cast<const char**>(argv));
}
