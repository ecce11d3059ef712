/*
 * Checks that preferences are held back until they are synchronized, then stored in one
 * property-list file per application identifier under the user's Library folder. Each test points
 * the sandbox root at its own temporary folder, so it starts without stored values, and clears the
 * root before deleting the folder. The second test damages the file behind the API's back and
 * expects the old bytes to be kept beside the new file.
 */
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
    // A UUID is a CF object but not a property-list type, so it could not be written to the file.
    CFRef<CFUUIDRef> notAPlist(CFUUIDCreate(nullptr));
    CFPreferencesSetAppValue(CFSTR("Bad"), notAPlist, app);  // refused
    std::string file = MacSystem::SandboxRoot() + "/Users/" + MacSystem::SandboxUserName() +
                       "/Library/Preferences/com.tervel.TervelAudio.plist";
    // Setting a value does not touch the disk; the file appears only with the synchronize call
    // below.
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // not yet written
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    CFRef<CFPropertyListRef> profile(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
    EXPECT_TRUE(CFEqual(profile, CFSTR("Music")));
    Boolean valid = false;
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("ShowVU"), app, &valid));
    EXPECT_TRUE(valid);
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Bad"), app));
    // "Music" is no integer, so the value is 0 and valid is turned from true to false. The flag is
    // what tells this apart from a stored 0.
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Profil"), app, &valid), 0);
    EXPECT_FALSE(valid);
    // A null value removes the key.
    CFPreferencesSetAppValue(CFSTR("Profil"), nullptr, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
    // The identifier becomes a file name, so one with "../" in it would lead out of the
    // Preferences folder.
    EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), CFSTR("../escape")));
    MacSystem::SandboxSetRoot("");
    std::string cmd = std::string("rm -rf '") + tmpl + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(CFPreferencesTest, AnUnreadableFileIsKeptAsBadBeforeItIsWrittenOver) {
    char tmpl[] = "/tmp/hx-cfprefs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    ASSERT_TRUE(MacSystem::SandboxSetRoot(tmpl));
    CFStringRef app = CFSTR("com.tervel.TervelAudio");
    const std::string folder = MacSystem::SandboxRoot() + "/Users/" + MacSystem::SandboxUserName() +
                               "/Library/Preferences";
    const std::string file = folder + "/com.tervel.TervelAudio.plist";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    // A good file, to cut in half.
    CFPreferencesSetAppValue(CFSTR("Profil"), CFSTR("Gaming"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    std::string good;
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_TRUE(f);
        char buf[4096];
        // The buffer must hold the whole file, since the halves and comparisons below are made
        // from this one read.
        good.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    // Foreign text, a real file cut in the middle, and an empty file, which also counts as
    // damaged.
    const std::string damages[] = {"not a property list at all", good.substr(0, good.size() / 2),
                                   ""};
    // Each round reuses the same names, so a later ".bad" file has to replace the earlier one for
    // its bytes to match.
    for (const std::string& bytes : damages) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // The value was known from the last synchronize, so null here means the changed file was
        // read again.
        EXPECT_FALSE(CFPreferencesCopyAppValue(CFSTR("Profil"), app)) << bytes.size();
        CFPreferencesSetAppValue(CFSTR("Profil"), CFSTR("Movies"), app);
        ASSERT_TRUE(CFPreferencesAppSynchronize(app));
        // The damaged bytes beside the new file, as they were.
        f = std::fopen((file + ".bad").c_str(), "rb");
        ASSERT_TRUE(f) << bytes.size();
        char buf[4096];
        EXPECT_EQ(std::string(buf, std::fread(buf, 1, sizeof buf, f)), bytes);
        std::fclose(f);
        CFRef<CFPropertyListRef> profile(CFPreferencesCopyAppValue(CFSTR("Profil"), app));
        // The pointer is tested first, so CFEqual is not called with null.
        EXPECT_TRUE(profile && CFEqual(profile, CFSTR("Movies"))) << bytes.size();
    }
    MacSystem::SandboxSetRoot("");
    ASSERT_EQ(std::system((std::string("rm -rf '") + tmpl + "'").c_str()), 0);
}
