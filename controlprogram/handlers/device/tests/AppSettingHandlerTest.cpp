// The settings dialog: the transparency table and its live preview, Cancel and OK, the
// language list and its switch, the tray box and the two read-only fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/handlers/device/AppSettingHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/controls/SkinSlider.h"

using namespace device_test;

namespace app_setting_test {

// The main window as the settings see it: the test's skinned dialog.
class StubMainWindow final : public IVistaroMainWindow {
public:
    // The object is borrowed: it has to outlive this stub, as the dialog in WithSettings does.
    explicit StubMainWindow(CxSkinObject* object) : m_object(object) {}
    void ShowTrayIcon(BOOL show) override { trayShown = show; }
    // The settings code is told that a main window is on screen.
    BOOL IsWindowVisible() override { return TRUE; }
    void RestoreWindow() override {}
    // Code that asks the main window for its skin tree gets the dialog under test.
    CxSkinObject* GetSkinObject() override { return m_object; }
    void AddChildDialog(CUIDialog*) override {}
    void RemoveChildDialog(CUIDialog*) override {}
    // Starts at -1, which is neither TRUE nor FALSE, so a call of ShowTrayIcon can be told from
    // none.
    int trayShown = -1;

private:
    CxSkinObject* m_object;
};

// Provides the dictionaries and one device, then opens the settings dialog on chosen stored
// values. A test passes its steps as a body to WithSettings and reads the result from the
// controls, the settings object and the settings file.
class AppSettingTest : public DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        Language("en-US", {{"Setting_Title", "Settings"},
                           {"Setting_Apply", "Apply"},
                           {"Setting_Language", "Language"},
                           {"Setting_Transparency", "Transparency"},
                           {"Setting_Tray", "Show the tray icon"},
                           {"Setting_Welcome", "No welcome message"},
                           {"Setting_Device", "Audio device"},
                           {"Setting_Skin", "Skin"}});
        // Only the two texts that the language test reads after switching are translated.
        Language("de-DE", {{"Setting_Title", "Einstellungen"}, {"Setting_Apply", "Anwenden"}});
        AddDevice(1, 1, 0, 0);
    }
    // Writes one language's dictionary. Text keys get the prefix "ml_", so "Setting_Title" becomes
    // "ml_Setting_Title"; pairs with an empty key are passed over.
    void Language(const std::string& code, std::vector<std::pair<std::string, std::string>> texts) {
        std::string entries;
        texts.push_back({"", ""});
        for (const auto& [k, v] : texts) {
            if (k.empty())
                continue;
            entries += "  <sys:String x:Key=\"ml_" + k + "\">" + v + "</sys:String>\n";
        }
        // The language names have bare codes as keys and go into each dictionary, so the language
        // list can name both whichever language is active.
        entries +=
            "  <sys:String x:Key=\"en-US\">English</sys:String>\n"
            "  <sys:String x:Key=\"de-DE\">Deutsch</sys:String>\n";
        Write("Program Files/Vistaro/lang/" + code + "/common.xaml",
              "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\n" + entries +
                  "</ResourceDictionary>\n");
    }
    // Runs body on an opened dialog whose settings hold the given transparency and fixed language,
    // device and skin values.
    void WithSettings(int storedTransparency,
                      const std::function<void(Panel&, CAppSettingHandler&, CAppSettings&)>& body) {
        // Only stored here, not run; the transparency is therefore captured by value.
        setup = [storedTransparency](CVistaroApp& app) {
            app.GetSettings()->m_nUITransparent = storedTransparency;
            app.GetSettings()->m_strLanguage = u"en-US";
            app.GetSettings()->m_strAudioDevice = u"Headset";
            app.GetSettings()->m_strSkin = u"Vistaro";
        };
        WithPanel(
            "Dialog_AppSetting.qvl", u"Dialog_AppSetting",
            [&](Panel& p) {
                auto* h = p.Handler<CAppSettingHandler>();
                ASSERT_NE(h, nullptr);
                StubMainWindow main(p.dialog);
                p.app->SetMainWindow(&main);
                // The window starts with the raw stored value, and the main window is already set,
                // before Refresh reads the state.
                p.dialog->SetTransparency(p.app->GetSettings()->m_nUITransparent, FALSE);
                h->Refresh();
                body(p, *h, *p.app->GetSettings());
                // The stub is a local object, so the application must let go of it before it is
                // destroyed. A failed ASSERT inside body only leaves body, so this line is still
                // reached.
                p.app->SetMainWindow(nullptr);
            },
            300, 250);
    }
    // Tests only that the file exists. Once a test has written it, the answer stays true, so
    // checks for "not written" have to come first.
    bool SettingsWritten(CAppSettings&) {
        return std::filesystem::exists(Host("ProgramData/Vistaro/setting.ini"));
    }
    // Gives the text the user sees, such as "Deutsch"; GetItemText gives the item's value, such as
    // "de-DE".
    static std::u16string ShownText(CxSkinComboBox* c, int index) {
        std::u16string out;
        c->GetItemTextInto(index, out);
        return out;
    }
    static float SliderPos(Panel& p) { return p.As<CxSkinSlider>(u"UITransparent")->GetPos(); }
};

// Transparency falls as the slider moves up: position 0 gives 77 and position 8 gives 15. The
// steps are 7 or 8, except the last one, which drops from 15 to 1.
TEST(AppSettingTransparency, PositionTable) {
    const int expected[10] = {77, 70, 62, 54, 46, 38, 31, 23, 15, 1};
    for (int p = 0; p <= 9; ++p)
        EXPECT_EQ(CAppSettingHandler::PositionToTransparency(float(p)), expected[p]) << p;
}

// The stored 1 puts the slider on 9. Moving it to 8 shows 15 on the dialog at once, and Cancel
// brings back 1 without writing the file.
TEST_F(AppSettingTest, LivePreviewAndCancelGivesTheTransparencyBack) {
    WithSettings(1, [&](Panel& p, CAppSettingHandler& h, CAppSettings& s) {
        EXPECT_EQ(SliderPos(p), 9.0f);
        EXPECT_FALSE(p.Ctrl(u"Apply")->IsEnabled(FALSE));
        EXPECT_EQ(h.OnSliderChanged(u"UITransparent", 8, 0), 1);
        EXPECT_EQ(p.dialog->GetTransparency(), 15);
        EXPECT_TRUE(p.Ctrl(u"Apply")->IsEnabled(FALSE));
        EXPECT_EQ(h.OnButtonClicked(u"Cancel"), 1);
        EXPECT_EQ(p.dialog->GetTransparency(), 1);
        EXPECT_EQ(s.m_nUITransparent, 1);
        EXPECT_FALSE(SettingsWritten(s));
        // The window's close button does the same.
        h.OnSliderChanged(u"UITransparent", 0, 1);
        // The preview works again after a Cancel, because the handler is still alive; position 0
        // shows 77.
        EXPECT_EQ(p.dialog->GetTransparency(), 77);
        EXPECT_EQ(h.OnButtonClicked(u"BtnWinClose"), 1);
        EXPECT_EQ(p.dialog->GetTransparency(), 1);
        EXPECT_FALSE(SettingsWritten(s));
    });
}

// The stored 250 becomes 100 during Refresh. Cancel after a preview then restores this clamped
// value, not 250, in both the settings and the dialog.
TEST_F(AppSettingTest, AStoredTransparencyOutOfRangeIsClamped) {
    WithSettings(250, [&](Panel& p, CAppSettingHandler& h, CAppSettings& s) {
        EXPECT_EQ(h.GetAppliedTransparency(), 100);
        h.OnSliderChanged(u"UITransparent", 5, 1);
        h.OnButtonClicked(u"Cancel");
        EXPECT_EQ(s.m_nUITransparent, 100);
        EXPECT_EQ(p.dialog->GetTransparency(), 100);
    });
}

// OK without a change writes nothing. Two clicks on the tray box end with m_nSystemTray at 1, but
// the changed flag stays set, so the next OK writes the file. Unknown names return 0.
TEST_F(AppSettingTest, OkWritesOnlyChangesAndTheTrayBoxMarksChanged) {
    WithSettings(1, [&](Panel& p, CAppSettingHandler& h, CAppSettings& s) {
        EXPECT_EQ(h.OnButtonClicked(u"OK"), 1);
        EXPECT_FALSE(SettingsWritten(s));
        h.OnButtonClicked(u"SystemTray");
        h.OnButtonClicked(u"SystemTray");
        EXPECT_EQ(h.IsChangedFlag(), 1);
        EXPECT_EQ(h.OnButtonClicked(u"OK"), 1);
        EXPECT_TRUE(SettingsWritten(s));
        EXPECT_EQ(s.m_nSystemTray, 1);
        EXPECT_EQ(h.OnButtonClicked(u"Other"), 0);
    });
}

TEST_F(AppSettingTest, LanguagesAndTheReadOnlyFields) {
    WithSettings(1, [&](Panel& p, CAppSettingHandler& h, CAppSettings& s) {
        auto* languages = p.As<CxSkinComboBox>(u"MultiLanguage");
        auto* device = p.As<CxSkinComboBox>(u"AudioDevice");
        auto* skin = p.As<CxSkinComboBox>(u"Skin");
        ASSERT_TRUE(languages && device && skin);
        // Only the languages the dictionary names, in the table's order.
        ASSERT_EQ(languages->GetCount(), 2);
        EXPECT_EQ(ShownText(languages, 0), u"Deutsch");
        EXPECT_EQ(ShownText(languages, 1), u"English");
        EXPECT_EQ(languages->GetItemText(0), u"de-DE");
        // The stored language "en-US" is the second item, so index 1 is selected.
        EXPECT_EQ(languages->GetCurSel(), 1);
        EXPECT_EQ(device->GetCount(), 1);
        EXPECT_EQ(ShownText(device, 0), u"Headset");
        EXPECT_EQ(ShownText(skin, 0), u"Vistaro");
        EXPECT_FALSE(device->IsEnabled(FALSE));
        EXPECT_FALSE(skin->IsEnabled(FALSE));
        // A second Refresh must neither append the items again nor mark the settings as changed.
        h.Refresh();
        EXPECT_EQ(languages->GetCount(), 2);
        EXPECT_EQ(device->GetCount(), 1);
        EXPECT_EQ(h.IsChangedFlag(), 0);

        // The active language again: the texts stay as they are.
        h.OnSelectionChanged(u"MultiLanguage", 1);
        h.OnButtonClicked(u"Apply");
        EXPECT_EQ(p.Ctrl(u"Title")->GetText(), u"Settings");
        // Another one: both trees are translated at once and the dialog stays open.
        languages->SetCurSel(0, FALSE);
        h.OnSelectionChanged(u"MultiLanguage", 0);
        EXPECT_EQ(h.OnButtonClicked(u"Apply"), 1);
        EXPECT_EQ(p.Ctrl(u"Title")->GetText(), u"Einstellungen");
        EXPECT_EQ(p.Ctrl(u"Apply")->GetText(), u"Anwenden");
        // Once applied there is nothing left to apply, so the button is disabled again.
        EXPECT_FALSE(p.Ctrl(u"Apply")->IsEnabled(FALSE));
        EXPECT_EQ(s.GetLanguage(), u"de-DE");
        EXPECT_TRUE(SettingsWritten(s));
    });
}

// The dialog as the program opens it (its own window, the layout loaded when it is created): the
// whole tree is drawn once it is built, though the handler's refresh repaints only what it
// changes.
TEST_F(AppSettingTest, TheOpenedDialogIsDrawnWhole) {
    WithSettings(1, [&](Panel& p, CAppSettingHandler&, CAppSettings&) {
        // The program's layouts bind the handler to the window itself.
        const std::filesystem::path path = Host("Program Files/Vistaro/Skin/Vistaro/Dialog_AppSetting.qvl");
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        std::string layout = text.str();
        const std::string canvas = "<Window>\n<Canvas Name=\"Dialog_AppSetting\"";
        // rfind with position 0 tests only the start of the text. The replacement below overwrites
        // exactly that many characters, so the layout has to begin with this prefix.
        ASSERT_EQ(layout.rfind(canvas, 0), 0u);
        layout.replace(0, canvas.size(),
                       "<Window Name=\"Dialog_AppSetting\" Width=\"300\" Height=\"250\">\n"
                       "<Canvas Name=\"Backdrop\"");
        WriteSkin("Dialog_AppSetting.qvl", layout);
        CQvlController* controller = CQvlController::Create();
        // The controller has to be in place before the dialog is created, because creation loads
        // the layout.
        p.app->SetLayoutController(controller);
        {
            CUIDialog dialog(CUIDialog::kPopupDialogTemplate, nullptr);
            dialog.SetLayoutPath(p.app->m_strSkinFolder + u"Dialog_AppSetting.qvl");
            ASSERT_TRUE(dialog.Create(CUIDialog::kPopupDialogTemplate, nullptr));
            // Shows that the window's name alone was enough to bind the handler.
            ASSERT_NE(dynamic_cast<CAppSettingHandler*>(dialog.GetListener()), nullptr);
            dialog.ShowWindow(SW_SHOWNA);
            // The points are relative to the window, while the composed image covers the screen,
            // so the window's origin is added to each.
            RECT window{};
            ::GetWindowRect(dialog.m_hWnd, &window);
            hx::gfx::SurfacePtr screen = HxComposeScreen();
            ASSERT_TRUE(screen);
            // Points of the backdrop, a label's row, the tray box and the OK button: none of
            // them shows the window's bare grey (nearly opaque over the white desktop).
            const POINT points[] = {{4, 200}, {14, 40}, {20, 104}, {74, 228}};
            for (const POINT& at : points) {
                const uint32_t c =
                    screen->Row(int(window.top + at.y))[window.left + at.x] & 0xFFFFFFu;
                // The largest distance of a colour channel from 0x80. Bare grey 0x808080 gives 0
                // and fails, white gives 0x7F and passes; the limit is 0x20.
                int far = 0;
                for (int shift : {0, 8, 16})
                    far = std::max(far, std::abs(int((c >> shift) & 0xFF) - 0x80));
                EXPECT_GT(far, 0x20) << at.x << "," << at.y << " " << std::hex << c;
            }
            // Without the environment variable no picture is written and the test ends the same
            // way.
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR")) {
                // The read-only fields' text in the look the skin gives disabled combo boxes.
                effect_test::StyleEditControls(&dialog, p.app->m_strSkinFolder);
                dialog.Refresh();
                HxWindowScreenshot(dialog.m_hWnd, std::string(dir) + "/settings_dialog.png");
            }
            dialog.DestroyWindow();
        }
        // The dialog is already gone with its block, and the application drops its pointer before
        // the controller is released.
        p.app->SetLayoutController(nullptr);
        controller->Release();
    });
}

}  // namespace app_setting_test
