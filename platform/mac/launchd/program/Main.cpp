// hx-mac-launchd: the session broker of one simulated Mac. Listens at --socket PATH, or at the
// path the environment names (HX_MAC_BROKER, or the root's "/private/var/run/hx-launchd.sock").
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <CoreFoundation/MacBroker.h>

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"
#include "platform/mac/launchd/SessionBroker.h"

namespace {
// Set only while the broker in main is ready to be stopped; null makes the handler do nothing.
MacLaunchd::CSessionBroker* g_broker = nullptr;
void OnSignal(int) {
    if (g_broker) {
        g_broker->Stop();
    }
}
}  // namespace

// Returns 2 for wrong arguments, including "--socket" with no value, 1 when there is no path or it
// cannot be listened at, and 0 after a stop by signal.
int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--socket PATH]\n", argv[0]);
            return 2;
        }
    }
    MacSystem::LogSetEcho(true);
    if (path.empty()) {
        path = MacBroker::SocketPath();
        std::string made;
        MacSystem::SandboxMapPath("/private/var/run/hx-launchd.sock", made, MacSystem::kSandboxCreateParents);
    }
    if (path.empty()) {
        std::fprintf(stderr, "hx-mac-launchd: no socket path (set HX_MAC_ROOT or HX_MAC_BROKER, or give --socket)\n");
        return 1;
    }
    MacLaunchd::CSessionBroker broker;
    if (!broker.Listen(path)) {
        std::fprintf(stderr, "hx-mac-launchd: cannot listen at %s\n", path.c_str());
        return 1;
    }
    // Set before the handlers are installed, so the first signal already finds the broker.
    g_broker = &broker;
    std::signal(SIGINT, &OnSignal);
    std::signal(SIGTERM, &OnSignal);
    std::fprintf(stderr, "hx-mac-launchd: listening at %s\n", path.c_str());
    broker.Run();
    // Cleared before broker is destroyed at the return, so a late signal does not reach a dead
    // object.
    g_broker = nullptr;
    return 0;
}
