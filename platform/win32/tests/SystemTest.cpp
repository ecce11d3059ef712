/*
 * Checks what a Win32 program learns about its machine and gets from basic system services, from
 * version numbers to named objects. Tests that need a particular machine first set simulated
 * state, such as version, locale or clock, through the Hx calls, then read it back through the
 * ordinary API. The tests share no fields of their own, and each writes out its expected values.
 * Where a failure is expected, GetLastError is read directly after the failing call, since a later
 * call could overwrite it.
 */
#include <dbghelp.h>
#include <objbase.h>
#include <rpc.h>
#include <strsafe.h>
#include <windows.h>
#include <wdk/hxmachine.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32SystemTest : public Win32Test {};

TEST_F(Win32SystemTest, VersionReporting) {
    // The first numbers are the true version, the last three what GetVersionExW admits to. From
    // 6.3 on the two part: 10.0.19045 is reported as 6.2.9200, as Windows does for programs that
    // declare no newer support. The 4.10 row packs its version into the build: 0x040A08AE is 4, 10
    // and 0x08AE, which is 2222.
    struct Case {
        DWORD major, minor, build, platform;
        const char16_t* servicePack;
        DWORD reportedMajor, reportedMinor, reportedBuild;
    } cases[] = {
        {5, 1, 2600, VER_PLATFORM_WIN32_NT, u"Service Pack 3", 5, 1, 2600},
        {6, 0, 6002, VER_PLATFORM_WIN32_NT, u"Service Pack 2", 6, 0, 6002},
        {6, 1, 7601, VER_PLATFORM_WIN32_NT, u"Service Pack 1", 6, 1, 7601},
        {6, 2, 9200, VER_PLATFORM_WIN32_NT, u"", 6, 2, 9200},
        {6, 3, 9600, VER_PLATFORM_WIN32_NT, u"", 6, 2, 9200},
        {10, 0, 19045, VER_PLATFORM_WIN32_NT, u"", 6, 2, 9200},
        {4, 0, 1381, VER_PLATFORM_WIN32_NT, u"Service Pack 6", 4, 0, 1381},
        {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, u" A ", 4, 10, 0x040A08AE},
    };
    for (const Case& c : cases) {
        HxSetSystemVersion(c.major, c.minor, c.build, c.platform, c.servicePack);
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        ASSERT_TRUE(GetVersionExW(&info));
        EXPECT_EQ(info.dwMajorVersion, c.reportedMajor) << c.major << "." << c.minor;
        EXPECT_EQ(info.dwMinorVersion, c.reportedMinor);
        EXPECT_EQ(info.dwBuildNumber, c.reportedBuild);
        EXPECT_EQ(info.dwPlatformId, c.platform);
        EXPECT_EQ(std::u16string(info.szCSDVersion), c.servicePack);
        // The longer record begins with the same fields as the short one, so the cast holds; the
        // size member tells the call which one it got.
        OSVERSIONINFOEXW ex{};
        ex.dwOSVersionInfoSize = sizeof ex;
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
        EXPECT_EQ(ex.dwMajorVersion, c.reportedMajor);
        // GetVersion puts the major number in the lowest byte and the minor in the next: 6.1 gives
        // a low word of 0x0106.
        EXPECT_EQ(LOBYTE(LOWORD(GetVersion())), c.reportedMajor);
        EXPECT_EQ(HIBYTE(LOWORD(GetVersion())), c.reportedMinor);

        HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
        typedef void (*VersionFn)(LPDWORD, LPDWORD, LPDWORD);
        // Looked up again for each row, because the export is expected only while an NT version is
        // set.
        auto numbers = reinterpret_cast<VersionFn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
        if (c.platform == VER_PLATFORM_WIN32_NT) {
            ASSERT_NE(numbers, nullptr);
            DWORD major, minor, build;
            numbers(&major, &minor, &build);
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
            // The top four bits are flags, not part of the number: build 7601 arrives as
            // 0xF0001DB1.
            EXPECT_EQ(build & 0x0FFFFFFF, c.build);
            EXPECT_EQ(build & 0xF0000000, 0xF0000000u);
            // Drivers on the same machine see the true version too.
            EXPECT_EQ(HxWindowsVersion(), (c.major << 24) | (c.minor << 16));
        } else {
            EXPECT_EQ(numbers, nullptr);  // Windows 9x has no such call
        }
        FreeLibrary(ntdll);
    }
    OSVERSIONINFOW wrong{};
    // 100 is the size of neither version record, so the call must refuse it.
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(&wrong));
    EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
    // Changing the system locale is expected to move the user's default too.
    HxSetSystemLocale(0x0407);
    EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
}

TEST_F(Win32SystemTest, EnvironmentExpansionKeepsToTheBuffer) {
    WCHAR buffer[64];
    // An unknown name stays as written, percent signs included. The count covers the terminator:
    // 34 characters and one more make 35.
    DWORD n = ExpandEnvironmentStringsW(u"%ProgramFiles%\\Tervel\\%unknown%x", buffer, 64);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\Tervel\\%unknown%x");
    EXPECT_EQ(n, 35u);
    WCHAR small[12];
    // The marks show any write past the end: the call is told of 10 elements, so the last two must
    // keep theirs.
    for (auto& c : small)
        c = u'#';
    n = ExpandEnvironmentStringsW(u"%APPDATA%\\x", small, 10);
    // On a short buffer the result is the size needed, terminator included, not the number of
    // characters written.
    EXPECT_EQ(n, 32u);
    EXPECT_EQ(small[10], u'#');
    EXPECT_EQ(small[11], u'#');
    // A successful read counts without the terminator, 10 for "C:\Windows"; the short buffer below
    // gets the needed size with it, 11. A result below the buffer size therefore means the value
    // was copied.
    EXPECT_EQ(GetEnvironmentVariableW(u"windir", buffer, 64), 10u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
    EXPECT_EQ(GetEnvironmentVariableW(u"SYSTEMROOT", buffer, 5), 11u);
    EXPECT_EQ(GetEnvironmentVariableW(u"NotSet", buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(Win32SystemTest, MemoryAndDebugOutput) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 16u);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 0);
    // A movable block's handle is not its address, so the memory is reached only through
    // GlobalLock.
    EXPECT_NE(static_cast<void*>(p), h);
    // FALSE here means the lock count fell to zero; only the last error tells that from a failure.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // GlobalFree returns null on success and the handle itself on failure, as the second call on
    // the same handle shows.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h);
    HLOCAL l = LocalAlloc(LPTR, 8);
    EXPECT_EQ(LocalFree(l), nullptr);

    HxDebugClear();
    OutputDebugStringW(u"Tervel: \u00E9vent\n");
    // The wide text is converted to the ANSI code page, where U+00E9 is the single byte E9.
    EXPECT_EQ(HxDebugOutput(), "Tervel: \xE9vent\n");
}

TEST_F(Win32SystemTest, GuidTextAndFolders) {
    GUID g;
    ASSERT_EQ(CLSIDFromString(u"{3d74c154-6823-418c-985f-fa3d78c97c61}", &g), S_OK);
    EXPECT_EQ(g, HX_GUID("3D74C154-6823-418C-985F-FA3D78C97C61"));
    // The text form has 38 characters, braces included, so 39 elements are the least that work;
    // with 38 the call returns 0.
    WCHAR text[39];
    EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{3D74C154-6823-418C-985F-FA3D78C97C61}");
    EXPECT_EQ(StringFromGUID2(g, text, 38), 0);
    // Three ways to be malformed: no braces, one digit too few, and a letter that is no
    // hexadecimal digit.
    EXPECT_EQ(CLSIDFromString(u"3D74C154-6823-418C-985F-FA3D78C97C61", &g), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{3D74C154-6823-418C-985F-FA3D78C97C6}", &g), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{3D74C154-6823-418C-985F-FA3D78C97CG1}", &g), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(u"{3D74C154-6823-418C-985F-FA3D78C97C61}", &g), S_OK);
    // UuidFromStringW takes a non-const string, hence the arrays, and has the opposite rule: bare
    // text passes, braces fail.
    WCHAR bare[] = u"3d74c154-6823-418c-985f-fa3d78c97c61";
    UUID u;
    EXPECT_EQ(UuidFromStringW(bare, &u), RPC_S_OK);
    EXPECT_EQ(u, g);
    WCHAR braced[] = u"{3d74c154-6823-418c-985f-fa3d78c97c61}";
    EXPECT_EQ(UuidFromStringW(braced, &u), RPC_S_INVALID_STRING_UUID);

    // Only what precedes the last backslash is created; "today.log" counts as a file name and is
    // left out.
    ASSERT_TRUE(MakeSureDirectoryPathExists("C:\\ProgramData\\Tervel\\Logs\\today.log"));
    EXPECT_TRUE(std::filesystem::is_directory(Host("ProgramData/Tervel/Logs")));
    EXPECT_FALSE(std::filesystem::exists(Host("ProgramData/Tervel/Logs/today.log")));
    EXPECT_TRUE(MakeSureDirectoryPathExists("C:\\ProgramData\\Tervel\\"));
    EXPECT_FALSE(MakeSureDirectoryPathExists("Z:\\x\\"));
}

}  // namespace

namespace {

TEST_F(Win32SystemTest, TimeFromTheClock) {
    // 2026-12-15 18:30:05.250 UTC, a Tuesday.
    SYSTEMTIME st{2026, 12, 0, 15, 18, 30, 5, 250};
    FILETIME ft;
    // The day of the week is ignored on input and was given as 0, so the 2 expected later is
    // worked out from the date.
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    HxClockSetSystemTime(LONGLONG((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime));
    // With the clock held still, the milliseconds can be compared exactly.
    HxClockSetManual(true);
    SYSTEMTIME now;
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2026);
    EXPECT_EQ(now.wMonth, 12);
    EXPECT_EQ(now.wDay, 15);
    EXPECT_EQ(now.wDayOfWeek, 2);
    // Equal to the UTC hour, so this holds only while the simulated local time has no offset.
    EXPECT_EQ(now.wHour, 18);
    EXPECT_EQ(now.wMinute, 30);
    EXPECT_EQ(now.wSecond, 5);
    EXPECT_EQ(now.wMilliseconds, 250);
    SYSTEMTIME leap{2024, 2, 0, 29, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&leap, &ft));
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &now));
    EXPECT_EQ(now.wMonth, 2);
    EXPECT_EQ(now.wDay, 29);
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    HxClockAdvance(f.QuadPart / 1000 * 5);  // 5 ms
    QueryPerformanceCounter(&b);
    // Exact because nothing but HxClockAdvance moves the clock, and both sides use the same
    // rounded tick count.
    EXPECT_EQ(b.QuadPart - a.QuadPart, f.QuadPart / 1000 * 5);
}

TEST_F(Win32SystemTest, RelativeNamesFollowTheCurrentFolder) {
    Write("Program Files/App/Skin/main.qvl", "layout");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Program Files\\App"));
    WCHAR folder[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, folder), 20u);
    EXPECT_EQ(std::u16string(folder), u"C:\\Program Files\\App");
    EXPECT_NE(GetFileAttributesW(u"skin\\MAIN.qvl"), INVALID_FILE_ATTRIBUTES);
    WCHAR full[MAX_PATH];
    LPWSTR part = nullptr;
    // The ".." is resolved in the text, giving 34 characters without the terminator; part points
    // into full, not to a copy.
    ASSERT_EQ(GetFullPathNameW(u"Skin\\..\\Skin\\main.qvl", MAX_PATH, full, &part), 34u);
    EXPECT_EQ(std::u16string(full), u"C:\\Program Files\\App\\Skin\\main.qvl");
    EXPECT_EQ(std::u16string(part), u"main.qvl");
    // TRUE forbids overwriting, so the same copy succeeds once and then fails.
    ASSERT_TRUE(CopyFileW(u"Skin\\main.qvl", u"C:\\ProgramData\\copy.qvl", TRUE));
    EXPECT_EQ(Read("ProgramData/copy.qvl"), "layout");
    EXPECT_FALSE(CopyFileW(u"Skin\\main.qvl", u"C:\\ProgramData\\copy.qvl", TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Nowhere"));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
}

TEST_F(Win32SystemTest, NamedObjectsOfOneNamespace) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"HxShared");
    ASSERT_NE(e, nullptr);
    // Events, mutexes and semaphores share one set of names, so a name held by an event cannot be
    // given to a mutex.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"HxShared"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"HxShared"), nullptr);
    HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, u"HxShared");
    ASSERT_NE(again, nullptr);
    SetEvent(e);
    // Set through one handle and seen through the other: both refer to one object. The zero
    // timeout only tests the state.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    CloseHandle(again);
    CloseHandle(e);
    // The name lasts only as long as a handle is open, and both are closed by now.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"HxShared"), nullptr);

    // The count starts at 1 of at most 2: one wait takes it to 0, the next times out, releasing 2
    // fills it, and one more would pass the maximum and fails.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), DWORD(WAIT_TIMEOUT));
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    CloseHandle(s);
}

}  // namespace
