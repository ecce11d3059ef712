/*
 * Starts real program files through CreateProcessW and judges them by one number, the exit code,
 * into which the test program packs what it saw. The fixture first lays out the images and a text
 * file that is none. Start then turns each attempt into an exit code or a marked error, so a table
 * of cases can compare both alike. The tests create the named event before a start and set it
 * after.
 */
#include <windows.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class Win32ProgramImageTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // The directories come first, since copy_file does not create missing parents.
        std::filesystem::create_directories(Host("Program Files/App"));
        std::filesystem::create_directories(Host("Windows/System32"));
        std::filesystem::copy_file(HX_WIN32_TEST_PROGRAM, Host("Program Files/App/Echo.exe"));
        std::filesystem::copy_file(HX_WIN32_TEST_PROGRAM, Host("Windows/System32/Echo.exe"));
        std::filesystem::copy_file(HX_WIN32_TEST_MODULE, Host("Program Files/App/NoEntry.exe"));
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a test tries to start it.
        std::ofstream(Host("Program Files/App/Text.exe")) << "not an image";
    }

    // Starts a program; its exit code once it ended, or the error of a refused start.
    static DWORD Start(LPCWSTR application, std::u16string line, HANDLE go,
                       STARTUPINFOW* startup = nullptr, LPVOID environment = nullptr) {
        PROCESS_INFORMATION pi{};
        // CreateProcessW takes a writable command line, so line is passed by value and its own
        // buffer is handed over. An empty line becomes null, which leaves the application name
        // alone to choose the image.
        if (!CreateProcessW(application, line.empty() ? nullptr : line.data(), nullptr, nullptr,
                            FALSE, 0, environment, nullptr, startup, &pi))
            return 0x80000000u | GetLastError();
        EXPECT_NE(pi.dwProcessId, 0u);
        EXPECT_NE(pi.dwThreadId, 0u);
        // The event is manual-reset, so after the first successful start it stays set for the
        // later cases.
        SetEvent(go);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }
};

// Builds the same value as Start does for a refused start. The top bit keeps errors apart from
// exit codes: ERROR_FILE_NOT_FOUND, 2, becomes 0x80000002.
constexpr DWORD Refused(DWORD error) { return 0x80000000u | error; }

// The image by its file name: as given, by a command line's first word (searched, ".exe"
// added), its arguments after the name, its show command; and the refusals.
TEST_F(Win32ProgramImageTest, StartsAnImageByItsFileName) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"HxTestProgramGo");
    STARTUPINFOW minimized{};
    minimized.cb = sizeof minimized;
    minimized.dwFlags = STARTF_USESHOWWINDOW;
    minimized.wShowWindow = SW_SHOWMINIMIZED;
    int bad = 0;
    // The codes add up by decimal places. "Echo alpha" shown minimized gives 1 + 10 + 2 * 100 + 5
    // * 10000 = 50211; without a STARTUPINFOW the show command is SW_SHOWDEFAULT, 10, so no
    // arguments give 1 + 10 + 1000 = 1011.
    const struct {
        LPCWSTR application;
        const char16_t* line;
        STARTUPINFOW* startup;
        LPVOID environment;
        DWORD code;
    } cases[] = {
        // start count 1, main module 10, show * 100, argument length * 10000
        {u"C:\\Program Files\\App\\Echo.exe", nullptr, nullptr, nullptr, 1011},
        {nullptr, u"\"C:\\Program Files\\App\\Echo.exe\"  alpha beta", nullptr, nullptr, 101011},
        {nullptr, u"Echo alpha", &minimized, nullptr, 50211},  // System32's, ".exe" added
        {u"C:\\Program Files\\App\\Echo.exe", u"Echo.exe x", nullptr, nullptr, 11011},
        {u"C:\\Program Files\\App\\Missing.exe", nullptr, nullptr, nullptr,
         Refused(ERROR_FILE_NOT_FOUND)},
        {nullptr, u"Missing alpha", nullptr, nullptr, Refused(ERROR_FILE_NOT_FOUND)},
        {u"C:\\Program Files\\App\\Text.exe", nullptr, nullptr, nullptr,
         Refused(ERROR_BAD_EXE_FORMAT)},
        {u"C:\\Program Files\\App\\NoEntry.exe", nullptr, nullptr, nullptr,
         Refused(ERROR_BAD_EXE_FORMAT)},
        {u"C:\\Program Files\\App\\Echo.exe", nullptr, nullptr, &bad,
         Refused(ERROR_INVALID_PARAMETER)},
        {nullptr, nullptr, nullptr, nullptr, Refused(ERROR_INVALID_PARAMETER)},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << row++);
        EXPECT_EQ(Start(c.application, c.line ? c.line : u"", go, c.startup, c.environment),
                  c.code);
    }
    CloseHandle(go);
}

// Two processes of one image at once: each its own globals, its own image path and the
// command line it was given.
TEST_F(Win32ProgramImageTest, TwoProcessesOfOneImageHaveTheirOwnGlobals) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"HxTestProgramGo");
    std::u16string lines[] = {u"\"C:\\Program Files\\App\\Echo.exe\" one",
                              u"\"C:\\Program Files\\App\\Echo.exe\" three"};
    PROCESS_INFORMATION pi[2]{};
    // Both are created before the event is set and before either is waited for.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(CreateProcessW(nullptr, lines[i].data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &pi[i]));
    EXPECT_NE(pi[0].dwProcessId, pi[1].dwProcessId);
    SetEvent(go);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(WaitForSingleObject(pi[i].hProcess, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(pi[i].hProcess, &code);
        // "one" gives 31011 and "three" 51011. The start count of 1 in both shows that neither
        // process counted in the other's globals.
        EXPECT_EQ(code, DWORD(1 + 10 + 100 * SW_SHOWDEFAULT + 10000 * (i ? 5 : 3)));
        CloseHandle(pi[i].hThread);
        CloseHandle(pi[i].hProcess);
    }
    CloseHandle(go);
}

}  // namespace
