// AppKit's outside input over random bytes: the first byte picks the interface-file reader or
// the test channel's request handler. A refused file installs nothing and names a line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <AppKit/AppKit.h>

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static bool setUp = [] {
        // A quit or the Quit item must not end the fuzzer.
        NSApplication::SetExitHook([] {});
        return true;
    }();
    (void)setUp;
    NSApplication* app = NSApplication::sharedApplication();
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        NSInterfaceFile nib;
        std::string error;
        NSMenu* before = app->mainMenu();
        size_t windows = app->Windows().size();
        bool ok = NSLoadInterfaceText(text, app, nib, error);
        if (!ok && (error.empty() || !nib.objects.empty() || app->mainMenu() != before ||
                    app->Windows().size() != windows)) {
            Fail("a refused interface file changed something or gave no reason");
        }
        HxAppKit::SetChannelInterface(ok ? &nib : nullptr);
        for (auto& w : app->Windows()) {
            w->Compose();
        }
        HxAppKit::SetChannelInterface(nullptr);
        app->setMainMenu(nullptr);
        app->setDelegate(nullptr);
        NSApplication::Reset();
        NSApplication::SetExitHook([] {});
    } else if (text.rfind("quit", 0) != 0) {
        std::string reply;
        bool ok = HxAppKit::HandleChannelMessage(text, reply);
        if (reply.rfind(ok ? "ok" : "error", 0) != 0) {
            Fail("a reply that does not match its outcome");
        }
        app->DispatchQueuedEvents();
    }
    return 0;
}
