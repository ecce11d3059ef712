// Win32 paths of the simulated computer: the sandbox root stands for "C:\". "\" and "/" both
// separate, components match case-insensitively against the folders' real entries, "." and
// ".." are resolved and never leave the root; other drives, UNC names and device names fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace hx::win32 {

// The components below "C:\" that a name stands for, "." and ".." resolved (".." at the root
// stays there), from the current folder `current` ("C:\...\" form) for a relative name.
// ERROR_PATH_NOT_FOUND for other drives, UNC and device names and for an empty name;
// ERROR_INVALID_NAME for characters no Windows name may hold.
DWORD NormalizePath(std::u16string_view name, std::u16string_view current,
                    std::vector<std::u16string>* components);

struct ResolvedPath {
    std::string host;            // the host path of the entry, or of the one to create
    std::u16string full;         // "C:\..." as the caller spelt the components
    bool exists = false;         // false: the last component is missing (its folder exists)
    bool directory = false;
    bool root = false;           // the drive root itself
};

// Resolves in the sandbox from the calling process's current folder. ERROR_PATH_NOT_FOUND when
// a folder on the way is missing or no sandbox root is chosen; ERROR_ACCESS_DENIED for a link
// that leads out of the root.
DWORD ResolvePath(std::u16string_view name, ResolvedPath* out);
DWORD ResolvePathFrom(std::u16string_view name, std::u16string_view current, ResolvedPath* out);

std::u16string JoinPath(const std::vector<std::u16string>& components);  // "C:\a\b"

}  // namespace hx::win32
