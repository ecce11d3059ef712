// The sound server of one simulated Mac: it keeps the audio object model, drives the plugged
// headsets through the Mac's USB audio driver, adds the built-in output and input devices, holds
// the registry of plugged USB devices, publishes the Mac's clock page and runs the IO engine. It
// answers the clients' libraries and the tools' control commands on one Unix socket.
//
// In step mode an IO cycle happens only when a control command asks for it, in lockstep with
// every process that has started IOProcs: each cycle waits for them (up to a generous bound,
// after which that process's part is silence and a line is logged). Otherwise cycles follow real
// time at the default output's buffer period.
#pragma once

#include "platform/mac/coreaudiod/HalObjectModel.h"
#include "platform/mac/coreaudiod/HalWire.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace CoreAudioServer {

struct HalServerOptions {
    std::string socketPath;     // host path
    std::string clockPagePath;  // host path; empty: no page
    bool step = false;
    std::vector<std::string> headsets;  // catalogue families (or "blob:FILE") plugged at start
    std::string builtinOutputWav;       // empty: the built-in output keeps what it plays in memory
    std::string builtinInputWav;        // empty: a generator (a 440 Hz tone at -12 dBFS)
    bool builtins = true;
    uint32_t lockstepBoundMs = 2000;
    // What "report-patches" answers: the patched entries of the server's own process.
    std::function<std::string()> reportPatches;
};

class CHalServer {
public:
    explicit CHalServer(HalServerOptions options);
    ~CHalServer();
    CHalServer(const CHalServer&) = delete;
    CHalServer& operator=(const CHalServer&) = delete;

    // Binds the socket, publishes the clock and adds the devices; false with a reason.
    bool Open(std::string* why);
    // Serves until a "down" command or Stop().
    void Run();
    void Stop();

    // One control command (what the control socket carries): the answer line.
    std::string Command(const std::string& line);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace CoreAudioServer
