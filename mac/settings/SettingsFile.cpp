#include "mac/settings/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace HalvionSettings {

namespace {

bool IsMacSystemPath(const char* path) {
    static const char* const kMacTops[] = {"/Library", "/Applications", "/System", "/Users",
                                           "/private"};
    for (const char* top : kMacTops) {
        const size_t length = std::strlen(top);
        if (std::strncmp(path, top, length) == 0 && (path[length] == '/' || path[length] == '\0')) {
            return true;
        }
    }
    return false;
}

bool ClimbsOut(const char* path) {
    for (const char* p = path; *p != '\0';) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            return true;
        }
        p = end;
    }
    return false;
}

}  // namespace

std::FILE* OpenSettingsFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    if (!IsMacSystemPath(path)) {
        return std::fopen(path, mode);
    }
    const char* root = std::getenv("HX_MAC_ROOT");
    if (root == nullptr || root[0] == '\0' || ClimbsOut(path)) {
        errno = ENOENT;
        return nullptr;
    }
    std::string hostPath(root);
    hostPath += path;
    return std::fopen(hostPath.c_str(), mode);
}

}  // namespace HalvionSettings
