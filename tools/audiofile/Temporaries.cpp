#include "tools/audiofile/Temporaries.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

void GiveBackInChild() {
    pthread_sigmask(SIG_SETMASK, &g_Before, nullptr);
}

// The one thread the signals reach: it removes what is registered, then lets the signal end
// the process as it would have (the shell sees the signal, not an exit status).
void Watch() {
    int signal = 0;
    while (sigwait(&g_Taken, &signal) != 0) {
    }
    {
        std::lock_guard<std::mutex> hold(Lock());
        for (const std::string& path : Paths()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        Paths().clear();
    }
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
