/*
 * Checks how Win32 names become paths, in two stages. NormalizePath works on text alone, turning a
 * name and a current directory into components or an error. ResolvePath goes on to the host's file
 * tree, where it matches names regardless of case and must not leave the simulated drive. Both are
 * driven by tables of names with the expected results.
 */
#include <windows.h>

#include "platform/win32/kernel32/Win32Path.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

using hx::win32::NormalizePath;

TEST(Win32Paths, NormalizeTable) {
    struct Case {
        const char16_t* name;
        const char16_t* current;
        DWORD error;
        const char16_t* full;  // JoinPath of the components
    } cases[] = {
        {u"C:\\Windows\\System32", u"C:\\", ERROR_SUCCESS, u"C:\\Windows\\System32"},
        {u"c:/windows/system32/", u"C:\\", ERROR_SUCCESS, u"C:\\windows\\system32"},
        {u"C:\\Windows\\.\\System32\\..\\Fonts", u"C:\\", ERROR_SUCCESS, u"C:\\Windows\\Fonts"},
        {u"C:\\..\\..\\etc\\passwd", u"C:\\", ERROR_SUCCESS, u"C:\\etc\\passwd"},
        {u"..\\..\\..\\x", u"C:\\A\\", ERROR_SUCCESS, u"C:\\x"},
        {u"sub\\file.txt", u"C:\\Program Files\\App\\", ERROR_SUCCESS,
         u"C:\\Program Files\\App\\sub\\file.txt"},
        {u"\\Windows", u"C:\\Program Files\\", ERROR_SUCCESS, u"C:\\Windows"},
        {u"\\\\?\\C:\\Windows", u"C:\\", ERROR_SUCCESS, u"C:\\Windows"},
        {u"C:\\a\\\\b//c", u"C:\\", ERROR_SUCCESS, u"C:\\a\\b\\c"},
        {u"C:\\name. . ", u"C:\\", ERROR_SUCCESS, u"C:\\name"},
        {u"D:\\Windows", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\\\server\\share\\x", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"//server/share", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\\\.\\PhysicalDrive0", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\Windows\\NUL", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"com1.txt", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\a<b", u"C:\\", ERROR_INVALID_NAME, nullptr},
        {u"C:\\a\\b:stream", u"C:\\", ERROR_INVALID_NAME, nullptr},
        {u"", u"C:\\", ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> components;
        EXPECT_EQ(NormalizePath(c.name, c.current, &components), c.error)
            << hx::test::Narrow(c.name);
        // Rows that expect an error have a null full path, and their components are not looked at.
        if (c.full) {
            EXPECT_EQ(hx::win32::JoinPath(components), c.full);
        }
    }
}

class Win32PathTest : public Win32Test {};

TEST_F(Win32PathTest, ResolvesCaseInsensitivelyAndNeverLeaves) {
    Write("Windows/System32/Drivers/Tervel.ini", "x");
    // A link inside the tree that points out of it: going through it must be denied, not followed.
    std::filesystem::create_directory_symlink("/tmp", Host("Windows/Escape"));
    struct Case {
        const char16_t* name;
        DWORD error;
        bool exists;
        // Relative to the simulated drive's root, with the case the host really uses.
        std::string host;
    } cases[] = {
        {u"C:\\WINDOWS\\system32\\drivers\\TERVEL.INI", ERROR_SUCCESS, true,
         "Windows/System32/Drivers/Tervel.ini"},
        {u"c:/windows/System32/../System32/./Drivers/tervel.ini", ERROR_SUCCESS, true,
         "Windows/System32/Drivers/Tervel.ini"},
        {u"C:\\Windows\\System32\\new.txt", ERROR_SUCCESS, false, "Windows/System32/new.txt"},
        {u"C:\\Windows\\Missing\\new.txt", ERROR_PATH_NOT_FOUND, false, ""},
        {u"C:\\Windows\\Escape\\x", ERROR_ACCESS_DENIED, false, ""},
        {u"C:\\..\\..\\Windows", ERROR_SUCCESS, true, "Windows"},
        {u"E:\\Windows", ERROR_PATH_NOT_FOUND, false, ""},
    };
    for (const Case& c : cases) {
        hx::win32::ResolvedPath r;
        ASSERT_EQ(hx::win32::ResolvePath(c.name, &r), c.error);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(r.exists, c.exists);
            // realpath resolves links in the test's own root, so that both sides are compared in
            // canonical form. It works only for files that exist and returns null otherwise, hence
            // the condition.
            char real[4096];
            std::string expected = c.exists ? std::string(realpath(Host(c.host).c_str(), real))
                                            : std::string();
            if (c.exists) {
                EXPECT_EQ(r.host, expected);
            } else {
                // A new file in an existing folder still resolves, so that it can be created;
                // having no real path yet, it is compared by its ending. A missing folder is an
                // error instead.
                EXPECT_TRUE(r.host.ends_with(c.host));
            }
        }
    }
}

}  // namespace
