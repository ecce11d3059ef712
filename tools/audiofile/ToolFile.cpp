/*
 * Reads a file in pieces into a string up to a limit, leaving the string empty on failure.
 */
#include "tools/audiofile/ToolFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadToolFile(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
    bytes->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        // The size held never exceeds `limit`, so the subtraction cannot wrap: with a limit of
        // 70000 and 65536 held, 4464 more bytes fit and 4465 are refused.
        if (n > limit - bytes->size()) {
            *error = path + ": larger than the " + std::to_string(limit) +
                     " bytes this tool reads from it";
            ok = false;
            break;
        }
        bytes->append(buffer, n);
    }
    if (ok && std::ferror(f)) {
        *error = path + ": cannot be read (" + std::strerror(errno) + ")";
        ok = false;
    }
    std::fclose(f);
    if (!ok)
        bytes->clear();
    return ok;
}
