// The controls at the message level, headless: list-view notifications inside LVM_SETITEMSTATE,
// trackbar scroll codes, selection notifications only on the user's choices, number edits,
// radio groups, property sheets; and a picture of every control.
#include <functional>
#include <string>
#include <vector>

#include <commctrl.h>
#include <prsht.h>
#include <hxuser.h>
#include <windows.h>

#include "platform/gfx/Screen.h"
#include "platform/win32/tests/Win32Fixture.h"
#include "platform/win32/tests/resources/TestResource.h"

namespace {

// What the parent window heard.
struct Heard {
    UINT msg;
    // The notification code for WM_NOTIFY and WM_COMMAND, and the scroll code for the two scroll
    // messages.
    UINT code;
    int item = -1;
    UINT newState = 0, oldState = 0;
    // 1 for a notification sent directly, 2 for one sent while the parent is still handling
    // another. It stays 0 for commands and scroll messages.
    int depth = 0;
    WPARAM wp = 0;
};
// Where ParentProc records; null switches recording off, and the messages then go to the default
// procedure.
std::vector<Heard>* g_heard = nullptr;
// Runs inside the parent's handling of a notification, after it has been recorded, so whatever the
// hook provokes is listed behind its cause.
std::function<void(HWND, const NMHDR*)> g_onNotify;
int g_depth = 0;

LRESULT ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (g_heard && m == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<const NMHDR*>(lp);
        Heard e{m, hdr->code};
        e.depth = ++g_depth;
        // A click carries a different structure from an item change, but its leading fields, up to
        // the old state, have the same layout, so one cast serves both.
        if (hdr->code == LVN_ITEMCHANGED || hdr->code == NM_CLICK) {
            auto* lv = reinterpret_cast<const NMLISTVIEW*>(lp);
            e.item = lv->iItem;
            e.newState = lv->uNewState;
            e.oldState = lv->uOldState;
        }
        // The question before a change is left out of the record, so tests count only completed
        // changes. It still reaches the hook, and the zero returned below allows the change.
        if (hdr->code != LVN_ITEMCHANGING)
            g_heard->push_back(e);
        if (g_onNotify)
            g_onNotify(h, hdr);
        --g_depth;
        return 0;
    }
    if (g_heard && (m == WM_COMMAND || m == WM_HSCROLL || m == WM_VSCROLL)) {
        // The code is in the high word for commands and in the low word for scroll messages, where
        // the high word can carry a position. The whole wParam is kept so that tests can read the
        // other half.
        Heard e{m, UINT(m == WM_COMMAND ? HIWORD(wp) : LOWORD(wp))};
        e.wp = wp;
        g_heard->push_back(e);
        return 0;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Provides a parent window whose procedure logs what the controls report into heard_. A test
// typically creates controls, acts on them by message and then reads the log through Take.
class ControlsTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        g_heard = &heard_;
        g_onNotify = nullptr;
        WNDCLASSW wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = u"HxControlsParent";
        // A class background may be a system colour index plus one instead of a real brush; the
        // added one keeps index zero apart from no brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        ASSERT_NE(RegisterClassW(&wc), 0);
        parent_ = CreateWindowExW(0, u"HxControlsParent", u"Controls", WS_POPUP | WS_VISIBLE, 0, 0,
                                  520, 400, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
    }
    void TearDown() override {
        // Recording stops before the windows are destroyed, so messages sent during destruction do
        // not reach the log.
        g_heard = nullptr;
        g_onNotify = nullptr;
        HxResetWindows();
        Win32Test::TearDown();
    }
    HWND Child(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int cx, int cy, int id) {
        HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent_,
                                 reinterpret_cast<HMENU>(INT_PTR(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr) << hx::test::Narrow(cls);
        return h;
    }
    // Handles what is queued, pending paints included, and returns instead of waiting. Tests call
    // it before they read pixels.
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    std::vector<Heard> Take() {
        std::vector<Heard> out;
        // Swapping empties the log, so each call returns just what has arrived since the previous
        // one.
        out.swap(heard_);
        return out;
    }

    HWND parent_ = nullptr;
    std::vector<Heard> heard_;
};

// Describes a change of only those state bits that are set in mask; the others keep their value.
// That lets a tick and a selection be changed independently.
LVITEMW State(UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    return item;
}

// Builds a report list with check boxes, two columns and three rows. Rows 0 to 2 carry 100 to 102
// as their item data, which lets a test tell the data from the index.
HWND MakeList(HWND parent) {
    HWND list =
        CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL,
                        10, 10, 300, 120, parent, reinterpret_cast<HMENU>(371), nullptr, nullptr);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 180;
    column.pszText = const_cast<LPWSTR>(u"Effect");
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
    column.pszText = const_cast<LPWSTR>(u"Spare");
    EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column)), 1);
    const char16_t* names[] = {u"Bass Boost", u"Virtual Surround", u"Room Correction"};
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(names[i]);
        item.lParam = 100 + i;
        EXPECT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    return list;
}

// The state image index sits in bits 12 to 15 of the item state. With check boxes, 1 is unticked
// and 2 is ticked, so a state of 0x2000 gives 2.
UINT Image(HWND list, int row) {
    return UINT(SendMessageW(list, LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK)) >> 12;
}

TEST_F(ControlsTest, TickingARowNotifiesInsideSetItemStateAndAHandlerMayUntickAnother) {
    HWND list = MakeList(parent_);
    EXPECT_EQ(Image(list, 0), 1u);  // check boxes start unticked
    LVITEMW tick = State(INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&tick)));
    auto heard = Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].code, UINT(LVN_ITEMCHANGED));
    EXPECT_EQ(heard[0].item, 1);

    // Rows 0 and 1 exclude each other: the parent unticks row 1 when row 0 is ticked.
    g_onNotify = [list](HWND, const NMHDR* hdr) {
        auto* nm = reinterpret_cast<const NMLISTVIEW*>(hdr);
        // The test for row 0 also ends the recursion. Unticking row 1 sends a nested
        // LVN_ITEMCHANGED for item 1, which does not match and so triggers nothing further.
        if (hdr->code == LVN_ITEMCHANGED && nm->iItem == 0 && (nm->uNewState >> 12) == 2) {
            LVITEMW untick = State(INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
            SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&untick));
        }
    };
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick)));
    heard = Take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].item, 0);
    EXPECT_EQ(heard[0].depth, 1);
    EXPECT_EQ(heard[1].item, 1);
    EXPECT_EQ(heard[1].depth, 2);  // nested inside the first
    // The inner change is recorded second because the outer notification is pushed before the hook
    // runs. By the time the outer LVM_SETITEMSTATE returns, both rows have reached their final
    // state.
    EXPECT_EQ(heard[1].newState >> 12, 1u);
    EXPECT_EQ(Image(list, 0), 2u);
    EXPECT_EQ(Image(list, 1), 1u);
    g_onNotify = nullptr;

    // A click on row 2's check box ticks it and reports the click; a click on its text selects.
    const int y = HX_LISTVIEW_HEADER_HEIGHT + 2 * HX_LISTVIEW_ROW_HEIGHT + 5;
    // At x = 8 the point is on the check box. The change is reported before the click, so a
    // program that handles NM_CLICK already sees the new tick.
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, y));
    heard = Take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].code, UINT(LVN_ITEMCHANGED));
    EXPECT_EQ(heard[0].newState >> 12, 2u);
    EXPECT_EQ(heard[1].code, UINT(NM_CLICK));
    EXPECT_EQ(heard[1].item, 2);
    // Ticking does not select: no row has been marked so far.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 2, LVIS_SELECTED), LVIS_SELECTED);

    LVITEMW read{};
    WCHAR text[32];
    read.mask = LVIF_TEXT | LVIF_PARAM;
    read.iItem = 1;
    read.pszText = text;
    // The capacity is in characters and includes the terminator, matching the 32-element buffer.
    read.cchTextMax = 32;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read)));
    EXPECT_EQ(std::u16string(text), u"Virtual Surround");
    EXPECT_EQ(read.lParam, 101);
    EXPECT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 1, 0));
    EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 5, 0));
    EXPECT_TRUE(SendMessageW(list, LVM_DELETEALLITEMS, 0, 0));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    // With the rows gone, index 0 is out of range and the request reports failure.
    EXPECT_FALSE(SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick)));
}

// A cell text too long for its column ends in an ellipsis short of the column's edge instead of
// being cut off at it.
TEST_F(ControlsTest, ListViewCellTooLongForItsColumnEndsShortOfTheEdge) {
    HWND list = MakeList(parent_);
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = const_cast<LPWSTR>(u"Headset Earphone (HX-70 Test Headset) with a long name");
    ASSERT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item)));
    // The new text appears only with the next WM_PAINT, so the list is invalidated and the queue
    // drained before pixels are read.
    InvalidateRect(list, nullptr, TRUE);
    Pump();
    HDC dc = GetDC(list);
    // Dark pixels of row 1 between the client x0 and x1.
    auto ink = [&](int x0, int x1) {
        int n = 0;
        const int top = HX_LISTVIEW_HEADER_HEIGHT + HX_LISTVIEW_ROW_HEIGHT;
        for (int y = top; y < top + HX_LISTVIEW_ROW_HEIGHT; ++y)
            for (int x = x0; x < x1; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                // A pixel is dark when its three channels add up to less than 300. Black gives 0
                // and white 765, so text counts and the white background does not. The comparison
                // adds one or nothing to n.
                n += GetRValue(c) + GetGValue(c) + GetBValue(c) < 300;
            }
        return n;
    };
    // The first column is 180 wide after the one-pixel border.
    EXPECT_GT(ink(120, 178), 10);
    // This strip covers the column's right edge. Text that was merely clipped would leave dark
    // pixels right up to it.
    EXPECT_EQ(ink(178, 184), 0);
    ReleaseDC(list, dc);
    // Setting this variable to a directory keeps a picture for inspection; the test's result does
    // not depend on it.
    if (const char* keep = std::getenv("HX_SCREENSHOT_DIR"))
        HxWindowScreenshot(parent_, std::string(keep) + "/list-ellipsis.png");
}

// Rows that overflow the view: whole rows only above the frame, a bar at the right whose arrow,
// track and the wheel scroll them, clicks that find the rows shown, and the arrow keys that
// bring the focused row into view.
TEST_F(ControlsTest, AListViewWhoseRowsOverflowScrollsThemBehindABar) {
    // Four whole rows and a part of a fifth under the header.
    const int height = HX_LISTVIEW_HEADER_HEIGHT + 4 * HX_LISTVIEW_ROW_HEIGHT + 10;
    HWND list = CreateWindowExW(
        0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 10, 10, 200,
        height, parent_, reinterpret_cast<HMENU>(INT_PTR(9)), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 190;
    column.pszText = const_cast<LPWSTR>(u"Effect");
    ASSERT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column)), 0);
    for (int i = 0; i < 7; ++i) {
        std::u16string text = u"Row ";
        text += char16_t(u'0' + i);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = text.data();
        ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    // Seven rows exist, but the partly visible fifth is not counted, so a page is four rows and
    // the highest possible top index is 7 - 4 = 3.
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 4);
    InvalidateRect(list, nullptr, TRUE);
    Pump();
    RECT client;
    GetClientRect(list, &client);
    const int rowsEnd = HX_LISTVIEW_HEADER_HEIGHT + 4 * HX_LISTVIEW_ROW_HEIGHT;
    HDC dc = GetDC(list);
    auto dark = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                n += GetRValue(c) + GetGValue(c) + GetBValue(c) < 300;
            }
        return n;
    };
    // The part of the fifth row is not drawn; the bar's arrows are.
    const int barLeft = client.right - 1 - 16;
    // The bar is taken to be 16 pixels wide inside a one-pixel border. The strip below the fourth
    // row stops at the bar, whose own drawing would otherwise count as ink.
    EXPECT_EQ(dark(2, barLeft, rowsEnd, client.bottom - 1), 0);
    EXPECT_GT(
        dark(barLeft, client.right - 1, HX_LISTVIEW_HEADER_HEIGHT, HX_LISTVIEW_HEADER_HEIGHT + 16),
        5);
    ReleaseDC(list, dc);
    if (const char* keep = std::getenv("HX_SCREENSHOT_DIR"))
        HxWindowScreenshot(parent_, std::string(keep) + "/list-scroll.png");

    const auto top = [&] { return int(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); };
    const int x = barLeft + 8;
    // The steps run in sequence, and each starts from the top index the one before it left: 0, 1,
    // 3, 3, 0, 3, 2. The page step from 1 would reach 5 and is held at 3, the last position that
    // still fills the view. The y of a wheel step is not meaningful.
    struct Step {
        const char* what;
        UINT msg;
        WPARAM wp;
        int y;
        int top;
    } steps[] = {
        {"down arrow", WM_LBUTTONDOWN, MK_LBUTTON, int(client.bottom) - 4, 1},
        {"track below the thumb", WM_LBUTTONDOWN, MK_LBUTTON, int(client.bottom) - 20, 3},
        {"past the last row", WM_LBUTTONDOWN, MK_LBUTTON, int(client.bottom) - 4, 3},
        {"wheel up", WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0, 0},
        {"wheel down", WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), 0, 3},
        {"up arrow", WM_LBUTTONDOWN, MK_LBUTTON, HX_LISTVIEW_HEADER_HEIGHT + 4, 2},
    };
    for (const Step& st : steps) {
        SendMessageW(list, st.msg, st.wp, MAKELPARAM(x, st.y));
        EXPECT_EQ(top(), st.top) << st.what;
    }
    // A click on the first row shown selects row 2.
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, HX_LISTVIEW_HEADER_HEIGHT + 5));
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 2);
    // Discards the notifications of the clicks so far; the remaining checks read positions, not
    // the log.
    Take();
    // The arrow keys move the focus down to the last row, which comes into view.
    for (int i = 0; i < 6; ++i)
        SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    // Starting from row 2, four presses reach row 6 and the other two have nowhere to go. Showing
    // row 6 as the last of four rows puts row 3 on top.
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 6);
    EXPECT_EQ(top(), 3);
    EXPECT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE));
    EXPECT_EQ(top(), 0);
    // Rows deleted, the view keeps none out of reach.
    SendMessageW(list, LVM_ENSUREVISIBLE, 6, FALSE);
    // Deleting from the end keeps the remaining indices valid. Rows 0 to 2 are left, which fit the
    // view, so the top index must fall back from 3 to 0.
    for (int i = 6; i >= 3; --i)
        SendMessageW(list, LVM_DELETEITEM, WPARAM(i), 0);
    EXPECT_EQ(top(), 0);
}

// Switching pages by their tabs: the page in front is drawn with all of its controls, and the
// page behind draws nothing over it, however often the user goes back and forth.
LRESULT SolidProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        // The colour is read from the window at each paint, so it can be set after the window has
        // been created.
        HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLongPtrW(h, GWLP_USERDATA)));
        FillRect(dc, &r, b);
        DeleteObject(b);
        EndPaint(h, &ps);
        return 0;
    }
    // Nonzero says that the background has been dealt with, so nothing but the solid fill of
    // WM_PAINT colours the window.
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(h, msg, wp, lp);
}

// Carries the results out of the page procedure, which runs inside the modal PropertySheetW call,
// to the test that checks them afterwards.
struct TabScript {
    HWND sheet = nullptr;
    std::vector<hx::gfx::SurfacePtr> pictures;  // page 0, page 1, page 0 again, page 1 again
};
// Set before the sheet opens and cleared after it closes. ColouredPageProc uses it without a null
// check.
TabScript* g_tabs = nullptr;

// Sets up a page on WM_INITDIALOG and, on the WM_APP message that page 0 posts to itself, plays
// the user switching tabs. The script finishes by pressing OK, without which the modal sheet would
// stay open.
INT_PTR ColouredPageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg != WM_INITDIALOG && msg != WM_APP)
        return FALSE;
    if (msg == WM_INITDIALOG) {
        // One control of the page's own colour, where the other page has its own.
        const auto* p = reinterpret_cast<const PROPSHEETPAGEW*>(lp);
        // Page 0's control spans x 20 to 140 and page 1's 50 to 170. They overlap on purpose: if
        // the hidden page painted, it would take pixels away from the one in front.
        HWND c =
            CreateWindowExW(0, u"HxSolid", u"", WS_CHILD | WS_VISIBLE, 20 + 30 * int(p->lParam), 20,
                            120, 80, h, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(c, GWLP_USERDATA, LONG_PTR(p->lParam ? RGB(0, 0, 255) : RGB(255, 0, 0)));
        if (p->lParam == 0)
            PostMessageW(h, WM_APP, 0, 0);  // the script runs in the sheet's loop
        return TRUE;
    }
    auto pump = [] {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    };
    HWND sheet = GetParent(h);
    g_tabs->sheet = sheet;
    // Lets the sheet finish drawing before the first picture is taken.
    pump();
    g_tabs->pictures.push_back(HxWindowPicture(sheet, nullptr));
    // Together with the picture before the loop this gives four pictures, with pages 0, 1, 0 and 1
    // in front.
    for (int page : {1, 0, 1}) {
        RECT tab;
        EXPECT_TRUE(HxPropertySheetTabRect(sheet, page, &tab));
        POINT at{(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
        // The tab's rectangle is in screen coordinates, while a mouse message to the sheet needs
        // client coordinates.
        ScreenToClient(sheet, &at);
        SendMessageW(sheet, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
        SendMessageW(sheet, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
        pump();
        g_tabs->pictures.push_back(HxWindowPicture(sheet, nullptr));
    }
    // Posted rather than sent, so the sheet closes after this procedure has returned and not
    // underneath it.
    PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    return TRUE;
}

TEST_F(ControlsTest, ASheetDrawsOnlyThePageInFrontAfterEverySwitch) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = SolidProc;
    wc.lpszClassName = u"HxSolid";
    ASSERT_NE(RegisterClassW(&wc), 0);
    TabScript script;
    g_tabs = &script;
    PROPSHEETPAGEW pages[2]{};
    for (int i = 0; i < 2; ++i) {
        pages[i].dwSize = sizeof(PROPSHEETPAGEW);
        pages[i].dwFlags = PSP_USETITLE;
        pages[i].pszTitle = i ? u"Enhancements" : u"General";
        pages[i].pfnDlgProc = ColouredPageProc;
        pages[i].lParam = i;
    }
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    header.pszCaption = u"Tabs";
    header.nPages = 2;
    header.ppsp = pages;
    // Returns 1 because the script closes the sheet with OK. All pictures have been taken by then.
    EXPECT_EQ(PropertySheetW(&header), 1);
    g_tabs = nullptr;
    ASSERT_EQ(script.pictures.size(), 4u);
    // Counts the pixels of one colour, ignoring the top byte. A picture that could not be taken is
    // null and counts as zero. The colour is written 0xRRGGBB here, unlike a COLORREF, whose low
    // byte is red.
    auto count = [](const hx::gfx::SurfacePtr& s, uint32_t rgb) {
        int n = 0;
        for (int y = 0; s && y < s->Height(); ++y)
            for (int x = 0; x < s->Width(); ++x)
                n += (s->Pixel(x, y) & 0xFFFFFF) == rgb;
        return n;
    };
    const int area = 120 * 80;
    for (size_t i = 0; i < 4; ++i) {
        const bool first = i % 2 == 0;  // page 0 in front
        // Requiring the full 120 * 80 = 9600 pixels of one colour and none of the other catches
        // both a control that is missing and a hidden page that shows through.
        EXPECT_EQ(count(script.pictures[i], 0xFF0000), first ? area : 0) << i;
        EXPECT_EQ(count(script.pictures[i], 0x0000FF), first ? 0 : area) << i;
    }
}

TEST_F(ControlsTest, TrackbarsSendTheScrollCodesOfKeysClicksAndDrags) {
    // 216 pixels wide: a 200-pixel channel, two pixels per step of 0..100.
    HWND bar = Child(TRACKBAR_CLASSW, u"", TBS_HORZ | TBS_AUTOTICKS, 10, 10, 216, 30, 7);
    SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageW(bar, TBM_SETTICFREQ, 10, 0);
    SendMessageW(bar, TBM_SETPOS, TRUE, 0);
    EXPECT_TRUE(Take().empty());  // the program's own changes are not reported

    // At position 0 the thumb is at the margin, so this press takes hold of it. It sends nothing
    // by itself; the first code comes with the first move.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(HX_TRACKBAR_MARGIN, 15));
    SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(HX_TRACKBAR_MARGIN + 50, 15));
    SendMessageW(bar, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(HX_TRACKBAR_MARGIN + 100, 15));
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(HX_TRACKBAR_MARGIN + 100, 15));
    auto heard = Take();
    ASSERT_EQ(heard.size(), 4u);
    // Two pixels make a step, so moves of 50 and 100 pixels give positions 25 and 50. Releasing
    // the button sends the final position and then the end of tracking, whose high word is zero.
    const std::pair<UINT, int> drag[] = {
        {TB_THUMBTRACK, 25}, {TB_THUMBTRACK, 50}, {TB_THUMBPOSITION, 50}, {TB_ENDTRACK, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(heard[i].msg, UINT(WM_HSCROLL));
        EXPECT_EQ(heard[i].code, drag[i].first) << i;
        EXPECT_EQ(int(HIWORD(heard[i].wp)), drag[i].second) << i;
    }
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 50);

    // Every key starts from the position the previous one left, beginning with the 50 of the drag.
    // A page is 20, a fifth of the range, so Page Down goes to 70 and Page Up returns to 50.
    struct Key {
        UINT vk;
        UINT code;
        LRESULT pos;
    } keys[] = {{VK_RIGHT, TB_LINEDOWN, 51}, {VK_LEFT, TB_LINEUP, 50}, {VK_NEXT, TB_PAGEDOWN, 70},
                {VK_PRIOR, TB_PAGEUP, 50},   {VK_END, TB_BOTTOM, 100}, {VK_HOME, TB_TOP, 0}};
    for (const Key& k : keys) {
        SendMessageW(bar, WM_KEYDOWN, k.vk, 0);
        // The end of tracking is reported when the key is released, which makes two messages per
        // keystroke.
        SendMessageW(bar, WM_KEYUP, k.vk, 0);
        heard = Take();
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_EQ(heard[0].code, k.code);
        EXPECT_EQ(heard[1].code, UINT(TB_ENDTRACK));
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), k.pos);
    }
    // A click on the channel beyond the thumb pages towards it.
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(180, 15));
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(180, 15));
    heard = Take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].code, UINT(TB_PAGEDOWN));
    EXPECT_EQ(heard[1].code, UINT(TB_ENDTRACK));
    EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 20);

    HWND vertical = Child(TRACKBAR_CLASSW, u"", TBS_VERT, 300, 10, 30, 120, 8);
    // The key is not released here, so one message arrives and no TB_ENDTRACK follows it.
    SendMessageW(vertical, WM_KEYDOWN, VK_DOWN, 0);
    heard = Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].msg, UINT(WM_VSCROLL));
    EXPECT_EQ(heard[0].code, UINT(TB_LINEDOWN));
}

TEST_F(ControlsTest, SelectionNotificationsComeOnlyFromTheUser) {
    HWND combo = Child(u"ComboBox", u"", CBS_DROPDOWNLIST, 10, 10, 150, 24, 11);
    HWND box = Child(u"ListBox", u"", LBS_NOTIFY, 10, 50, 150, 80, 12);
    for (const char16_t* s : {u"Off", u"Low", u"High"}) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    }
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageW(box, LB_SETCURSEL, 2, 0), 2);
    // An index beyond the end returns the error and also clears the selection, so the combo box
    // now has none, although item 1 was selected before.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), -1);

    // With nothing selected, the Down key chooses the first item. Coming from the keyboard, the
    // change is reported, unlike the ones made by message above.
    SendMessageW(combo, WM_KEYDOWN, VK_DOWN, 0);
    auto heard = Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].msg, UINT(WM_COMMAND));
    EXPECT_EQ(heard[0].code, UINT(CBN_SELCHANGE));
    EXPECT_EQ(LOWORD(heard[0].wp), 11);
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
    WCHAR text[16];
    // The returned length does not include the terminator.
    EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 3);
    EXPECT_EQ(std::u16string(text), u"Off");

    // One pixel of border, one row of 16 and four more pixels give y = 21, inside the second row.
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 1 + 16 + 4));  // the second row
    heard = Take();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].code, UINT(LBN_SELCHANGE));
    EXPECT_EQ(SendMessageW(box, LB_GETCURSEL, 0, 0), 1);
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM(20, 1 + 16 + 4));  // no change, no notice
    EXPECT_TRUE(Take().empty());
}

// Four whole rows of 16 pixels show in 80; with WS_VSCROLL a list of more draws its bar at the
// right edge and scrolls by its arrows, its track and the wheel; a list that fits has no bar.
TEST_F(ControlsTest, AnOverflowingListBoxDrawsItsScrollBarAndScrollsByIt) {
    HWND box = Child(u"ListBox", u"", LBS_NOTIFY | WS_VSCROLL, 10, 50, 150, 80, 12);
    HWND fits = Child(u"ListBox", u"", LBS_NOTIFY | WS_VSCROLL, 170, 50, 150, 80, 13);
    const char16_t* rooms[] = {u"Room 0", u"Room 1", u"Room 2", u"Room 3", u"Room 4",
                               u"Room 5", u"Room 6", u"Room 7", u"Room 8", u"Room 9"};
    for (const char16_t* r : rooms)
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
    for (int i = 0; i < 3; ++i)
        SendMessageW(fits, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rooms[i]));
    Pump();
    // Grey, not white, in the bar's column (x 133..148) of both arrows and the thumb.
    auto barShown = [](HWND h) {
        HDC dc = GetDC(h);
        int grey = 0;
        for (int y = 2; y < 78; ++y) {
            const COLORREF c = GetPixel(dc, 140, y);
            grey += c != RGB(255, 255, 255) && GetRValue(c) > 150;
        }
        ReleaseDC(h, dc);
        return grey > 60;
    };
    EXPECT_TRUE(barShown(box));
    EXPECT_FALSE(barShown(fits));
    // A click on the first row after each scroll: which item is shown there.
    auto firstShown = [&] {
        SendMessageW(box, LB_SETCURSEL, WPARAM(-1), 0);
        SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
        Take();
        return int(SendMessageW(box, LB_GETCURSEL, 0, 0));
    };
    // Ten items with four shown allow a first item of at most 6. From 0 the steps give 1, then 1 +
    // 4 = 5, then 6 where 9 would run past the end, then 5, and finally 5 - 4 = 1.
    const struct {
        LPARAM click;  // 0: the wheel, one notch down
        int first;
    } steps[] = {
        {MAKELPARAM(140, 72), 1},  // the down arrow: a row
        {MAKELPARAM(140, 60), 5},  // the track below the thumb: a page
        {MAKELPARAM(140, 60), 6},  // the last page ends at the last item
        {MAKELPARAM(140, 5), 5},   // the up arrow
        {MAKELPARAM(140, 20), 1},  // the track above the thumb
    };
    for (const auto& step : steps) {
        SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, step.click);
        EXPECT_TRUE(Take().empty());  // the bar scrolls; the selection stays
        EXPECT_EQ(firstShown(), step.first);
    }
    SendMessageW(box, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), 0);
    // One wheel notch moves three rows, from item 1 to item 4.
    EXPECT_EQ(firstShown(), 4);
    // In the list that fits, the same column is a row.
    SendMessageW(fits, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(140, 5));
    EXPECT_EQ(SendMessageW(fits, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(ControlsTest, NumberEditsRefuseLettersAndRadioGroupsStayApart) {
    HWND edit = Child(u"Edit", u"", ES_NUMBER, 10, 10, 100, 22, 21);
    // Discards whatever creating the edit may have reported, so the count below covers typing
    // alone.
    Take();
    // The letter and the minus sign are dropped, which leaves 42.
    for (char16_t c : std::u16string(u"4a2-"))
        SendMessageW(edit, WM_CHAR, c, 0);
    WCHAR text[16];
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::u16string(text), u"42");
    auto heard = Take();
    ASSERT_EQ(heard.size(), 2u);  // one EN_CHANGE per accepted character
    EXPECT_EQ(heard[0].code, UINT(EN_CHANGE));
    // Backspace also arrives as a character and must pass the digits-only filter, or typed numbers
    // could not be corrected.
    SendMessageW(edit, WM_CHAR, u'\b', 0);
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::u16string(text), u"4");
    Take();

    // WS_GROUP opens a group that lasts until the next control with that style. A, B and C form
    // one group and X and Y another, which the three-state box closes by starting its own.
    HWND a = Child(u"Button", u"A", BS_AUTORADIOBUTTON | WS_GROUP, 10, 40, 80, 20, 31);
    HWND b = Child(u"Button", u"B", BS_AUTORADIOBUTTON, 10, 60, 80, 20, 32);
    HWND c = Child(u"Button", u"C", BS_AUTORADIOBUTTON, 10, 80, 80, 20, 33);
    HWND x = Child(u"Button", u"X", BS_AUTORADIOBUTTON | WS_GROUP, 100, 40, 80, 20, 41);
    HWND y = Child(u"Button", u"Y", BS_AUTORADIOBUTTON, 100, 60, 80, 20, 42);
    HWND check = Child(u"Button", u"Three", BS_AUTO3STATE | WS_GROUP, 200, 40, 80, 20, 51);
    // Setting a check by message is not reported to the parent, which is why only the two clicks
    // below show up in the log.
    SendMessageW(x, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(a, BM_CLICK, 0, 0);
    SendMessageW(c, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(SendMessageW(x, BM_GETCHECK, 0, 0), BST_CHECKED);  // the other group is untouched
    heard = Take();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].code, UINT(BN_CLICKED));
    EXPECT_EQ(LOWORD(heard[1].wp), 33);
    // Works on an identifier range rather than on WS_GROUP: it checks 42 and unchecks the rest of
    // 41 to 42.
    CheckRadioButton(parent_, 41, 42, 42);
    EXPECT_EQ(SendMessageW(x, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(y, BM_GETCHECK, 0, 0), BST_CHECKED);
    // A three-state box cycles through its states with clicks of the mouse.
    for (UINT expected : {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}) {
        // An automatic button changes its state when the mouse is released over it, so both
        // messages are needed for one step of the cycle.
        SendMessageW(check, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        SendMessageW(check, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), LRESULT(expected));
    }
}

TEST_F(ControlsTest, APictureOfEveryControl) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&icc));
    HWND list = MakeList(parent_);
    // Row 0 is ticked and row 1 selected, so both looks of a row appear in the picture.
    LVITEMW tick = State(INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick));
    LVITEMW select = State(LVIS_SELECTED, LVIS_SELECTED);
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    Child(u"Button", u"Settings", BS_GROUPBOX, 320, 6, 190, 130, 60);
    HWND on = Child(u"Button", u"Enabled", BS_AUTOCHECKBOX, 332, 28, 150, 20, 61);
    SendMessageW(on, BM_SETCHECK, BST_CHECKED, 0);
    HWND r1 = Child(u"Button", u"Music", BS_AUTORADIOBUTTON | WS_GROUP, 332, 52, 150, 20, 62);
    Child(u"Button", u"Movie", BS_AUTORADIOBUTTON, 332, 74, 150, 20, 63);
    SendMessageW(r1, BM_SETCHECK, BST_CHECKED, 0);
    HWND three = Child(u"Button", u"Mixed", BS_AUTO3STATE, 332, 96, 150, 20, 64);
    SendMessageW(three, BM_SETCHECK, BST_INDETERMINATE, 0);
    Child(u"Static", u"Room size:", SS_LEFT, 10, 146, 80, 20, 65);
    HWND edit = Child(u"Edit", u"42", ES_NUMBER, 95, 144, 60, 22, 66);
    // Gives the picture an edit that has the keyboard focus.
    SetFocus(edit);
    HWND combo = Child(u"ComboBox", u"", CBS_DROPDOWNLIST, 170, 144, 140, 24, 67);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Concert Hall"));
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    HWND box = Child(u"ListBox", u"", LBS_NOTIFY, 10, 180, 140, 70, 68);
    for (const char16_t* s : {u"Small room", u"Studio", u"Arena"})
        SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageW(box, LB_SETCURSEL, 1, 0);
    HWND bar = Child(TRACKBAR_CLASSW, u"", TBS_AUTOTICKS, 170, 190, 216, 36, 69);
    SendMessageW(bar, TBM_SETTICFREQ, 10, 0);
    SendMessageW(bar, TBM_SETPOS, TRUE, 70);
    HWND vertical = Child(TRACKBAR_CLASSW, u"", TBS_VERT | TBS_AUTOTICKS, 420, 150, 36, 130, 70);
    SendMessageW(vertical, TBM_SETTICFREQ, 20, 0);
    SendMessageW(vertical, TBM_SETPOS, TRUE, 30);
    Child(u"Button", u"OK", BS_DEFPUSHBUTTON, 250, 350, 80, 26, IDOK);
    HWND off = Child(u"Button", u"Cancel", BS_PUSHBUTTON, 340, 350, 80, 26, IDCANCEL);
    // Shows the disabled look next to the enabled default button.
    EnableWindow(off, FALSE);
    Pump();
    const std::string path = Host("controls.png");
    ASSERT_TRUE(HxWindowScreenshot(parent_, path));
    const char* keep = std::getenv("HX_SCREENSHOT_DIR");
    if (keep)
        std::filesystem::copy_file(path, std::string(keep) + "/controls.png",
                                   std::filesystem::copy_options::overwrite_existing);
    // A size check proves no more than that something substantial was written. The appearance
    // itself is not compared, so it has to be judged by eye from the kept copy.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
}

// --- Property sheets ---------------------------------------------------------------------------
struct PageLog {
    // The order of callbacks and notifications across the page's whole life, compared as one list
    // at the end of the test.
    std::vector<std::string> events;
    LRESULT applyAnswer = PSNRET_NOERROR;
    int applies = 0;
    // True once the first PSN_APPLY has been refused, so that later ones are accepted.
    bool invalidOnce = false;
    bool applyEnabledAfterInvalid = false;
};
// Must point to a log before the page is created, since the callback already reports during
// creation.
PageLog* g_page = nullptr;
// The reference count of the page's imagined parent, which the page raises and lowers through
// pcRefParent.
UINT g_refs = 0;

UINT PageCallback(HWND, UINT msg, PROPSHEETPAGEW* p) {
    g_page->events.push_back(msg == PSPCB_ADDREF   ? "addref"
                             : msg == PSPCB_CREATE ? "create"
                                                   : "release");
    EXPECT_EQ(p->lParam, 77);
    // For PSPCB_CREATE a nonzero answer allows the page to be created; zero would prevent it.
    return 1;
}

// Plays both the page and its user. It posts the button presses when the page is initialized, then
// logs each notification they cause and answers through DWLP_MSGRESULT.
INT_PTR PageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        g_page->events.push_back("init");
        EXPECT_EQ(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam, 77);
        HWND sheet = GetParent(h);
        // The user changes a value, presses Apply (refused once), then OK.
        PostMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(h), 0);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        auto* n = reinterpret_cast<const PSHNOTIFY*>(lp);
        HWND apply = nullptr;
        // Looks for the sheet's Apply button by its identifier. It stays null when the sheet has
        // no such button, and the checks below then fail rather than pass silently.
        for (HWND c = GetWindow(GetParent(h), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetWindowLongPtrW(c, GWLP_ID) == ID_APPLY_NOW)
                apply = c;
        switch (n->hdr.code) {
            case PSN_SETACTIVE:
                g_page->events.push_back("setactive");
                break;
            case PSN_KILLACTIVE:
                g_page->events.push_back("killactive");
                break;
            case PSN_APPLY: {
                // lParam is nonzero when the notification comes from OK and zero when it comes
                // from Apply.
                g_page->events.push_back(n->lParam ? "apply ok" : "apply");
                // Apply is pressed while it is enabled: after the change, and again after the
                // refusal (which leaves it enabled); OK comes after the successful Apply.
                if (!n->lParam)
                    EXPECT_TRUE(apply && IsWindowEnabled(apply));
                else
                    EXPECT_TRUE(apply && !IsWindowEnabled(apply));
                const bool invalid = !g_page->invalidOnce;
                g_page->invalidOnce = true;
                // A dialog procedure's return value says only whether the message was handled. The
                // real answer goes into this slot, and PSNRET_INVALID keeps the sheet open on this
                // page.
                SetWindowLongPtrW(h, DWLP_MSGRESULT, invalid ? PSNRET_INVALID : PSNRET_NOERROR);
                return TRUE;
            }
        }
        // Clears the answer for the other notifications. Left over from a refused apply, it could
        // be read as a refusal to let PSN_KILLACTIVE leave the page.
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    if (msg == WM_DESTROY)
        g_page->events.push_back("destroy");
    return FALSE;
}

TEST_F(ControlsTest, APropertySheetAppliesItsPagesAndKeepsThemOnInvalidValues) {
    PageLog log;
    g_page = &log;
    // A start value other than zero shows that the sheet adjusts the counter and does not reset
    // it.
    g_refs = 5;
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.dwFlags = PSP_USEREFPARENT | PSP_USECALLBACK | PSP_USETITLE;
    page.pszTitle = u"Enhancements";
    page.pfnDlgProc = PageProc;
    page.lParam = 77;
    page.pfnCallback = PageCallback;
    page.pcRefParent = &g_refs;
    HPROPSHEETPAGE h = CreatePropertySheetPageW(&page);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g_refs, 6u);  // raised while the page exists

    PROPSHEETPAGEW other{};
    other.dwSize = sizeof(other);
    other.dwFlags = PSP_USEREFPARENT | PSP_USETITLE;
    other.pszTitle = u"General";
    other.pcRefParent = &g_refs;
    HPROPSHEETPAGE spare = CreatePropertySheetPageW(&other);
    EXPECT_EQ(g_refs, 7u);
    EXPECT_TRUE(DestroyPropertySheetPage(spare));
    // A page that has already been destroyed is refused, and the counter is not lowered a second
    // time.
    EXPECT_FALSE(DestroyPropertySheetPage(spare));
    EXPECT_EQ(g_refs, 6u);

    HPROPSHEETPAGE pages[] = {h};
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    header.hwndParent = parent_;
    header.pszCaption = u"Headphones";
    header.nPages = 1;
    // Without PSH_PROPSHEETPAGE in the flags the sheet takes page handles. It also takes over the
    // page and destroys it on closing, which brings the counter back to 5 without a call from the
    // test.
    header.phpage = pages;
    EXPECT_EQ(PropertySheetW(&header), 1);
    // Three rounds of killactive and apply follow activation: the refused Apply, the accepted one
    // and OK. No second setactive appears in between, and the page window is destroyed before the
    // release callback runs.
    const std::vector<std::string> expected = {"addref",     "create",   "init",       "setactive",
                                               "killactive", "apply",    "killactive", "apply",
                                               "killactive", "apply ok", "destroy",    "release"};
    EXPECT_EQ(log.events, expected);
    EXPECT_EQ(g_refs, 5u);
    // The sheet disables its owner while it is open and must enable it again on closing.
    EXPECT_TRUE(IsWindowEnabled(parent_));
    g_page = nullptr;
}

INT_PTR TemplatePageProc(HWND h, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        EXPECT_EQ(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam, 55);
        // The page must be a child of the sheet whatever style its template gives it.
        EXPECT_TRUE(GetWindowLongW(h, GWL_STYLE) & WS_CHILD);
        WCHAR cls[32];
        GetClassNameW(GetParent(h), cls, 32);
        EXPECT_EQ(std::u16string(cls), u"HxPropertySheet");
        bool close = false;
        // Searches the page's children for the button that the dialog template defines, which
        // shows that the template was really used.
        for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            close = close || GetWindowLongPtrW(c, GWLP_ID) == IDCANCEL;
        EXPECT_TRUE(close);  // the template's button
        // Posted so that the sheet finishes building before it is closed. The OK press is what
        // makes PropertySheetW return 1.
        PostMessageW(GetParent(h), PSM_PRESSBUTTON, PSBTN_OK, 0);
        return TRUE;
    }
    return FALSE;
}

TEST_F(ControlsTest, APageWithATemplateIsAChildDialogOfTheSheet) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof(page);
    page.hInstance = GetModuleHandleW(nullptr);
    page.pszTemplate = MAKEINTRESOURCEW(IDD_PLAIN);
    page.pfnDlgProc = TemplatePageProc;
    page.lParam = 55;
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof(header);
    // With PSH_PROPSHEETPAGE the header points at page descriptions instead of handles, so no
    // CreatePropertySheetPageW call is needed.
    header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
    header.pszCaption = u"Template";
    header.nPages = 1;
    header.ppsp = &page;
    EXPECT_EQ(PropertySheetW(&header), 1);
}

}  // namespace
