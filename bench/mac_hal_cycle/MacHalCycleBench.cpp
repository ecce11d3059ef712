// One IO cycle of the sound server in step mode, end to end: the control link asks for a step,
// the server sends the cycle to every client's IO thread, each calls its IOProc and answers,
// the server mixes and replies. The counter gives the time as a fraction of the buffer period
// of a 512-frame device at 48 kHz (10.67 ms).
#include "platform/mac/coreaudiod/HalWire.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace CoreAudioServer;

constexpr double kPeriodSeconds = 512.0 / 48000.0;
constexpr const char* kDevice = "Bench Device";

// A child process with the write end of its standard input and a reader on its standard output.
// The defaults mean "not started", and End tests for each of them.
struct Process {
    pid_t pid = -1;
    int in = -1;
    FILE* out = nullptr;
};

// Starts argv[0], which must be a path because execv does not search PATH. A non-empty environment
// is one NAME=value string set in the child only. If the program cannot be run, the child exits
// with 127 and the parent sees end of file on its output.
Process Spawn(const std::vector<std::string>& argv, const std::string& environment) {
    Process p;
    int in[2], out[2];
    // Close-on-exec keeps these ends out of children spawned later. Otherwise a later client would
    // hold a copy of an earlier one's input pipe, and closing it in End would not bring end of
    // file. The copies that dup2 makes on 0 and 1 do not carry the flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return p;
    p.pid = ::fork();
    if (p.pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (!environment.empty())
            ::putenv(const_cast<char*>(environment.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    p.in = in[1];
    p.out = ::fdopen(out[0], "r");
    return p;
}

// Blocks until a line or end of file arrives. The newline stays in the result, which is why
// callers compare only the beginning.
std::string Line(Process& p) {
    char buffer[256] = {};
    if (!p.out || !std::fgets(buffer, sizeof(buffer), p.out))
        return {};
    return buffer;
}

// Closing the input comes first: that is what ends a client's read loop, and waiting before it
// would block for good.
void End(Process& p) {
    if (p.in >= 0)
        ::close(p.in);
    if (p.pid > 0)
        ::waitpid(p.pid, nullptr, 0);
    if (p.out)
        std::fclose(p.out);
    p = Process{};
}

// Sends one command and blocks for its reply; a failed send or receive gives an empty string.
std::string Ask(int control, const std::string& command) {
    EHalWire type{};
    std::vector<uint8_t> body;
    if (!HalSend(control, HalFrame(EHalWire::Control, command.data(), uint32_t(command.size()))) ||
        !HalReceive(control, &type, &body))
        return {};
    return std::string(body.begin(), body.end());
}

void BM_IOCycleRoundTrip(benchmark::State& state) {
    char tmpl[] = "/tmp/hx-bench-hal-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = tmpl;
    const std::string socket = root + "/coreaudiod.sock";
    Process server = Spawn({HX_COREAUDIOD, "--socket", socket, "--clock-page", root + "/clock",
                            "--step", "--no-builtins", "--no-plug-ins"},
                           {});
    // Waits for the server's first line before the control link is opened.
    Line(server);  // ready
    const int control = HalConnect(socket, EHalRole::Control);
    Ask(control, std::string("test-device 1 2 0 0 48000 ") + kDevice);
    std::vector<Process> clients;
    for (int64_t i = 0; i < state.range(0); ++i) {
        // Each client is awaited before the next is spawned, so every IOProc has been started when
        // timing begins. A failure marks the run as skipped, but the function goes on so that the
        // processes and the folder are still cleaned up.
        clients.push_back(Spawn({HX_CYCLE_CLIENT, kDevice}, "HX_MAC_AUDIO_SERVER=" + socket));
        if (Line(clients.back()).rfind("ready", 0) != 0)
            state.SkipWithError("a client did not start");
    }
    Ask(control, "step 16");  // the links are up and warm
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (Ask(control, "step 1") != "ok 1") {
            state.SkipWithError("the step failed");
            break;
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        state.counters["period_fraction"] = elapsed / double(state.iterations()) / kPeriodSeconds;
    for (Process& client : clients)
        End(client);
    // Has to go out while the control link is still open, since End below waits for the server to
    // exit. The folder with its socket goes last, once no process uses it.
    Ask(control, "down");
    ::close(control);
    End(server);
    const std::string cleanup = "rm -rf '" + root + "'";
    [[maybe_unused]] const int removed = std::system(cleanup.c_str());
}

}  // namespace

// Real time is used because most of a cycle happens in the server and the clients, which this
// process's CPU time does not count.
BENCHMARK(BM_IOCycleRoundTrip)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("clients")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
