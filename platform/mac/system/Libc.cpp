// The layer's own calls go to the C library itself: this file sees the system's headers, not
// the Mac's wrappers.
#include "mac/Libc.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <string>

#include "platform/mac/system/Sandbox.h"

namespace {

// Maps a path or fails with errno set; a null path stays null (the C library answers it).
bool MapForCall(const char* path, std::string& host, unsigned flags = 0) {
    // Answered here, because SandboxMapPath takes a string_view, which cannot be built from a null
    // pointer.
    if (!path) {
        errno = EFAULT;
        return false;
    }
    // On failure errno is already set by the mapping, and the wrappers return their error value
    // without touching it.
    return MacSystem::SandboxMapPath(path, host, flags);
}

// For calls that act on a name itself: the mapping resolves the folders above it but leaves a link
// in last place unfollowed.
constexpr unsigned kKeepLast = MacSystem::kSandboxNoFollowLast;

}  // namespace

extern "C" {

FILE* MacSys_fopen(const char* path, const char* mode) {
    std::string host;
    return MapForCall(path, host) ? ::fopen(host.c_str(), mode) : nullptr;
}

FILE* MacSys_freopen(const char* path, const char* mode, FILE* stream) {
    // A null path asks the C library to change the mode of the open stream, so there is nothing to
    // map.
    if (!path) {
        return ::freopen(nullptr, mode, stream);
    }
    std::string host;
    return MapForCall(path, host) ? ::freopen(host.c_str(), mode, stream) : nullptr;
}

int MacSys_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    std::string host;
    // O_NOFOLLOW asks about the last component itself.
    if (!MapForCall(path, host, (flags & O_NOFOLLOW) ? kKeepLast : 0)) {
        return -1;
    }
    return ::open(host.c_str(), flags, mode);
}

int MacSys_stat(const char* path, struct stat* st) {
    std::string host;
    return MapForCall(path, host) ? ::stat(host.c_str(), st) : -1;
}

int MacSys_lstat(const char* path, struct stat* st) {
    std::string host;
    // Were the last link followed in the mapping, lstat would describe its target and could not
    // report a link.
    return MapForCall(path, host, kKeepLast) ? ::lstat(host.c_str(), st) : -1;
}

int MacSys_access(const char* path, int mode) {
    std::string host;
    return MapForCall(path, host) ? ::access(host.c_str(), mode) : -1;
}

int MacSys_mkdir(const char* path, mode_t mode) {
    std::string host;
    // An existing link by that name, even a dangling one, must make mkdir fail with EEXIST;
    // following it would create the folder at the link's target.
    return MapForCall(path, host, kKeepLast) ? ::mkdir(host.c_str(), mode) : -1;
}

DIR* MacSys_opendir(const char* path) {
    std::string host;
    return MapForCall(path, host) ? ::opendir(host.c_str()) : nullptr;
}

namespace {
// Atomic, so the hook can be set or cleared while another thread renames.
std::atomic<MacSys_RenameHook> g_renameHook{nullptr};
}

void MacSys_SetRenameHook(MacSys_RenameHook hook) {
    g_renameHook.store(hook);
}

int MacSys_rename(const char* from, const char* to) {
    std::string a, b;
    // Both paths are mapped before the hook or the rename runs, so a path that is refused leaves
    // everything untouched.
    if (!MapForCall(from, a, kKeepLast) || !MapForCall(to, b, kKeepLast)) {
        return -1;
    }
    // Loaded once, so the pointer tested is the pointer called. The hook gets host paths and runs
    // before the rename, whether or not that succeeds.
    if (MacSys_RenameHook hook = g_renameHook.load()) {
        hook(a.c_str(), b.c_str());
    }
    return ::rename(a.c_str(), b.c_str());
}

int MacSys_unlink(const char* path) {
    std::string host;
    // Removes the link, not the file it points to.
    return MapForCall(path, host, kKeepLast) ? ::unlink(host.c_str()) : -1;
}

int MacSys_remove(const char* path) {
    std::string host;
    return MapForCall(path, host, kKeepLast) ? ::remove(host.c_str()) : -1;
}

int MacSys_rmdir(const char* path) {
    std::string host;
    // A link to a folder stays a link here, so rmdir refuses it with ENOTDIR and the target folder
    // survives.
    return MapForCall(path, host, kKeepLast) ? ::rmdir(host.c_str()) : -1;
}

}  // extern "C"
