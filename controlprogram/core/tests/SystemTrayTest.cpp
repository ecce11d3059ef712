/*
 * Puts the tray icon through whole runs of the program on a simulated shell, and checks what the
 * user would see: tip, pop-up, menu and commands. WithTray builds the application, skin host,
 * layouts, driver link and a hidden main window, adds the icon, and lends them to the test body as
 * a TrayWorld. Bodies send mouse messages straight to OnTrayNotification or inject real mouse
 * input over the icon, then move time on with Advance and deliver what is due with Pump. Results
 * are read from the tray, the window rectangles, the recorded commands and the handler log. What
 * the driver offers must be scripted before WithTray, because the device list is read while it
 * sets up.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "controlprogram/core/SystemTray.h"
#include "controlprogram/core/tests/ProgramFixture.h"
#include "controlprogram/core/tests/ShellHandlers.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"

namespace {

// Given to Create and repeated in each notification. The tray compares it, so kIconId + 1 can play
// another program's icon.
constexpr UINT kIconId = 484;

// A main window that records the commands it is sent.
class RecordingMainDialog : public CxSkinDialog {
public:
    // Holds the whole wParam in order of arrival, so a comparison with 32887 also shows that the
    // high word is zero.
    std::vector<WPARAM> commands;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Recording comes first and the message still goes on to the base, so the window behaves
        // like an ordinary dialog while it is watched.
        if (message == WM_COMMAND)
            commands.push_back(wParam);
        return CxSkinDialog::WindowProc(message, wParam, lParam);
    }
};

// Borrowed pointers that are good only while the body runs: the tray and the main window are
// destroyed as soon as it returns.
struct TrayWorld {
    CVistaroApp* app;
    RecordingMainDialog* main;
    CSystemTray* tray;
    shell_test::HandlerLog* log;
    UINT message;
};

class SystemTrayTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        InstallSkin();
        vf::AddEndpoint(0, 1, 7, 1);
        Default(1);
    }
    // The two strings differ in the last of their seven fields, 2 or 0, and the menu test expects
    // the ASIO item only with 2. Call it before WithTray, which refreshes the device list once.
    void WithAsio(bool asio) { Usable(1, u"usb\\vid_1234&pid_abcd", asio ? u"0,0,0,0,0,0,2" : u"0,0,0,0,0,0,0"); }

    // Runs `body` as the program with its application, link, layouts, a main window and the
    // tray icon added with `tip`.
    void WithTray(const std::function<void(TrayWorld&)>& body,
                  const std::u16string& tip = u"Tervel Audio Center") {
        RunAsProgram([&] {
            CVistaroApp app;
            app.InitFolders();
            app.CreateSettings();
            ASSERT_EQ(app.LoadLanguage(u"en-US"), 1);
            SetSkinHost(app.GetSkinHost());
            CQvlController* layouts = CQvlController::Create();
            app.SetLayoutController(layouts);
            IDriverInstance* link = CDriverInstance::GetInstance();
            link->RefreshDeviceList();
            app.SetDriver(link);
            // Declared ahead of the tray and the main window, so the log that TrayWorld points to
            // outlives both and can still count handlers released as they go.
            shell_test::ScopedShellHandlers handlers;
            static const std::vector<WORD> templ = handler_test::EmptyDialogTemplate();
            auto* main = new RecordingMainDialog;
            ASSERT_TRUE(main->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ.data()), nullptr));
            app.m_pMainWnd = main;
            // A registered message gets its number at run time, so tests that filter the queue
            // have to take it from TrayWorld rather than from a constant.
            const UINT message = RegisterWindowMessageW(u"Vistaro tray notification");
            {
                // The inner block makes the tray's destructor run while the application, its main
                // window and the driver link are all still there.
                CSystemTray tray;
                HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
                // No parent is given, so the tray's own window receives the icon's messages.
                EXPECT_NE(tray.Create(nullptr, message, tip.c_str(), icon, kIconId), 0);
                TrayWorld world{&app, main, &tray, &handlers.log, message};
                // A failed ASSERT inside the body returns from the body only; the teardown below
                // still runs.
                body(world);
            }
            // Cleared before the window goes, so the application never points at a destroyed main
            // window.
            app.m_pMainWnd = nullptr;
            main->DestroyWindow();
            delete main;
            layouts->Release();
            app.SetLayoutController(nullptr);
            app.SetDriver(nullptr);
            ReleaseDriverInstance(link);
            SetSkinHost(nullptr);
        });
    }

    // A single left click told to the tray, and the delay of the click timer.
    void Click(CSystemTray& tray) {
        // The release starts the click timer, and 300 ms is exactly its delay: at 299 nothing has
        // opened yet. Advance only moves the clock; Pump delivers the timer message that opens the
        // pop-up.
        tray.OnTrayNotification(kIconId, WM_LBUTTONDOWN);
        tray.OnTrayNotification(kIconId, WM_LBUTTONUP);
        Advance(300);
        Pump();
    }
    static RECT WindowRect(CWnd* w) {
        RECT r{};
        ::GetWindowRect(w->m_hWnd, &r);
        return r;
    }
};

// Hiding and removing look alike on the taskbar but differ in the tray: a hidden icon can be shown
// again, while a removed one leaves the tray disabled, and later calls to HideIcon and ShowIcon do
// nothing.
TEST_F(SystemTrayTest, IconTipHideShowAndRemove) {
    WithAsio(false);
    WithTray(
        [&](TrayWorld& w) {
            ASSERT_EQ(HxTrayTips().size(), 1u);
            // The tip field holds 128 characters with its terminator, so the 130 given are cut to
            // 127.
            EXPECT_EQ(HxTrayTips()[0], std::u16string(127, u'x'));
            EXPECT_EQ(w.tray->GetIconData().hWnd, w.tray->m_hWnd);  // no parent given
            RECT r{};
            EXPECT_TRUE(HxTrayIconRect(w.tray->m_hWnd, kIconId, &r));
            w.tray->HideIcon();
            EXPECT_TRUE(w.tray->IsHidden());
            EXPECT_TRUE(HxTrayTips().empty());
            w.tray->ShowIcon();
            EXPECT_EQ(HxTrayTips().size(), 1u);
            w.tray->RemoveIcon();
            EXPECT_FALSE(w.tray->IsEnabled());
            EXPECT_TRUE(HxTrayTips().empty());
            w.tray->HideIcon();
            w.tray->ShowIcon();  // removed for good
            EXPECT_TRUE(HxTrayTips().empty());
        },
        std::u16string(130, u'x'));
    EXPECT_TRUE(HxTrayTips().empty());
}

// Version 3.51 is below 4, so Create returns 0 before it makes a window, and a later ShowIcon adds
// nothing. WithTray isn't needed, as the tray never gets far enough to use the program.
TEST_F(SystemTrayTest, NoIconBeforeVersionFour) {
    HxSetSystemVersion(3, 51, 1057);
    CSystemTray tray;
    EXPECT_EQ(tray.Create(nullptr, WM_APP, u"Old", nullptr, kIconId), 0);
    EXPECT_EQ(tray.m_hWnd, nullptr);
    EXPECT_TRUE(HxTrayTips().empty());
    tray.ShowIcon();
    EXPECT_TRUE(HxTrayTips().empty());
}

TEST_F(SystemTrayTest, ClickThroughTheTaskbarOpensThePopupAfterTheDelay) {
    WithAsio(false);
    WithTray([&](TrayWorld& w) {
        RECT icon{};
        ASSERT_TRUE(HxTrayIconRect(w.tray->m_hWnd, kIconId, &icon));
        // The middle of the icon's rectangle, so that the taskbar itself finds the icon under the
        // cursor and notifies the tray.
        HxInjectMouseMove((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        // The taskbar's thread posts the mouse move, the press and the release.
        for (int seen = 0; seen < 3;) {
            MSG m;
            // Waits for the other thread's posts and takes just the tray's message, leaving
            // everything else in the queue. All three must be handled before time moves on, since
            // the release, the last of them, starts the timer.
            ASSERT_GT(GetMessageW(&m, w.tray->m_hWnd, w.message, w.message), 0);
            DispatchMessageW(&m);
            ++seen;
        }
        EXPECT_TRUE(w.tray->IsClickTimerRunning());
        // 299 + 1 = 300: the pop-up must be missing one millisecond before the delay ends and
        // present at its end.
        Advance(299);
        Pump();
        EXPECT_EQ(w.tray->GetPopupDialog(), nullptr);
        Advance(1);
        Pump();
        CxSkinDialog* popup = w.tray->GetPopupDialog();
        ASSERT_NE(popup, nullptr);
        EXPECT_FALSE(w.tray->IsClickTimerRunning());
        EXPECT_TRUE(popup->IsWindowVisible());
        EXPECT_EQ(w.log->refreshed, 1);
        const RECT r = WindowRect(popup);
        EXPECT_EQ(r.right - r.left, 180);
        EXPECT_EQ(r.bottom - r.top, 96);
        // Centred on an icon at the screen's right end, it is kept on the screen.
        EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN) - 1);
        EXPECT_EQ(r.bottom, icon.top - 2);
        // 2 is the tray's own number for the bottom edge; the placement test below has the full
        // mapping.
        EXPECT_EQ(w.tray->GetTaskbarEdge(), 2);
        Pump();
        Screenshot("tray-popup.png");

        // A second click replaces it; the first one's handler goes with it.
        Click(*w.tray);
        // Two handlers created and one released means that the old pop-up was taken down, not
        // merely hidden behind the new one.
        ASSERT_NE(w.tray->GetPopupDialog(), nullptr);
        EXPECT_EQ(w.log->created, 2);
        EXPECT_EQ(w.log->released, 1);

        // The main dialog's close message takes the pop-up's window down with its handler.
        ::SendMessageW(w.tray->m_hWnd, CSystemTray::kClosePopupsMessage, 0, 0);
        EXPECT_EQ(w.log->released, 2);
    });
}

// A double click arrives as press, release, double-click, release. The first release starts the
// click timer, and the double-click message must stop it, or the pop-up would open on top of the
// main window.
TEST_F(SystemTrayTest, DoubleClickShowsTheMainWindowAndNoPopup) {
    WithAsio(false);
    WithTray([&](TrayWorld& w) {
        w.tray->OnTrayNotification(kIconId, WM_LBUTTONDOWN);
        w.tray->OnTrayNotification(kIconId, WM_LBUTTONUP);
        w.tray->OnTrayNotification(kIconId, WM_LBUTTONDBLCLK);
        w.tray->OnTrayNotification(kIconId, WM_LBUTTONUP);  // no press before it: nothing
        EXPECT_FALSE(w.tray->IsClickTimerRunning());
        EXPECT_EQ(w.main->commands, (std::vector<WPARAM>{32887}));
        // Twice the click delay, so a timer that had been left running would have fired by now.
        Advance(600);
        Pump();
        EXPECT_EQ(w.tray->GetPopupDialog(), nullptr);
        EXPECT_EQ(w.log->created, 0);
        // Another icon's message is not the tray's.
        EXPECT_EQ(w.tray->OnTrayNotification(kIconId + 1, WM_LBUTTONDOWN), 0);
        // The result tells whose icon the message was for: 0 for a foreign one, 1 for the tray's
        // own, even for a plain mouse move.
        EXPECT_EQ(w.tray->OnTrayNotification(kIconId, WM_MOUSEMOVE), 1);
    });
}

TEST_F(SystemTrayTest, PopupPlacementOnEveryTaskbarEdge) {
    WithAsio(false);
    WithTray([&](TrayWorld& w) {
        const int screen = GetSystemMetrics(SM_CXSCREEN);
        // The tray's numbers aren't the shell's: ABE_RIGHT is 2 and ABE_BOTTOM is 3, while the
        // tray uses 2 for the bottom and 3 for the right. Passing one for the other would swap
        // these two edges.
        const struct {
            UINT edge;
            int trayEdge;
        } cases[] = {{ABE_BOTTOM, 2}, {ABE_TOP, 1}, {ABE_LEFT, 0}, {ABE_RIGHT, 3}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.edge);
            HxShellSetEdge(c.edge);
            RECT icon{};
            // Read again for each edge, because the icon moves with the taskbar.
            ASSERT_TRUE(HxTrayIconRect(w.tray->m_hWnd, kIconId, &icon));
            Click(*w.tray);
            CxSkinDialog* popup = w.tray->GetPopupDialog();
            ASSERT_NE(popup, nullptr);
            EXPECT_EQ(w.tray->GetTaskbarEdge(), c.trayEdge);
            const RECT r = WindowRect(popup);
            // The pop-up hangs below the icon only when the taskbar is at the top; with the
            // taskbar at the left or right it opens above, as at the bottom.
            if (c.edge == ABE_TOP)
                EXPECT_EQ(r.top, icon.bottom + 2);
            else
                EXPECT_EQ(r.bottom, icon.top - 2);
            // The icons sit at the taskbar's far end: a centred pop-up would leave the screen.
            if (c.edge == ABE_LEFT)
                EXPECT_EQ(r.left, 1);
            else
                EXPECT_EQ(r.right, screen - 1);
            EXPECT_LE(r.right, screen - 1);
        }
    });
}

TEST_F(SystemTrayTest, WalkFailures) {
    WithAsio(false);
    // A tip other than the title: no button carries the title, so the cursor stands for it.
    WithTray(
        [&](TrayWorld& w) {
            HxInjectMouseMove(600, 700);
            RECT r{};
            // A value no edge has, so the 2 expected below must have been written by the call.
            int edge = 9;
            ASSERT_EQ(w.tray->GetTrayIconRect(&r, &edge), 1);
            EXPECT_EQ(r.left, 600);
            EXPECT_EQ(r.top, 699);
            EXPECT_EQ(r.right, 602);
            EXPECT_EQ(r.bottom, 701);
            EXPECT_EQ(edge, 2);
            // The pop-up is centred on that rectangle.
            Click(*w.tray);
            ASSERT_NE(w.tray->GetPopupDialog(), nullptr);
            const RECT p = WindowRect(w.tray->GetPopupDialog());
            // The middle of 600 and 602 is 601, and the usual gap of two above the top, 699, gives
            // 697.
            EXPECT_EQ((p.left + p.right) / 2, 601);
            EXPECT_EQ(p.bottom, 697);
        },
        u"Headset");
    // No taskbar at all: the outputs stay, the pop-up uses the last rectangle and the menu
    // opens at the cursor.
    WithTray([&](TrayWorld& w) {
        // This click, made while the taskbar is there, gives the tray the rectangle it falls back
        // on later.
        Click(*w.tray);
        const RECT before = WindowRect(w.tray->GetPopupDialog());
        const RECT icon = w.tray->GetIconRect();
        HxShellStop();
        // Recognisable values that must survive: a failed lookup returns 0 and writes to neither
        // output.
        RECT r{1, 2, 3, 4};
        int edge = 7;
        EXPECT_EQ(w.tray->GetTrayIconRect(&r, &edge), 0);
        EXPECT_EQ(r.left, 1);
        EXPECT_EQ(edge, 7);
        Click(*w.tray);
        ASSERT_NE(w.tray->GetPopupDialog(), nullptr);
        const RECT after = WindowRect(w.tray->GetPopupDialog());
        EXPECT_EQ(after.left, before.left);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(w.tray->GetIconRect().left, icon.left);

        HxInjectMouseMove(700, 500);
        // The release alone opens the menu; no press is needed before it, unlike with the left
        // button.
        w.tray->OnTrayNotification(kIconId, WM_RBUTTONUP);
        ASSERT_NE(w.tray->GetPopupMenu(), nullptr);
        EXPECT_TRUE(w.tray->GetPopupMenu()->IsWindowVisible());
        // Started again so that the tray's removal and later tests find a taskbar.
        HxShellStart();
    });
}

TEST_F(SystemTrayTest, MenuItemsFollowAsioSupport) {
    for (bool asio : {true, false}) {
        SCOPED_TRACE(asio);
        // Each pass scripts the driver afresh, so the endpoint and default from SetUp have to be
        // set again before the ASIO choice.
        vf::Reset();
        vf::AddEndpoint(0, 1, 7, 1);
        Default(1);
        WithAsio(asio);
        WithTray([&](TrayWorld& w) {
            for (UINT edge : {ABE_BOTTOM, ABE_TOP}) {
                HxShellSetEdge(edge);
                w.tray->OnTrayNotification(kIconId, WM_RBUTTONDOWN);
                w.tray->OnTrayNotification(kIconId, WM_RBUTTONUP);
                CxSkinMenu* menu = w.tray->GetPopupMenu();
                ASSERT_NE(menu, nullptr);
                std::vector<std::u16string> names;
                for (int i = 0; i < menu->GetItemCount(); ++i)
                    names.push_back(menu->GetMenuItem(i)->GetName());
                if (asio)
                    EXPECT_EQ(names, (std::vector<std::u16string>{u"Open", u"VolumeControl",
                                                                  u"ASIO", u"Exit"}));
                else
                    EXPECT_EQ(names,
                              (std::vector<std::u16string>{u"Open", u"VolumeControl", u"Exit"}));
                // Alignment 2 goes with a taskbar at the top and 1 with one at the bottom.
                EXPECT_EQ(menu->GetTrackingAlign(), edge == ABE_TOP ? 2 : 1);
                EXPECT_TRUE(menu->IsWindowVisible());
                if (asio && edge == ABE_BOTTOM)
                    Screenshot("tray-menu.png");
            }
            // Each menu had its handler; the first went with the second menu.
            EXPECT_EQ(w.log->created, 2);
            EXPECT_EQ(w.log->released, 1);
        });
    }
}

}  // namespace
