/*
 * Checks bundle and plug-in loading against a real plug-in binary placed in a temporary simulated
 * Mac. The fixture builds the bundle on the host's disk and points the sandbox root at it, so the
 * test can use Mac paths such as "/Library/...". The test then opens the plug-in, finds its
 * factories by type, calls one and looks at what got loaded. The order matters, since the
 * executable must be seen unloaded before the first factory call.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"

namespace {

class CFBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/hx-cfbundle-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        // Built from the root the sandbox reports, while m_root keeps the name mkdtemp gave for
        // the removal in TearDown.
        m_bundle = MacSystem::SandboxRoot() + "/Library/Audio/Plug-Ins/HAL/TestAudio.plugin";
        std::string cmd = "mkdir -p '" + m_bundle + "/Contents/MacOS' '" + m_bundle + "/Contents/Resources/Devices' && cp '" +
                          HX_TEST_PLUGIN + "' '" + m_bundle + "/Contents/MacOS/TestAudio'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The first factory's UUID is in lower case here and in upper case under CFPlugInTypes, so
        // the two match only when compared as values. The second factory names a function the
        // binary lacks.
        Write("/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.tervel.audio.plugin</string>\n"
              "<key>CFBundleExecutable</key><string>TestAudio</string>\n"
              "<key>CFPlugInFactories</key><dict>"
              "<key>6a3f2e10-0c5b-4f0e-9a51-6b1e0b7d2c11</key><string>TestPlugInFactory</string>"
              "<key>11111111-2222-3333-4444-555555555555</key><string>NoSuchFunction</string></dict>\n"
              "<key>CFPlugInTypes</key><dict><key>443ABAB8-E7B3-491A-B985-BEB9187030DB</key>"
              "<array><string>6A3F2E10-0C5B-4F0E-9A51-6B1E0B7D2C11</string>"
              "<string>11111111-2222-3333-4444-555555555555</string></array></dict>\n"
              "</dict></plist>\n");
        Write("/Contents/Resources/Devices/deviceList.plist", "<plist><array/></plist>");
    }
    void TearDown() override {
        MacSystem::SandboxSetRoot("");
        std::string cmd = "rm -rf '" + m_root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // rel starts with a slash, and its folder must exist already. A failed ASSERT here leaves only
    // this function, not SetUp.
    void Write(const std::string& rel, const std::string& text) {
        FILE* f = std::fopen((m_bundle + rel).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string m_root, m_bundle;
};

TEST_F(CFBundleTest, PlugInFactoryTableLoadAndCall) {
    CFRef<CFURLRef> url(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/Audio/Plug-Ins/HAL/TestAudio.plugin"),
                                                      kCFURLPOSIXPathStyle, true));
    CFPlugInRef plugIn = CFPlugInCreate(nullptr, url);
    ASSERT_TRUE(plugIn);
    CFBundleRef bundle = CFPlugInGetBundle(plugIn);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), CFSTR("com.tervel.audio.plugin")));
    CFRef<CFURLRef> devices(CFBundleCopyResourceURL(bundle, CFSTR("deviceList"), CFSTR("plist"), CFSTR("Devices")));
    ASSERT_TRUE(devices);
    CFRef<CFStringRef> devicesPath(CFURLCopyFileSystemPath(devices, kCFURLPOSIXPathStyle));
    // The path comes back as the simulated Mac sees it, without the host's temporary folder in
    // front.
    EXPECT_TRUE(CFEqual(devicesPath,
                        CFSTR("/Library/Audio/Plug-Ins/HAL/TestAudio.plugin/Contents/Resources/Devices/deviceList.plist")));
    EXPECT_FALSE(CFBundleCopyResourceURL(bundle, CFSTR("missing"), CFSTR("plist"), nullptr));

    CFUUIDRef type = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9,
                                                    0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB);
    CFRef<CFArrayRef> factories(CFPlugInFindFactoriesForPlugInTypeInPlugIn(type, plugIn));
    // Both factories are listed, even the one without a function: the lookup does not resolve
    // function names.
    ASSERT_EQ(CFArrayGetCount(factories), 2);
    auto factory = static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, 0));
    // Finding factories must not load the code; the first CFPlugInInstanceCreate below does that.
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle));
    void* made = CFPlugInInstanceCreate(nullptr, factory, type);
    EXPECT_EQ(made, type);  // the factory was called with the requested type
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle));
    auto count = reinterpret_cast<int (*)()>(CFBundleGetFunctionPointerForName(bundle, CFSTR("TestPlugInMadeCount")));
    ASSERT_TRUE(count);
    EXPECT_EQ(count(), 1);
    // A factory whose function is missing makes nothing.
    EXPECT_EQ(CFPlugInInstanceCreate(nullptr, static_cast<CFUUIDRef>(CFArrayGetValueAtIndex(factories, 1)), type), nullptr);
    CFRef<CFArrayRef> all(CFPlugInFindFactoriesForPlugInType(type));
    // At least two, as this search is not limited to the one plug-in given above.
    EXPECT_GE(CFArrayGetCount(all), 2);

    // No bundle where there is no folder; no escape from the root.
    CFRef<CFURLRef> none(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/None.plugin"), kCFURLPOSIXPathStyle, true));
    EXPECT_FALSE(CFBundleCreate(nullptr, none));
    // One step up from /Library is the root; the second would leave it.
    CFRef<CFURLRef> out(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/Library/../../tmp"), kCFURLPOSIXPathStyle, true));
    EXPECT_FALSE(CFBundleCreate(nullptr, out));
}

}  // namespace
