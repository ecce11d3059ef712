/*
 * Runs the uninstaller's delegate against a throwaway directory tree that stands for the Mac's
 * file system. The fixture maps Mac paths into that tree, fills it with a small installation and
 * counts how often the application asks to exit. The tests then either launch the delegate or call
 * its script runner directly, and look at the files left on the host. The sandbox root, prompt
 * setting, exit hook and control application hooks are global, so set-up and tear-down must keep
 * them from leaking between tests.
 */
#include "mac/uninstaller/AppDelegate.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/mac/system/Sandbox.h"

namespace {

// lstat doesn't follow links, so a dangling symbolic link still counts as present.
bool Exists(const std::string& host) {
    struct stat st;
    return lstat(host.c_str(), &st) == 0;
}

// A sandbox root holding an installation and the files the deliverables write.
class UninstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, hence a writable array and not a string
        // constant.
        char dir[] = "/tmp/hx-uninstall-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_root = dir;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        // Must come after the root is set, because Write maps its paths through the sandbox.
        Install();
        // Set for each test, since the cancelled prompt test turns it off.
        NSAppleScript::SetAdministratorPromptAllowed(true);
        // The hook holds a plain pointer into this fixture, so TearDown has to remove it before
        // the fixture is destroyed.
        int* exits = &m_exits;
        NSApplication::SetExitHook([exits] { ++*exits; });
    }
    void TearDown() override {
        // Back to the defaults: the hooks of the waiting test refer to its local variables, which
        // are gone by now.
        AppDelegate::SetControlApplicationHooks({});
        NSApplication::SetExitHook(nullptr);
        NSApplication::Reset();
        MacSystem::SandboxSetRoot("");
        std::string command = "rm -rf '" + m_root;
        command += "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    std::string Host(const std::string& macPath) const { return m_root + macPath; }
    void Write(const std::string& macPath) const {
        std::string host;
        ASSERT_TRUE(MacSystem::SandboxMapPath(macPath, host, MacSystem::kSandboxCreateParents));
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk when Write returns.
        std::ofstream(host) << "x";
    }
    void Install() const {
        Write("/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Info.plist");
        Write(
            "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/"
            "current_settings.hsx");
        Write("/Applications/TervelAudio.app/Contents/Resources/Music.hsx");
        Write("/Applications/TervelAudio_Uninstall.app/Contents/MacOS/TervelAudio_Uninstall");
        Write(MacSystem::SandboxHomeDirectory() +
              "/Library/Preferences/com.tervel.audio.TervelAudio.plist");
    }
    // True if even one of the four removed paths is left, so expecting false checks that they are
    // all gone.
    bool AnyInstalled() const {
        return Exists(Host("/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin")) ||
               Exists(Host("/Applications/TervelAudio.app")) ||
               Exists(Host("/Applications/TervelAudio_Uninstall.app")) ||
               Exists(Host(MacSystem::SandboxHomeDirectory() +
                           "/Library/Preferences/com.tervel.audio.TervelAudio.plist"));
    }
    std::string m_root;
    int m_exits = 0;
};

TEST(UninstallerScript, QuotesEachArgumentAndEscapesTheLiteral) {
    NSRef<NSArray> list = AppDelegate::RemovalList(NSSTR("/Users/Jo O'Neil"));
    NSRef<NSString> script = AppDelegate::AdministratorScript(NSSTR("rm -r"), list.get());
    // The quote in O'Neil becomes '\'' for the shell, then AppleScript doubles the backslash, and
    // the C++ literal doubles both again, which gives the four backslashes below.
    EXPECT_STREQ(
        script->UTF8String(),
        "do shell script \"rm -r '/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin' "
        "'/Applications/TervelAudio.app' '/Applications/TervelAudio_Uninstall.app' "
        "'/Users/Jo O'\\\\''Neil/Library/Preferences/com.tervel.audio.TervelAudio.plist'\" "
        "with administrator privileges");
    // The argument is a"b\c. Shell quoting leaves both special characters alone, and the
    // AppleScript layer puts a backslash before each.
    NSRef<NSArray> quote = NSArray::arrayWithObjects({NSSTR("a\"b\\c")});
    EXPECT_STREQ(AppDelegate::AdministratorScript(NSSTR("rm"), quote.get())->UTF8String(),
                 "do shell script \"rm 'a\\\"b\\\\c'\" with administrator privileges");
}

TEST_F(UninstallerTest, RemovesTheInstallationItsOwnBundleAndTheirFiles) {
    NSRef<AppDelegate> delegate = NSNew<AppDelegate>();
    delegate->applicationDidFinishLaunching(nullptr);
    EXPECT_TRUE(delegate->LastResult()) << delegate->LastErrorDescription()->UTF8String();
    EXPECT_FALSE(AnyInstalled());
    // The parent folders must survive, as other software keeps its files there.
    EXPECT_TRUE(Exists(Host("/Library/Audio/Plug-Ins/HAL")));
    EXPECT_TRUE(Exists(Host("/Applications")));
    EXPECT_EQ(m_exits, 1);
}

TEST_F(UninstallerTest, AHomeFolderWithSpacesAndQuotes) {
    // Spaces, a single quote and double quotes together exercise both quoting layers in a real
    // removal, not just in the script text.
    const std::string home = "/Users/Jo O'Neil \"x\"";
    Write(home + "/Library/Preferences/com.tervel.audio.TervelAudio.plist");
    NSRef<AppDelegate> delegate = NSNew<AppDelegate>();
    NSRef<NSString> output, error;
    NSRef<NSArray> list =
        AppDelegate::RemovalList(NSString::stringWithUTF8String(home.c_str()).get());
    // Success needs all four paths to exist, because a missing one makes the command fail; hence
    // the Write above for this home folder.
    EXPECT_TRUE(delegate->runProcessAsAdministrator_withArguments_output_errorDescription(
        NSSTR("rm -r"), list.get(), &output, &error));
    EXPECT_FALSE(Exists(Host(home + "/Library/Preferences/com.tervel.audio.TervelAudio.plist")));
    EXPECT_TRUE(Exists(Host(home + "/Library/Preferences")));
}

TEST_F(UninstallerTest, AMissingPathIsReportedAndTheOthersGo) {
    // Deletes the bundle straight on the host, bypassing the code under test, so that one listed
    // path is missing.
    std::string command = "rm -rf '" + Host("/Applications/TervelAudio.app");
    command += "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    NSRef<AppDelegate> delegate = NSNew<AppDelegate>();
    delegate->applicationDidFinishLaunching(nullptr);
    EXPECT_FALSE(delegate->LastResult());
    // The message names the Mac path, without the sandbox root in front.
    EXPECT_STREQ(delegate->LastErrorDescription()->UTF8String(),
                 "rm: /Applications/TervelAudio.app: No such file or directory");
    // The failure doesn't stop the removal: the paths listed after the missing one are gone too.
    EXPECT_FALSE(AnyInstalled());
    EXPECT_EQ(m_exits, 1);
}

TEST_F(UninstallerTest, ACancelledPromptRemovesNothing) {
    NSAppleScript::SetAdministratorPromptAllowed(false);
    NSRef<AppDelegate> delegate = NSNew<AppDelegate>();
    // Filled beforehand to show that a failed run leaves the caller's output as it was.
    NSRef<NSString> output = NSSTR("untouched");
    NSRef<NSString> error;
    NSRef<NSArray> list = AppDelegate::RemovalList(NSHomeDirectory().get());
    EXPECT_FALSE(delegate->runProcessAsAdministrator_withArguments_output_errorDescription(
        NSSTR("rm -r"), list.get(), &output, &error));
    EXPECT_STREQ(error->UTF8String(), "The administrator password is required to do this.");
    EXPECT_STREQ(output->UTF8String(), "untouched");
    // Second pass through the launch handler: the same refusal is stored in the delegate, and the
    // application still exits. The direct call above doesn't exit, so the count below is 1.
    delegate->applicationDidFinishLaunching(nullptr);
    EXPECT_STREQ(delegate->LastErrorDescription()->UTF8String(),
                 "The administrator password is required to do this.");
    EXPECT_TRUE(Exists(Host("/Applications/TervelAudio.app/Contents/Resources/Music.hsx")));
    EXPECT_TRUE(Exists(Host("/Applications/TervelAudio_Uninstall.app")));
    EXPECT_EQ(m_exits, 1);
}

// A control application that is still running when the uninstaller first looks and saves into
// the bundles as it ends: the removal waits for it, and nothing is left behind.
TEST_F(UninstallerTest, WaitsForTheControlApplicationToQuit) {
    const std::string settings =
        "/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/"
        "current_settings.hsx";
    const std::string preset = "/Applications/TervelAudio.app/Contents/Resources/Music.hsx";
    // These counters are captured by reference and outlive the launch call, which uses the hooks
    // synchronously.
    int asked = 0, looked = 0;
    AppDelegate::SetControlApplicationHooks({[] { return 4242; },
                                             [&](int pid) {
                                                 EXPECT_EQ(pid, 4242);
                                                 ++asked;
                                             },
                                             [&](int) {
                                                 // Seen running twice, then its last saves.
                                                 if (++looked < 3) {
                                                     return true;
                                                 }
                                                 // Written on the third look exactly, so a further
                                                 // look after the removal couldn't put the files
                                                 // back.
                                                 if (looked == 3) {
                                                     Write(settings);
                                                     Write(preset);
                                                 }
                                                 return false;
                                             }});
    NSRef<AppDelegate> delegate = NSNew<AppDelegate>();
    delegate->applicationDidFinishLaunching(nullptr);
    EXPECT_EQ(asked, 1);
    // Looks one and two answer true and cost about 20 ms each; the third ends the wait. More looks
    // are allowed, fewer would mean the wait was cut short.
    EXPECT_GE(looked, 3);
    EXPECT_TRUE(delegate->LastResult());
    // Write creates missing parent folders, so a removal that ran before the last saves would
    // leave files here.
    EXPECT_FALSE(AnyInstalled());
}

}  // namespace
