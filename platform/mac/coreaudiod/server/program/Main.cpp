// coreaudiod: the sound server of one simulated Mac. It serves the root's socket (or --socket),
// publishes the Mac's clock page (--clock-page), plugs the headsets it is given, and, like every
// CoreAudio process, loads the HAL plug-ins of the root.
#include "platform/mac/coreaudiod/server/HalServer.h"

#include <CoreAudio/HalLocal.h>

#include <Foundation/NSWorkspace.h>

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

CoreAudioServer::CHalServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server)
        g_server->Stop();
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: coreaudiod [--socket PATH] [--clock-page PATH] [--step] [--headset FAMILY]...\n"
        "                  [--headset-blob FILE]...\n"
        "                  [--builtin-output WAV] [--builtin-input WAV] [--no-builtins]\n"
        "                  [--lockstep-bound MS] [--no-plug-ins]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CoreAudioServer::HalServerOptions options;
    bool plugIns = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--socket" && (v = value()))
            options.socketPath = v;
        else if (arg == "--clock-page" && (v = value()))
            options.clockPagePath = v;
        else if (arg == "--step")
            options.step = true;
        else if (arg == "--headset" && (v = value()))
            options.headsets.push_back(v);
        else if (arg == "--headset-blob" && (v = value()))
            options.headsets.push_back(std::string("blob:") + v);
        else if (arg == "--builtin-output" && (v = value()))
            options.builtinOutputWav = v;
        else if (arg == "--builtin-input" && (v = value()))
            options.builtinInputWav = v;
        else if (arg == "--no-builtins")
            options.builtins = false;
        else if (arg == "--no-plug-ins")
            plugIns = false;
        else if (arg == "--lockstep-bound" && (v = value()))
            options.lockstepBoundMs = uint32_t(std::strtoul(v, nullptr, 10));
        else
            return Usage();
    }
    if (options.socketPath.empty()) {
        std::string host;
        if (MacSystem::SandboxRootSet() &&
            MacSystem::SandboxMapPath("/private/var/run/coreaudiod.sock", host))
            options.socketPath = host;
    }
    if (options.socketPath.empty()) {
        std::fprintf(stderr, "coreaudiod: no socket path (set HX_MAC_ROOT or give --socket)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // One line: the count, then the patched entries' names.
    options.reportPatches = [] {
        char text[4096];
        const uint32_t n = HxCoreAudioReportPatches(text, sizeof(text));
        std::string line = std::to_string(n) + " patched";
        for (const char* p = text; *p;) {
            const char* end = std::strchr(p, '\n');
            const std::string row(p, end ? size_t(end - p) : std::strlen(p));
            if (row.size() > 8 && row.compare(row.size() - 8, 8, " patched") == 0) {
                line += " ";
                line += row.substr(0, row.size() - 8);
            }
            p = end ? end + 1 : p + row.size();
        }
        return line;
    };
    CoreAudioServer::CHalServer server(options);
    std::string why;
    if (!server.Open(&why)) {
        std::fprintf(stderr, "coreaudiod: %s\n", why.c_str());
        return 1;
    }
    g_server = &server;
    // Listed by the broker of its Mac, when it has one (programs register at their start).
    if (std::getenv("HX_MAC_BROKER") || std::getenv("HX_MAC_ROOT"))
        NSRunningApplication::RegisterWithBroker();
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // The server runs on a thread of its own, so that the HAL plug-ins this process loads, as
    // every CoreAudio process does, are served by it like any client's.
    std::thread serving([&server] { server.Run(); });
    if (plugIns) {
        setenv("HX_MAC_AUDIO_SERVER", options.socketPath.c_str(), 1);
        HxCoreAudioHasServer();  // the first call connects and loads them
    }
    std::printf("coreaudiod: ready on %s\n", options.socketPath.c_str());
    std::fflush(stdout);
    serving.join();
    g_server = nullptr;
    return 0;
}
