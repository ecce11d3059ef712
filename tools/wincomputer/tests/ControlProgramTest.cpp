// The control program as a user meets it on the simulated computer: installed, started by its
// file name, its main window found through Win32, ended with the session.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <hxcoreaudio.h>
#include <hxuser.h>
#include <hxwin32.h>
#include <objbase.h>
#include <windows.h>

#include "platform/vendor/host/VendorHost.h"
#include "tools/wincomputer/WinComputer.h"
#include "tools/wincomputer/WinProgram.h"

namespace {

namespace fs = std::filesystem;

// 10 ms of the computer's clock; each returns once the program's threads wait again.
void Tick() { HxClockAdvance(10 * 10000); }

class ControlProgramTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hx-program-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        HxSetSandboxRoot(root_);
        ASSERT_EQ(computer_.Start(win_computer::EBuild::Legacy), STATUS_SUCCESS);
        port_ = computer_.Plug("uac1-generic");
        ASSERT_TRUE(win_computer::CComputer::DriverStarted(port_));
        ASSERT_TRUE(win_computer::InstallControlProgram());
        ASSERT_TRUE(HxInstallVendorLibraries(win_computer::kProgramFolder));
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HxAudioEndpointsSettle();
        HxShellStart();
    }
    void TearDown() override {
        HxShellStop();
        CoUninitialize();
        computer_.Stop();
        HxSetSandboxRoot("");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The program's visible top-level window titled `title`, waited for up to a minute of the
    // clock while the process runs.
    static HWND WaitForWindow(HANDLE process, const std::u16string& title) {
        const DWORD pid = HxProcessIdOf(process);
        for (int i = 0; i < 6000 && WaitForSingleObject(process, 0) == WAIT_TIMEOUT; ++i) {
            for (HWND w : HxTopLevelWindows(pid)) {
                WCHAR text[256] = {};
                GetWindowTextW(w, text, 256);
                if (IsWindowVisible(w) && title == text)
                    return w;
            }
            Tick();
        }
        return nullptr;
    }

    std::string root_;
    win_computer::CComputer computer_;
    ULONG port_ = 0;
};

TEST_F(ControlProgramTest, StartsByItsFileNameAndEndsWithTheSession) {
    HANDLE process =
        win_computer::StartProgram(win_computer::kProgramImage, u"/NoWelcome");
    ASSERT_NE(process, nullptr);
    const HWND main = WaitForWindow(process, u"Tervel Audio Center");
    ASSERT_NE(main, nullptr) << "no main window";
    DWORD owner = 0;
    GetWindowThreadProcessId(main, &owner);
    EXPECT_EQ(owner, HxProcessIdOf(process));
    // What the user sees of it, for a look.
    EXPECT_TRUE(HxWindowScreenshot(main, "control-program-image.png"));
    // The process runs the installed image by that name, whose folder is the program's.
    EXPECT_TRUE(fs::exists(fs::path(root_) / win_computer::kProgramFolder /
                           fs::path(std::u16string(win_computer::kProgramFile))));

    ASSERT_TRUE(win_computer::EndProgram(process, Tick, 6000));
    EXPECT_FALSE(IsWindow(main));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(code, DWORD(STILL_ACTIVE));
    CloseHandle(process);
}

// A second start while the program runs is a process of its own image copy: it finds the
// first's single-instance mutex and ends, leaving the first and its window as they were.
TEST_F(ControlProgramTest, ASecondStartEndsAndLeavesTheFirstRunning) {
    HANDLE first = win_computer::StartProgram(win_computer::kProgramImage, u"");
    ASSERT_NE(first, nullptr);
    const HWND main = WaitForWindow(first, u"Tervel Audio Center");
    ASSERT_NE(main, nullptr);
    HANDLE second = win_computer::StartProgram(win_computer::kProgramImage, u"");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(HxProcessIdOf(second), HxProcessIdOf(first));
    for (int i = 0; i < 6000 && WaitForSingleObject(second, 0) == WAIT_TIMEOUT; ++i)
        Tick();
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the second start runs on";
    CloseHandle(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(IsWindow(main));
    ASSERT_TRUE(win_computer::EndProgram(first, Tick, 6000));
    CloseHandle(first);
}

}  // namespace
