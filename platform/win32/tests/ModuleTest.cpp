/*
 * Checks how modules are loaded, searched for exports and freed on the simulated computer. The
 * fixture copies the test DLL into the program's folder before each test. One test starts a
 * program that loads this DLL twice and reports the first failed step as its exit code. The other
 * works from the test itself on the built-in system modules, whose exports can be replaced and
 * restored.
 */
#include <windows.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32ModuleTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        std::filesystem::create_directories(Host("Program Files/App"));
        std::filesystem::copy_file(HX_WIN32_TEST_MODULE, Host("Program Files/App/HxTest.dll"));
    }
};

typedef int (*AddFn)(int, int);
typedef int (*CountFn)(int*);

TEST_F(Win32ModuleTest, LoadsTheProjectsModulesCountedPerProcess) {
    // The checks run inside the started program, so they report by return value: 0 for success, 2
    // to 11 for the failed step, and 100 plus the error code if the first load fails.
    HANDLE p = HxStartProgram(u"C:\\Program Files\\App\\App.exe", u"", []() -> DWORD {
        HMODULE a = LoadLibraryW(u"hxtest.DLL");  // found in the program's folder
        if (!a)
            return 100 + GetLastError();
        HMODULE b = LoadLibraryW(u"C:\\Program Files\\App\\HxTest.dll");
        if (a != b)
            return 2;
        auto add = reinterpret_cast<AddFn>(GetProcAddress(a, "HxTestAdd"));
        auto count = reinterpret_cast<CountFn>(GetProcAddress(a, "HxTestAttachCount"));
        if (!add || !count || add(2, 3) != 5)
            return 3;
        int detached = -1;
        if (count(&detached) != 1 || detached != 0)
            return 4;  // one attach for two loads
        if (GetProcAddress(a, "Missing") || GetLastError() != ERROR_PROC_NOT_FOUND)
            return 5;
        // A name pointer this small stands for an ordinal, here 1.
        if (GetProcAddress(a, reinterpret_cast<LPCSTR>(1)) || GetLastError() != ERROR_PROC_NOT_FOUND)
            return 6;  // no ordinals
        if (GetModuleHandleW(u"HXTEST") != a)
            return 7;
        WCHAR path[MAX_PATH];
        if (GetModuleFileNameW(a, path, MAX_PATH) == 0 ||
            lstrcmpiW(path, u"C:\\Program Files\\App\\HxTest.dll") != 0)
            return 8;
        // Two loads need two frees: the first leaves a count of one and the module stays findable,
        // the second removes it.
        if (!FreeLibrary(a) || GetModuleHandleW(u"HxTest.dll") != a)
            return 9;  // still loaded once
        if (!FreeLibrary(b) || GetModuleHandleW(u"HxTest.dll"))
            return 10;
        if (LoadLibraryW(u"C:\\Program Files\\App\\Missing.dll") ||
            GetLastError() != ERROR_MOD_NOT_FOUND)
            return 11;
        return 0;
    });
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(WaitForSingleObject(p, INFINITE), WAIT_OBJECT_0);
    // Starts as a failure, so that a failed GetExitCodeProcess cannot pass for success.
    DWORD code = 1;
    GetExitCodeProcess(p, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(p);
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, 126);
}

TEST_F(Win32ModuleTest, BuiltInSystemModulesHaveTablesOfExports) {
    HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    typedef void (*VersionFn)(LPDWORD, LPDWORD, LPDWORD);
    auto version = reinterpret_cast<VersionFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
    ASSERT_NE(version, nullptr);
    DWORD major = 0, minor = 0, build = 0;
    version(&major, &minor, &build);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);

    // A null export hides the function as if the module lacked it, until the reset brings the
    // built-in one back.
    HxSetBuiltinExport(u"ntdll.dll", "RtlGetNtVersionNumbers", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    HxResetBuiltinExports();
    EXPECT_NE(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"), nullptr);
    EXPECT_TRUE(FreeLibrary(ntdll));

    EXPECT_NE(LoadLibraryW(u"D3D9.DLL"), nullptr);
    // A name without an extension gets .dll added.
    HMODULE ole = LoadLibraryW(u"ole32");
    ASSERT_NE(ole, nullptr);
    EXPECT_NE(GetProcAddress(ole, "CLSIDFromString"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"nothere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

}  // namespace
