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

constexpr size_t kMaxComponent = 255;

std::mutex& RootLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::string& RootFolder() {
    static std::string* root = new std::string;
    return *root;
}

// The root as the host spells it without links, so that prefix checks are exact.
std::string CanonicalRoot() {
    std::lock_guard<std::mutex> hold(RootLock());
    const std::string& root = RootFolder();
    if (root.empty())
        return {};
    char buffer[PATH_MAX];
    if (!realpath(root.c_str(), buffer))
        return {};
    return buffer;
}

bool Inside(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && NamesEqual(s.substr(0, prefix.size()), prefix);
}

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

// The folder's entry for the component: its exact spelling when present, else the first
// case-insensitive match in byte order. Empty when there is none.
std::string FindEntry(const std::string& folder, std::u16string_view component) {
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
        if (NamesEqual(wide, component) && (folded.empty() || name < folded))
            folded = name;
    }
    closedir(dir);
    return exact.empty() ? folded : exact;
}

}  // namespace

NTSTATUS ResolveSandboxPath(PCUNICODE_STRING name, const std::string& base, SandboxPath* out) {
    if (!name || (name->Length % 2) != 0 || name->Length > name->MaximumLength ||
        (!name->Buffer && name->Length))
        return STATUS_INVALID_PARAMETER;
    std::u16string_view text(name->Buffer ? name->Buffer : u"", name->Length / 2u);

    const std::string root = CanonicalRoot();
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
}

std::string HxSystemRoot() {
    std::lock_guard<std::mutex> hold(hx::wdk::RootLock());
    return hx::wdk::RootFolder();
}
