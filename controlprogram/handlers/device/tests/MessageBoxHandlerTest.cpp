// The skinned message box through the program's own ShowMessageBox (the modal dialog over its
// layout, a click posted at the button), and the two notes' check boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/gfx/Surface.h"
#include "controlprogram/core/AppSettings.h"
#include "controlprogram/core/MainHandler.h"
#include "controlprogram/handlers/device/SpeakerVolHandler.h"
#include "controlprogram/handlers/device/MessageBoxHandler.h"
#include "controlprogram/handlers/device/tests/DevicePanelTest.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

using namespace device_test;

namespace message_box_handler_test {

// The program's message box handler that records what the filled box shows, then, once the
// box has been drawn (the refresh it posts to itself arrives after the dialog's first paint),
// takes its picture and posts a click at the button it is told to press.
class PressingHandler : public CMessageBoxHandler {
public:
    void Refresh() override {
        CMessageBoxHandler::Refresh();
        HWND host = m_pPanel->GetHostWnd();
        if (!m_bDrawn) {
            m_bDrawn = true;
            shown.clear();
            for (const char16_t* n : {u"ErrorIcon", u"WarningIcon", u"ConfirmIcon", u"BtnClose",
                                      u"BtnYes", u"BtnNo"}) {
                CxSkinCtrl* c = FindControl(n);
                if (c && c->IsVisible())
                    shown += effect_test::Narrow(n) + " ";
            }
            unknownId = PressButtonById(-4242);
            ::PostMessageW(host, UWM_REFRESH_HANDLER,
                           reinterpret_cast<WPARAM>(static_cast<IHandler*>(this)), 0);
            return;
        }
        if (!shot.empty()) {
            if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
                HxWindowScreenshot(host, std::string(dir) + "/" + shot);
        }
        CxSkinCtrl* target = FindControl(press.c_str());
        if (!target || !target->IsVisible()) {
            // Nothing to press: the box ends with a code no button gives, not never.
            EndPanelDialog(m_pPanel, -1);
            return;
        }
        RECT r;
        target->GetRectInHost(&r);
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ::PostMessageW(host, WM_MOUSEMOVE, 0, at);
        ::PostMessageW(host, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::PostMessageW(host, WM_LBUTTONUP, 0, at);
    }
    static inline std::u16string press;
    static inline std::string shown;
    static inline std::string shot;
    static inline int unknownId = 0;

private:
    bool m_bDrawn = false;
};

// The three icons, each of its own shape and colour: a red disc with a cross, an amber triangle
// with a bar, a blue disc with a question mark's dot and hook.
void PaintIcon(const std::string& path, int kind) {
    constexpr int kSize = 40;
    auto s = hx::gfx::Surface::Create(kSize, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int dx = x - 20, dy = y - 20;
            const bool disc = dx * dx + dy * dy < 380;
            uint32_t c = 0;
            if (kind == 0 && disc) {
                const bool cross = std::abs(std::abs(dx) - std::abs(dy)) < 3 && std::abs(dx) < 10;
                c = cross ? 0xFFFFFFFFu : 0xFFD03030u;
            } else if (kind == 1 && y >= 4 && y <= 36 && std::abs(dx) <= (y - 4) * 20 / 32) {
                const bool mark = std::abs(dx) < 2 && ((y >= 14 && y <= 27) || (y >= 30 && y <= 33));
                c = mark ? 0xFF202020u : 0xFFF0B020u;
            } else if (kind == 2 && disc) {
                const int hx = dx, hy = dy + 5;
                const bool hook = (hx * hx + hy * hy < 64 && hx * hx + hy * hy > 25 &&
                                   !(hx < 0 && hy > 0)) ||
                                  (std::abs(dx) < 2 && dy >= 2 && dy <= 6);
                const bool dot = std::abs(dx) < 2 && dy >= 9 && dy <= 12;
                c = hook || dot ? 0xFFFFFFFFu : 0xFF2E7FD8u;
            }
            s->SetPixel(x, y, hx::gfx::Premultiply(hx::gfx::Color::Argb(c)));
        }
    }
    s->WritePng(path);
}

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
        const std::string skin =
            std::filesystem::path(Host("Program Files/Vistaro/Skin/Vistaro")).string();
        int kind = 0;
        for (const char* icon : {"ErrorIcon.png", "WarningIcon.png", "ConfirmIcon.png"})
            PaintIcon(skin + "/" + icon, kind++);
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
        {0x10, u"BtnClose", IDOK, "ErrorIcon BtnClose ", "message-box-error.png"},
        {0x30, u"BtnWinClose", IDCANCEL, "WarningIcon BtnClose ", "message-box-warning.png"},
        {0x40, u"BtnClose", IDOK, "ConfirmIcon BtnClose ", ""},
        {0x44, u"BtnNo", IDNO, "ConfirmIcon BtnYes BtnNo ", "message-box-question.png"},
        {0x44, u"BtnWinClose", IDCANCEL, "ConfirmIcon BtnYes BtnNo ", ""},
        {0x43, u"BtnYes", IDYES, "ConfirmIcon BtnYes BtnNo ", ""},
        // No icon group: no icon and the single button.
        {0x80, u"BtnClose", IDOK, "BtnClose ", ""},
    };
    WithProgramBoxes([&](Panel& p) {
        for (const Case& c : cases) {
            PressingHandler::press = c.press;
            PressingHandler::shot = c.shot;
            PressingHandler::shown.clear();
            const bool question = (c.style & 7) != 0;
            const INT_PTR result = p.app->ShowMessageBox(
                static_cast<CWnd*>(nullptr),
                question ? u"Delete the profile \"Evening\" for good?"
                         : u"The level must lie between -60.00 and 0.00 decibels.",
                question ? u"Profiles" : u"Volume", c.style);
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

// The skinned dialog shown on the screen whose handler is a message box handler, or null.
CxSkinDialog* FindMessageBox() {
    for (HWND w : HxTopLevelWindows(0)) {
        auto* dialog = dynamic_cast<CxSkinDialog*>(CWnd::FromHandlePermanent(w));
        if (dialog && ::IsWindowVisible(w) && dynamic_cast<CMessageBoxHandler*>(dialog->GetListener()))
            return dialog;
    }
    return nullptr;
}

TEST_F(MessageBoxHandlerTest, AStartedProgramCreatesItsHandlersByName) {
    Write("Program Files/Vistaro/lang/en-US/common.xaml",
              "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\">\n"
              "<sys:String x:Key=\"ml_Main_Title\">Tervel Audio Center</sys:String>\n"
              "<sys:String x:Key=\"ml_Main_Info\">Information</sys:String>\n"
              "<sys:String x:Key=\"ml_Main_DeviceNotExist\">The headset is not "
              "connected.</sys:String>\n</ResourceDictionary>\n");
    // As the program's executable does: the libraries' classes, handed to the core's start.
    GetHandlerCreationTable().Clear();
    SetProgramHandlerRegistrations({RegisterEffectHandlers, RegisterDeviceHandlers});
    // No headset: the start shows the skinned box that says so, and ends when it is closed.
    constexpr const char16_t* kPath = u"C:\\Program Files\\Vistaro\\Vistaro.exe";
    HANDLE program = HxStartProgram(kPath, u"\"C:\\Program Files\\Vistaro\\Vistaro.exe\"",
                                    [] { return DWORD(VistaroProgramMain()); });
    ASSERT_NE(program, nullptr);
    CxSkinDialog* box = nullptr;
    for (int i = 0; i < 2000 && !box; ++i) {
        box = FindMessageBox();
        if (!box)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(box, nullptr);
    CxSkinCtrl* text = effect_test::FindIn(box, u"Message_Text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), u"The headset is not connected.");
    CxSkinCtrl* close = effect_test::FindIn(box, u"BtnClose");
    ASSERT_NE(close, nullptr);
    RECT r;
    close->GetRectInHost(&r);
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::PostMessageW(box->m_hWnd, WM_MOUSEMOVE, 0, at);
    ::PostMessageW(box->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::PostMessageW(box->m_hWnd, WM_LBUTTONUP, 0, at);
    EXPECT_EQ(WaitForSingleObject(program, 20000), WAIT_OBJECT_0);
    CloseHandle(program);
    SetProgramHandlerRegistrations({});

    // What the start put into the table: the core's main handler and both libraries' classes.
    RunAsProgram([] {
        struct Expect {
            const char16_t* name;
            bool (*is)(IHandler*);
        };
        const Expect expected[] = {
            {u"MainWindow", [](IHandler* h) { return dynamic_cast<CMainHandler*>(h) != nullptr; }},
            {u"SpeakerVol",
             [](IHandler* h) { return dynamic_cast<CSpeakerVolHandler*>(h) != nullptr; }},
            {u"DialogMessageBox",
             [](IHandler* h) { return dynamic_cast<CMessageBoxHandler*>(h) != nullptr; }},
            {u"SpeakerEQ", [](IHandler* h) { return h != nullptr; }},
        };
        for (const Expect& e : expected) {
            IHandler* h = CMainHandler::CreateHandler(e.name);
            EXPECT_TRUE(e.is(h)) << effect_test::Narrow(e.name);
            if (h)
                h->Release();
        }
        // The link the handlers asked for goes with this program's libraries.
        ReleaseDriverInstance(CDriverInstance::GetInstance());
    });
    GetHandlerCreationTable().Clear();
}

}  // namespace message_box_handler_test
