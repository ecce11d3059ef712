/*
 * Tests how the settings are loaded from and saved to setting.ini, and what a change of the tray
 * setting does to the main window. Constructing a CAppSettings already loads the file, so a test
 * writes the file or sets the locale first and then looks at the members. Save writes the members
 * back, and the tests compare the file line by line. The last test writes no file: it hands the
 * application a recording main window, and the settings find that window through the application.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controlprogram/core/VistaroApp.h"
#include "controlprogram/core/tests/CoreFixture.h"

namespace {

using hx::test::Narrow;

// Splits at the line feed and drops a carriage return before it: "A=1\r\nB=2\r\n" gives two
// entries, and the final line end adds no empty third one.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class AppSettingsTest : public CoreTest {};

TEST_F(AppSettingsTest, DefaultsAreSavedInTheirOrder) {
    HxSetSystemLocale(0x0407);
    CAppSettings settings(u"C:\\Data\\setting.ini");
    EXPECT_EQ(settings.GetLanguage(), u"de-DE");
    EXPECT_EQ(settings.m_strSkin, u"Vistaro");
    EXPECT_EQ(settings.m_nUITransparent, 1);
    EXPECT_EQ(settings.m_nShowENCPrompt, 1);
    settings.m_nEQIndex = -3;
    settings.m_nShowENCPrompt = 0;
    std::filesystem::create_directories(Host("Data"));
    settings.Save();
    // Comparing the whole file fixes the set of keys as well as their order. The strings that are
    // still empty get no line, and neither does m_nShowENCPrompt, although it was just changed.
    EXPECT_EQ(Lines(Read("Data/setting.ini")),
              (std::vector<std::string>{
                  "[Setting]", "MultiLanguage=de-DE", "Skin=Vistaro", "UITransparent=1",
                  "SystemTray=1", "WelcomeMsg=1", "MicInListenToDevice=0", "LineInListenToDevice=0",
                  "AuxInListenToDevice=0", "EQIndex=-3", "QuarterEQIndex=0"}));
}

TEST_F(AppSettingsTest, FileValuesAreReadAndWrittenBack) {
    const std::string longName(150, 'n');
    Write("Data/setting.ini",
          "[Setting]\r\nAudioDevice=Old Headset\r\nAsioDriver=" + longName +
              "\r\nSkin=\r\nSystemTray=0\r\nWelcomeMsg=0\r\nMicInListenToDevice=1\r\n"
              "LastAPOName=Fx\r\n");
    CAppSettings settings(u"C:\\Data\\setting.ini");
    EXPECT_EQ(settings.m_nSystemTray, 0);
    EXPECT_EQ(settings.m_nWelcomeMsg, 0);
    EXPECT_EQ(settings.m_nMicInListenToDevice, 1);
    // The file has no UITransparent key, so a missing number takes its default.
    EXPECT_EQ(settings.m_nUITransparent, 1);
    EXPECT_EQ(settings.m_strAudioDevice, u"Old Headset");
    // Of the 150 characters only the first 99 survive the load, and a later save writes the
    // shortened name back.
    EXPECT_EQ(Narrow(settings.m_strAsioDriver), longName.substr(0, 99));
    EXPECT_EQ(settings.m_strSkin, u"Vistaro");  // an empty key keeps the default
    EXPECT_EQ(settings.m_strLastAPOName, u"Fx");

    settings.m_strAudioDevice.clear();  // an emptied string is not written
    settings.Save();
    const std::vector<std::string> lines = Lines(Read("Data/setting.ini"));
    auto has = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The old line is still there because Save leaves the key of an empty string alone. Clearing
    // the member therefore does not forget the device: the next load brings the name back.
    EXPECT_TRUE(has("AudioDevice=Old Headset"));
    EXPECT_TRUE(has("SystemTray=0"));
    EXPECT_TRUE(has("WelcomeMsg=0"));
    EXPECT_TRUE(has("AsioDriver=" + longName.substr(0, 99)));
    EXPECT_TRUE(has("Skin=Vistaro"));
}

// Without the file a load gives every number its default and keeps the strings it had.
TEST_F(AppSettingsTest, ALoadWithoutTheFileKeepsStringsAndResetsNumbers) {
    // All three numbers differ from their defaults, so the reset can be told from values that were
    // merely kept.
    Write("Data/setting.ini",
          "[Setting]\r\nAudioDevice=Old Headset\r\nSystemTray=0\r\nEQIndex=4\r\n"
          "LineInListenToDevice=1\r\n");
    CAppSettings settings(u"C:\\Data\\setting.ini");
    ASSERT_EQ(settings.m_nEQIndex, 4);
    std::filesystem::remove(Host("Data/setting.ini"));
    // Neither the default skin nor one from the file, so only a string that the load left alone
    // can still hold it.
    settings.m_strSkin = u"Other";
    settings.Load();
    EXPECT_EQ(settings.m_strAudioDevice, u"Old Headset");
    EXPECT_EQ(settings.m_strSkin, u"Other");
    EXPECT_EQ(settings.m_nSystemTray, 1);
    EXPECT_EQ(settings.m_nEQIndex, 0);
    EXPECT_EQ(settings.m_nLineInListenToDevice, 0);
}

// Stands in for the main window and logs the calls in order. Restoring also makes it visible, so
// the settings find a shown window the next time they ask.
class CMainWindow final : public IVistaroMainWindow {
public:
    void ShowTrayIcon(BOOL show) override { calls.push_back(show ? "show" : "remove"); }
    BOOL IsWindowVisible() override { return visible; }
    void RestoreWindow() override {
        calls.push_back("restore");
        visible = TRUE;
    }
    void AddChildDialog(CUIDialog*) override {}
    void RemoveChildDialog(CUIDialog*) override {}
    std::vector<std::string> calls;
    BOOL visible = FALSE;
};

TEST_F(AppSettingsTest, SystemTrayReachesTheMainWindow) {
    CVistaroApp app;
    CAppSettings settings(u"C:\\Data\\setting.ini");
    settings.SetSystemTray(0);  // no main window yet: only stored
    EXPECT_EQ(settings.m_nSystemTray, 0);
    CMainWindow main;
    app.SetMainWindow(&main);
    // This repeats the stored 0 and causes no call. The change to 1 logs "show"; the change back
    // to 0 logs "remove" and, as the window is hidden, "restore", or the user would have neither
    // icon nor window. With the window visible the last two changes log only "show" and "remove".
    settings.SetSystemTray(0);
    settings.SetSystemTray(1);
    settings.SetSystemTray(0);
    main.visible = TRUE;
    settings.SetSystemTray(1);
    settings.SetSystemTray(0);
    EXPECT_EQ(main.calls,
              (std::vector<std::string>{"show", "remove", "restore", "show", "remove"}));
    EXPECT_EQ(settings.m_nSystemTray, 0);
}

}  // namespace
