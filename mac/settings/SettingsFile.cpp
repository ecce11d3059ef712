#include "mac/settings/SettingsFile.h"

#include <cerrno>

#include "mac/Libc.h"

namespace HalvionSettings {

// Called by name: <cstdio> takes back the platform header's fopen macro.
std::FILE* OpenSettingsFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return MacSys_fopen(path, mode);
}

}  // namespace HalvionSettings
