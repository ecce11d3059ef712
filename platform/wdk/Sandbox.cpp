// The file sandbox: one host folder stands for the system root, and names are resolved in it
// component by component, matching case-insensitively as Windows does.
#include "platform/wdk/Sandbox.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include <wdk/hxkernel.h>

#include "platform/wdk/WideText.h"

namespace hx::wdk {
namespace {

// Counted in UTF-16 units, not in bytes of the host name.
constexpr size_t kMaxComponent = 255;

std::mutex& RootLock() {
    // Allocated once and not destroyed, so the lock stays usable while other static objects are
    // being torn down at exit.
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// The Windows folder ("\SystemRoot\") and the drive root ("C:\"), empty when not chosen.
std::string& RootFolder() {
    // The reference is to shared state, so it is used only while RootLock is held; readers take a
    // copy.
    static std::string* root = new std::string;
    return *root;
}
std::string& DriveFolder() {
    static std::string* drive = new std::string;
    return *drive;
}

// Resolves links and relative parts through realpath, which needs the folder to exist. An unset
// folder and a missing one both come back empty, so callers have a single case to test.
std::string Canonical(const std::string& folder) {
    if (folder.empty())
        return {};
    char buffer[PATH_MAX];
    if (!realpath(folder.c_str(), buffer))
        return {};
    return buffer;
}

// The root as the host spells it without links, so that prefix checks are exact.
std::string CanonicalRoot() {
    std::string root;
    {
        // The lock covers only the copy; the file system call in Canonical runs after it is
        // released.
        std::lock_guard<std::mutex> hold(RootLock());
        root = RootFolder();
    }
    return Canonical(root);
}

bool Inside(const std::string& path, const std::string& root) {
    return SandboxInside(path, root);
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

// Refusing "." and ".." keeps a name from moving up or standing still, and '/' is refused because
// the host would read it as a separator. The backslash is not tested, since the caller has already
// split the name there.
bool ValidComponent(std::u16string_view c) {
    if (c.empty() || c == u"." || c == u".." || c.size() > kMaxComponent)
        return false;
    for (char16_t ch : c) {
        if (ch < 0x20 || ch == '/' || ch == '<' || ch == '>' || ch == ':' || ch == '"' ||
            ch == '|' || ch == '?' || ch == '*')
            return false;
    }
    return true;
}

}  // namespace

std::string CanonicalDriveRoot() {
    std::string drive;
    {
        std::lock_guard<std::mutex> hold(RootLock());
        drive = DriveFolder();
    }
    return Canonical(drive);
}

// Compares text only, so both paths must be canonical. The root /a/b accepts /a/b and /a/b/c but
// not /a/bc, because the next character must be a slash. The root "/" is its own case, as it
// already ends in one.
bool SandboxInside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// Returns the entry's name as the host spells it, or an empty string when nothing matches or the
// folder can't be opened.
std::string FindSandboxEntry(const std::string& folder, std::u16string_view component) {
    // The name as written, when the folder holds it, is the answer the scan below would give
    // (an exact match wins over a case-folded one); only a name that differs in case needs the
    // scan.
    std::string direct;
    // The view is given its length of 2 so that the NUL is searched for as well: c_str() below
    // would cut the name at a NUL, and a slash would look in another folder.
    if (Utf16ToUtf8(component, &direct) && !direct.empty() && direct != "." && direct != ".." &&
        direct.find_first_of(std::string_view("/\0", 2)) == std::string::npos) {
        struct stat st;
        // lstat finds the entry itself, so a link counts as present even when its target is
        // missing.
        if (lstat((folder + '/' + direct).c_str(), &st) == 0)
            return direct;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    std::string exact, folded;
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::u16string wide;
        if (!Utf8ToUtf16(name, &wide))
            continue;  // no Windows name can reach it
        if (wide == component) {
            exact = name;
            break;
        }
        // Among several case variants the lowest in byte order wins, so the answer doesn't depend
        // on readdir order: with README and Readme present, "readme" gives README.
        if (NamesEqual(wide, component) && (folded.empty() || name < folded))
            folded = name;
    }
    closedir(dir);
    return exact.empty() ? folded : exact;
}

namespace {
std::string FindEntry(const std::string& folder, std::u16string_view component) {
    return FindSandboxEntry(folder, component);
}
}  // namespace

// Turns a Windows name into a host path: strip the prefix, check the components, then walk them on
// disk. An empty base means an absolute name; otherwise the name is relative to base. A missing
// last component still succeeds, with exists false, so callers must check that field. The output
// is written only on success.
NTSTATUS ResolveSandboxPath(PCUNICODE_STRING name, const std::string& base, SandboxPath* out) {
    if (!name || (name->Length % 2) != 0 || name->Length > name->MaximumLength ||
        (!name->Buffer && name->Length))
        return STATUS_INVALID_PARAMETER;
    std::u16string_view text(name->Buffer ? name->Buffer : u"", name->Length / 2u);

    std::string root = CanonicalRoot();
    if (root.empty())
        return STATUS_OBJECT_PATH_NOT_FOUND;

    std::string folder;
    if (base.empty()) {
        static constexpr std::u16string_view kPrefixes[] = {u"\\SystemRoot", u"\\??\\C:\\Windows"};
        bool matched = false;
        for (auto prefix : kPrefixes) {
            if (StartsWithNoCase(text, prefix) &&
                (text.size() == prefix.size() || text[prefix.size()] == '\\')) {
                text.remove_prefix(prefix.size());
                matched = true;
                break;
            }
        }
        // With a drive chosen, "\??\C:\" names the rest of it too.
        static constexpr std::u16string_view kDrive = u"\\??\\C:";
        if (!matched && StartsWithNoCase(text, kDrive) &&
            (text.size() == kDrive.size() || text[kDrive.size()] == '\\')) {
            std::string drive = CanonicalDriveRoot();
            if (!drive.empty()) {
                text.remove_prefix(kDrive.size());
                // The root changes with the folder, so links met below are checked against the
                // drive and not the Windows folder.
                root = drive;
                matched = true;
            }
        }
        if (!matched)
            return text.empty() || text[0] != '\\' ? STATUS_OBJECT_PATH_SYNTAX_BAD
                                                   : STATUS_OBJECT_PATH_NOT_FOUND;
        if (!text.empty())
            text.remove_prefix(1);  // the separator after the prefix
        folder = root;
    } else {
        if (!text.empty() && text[0] == '\\')
            return STATUS_OBJECT_PATH_SYNTAX_BAD;
        folder = base;
    }

    // The whole name is checked before any component is looked up. Two separators in a row give an
    // empty component, which ValidComponent refuses.
    std::vector<std::u16string_view> components;
    while (!text.empty()) {
        size_t cut = text.find(u'\\');
        std::u16string_view c = text.substr(0, cut);
        if (!ValidComponent(c))
            return STATUS_OBJECT_NAME_INVALID;
        components.push_back(c);
        if (cut == std::u16string_view::npos)
            break;
        text.remove_prefix(cut + 1);
        if (text.empty())
            return STATUS_OBJECT_NAME_INVALID;  // a trailing separator
    }

    SandboxPath result;
    result.host = folder;
    result.exists = true;
    result.directory = true;
    for (size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        std::string entry = FindEntry(result.host, components[i]);
        if (entry.empty()) {
            // Only the last component may be missing; its path is then built from the caller's
            // spelling, ready for the file to be created.
            if (!last)
                return STATUS_OBJECT_PATH_NOT_FOUND;
            std::string host;
            if (!Utf16ToUtf8(components[i], &host))
                return STATUS_OBJECT_NAME_INVALID;
            result.host += "/" + host;
            result.exists = false;
            result.directory = false;
            break;
        }
        std::string path = result.host + "/" + entry;
        struct stat st;
        // The entry was found a moment ago but can be gone by now, so this still has to be
        // checked.
        if (lstat(path.c_str(), &st) != 0)
            return STATUS_OBJECT_PATH_NOT_FOUND;
        if (S_ISLNK(st.st_mode)) {
            // A link is followed only while it stays inside the root.
            char buffer[PATH_MAX];
            if (!realpath(path.c_str(), buffer)) {
                return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
            }
            if (!Inside(buffer, root))
                return STATUS_ACCESS_DENIED;
            // The walk goes on from the link's real path, so later components are looked up in the
            // target folder, and stat now describes the target.
            path = buffer;
            if (stat(path.c_str(), &st) != 0)
                return STATUS_OBJECT_PATH_NOT_FOUND;
        }
        if (!last && !S_ISDIR(st.st_mode))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        result.host = path;
        result.directory = S_ISDIR(st.st_mode);
    }
    *out = std::move(result);
    return STATUS_SUCCESS;
}

}  // namespace hx::wdk

void HxSetSystemRoot(const std::string& hostFolder) {
    std::lock_guard<std::mutex> hold(hx::wdk::RootLock());
    hx::wdk::RootFolder() = hostFolder;
    hx::wdk::DriveFolder().clear();
}

// Selects a whole drive and derives the Windows folder from it. An empty argument clears both
// settings.
void HxSetSandboxRoot(const std::string& hostFolder) {
    std::string windows;
    if (!hostFolder.empty()) {
        // The seeded folders, unless the root has them already in another case.
        for (std::u16string_view seeded : {u"Windows", u"Program Files", u"ProgramData"}) {
            std::string entry = hx::wdk::FindSandboxEntry(hostFolder, seeded);
            if (entry.empty()) {
                hx::wdk::Utf16ToUtf8(seeded, &entry);
                mkdir((hostFolder + "/" + entry).c_str(), 0755);
            }
            // Uses the spelling found on disk, so an existing WINDOWS folder is taken as it is.
            if (seeded == u"Windows")
                windows = hostFolder + "/" + entry;
        }
    }
    // Taken only now, so that the folder lookups and mkdir calls above don't hold up other users
    // of the lock.
    std::lock_guard<std::mutex> hold(hx::wdk::RootLock());
    hx::wdk::RootFolder() = windows;
    hx::wdk::DriveFolder() = hostFolder;
}

// Returns a copy of the folder as it was set, not its canonical form; empty when no drive is
// chosen.
std::string HxSandboxRoot() {
    std::lock_guard<std::mutex> hold(hx::wdk::RootLock());
    return hx::wdk::DriveFolder();
}

std::string HxSystemRoot() {
    std::lock_guard<std::mutex> hold(hx::wdk::RootLock());
    return hx::wdk::RootFolder();
}
