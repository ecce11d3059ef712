/*
 * Splits and rebuilds profile paths as plain strings, and lists layout files from disk. The string
 * functions report an unusable path by an empty result instead of an error. CollectLayoutFiles
 * builds on them to find each layout's companion.
 */
#include "controlprogram/handlers/device/profile/ProfileFileNames.h"

#include <algorithm>

#include <windows.h>

namespace profile_file_names_detail {

constexpr size_t npos = std::u16string::npos;

size_t LastDot(const std::u16string& s) {
    return s.rfind(u'.');
}
size_t LastSlash(const std::u16string& s) {
    return s.rfind(u'\\');
}

}  // namespace profile_file_names_detail

using namespace profile_file_names_detail;

std::u16string JoinProfileId(const std::u16string& first, const std::u16string& second) {
    std::u16string out = first;
    out += u'_';
    out += second;
    return out;
}

std::u16string GetProfilePathFromLayout(const std::u16string& path) {
    const size_t dot = LastDot(path);
    if (path.empty() || dot == npos)
        return {};
    std::u16string out = path.substr(0, dot);
    out += u".profile";
    return out;
}

// In "C:\a.b\Movie" the last dot belongs to the folder, so slash > dot and there is no stem.
std::u16string GetFileStem(const std::u16string& path) {
    const size_t slash = LastSlash(path), dot = LastDot(path);
    if (slash == npos || dot == npos || slash > dot)
        return {};
    return path.substr(slash + 1, dot - slash - 1);
}

std::u16string GetFolderPath(const std::u16string& path) {
    const size_t slash = LastSlash(path);
    return slash == npos ? std::u16string() : path.substr(0, slash + 1);
}

// A path without a stem yields just ".profile".
std::u16string GetProfileFileName(const std::u16string& path) {
    std::u16string out = GetFileStem(path);
    out += u".profile";
    return out;
}

// "D:\Profile\Headset\Movie.qvl" gives "Movie*" in star form and "Headset_Movie" otherwise.
std::u16string GetProfileIdFromPath(const std::u16string& path, int starForm) {
    const size_t slash = LastSlash(path), dot = LastDot(path);
    if (slash == npos || dot == npos || slash > dot)
        return {};
    const std::u16string stem = path.substr(slash + 1, dot - slash - 1);
    if (starForm) {
        std::u16string out = stem;
        out += u'*';
        return out;
    }
    const std::u16string folder = path.substr(0, slash);
    const size_t cut = LastSlash(folder);
    // The folder name needs a backslash in front of it: "Headset\Movie.qvl" has no id in the
    // second form.
    if (cut == npos)
        return {};
    return JoinProfileId(folder.substr(cut + 1), stem);
}

// Existing entries stay in front, so the returned size is also the position of the first new
// entry. If nothing matches, the list is unchanged.
int CollectLayoutFiles(std::list<std::u16string>& list, const std::list<std::u16string>& exclusions,
                       const std::u16string& pattern, int requireProfile) {
    const int before = int(list.size());
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return before;
    const std::u16string folder = GetFolderPath(pattern);
    do {
        // The find data carries the bare file name, so the pattern's folder is put in front.
        std::u16string full = folder;
        full += data.cFileName;
        // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on.
        if (std::find(exclusions.begin(), exclusions.end(), full) != exclusions.end())
            continue;
        if (requireProfile) {
            WIN32_FIND_DATAW probeData{};
            HANDLE probe = FindFirstFileW(GetProfilePathFromLayout(full).c_str(), &probeData);
            if (probe == INVALID_HANDLE_VALUE)
                continue;
            // Each probe opens a search handle of its own, which has to be closed per file.
            FindClose(probe);
        }
        list.push_back(full);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return before;
}
