/*
 * Checks bundles, user defaults and the file manager against a temporary directory that stands in
 * for the Mac's file system root. The fixture installs a small application there and makes it the
 * main bundle, whose identifier also names the defaults file. Restarts of the program are imitated
 * with resetStandardUserDefaults, after which the shared object must be fetched again and its
 * values come from the file. Root, main bundle and shared defaults are process-wide, so SetUp and
 * TearDown set and clear them around each test in a fixed order.
 */
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/mac/system/Sandbox.h"
#include "mac/SystemLog.h"

namespace {

class MacRootTest : public ::testing::Test {
protected:
    // The root comes first because Write and the bundle path resolve inside it. The defaults are
    // reset last, so that the next standardUserDefaults takes its domain from the bundle just
    // installed and not from an earlier test.
    void SetUp() override {
        char tmpl[] = "/tmp/hx-nsbundle-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ASSERT_TRUE(MacSystem::SandboxSetRoot(m_root));
        Write("/Applications/TervelAudio.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.tervel.TervelAudio</string>\n"
              "<key>CFBundleExecutable</key><string>TervelAudio</string>\n"
              "<key>CFBundleName</key><string>TervelAudio</string>\n</dict></plist>\n");
        Write("/Applications/TervelAudio.app/Contents/Resources/Music.hsx", "<GenericAPOSettings/>");
        // Covers the forms the strings parser must take: both comment styles, escaped quotes, \n,
        // a \U escape with four hex digits, and a key without quotes.
        Write("/Applications/TervelAudio.app/Contents/Resources/English.lproj/Localizable.strings",
              "/* menu titles */\n\"Quit\" = \"Quit TervelAudio\";\n// a line comment\n"
              "\"Escapes\" = \"say \\\"hi\\\"\\n\\U00e9\";\nBare = \"unquoted key\";\n");
        // The opening quote is never closed, so this table cannot be parsed.
        Write("/Applications/TervelAudio.app/Contents/Resources/English.lproj/Broken.strings", "\"no end");
        NSBundle::SetMainBundlePath("/Applications/TervelAudio.app");
        NSUserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        // Resetting writes what is pending, so it has to happen while the bundle and the root are
        // still set; only then is the directory deleted.
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::SetMainBundlePath("");
        MacSystem::SandboxSetRoot("");
        std::string cmd = "rm -rf '" + m_root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Takes a Mac path, creates its parent directories and replaces a file that is already there.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    void Write(const std::string& macPath, const std::string& text) {
        std::string host = MacSystem::SandboxRoot() + macPath;
        std::string cmd = "mkdir -p \"$(dirname '" + host + "')\"";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        FILE* f = std::fopen(host.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string m_root;
};

TEST_F(MacRootTest, MainBundleResourcesAndLocalizedStrings) {
    NSBundle* b = NSBundle::mainBundle();
    ASSERT_TRUE(b->bundleIdentifier());
    EXPECT_EQ(b->bundleIdentifier()->Text(), "com.tervel.TervelAudio");
    // The fixture creates no Contents/MacOS, so the path is put together from CFBundleExecutable
    // without the file having to exist.
    EXPECT_EQ(b->executablePath()->Text(), "/Applications/TervelAudio.app/Contents/MacOS/TervelAudio");
    EXPECT_TRUE(b->objectForInfoDictionaryKey(NSSTR("CFBundleName"))->isEqual(NSSTR("TervelAudio")));
    EXPECT_EQ(b->objectForInfoDictionaryKey(NSSTR("Missing")), nullptr);

    NSRef<NSString> music = b->pathForResource_ofType(NSSTR("Music"), NSSTR("hsx"));
    ASSERT_TRUE(music);
    EXPECT_EQ(music->Text(), "/Applications/TervelAudio.app/Contents/Resources/Music.hsx");
    EXPECT_FALSE(b->pathForResource_ofType(NSSTR("Movies"), NSSTR("hsx")));
    // "../Info" with "plist" would name Contents/Info.plist, which does exist; the lookup must not
    // climb out of Resources.
    EXPECT_FALSE(b->pathForResource_ofType(NSSTR("../Info"), NSSTR("plist")));
    // This file lies in English.lproj and not directly in Resources, so the search covers the
    // language directory too.
    EXPECT_TRUE(b->pathForResource_ofType(NSSTR("Localizable"), NSSTR("strings")));

    struct Case {
        NSString* key;
        NSString* value;
        NSString* table;
        const char* want;
    };
    // Must exist before the loop, because the message about the broken table is logged during a
    // lookup.
    MacSystem::LogCapture log;
    // The answer is the table's entry if there is one, else the given value, else the key itself:
    // "Absent" alone gives "Absent", with "Fallback" it gives "Fallback". A null table name means
    // Localizable. A missing or unreadable table falls back in the same way.
    const Case cases[] = {
        {NSSTR("Quit"), nullptr, nullptr, "Quit TervelAudio"},
        {NSSTR("Escapes"), NSSTR(""), nullptr, "say \"hi\"\n\xC3\xA9"},
        {NSSTR("Bare"), nullptr, nullptr, "unquoted key"},
        {NSSTR("Absent"), nullptr, nullptr, "Absent"},
        {NSSTR("Absent"), NSSTR("Fallback"), nullptr, "Fallback"},
        {NSSTR("Quit"), nullptr, NSSTR("NoSuchTable"), "Quit"},
        {NSSTR("Quit"), nullptr, NSSTR("Broken"), "Quit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b->localizedStringForKey_value_table(c.key, c.value, c.table)->Text(), c.want) << c.key->Text();
    }
    EXPECT_TRUE(log.Contains("is not a strings table"));

    // A program that is no bundle.
    NSBundle::SetMainBundlePath("");
    EXPECT_FALSE(NSBundle::mainBundle()->bundleIdentifier());
    EXPECT_FALSE(NSBundle::mainBundle()->pathForResource_ofType(NSSTR("Music"), NSSTR("hsx")));
    EXPECT_EQ(NSBundle::mainBundle()->localizedStringForKey_value_table(NSSTR("Quit"), nullptr, nullptr)->Text(), "Quit");
}

TEST_F(MacRootTest, UserDefaultsSurviveARestartInTheirOwnFile) {
    NSUserDefaults* d = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(d->objectForKey(NSSTR("Profil")), nullptr);
    EXPECT_FALSE(d->boolForKey(NSSTR("Missing")));
    d->setObject_forKey(NSSTR("Gaming"), NSSTR("Profil"));
    d->setBool_forKey(YES, NSSTR("ShowVU"));
    d->setFloat_forKey(0.25f, NSSTR("Gain"));
    d->setObject_forKey(NSNew<NSObject>(), NSSTR("NotAPlist"));  // refused
    std::string file = "/Users/" + MacSystem::SandboxUserName() + "/Library/Preferences/com.tervel.TervelAudio.plist";
    EXPECT_EQ(d->FilePath()->Text(), file);
    // Read with no synchronize or reset in between, which shows that the setters have already
    // written the file.
    NSRef<NSData> written = NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(file.c_str()));
    ASSERT_TRUE(written);
    // A binary property list starts with these eight bytes.
    EXPECT_EQ(std::string(static_cast<const char*>(written->bytes()), 8), "bplist00");

    NSUserDefaults::resetStandardUserDefaults();  // the program starts again
    // The object from before the reset is not used again; a new one is fetched, which has to load
    // the file.
    NSUserDefaults* again = NSUserDefaults::standardUserDefaults();
    ASSERT_TRUE(again->stringForKey(NSSTR("Profil")));
    EXPECT_EQ(again->stringForKey(NSSTR("Profil"))->Text(), "Gaming");
    EXPECT_TRUE(again->boolForKey(NSSTR("ShowVU")));
    EXPECT_FLOAT_EQ(again->floatForKey(NSSTR("Gain")), 0.25f);
    // The refused value must be absent from the file without having kept the valid ones from being
    // saved.
    EXPECT_EQ(again->objectForKey(NSSTR("NotAPlist")), nullptr);
    again->removeObjectForKey(NSSTR("ShowVU"));
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey(NSSTR("ShowVU")), nullptr);

    // A damaged file gives no values, is kept beside as ".bad" and is replaced by the next write.
    NSUserDefaults::resetStandardUserDefaults();
    // The reset before this matters: with nothing loaded or pending, the damaged text is what the
    // next first use reads.
    Write(file, "bplist00garbage");
    MacSystem::LogCapture log;
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey(NSSTR("Profil")), nullptr);
    EXPECT_TRUE(log.Contains("is not a property-list dictionary; it is kept as " + file + ".bad"));
    NSRef<NSData> kept =
        NSData::dataWithContentsOfFile(NSString::stringWithUTF8String((file + ".bad").c_str()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(std::string(static_cast<const char*>(kept->bytes()), kept->length()),
              "bplist00garbage");
    // Writing after the failed load must produce a good file, which the reset and the second read
    // confirm.
    NSUserDefaults::standardUserDefaults()->setInteger_forKey(3, NSSTR("Count"));
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->integerForKey(NSSTR("Count")), 3);
}

TEST_F(MacRootTest, FileManagerStaysInsideTheRoot) {
    NSFileManager* fm = NSFileManager::defaultManager();
    ASSERT_TRUE(fm->createDirectoryAtPath_withIntermediateDirectories(NSSTR("/Library/Application Support/Tervel/Profiles"), YES));
    // With intermediate directories allowed, a directory that is already there counts as success;
    // with NO, as in the next call, it is a failure.
    EXPECT_TRUE(fm->createDirectoryAtPath_withIntermediateDirectories(NSSTR("/Library/Application Support/Tervel"), YES));
    EXPECT_FALSE(fm->createDirectoryAtPath_withIntermediateDirectories(NSSTR("/Library/Application Support/Tervel"), NO));
    ASSERT_TRUE(fm->copyItemAtPath_toPath(NSSTR("/Applications/TervelAudio.app"), NSSTR("/Library/Application Support/Tervel/Copy.app")));
    BOOL dir = NO;
    EXPECT_TRUE(fm->fileExistsAtPath_isDirectory(NSSTR("/Library/Application Support/Tervel/Copy.app/Contents/Resources/Music.hsx"), &dir));
    EXPECT_FALSE(dir);
    NSRef<NSArray> names = fm->contentsOfDirectoryAtPath(NSSTR("/Library/Application Support/Tervel"));
    ASSERT_TRUE(names);
    // Profiles and Copy.app; the entries "." and ".." are not listed.
    EXPECT_EQ(names->count(), 2u);
    // A link that points outside the root is removed, not followed.
    std::string outside = m_root + "-outside";
    // Lies beside the root and not in it, so TearDown does not remove it and the test does so
    // itself.
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    std::string link = MacSystem::SandboxRoot() + "/Library/Application Support/Tervel/Copy.app/escape";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    // The recursive removal meets the link inside Copy.app and must unlink it without touching the
    // directory it names.
    EXPECT_TRUE(fm->removeItemAtPath(NSSTR("/Library/Application Support/Tervel")));
    EXPECT_FALSE(fm->fileExistsAtPath(NSSTR("/Library/Application Support/Tervel")));
    EXPECT_EQ(::access(outside.c_str(), F_OK), 0);
    ::rmdir(outside.c_str());
    // "/Library/.." is the root and the second ".." would step above it, so both calls must answer
    // NO.
    EXPECT_FALSE(fm->removeItemAtPath(NSSTR("/Library/../../etc")));
    EXPECT_FALSE(fm->fileExistsAtPath(NSSTR("/Library/../../etc/passwd")));
}

}  // namespace
