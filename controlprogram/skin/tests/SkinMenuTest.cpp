// The pop-up menu and its items: item width, flags and hit tests, drawing of the check image,
// the effect-2 frame and a cut text; the size and place of the menu with its outline near the
// work area's edge; sub-menus, clicks, the listener, the highlight animation, deactivation and
// dismissal by the keyboard and the mouse.
#include <functional>

#include <gtest/gtest.h>

#include <oleacc.h>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// SetUp opens a 200 x 100 dialog; Menu and Item build menus that report to handler. MoveTo and
// ClickAt send mouse messages straight to a menu's window, while Pump works off what was posted or
// injected.
class SkinMenuTest : public ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        Open(200, 100);
    }
    // The menus go first, while the state that ControlTest::TearDown takes down still exists.
    // Sub-menus are attached to items and not entered in menus_, so this loop does not delete
    // them.
    void TearDown() override {
        for (CxSkinMenu* m : menus_)
            delete m;
        ControlTest::TearDown();
    }
    // Name and content are the same string, so a test can compare a reported text with the name it
    // gave here.
    CxSkinMenuItem* Item(const std::u16string& name, int id, int flags = 0) {
        auto* item = new CxSkinMenuItem;
        item->SetName(name);
        item->SetContent(name);
        item->SetCtrlID(id);
        item->SetFlags(flags);
        item->SetEffect(2);
        item->SetBackColor(1, 0xFFFF0000);
        return item;
    }
    // Three items (the second a separator with an image, the third disabled), listener set.
    CxSkinMenu* Menu(int extra = 0) {
        auto* m = new CxSkinMenu;
        // Entered at once, so the menu is deleted even if an assertion ends the test early.
        menus_.push_back(m);
        m->SetName(u"Menu");
        m->SetFallbackListener(handler);
        m->SetBackgroundMargins(12, 0, 0, 10);
        m->SetItemMargins(4, 4, 4, 4);
        m->SetMaxWidth(200);
        m->AddItem(Item(u"First", 101));
        CxSkinMenuItem* sep = Item(u"Sep", 0, CxSkinMenuItem::kSeparator);
        // The image's 3 pixels give the separator its height, which the size test counts on.
        sep->SetSeparatorImage(MakeImage("sep.png", 10, 3, 0xFF808080));
        m->AddItem(sep);
        m->AddItem(Item(u"Off", 103, CxSkinMenuItem::kDisabled));
        // The extra items start at index 3 and have the ids 110, 111 and so on.
        for (int i = 0; i < extra; ++i)
            m->AddItem(Item(u"More", 110 + i));
        return m;
    }
    // Takes the messages of every window on this thread, the dialog's included, and relays nothing
    // to a tool tip, unlike the dialog's own Pump.
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    static RECT WorkArea() {
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        return work;
    }
    static POINT ItemCentre(CxSkinMenuItem* item) {
        // The rectangle is in the menu's client coordinates, which is what the mouse messages
        // below carry.
        RECT r;
        item->GetRect(&r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Sent, not posted, so the menu has handled the move when this returns and a test can check
    // its effect without a Pump.
    void MoveTo(CxSkinMenu* m, POINT p) {
        ::SendMessageW(m->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    }
    // Press and release fall on one point. Negative coordinates survive MAKELPARAM as signed
    // 16-bit values, which is how a click outside the menu is made.
    void ClickAt(CxSkinMenu* m, POINT p) {
        ::SendMessageW(m->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
        ::SendMessageW(m->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }
    std::vector<CxSkinMenu*> menus_;
};

TEST_F(SkinMenuTest, ItemWidthFlagsAndHits) {
    CxSkinMenuItem item;
    item.SetContent(u"Copy");
    item.SetFontSize(1, 14);
    item.SetFontWeight(1, 1);
    Gdiplus::Bitmap canvas(10, 10, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&canvas);
    // The width is expected to follow the font of state 1, the highlighted one, although the item
    // is not highlighted here. Font and format have to match the item's own for the widths to
    // agree to the pixel.
    Gdiplus::Font over(CxSkinCtrl::DefaultFontName().c_str(), 14.0f, Gdiplus::FontStyleBold,
                       Gdiplus::UnitPoint);
    Gdiplus::StringFormat f(Gdiplus::StringFormatFlagsNoWrap);
    f.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    f.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::RectF box;
    // The box is 10000 wide so that the text is measured whole and not trimmed.
    g.MeasureString(u"Copy", -1, &over, Gdiplus::RectF(0, 0, 10000, 100), &f, &box);
    EXPECT_EQ(item.MeasureWidth(&g), int(box.Width) + 24 + 10);
    item.SetItemContentImage(0, MakeImage("icon.png", 16, 16, 0xFF00A000));
    // The icon adds its own 16 pixels and the last allowance grows from 10 to 14, so the item
    // becomes 20 wider than before.
    EXPECT_EQ(item.MeasureWidth(&g), int(box.Width) + 24 + 16 + 14);

    // Flags: the markup words in their order, ids, heights.
    EXPECT_EQ(CxSkinMenuItem::ParseFlags(u"Separator|Checked"), 0x800);
    // One word decides and the flags are not combined: Checked wins over Disabled, giving 0x8 and
    // not 0xA.
    EXPECT_EQ(CxSkinMenuItem::ParseFlags(u"Checked|Disabled"), 0x8);
    EXPECT_EQ(CxSkinMenuItem::ParseFlags(u"Disabled"), 0x2);
    EXPECT_EQ(CxSkinMenuItem::ParseEffect(u"Image"), 1);
    EXPECT_EQ(CxSkinMenuItem::ParseEffect(u"ColorMasking"), 2);
    EXPECT_EQ(CxSkinMenuItem::ParseEffect(u"Glow"), 3);
    item.SetCtrlID(7);
    item.SetFlags(0x800);
    // The id 7 set above reads as 0 while the flags are 0x800 alone and shows again with 0x808.
    // Even then the item refuses a hit inside its rectangle.
    EXPECT_EQ(item.GetId(), 0);
    EXPECT_EQ(item.GetHeight(), 0);  // a separator without an image
    EXPECT_EQ(item.GetText(), u"");
    item.SetFlags(0x808);
    EXPECT_EQ(item.GetId(), 7);
    item.SetRect(POINT{0, 0}, SIZE{100, 24});
    EXPECT_FALSE(item.HitTest(POINT{10, 10}));
    item.SetFlags(0x8);
    // The second call replaces the flags instead of adding to them, so kChecked is gone below. A
    // disabled item takes neither hit nor hover.
    item.SetFlags(0x2);
    EXPECT_FALSE(item.HitTest(POINT{10, 10}));
    EXPECT_FALSE(item.HoverTest(POINT{10, 10}));
    EXPECT_EQ(item.GetFlags() & CxSkinMenuItem::kChecked, 0);
    item.SetFlags(0);
    // HoverTest gives its answer and also stores it, which is what IsHover reads afterwards.
    EXPECT_TRUE(item.HoverTest(POINT{10, 10}));
    EXPECT_TRUE(item.IsHover());
    // The right edge is outside: a width of 100 from 0 covers x from 0 to 99.
    EXPECT_FALSE(item.HoverTest(POINT{100, 10}));
    EXPECT_FALSE(item.IsHover());
    item.SetFlags(0x1);
    EXPECT_FALSE(item.HitTest(POINT{10, 10}));

    // The exception is thrown as a pointer, so the handler has to delete it. ADD_FAILURE catches
    // the case that the missing file is accepted.
    try {
        item.SetCheckImage(u"C:\\Skin\\none.png");
        ADD_FAILURE();
    } catch (CxSkinControlsException* e) {
        EXPECT_EQ(e->Message(), u"LoadImage: failed to load C:\\Skin\\none.png");
        delete e;
    }
}

TEST_F(SkinMenuTest, CheckImageFrameAndCutText) {
    Gdiplus::Bitmap canvas(200, 40, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&canvas);
    g.Clear(Gdiplus::Color(0xFFFFFFFF));
    CxSkinMenuItem item;
    item.SetContent(u"A text far too long for its row");
    item.SetFlags(CxSkinMenuItem::kChecked);
    item.SetCheckImage(MakeImage("check.png", 10, 8, 0xFF00FF00));
    item.SetEffect(2);
    item.SetBackColor(1, 0xFFFF0000);
    item.SetRect(POINT{0, 0}, SIZE{120, 24});
    // The check image has to look the same in both states. The canvas is cleared for each pass, so
    // no pixel of the first can pass for one of the second.
    for (BOOL highlighted : {FALSE, TRUE}) {
        g.Clear(Gdiplus::Color(0xFFFFFFFF));
        item.DrawOn(&g, highlighted);
        Gdiplus::Color c;
        // Centred in the 24-pixel title column: (7, 8) to (17, 16).
        canvas.GetPixel(7, 8, &c);
        EXPECT_EQ(c.GetValue(), 0xFF00FF00u);
        canvas.GetPixel(16, 15, &c);
        EXPECT_EQ(c.GetValue(), 0xFF00FF00u);
        canvas.GetPixel(6, 8, &c);
        EXPECT_NE(c.GetValue(), 0xFF00FF00u);
        canvas.GetPixel(17, 16, &c);
        EXPECT_NE(c.GetValue(), 0xFF00FF00u);
        // Effect 2: only a one-pixel frame in the Over background colour.
        canvas.GetPixel(60, 0, &c);
        // One comparison serves both passes: the top line has to be red when highlighted and must
        // not be red otherwise. The pixel at 2, 2 then shows that the inside is not filled.
        EXPECT_EQ(c.GetRed() > 200 && c.GetGreen() < 60, bool(highlighted));
        canvas.GetPixel(2, 2, &c);
        EXPECT_EQ(c.GetValue(), 0xFFFFFFFFu);
    }
    EXPECT_TRUE(item.IsTextCut());
    item.SetContent(u"Ok");
    // The item is drawn again before the second query, because the earlier result belongs to the
    // old text.
    item.DrawOn(&g, FALSE);
    EXPECT_FALSE(item.IsTextCut());
}

TEST_F(SkinMenuTest, ACutItemTextGetsATooltip) {
    CxSkinMenu* m = Menu();
    // A fixed width of 60 keeps the menu from growing with the long text, so the text has to be
    // cut.
    m->SetMaxWidth(60);
    m->SetDynamicWidth(0);
    m->GetMenuItem(0)->SetContent(u"An item text much wider than sixty pixels");
    m->TrackPopup(50, 50);
    EXPECT_TRUE(m->GetMenuItem(0)->IsTextCut());
    // Just the first item is too long for its row; the others add no tool.
    EXPECT_EQ(m->GetToolTipCount(), 1);
    ASSERT_NE(m->GetSkinToolTip(), nullptr);
    EXPECT_EQ(m->GetSkinToolTip()->GetToolCount(), 1u);
    m->GetMenuItem(0)->SetContent(u"Ok");
    // The counts are read after a repaint with the short text, which is when the tool has to be
    // gone.
    m->CLayerWnd::Invalidate(1);
    EXPECT_EQ(m->GetToolTipCount(), 0);
    EXPECT_EQ(m->GetSkinToolTip()->GetToolCount(), 0u);
}

TEST_F(SkinMenuTest, SizeDynamicAgainstFixedWidth) {
    CxSkinMenu* m = Menu();
    ASSERT_EQ(m->TrackPopup(50, 50), 1);
    const SIZE dynamic = m->GetComputedSize();
    EXPECT_LT(dynamic.cx, 200);
    // The margins of 4 above and below, two text rows of 24 and the separator image of 3 make 59.
    EXPECT_EQ(dynamic.cy, 4 + 24 + 3 + 24 + 4);
    m->ShowWindow(SW_HIDE);
    m->SetDynamicWidth(0);
    m->TrackPopup(50, 50);
    // With dynamic width off the menu takes its maximum of 200 plus the left and right margins of
    // 4, however short the texts are, and the window has the same width.
    EXPECT_EQ(m->GetComputedSize().cx, 200 + 8);
    RECT r = m->GetWindowRectOnScreen();
    EXPECT_EQ(r.right - r.left, 208);
    auto* empty = new CxSkinMenu;
    menus_.push_back(empty);
    // A menu without items is not shown, and the call returns 0 instead of 1.
    EXPECT_EQ(empty->TrackPopup(10, 10), 0);
}

TEST_F(SkinMenuTest, NearTheRightEdgeTheBodyMovesAndTheTipStays) {
    const RECT work = WorkArea();
    struct Row {
        int direction;
        int x;
    };
    // Both vertical directions are tried near the right edge, then a point so close to it that the
    // arrow may reach its limit, and last a point near the left where the body has room.
    for (const Row& row : {Row{1, int(work.right) - 60}, Row{2, int(work.right) - 60},
                           Row{1, int(work.right) - 5}, Row{1, 100}}) {
        SCOPED_TRACE(row.x);
        CxSkinMenu* m = Menu();
        m->SetTrackingAlign(row.direction);
        m->TrackPopup(row.x, 300);
        const RECT r = m->GetWindowRectOnScreen();
        const int w = int(r.right - r.left), a = 10;
        EXPECT_LE(r.right, work.right);
        const auto& o = m->GetOutline();
        ASSERT_EQ(o.size(), 8u);
        // Point 4 is the arrow's tip and point 5 one end of its base, both relative to the window.
        // The tip lies 10 further right than that end.
        const POINT tip = o[4];
        const int u = int(o[5].x);
        EXPECT_EQ(tip.x, u + a);
        // In direction 1 the tip is on the window's last pixel row; in direction 2 it is one above
        // the top, at -1.
        EXPECT_EQ(tip.y, row.direction == 1 ? int(r.bottom - r.top) - 1 : -1);
        // For a window 100 wide the limit is 100 - 20 - 12 = 68.
        EXPECT_LE(u, w - 2 * a - 12);  // never closer than 12 to the body's end
        EXPECT_GE(u, 0);
        const int unmovedTip = row.x + 12 + a;
        // At the limit the arrow cannot follow any further, so the tip's place is checked below it
        // alone. For x = 100 the tip is expected at 100 + 12 + 10 = 122 on the screen.
        if (u < w - 2 * a - 12) {
            EXPECT_EQ(int(r.left) + tip.x, unmovedTip);  // the tip keeps its place
        }
        m->ShowWindow(SW_HIDE);
    }
    // Direction 0 near the bottom: the arrow moves down as the body moves up.
    CxSkinMenu* m = Menu();
    m->TrackPopup(100, int(work.bottom) - 20);
    const RECT r = m->GetWindowRectOnScreen();
    EXPECT_LE(r.bottom, work.bottom);
    const auto& o = m->GetOutline();
    // In direction 0 the arrow sits on the left side, so its base stays at x = 0 and it shifts
    // along y instead.
    EXPECT_EQ(o[5].x, 0);
    EXPECT_LE(o[5].y, int(r.bottom - r.top) - 12 - 12);
}

TEST_F(SkinMenuTest, ChoosingReportsTheItemAndSeparatorsKeepItOpen) {
    CxSkinMenu* m = Menu();
    m->TrackPopup(50, 50);
    Pump();
    ASSERT_TRUE(m->IsWindowVisible());
    ASSERT_EQ(handler->Count("menushown"), 1u);
    EXPECT_EQ(handler->reports.back().flag, 1);
    ClickAt(m, ItemCentre(m->GetMenuItem(1)));  // the separator
    ClickAt(m, ItemCentre(m->GetMenuItem(2)));  // disabled
    EXPECT_TRUE(m->IsWindowVisible());
    ClickAt(m, ItemCentre(m->GetMenuItem(0)));
    EXPECT_FALSE(m->IsWindowVisible());
    // The three are shown with 1, shown with 0 and the command. Hiding is reported before the
    // command, so the hide report is second to last.
    ASSERT_GE(handler->reports.size(), 3u);
    const Report& shown = handler->reports[handler->reports.size() - 2];
    EXPECT_EQ(shown.kind, "menushown");
    EXPECT_EQ(shown.flag, 0);
    EXPECT_EQ(handler->reports.back().kind, "menucommand");
    EXPECT_EQ(handler->reports.back().flag, 101);
    EXPECT_EQ(handler->reports.back().text, u"First");
    EXPECT_EQ(handler->reports.back().name, u"Menu");

    // Closed by a click outside: 0 and an empty name.
    m->TrackPopup(50, 50);
    ClickAt(m, POINT{-5, -5});
    EXPECT_FALSE(m->IsWindowVisible());
    EXPECT_EQ(handler->reports.back().flag, 0);
    EXPECT_EQ(handler->reports.back().text, u"");
}

TEST_F(SkinMenuTest, HighlightRunsTenStepsAndStops) {
    CxSkinMenu* m = Menu();
    m->TrackPopup(50, 50);
    MoveTo(m, ItemCentre(m->GetMenuItem(0)));
    EXPECT_EQ(m->GetHighlighted(), 0);
    EXPECT_TRUE(m->IsAnimating());
    EXPECT_EQ(m->GetAnimationStep(), 0);
    for (int i = 1; i <= 10; ++i) {
        // Each round lets 50 ms pass and then works off the queue, which brings exactly one step.
        Tick(50);
        Pump();
        EXPECT_EQ(m->GetAnimationStep(), i);
    }
    EXPECT_FALSE(m->IsAnimating());
    // Another 200 ms would bring further steps if the animation were still running.
    Tick(200);
    Pump();
    EXPECT_EQ(m->GetAnimationStep(), 10);
    // A move within the item restarts nothing; onto the separator clears the highlight.
    POINT p = ItemCentre(m->GetMenuItem(0));
    p.x += 3;
    MoveTo(m, p);
    EXPECT_FALSE(m->IsAnimating());
    MoveTo(m, ItemCentre(m->GetMenuItem(1)));
    EXPECT_EQ(m->GetHighlighted(), -1);
}

TEST_F(SkinMenuTest, SubMenusSwapAndDeactivation) {
    // The two extra items, at index 3 and 4, carry the sub-menus. These are given no listener of
    // their own, so a choice in one has to be reported through the parent's.
    CxSkinMenu* m = Menu(2);
    auto* subA = new CxSkinMenu;
    subA->AddItem(Item(u"A1", 201));
    subA->SetMaxWidth(100);
    auto* subB = new CxSkinMenu;
    subB->AddItem(Item(u"B1", 301));
    subB->SetMaxWidth(100);
    m->GetMenuItem(3)->SetSubMenu(subA);
    m->GetMenuItem(4)->SetSubMenu(subB);
    m->TrackPopup(50, 50);
    MoveTo(m, ItemCentre(m->GetMenuItem(3)));
    // There is no Pump before this check: the sub-menu has to open while the move is being
    // handled.
    ASSERT_EQ(m->GetOpenSubMenu(), subA);
    EXPECT_TRUE(subA->IsWindowVisible());
    EXPECT_EQ(subA->GetTrackingAlign(), 0);
    // The sub-menu opens at the item's right edge, its arrow at the item's middle.
    RECT item;
    m->GetMenuItem(3)->GetRect(&item);
    POINT at{item.right, (item.top + item.bottom) / 2};
    ::ClientToScreen(m->m_hWnd, &at);
    EXPECT_EQ(subA->GetWindowRectOnScreen().left, at.x);
    // Two pixels further is still the same item, so its sub-menu stays open; the move to the next
    // item swaps them.
    POINT inside = ItemCentre(m->GetMenuItem(3));
    inside.x += 2;
    MoveTo(m, inside);
    EXPECT_EQ(m->GetOpenSubMenu(), subA);
    MoveTo(m, ItemCentre(m->GetMenuItem(4)));
    EXPECT_EQ(m->GetOpenSubMenu(), subB);
    EXPECT_FALSE(subA->IsWindowVisible());
    EXPECT_TRUE(subB->IsWindowVisible());

    // Losing activation to its own visible sub-menu keeps the menu; else it hides.
    ::SendMessageW(m->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(m->IsWindowVisible());
    // A choice in the sub-menu closes both and reports to the same listener.
    handler->reports.clear();
    ClickAt(subB, ItemCentre(subB->GetMenuItem(0)));
    EXPECT_FALSE(subB->IsWindowVisible());
    EXPECT_FALSE(m->IsWindowVisible());
    bool chosen = false;
    // The whole list is searched, because two menus close here and the command's place among their
    // reports is not part of the check.
    for (const Report& r : handler->reports)
        chosen = chosen || (r.kind == "menucommand" && r.flag == 301);
    EXPECT_TRUE(chosen);
    // This time no sub-menu is open, so the same message hides the menu.
    m->TrackPopup(50, 50);
    ::SendMessageW(m->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_FALSE(m->IsWindowVisible());
}

// The menu takes the activation and the keyboard when it shows, so a user can close it with
// Escape, a click elsewhere, or by going to another window; a sub-menu closes alone on Escape.
TEST_F(SkinMenuTest, EscapeAClickElsewhereAndAnotherWindowCloseIt) {
    CxSkinMenu* m = Menu(1);
    // Tries one way of closing: it shows the menu with an empty report list, checks activation and
    // focus, runs act and works off the queue. The last report must then be a command with 0 and
    // no name. A failed ASSERT leaves the lambda, not the test, so the later ways are still tried.
    const auto dismissedBy = [&](const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        handler->reports.clear();
        ASSERT_EQ(m->TrackPopup(400, 300), 1);
        Pump();
        ASSERT_TRUE(m->IsWindowVisible());
        EXPECT_EQ(GetActiveWindow(), m->m_hWnd);
        EXPECT_EQ(GetFocus(), m->m_hWnd);
        act();
        Pump();
        EXPECT_FALSE(m->IsWindowVisible());
        ASSERT_FALSE(handler->reports.empty());
        EXPECT_EQ(handler->reports.back().kind, "menucommand");
        EXPECT_EQ(handler->reports.back().flag, 0);
        EXPECT_EQ(handler->reports.back().text, u"");
        EXPECT_NE(GetActiveWindow(), m->m_hWnd);
    };
    dismissedBy("escape", [] {
        HxInjectKey(VK_ESCAPE, true);
        HxInjectKey(VK_ESCAPE, false);
    });
    dismissedBy("a click on another window", [&] {
        // Injected input uses screen coordinates, so the dialog's client point is converted first.
        const POINT p = dialog.Screen(10, 10);
        HxInjectMouseMove(p.x, p.y);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
        dialog.Pump();
    });
    dismissedBy("another window activated", [&] { SetActiveWindow(dialog.hwnd); });
    dismissedBy("a press on the bare desktop", [] {
        // A point near the upper right corner of the screen, away from the menu tracked at 400,
        // 300.
        HxInjectMouseMove(GetSystemMetrics(SM_CXSCREEN) - 2, 2);
        HxInjectMouseButton(HxButton::Left, true);
        HxInjectMouseButton(HxButton::Left, false);
    });
    // Return and other keys leave it open.
    m->TrackPopup(400, 300);
    Pump();
    HxInjectKey(VK_DOWN, true);
    HxInjectKey(VK_DOWN, false);
    Pump();
    EXPECT_TRUE(m->IsWindowVisible());
    ::ShowWindow(m->m_hWnd, SW_HIDE);

    // A sub-menu has the keyboard while it is open: Escape closes it and gives the activation
    // back to its parent, which stays open until a second Escape.
    auto* sub = new CxSkinMenu;
    sub->AddItem(Item(u"S1", 401));
    sub->SetMaxWidth(100);
    m->GetMenuItem(3)->SetSubMenu(sub);
    m->TrackPopup(400, 300);
    Pump();
    MoveTo(m, ItemCentre(m->GetMenuItem(3)));
    Pump();
    ASSERT_TRUE(sub->IsWindowVisible());
    EXPECT_EQ(GetActiveWindow(), sub->m_hWnd);
    HxInjectKey(VK_ESCAPE, true);
    HxInjectKey(VK_ESCAPE, false);
    Pump();
    EXPECT_FALSE(sub->IsWindowVisible());
    EXPECT_TRUE(m->IsWindowVisible());
    EXPECT_EQ(m->GetOpenSubMenu(), nullptr);
    EXPECT_EQ(GetActiveWindow(), m->m_hWnd);
    // The same key now goes to the parent, which has the activation again, and closes it.
    HxInjectKey(VK_ESCAPE, true);
    HxInjectKey(VK_ESCAPE, false);
    Pump();
    EXPECT_FALSE(m->IsWindowVisible());
}

// From another thread, as an outside program: the shown menu is a pop-up menu whose children
// are its items by name, their states and places on the screen; an item's default action
// chooses it as a click does.
TEST_F(SkinMenuTest, AnotherThreadReadsTheMenuAndChoosesAnItem) {
    CxSkinMenu* m = Menu();
    m->GetMenuItem(0)->SetFlags(CxSkinMenuItem::kChecked);
    ASSERT_EQ(m->TrackPopup(50, 50), 1);
    Pump();
    // The defaults make a failed query visible: a state of 0 is valid, so -1 marks one that was
    // not read.
    struct Row {
        std::u16string name;
        LONG role = 0, state = -1;
        RECT place{};
    };
    // These are written on the other thread and read here after OnAnotherThread has joined it, so
    // they need no lock.
    LONG windowRole = 0;
    std::vector<Row> rows;
    HRESULT chosen = E_FAIL;
    IAccessible* a = nullptr;
    OnAnotherThread([&] {
        // The window's own thread has to answer this request, which is why the test thread keeps
        // dispatching inside OnAnotherThread.
        if (FAILED(AccessibleObjectFromWindow(m->m_hWnd, OBJID_CLIENT, IID_IAccessible,
                                              reinterpret_cast<void**>(&a))))
            return;
        VARIANT id;
        VariantInit(&id);
        id.vt = VT_I4;
        id.lVal = CHILDID_SELF;
        VARIANT out;
        if (a->get_accRole(id, &out) == S_OK)
            windowRole = out.lVal;
        LONG n = 0;
        a->get_accChildCount(&n);
        // One VARIANT serves for both: CHILDID_SELF is the menu itself and 1 to n are its items,
        // so the item at index i has the child id i + 1.
        for (id.lVal = 1; id.lVal <= n; ++id.lVal) {
            Row r;
            BSTR s = nullptr;
            if (a->get_accName(id, &s) == S_OK)
                r.name = s;
            // SysFreeString accepts null, so this also covers a query that gave no string.
            SysFreeString(s);
            if (a->get_accRole(id, &out) == S_OK)
                r.role = out.lVal;
            if (a->get_accState(id, &out) == S_OK)
                r.state = out.lVal;
            LONG x, y, cx, cy;
            // accLocation gives a corner and a size; they are turned into edges to compare with
            // GetRect.
            if (a->accLocation(&x, &y, &cx, &cy, id) == S_OK)
                r.place = RECT{x, y, x + cx, y + cy};
            rows.push_back(r);
        }
        // Child 1 is the item First, whose id 101 has to arrive in the command report below.
        id.lVal = 1;
        chosen = a->accDoDefaultAction(id);
    });
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(windowRole, ROLE_SYSTEM_MENUPOPUP);
    const struct {
        const char16_t* name;
        LONG state;
    } want[] = {{u"First", STATE_SYSTEM_CHECKED},
                {u"Sep", STATE_SYSTEM_UNAVAILABLE},
                {u"Off", STATE_SYSTEM_UNAVAILABLE}};
    // Has to hold before the loop, which indexes want by the number of rows read.
    ASSERT_EQ(rows.size(), std::size(want));
    // GetRect is relative to the menu's client area and accLocation to the screen, so the client
    // origin is added before they are compared.
    POINT origin{0, 0};
    ::ClientToScreen(m->m_hWnd, &origin);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].role, ROLE_SYSTEM_MENUITEM);
        EXPECT_EQ(rows[i].state, want[i].state);
        RECT r;
        m->GetMenuItem(int(i))->GetRect(&r);
        EXPECT_EQ(rows[i].place.left, r.left + origin.x) << i;
        EXPECT_EQ(rows[i].place.bottom, r.bottom + origin.y) << i;
    }
    EXPECT_GT(rows[0].place.left, 50 - 200);  // on the screen near where it was tracked
    EXPECT_EQ(chosen, S_OK);
    Pump();  // the click was posted, as the mouse's are
    EXPECT_FALSE(m->IsWindowVisible());
    ASSERT_FALSE(handler->reports.empty());
    EXPECT_EQ(handler->reports.back().kind, "menucommand");
    EXPECT_EQ(handler->reports.back().flag, 101);
    // The release goes through the helper too, so this thread goes on dispatching in case the
    // object needs it.
    OnAnotherThread([&] { a->Release(); });
}

}  // namespace
