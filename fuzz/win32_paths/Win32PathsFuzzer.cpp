// The user-mode path resolver and the file calls over names built from fuzzed components
// (drive prefixes, UNC and device forms, ".", "..", both separators, characters no Windows name
// may hold, a link that leads out): no name may resolve outside the sandbox root, and nothing
// may be created beside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <hxwin32.h>
#include <windows.h>

#include "fuzz/common/FuzzSupport.h"
#include "platform/wdk/Sandbox.h"
#include "platform/win32/kernel32/Win32Path.h"

namespace {

// The folder that holds the sandbox root and the link's target; another entry directly in it
// counts as an escape.
std::string g_outer;
std::string g_root;

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

const char16_t* const kPrefixes[] = {u"C:\\", u"c:/", u"C:", u"\\", u"/", u"", u"\\\\?\\C:\\",
                                     u"\\\\.\\", u"\\\\server\\share\\", u"D:\\", u"..\\"};
// "Out" is the link LLVMFuzzerInitialize makes under Windows, so C:\Windows\Out\new.txt is a
// well-formed name that leads beside the root.
const char16_t* const kComponents[] = {u"Windows", u"WINDOWS", u"System32", u"..", u".", u"",
                                       u"Out", u"new.txt", u"NUL", u"a:b", u"x*", u"  . ",
                                       u"Program Files", u"\u00E9t\u00E9", u"...", u"COM1.txt"};

// Looks at direct entries and skips "outside", which belongs there; the contents of that folder
// need a test of their own.
size_t EntriesBesideRoot() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_outer))
        n += e.path().filename() != "root" && e.path().filename() != "outside" ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot outer;
    g_outer = outer.Path();
    g_root = g_outer + "/root";
    std::error_code ignored;
    // A leftover with one of these names would be counted by EntriesBesideRoot and fail the first
    // input.
    std::filesystem::remove_all(g_outer + "/System", ignored);
    std::filesystem::remove_all(g_outer + "/System32", ignored);
    std::filesystem::create_directories(g_root + "/Windows/System32");
    std::filesystem::create_directories(g_outer + "/outside");
    std::filesystem::create_directory_symlink(g_outer + "/outside", g_root + "/Windows/Out",
                                              ignored);
    HxSetSandboxRoot(g_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::u16string name = kPrefixes[in.ConsumeIntegralInRange<size_t>(0, std::size(kPrefixes) - 1)];
    const size_t parts = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < parts && in.remaining_bytes(); ++i) {
        if (in.ConsumeBool()) {
            name += kComponents[in.ConsumeIntegralInRange<size_t>(0, std::size(kComponents) - 1)];
        } else {
            const std::string raw = in.ConsumeRandomLengthString(12);
            // Two bytes make one UTF-16 unit, low byte first: 0x41 0x00 gives 'A'. An odd last
            // byte is dropped, so 5 bytes give two units.
            for (size_t j = 0; j + 1 < raw.size(); j += 2)
                name += char16_t(uint8_t(raw[j]) | (uint8_t(raw[j + 1]) << 8));
        }
        name += in.ConsumeBool() ? u'\\' : u'/';
    }
    if (in.ConsumeBool() && !name.empty())
        name.pop_back();
    // The resolver is given the whole string, the file calls a pointer that ends at the NUL;
    // without the cut they could work on different names.
    name = name.c_str();  // Win32 names end at their first NUL

    const std::string root = hx::wdk::CanonicalDriveRoot();
    std::vector<std::u16string> components;
    const DWORD normalized = hx::win32::NormalizePath(name, u"C:\\Windows\\", &components);
    if (normalized == ERROR_SUCCESS) {
        for (const auto& c : components) {
            if (c.empty() || c == u"." || c == u"..")
                Fail("a normalized name kept an empty, \".\" or \"..\" component");
        }
    }
    hx::win32::ResolvedPath path;
    // The host path is checked as it was built, then with links followed by realpath, since a path
    // that lies under the root by its text can still lead out through a link.
    if (hx::win32::ResolvePathFrom(name, u"C:\\Windows\\", &path) == ERROR_SUCCESS) {
        if (!hx::wdk::SandboxInside(path.host, root))
            Fail("a name resolved outside the sandbox root");
        if (path.exists) {
            char real[4096];
            if (realpath(path.host.c_str(), real) && !hx::wdk::SandboxInside(real, root))
                Fail("a name resolved to an entry outside the sandbox root");
        }
    }

    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            // CREATE_NEW fails on a file that exists, so the delete is for one this input made,
            // and the tree stays the same for the next. The handle shares nothing, and Windows
            // refuses to delete a file held that way, so it is closed first.
            HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                DeleteFileW(name.c_str());
            }
            break;
        }
        case 1:
            if (CreateDirectoryW(name.c_str(), nullptr))
                RemoveDirectoryW(name.c_str());
            break;
        case 2: {
            WIN32_FIND_DATAW found;
            HANDLE h = FindFirstFileW(name.c_str(), &found);
            if (h != INVALID_HANDLE_VALUE)
                FindClose(h);
            break;
        }
        default:
            GetFileAttributesW(name.c_str());
            break;
    }
    // A file made through the link lands in "outside", which EntriesBesideRoot leaves out, hence
    // the second test.
    if (EntriesBesideRoot() != 0 || !std::filesystem::is_empty(g_outer + "/outside"))
        Fail("something was made outside the sandbox root");
    return 0;
}
