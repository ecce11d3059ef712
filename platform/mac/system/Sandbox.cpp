/*
 * Translates Mac paths such as /Users/... into paths below one host folder, the root, and back
 * again. The root comes from the environment on first use or from SandboxSetRoot, and creating the
 * Mac's top folders goes with setting it. SandboxMapPath first cleans the path as text, then walks
 * it on the host's disk, resolving links itself so that each step can be compared with the root.
 * Paths outside the Mac's top folders pass through unchanged. Refusals come back as false with
 * errno set.
 */
#include "platform/mac/system/Sandbox.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace MacSystem {

namespace {

struct SandboxState {
    std::mutex lock;
    // True once the root is settled, by the environment or by SandboxSetRoot; the environment is
    // not consulted after that.
    bool read = false;
    std::string root;  // real path, no trailing '/'
};

void MakeTopFolders(const std::string& root);

SandboxState& Sandbox() {
    static SandboxState* state = new SandboxState;
    return *state;
}

// Gives the link-free name of an existing folder, or an empty string for anything else. The root
// must be link-free because Within compares plain text against paths whose links are already
// resolved.
std::string RealFolder(const std::string& folder) {
    char buf[PATH_MAX];
    if (folder.empty() || !realpath(folder.c_str(), buf)) {
        return {};
    }
    struct stat st{};
    if (::stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return {};
    }
    std::string r(buf);
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    return r;
}

std::string CurrentRoot() {
    SandboxState& s = Sandbox();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.read) {
        s.read = true;
        if (const char* env = std::getenv("HX_MAC_ROOT")) {
            s.root = RealFolder(env);
            MakeTopFolders(s.root);
        }
    }
    // Returns a copy made under the lock, so a caller works with one root throughout even if it is
    // replaced meanwhile.
    return s.root;
}

std::vector<std::string> SplitComponents(std::string_view path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) {
            j = path.size();
        }
        // Empty pieces are dropped, so "/Users//a/" gives Users and a.
        if (j > i) {
            parts.emplace_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return parts;
}

std::string UserNameFromEnvironment();

void MakeTopFolders(const std::string& root) {
    if (root.empty()) {
        return;
    }
    std::string user = "Users/";
    user += UserNameFromEnvironment();
    // Parents stand before their children, since mkdir makes one level at a time. Folders that
    // already exist make it fail, which is ignored.
    for (const std::string& sub : {std::string("Library"), std::string("Applications"),
                                   std::string("System"), std::string("Users"), user,
                                   std::string("private"), std::string("private/tmp"),
                                   std::string("private/var"), std::string("private/var/log")}) {
        std::string p = root;
        p.push_back('/');
        p.append(sub);
        ::mkdir(p.c_str(), 0755);
    }
}

// The character after the prefix must be a slash: with root /srv/mac, /srv/mac/Users is within,
// /srv/mac2 is not.
bool Within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

constexpr std::string_view kMacTops[] = {"Library", "Applications", "Users", "System", "private"};

bool IsMacTop(std::string_view name) {
    for (auto top : kMacTops) {
        if (name == top) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SandboxSetRoot(const std::string& hostFolder) {
    std::string real = hostFolder.empty() ? std::string() : RealFolder(hostFolder);
    // An empty argument clears the root, while a folder that does not resolve is an error and
    // leaves the old root in place.
    if (!hostFolder.empty() && real.empty()) {
        return false;
    }
    SandboxState& s = Sandbox();
    std::lock_guard<std::mutex> hold(s.lock);
    s.read = true;
    s.root = real;
    MakeTopFolders(real);
    return true;
}

bool SandboxRootSet() { return !CurrentRoot().empty(); }

std::string SandboxRoot() { return CurrentRoot(); }

// Decides by the first component alone, compared exactly: "//Users/a" is a Mac path, while
// "/usr/lib", "Users/a" and "/" are not.
bool SandboxIsMacPath(std::string_view path) {
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t i = path.find_first_not_of('/');
    if (i == std::string_view::npos) {
        return false;
    }
    size_t j = path.find('/', i);
    return IsMacTop(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
}

bool SandboxMapPath(std::string_view path, std::string& hostPath, unsigned flags) {
    if (!SandboxIsMacPath(path)) {
        hostPath.assign(path);
        return true;
    }
    std::string root = CurrentRoot();
    // A Mac path without a root fails as not found; passing it on would reach the host's own
    // folder of that name.
    if (root.empty()) {
        errno = ENOENT;
        return false;
    }
    // Lexical first: the path must stay below its Mac folder.
    std::vector<std::string> parts;
    for (auto& c : SplitComponents(path)) {
        if (c == ".") {
            continue;
        }
        if (c == "..") {
            // The first component may not be popped: "/Users/a/../b" becomes /Users/b, but
            // "/Users/../private" is refused even though it names another Mac folder.
            if (parts.size() <= 1) {
                errno = ENOENT;
                return false;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(c));
    }
    // Then walk the host folders, following symbolic links only while they stay in the root.
    std::string resolved = root;
    // A stack with the next component at the back, so that the parts of a link's target can be put
    // in front of what remains.
    std::vector<std::string> pending(parts.rbegin(), parts.rend());
    int links = 0;
    // Set once a folder on the way is not found. Nothing below it can be a link, so the rest is
    // appended unchecked by lstat, which lets paths that do not exist yet be mapped.
    bool missing = false;
    while (!pending.empty()) {
        std::string c;
        c.swap(pending.back());
        pending.pop_back();
        if (c == ".") {
            continue;
        }
        // The text pass removed the path's own "..", so one met here comes from a link's target.
        if (c == "..") {
            size_t slash = resolved.rfind('/');
            resolved.resize(slash == 0 ? 1 : slash);
            // Checked at each step: a target that leaves the root is refused even if its later
            // parts would lead back in.
            if (!Within(resolved, root)) {
                errno = ENOENT;
                return false;
            }
            continue;
        }
        std::string next = resolved;
        if (next.empty() || next.back() != '/') {
            next.push_back('/');
        }
        next.append(c);
        struct stat st{};
        bool last = pending.empty();
        if (!missing && !(last && (flags & kSandboxNoFollowLast)) &&
            ::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Links that point at each other would keep the walk going forever; the 33rd link ends
            // it.
            if (++links > 32) {
                errno = ELOOP;
                return false;
            }
            char target[PATH_MAX];
            ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                errno = ENOENT;
                return false;
            }
            // readlink does not end the text with a null, so its length has to come from n.
            std::string_view t(target, static_cast<size_t>(n));
            if (t[0] == '/') {
                resolved.resize(1);  // the host's "/": resolved always starts with it
            }
            auto sub = SplitComponents(t);
            // Pushed in reverse to come off in reading order. With /Users/a/link/f and link
            // pointing to "../b", resolved is still the folder a; the walk goes up to Users, then
            // b, then f.
            for (auto it = sub.rbegin(); it != sub.rend(); ++it) {
                pending.push_back(*it);
            }
            continue;
        }
        if (!missing && !last && ::lstat(next.c_str(), &st) != 0) {
            missing = true;
        }
        resolved = std::move(next);
        if (!Within(resolved, root)) {
            errno = ENOENT;
            return false;
        }
    }
    if (!Within(resolved, root)) {
        errno = ENOENT;
        return false;
    }
    // Makes the folders between the root and the last component, not that component itself. For
    // root /srv/mac and /srv/mac/Users/a/f.txt these are Users and Users/a.
    if (flags & kSandboxCreateParents) {
        size_t last = resolved.rfind('/');
        for (size_t at = resolved.find('/', root.size() + 1); at != std::string::npos && at <= last;
             at = resolved.find('/', at + 1)) {
            ::mkdir(resolved.substr(0, at).c_str(), 0755);
        }
    }
    hostPath = std::move(resolved);
    return true;
}

bool SandboxMacPathForHost(const std::string& hostPath, std::string& macPath) {
    std::string root = CurrentRoot();
    if (root.empty()) {
        return false;
    }
    char buf[PATH_MAX];
    // realpath fails for a file that does not exist yet; the path is then compared as given and
    // matches only if it is spelled with the resolved root.
    std::string real = realpath(hostPath.c_str(), buf) ? std::string(buf) : hostPath;
    if (!Within(real, root) || real == root) {
        return false;
    }
    // The cut keeps the slash after the root: /srv/mac/Users/a gives /Users/a. It is stored before
    // the last test, so only the return value tells whether it is a Mac path.
    macPath = real.substr(root.size());
    return SandboxIsMacPath(macPath);
}

std::string SandboxUserName() { return UserNameFromEnvironment(); }

namespace {
std::string UserNameFromEnvironment() {
    const char* v = std::getenv("HX_MAC_USER");
    std::string name = v && *v ? v : "user";
    // The name becomes one folder below Users, in MakeTopFolders and in the home directory. A
    // slash or a dot name would lead elsewhere, so it falls back to the default, as an unset or
    // empty variable does.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        name = "user";
    }
    return name;
}
}  // namespace

std::string SandboxHomeDirectory() {
    std::string home = "/Users/";
    home += SandboxUserName();
    return home;
}

}  // namespace MacSystem
