#include "mac/settings/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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
