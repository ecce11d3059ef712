// The user-mode path resolver over the kernel stand-in's sandbox matching.
#include "platform/win32/kernel32/Win32Path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/wdk/Sandbox.h"
#include "platform/wdk/WideText.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace path_detail {

// Turns a Windows path name into a host path below the simulated drive's root. NormalizePath works
// on text alone and reduces the name to a list of components counted from the root of C:.
// ResolvePathFrom then walks that list through the host folders, one entry at a time, and checks
// that links stay inside the root. ResolvePath does the same from the process's current folder.
// Failures come back as Win32 error codes, and the resolved path is written only on success.
constexpr size_t kMaxPathChars = 32767;
constexpr size_t kMaxComponentChars = 255;

bool Separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool BadCharacter(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
           c == u'?' || c == u'*';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension.
bool DeviceName(std::u16string_view c) {
    // Cutting at the first dot makes "nul.tar.gz" a device as well; the loop below trims blanks,
    // so "con .txt" is one too.
    std::u16string up = Upcase(c.substr(0, c.find(u'.')));
    while (!up.empty() && up.back() == u' ')
        up.pop_back();
    if (up == u"CON" || up == u"PRN" || up == u"AUX" || up == u"NUL" || up == u"CONIN$" ||
        up == u"CONOUT$")
        return true;
    // The length test keeps COM10 an ordinary name, and the digit test COM0.
    return up.size() == 4 && (up.starts_with(u"COM") || up.starts_with(u"LPT")) &&
           up[3] >= u'1' && up[3] <= u'9';
}

bool DriveC(std::u16string_view s) {
    return s.size() >= 2 && (s[0] == u'C' || s[0] == u'c') && s[1] == u':';
}

bool DriveLetter(std::u16string_view s) {
    return s.size() >= 2 && s[1] == u':' &&
           ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z'));
}

// Appends the components of `text` to `out`, resolving "." and "..".
DWORD Append(std::u16string_view text, std::vector<std::u16string>* out) {
    while (!text.empty()) {
        size_t cut = 0;
        while (cut < text.size() && !Separator(text[cut]))
            ++cut;
        std::u16string_view c = text.substr(0, cut);
        // Takes the separator along with the component. Doubled separators then give empty
        // components, which are skipped.
        text.remove_prefix(cut < text.size() ? cut + 1 : cut);
        if (c.empty() || c == u".")
            continue;
        // Going up from the root stays at the root: "C:\..\a" is "C:\a". This is settled in the
        // text, before any link is looked at.
        if (c == u"..") {
            if (!out->empty())
                out->pop_back();
            continue;
        }
        // Windows drops trailing dots and spaces of a component.
        while (!c.empty() && (c.back() == u'.' || c.back() == u' '))
            c.remove_suffix(1);
        // A name of dots or blanks alone, such as "...", has nothing left and is skipped like ".".
        if (c.empty())
            continue;
        if (c.size() > kMaxComponentChars)
            return ERROR_INVALID_NAME;
        // Separators and the drive prefix are gone by now, so a colon found here is an error:
        // "a.txt:s" is refused.
        for (char16_t ch : c) {
            if (BadCharacter(ch))
                return ERROR_INVALID_NAME;
        }
        if (DeviceName(c))
            return ERROR_PATH_NOT_FOUND;
        out->emplace_back(c);
    }
    return ERROR_SUCCESS;
}

}  // namespace path_detail

using namespace path_detail;

DWORD NormalizePath(std::u16string_view name, std::u16string_view current,
                    std::vector<std::u16string>* components) {
    components->clear();
    if (name.empty() || name.size() > kMaxPathChars)
        return ERROR_PATH_NOT_FOUND;
    // "\\?\C:\..." is the long form of the same path; "\\.\" device and UNC names lead out of
    // the simulated computer's drive.
    if (name.size() >= 4 && Separator(name[0]) && Separator(name[1]) && name[2] == u'?' &&
        Separator(name[3]))
        name.remove_prefix(4);
    else if (name.size() >= 2 && Separator(name[0]) && Separator(name[1]))
        return ERROR_PATH_NOT_FOUND;
    if (DriveLetter(name)) {
        if (!DriveC(name))
            return ERROR_PATH_NOT_FOUND;
        name.remove_prefix(2);
        // "C:" alone leaves an empty name, to which nothing is appended, so it means the current
        // folder itself.
        if (name.empty() || !Separator(name[0])) {
            // "C:name" is relative to the current folder of drive C.
            DWORD e = NormalizePath(current, u"C:\\", components);
            if (e != ERROR_SUCCESS)
                return e;
            return Append(name, components);
        }
        return Append(name, components);
    }
    if (Separator(name[0]))
        return Append(name, components);  // the root of the current drive
    // An empty current folder counts as the root of the drive.
    if (!current.empty()) {
        if (!DriveC(current))
            return ERROR_PATH_NOT_FOUND;
        // Drops the "C:" and keeps the rest as components for the name to build on; a ".." in the
        // name can remove them again.
        DWORD e = Append(current.substr(2), components);
        if (e != ERROR_SUCCESS)
            return e;
    }
    return Append(name, components);
}

std::u16string JoinPath(const std::vector<std::u16string>& components) {
    std::u16string out = u"C:";
    for (const auto& c : components) {
        out += u'\\';
        out += c;
    }
    // The root alone ends in a separator, "C:\"; longer paths such as "C:\a\b" don't.
    if (components.empty())
        out += u'\\';
    return out;
}

DWORD ResolvePathFrom(std::u16string_view name, std::u16string_view current, ResolvedPath* out) {
    std::vector<std::u16string> components;
    DWORD e = NormalizePath(name, current, &components);
    if (e != ERROR_SUCCESS)
        return e;
    const std::string root = hx::wdk::CanonicalDriveRoot();
    if (root.empty())
        return ERROR_PATH_NOT_FOUND;
    ResolvedPath r;
    r.full = JoinPath(components);
    r.host = root;
    // The walk starts at the root, an existing folder. With no components these values are the
    // answer.
    r.exists = true;
    r.directory = true;
    r.root = components.empty();
    for (size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        std::string entry = hx::wdk::FindSandboxEntry(r.host, components[i]);
        // Only the last component may be missing, so that a caller can create it. Its host name is
        // then the caller's own spelling, converted to UTF-8.
        if (entry.empty()) {
            if (!last)
                return ERROR_PATH_NOT_FOUND;
            std::string host;
            if (!hx::wdk::Utf16ToUtf8(components[i], &host))
                return ERROR_INVALID_NAME;
            r.host += '/';
            r.host += host;
            r.exists = false;
            r.directory = false;
            break;
        }
        std::string path = r.host;
        path += '/';
        path += entry;
        struct stat st;
        // lstat looks at the link itself; stat would follow it before its target is checked.
        if (lstat(path.c_str(), &st) != 0)
            return ERROR_PATH_NOT_FOUND;
        if (S_ISLNK(st.st_mode)) {
            // A link is followed only while it stays inside the root.
            char buffer[PATH_MAX];
            // A link without a target reads as a missing file at the end of the path and as a
            // missing folder before that.
            if (!realpath(path.c_str(), buffer))
                return last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            // The test uses the fully resolved target, so a chain of links that ends outside the
            // root is refused too.
            if (!hx::wdk::SandboxInside(buffer, root))
                return ERROR_ACCESS_DENIED;
            // Later components are looked up in the link's real target.
            path = buffer;
            if (stat(path.c_str(), &st) != 0)
                return ERROR_PATH_NOT_FOUND;
        }
        // A file can't have entries below it: "a.txt\b" fails here when a.txt is a file.
        if (!last && !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
        r.host = path;
        r.directory = S_ISDIR(st.st_mode);
    }
    *out = std::move(r);
    return ERROR_SUCCESS;
}

DWORD ResolvePath(std::u16string_view name, ResolvedPath* out) {
    ProcessRecord* p = CurrentProcess();
    std::u16string current;
    {
        // The folder is copied under the lock, so another thread can change it meanwhile and no
        // lock is held during the disk lookups.
        std::lock_guard hold(p->lock);
        current = p->currentDirectory;
    }
    return ResolvePathFrom(name, current, out);
}

}  // namespace hx::win32
