// The combo box with its drop list and rows: measuring, the layout at opening with its scroll
// bar, scrolling, hover, picks and keys, row tooltips, the opening rule with its width clamps,
// the close report, the label and its drawing.
#include <gtest/gtest.h>

#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinRepeatButton.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

// Runs a combo box and its drop list inside an opened dialog, mostly by window messages as a user
// would cause them. Make builds the combo, and a click on its label opens the list. Keys and
// clicks then go to the list's own window, after which the dialog's queue is pumped so that a pick
// or a closing has taken effect before anything is read. Results are read back from the combo
// (selection, label), the list (offset, highlight, pick, size) and the handler's recorded "combo"
// reports.
class SkinComboBoxTest : public ControlTest {
protected:
    // A 160 x 24 combo box at (20, 20) with a 20-pixel drop button, rows of 20 and a list at
    // most `listHeight` tall.
    CxSkinComboBox* Make(int items, int listHeight = 100, int width = 0, int dynamic = 1) {
        auto* c = new CxSkinComboBox;
        c->SetName(u"Combo");
        c->SetLabelBkImage(MakeImage("label.png", 60, 24, 0xFFE0E0F0));
        c->SetLabelRect(4, 0, 130, 24);
        c->SetDropButtonRect(RECT{140, 2, 160, 22});
        c->SetDropButtonNormalImage(MakeImage("drop.png", 20, 20, 0xFF4060A0));
        c->SetDropButtonSelectedImage(MakeImage("drop-down.png", 20, 20, 0xFF203050));
        c->SetDropButtonMouseOverImage(MakeImage("drop-over.png", 20, 20, 0xFF6080C0));
        c->SetItemHeight(20);
        c->SetDropListHeight(listHeight);
        c->SetDropListWidth(width);
        c->SetDynamicWidth(dynamic);
        c->SetItemBackColor(0, 0xFFFFFFFF);
        c->SetItemImage(1, MakeImage("row-hi.png", 10, 20, 0xFF87CEFA));
        // The scroll parts are 12 wide, the figure the tests take off the list's right edge and
        // add to its measured width.
        c->SetScrollImage(MakeImage("scroll.png", 12, 40, 0xFFC0C0C0));
        c->SetScrollThumbImage(MakeImage("thumb.png", 12, 12, 0xFF606060));
        c->SetScrollButtonImage(MakeImage("up.png", 12, 10, 0xFF808080), 1, 0);
        c->SetScrollButtonImage(MakeImage("down.png", 12, 10, 0xFF808080), 0, 0);
        // Texts stay distinct past ten rows: index 3 gives "Item 3", index 15 gives "Item 5b" (15
        // % 10, then 'a' + 15 / 10).
        for (int i = 0; i < items; ++i) {
            std::u16string t = u"Item ";
            t += char16_t(u'0' + i % 10);
            if (i >= 10)
                t += char16_t(u'a' + i / 10);
            c->AddString(t);
        }
        return Build<CxSkinComboBox>(&dialog, 20, 20, 160, 24, u"Combo", c);
    }
    // Opens through a click on the label; runs the queue.
    void OpenList(CxSkinComboBox* c) {
        // Dialog coordinates: with the combo at (20, 20) this is (20, 10) inside it, on the label.
        // A failed ASSERT here leaves just this helper, and the calling test goes on.
        Click(40, 30);
        ASSERT_TRUE(c->IsDropped());
    }
    void PumpList(CxSkinDropList* l) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == l->m_hWnd && l->PreTranslateMessage(&msg))
                continue;
            DispatchMessageW(&msg);
        }
    }
    // Follows the order of a message loop: PreTranslateMessage gets the key first, and the window
    // receives it when that declines. The pump then runs whatever the key posted, such as the
    // closing of the list.
    void Key(CxSkinDropList* l, UINT vk) {
        MSG msg{l->m_hWnd, WM_KEYDOWN, vk, 0};
        if (!l->PreTranslateMessage(&msg))
            ::SendMessageW(l->m_hWnd, WM_KEYDOWN, vk, 0);
        dialog.Pump();
    }
    // Coordinates are relative to the list's window, not the dialog. Both messages are sent, so
    // they are handled before the pump starts.
    void ListClick(CxSkinDropList* l, int x, int y) {
        ::SendMessageW(l->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        ::SendMessageW(l->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        dialog.Pump();
    }
    // GetWindowRect answers in screen coordinates, so the size is taken from the differences.
    SIZE ListSize(CxSkinDropList* l) {
        RECT r;
        ::GetWindowRect(l->m_hWnd, &r);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }
};

TEST_F(SkinComboBoxTest, RowsHoverHitAndMeasure) {
    CxSkinDropListItem item;
    item.SetText(u"Row");
    EXPECT_FALSE(item.HitTest(POINT{0, 0}));  // 0 x 0
    EXPECT_FALSE(item.UpdateHover(POINT{0, 0}));
    // The rectangle covers x 10 to 59 and y 10 to 29; 60 and 30 are already outside.
    item.SetRect(POINT{10, 10}, SIZE{50, 20});
    EXPECT_TRUE(item.HitTest(POINT{10, 10}));
    EXPECT_FALSE(item.HitTest(POINT{60, 15}));  // right edge excluded
    EXPECT_FALSE(item.HitTest(POINT{20, 30}));  // bottom edge excluded
    // UpdateHover answers true on entering the row. Moving within it and leaving it both give
    // false, yet leaving must still clear the state, or the last call could not be true again.
    EXPECT_TRUE(item.UpdateHover(POINT{20, 15}));
    EXPECT_FALSE(item.UpdateHover(POINT{30, 15}));
    EXPECT_FALSE(item.UpdateHover(POINT{100, 15}));
    EXPECT_TRUE(item.UpdateHover(POINT{30, 15}));
    // A row holds two strings: setting the item string must leave the displayed text alone.
    item.SetItemString(u"other");
    EXPECT_EQ(item.GetText(), u"Row");
    EXPECT_EQ(item.GetItemString(), u"other");

    // The highlighted style bold and larger: its width plus 1.
    Gdiplus::Font normal(CxSkinCtrl::DefaultFontName().c_str(), 10.0f, 0, Gdiplus::UnitPoint);
    Gdiplus::Font bold(CxSkinCtrl::DefaultFontName().c_str(), 14.0f, Gdiplus::FontStyleBold,
                       Gdiplus::UnitPoint);
    item.SetStyleFont(0, &normal);
    item.SetStyleFont(1, &bold);
    Gdiplus::Bitmap canvas(10, 10, PixelFormat32bppARGB);
    Gdiplus::Graphics g(&canvas);
    Gdiplus::StringFormat f(Gdiplus::StringFormatFlagsNoWrap);
    f.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    f.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::RectF a, b;
    g.MeasureString(u"Row", -1, &normal, Gdiplus::RectF(0, 0, 65535, 65535), &f, &a);
    g.MeasureString(u"Row", -1, &bold, Gdiplus::RectF(0, 0, 65535, 65535), &f, &b);
    // The two widths must differ, or the next check could not tell which style decided the result.
    ASSERT_GT(b.Width, a.Width);
    // The fraction is cut and one added, so 41.3 gives 42 and an even 41.0 gives 42 as well.
    EXPECT_EQ(item.MeasureTextWidth(&g), int(b.Width) + 1);
}

TEST_F(SkinComboBoxTest, ItemOperationsAndTheLabel) {
    Open(300, 200);
    CxSkinComboBox* c = Make(5);
    EXPECT_EQ(c->GetCount(), 5);
    // Valid indexes are 0 to 4; a refused index answers -1, an accepted one answers itself.
    EXPECT_EQ(c->SetCurSel(7, 1), -1);
    EXPECT_EQ(c->SetCurSel(3, 1), 3);
    EXPECT_EQ(c->GetLabelText(), u"Item 3");
    EXPECT_EQ(c->GetToolTipText(), u"Item 3");
    // SetItemText changes what GetItemText returns, while GetItemTextInto still yields the string
    // the row was added with.
    EXPECT_EQ(c->SetItemText(3, u"three"), 3);
    EXPECT_EQ(c->GetItemText(3), u"three");
    std::u16string shown = u"kept";
    c->GetItemTextInto(3, shown);
    EXPECT_EQ(shown, u"Item 3");
    // An index out of range leaves the caller's string as it was instead of emptying it.
    c->GetItemTextInto(9, shown);
    EXPECT_EQ(shown, u"Item 3");
    EXPECT_EQ(c->SetItemData(2, 77), 2);
    EXPECT_EQ(c->GetItemData(2), 77);
    EXPECT_EQ(c->GetItemData(9), -1);
    // Deleting before the selection moves it and keeps the label.
    EXPECT_EQ(c->DeleteString(1), 4);
    EXPECT_EQ(c->GetCurSel(), 2);
    EXPECT_EQ(c->GetLabelText(), u"Item 3");
    EXPECT_EQ(c->DeleteString(9), -1);
    // Deleting the selection clears it.
    EXPECT_EQ(c->DeleteString(2), 3);
    EXPECT_EQ(c->GetCurSel(), -1);
    EXPECT_EQ(c->GetLabelText(), u"");
    // -1 clears the label too.
    c->SetCurSel(0, 0);
    EXPECT_EQ(c->SetCurSel(-1, 1), -1);
    EXPECT_EQ(c->GetLabelText(), u"");
    c->SetCurSel(0, 0);
    // Emptying the list while row 0 is selected has to clear the label too, since its row no
    // longer exists.
    c->ResetContent();
    EXPECT_EQ(c->GetCount(), 0);
    EXPECT_EQ(c->GetLabelText(), u"");
    EXPECT_EQ(c->GetToolTipKind(), u"combo");

    // The exception is thrown as a pointer, so the handler has to delete it. ADD_FAILURE is
    // reached when nothing was thrown.
    try {
        c->SetDropButtonNormalImage(u"");
        ADD_FAILURE();
    } catch (CxSkinControlsException* e) {
        EXPECT_EQ(e->Message(), u"Drop Buttom Normal: Empty");
        delete e;
    }
    try {
        c->SetLabelBkImage(u"C:\\Skin\\missing.png");
        ADD_FAILURE();
    } catch (CxSkinControlsException* e) {
        EXPECT_EQ(e->Message(), u"SetLabelBkImage: failed to load C:\\Skin\\missing.png");
        delete e;
    }
}

TEST_F(SkinComboBoxTest, MeasuringAndTheScrollBarAtOpening) {
    Open(300, 300);
    CxSkinComboBox* empty = Make(0);
    CxSkinDropList* l = empty->GetDropList();
    l->SetMargins(2, 3, 4, 5);
    // An empty list is measured as three rows high: top margin 3, bottom margin 5 and 3 * 20 give
    // 68.
    EXPECT_EQ(l->MeasureContent().cy, 3 + 5 + 3 * 20);
    EXPECT_EQ(l->MeasureContent().cx, 0);  // no font built yet
    // The dialog has to let go of the combo before it is deleted, or it would keep a dangling
    // child pointer.
    dialog.RemoveChild(empty);
    delete empty;

    // Five rows of 20 in 100 fit; a sixth overflows by 20, a list of 119 by one pixel.
    for (auto [items, height, scroll, maximum] :
         {std::tuple{5, 100, false, 0}, {6, 119, true, 1}, {6, 100, true, 20}}) {
        SCOPED_TRACE(height);
        CxSkinComboBox* c = Make(items, height);
        OpenList(c);
        CxSkinDropList* list = c->GetDropList();
        EXPECT_EQ(ListSize(list).cy, height);
        CxSkinSlider* bar = list->GetScrollBar();
        // Asks first whether the bar was created, so IsVisible is not called for a list that never
        // needed one.
        const bool shown = list->IsScrollBarCreated() && bar->IsVisible();
        EXPECT_EQ(shown, scroll);
        if (scroll) {
            EXPECT_EQ(bar->GetMin(), 0);
            // The bar's range is the overflow in pixels: six rows make 120, which leaves 1 in a
            // list of 119 and 20 in a list of 100.
            EXPECT_EQ(bar->GetMax(), maximum);
            EXPECT_EQ(list->GetListRect().right, ListSize(list).cx - 12);
            EXPECT_EQ(list->GetScrollButton(true)->GetName(), u"Button_Scroll_Up");
            EXPECT_EQ(list->GetScrollButton(true)->GetId(), 1000);
            EXPECT_EQ(list->GetScrollButton(false)->GetId(), 1001);
        }
        // Closes the list before its combo is removed and deleted, so that the next round starts
        // with none open.
        Key(list, VK_ESCAPE);
        dialog.RemoveChild(c);
        delete c;
    }
}

TEST_F(SkinComboBoxTest, ScrollingKeysAndPicks) {
    Open(300, 300);
    CxSkinComboBox* c = Make(20, 100);
    c->SetCurSel(15, 0);
    OpenList(c);
    CxSkinDropList* l = c->GetDropList();
    // The selection is the last visible row.
    EXPECT_EQ(l->GetHighlighted(), 15);
    // Row 15 ends at 16 * 20 = 320; less the height of 100 that is offset 220, so rows 11 to 15
    // show.
    EXPECT_EQ(l->GetOffset(), 16 * 20 - 100);
    const int maxOffset = l->GetMaxOffset();
    EXPECT_EQ(maxOffset, 20 * 20 - 100);
    // The bar counts the other way round from the offset: with a maximum of 300, offset 220 is
    // position 80.
    EXPECT_EQ(l->GetScrollBar()->GetPos(), float(l->GetScrollBar()->GetMax() - l->GetOffset()));
    for (int i = 0; i < 10; ++i)
        l->ScrollRow(true);
    // Ten rows down from 220 would be 420; the offset stops at 400 - 100 = 300.
    EXPECT_EQ(l->GetOffset(), maxOffset);
    // Wheel up a row, keys down to the end and past it.
    ::SendMessageW(l->m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    // One wheel notch of 120 moves one row of 20, from 300 to 280.
    EXPECT_EQ(l->GetOffset(), maxOffset - 20);
    // Four presses take the highlight from 15 to 19, and the other two must change nothing.
    for (int i = 0; i < 6; ++i)
        Key(l, VK_DOWN);
    EXPECT_EQ(l->GetHighlighted(), 19);
    EXPECT_EQ(l->GetOffset(), maxOffset);
    Key(l, VK_DOWN);
    EXPECT_EQ(l->GetHighlighted(), 19);
    // The scroll bar drags the offset.
    l->OnSliderChanged(u"", float(l->GetScrollBar()->GetMax() - 5), 1);
    // Position and offset add up to the maximum, so a position 5 below it means offset 5.
    EXPECT_EQ(l->GetOffset(), 5);
    l->ScrollRow(false);
    EXPECT_EQ(l->GetOffset(), 0);  // less than a row from the top
    // The scroll buttons reach the list by two ways, a click reported by name and a WM_COMMAND
    // with the button's id. Each moves the offset by one row.
    l->OnButtonClicked(u"Button_Scroll_Down");
    EXPECT_EQ(l->GetOffset(), 20);
    ::SendMessageW(l->m_hWnd, WM_COMMAND, CxSkinDropList::kScrollUpId, 0);
    EXPECT_EQ(l->GetOffset(), 0);
    // Up at the first row changes nothing.
    for (int i = 0; i < 25; ++i)
        Key(l, VK_UP);
    EXPECT_EQ(l->GetHighlighted(), 0);
    EXPECT_EQ(l->GetOffset(), 0);
    // Return picks the highlighted row.
    Key(l, VK_DOWN);
    Key(l, VK_RETURN);
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(c->GetLabelText(), u"Item 1");
    // This is the first report, so neither SetCurSel nor moving the highlight made one. ASSERT,
    // because back() on an empty list of reports is undefined.
    ASSERT_EQ(handler->Count("combo"), 1u);
    EXPECT_EQ(handler->reports.back().flag, 1);
    EXPECT_EQ(handler->reports.back().name, u"Combo");
    EXPECT_FALSE(c->GetDropButton()->GetCheck());

    // Escape closes with -2: nothing reported, the selection stays.
    OpenList(c);
    Key(l, VK_ESCAPE);
    EXPECT_FALSE(c->IsDropped());
    EXPECT_EQ(l->GetPicked(), CxSkinDropList::kKeyClosed);
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(handler->Count("combo"), 1u);

    // Hover then a click on a row picks it.
    OpenList(c);
    ::SendMessageW(l->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(30, 45));
    // With the list at its top, y 45 lies in row 45 / 20 = 2.
    EXPECT_EQ(l->GetHighlighted(), 2);
    ListClick(l, 30, 45);
    EXPECT_EQ(c->GetCurSel(), 2);
    EXPECT_EQ(handler->Count("combo"), 2u);
}

TEST_F(SkinComboBoxTest, AClickBesideEveryRowClosesWithoutAPick) {
    Open(300, 300);
    CxSkinComboBox* c = Make(3, 100);
    c->SetCurSel(1, 0);
    OpenList(c);
    CxSkinDropList* l = c->GetDropList();
    // The drop height of 100 is an upper limit; three rows need 60, and the window is no taller.
    EXPECT_EQ(ListSize(l).cy, 3 * 20);
    // The last row goes while the list is open: its place is list area without a row.
    c->DeleteString(2);
    l->CLayerWnd::Invalidate(1);
    ::SendMessageW(l->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(30, 50));
    ListClick(l, 30, 50);
    EXPECT_FALSE(c->IsDropped());
    // -1 means that no row was hit, unlike the kKeyClosed of Escape. Either way the selection
    // stays and nothing is reported.
    EXPECT_EQ(l->GetPicked(), -1);
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(handler->Count("combo"), 0u);
}

TEST_F(SkinComboBoxTest, AClickWhileOpenClosesAndDoesNotReopen) {
    Open(300, 300);
    CxSkinComboBox* c = Make(4, 100);
    OpenList(c);
    EXPECT_TRUE(c->GetDropButton()->GetCheck());
    Click(40, 30);
    dialog.Pump();
    EXPECT_FALSE(c->IsDropped());
    // The mark left by the closing click must be gone by now, or the next click would be taken for
    // that same one and the list would stay shut.
    EXPECT_FALSE(c->IsClosedByClick());
    Click(40, 30);
    EXPECT_TRUE(c->IsDropped());
    // The drop button toggles it too.
    Click(150, 30);
    dialog.Pump();
    EXPECT_FALSE(c->IsDropped());
}

TEST_F(SkinComboBoxTest, DropWidthClamps) {
    Open(400, 300);
    struct Row {
        int width;
        int dynamic;
        std::u16string text;
        int expected;  // 0: measured
    };
    const std::u16string longText(60, u'W');
    // Width 0 means the combo's own 160. With dynamic on, the text's width is held between the set
    // width and twice that: sixty Ws at 50 give 100, "a" at 150 stays 150. With it off the text
    // has no say, so sixty Ws still give 160.
    for (const Row& r : {Row{50, 1, longText, 100}, Row{150, 1, u"a", 150}, Row{0, 1, u"a", 160},
                         Row{0, 0, longText, 160}, Row{120, 0, u"a", 120}}) {
        SCOPED_TRACE(r.expected);
        CxSkinComboBox* c = Make(0, 100, r.width, r.dynamic);
        c->AddString(r.text);
        OpenList(c);
        EXPECT_EQ(ListSize(c->GetDropList()).cx, r.expected);
        Key(c->GetDropList(), VK_ESCAPE);
        dialog.RemoveChild(c);
        delete c;
    }
    // Between the clamps: the measured width, plus the scroll bar when it overflows.
    CxSkinComboBox* c = Make(0, 30, 100, 1);
    c->AddString(std::u16string(20, u'x'));
    c->AddString(u"b");
    const int measured = int(c->GetDropList()->MeasureContent().cx);
    // The width has to lie strictly between 100 and 200, or a clamp would set the result and the
    // sum below would not be tested.
    ASSERT_GT(measured, 100);
    ASSERT_LT(measured + 12, 200);
    OpenList(c);
    EXPECT_EQ(ListSize(c->GetDropList()).cx, measured + 12);
    Key(c->GetDropList(), VK_ESCAPE);
}

TEST_F(SkinComboBoxTest, CutRowsCarryATooltipUntilScrolledAway) {
    Open(400, 300);
    // A fixed width of 100 forces the long row to be cut, and a height of 60 shows three of the
    // six rows.
    CxSkinComboBox* c = Make(0, 60, 100, 0);
    const std::u16string longText = u"A row text much wider than its list";
    c->AddString(longText);
    for (int i = 0; i < 5; ++i)
        c->AddString(u"short");
    OpenList(c);
    CxSkinDropList* l = c->GetDropList();
    l->CLayerWnd::Invalidate(1);
    // The short rows fit and get no tip. ASSERT guards the index on the next line.
    ASSERT_EQ(l->GetRowTips().size(), 1u);
    EXPECT_EQ(l->GetRowTips()[0].text, longText);
    EXPECT_EQ(l->GetToolTipCtrl().GetToolCount(), 1);
    EXPECT_TRUE(l->GetItem(0)->IsTextCut());
    dialog.Invalidate(1);
    if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
        HxScreenshot(std::string(dir) + "/combo-cut-row.png");
    // Two rows make an offset of 40, which puts row 0 (0 to 20) out of view; after the redraw its
    // tip must be gone as well.
    l->ScrollRow(true);
    l->ScrollRow(true);
    l->CLayerWnd::Invalidate(1);
    EXPECT_TRUE(l->GetRowTips().empty());
    EXPECT_EQ(l->GetToolTipCtrl().GetToolCount(), 0);
}

TEST_F(SkinComboBoxTest, LabelEndsInAnEllipsisAndGreysWhenDisabled) {
    Open(300, 80);
    CxSkinComboBox* c = Make(0);
    c->AddString(u"A label far too long to fit into its box, and more");
    c->SetCurSel(0, 1);
    dialog.Invalidate(1);
    Frame f = Capture();
    // One line: nothing drawn in the label's top and bottom rows.
    int inkTop = 0, ink = 0;
    // The label image has a red value of 0xE0, so anything under 100 counts as text. Row 21 must
    // stay empty, which a second line of text would spoil.
    for (int x = 24; x < 150; ++x) {
        inkTop += Red(f(x, 21)) < 100;
        for (int y = 22; y < 42; ++y)
            ink += Red(f(x, y)) < 100;
    }
    EXPECT_EQ(inkTop, 0);
    EXPECT_GT(ink, 50);
    Shot("combo-ellipsis.png");
    // x 22 lies left of the label's text area, which starts at 24, so a change here comes from the
    // background and not from the text colour.
    const uint32_t enabledBg = f(22, 40);
    c->SetEnabled(0, 1);
    dialog.Invalidate(1);
    f = Capture();
    EXPECT_NE(f(22, 40), enabledBg);
    Shot("combo-disabled.png");
}

}  // namespace
