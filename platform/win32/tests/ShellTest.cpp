// The simulated shell: notification icons on the taskbar, their callbacks from clicks, the
// taskbar on each edge, application bars and ShellExecuteW.
#include <hxgdi.h>
#include <hxuser.h>
#include <shellapi.h>
#include <tooltips.h>

#include "Win32Fixture.h"

namespace {

// Differs from the WM_USER + 3 used for the application bar, so filtered reads of one kind never
// take the other.
constexpr UINT kCallback = WM_USER + 77;

// Adds no behaviour, because the tests take the callbacks off the queue themselves instead of
// dispatching them here.
LRESULT TrayOwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcW(h, m, wp, lp);
}

// Gives each test a fresh screen, a running shell and a hidden owner window that receives the icon
// callbacks.
class ShellTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        HxResetScreen();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TrayOwnerProc;
        wc.lpszClassName = u"HxTrayOwner";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        owner_ = CreateWindowExW(0, u"HxTrayOwner", u"Owner", WS_POPUP, 0, 0, 10, 10, nullptr,
                                 nullptr, nullptr, nullptr);
        HxShellStart();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the shell stops before the windows are reset and the
        // base class goes last.
        HxShellStop();
        HxResetWindows();
        Win32Test::TearDown();
    }
    // Adds an icon for owner_ and returns whether the shell took it.
    bool AddIcon(UINT id, const std::u16string& tip) {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof(d);
        d.hWnd = owner_;
        d.uID = id;
        d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        d.uCallbackMessage = kCallback;
        d.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        // Copies at most 127 characters, so the zeroed structure keeps a terminator in the
        // 128-character field. Longer tips then overwrite it: a tip of 200 fills all 128 and
        // leaves none.
        std::copy_n(tip.data(), std::min<size_t>(tip.size(), 127), d.szTip);
        if (tip.size() >= 128)  // a tip that fills the field without its terminator
            std::copy_n(tip.data(), 128, d.szTip);
        return Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    }
    // The next callback's mouse message.
    LPARAM NextCallback() {
        MSG m;
        // GetMessageW blocks until a callback comes; it gives 0 for WM_QUIT and -1 for an error,
        // and both end here as 0.
        if (GetMessageW(&m, owner_, kCallback, kCallback) <= 0)
            return 0;
        // The wParam is the icon's id, so this helper suits tests that click icon 5.
        EXPECT_EQ(m.wParam, 5u);
        return m.lParam;
    }
    HWND owner_ = nullptr;
};

TEST_F(ShellTest, IconButtonTipAndClickCallbacks) {
    // With the clock held still, the time between clicks is what the test says and not how fast it
    // runs.
    HxClockSetManual(true);
    ASSERT_TRUE(AddIcon(5, std::u16string(200, u'v')));
    ASSERT_EQ(HxTrayTips().size(), 1u);
    // The field came without a terminator, so the shell has to cut the tip to 127 characters by
    // itself.
    EXPECT_EQ(HxTrayTips()[0].size(), 127u);
    HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr);
    ASSERT_NE(tray, nullptr);
    // Programs find the notification area by walking these class names, so the nesting has to
    // match.
    HWND notify = FindWindowExW(tray, nullptr, u"TrayNotifyWnd", nullptr);
    HWND pager = FindWindowExW(notify, nullptr, u"SysPager", nullptr);
    ASSERT_NE(FindWindowExW(pager, nullptr, u"ToolbarWindow32", nullptr), nullptr);
    RECT r;
    ASSERT_TRUE(HxTrayIconRect(owner_, 5, &r));
    // As deep as the taskbar, as on the system: a pop-up placed above the icon clears the bar.
    EXPECT_EQ(r.right - r.left, 24);
    // The screen is 800 high and the bar 40 deep, so the icon runs from 760 to 800.
    EXPECT_EQ(r.top, 800 - 40);
    EXPECT_EQ(r.bottom, 800);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    HxInjectMouseMove(x, y);
    EXPECT_EQ(NextCallback(), WM_MOUSEMOVE);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    EXPECT_EQ(NextCallback(), WM_LBUTTONDOWN);
    EXPECT_EQ(NextCallback(), WM_LBUTTONUP);
    // The second press comes soon after the first at the same point, so it arrives as
    // WM_LBUTTONDBLCLK in place of another WM_LBUTTONDOWN.
    HxClockAdvance(100 * 10000);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    EXPECT_EQ(NextCallback(), WM_LBUTTONDBLCLK);
    EXPECT_EQ(NextCallback(), WM_LBUTTONUP);
    // Pictures are saved only when the variable names a folder; the checks do not depend on them.
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxScreenshot(std::string(keep) + "/tray-bottom.png");
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = owner_;
    d.uID = 5;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    // The second delete must fail, which proves that the first one really removed the icon.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_TRUE(HxTrayTips().empty());
}

TEST_F(ShellTest, TheTaskbarOnEachEdge) {
    ASSERT_TRUE(AddIcon(5, u"Headset"));
    ASSERT_TRUE(AddIcon(6, u"Second"));
    // The lambdas capture nothing, so they convert to plain function pointers. The limits assume a
    // screen of 1280 by 800 and a bar 40 deep.
    struct Edge {
        UINT edge;
        bool (*check)(const RECT&);
    } edges[] = {
        {ABE_BOTTOM, [](const RECT& r) { return r.top >= 760 && r.bottom <= 800; }},
        {ABE_TOP, [](const RECT& r) { return r.top >= 0 && r.bottom <= 40; }},
        {ABE_LEFT, [](const RECT& r) { return r.left >= 0 && r.right <= 40 && r.top > 400; }},
        {ABE_RIGHT, [](const RECT& r) { return r.left >= 1240 && r.right <= 1280; }},
    };
    HWND notify =
        FindWindowExW(FindWindowW(u"Shell_TrayWnd", nullptr), nullptr, u"TrayNotifyWnd", nullptr);
    // Looked up once before the loop, so the toolbar has to remain the same window as the bar
    // moves.
    HWND toolbar = FindWindowExW(FindWindowExW(notify, nullptr, u"SysPager", nullptr), nullptr,
                                 u"ToolbarWindow32", nullptr);
    for (const Edge& e : edges) {
        HxShellSetEdge(e.edge);
        RECT a, b;
        ASSERT_TRUE(HxTrayIconRect(owner_, 5, &a));
        ASSERT_TRUE(HxTrayIconRect(owner_, 6, &b));
        EXPECT_TRUE(e.check(a)) << e.edge << ": " << a.left << "," << a.top;
        EXPECT_TRUE(e.check(b)) << e.edge;
        if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
            HxScreenshot(std::string(keep) + "/tray-edge" + std::to_string(e.edge) + ".png");
        // Exactly one of the two must hold. On the bottom edge the tops match and the lefts
        // differ; on the left edge it is the other way round.
        EXPECT_NE(a.left == b.left, a.top == b.top) << e.edge;  // side by side along the bar
        // The toolbar itself must lie under the icon's centre, or real clicks would go to another
        // window.
        EXPECT_EQ(WindowFromPoint(POINT{(a.left + a.right) / 2, (a.top + a.bottom) / 2}), toolbar);
    }
}

// Resting on an icon shows its tip after the delay, as the taskbar's own tool tip.
TEST_F(ShellTest, AnIconsTipOnHover) {
    HxClockSetManual(true);
    ASSERT_TRUE(AddIcon(5, u"Tervel Audio Center"));
    ASSERT_TRUE(AddIcon(6, u"Second & more"));
    HWND bar = FindWindowW(u"Shell_TrayWnd", nullptr);
    HWND tips = FindWindowW(u"tooltips_class32", nullptr);
    ASSERT_NE(tips, nullptr);
    // One tool for each icon added above.
    EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 2);
    // Two sends to the shell's thread: whatever was queued or due before them has run.
    auto settle = [&] {
        SendMessageW(bar, WM_NULL, 0, 0);
        SendMessageW(bar, WM_NULL, 0, 0);
    };
    RECT r;
    ASSERT_TRUE(HxTrayIconRect(owner_, 6, &r));
    HxInjectMouseMove((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    settle();
    // Stops one step short of the delay of 500, and the single step further on must bring the tip
    // up, so the limit is checked from both sides.
    HxClockAdvance(499 * 10000);
    settle();
    EXPECT_FALSE(IsWindowVisible(tips));
    HxClockAdvance(1 * 10000);
    settle();
    ASSERT_TRUE(IsWindowVisible(tips));
    RECT tip;
    GetWindowRect(tips, &tip);
    // Above the pointer: below it would leave the screen.
    EXPECT_LT(tip.bottom, (r.top + r.bottom) / 2);
    EXPECT_LT(tip.top, r.top);
    EXPECT_LE(tip.right, 1280);
    char16_t text[64];
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // A tool is found by its owning toolbar and its id together, so the whole chain of windows is
    // walked again.
    ti.hwnd = FindWindowExW(FindWindowExW(FindWindowExW(bar, nullptr, u"TrayNotifyWnd", nullptr),
                                          nullptr, u"SysPager", nullptr),
                            nullptr, u"ToolbarWindow32", nullptr);
    // This is not the icon id, which is 6; the value 1 selects the second icon's tool.
    ti.uId = 1;
    ti.lpszText = text;
    SendMessageW(tips, TTM_GETTEXTW, 64, reinterpret_cast<LPARAM>(&ti));
    // The ampersand must survive, although tool tips can treat it as a prefix mark and drop it.
    EXPECT_EQ(std::u16string(text), u"Second & more");
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxScreenshot(std::string(keep) + "/tray-tip.png");
}

TEST_F(ShellTest, AppBarsAndShellExecute) {
    // Size, window and callback message in that order; the remaining fields are zero.
    APPBARDATA bar{sizeof(bar), owner_, WM_USER + 3};
    EXPECT_TRUE(SHAppBarMessage(ABM_NEW, &bar));
    // Entering and leaving full screen must each send a notification, with lParam 1 and then 0.
    HxFullScreenProgram(true);
    HxFullScreenProgram(false);
    MSG m;
    // PeekMessageW does not wait, so a missing notification fails the test instead of hanging it.
    ASSERT_TRUE(PeekMessageW(&m, owner_, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.wParam, WPARAM(ABN_FULLSCREENAPP));
    EXPECT_EQ(m.lParam, 1);
    ASSERT_TRUE(PeekMessageW(&m, owner_, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.lParam, 0);
    EXPECT_TRUE(SHAppBarMessage(ABM_REMOVE, &bar));

    int started = 0;
    // Registered in lower case and started below as "SndVol.exe", so the match has to ignore case.
    HxRegisterKnownProgram(u"sndvol.exe", [&](const HxShellExecuteRecord& r) { ++started; });
    // Creates the document that is opened below as C:\Docs\manual.pdf.
    Write("Docs/manual.pdf", "%PDF");
    // ShellExecuteW reports success with a value above 32 and failure with a small error code.
    EXPECT_GT(ULONG_PTR(ShellExecuteW(owner_, u"open", u"SndVol.exe", u"-f", nullptr, SW_SHOW)),
              32u);
    EXPECT_EQ(started, 1);
    EXPECT_GT(ULONG_PTR(ShellExecuteW(owner_, u"open", u"C:\\Docs\\manual.pdf", nullptr, nullptr,
                                      SW_SHOW)),
              32u);
    // A program that is neither registered nor on disk gives 2, the code for a file not found.
    EXPECT_EQ(ULONG_PTR(ShellExecuteW(owner_, nullptr, u"nothing.exe", nullptr, nullptr, SW_SHOW)),
              2u);
    auto rec = HxShellExecuted();
    // The failed attempt is recorded too, so three calls leave three records in call order.
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0].verb, u"open");
    EXPECT_EQ(rec[0].parameters, u"-f");
    EXPECT_EQ(rec[0].show, SW_SHOW);
    EXPECT_EQ(rec[2].file, u"nothing.exe");
}

}  // namespace
