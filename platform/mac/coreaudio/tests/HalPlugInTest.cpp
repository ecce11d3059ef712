/*
 * Builds a temporary sandbox root with three HAL plug-in bundles, loads them in the process and
 * checks that one factory ran and the other two bundles were skipped with a log line. The bundles
 * have to be on disk before the load call, and the log capture has to exist before it too. What
 * the factory saw is read back through functions the plug-in itself exports.
 */
#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/HalLocal.h>

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The factory id appears twice: once to name the function and once under the plug-in type that it
// serves. Without both entries the bundle offers nothing for that type.
std::string InfoPlist(const std::string& executable, bool withFactory) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
        "<key>CFBundleIdentifier</key><string>com.example.haltest</string>\n"
        "<key>CFBundleExecutable</key><string>";
    text += executable;
    text += "</string>\n";
    if (withFactory) {
        text +=
            "<key>CFPlugInFactories</key><dict>"
            "<key>0B4D4C38-5F7A-4D8E-9A0E-2D2C8F6B1A01</key><string>HalTestPlugInFactory</string></"
            "dict>\n"
            "<key>CFPlugInTypes</key><dict><key>F8BB1C28-BAE8-11D6-9C31-00039315CD46</key>"
            "<array><string>0B4D4C38-5F7A-4D8E-9A0E-2D2C8F6B1A01</string></array></dict>\n";
    }
    text += "</dict></plist>\n";
    return text;
}

}  // namespace

TEST(HalPlugIns, FactoriesForTheHalTypeAreCalledOthersSkippedWithALogLine) {
    // mkdtemp writes the final name into its argument, so this must be an array and not a literal.
    char tmpl[] = "/tmp/hx-hal-plugins-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    ASSERT_TRUE(MacSystem::SandboxSetRoot(root));
    const std::string hal = MacSystem::SandboxRoot() + "/Library/Audio/Plug-Ins/HAL/";
    auto makeBundle = [&](const std::string& name, const std::string& executable, bool withFactory,
                          bool realExecutable) {
        const std::string bundle = hal + name;
        const std::string mkdir = "mkdir -p '" + bundle + "/Contents/MacOS'";
        ASSERT_EQ(std::system(mkdir.c_str()), 0);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the plug-ins are loaded.
        std::ofstream(bundle + "/Contents/Info.plist") << InfoPlist(executable, withFactory);
        if (realExecutable) {
            const std::string copy =
                "cp '" HX_HAL_TEST_PLUGIN "' '" + bundle + "/Contents/MacOS/" + executable + "'";
            ASSERT_EQ(std::system(copy.c_str()), 0);
        } else {
            std::ofstream(bundle + "/Contents/MacOS/" + executable) << "not a shared object";
        }
    };
    // A is complete, B has a loadable executable but no factory entry, and C has the entry but a
    // text file for an executable.
    makeBundle("A.plugin", "Good", true, true);
    makeBundle("B.plugin", "Plain", false, true);
    makeBundle("C.plugin", "Broken", true, false);

    MacSystem::LogCapture log;
    HxCoreAudioLocalLoadPlugIns();
    EXPECT_TRUE(log.Contains("B.plugin has no factory for the HAL plug-in type; skipped"));
    EXPECT_TRUE(log.Contains(
        "the executable of /Library/Audio/Plug-Ins/HAL/C.plugin does not load; skipped"));

    const std::string good = hal + "A.plugin/Contents/MacOS/Good";
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this proves the
    // loader kept it and reads the globals that its factory filled.
    void* handle = dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto type = reinterpret_cast<const char* (*)()>(dlsym(handle, "HalTestPlugInType"));
    auto process = reinterpret_cast<const char* (*)()>(dlsym(handle, "HalTestPlugInProcess"));
    auto count = reinterpret_cast<int (*)()>(dlsym(handle, "HalTestPlugInCalls"));
    auto statuses = reinterpret_cast<int (*)()>(dlsym(handle, "HalTestPlugInStatuses"));
    ASSERT_TRUE(type && process && count && statuses);
    EXPECT_EQ(count(), 1);
    EXPECT_STREQ(type(), "F8BB1C28-BAE8-11D6-9C31-00039315CD46");
    EXPECT_STREQ(process(), program_invocation_short_name);
    EXPECT_EQ(statuses(), 1);  // its CoreAudio calls were served while it loaded
    dlclose(handle);

    HxCoreAudioLocalReset();
    MacSystem::SandboxSetRoot("");
    // The path is quoted for the shell and comes from mkdtemp, so only this test's directory is
    // removed.
    const std::string cleanup = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
}
