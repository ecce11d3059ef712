#include "tools/audiofile/Temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

// Removes `name` under the folder `at` (a file, a link or a whole folder; a link is not
// followed) with system calls and the stack only: the cleaner is a child forked from a threaded
// process, where another thread may have held the allocator's lock at the fork, so an allocation
// there could wait for ever. Folders deeper than a tool makes are left. True once it is gone.
bool RemoveTree(int at, const char* name, int depth) {
    if (unlinkat(at, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int folder = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    // Entries removed while the folder is read may move the rest: read it again from the start
    // until a pass removes nothing. A getdents64 record: inode (8 bytes), offset (8), record
    // length (2), type (1), then the name and its NUL.
    constexpr size_t kLengthAt = 16, kNameAt = 19;
    bool removed = depth < 32;
    while (removed) {
        removed = false;
        alignas(8) char entries[2048];
        lseek(folder, 0, SEEK_SET);
        long got;
        while ((got = syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0) {
            for (long offset = 0; offset + long(kNameAt) < got;) {
                unsigned short length = 0;
                std::memcpy(&length, entries + offset + kLengthAt, sizeof length);
                const char* entry = entries + offset + kNameAt;
                if (length == 0)
                    break;
                offset += length;
                if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0 &&
                    RemoveTree(folder, entry, depth + 1))
                    removed = true;
            }
        }
    }
    close(folder);
    return unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

void RemoveAll() {
    for (const std::string& path : Paths())
        RemoveTree(AT_FDCWD, path.c_str(), 0);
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
