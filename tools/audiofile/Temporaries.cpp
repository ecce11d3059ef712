#include "tools/audiofile/Temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace temporaries_detail {

// Never destroyed: a signal may arrive while the process's statics are being torn down.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<std::string>& Paths() {
    static auto* paths = new std::vector<std::string>;
    return *paths;
}

sigset_t g_Taken, g_Before;
std::atomic<bool> g_Cleaning{false};  // the child forked is the one that removes

void GiveBackInChild() {
    if (!g_Cleaning)
        pthread_sigmask(SIG_SETMASK, &g_Before, nullptr);
}

void RemoveAll() {
    for (const std::string& path : Paths()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

// The one thread the signals reach. The tool's other threads go on while it runs and may still
// make what it would remove (a folder's first file, a file registered a moment before it is
// made), so the removal waits for the tool's end: a child of this thread, the signals still
// blocked, removes what is registered once the tool is gone (its end closes the pipe's last
// writer), and the signal ends the tool as it would have (the shell sees the signal).
void Watch() {
    int signal = 0;
    while (sigwait(&g_Taken, &signal) != 0) {
    }
    Lock().lock();  // for good: nothing is registered or dropped any more
    int gone[2] = {-1, -1};
    pid_t cleaner = -1;
    if (!Paths().empty() && pipe2(gone, O_CLOEXEC) == 0) {
        g_Cleaning = true;
        cleaner = fork();
        if (cleaner == 0) {
            close(gone[1]);
            for (int fd = 0; fd <= 2; ++fd)
                close(fd);  // a reader of the tool's output does not wait for this one
            char byte;
            while (read(gone[0], &byte, 1) != 0 && errno == EINTR) {
            }
            RemoveAll();
            _exit(0);
        }
        close(gone[0]);
    }
    if (cleaner < 0)
        RemoveAll();  // no child: as near the end as this process can
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
}

}  // namespace temporaries_detail

void RemoveTemporariesOnSignals() {
    namespace d = temporaries_detail;
    static bool taken = false;
    if (taken)
        return;
    taken = true;
    sigemptyset(&d::g_Taken);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&d::g_Taken, s);
    pthread_sigmask(SIG_BLOCK, &d::g_Taken, &d::g_Before);
    // A child starts with the signals as a fresh process has them, whatever this one inherited.
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(&d::g_Before, s);
    pthread_atfork(nullptr, nullptr, d::GiveBackInChild);
    std::thread(d::Watch).detach();
}

void AddTemporary(const std::string& path) {
    namespace d = temporaries_detail;
    std::lock_guard<std::mutex> hold(d::Lock());
    d::Paths().push_back(path);
}

std::string MakeTemporaryFolder(const std::string& prefix) {
    namespace d = temporaries_detail;
    std::error_code noTemp;
    std::string path =
        (std::filesystem::temp_directory_path(noTemp) / (prefix + "-XXXXXX")).string();
    if (noTemp)
        return {};
    // Made and registered under the lock the watching thread takes: no signal falls between.
    std::lock_guard<std::mutex> hold(d::Lock());
    if (!mkdtemp(path.data()))
        return {};
    d::Paths().push_back(path);
    return path;
}

void DropTemporary(const std::string& path) {
    namespace d = temporaries_detail;
    std::lock_guard<std::mutex> hold(d::Lock());
    std::vector<std::string>& paths = d::Paths();
    const auto it = std::find(paths.begin(), paths.end(), path);
    if (it != paths.end())
        paths.erase(it);
}
