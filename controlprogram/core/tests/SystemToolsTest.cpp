/*
 * Checks how the system tools judge the Windows version and which programs they launch for it. A
 * test sets the simulated system's version, calls the tool and compares the returned code or the
 * launches the simulated shell recorded. The launch tests need the shell started first, and they
 * restart it between rounds so that each round counts only its own launches.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hxuser.h>
#include <shellapi.h>

#include "controlprogram/core/SystemTools.h"
#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"

namespace {

using hx::test::Narrow;

// The shell is stopped here rather than in the test bodies because a failed ASSERT leaves a body
// early, while TearDown still runs. It also runs after the tests that never start the shell.
class SystemToolsTest : public CoreTest {
protected:
    void TearDown() override {
        HxShellStop();
        CoreTest::TearDown();
    }
};

// The platform belongs to the key as much as the numbers do: 4.0 gives code 0 on the Windows
// platform and 4 on NT.
struct VersionCase {
    DWORD major, minor, platform;
    std::u16string servicePack;
    int code;
};

TEST_F(SystemToolsTest, VersionCodeTable) {
    const VersionCase cases[] = {
        {4, 0, VER_PLATFORM_WIN32_WINDOWS, u"", 0},
        {4, 10, VER_PLATFORM_WIN32_WINDOWS, u"", 1},
        {4, 10, VER_PLATFORM_WIN32_WINDOWS, u" A ", 2},
        {4, 10, VER_PLATFORM_WIN32_WINDOWS, u"A", 1},  // the second character decides
        {4, 90, VER_PLATFORM_WIN32_WINDOWS, u"", 3},
        {4, 20, VER_PLATFORM_WIN32_WINDOWS, u"", 20},
        {4, 0, VER_PLATFORM_WIN32_NT, u"", 4},
        {5, 0, VER_PLATFORM_WIN32_NT, u"", 5},
        {5, 1, VER_PLATFORM_WIN32_NT, u"Service Pack 3", 6},
        {5, 2, VER_PLATFORM_WIN32_NT, u"", 6},
        {6, 0, VER_PLATFORM_WIN32_NT, u"", 7},
        {6, 1, VER_PLATFORM_WIN32_NT, u"Service Pack 1", 9},
        {6, 2, VER_PLATFORM_WIN32_NT, u"", 10},
        {6, 3, VER_PLATFORM_WIN32_NT, u"", 11},   // reported as 6.2
        {10, 0, VER_PLATFORM_WIN32_NT, u"", 12},  // reported as 6.2
        {3, 1, 0 /* Win32s */, u"", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " on " << c.platform
                                        << " '" << Narrow(c.servicePack) << "'");
        // The build is 9200 in every row, so the codes can differ only through version, platform
        // and service pack.
        HxSetSystemVersion(c.major, c.minor, 9200, c.platform, c.servicePack);
        EXPECT_EQ(GetWindowsVersionCode(), c.code);
    }
}

TEST_F(SystemToolsTest, TrueVersionFromNtdll) {
    HxSetSystemVersion(10, 0, 19045);
    DWORD major = 0, minor = 0, build = 0;
    ASSERT_EQ(GetNtVersionNumbers(&major, &minor, &build), 1);
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(build, 19045u);  // the retail marks of the upper bits gone

    // An ntdll without the call: Windows 10 is then only the 6.2 it reports.
    HxSetBuiltinExport(u"ntdll.dll", "RtlGetNtVersionNumbers", nullptr);
    EXPECT_EQ(GetNtVersionNumbers(&major, &minor, &build), 0);
    // 7 is the code 6.0 has in the table above; with the call present, 10.0 gives 12 and 6.2 gives
    // 10.
    EXPECT_EQ(GetWindowsVersionCode(), 7);
}

TEST_F(SystemToolsTest, LaunchersByVersion) {
    HxShellStart();
    CVistaroApp app;
    // The 10.0 row's recorder path is this folder with "/SoundRecorder/Recorder.exe" appended,
    // which is why a backslash and a slash meet in the expected text.
    app.m_strProgramFolder = u"C:\\Program Files\\Vistaro\\";
    const struct {
        DWORD major, minor, platform;
        std::u16string mixer, recorder;
    } cases[] = {
        {5, 1, VER_PLATFORM_WIN32_NT, u"sndvol32.exe", u"sndrec32.exe"},
        {6, 0, VER_PLATFORM_WIN32_NT, u"sndvol.exe", u"SoundRecorder.exe"},
        {6, 3, VER_PLATFORM_WIN32_NT, u"sndvol.exe", u"SoundRecorder.exe"},
        {10, 0, VER_PLATFORM_WIN32_NT, u"sndvol.exe",
         u"C:\\Program Files\\Vistaro\\/SoundRecorder/Recorder.exe"},
        {4, 90, VER_PLATFORM_WIN32_WINDOWS, u"sndvol32.exe", u"sndrec32.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        // Without a restart the records of earlier rows would add up, and the count of three below
        // would fail from the second row on.
        HxShellStop();
        HxShellStart();
        HxSetSystemVersion(c.major, c.minor, 1000, c.platform);
        LaunchVolumeMixer();
        LaunchSoundRecorder();
        LaunchSoundControlPanel();
        const std::vector<HxShellExecuteRecord> runs = HxShellExecuted();
        // Must stop the test on a mismatch, since the lines below index the records in launch
        // order: mixer, recorder, control panel.
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0].file, c.mixer);
        EXPECT_EQ(runs[1].file, c.recorder);
        EXPECT_EQ(runs[2].file, u"control.exe");
        EXPECT_EQ(runs[2].parameters, u"mmsys.cpl");
        for (const auto& r : runs) {
            EXPECT_EQ(r.verb, u"");
            EXPECT_EQ(r.directory, u"");
            EXPECT_EQ(r.show, SW_SHOWNORMAL);
        }
    }
}

TEST_F(SystemToolsTest, MediaPlayerFallsBackToTheOlderPlayer) {
    HxShellStart();
    // Nothing answers "wmplayer.exe": the older player is tried.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(LaunchMediaPlayer()), ERROR_FILE_NOT_FOUND);
    auto runs = HxShellExecuted();
    // Both attempts are recorded although neither program is found, and the caller gets the
    // failure code.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].file, u"wmplayer.exe");
    EXPECT_EQ(runs[1].file, u"mplayer2.exe");

    HxShellStop();
    HxShellStart();
    HxRegisterKnownProgram(u"wmplayer.exe", [](const HxShellExecuteRecord&) {});
    // ShellExecute reports success with a value above 32, so 42 counts as started and the older
    // player is not tried.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(LaunchMediaPlayer()), 42);
    runs = HxShellExecuted();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].file, u"wmplayer.exe");
}

}  // namespace
