// The skinned message box through the program's own ShowMessageBox (the modal dialog over its
// layout, a click posted at the button), and the two notes' check boxes.
#include <gtest/gtest.h>


#include "controlprogram/core/AppSettings.h"
#include "controlprogram/handlers/device/MessageBoxHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/QvlController.h"
#include "controlprogram/skin/SkinCtrl.h"

using namespace device_test;

namespace message_box_handler_test {

// The program's message box handler that, once the box is filled, records what it shows, takes
// its picture and posts a click at the button it is told to press.
class PressingHandler : public CMessageBoxHandler {
public:
    void Refresh() override {
        CMessageBoxHandler::Refresh();
        shown.clear();
        for (const char16_t* n : {u"ErrorIcon", u"WarningIcon", u"ConfirmIcon", u"BtnClose",
                                  u"BtnYes", u"BtnNo"}) {
            CxSkinCtrl* c = FindControl(n);
            if (c && c->IsVisible())
                shown += effect_test::Narrow(n) + " ";
        }
        unknownId = PressButtonById(-4242);
        if (!shot.empty()) {
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
                HxWindowScreenshot(m_pPanel->GetHostWnd(), std::string(dir) + "/" + shot);
        }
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
    static inline std::string shown;
    static inline std::string shot;
    static inline int unknownId = 0;
};

class MessageBoxHandlerTest : public DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        // The program opens the box over the layout named after it.
        const char* source = std::getenv("HX_SOURCE_DIR");
        std::ifstream in(std::string(source ? source : ".") + "/" + fixtureFolder +
                         "DialogMessageBoxWindow.qvl");
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty());
        WriteSkin("DialogMessageBox.qvl", text.str());
    }
    // Runs `body` with the program's layout controller in place and no scripted boxes.
    void WithProgramBoxes(const std::function<void(Panel&)>& body) {
        WithPanel("Dialog_WelcomeMsg.qvl", u"Dialog_WelcomeMsg", [&](Panel& p) {
            p.app->SetMessageBoxPresenter({});
            CQvlController* controller = CQvlController::Create();
            p.app->SetLayoutController(controller);
            GetHandlerCreationTable().Register("CMessageBoxHandler", [](int) -> IHandler* {
                return new PressingHandler;
            });
            body(p);
            p.app->SetLayoutController(nullptr);
            controller->Release();
        });
    }
};

TEST_F(MessageBoxHandlerTest, StylesPickIconAndButtonsAndTheButtonEndsTheBox) {
    struct Case {
        int style;
        const char16_t* press;
        int result;
        const char* shown;
        const char* shot;
    };
    const Case cases[] = {
        {0x10, u"BtnClose", IDOK, "BtnClose ", "message-box-error.png"},
        {0x30, u"BtnWinClose", IDCANCEL, "BtnClose ", "message-box-warning.png"},
    };
    WithProgramBoxes([&](Panel& p) {
        for (const Case& c : cases) {
            PressingHandler::press = c.press;
            PressingHandler::shot = c.shot;
            PressingHandler::shown.clear();
            const INT_PTR result = p.app->ShowMessageBox(
                static_cast<CWnd*>(nullptr),
                u"The level must lie between -60.00 and 0.00 decibels.", u"Volume", c.style);
            EXPECT_EQ(result, c.result) << c.style;
            EXPECT_EQ(PressingHandler::shown, c.shown) << c.style;
            EXPECT_EQ(PressingHandler::unknownId, -1);
        }
    });
}

TEST_F(MessageBoxHandlerTest, PressButtonByIdAnswersForTheFourButtonsOnly) {
    setup = [](CVistaroApp& app) { app.SetLanguageString(u"Message_Type", u"68"); };
    WithPanel("DialogMessageBox.qvl", u"DialogMessageBox", [&](Panel& p) {
        auto* h = p.Handler<CMessageBoxHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        EXPECT_EQ(h->PressButtonById(p.Ctrl(u"Message_Text")->GetId()), -1);
        EXPECT_EQ(h->PressButtonById(p.Ctrl(u"BtnNo")->GetId()), 0);
        EXPECT_EQ(h->OnButtonClicked(u"Unknown"), 1);
        std::u16string name;
        EXPECT_TRUE(h->GetName(name).empty());
    });
}

// "WelcomeMsg" as a fresh read of the settings file gives it.
int StoredWelcome(CVistaroApp& app) {
    CAppSettings fresh(app.m_strDataFolder + u"setting.ini");
    fresh.m_nWelcomeMsg = -1;
    fresh.Load();
    return fresh.m_nWelcomeMsg;
}

TEST_F(MessageBoxHandlerTest, WelcomeCheckBoxIsWrittenAtOnce) {
    WithPanel("Dialog_WelcomeMsg.qvl", u"Dialog_WelcomeMsg", [&](Panel& p) {
        auto* h = p.Handler<CWelcomeMsgHandler>();
        ASSERT_NE(h, nullptr);
        h->Refresh();
        p.Click(u"BtnDisableWelcomeMsg");
        EXPECT_EQ(p.app->GetSettings()->m_nWelcomeMsg, 0);
        EXPECT_EQ(StoredWelcome(*p.app), 0);
        h->OnButtonClicked(u"BtnDisableWelcomeMsg");
        EXPECT_EQ(StoredWelcome(*p.app), 1);
    });
}

TEST_F(MessageBoxHandlerTest, ENCNoteStopsForTheRunOnly) {
    InstallFixture("Dialog_ENCPromptMsg.qvl");
    WithPanel("Dialog_ENCPromptMsg.qvl", u"Dialog_ENCPromptMsg", [&](Panel& p) {
        auto* h = p.Handler<CENCPromptMsgHandler>();
        ASSERT_NE(h, nullptr);
        h->OnButtonClicked(u"BtnDisableENCPromptMsg");
        EXPECT_EQ(h->GetStillOn(), 0);
        EXPECT_EQ(p.app->GetSettings()->m_nShowENCPrompt, 0);
    });
    // The next run starts with the note on again.
    WithPanel("Dialog_ENCPromptMsg.qvl", u"Dialog_ENCPromptMsg", [&](Panel& p) {
        EXPECT_EQ(p.app->GetSettings()->m_nShowENCPrompt, 1);
    });
}

}  // namespace message_box_handler_test
