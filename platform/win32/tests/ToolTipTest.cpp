// The tool-tip control: tools by rectangle and by window, relayed and subclassed mouse messages,
// the delays on the manual clock, texts asked from the owner, tracking tips, the maximum width,
// and the tip on the simulated screen.
#include <hxgdi.h>
#include <hxuser.h>
#include <tooltips.h>

#include "Win32Fixture.h"

namespace tool_tip_test {

// The owner relays its mouse messages (as a dialog's PreTranslateMessage does) and answers
// TTN_GETDISPINFOW; it records the tip's notifications.
HWND g_tip = nullptr;
std::vector<UINT> g_notes;
const char16_t* g_callbackText = u"";

LRESULT OwnerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST && g_tip) {
        MSG msg{h, m, wp, lp, 0, {}};
        SendMessageW(g_tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    if (m == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        g_notes.push_back(hdr->code);
        if (hdr->code == TTN_GETDISPINFOW) {
            auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
            std::u16string t = g_callbackText;
            std::copy(t.begin(), t.end(), di->szText);
            di->szText[t.size()] = 0;
            di->lpszText = di->szText;
        }
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// A window that does not relay: its tools use TTF_SUBCLASS.
LRESULT PlainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_NOTIFY)
        return OwnerProc(h, m, wp, lp);
    return DefWindowProcW(h, m, wp, lp);
}

class ToolTipTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        HxResetUserSystem();
        HxResetScreen();
        HxClockSetManual(true);
        g_tip = nullptr;
        g_notes.clear();
        g_callbackText = u"";
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = u"HxTipOwner";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        ASSERT_NE(RegisterClassExW(&wc), 0);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = u"HxTipPlain";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        owner_ = CreateWindowExW(0, u"HxTipOwner", u"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 400,
                                 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner_,
                               nullptr, nullptr, nullptr);
        ASSERT_NE(tip_, nullptr);
        g_tip = tip_;
        UpdateWindow(owner_);
    }
    void TearDown() override {
        g_tip = nullptr;
        HxResetWindows();
        HxResetUserSystem();
        Win32Test::TearDown();
    }
    TTTOOLINFOW Info(UINT_PTR id, RECT r, LPCWSTR text, UINT flags = 0, HWND window = nullptr) {
        TTTOOLINFOW ti{};
        ti.cbSize = sizeof(ti);
        ti.uFlags = flags;
        ti.hwnd = window ? window : owner_;
        ti.uId = id;
        ti.rect = r;
        ti.lpszText = const_cast<LPWSTR>(text);
        return ti;
    }
    bool Add(const TTTOOLINFOW& ti) {
        return SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) != 0;
    }
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    void Wait(int ms) {
        HxClockAdvance(LONGLONG(ms) * 10000);
        Pump();
    }
    void MoveTo(int x, int y) {
        HxInjectMouseMove(x, y);
        Pump();
    }
    bool Shown() { return IsWindowVisible(tip_) != FALSE; }
    RECT TipRect() {
        RECT r{};
        GetWindowRect(tip_, &r);
        return r;
    }
    HWND owner_ = nullptr, tip_ = nullptr;
};

TEST_F(ToolTipTest, SizesOfTheRecords) {
    EXPECT_EQ(sizeof(TTTOOLINFOW), 72u);
    EXPECT_EQ(sizeof(NMTTDISPINFOW), 216u);
    EXPECT_EQ(offsetof(NMTTDISPINFOW, szText), 32u);
    EXPECT_EQ(UINT(TTN_GETDISPINFOW), UINT(-530));
    TTTOOLINFOW bad = Info(1, RECT{0, 0, 10, 10}, u"x");
    bad.cbSize = 20;
    EXPECT_FALSE(Add(bad));
    bad.cbSize = TTTOOLINFOW_V1_SIZE;
    EXPECT_TRUE(Add(bad));
    EXPECT_FALSE(Add(bad));  // the same window and id twice
    EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 1);
}

// The initial delay, the pop-up time, and the tip below the pointer on the screen.
TEST_F(ToolTipTest, DelaysAndTheTipOnTheScreen) {
    ASSERT_TRUE(Add(Info(1, RECT{10, 10, 150, 50}, u"Master volume: 75 %")));
    MoveTo(100 + 40, 100 + 20);
    Wait(499);
    EXPECT_FALSE(Shown());
    Wait(1);
    ASSERT_TRUE(Shown());
    const RECT r = TipRect();
    EXPECT_EQ(r.left, 140);
    EXPECT_EQ(r.top, 120 + 20);
    EXPECT_GT(r.right - r.left, 80);
    EXPECT_GT(r.bottom - r.top, 10);
    EXPECT_EQ(g_notes, (std::vector<UINT>{TTN_SHOW}));
    auto screen = HxComposeScreen();
    ASSERT_TRUE(screen);
    // Its fill is the info colour and its frame darker; some of it is text.
    const COLORREF bk = GetSysColor(COLOR_INFOBK);
    const uint32_t inside = screen->Pixel(r.left + 2, r.top + 2);
    EXPECT_EQ(inside & 0xFFFFFF,
              (uint32_t(GetRValue(bk)) << 16) | (uint32_t(GetGValue(bk)) << 8) | GetBValue(bk));
    int dark = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2; ++x)
            if (((screen->Pixel(x, y) >> 8) & 0xFF) < 100)
                ++dark;
    EXPECT_GT(dark, 20);
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxScreenshot(std::string(keep) + "/tooltip.png"),
            HxWindowScreenshot(tip_, std::string(keep) + "/tooltip-window.png");
    Wait(4999);
    EXPECT_TRUE(Shown());
    Wait(1);
    EXPECT_FALSE(Shown());
    EXPECT_EQ(g_notes.back(), UINT(TTN_POP));
    // Popped: resting on the same tool shows nothing again.
    MoveTo(145, 125);
    Wait(1000);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, LeavingClicksAndReshow) {
    ASSERT_TRUE(Add(Info(1, RECT{10, 10, 150, 50}, u"First")));
    ASSERT_TRUE(Add(Info(2, RECT{10, 100, 150, 140}, u"Second")));
    // Leaving before the delay: nothing shows.
    MoveTo(140, 120);
    Wait(300);
    MoveTo(140, 180);
    Wait(400);
    EXPECT_FALSE(Shown());
    // Shown, then a click hides it, and it stays hidden on that tool.
    MoveTo(140, 120);
    Wait(500);
    ASSERT_TRUE(Shown());
    HxInjectMouseButton(HxButton::Left, true);
    Pump();
    EXPECT_FALSE(Shown());
    HxInjectMouseButton(HxButton::Left, false);
    MoveTo(142, 122);
    Wait(600);
    EXPECT_FALSE(Shown());
    // The second tool after the first one's tip: the reshow delay (a fifth of the initial one).
    MoveTo(140, 215);
    Wait(500);
    ASSERT_TRUE(Shown());
    MoveTo(140, 120);
    EXPECT_FALSE(Shown());
    Wait(100);
    EXPECT_TRUE(Shown());
    // Leaving the owner window altogether: the leave check hides it.
    MoveTo(900, 700);
    Wait(100);
    EXPECT_FALSE(Shown());
    // Deactivated: no tip; deleting the shown tool hides it.
    SendMessageW(tip_, TTM_ACTIVATE, FALSE, 0);
    MoveTo(140, 120);
    Wait(600);
    EXPECT_FALSE(Shown());
    SendMessageW(tip_, TTM_ACTIVATE, TRUE, 0);
    MoveTo(140, 215);
    Wait(500);
    ASSERT_TRUE(Shown());
    TTTOOLINFOW second = Info(2, RECT{}, nullptr);
    SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&second));
    EXPECT_FALSE(Shown());
    EXPECT_EQ(SendMessageW(tip_, TTM_GETTOOLCOUNT, 0, 0), 1);
}

// A window tool with a text asked each time, the window subclassed to see its mouse messages
// and given back its procedure when the tool goes.
TEST_F(ToolTipTest, SubclassedWindowToolAskingForItsText) {
    HWND child = CreateWindowExW(0, u"HxTipPlain", u"", WS_CHILD | WS_VISIBLE, 200, 20, 100, 60,
                                 owner_, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    const LONG_PTR own = GetWindowLongPtrW(child, GWLP_WNDPROC);
    TTTOOLINFOW ti = Info(reinterpret_cast<UINT_PTR>(child), RECT{}, LPSTR_TEXTCALLBACKW,
                          TTF_IDISHWND | TTF_SUBCLASS, owner_);
    ASSERT_TRUE(Add(ti));
    EXPECT_NE(GetWindowLongPtrW(child, GWLP_WNDPROC), own);
    g_tip = nullptr;  // the owner relays nothing now
    g_callbackText = u"Asked for";
    MoveTo(100 + 250, 100 + 50);
    Wait(500);
    ASSERT_TRUE(Shown());
    ASSERT_GE(g_notes.size(), 2u);
    EXPECT_EQ(g_notes[0], UINT(TTN_GETDISPINFOW));
    // The text comes again from the owner when the tip is updated.
    g_callbackText = u"Asked again, longer";
    const LONG before = TipRect().right - TipRect().left;
    SendMessageW(tip_, TTM_UPDATE, 0, 0);
    EXPECT_GT(TipRect().right - TipRect().left, before);
    SendMessageW(tip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_WNDPROC), own);
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, TrackingTipAndTheScreenEdge) {
    TTTOOLINFOW ti = Info(7, RECT{}, u"Tracking tip", TTF_TRACK | TTF_ABSOLUTE);
    ASSERT_TRUE(Add(ti));
    SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 400));
    EXPECT_FALSE(Shown());
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    ASSERT_TRUE(Shown());
    EXPECT_EQ(TipRect().left, 300);
    EXPECT_EQ(TipRect().top, 400);
    // Near the right and bottom edges it stays on the screen.
    SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(1275, 798));
    RECT r = TipRect();
    EXPECT_EQ(r.right, 1280);
    EXPECT_LE(r.bottom, 798);
    // No delay and no pop-up time: it stays until deactivated.
    Wait(20000);
    EXPECT_TRUE(Shown());
    SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    EXPECT_FALSE(Shown());
    // '&' prefixes are not shown ("&&" is one '&').
    TTTOOLINFOW prefixed = Info(9, RECT{}, u"&Volume && mute", TTF_TRACK);
    TTTOOLINFOW plainText = Info(10, RECT{}, u"Volume && mute", TTF_TRACK);
    ASSERT_TRUE(Add(prefixed));
    ASSERT_TRUE(Add(plainText));
    const LRESULT a = SendMessageW(tip_, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&prefixed));
    EXPECT_NE(a, 0);
    EXPECT_EQ(a, SendMessageW(tip_, TTM_GETBUBBLESIZE, 0, reinterpret_cast<LPARAM>(&plainText)));
    // A tool without TTF_TRACK cannot be tracked.
    TTTOOLINFOW plain = Info(8, RECT{0, 0, 5, 5}, u"plain");
    ASSERT_TRUE(Add(plain));
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&plain));
    EXPECT_FALSE(Shown());
}

TEST_F(ToolTipTest, MaximumWidthWrapsAndUpdatedText) {
    TTTOOLINFOW ti = Info(3, RECT{}, u"Short", TTF_TRACK | TTF_ABSOLUTE);
    ASSERT_TRUE(Add(ti));
    SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(50, 50));
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
    const RECT one = TipRect();
    EXPECT_EQ(SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 120), -1);
    EXPECT_EQ(SendMessageW(tip_, TTM_GETMAXTIPWIDTH, 0, 0), 120);
    ti.lpszText = const_cast<LPWSTR>(
        u"A much longer text that cannot fit on one line of a hundred and twenty pixels");
    SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    const RECT wrapped = TipRect();
    EXPECT_LE(wrapped.right - wrapped.left, 120 + 2 * 4 + 2);
    EXPECT_GE(wrapped.bottom - wrapped.top, 3 * (one.bottom - one.top) - 10);
    if (const char* keep = getenv("HX_SCREENSHOT_DIR"))
        HxWindowScreenshot(tip_, std::string(keep) + "/tooltip-wrapped.png");
    char16_t buffer[8];
    TTTOOLINFOW get = Info(3, RECT{}, buffer);
    EXPECT_EQ(SendMessageW(tip_, TTM_GETTEXTW, 8, reinterpret_cast<LPARAM>(&get)), 7);
    EXPECT_EQ(std::u16string(buffer), u"A much ");
    // Delays: the automatic setting gives the pop-up and reshow times from the initial one.
    SendMessageW(tip_, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 200);
    EXPECT_EQ(SendMessageW(tip_, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 2000);
    EXPECT_EQ(SendMessageW(tip_, TTM_GETDELAYTIME, TTDT_RESHOW, 0), 40);
    SendMessageW(tip_, TTM_SETDELAYTIME, TTDT_INITIAL, -1);
    EXPECT_EQ(SendMessageW(tip_, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
}

}  // namespace tool_tip_test
