#include "mac/settings/SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mac/Libc.h"

namespace HalvionSettings {

namespace SettingsFile {

// Saves of one process (any thread) each get a name of their own.
std::atomic<unsigned> g_saveCount{0};

std::string TemporaryName(const std::string& path) {
    std::string name = path;
    name += ".saving-";
    name += std::to_string(static_cast<long>(::getpid()));
    name += '-';
    name += std::to_string(g_saveCount.fetch_add(1, std::memory_order_relaxed));
    return name;
}

// True for a process id that names no running process.
bool ProcessGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The saving process of `entry` when it is a new file of a save of `base` ("<base>.saving-
// <pid>-<n>"), or 0.
long SavingProcess(const char* entry, const std::string& base) {
    const std::string marker = base + ".saving-";
    if (std::strncmp(entry, marker.c_str(), marker.size()) != 0) {
        return 0;
    }
    const char* digits = entry + marker.size();
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(digits, &end, 10);
    if (errno != 0 || end == digits || *end != '-') {
        return 0;
    }
    return pid;
}

// A new file that is nobody's yet: an old one of the name (a save cut off) is taken away first,
// a link of the name is never followed.
std::FILE* CreateNew(const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = MacSys_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   0666);
        if (fd >= 0) {
            std::FILE* file = ::fdopen(fd, "wb");
            if (file == nullptr) {
                ::close(fd);
                MacSys_unlink(name.c_str());
            }
            return file;
        }
        if (errno != EEXIST || MacSys_unlink(name.c_str()) != 0) {
            break;
        }
    }
    return nullptr;
}

}  // namespace SettingsFile

void CSettingsFileSave::RemoveLeftovers(const char* path) {
    if (path == nullptr || *path == '\0') {
        return;
    }
    const std::string full = path;
    const size_t slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : full.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    if (base.empty()) {
        return;
    }
    const int saved = errno;
    DIR* dir = MacSys_opendir(folder.c_str());
    if (dir == nullptr) {
        errno = saved;
        return;
    }
    std::vector<std::string> gone;
    while (const ::dirent* entry = ::readdir(dir)) {
        if (SettingsFile::ProcessGone(SettingsFile::SavingProcess(entry->d_name, base))) {
            gone.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : gone) {
        MacSys_unlink((folder + name).c_str());
    }
    errno = saved;
}

// Called by name: <cstdio> takes back the platform header's fopen macro.
std::FILE* OpenSettingsFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return MacSys_fopen(path, mode);
}

CSettingsFileSave::~CSettingsFileSave() {
    Abandon();
}

void CSettingsFileSave::Abandon() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temporary.empty()) {
        MacSys_unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

std::FILE* CSettingsFileSave::Open(const char* path) {
    Abandon();
    if (path == nullptr || *path == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    m_path = path;
    RemoveLeftovers(path);
    struct ::stat info {};
    const bool exists = MacSys_lstat(path, &info) == 0;
    if (!exists || S_ISREG(info.st_mode)) {
        std::string temporary = SettingsFile::TemporaryName(m_path);
        m_file = SettingsFile::CreateNew(temporary);
        if (m_file != nullptr) {
            m_temporary = std::move(temporary);
            return m_file;
        }
    }
    m_file = OpenSettingsFile(path, "wb");
    return m_file;
}

bool CSettingsFileSave::Commit() {
    if (m_file == nullptr) {
        return false;
    }
    bool saved = std::fflush(m_file) == 0 && std::ferror(m_file) == 0;
    // On disk before the rename, so that a crash leaves the old file or the new one whole.
    if (saved && !m_temporary.empty() && ::fsync(::fileno(m_file)) != 0) {
        saved = false;
    }
    if (std::fclose(m_file) != 0) {
        saved = false;
    }
    m_file = nullptr;
    if (m_temporary.empty()) {
        return saved;
    }
    if (saved && MacSys_rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        saved = false;
    }
    if (!saved) {
        MacSys_unlink(m_temporary.c_str());
    }
    m_temporary.clear();
    return saved;
}

}  // namespace HalvionSettings
