/*
 * Checks how the program picks a language, builds its dictionary from the XAML files under the
 * lang folder, and translates text with it. The tests write settings and language files into the
 * sandbox, load a language through the application object and compare the strings it returns. A
 * load reads the common file of every language first and the chosen folder's files after them, so
 * a text missing in the chosen language can come from another one. A lookup that finds nothing
 * gives an empty string, while TranslateText gives its input back.
 */
#include <string>

#include <gtest/gtest.h>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"
#include "controlprogram/skin/SkinHost.h"

namespace {

using hx::test::Narrow;

// Wraps entries in the root element; the reader takes String elements that are direct children of
// it.
std::string Strings(const std::string& body) {
    return "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\r\n" + body +
           "</ResourceDictionary>\r\n";
}

// The key is the first attribute here, which the reader requires: the ml_SecondKey entry below
// puts another attribute in front and is not found.
std::string Entry(const std::string& key, const std::string& text) {
    return "  <sys:String x:Key=\"" + key + "\">" + text + "</sys:String>\r\n";
}

class LanguageTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The two folders differ, so Prog/lang holds the language files and Data/setting.ini the
        // stored choice.
        app_.m_strProgramFolder = u"C:\\Prog\\";
        app_.m_strDataFolder = u"C:\\Data\\";
    }
    CVistaroApp app_;
};

// Regional variants fall together on one name per language: 0x0807 and 0x0407 both give de-DE.
// Chinese is told apart by region, 0x0404 as zh-TW and 0x0804 as zh-CN, while 0x0C04 and languages
// without an entry, such as 0x0415, give en-US.
TEST_F(LanguageTest, SystemLocaleNames) {
    const struct {
        LCID lcid;
        const char* name;
    } cases[] = {{0x0409, "en-US"}, {0x0809, "en-US"}, {0x0404, "zh-TW"}, {0x0804, "zh-CN"},
                 {0x0C04, "en-US"}, {0x0406, "da-DK"}, {0x0407, "de-DE"}, {0x0807, "de-DE"},
                 {0x040A, "es-ES"}, {0x080A, "es-ES"}, {0x0C0A, "es-ES"}, {0x040C, "fr-FR"},
                 {0x0410, "it-IT"}, {0x0411, "ja-JP"}, {0x0412, "ko-KR"}, {0x0413, "nl-NL"},
                 {0x0416, "pt-PT"}, {0x0816, "pt-PT"}, {0x0419, "ru-RU"}, {0x041D, "sv-SE"},
                 {0x041E, "th-TH"}, {0x041F, "tr-TR"}, {0x0421, "id-ID"}, {0x0415, "en-US"},
                 {0x0401, "en-US"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lcid);
        HxSetSystemLocale(c.lcid);
        EXPECT_EQ(Narrow(GetSystemLocaleName()), c.name);
    }
}

TEST_F(LanguageTest, MissingLocaleFallsBackToTheFirstKnownOneWithFiles) {
    // The stored language has no folder at all, which forces the search for a replacement.
    Write("Data/setting.ini", "[Setting]\r\nMultiLanguage=fr-FR\r\n");
    Write("Prog/lang/de-DE/common.xaml",
          Strings(Entry("LanguageName", "Deutsch") + Entry("LanguageDescription", "German") +
                  Entry("ml_Shared", "de common") +
                  "  <sys:String Other=\"1\" x:Key=\"ml_SecondKey\">no</sys:String>\r\n" +
                  Entry("ml_EmptyText", "") +
                  "  <sys:Other x:Key=\"ml_OtherTag\">no</sys:Other>\r\n" + "  <Group>" +
                  Entry("ml_Nested", "no") + "</Group>\r\n"));
    // This key is also in the English common file, so it shows that the chosen folder's own files
    // win.
    Write("Prog/lang/de-DE/panels.xaml", Strings(Entry("ml_Panel", "de panel")));
    Write("Prog/lang/en-US/common.xaml",
          Strings(Entry("LanguageName", "English") + Entry("LanguageDescription", "English (US)") +
                  Entry("ml_Shared", "en common") + Entry("ml_Panel", "en panel") +
                  Entry("ml_OnlyEnglish", "en only")));
    // A folder without a XAML file does not count as a language, and neither does the empty da-DK
    // folder made next; the search passes over both.
    Write("Prog/lang/ja-JP/readme.txt", "not a language file");
    std::filesystem::create_directories(Host("Prog/lang/da-DK"));

    app_.CreateSettings();
    ASSERT_EQ(app_.GetSettings()->GetLanguage(), u"fr-FR");
    ASSERT_EQ(app_.LoadLanguage(app_.GetSettings()->GetLanguage()), 1);
    // The replacement is written back to the settings, so later readers see the language that was
    // really loaded.
    EXPECT_EQ(app_.GetSettings()->GetLanguage(), u"de-DE");

    // LanguageName and LanguageDescription are combined: the description is stored under the name,
    // so "Deutsch" leads to "German", and LanguageDescription itself finds nothing. An empty
    // expected text stands for an entry that was skipped or has no text, which a lookup cannot
    // tell apart.
    const struct {
        const char16_t* key;
        const char* text;
    } entries[] = {
        {u"ml_Shared", "de common"},  // the chosen common file is read last
        {u"ml_Panel", "de panel"},    // the chosen folder's files after every common
        {u"ml_OnlyEnglish", "en only"}, {u"LanguageName", "Deutsch"}, {u"Deutsch", "German"},
        {u"English", "English (US)"},   {u"LanguageDescription", ""}, {u"ml_SecondKey", ""},
        {u"ml_EmptyText", ""},          {u"ml_OtherTag", ""},         {u"ml_Nested", ""}};
    for (const auto& e : entries) {
        SCOPED_TRACE(Narrow(e.key));
        EXPECT_EQ(Narrow(app_.GetLanguageString(e.key)), e.text);
    }
    EXPECT_EQ(app_.GetLanguageName(), u"Deutsch");

    // A later load starts from an empty dictionary.
    app_.SetLanguageString(u"ml_RunTime", u"set");
    EXPECT_EQ(app_.GetLanguageString(u"ml_RunTime"), u"set");
    ASSERT_EQ(app_.LoadLanguage(u"en-US"), 1);
    EXPECT_EQ(app_.GetLanguageString(u"ml_RunTime"), u"");
    // With English chosen the German panels.xaml is not read, so the text of the English common
    // file shows through.
    EXPECT_EQ(app_.GetLanguageString(u"ml_Panel"), u"en panel");
    EXPECT_EQ(app_.GetLanguageString(u"ml_Shared"), u"en common");
}

// A "MultiLanguage" that is no locale name loads nothing from where it points: the first known
// locale with files takes its place.
TEST_F(LanguageTest, ANameThatIsNoLocaleReadsNothingOutsideTheLanguageFolder) {
    // Climbing from C:\Prog\lang with three parent steps ends at the root of C:, so the first two
    // names in the list would reach this file if they were used as paths.
    Write("ProgramData/Vistaro/evil/common.xaml", Strings(Entry("ml_Welcome", "injected")));
    // This one lies inside the language folder, where the wildcard names and the ones ending in
    // evil would find it.
    Write("Prog/lang/evil/x.xaml", Strings(Entry("ml_Welcome", "injected")));
    Write("Prog/lang/en-US/common.xaml", Strings(Entry("ml_Welcome", "Welcome")));
    // The list mixes path separators, wildcards, characters outside a locale name, the empty name
    // and a name of 85 letters, one more than Windows allows before the terminating null.
    const std::string hostile[] = {"..\\..\\..\\ProgramData\\Vistaro\\evil",
                                   "../../ProgramData/Vistaro/evil",
                                   "C:\\ProgramData\\Vistaro\\evil",
                                   "en-US\\..\\evil",
                                   "evil\\.",
                                   "e*",
                                   "ev?l",
                                   "en_US",
                                   "en US",
                                   "en-US\xc3\xa9",
                                   "",
                                   std::string(85, 'a')};
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        Write("Data/setting.ini", "[Setting]\r\nMultiLanguage=" + value + "\r\n");
        app_.CreateSettings();
        ASSERT_EQ(app_.LoadLanguage(app_.GetSettings()->GetLanguage()), 1);
        EXPECT_EQ(Narrow(app_.GetLanguageString(u"ml_Welcome")), "Welcome");
        EXPECT_EQ(app_.GetSettings()->GetLanguage(), u"en-US");
    }
    for (const char16_t* name : {u"en-US", u"zh-TW", u"x1", u"sr-Latn-RS"})
        EXPECT_TRUE(IsLocaleName(name));
}

TEST_F(LanguageTest, NoLanguageFilesLeaveAnEmptyDictionary) {
    EXPECT_FALSE(app_.HasLanguageDictionary());
    // The dictionary is created by a load, so before the first one a string set here is dropped
    // without an error.
    app_.SetLanguageString(u"ml_A", u"a");  // nothing to set it in yet
    EXPECT_EQ(app_.GetLanguageString(u"ml_A"), u"");
    EXPECT_EQ(app_.FindLanguageKey(u"a"), u"");
    // The tags do not match, so the parser rejects the file. The load answers 0 but still leaves
    // an empty dictionary behind, which is different from having none.
    Write("Prog/lang/de-DE/broken.xaml", "<a><b></a>");
    EXPECT_EQ(app_.LoadLanguage(u"de-DE"), 0);
    EXPECT_TRUE(app_.HasLanguageDictionary());
    EXPECT_EQ(app_.GetLanguageEntryCount(), 0u);
    std::filesystem::remove_all(Host("Prog"));
    EXPECT_EQ(app_.LoadLanguage(u"de-DE"), 0);
}

TEST_F(LanguageTest, TranslationAndReverseLookup) {
    // The file lists ml_b before ml_a with the same text, so the reverse lookup below shows which
    // of two keys it prefers.
    Write("Prog/lang/en-US/common.xaml", Strings(Entry("ml_Main_Title", "Audio Center") +
                                                 Entry("ml_b", "Same") + Entry("ml_a", "Same")));
    ASSERT_EQ(app_.LoadLanguage(u"en-US"), 1);
    // The key exists in the dictionary, yet TranslateText must leave it alone: it treats a text as
    // a key when it starts with "ml_" in lower case.
    app_.SetLanguageString(u"ML_Main_Title", u"capitals");
    const struct {
        const char16_t* text;
        const char16_t* shown;
    } cases[] = {{u"ml", u"ml"},
                 {u"ml_", u"ml_"},
                 {u"ML_Main_Title", u"ML_Main_Title"},
                 {u"ml_Main_Title", u"Audio Center"},
                 {u"ml_Missing", u"ml_Missing"},
                 {u"Plain text", u"Plain text"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TranslateText(c.text), c.shown);
        // The skin host has to give the same answer, since controls translate through it and not
        // through the free function.
        EXPECT_EQ(app_.GetSkinHost()->TranslateText(c.text), c.shown);
    }
    // Duplicates resolve to the key that sorts first, not to the one read first. The comparison is
    // exact, so "same" finds nothing.
    EXPECT_EQ(app_.FindLanguageKey(u"Same"), u"ml_a");
    EXPECT_EQ(app_.FindLanguageKey(u"same"), u"");
    EXPECT_EQ(app_.FindLanguageKey(u"Audio Center"), u"ml_Main_Title");
}

}  // namespace
