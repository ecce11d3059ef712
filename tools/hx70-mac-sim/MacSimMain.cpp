// hx70-mac-sim: one simulated Mac on this machine.
//   up ROOT [--headset FAMILY]... [--headset-blob FILE]... [--step]
//       starts the session broker and the sound server for the sandbox root and prints the
//       environment the Mac programs of that root need
//   ctl ROOT plug FAMILY | plug blob FILE | unplug [DEVICE] | step N | mic WAV [DEVICE] |
//            record OUT.wav [DEVICE] | rename DEVICE NAME | devices | registry | down
//       sends one command to the root's sound server and prints its answer; before "down"
//       every program of the Mac is asked to quit
//   open ROOT APP
//       opens the application bundle at the Mac path APP as the Finder does: a copy already
//       running is asked to reopen, otherwise the application starts
//   apps ROOT
//       the applications the root's broker lists, one a line (their localized names)
//   set ROOT ID VALUE
//       changes a float setting through a settings server, as the control application does
//   app ROOT CHANNEL REQUEST...
//       sends one request to the test channel of an application of the root (CHANNEL is the
//       Mac path its HX_MAC_TEST_CHANNEL names) and prints the answer
//   check-sink [--prefix] [--tolerance N] SINK.wav SONG.wav
//       whether the sink begins with the song after its conversion to the sink's integers
//       (with --prefix: as far as the sink goes; with --tolerance: within N steps)
#include "platform/mac/coreaudiod/HalWire.h"
#include "platform/mac/coreaudiod/server/HalWav.h"
#include "platform/mac/coreaudiod/usb/HalUsbAudioDriver.h"

#include "platform/mac/system/Sandbox.h"
#include "tools/audiofile/SongFile.h"

#include <Foundation/NSWorkspace.h>

#include "mac/settings/link/HvSetServer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: hx70-mac-sim up ROOT [--headset FAMILY]... [--headset-blob FILE]... [--step]\n"
        "       hx70-mac-sim ctl ROOT COMMAND...\n"
        "       hx70-mac-sim open ROOT APP\n"
        "       hx70-mac-sim apps ROOT\n"
        "       hx70-mac-sim set ROOT ID VALUE\n"
        "       hx70-mac-sim app ROOT CHANNEL REQUEST...\n"
        "       hx70-mac-sim check-sink [--prefix] [--tolerance N] SINK.wav SONG.wav\n");
    return 2;
}

struct Paths {
    std::string root;
    std::string broker;
    std::string server;
    std::string clock;
    std::string pids;
    std::string log;
};

bool RootPaths(const std::string& root, Paths* paths) {
    if (!MacSystem::SandboxSetRoot(root))
        return false;
    paths->root = MacSystem::SandboxRoot();
    return MacSystem::SandboxMapPath("/private/var/run/hx-launchd.sock", paths->broker,
                                     MacSystem::kSandboxCreateParents) &&
           MacSystem::SandboxMapPath("/private/var/run/coreaudiod.sock", paths->server) &&
           MacSystem::SandboxMapPath("/private/var/run/hx-clock", paths->clock) &&
           MacSystem::SandboxMapPath("/private/var/run/hx70-mac-sim.pids", paths->pids) &&
           MacSystem::SandboxMapPath("/private/var/log/hx70-mac-sim.log", paths->log,
                                     MacSystem::kSandboxCreateParents);
}

// Starts a daemon in a session of its own, its output appended to the log.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& log) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setsid();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    if (null >= 0)
        ::dup2(null, 0);
    for (const std::string& pair : environment)
        ::putenv(const_cast<char*>(pair.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// How long a program of the Mac is given to start: far beyond what a start takes on a loaded
// machine under the sanitizers, so that only one that never comes up is given up on.
constexpr int kStartLimitSeconds = 300;

bool WithinStartLimit(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec - start.tv_sec < kStartLimitSeconds;
}

// Waits until the program has made its socket, or has ended.
bool WaitForSocket(const std::string& path, pid_t pid) {
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (WithinStartLimit(start)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;  // it ended
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

// Whether the process is gone (or a zombie of a parent other than this program).
bool Ended(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // The host's own process table, not a path of the Mac.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    const std::string text(buffer, size_t(std::max<ssize_t>(n, 0)));
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

int Up(const std::string& root, int argc, char** argv) {
    std::vector<std::string> headsets;
    bool step = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--headset" || arg == "--headset-blob") && i + 1 < argc) {
            headsets.push_back(arg);
            headsets.push_back(argv[++i]);
        } else if (arg == "--step") {
            step = true;
        } else {
            return Usage();
        }
    }
    ::mkdir(root.c_str(), 0755);
    Paths paths;
    if (!RootPaths(root, &paths)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is not a usable sandbox root\n", root.c_str());
        return 1;
    }
    if (CoreAudioServer::HalControl(paths.server, "clock").rfind("ok", 0) == 0) {
        std::fprintf(stderr, "hx70-mac-sim: the Mac of %s is already up\n", paths.root.c_str());
        return 1;
    }
    const std::string rootEnv = "HX_MAC_ROOT=" + paths.root;
    // A Mac whose sound server ended keeps its broker: only the server starts again.
    long known = 0;
    {
        std::ifstream in(paths.pids);
        in >> known;
    }
    const bool restart = known > 1 && !Ended(pid_t(known));
    const pid_t broker =
        restart ? pid_t(known)
                : Spawn({HX_MAC_LAUNCHD, "--socket", paths.broker}, {rootEnv}, paths.log);
    if (!restart && !WaitForSocket(paths.broker, broker)) {
        std::fprintf(stderr, "hx70-mac-sim: the broker did not start (see %s)\n",
                     paths.log.c_str());
        return 1;
    }
    std::vector<std::string> server{HX_COREAUDIOD, "--socket", paths.server, "--clock-page",
                                    paths.clock};
    server.insert(server.end(), headsets.begin(), headsets.end());
    if (step)
        server.push_back("--step");
    ::unlink(paths.server.c_str());  // a dead server's, which would pass for the new one's
    const pid_t audio = Spawn(server,
                              {rootEnv, "HX_MAC_BROKER=" + paths.broker,
                               "HX_MAC_APP_NAME=coreaudiod", "HX_MAC_PROCESS_NAME=coreaudiod"},
                              paths.log);
    if (!WaitForSocket(paths.server, audio)) {
        if (!restart)
            ::kill(broker, SIGTERM);
        std::fprintf(stderr, "hx70-mac-sim: the sound server did not start (see %s)\n",
                     paths.log.c_str());
        return 1;
    }
    std::ofstream(paths.pids) << broker << " " << audio << "\n";
    std::printf("export HX_MAC_ROOT='%s'\n", paths.root.c_str());
    std::printf("export HX_MAC_BROKER='%s'\n", paths.broker.c_str());
    std::printf("export HX_MAC_CLOCK_PAGE='%s'\n", paths.clock.c_str());
    std::printf("export HX_MAC_AUDIO_SERVER='%s'\n", paths.server.c_str());
    return 0;
}

// Ends the processes "up" started, whether or not the sound server answered its "down": each is
// asked to end, and one still there after the start limit is killed.
bool Down(const Paths& paths, bool answered) {
    std::ifstream in(paths.pids);
    long broker = 0, audio = 0;
    if (!(in >> broker >> audio) || broker <= 1 || audio <= 1) {
        if (!answered)
            std::fprintf(stderr, "hx70-mac-sim: no processes of %s are known\n",
                         paths.root.c_str());
        return answered;
    }
    const pid_t pids[] = {pid_t(audio), pid_t(broker)};
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (pid_t pid : pids) {
        while (!Ended(pid) && WithinStartLimit(start)) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (!Ended(pid))
            ::kill(pid, SIGKILL);
    }
    ::unlink(paths.pids.c_str());
    if (!answered)
        std::printf("the processes of %s are ended\n", paths.root.c_str());
    return true;
}

// Asks every program of the Mac the broker lists (the applications, the players) to quit, as a
// shutdown does, while the sound server and the broker still serve them; one still there after
// the start limit is killed. The broker, the sound server and this program are left.
void QuitPrograms(const Paths& paths) {
    long broker = 0, audio = 0;
    {
        std::ifstream in(paths.pids);
        in >> broker >> audio;
    }
    if (broker <= 1 || Ended(pid_t(broker)))
        return;
    setenv("HX_MAC_BROKER", paths.broker.c_str(), 1);
    NSRef<NSArray> apps = NSWorkspace::sharedWorkspace()->runningApplications();
    std::vector<pid_t> asked;
    for (const auto& object : *apps) {
        auto* app = NSDynamicCast<NSRunningApplication>(object.get());
        if (!app)
            continue;
        const pid_t pid = pid_t(app->processIdentifier());
        if (pid <= 1 || pid == ::getpid() || pid == pid_t(broker) || pid == pid_t(audio))
            continue;
        const_cast<NSRunningApplication*>(app)->terminate();
        asked.push_back(pid);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (pid_t pid : asked) {
        while (!Ended(pid) && WithinStartLimit(start)) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (!Ended(pid))
            ::kill(pid, SIGKILL);
    }
}

int Ctl(const std::string& root, int argc, char** argv) {
    if (argc == 0)
        return Usage();
    Paths paths;
    if (!RootPaths(root, &paths)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is not a usable sandbox root\n", root.c_str());
        return 1;
    }
    std::string command;
    for (int i = 0; i < argc; ++i) {
        if (i)
            command += " ";
        command += argv[i];
    }
    if (command == "down")
        QuitPrograms(paths);
    const std::string answer = CoreAudioServer::HalControl(paths.server, command);
    std::printf("%s\n", answer.c_str());
    if (command == "down")
        return Down(paths, answer.rfind("ok", 0) == 0) ? 0 : 1;
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

// A setting changed as the control application changes it: a settings server of the root's
// Mac pushes the float value to every plug-in instance, then goes.
int SetSetting(const std::string& root, const char* idText, const char* valueText) {
    Paths paths;
    if (!RootPaths(root, &paths)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is not a usable sandbox root\n", root.c_str());
        return 1;
    }
    char* end = nullptr;
    const long id = std::strtol(idText, &end, 10);
    if (end == idText || *end != 0 || id < 0 || id >= 368)
        return Usage();
    const float value = std::strtof(valueText, &end);
    if (end == valueText || *end != 0 || !std::isfinite(value))
        return Usage();
    setenv("HX_MAC_BROKER", paths.broker.c_str(), 1);
    setenv("HX_MAC_ROOT", paths.root.c_str(), 1);
    // The Mac's clock stands still between steps: this short-lived server waits in real time.
    unsetenv("HX_MAC_CLOCK_PAGE");
    NSRunningApplication::RegisterWithBroker();
    // The players are alive: each is waited for however loaded the machine is.
    CHvSetDistributedServer::SetMessageTimeout(kStartLimitSeconds);
    NSRef<CHvSetServer> server = NSNew<CHvSetServer>();
    if (server->RegisterWithPrefix(NSSTR("tervelaudio")) != 0) {
        std::fprintf(stderr, "hx70-mac-sim: the settings server did not start\n");
        return 1;
    }
    const int32_t result = server->SetSetting_withFloatValue(int32_t(id), value);
    for (int i = 0; i < 10; ++i)
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
    server->Unregister();
    std::printf(result == 0 ? "ok\n" : "error %d\n", int(result));
    return result == 0 ? 0 : 1;
}

// Opens an application of the root's Mac as the Finder does: one already running is asked to
// reopen (its window comes forward), otherwise it starts with this program's environment.
int OpenApplication(const std::string& root, const char* path) {
    Paths paths;
    if (!RootPaths(root, &paths)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is not a usable sandbox root\n", root.c_str());
        return 1;
    }
    // The started application gets the Mac's environment; it runs on the machine's own time
    // unless the caller gave this program the stepped clock's page.
    setenv("HX_MAC_BROKER", paths.broker.c_str(), 1);
    setenv("HX_MAC_ROOT", paths.root.c_str(), 1);
    setenv("HX_MAC_AUDIO_SERVER", paths.server.c_str(), 1);
    BOOL reopened = NO;
    NSRef<NSRunningApplication> app = NSWorkspace::sharedWorkspace()->launchApplication(
        NSString::stringWithUTF8String(path), &reopened);
    if (!app) {
        std::fprintf(stderr, "hx70-mac-sim: %s is no application of %s, or it did not start\n",
                     path, paths.root.c_str());
        return 1;
    }
    const char* name = app->localizedName() ? app->localizedName()->UTF8String() : path;
    if (reopened)
        std::printf("%s runs already (process %d): asked to reopen\n", name,
                    app->processIdentifier());
    else
        std::printf("%s started (process %d)\n", name, app->processIdentifier());
    return 0;
}

int Apps(const std::string& root) {
    Paths paths;
    if (!RootPaths(root, &paths)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is not a usable sandbox root\n", root.c_str());
        return 1;
    }
    setenv("HX_MAC_BROKER", paths.broker.c_str(), 1);
    NSRef<NSArray> apps = NSWorkspace::sharedWorkspace()->runningApplications();
    if (!apps)
        return 1;
    for (const auto& object : *apps) {
        const auto* app = NSDynamicCast<NSRunningApplication>(object.get());
        if (app && app->localizedName())
            std::printf("%s\n", app->localizedName()->UTF8String());
    }
    return 0;
}

// One frame to an application's test channel (a 4-byte little-endian length and the request)
// and its answer. Until the channel's socket is there the application may still be starting,
// so the connection is tried again (until the start limit has passed); a socket that refuses
// the connection is one nobody listens on: its application was killed and left it behind.
int AppRequest(const std::string& root, const std::string& channel, int argc, char** argv) {
    std::string request;
    for (int i = 0; i < argc; ++i) {
        if (i)
            request += " ";
        request += argv[i];
    }
    if (request.empty() || request.size() > 4096)
        return Usage();
    Paths paths;
    std::string host;
    if (!RootPaths(root, &paths) || !MacSystem::SandboxSetRoot(paths.root) ||
        !MacSystem::SandboxMapPath(channel, host)) {
        std::fprintf(stderr, "hx70-mac-sim: %s is no channel of %s\n", channel.c_str(),
                     root.c_str());
        return 1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (host.size() >= sizeof address.sun_path)
        return 1;
    std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
    int fd = -1;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // A few refusals in a row: an application binds its socket a moment before it listens.
    int refusals = 0;
    constexpr int kRefusals = 4;
    while (WithinStartLimit(start) && refusals < kRefusals) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        refusals = errno == ECONNREFUSED ? refusals + 1 : 0;
        ::close(fd);
        fd = -1;
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    if (fd < 0 && refusals >= kRefusals) {
        std::fprintf(stderr,
                     "hx70-mac-sim: nothing listens on %s (its socket is left from an "
                     "application that ended)\n",
                     channel.c_str());
        return 1;
    }
    if (fd < 0) {
        std::fprintf(stderr, "hx70-mac-sim: nothing answers on %s\n", channel.c_str());
        return 1;
    }
    std::string frame = {char(request.size() & 0xff), char(request.size() >> 8), 0, 0};
    frame += request;
    std::string got;
    bool ok = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    while (ok && (got.size() < 4 || got.size() < 4 + (uint8_t(got[0]) | size_t(uint8_t(got[1])) << 8))) {
        char buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ok = n > 0;
        if (ok)
            got.append(buf, size_t(n));
    }
    ::close(fd);
    if (!ok) {
        std::fprintf(stderr, "hx70-mac-sim: the channel closed without an answer\n");
        return 1;
    }
    const std::string answer = got.substr(4);
    std::printf("%s\n", answer.c_str());
    return answer.rfind("ok", 0) == 0 ? 0 : 1;
}

int CheckSink(const std::string& sinkPath, const std::string& songPath, bool prefix,
              int32_t tolerance) {
    CoreAudioServer::HalWavData sink, song;
    std::string why;
    // The sink as the sound server wrote it; the song as every tool reads its input.
    if (!CoreAudioServer::HalReadWav(sinkPath, &sink, &why)) {
        std::fprintf(stderr, "hx70-mac-sim: %s: %s\n", sinkPath.c_str(), why.c_str());
        return 1;
    }
    if (!song_file::ReadSong(songPath, &song, &why)) {
        std::fprintf(stderr, "hx70-mac-sim: %s\n", why.c_str());
        return 1;
    }
    const size_t sinkFrames = sink.samples.size() / sink.channels;
    const size_t frames = prefix ? std::min(sinkFrames, song.samples.size() / song.channels)
                                 : song.samples.size() / song.channels;
    if (sinkFrames < frames || frames == 0) {
        std::fprintf(stderr, "hx70-mac-sim: the sink holds %zu frames, the song %zu\n", sinkFrames,
                     frames);
        return 1;
    }
    const double full = double(1u << (sink.bits - 1));
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < sink.channels; ++c) {
            const float played = c < song.channels ? song.samples[f * song.channels + c] : 0.0f;
            if (sink.isFloat) {
                // A float sink (a recorded input side) holds the samples as they were.
                if (sink.samples[f * sink.channels + c] != played) {
                    std::fprintf(stderr, "hx70-mac-sim: frame %zu channel %u differs\n", f, c);
                    return 1;
                }
                continue;
            }
            const int32_t expected =
                CoreAudioServer::CHalUsbAudioDriver::ToInteger(played, sink.bits);
            const int32_t got =
                int32_t(std::lround(double(sink.samples[f * sink.channels + c]) * full));
            if (std::abs(int64_t(expected) - int64_t(got)) > tolerance) {
                std::fprintf(stderr,
                             "hx70-mac-sim: frame %zu channel %u: the sink has %d, the song %d\n",
                             f, c, got, expected);
                return 1;
            }
        }
    }
    std::printf("the sink begins with the song's %zu frames\n", frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::strcmp(argv[1], "up") == 0)
        return Up(argv[2], argc - 3, argv + 3);
    if (argc >= 3 && std::strcmp(argv[1], "ctl") == 0)
        return Ctl(argv[2], argc - 3, argv + 3);
    if (argc >= 5 && std::strcmp(argv[1], "app") == 0)
        return AppRequest(argv[2], argv[3], argc - 4, argv + 4);
    if (argc == 4 && std::strcmp(argv[1], "open") == 0)
        return OpenApplication(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "apps") == 0)
        return Apps(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "set") == 0)
        return SetSetting(argv[2], argv[3], argv[4]);
    if (argc >= 4 && std::strcmp(argv[1], "check-sink") == 0) {
        bool prefix = false;
        long tolerance = 0;
        int i = 2;
        for (; i < argc - 2; ++i) {
            if (std::strcmp(argv[i], "--prefix") == 0) {
                prefix = true;
            } else if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc - 2) {
                char* end = nullptr;
                tolerance = std::strtol(argv[++i], &end, 10);
                if (end == argv[i] || *end != 0 || tolerance < 0 || tolerance > 65536)
                    return Usage();
            } else {
                return Usage();
            }
        }
        return CheckSink(argv[argc - 2], argv[argc - 1], prefix, int32_t(tolerance));
    }
    return Usage();
}
