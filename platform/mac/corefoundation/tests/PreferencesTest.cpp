#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"

TEST(CFPreferencesTest, AppValuesWrittenOnSynchronizeIntoTheIdentifiersFile) {
    char tmpl[] = "/tmp/hx-cfprefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_TRUE(MacSystem::SandboxSetRoot(tmpl));
    CFStringRef app = CFSTR("com.tervel.TervelAudio");
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
    CFPreferencesSetAppValue(CFSTR("Profil"), CFSTR("Music"), app);
    CFPreferencesSetAppValue(CFSTR("ShowVU"), kCFBooleanTrue, app);
    CFRef<CFUUIDRef> notAPlist(CFUUIDCreate(nullptr));
    CFPreferencesSetAppValue(CFSTR("Bad"), notAPlist, app);  // refused
    std::string file = MacSystem::SandboxRoot() + "/Users/" + MacSystem::SandboxUserName() +
                       "/Library/Preferences/com.tervel.TervelAudio.plist";
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // not yet written
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    CFRef<CFPropertyListRef> profile(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
    EXPECT_TRUE(CFEqual(profile, CFSTR("Music")));
    Boolean valid = false;
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("ShowVU"), app, &valid));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Bad"), app));
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Profil"), app, &valid), 0);
    EXPECT_FALSE(valid);
    CFPreferencesSetAppValue(CFSTR("Profil"), nullptr, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), CFSTR("../escape")));
    MacSystem::SandboxSetRoot("");
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}
