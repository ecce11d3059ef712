// The sandbox root of the simulated Mac: the Mac's absolute paths under /Library,
// /Applications, /Users, /System and /private live in one host folder that the host program or
// test chooses (HX_MAC_ROOT, or SandboxSetRoot). No mapped path leaves the root: a ".." that
// climbs out of it, or a symbolic link that points outside it, is refused with ENOENT; with no
// root set the Mac paths fail rather than reach the machine's own folders.
#pragma once

#include <string>
#include <string_view>

namespace MacSystem {

// Sets the root for this process (an existing folder; empty clears it). Also what a program
// reads from HX_MAC_ROOT at its first path call. The Mac's top folders (/Library,
// /Applications, /System, /Users/<user>, /private/tmp, /private/var/log) are made in it.
bool SandboxSetRoot(const std::string& hostFolder);
bool SandboxRootSet();
// The root's real host path, or empty.
std::string SandboxRoot();

// True when the path is one of the Mac's own absolute paths (the folders above).
bool SandboxIsMacPath(std::string_view path);

enum : unsigned {
    kSandboxCreateParents = 1,  // make the host folders above the mapped path
    kSandboxNoFollowLast = 2,   // the last component itself, not what a link there names
};

// Maps a path for a file call. Mac paths become host paths under the root; every other path
// is passed through unchanged. False (errno set, ENOENT for a refused path) when the path may
// not be used.
bool SandboxMapPath(std::string_view path, std::string& hostPath, unsigned flags = 0);

// The Mac path of a host path inside the root ("/Applications/X.app" for
// <root>/Applications/X.app); false for a host path outside it.
bool SandboxMacPathForHost(const std::string& hostPath, std::string& macPath);

// The simulated user (HX_MAC_USER, "user" by default) and the home folder "/Users/<name>".
std::string SandboxUserName();
std::string SandboxHomeDirectory();

}  // namespace MacSystem
