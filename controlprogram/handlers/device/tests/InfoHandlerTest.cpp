// The information dialog and its detail window: the version texts (a failed query, a text that
// fills the whole buffer, the DirectX text of the link's worker), the logos with their group
// rules and their rows, the link button, the module rows read from "Information.info" with
// their scroll range and arrows, and the dialogs' end codes.
#include <gtest/gtest.h>

#include <map>

#include <shellapi.h>

#include "controlprogram/core/HandlerFactory.h"
#include "controlprogram/core/UIDialog.h"
#include "controlprogram/handlers/device/InfoHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/controls/SkinPanel.h"

using namespace device_test;

namespace info_handler_test {

constexpr ULONG kSpeaker = 3;
constexpr ULONG kMic = 6;

// Four complete module lines, one without its date, and text that is no module line.
const char kInformation[] =
    "<Modules>\r\n"
    "<Module Name=\"Vistaro.exe\" Version=\"1.0.0.0\" ModifiedDate=\"2026-11-02\" />\r\n"
    "<Module Name=\"Cfglink.dll\" Version=\"2.4.1.7\" ModifiedDate=\"2026-10-28\" />\r\n"
    "<Module Name=\"HalfDone.dll\" Version=\"0.1\" />\r\n"
    "<Module Name=\"QVHID_X64.dll\" Version=\"1.2.0.3\" ModifiedDate=\"2026-09-30\" />\r\n"
    "<Module Name=\"Caf\xe9.sys\" Version=\"6.1.0.12\" ModifiedDate=\"2026-08-15\" />\r\n"
    "</Modules>\r\n";

// The detail window's handler that, once filled, records what it read and posts a click at the
// button it is told to press.
class PressingInfoHandler : public CInfoHandler {
public:
    explicit PressingInfoHandler(int main) : CInfoHandler(main) {}
    void Refresh() override {
        CInfoHandler::Refresh();
        ++refreshed;
        modules = GetModules().size();
        CxSkinCtrl* target = FindControl(press.c_str());
        if (!target)
            return;
        RECT r;
        target->GetRectInHost(&r);
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        HWND host = m_pPanel->GetHostWnd();
        ::PostMessageW(host, WM_MOUSEMOVE, 0, at);
        ::PostMessageW(host, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(host, WM_LBUTTONUP, 0, at);
    }
    static inline std::u16string press;
    static inline int refreshed = 0;
    static inline size_t modules = 0;
};

class InfoHandlerTest : public DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        CInfoHandler::ResetLogoTable();
    }
    void TearDown() override {
        CInfoHandler::ResetLogoTable();
        DevicePanelTest::TearDown();
    }
    void Speaker(ULONG w1, ULONG w3 = 0) { AddDevice(kSpeaker, 1, 0, w1, 0, w3); }
    static bool Shown(const Panel& p, const char16_t* name) {
        CxSkinCtrl* c = p.Ctrl(name);
        return c && c->IsVisible();
    }
    static std::vector<std::string> ShownLogos(const Panel& p) {
        std::vector<std::string> out;
        for (const LogoRecord& r : LogoTable)
            if (Shown(p, r.logo))
                out.push_back(effect_test::Narrow(r.logo));
        return out;
    }
    static std::u16string TextOf(const Panel& p, const char16_t* name) {
        return p.Ctrl(name)->GetText();
    }
    void Info(const std::function<void(Panel&)>& body) {
        WithPanel(
            "DialogInfo.qvl", u"DialogInfo",
            [&](Panel& p) {
                p.handler->Refresh();
                body(p);
            },
            400, 310);
    }
    using Strings = std::vector<std::string>;
};

TEST_F(InfoHandlerTest, GroupLogosStandForTheirMembers) {
    struct Case {
        ULONG w1;
        Strings logos;
    };
    const Case cases[] = {
        {0x1F, {"LogoHearth"}},
        {0x0F, {"LogoHearthEM", "LogoHearthEQ", "LogoHearthFBII", "LogoHearthVSS"}},
    };
    for (const Case& c : cases) {
        Fresh();
        CInfoHandler::ResetLogoTable();
        Speaker(c.w1);
        Info([&](Panel& p) { EXPECT_EQ(ShownLogos(p), c.logos) << c.w1; });
    }
}

TEST_F(InfoHandlerTest, NoiseReductionLogoStandsBesideItsGroupAndProFollowsTheAsioBit) {
    Speaker(0, 0x2);
    AddDevice(kMic, 2, 1, 0x200 | 0x400 | 0x800 | 0x1000);
    Info([&](Panel& p) {
        EXPECT_EQ(ShownLogos(p), (Strings{"LogoQuellar", "LogoQuellarNR", "LogoPro"}));
        EXPECT_TRUE(Shown(p, u"BtnLegal"));
    });
    // Without the bit: no "LogoPro" from this device, and no legal button.
    Fresh();
    CInfoHandler::ResetLogoTable();
    Speaker(0, 0);
    Info([&](Panel& p) {
        EXPECT_TRUE(ShownLogos(p).empty());
        EXPECT_FALSE(Shown(p, u"BtnLegal"));
    });
}

TEST_F(InfoHandlerTest, LogosFormUpToThreeCentredRowsOfFive) {
    // Canvas 360 x 96, logos 66 x 30: a pitch of 68, rows of five from x 10.
    struct Case {
        std::vector<int> records;
        std::vector<POINT> at;  // of the placed logos in table order
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 7}, {{10, 66}, {78, 66}, {146, 66}, {214, 66}, {282, 66}}},
        {{1, 2}, {{112, 66}, {180, 66}}},
        {{1, 2, 3, 4, 7, 8}, {{10, 36}, {78, 36}, {146, 36}, {214, 36}, {282, 36}, {10, 66}}},
        {{1, 2, 3, 4, 7, 8, 11, 12, 13, 16, 17, 18, 21, 22, 24, 26},
         {{10, 6},
          {78, 6},
          {146, 6},
          {214, 6},
          {282, 6},
          {10, 36},
          {78, 36},
          {146, 36},
          {214, 36},
          {282, 36},
          {10, 66},
          {78, 66},
          {146, 66},
          {214, 66},
          {282, 66}}},
    };
    Speaker(0);
    Info([&](Panel& p) {
        auto* h = p.Handler<CInfoHandler>();
        for (const Case& c : cases) {
            CInfoHandler::ResetLogoTable();
            for (const LogoRecord& r : LogoTable)
                p.Ctrl(r.logo)->SetVisible(0, 0);
            for (int i : c.records)
                LogoTable[i].shown = 1;
            h->LayoutLogos();
            size_t k = 0;
            for (int i : c.records) {
                CxSkinCtrl* logo = p.Ctrl(LogoTable[i].logo);
                if (k >= c.at.size()) {
                    EXPECT_FALSE(logo->IsVisible()) << i;  // the sixteenth is not placed
                    continue;
                }
                const POINT at = logo->GetPosition();
                EXPECT_EQ(at.x, c.at[k].x) << c.records.size() << " logo " << i;
                EXPECT_EQ(at.y, c.at[k].y) << c.records.size() << " logo " << i;
                EXPECT_TRUE(logo->IsVisible());
                ++k;
            }
        }
        // The dialog as it shows the fifteen.
        h->Refresh();
        EffectPanelTest::Shot(p, "information-dialog.png");
    });
}

TEST_F(InfoHandlerTest, VersionTextsComeFromTheDriverAndAreCutSafely) {
    Speaker(0x1 | 0x2 | 0x4, 0x2);
    devices.Fail(kSpeaker, u"GetAudioCodecName", false, 5);
    // A driver text that fills the whole 512-byte buffer.
    devices.SetText(kSpeaker, u"GetDriverVer", std::u16string(300, u'7'));
    devices.SetText(kSpeaker, u"GetFirmwareVer", u"FW 3.14");
    devices.SetText(0, u"GetDirectXVer", u"DirectX 9.0c");
    Info([&](Panel& p) {
        EXPECT_EQ(TextOf(p, u"AudioCodec"), u"");  // not the layout's text
        EXPECT_EQ(TextOf(p, u"DriverVer"), std::u16string(255, u'7'));
        EXPECT_EQ(TextOf(p, u"FirmwareVer"), u"FW 3.14");
        EXPECT_EQ(TextOf(p, u"DirectXVer"), u"");  // the worker has not read it yet
        EXPECT_EQ(TextOf(p, u"CPLVer"), u"1.0.0.0");
        // The worker of the default pass reads it once.
        p.link->InitDefaultSettings();
        for (int i = 0; i < 2000 && p.link->GetDirectXVersionText().empty(); ++i)
            Sleep(1);
        p.handler->Refresh();
        EXPECT_EQ(TextOf(p, u"DirectXVer"), u"DirectX 9.0c");
        devices.SetText(kSpeaker, u"GetAudioCodecName", u"HX Codec 70");
        devices.Fail(kSpeaker, u"GetAudioCodecName", false, 0);
        p.handler->Refresh();
        EXPECT_EQ(TextOf(p, u"AudioCodec"), u"HX Codec 70");
        devices.SetText(kSpeaker, u"GetDriverVer", u"6.1.7600.16385");
        p.handler->Refresh();
        EffectPanelTest::Shot(p, "information-dialog-versions.png");

        // The link button opens its address with the shell; the others of this dialog do not.
        const size_t before = HxShellExecuted().size();
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnUrl"), 1);
        const auto executed = HxShellExecuted();
        ASSERT_EQ(executed.size(), before + 1);
        EXPECT_EQ(executed.back().verb, u"open");
        EXPECT_EQ(executed.back().file, u"https://support.example.com/headset");
        EXPECT_EQ(executed.back().parameters, u"");
        EXPECT_EQ(executed.back().show, SW_SHOW);
        EXPECT_EQ(p.handler->OnButtonClicked(u"Unknown"), 1);
        EXPECT_EQ(HxShellExecuted().size(), before + 1);
    });
}

TEST_F(InfoHandlerTest, DetailRowsComeFromTheInformationFile) {
    Write("Program Files/Vistaro/Information.info", kInformation);
    Speaker(0);
    WithPanel(
        "DialogInfo_DetailWindow.qvl", u"DialogInfo_DetailWindow",
        [&](Panel& p) {
            p.handler->Refresh();
            auto* h = p.Handler<CInfoHandler>();
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->IsMain(), 0);
            // The incomplete line adds nothing: four modules in threes.
            ASSERT_EQ(h->GetModules().size(), 12u);
            EXPECT_EQ(h->GetModules()[6], u"QVHID_X64.dll");
            EXPECT_EQ(h->GetModules()[9], u"Caf\u00e9.sys");
            // The rows under the list: the templates and three copies of each, 23 apart.
            auto* list = Ctl<CxSkinPanel>(p, u"PanelDetailList");
            ASSERT_NE(list, nullptr);
            std::map<int, std::vector<std::string>> rows;
            for (CLayerWnd* c = list->GetFirstChild(); c; c = c->GetNextSibling()) {
                auto* ctrl = dynamic_cast<CxSkinCtrl*>(c);
                RECT r;
                ctrl->GetRect(&r);
                rows[r.top].push_back(effect_test::Narrow(ctrl->GetText()));
            }
            const std::map<int, std::vector<std::string>> expected = {
                {0, {"Vistaro.exe", "1.0.0.0", "2026-11-02"}},
                {23, {"Cfglink.dll", "2.4.1.7", "2026-10-28"}},
                {46, {"QVHID_X64.dll", "1.2.0.3", "2026-09-30"}},
                {69, {"Caf?.sys", "6.1.0.12", "2026-08-15"}}};
            EXPECT_EQ(rows, expected);
            // Four pitches less the 80 shown: 12 to scroll.
            EXPECT_EQ(list->GetScrollRange(1), 12);
            EXPECT_FALSE(p.Ctrl(u"ArrowUp")->GetEnabledFlag());
            EXPECT_TRUE(p.Ctrl(u"ArrowDown")->GetEnabledFlag());
            EffectPanelTest::Shot(p, "information-detail-window.png");
            h->OnButtonClicked(u"ArrowDown");
            EXPECT_EQ(h->GetDetailScrollPos(), 12);
            EXPECT_TRUE(p.Ctrl(u"ArrowUp")->GetEnabledFlag());
            EXPECT_FALSE(p.Ctrl(u"ArrowDown")->GetEnabledFlag());
            h->OnButtonClicked(u"ArrowUp");
            EXPECT_EQ(h->GetDetailScrollPos(), 0);
            EXPECT_FALSE(p.Ctrl(u"ArrowUp")->GetEnabledFlag());
            EXPECT_TRUE(p.Ctrl(u"ArrowDown")->GetEnabledFlag());
        },
        500, 156);
}

TEST_F(InfoHandlerTest, RowsThatFitNeedNoScrollingAndAMissingFileAddsNone) {
    struct Case {
        const char* file;  // null: no file
        size_t modules;
    };
    const Case cases[] = {
        {"<Module Name=\"a\" Version=\"1\" ModifiedDate=\"x\"/>\n"
         "<Module Name=\"b\" Version=\"2\" ModifiedDate=\"y\"/>\n"
         "<Module Name=\"c\" Version=\"3\" ModifiedDate=\"z\"/>",
         9},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        Fresh();
        std::filesystem::remove(Host("Program Files/Vistaro/Information.info"));
        if (c.file)
            Write("Program Files/Vistaro/Information.info", c.file);
        Speaker(0);
        WithPanel(
            "DialogInfo_DetailWindow.qvl", u"DialogInfo_DetailWindow",
            [&](Panel& p) {
                p.handler->Refresh();
                auto* h = p.Handler<CInfoHandler>();
                EXPECT_EQ(h->GetModules().size(), c.modules);
                auto* list = Ctl<CxSkinPanel>(p, u"PanelDetailList");
                EXPECT_EQ(list->GetScrollRange(1), 0);  // 3 × 23 − 80 below zero
                EXPECT_FALSE(p.Ctrl(u"ArrowUp")->GetEnabledFlag());
                EXPECT_FALSE(p.Ctrl(u"ArrowDown")->GetEnabledFlag());
                if (!c.file) {
                    EXPECT_EQ(TextOf(p, u"item"), u"Module");
                }
            },
            500, 156);
    }
}

TEST_F(InfoHandlerTest, DetailWindowRunsModallyAndItsButtonsEndIt) {
    Write("Program Files/Vistaro/Information.info", kInformation);
    // The program opens the window over the layout named after it.
    const char* source = std::getenv("HX_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/" + fixtureFolder +
                     "DialogInfo_DetailWindowDialog.qvl");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    WriteSkin("DialogInfo_DetailWindow.qvl", text.str());
    Speaker(0);
    Info([&](Panel& p) {
        CQvlController* controller = CQvlController::Create();
        p.app->SetLayoutController(controller);
        GetHandlerCreationTable().Register(
            "CInfoHandler", [](int main) -> IHandler* { return new PressingInfoHandler(main); });
        // Exit and close end the window with 2 and 1.
        for (auto [button, code] :
             {std::pair{u"DetailWindowExit", 2}, std::pair{u"DetailWindowClose", 1}}) {
            PressingInfoHandler::press = button;
            CUIDialog dialog(CUIDialog::kPopupDialogTemplate, nullptr);
            dialog.SetLayoutPath(p.app->m_strSkinFolder + u"DialogInfo_DetailWindow.qvl");
            EXPECT_EQ(dialog.DoModal(), code) << effect_test::Narrow(button);
        }
        // The details button opens the window from the skin folder's layout, over the dialog,
        // with a handler of its own, and returns when it has closed.
        PressingInfoHandler::refreshed = 0;
        PressingInfoHandler::modules = 0;
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnDetail"), 1);
        EXPECT_EQ(PressingInfoHandler::refreshed, 1);
        EXPECT_EQ(PressingInfoHandler::modules, 12u);
        // Without a legal layout the dialog closes itself at once.
        EXPECT_EQ(p.handler->OnButtonClicked(u"BtnLegal"), 1);
        p.app->SetLayoutController(nullptr);
        controller->Release();
    });
}

TEST(InformationFileTest, LinesAreReadAsALineReaderOf256BytesGivesThem) {
    struct Case {
        std::string text;
        std::vector<std::u16string> modules;
    };
    const std::string line = "<Module Name=\"n\" Version=\"v\" ModifiedDate=\"d\"/>";
    const Case cases[] = {
        {line, {u"n", u"v", u"d"}},
        // Date before version, a missing closing quote, a short line: nothing.
        {"<Module Name=\"n\" ModifiedDate=\"d\" Version=\"v\"/>", {}},
        {"<Module Name=\"n\" Version=\"v\" ModifiedDate=\"d", {}},
        {"<Module Name=", {}},
        // A zero byte ends a line's text.
        {std::string("<Module Name=\"n\" Version=\"v\"") + '\0' + " ModifiedDate=\"d\"/>", {}},
        // A line longer than 255 characters: its start is still read, then reading stops.
        {line + std::string(300, ' ') + "\n" + line, {u"n", u"v", u"d"}},
        {std::string(250, ' ') + line + "\n" + line, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> modules;
        information_file::Parse(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(),
                                modules);
        EXPECT_EQ(modules, c.modules) << c.text.substr(0, 60);
    }
}

}  // namespace info_handler_test
