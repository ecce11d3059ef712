// comctl32's list view (report view, columns, check boxes as state images 1 and 2, the item
// notifications sent synchronously to the parent) and trackbar (horizontal and vertical, with
// the scroll codes the system sends for keys, clicks and drags), drawn flat.
#include <algorithm>
#include <vector>

#include <commctrl.h>
#include <hxuser.h>

#include "platform/win32/user32/ControlsInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::common_controls_detail {

using namespace hx::win32::controls;

// --- List view -------------------------------------------------------------------------------
struct ListColumn {
    std::u16string text;
    // Used when LVM_INSERTCOLUMNW comes without LVCF_WIDTH. A width given by the caller is held at
    // 0 or more.
    int width = 100;
};
struct ListRow {
    // May be shorter than the column list, and a cell past the end reads as empty text. It grows
    // only as far as the subitem being written.
    std::vector<std::u16string> texts;  // by column
    // Focus, selection and check image share this word. The state image index sits in bits 12 to
    // 15, so image 1 is 0x1000 and image 2 is 0x2000.
    UINT state = 0;
    LPARAM param = 0;
};
struct ListViewState {
    DWORD exStyle = 0;
    std::vector<ListColumn> columns;
    std::vector<ListRow> rows;
    // A row index, or -1 for none. Inserting or deleting rows before the marked one shifts it, so
    // it stays with the same row.
    int mark = -1;
    // Goes through SetTop, which keeps it in range, except when LVM_DELETEALLITEMS puts it back to
    // 0.
    int top = 0;  // the first row shown
};
StateTable<ListViewState>& ListViews() {
    // Allocated once and never deleted, so no static destructor can remove the table while a
    // window still gets messages as the process ends.
    static auto* t = new StateTable<ListViewState>;
    return *t;
}

// Fills in the sender and sends WM_NOTIFY, returning the parent's answer once its handler has
// finished. The header must be the first member of the notification record, because the parent
// casts the pointer back to the larger type. Without a parent the answer is 0, which SetRowState
// takes as consent.
LRESULT Notify(HWND h, NMHDR* hdr) {
    HWND parent = GetParent(h);
    if (!parent)
        return 0;
    hdr->hwndFrom = h;
    hdr->idFrom = UINT_PTR(ControlId(h));
    return SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
}

// LPSTR_TEXTCALLBACKW: the text is asked of the parent when shown (not supported).
const LPWSTR kTextCallback = reinterpret_cast<LPWSTR>(INT_PTR(-1));

int HeaderHeight(HWND h) {
    return (Style(h) & LVS_NOCOLUMNHEADER) ? 0 : HX_LISTVIEW_HEADER_HEIGHT;
}

// Where the rows scroll: below the header, inside the frame.
RECT RowArea(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    // The bottom is held at or below the top, so a window shorter than its header gives an empty
    // area and not a negative height.
    return RECT{r.left + 1, r.top + HeaderHeight(h), r.right - 1,
                std::max(r.top + HeaderHeight(h), r.bottom - 1)};
}
// The whole rows the view shows.
int ShownRows(HWND h) {
    const RECT a = RowArea(h);
    // Counts whole rows, so an area 2.9 rows high gives 2. The minimum of 1 keeps a page scroll
    // moving even in a tiny window.
    return std::max(1, int(a.bottom - a.top) / HX_LISTVIEW_ROW_HEIGHT);
}
// Rows that overflow the view scroll, with a bar at its right.
bool ShowsScrollBar(HWND h, const ListViewState& s) {
    // As many rows as fit exactly need no bar; it appears with the first row beyond that.
    return !(Style(h) & LVS_NOSCROLL) && int(s.rows.size()) > ShownRows(h);
}
// Painting and mouse hits both take the bar from here, so what is drawn and what reacts stay the
// same.
VScrollBar ScrollBarOf(HWND h, const ListViewState& s) {
    return VScrollBarIn(RowArea(h), s.top, int(s.rows.size()), ShownRows(h));
}
// The first row shown, kept within the rows.
void SetTop(HWND h, ListViewState& s, int top) {
    // With 10 rows and 4 shown the largest top is 6. With 3 rows and 4 shown the difference is -1,
    // so the inner max holds the limit at 0 and keeps the clamp's bounds in order.
    top = std::clamp(top, 0, std::max(0, int(s.rows.size()) - ShownRows(h)));
    if (top != s.top) {
        s.top = top;
        InvalidateRect(h, nullptr, TRUE);
    }
}
// The row under a client point, or -1.
int RowAt(HWND h, const ListViewState& s, int y) {
    const RECT a = RowArea(h);
    // The header and the strip below the row area belong to no row.
    if (y < a.top || y >= a.bottom)
        return -1;
    // With top at 5, a point two and a half rows below the area's top gives 5 + 2 = 7. Space under
    // the last row gives an index past the end, hence -1.
    const int row = s.top + (y - int(a.top)) / HX_LISTVIEW_ROW_HEIGHT;
    return row < int(s.rows.size()) ? row : -1;
}
// Scrolls as little as possible: a row above the view becomes the first one shown, a row below it
// the last. With top 0 and 4 rows shown, row 6 gives a top of 6 - 4 + 1 = 3, so rows 3 to 6 show.
// A row already in view changes nothing.
void EnsureVisible(HWND h, ListViewState& s, int row) {
    if (row < s.top)
        SetTop(h, s, row);
    else if (row >= s.top + ShownRows(h))
        SetTop(h, s, row - ShownRows(h) + 1);
}

// Changes one row's state: LVN_ITEMCHANGING may refuse it, LVN_ITEMCHANGED follows at once,
// before this returns (a handler may change other rows from inside it).
bool SetRowState(HWND h, int row, UINT state, UINT mask) {
    auto s = ListViews().Get(h);
    if (!s || row < 0 || row >= int(s->rows.size()))
        return false;
    const UINT old = s->rows[size_t(row)].state;
    // Only the bits in mask change. An old state of 0x1003 with state 0x2000 and mask 0xF000
    // becomes 0x2003: checked, with focus and selection kept.
    const UINT now = (old & ~mask) | (state & mask);
    // Nothing to change counts as success and sends no notification, so clearing rows that are
    // already clear stays silent.
    if (now == old)
        return true;
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = s->rows[size_t(row)].param;
    nm.hdr.code = LVN_ITEMCHANGING;
    // A nonzero answer refuses the change: nothing has been stored yet, and the caller gets false.
    if (Notify(h, &nm.hdr))
        return false;
    if (row >= int(s->rows.size()))
        return false;  // the handler removed it
    // Stored before LVN_ITEMCHANGED goes out, so a handler that asks for the row's state sees the
    // new one. The row is reached by index again because the parent's handler may have changed the
    // vector during the first send.
    s->rows[size_t(row)].state = now;
    InvalidateRect(h, nullptr, TRUE);
    nm.hdr.code = LVN_ITEMCHANGED;
    Notify(h, &nm.hdr);
    // One selected row at most in a single-selection view.
    if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (Style(h) & LVS_SINGLESEL)) {
        // The other rows are cleared through SetRowState, so each sends its own pair of
        // notifications and may be refused. Those inner calls only remove the selected bit and so
        // never enter this loop themselves. The size is read on each pass because a handler may
        // delete rows.
        for (int i = 0; i < int(s->rows.size()); ++i)
            if (i != row && (s->rows[size_t(i)].state & LVIS_SELECTED))
                SetRowState(h, i, 0, LVIS_SELECTED);
    }
    return true;
}

void CopyOut(const std::u16string& text, LVITEMW* item) {
    // Without a buffer or room for the terminator nothing is written.
    if (!item->pszText || item->cchTextMax <= 0)
        return;
    // One place is kept for the terminating zero: with cchTextMax 5, "Monday" is copied as "Mond"
    // and a zero.
    const size_t n = std::min(text.size(), size_t(item->cchTextMax - 1));
    std::copy_n(text.data(), n, item->pszText);
    item->pszText[n] = 0;
}

// Answers the LVM_ messages for ListViewProc. Since 0 is a proper answer to several of them,
// handled tells the caller whether the message was known or must go on to DefWindowProcW.
LRESULT ListViewMessage(HWND h, ListViewState& s, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
    *handled = true;
    // The row count on entry, good for range checks made before a notification is sent. Loops that
    // notify the parent read the size again.
    const int n = int(s.rows.size());
    switch (msg) {
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            const DWORD old = s.exStyle;
            // A zero mask means that every style bit is replaced by lp; otherwise only the bits in
            // the mask are.
            const DWORD mask = wp ? DWORD(wp) : 0xFFFFFFFFu;
            s.exStyle = (s.exStyle & ~mask) | (DWORD(lp) & mask);
            // When check boxes are switched on, rows with no state image get image 1, unchecked. A
            // row that already has an image keeps it. The state is written directly, so the parent
            // gets no notifications for this.
            if ((s.exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
                for (ListRow& r : s.rows)
                    if (!(r.state & LVIS_STATEIMAGEMASK))
                        r.state |= INDEXTOSTATEIMAGEMASK(1);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return s.exStyle;
        case LVM_INSERTCOLUMNW: {
            auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
            if (!c || int(wp) < 0)
                return -1;
            // An index past the end appends: with 3 columns, index 10 inserts at 3, and 3 is
            // returned.
            const size_t at = std::min(size_t(wp), s.columns.size());
            ListColumn col;
            // The callback marker is the pointer value -1 and not a string, so it must be ruled
            // out before the text is read.
            if ((c->mask & LVCF_TEXT) && c->pszText && c->pszText != kTextCallback)
                col.text = c->pszText;
            if (c->mask & LVCF_WIDTH)
                col.width = std::max(0, c->cx);
            s.columns.insert(s.columns.begin() + long(at), col);
            // Rows that reach this index get an empty cell, which keeps the texts to the right
            // under their own columns. Shorter rows already read as empty here.
            for (ListRow& r : s.rows)
                if (r.texts.size() > at)
                    r.texts.insert(r.texts.begin() + long(at), std::u16string());
            InvalidateRect(h, nullptr, TRUE);
            return LRESULT(at);
        }
        case LVM_DELETECOLUMN: {
            // wp is unsigned, so a negative index arrives as a huge number and fails this test as
            // well.
            if (wp >= s.columns.size())
                return FALSE;
            s.columns.erase(s.columns.begin() + long(wp));
            // The cell goes with its column, so later texts move left together with their headers.
            for (ListRow& r : s.rows)
                if (r.texts.size() > wp)
                    r.texts.erase(r.texts.begin() + long(wp));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case LVM_SETCOLUMNWIDTH:
            if (wp >= s.columns.size())
                return FALSE;
            // The width is the low word read as signed: 0xFFFF is -1 and becomes 0. A negative
            // width would make the running x in PaintListView step backwards.
            s.columns[wp].width = std::max(0, int(short(LOWORD(lp))));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_INSERTITEMW: {
            auto* item = reinterpret_cast<const LVITEMW*>(lp);
            // Only a whole row can be inserted; its further cells are set afterwards by
            // LVM_SETITEMW or LVM_SETITEMTEXTW.
            if (!item || item->iSubItem != 0 || item->iItem < 0)
                return -1;
            ListRow r;
            if ((item->mask & LVIF_TEXT) && item->pszText && item->pszText != kTextCallback)
                r.texts.push_back(item->pszText);
            if (item->mask & LVIF_PARAM)
                r.param = item->lParam;
            if (item->mask & LVIF_STATE)
                r.state = item->state & item->stateMask;
            // Gives the new row the unchecked image, unless the caller supplied a state image, so
            // that it matches rows present when check boxes were switched on.
            if ((s.exStyle & LVS_EX_CHECKBOXES) && !(r.state & LVIS_STATEIMAGEMASK))
                r.state |= INDEXTOSTATEIMAGEMASK(1);
            const size_t at = std::min(size_t(item->iItem), s.rows.size());
            s.rows.insert(s.rows.begin() + long(at), r);
            // The mark follows its row: with the mark at 4, an insert at 2 or at 4 itself moves it
            // to 5, while an insert at 5 leaves it.
            if (s.mark >= int(at))
                ++s.mark;
            InvalidateRect(h, nullptr, TRUE);
            return LRESULT(at);
        }
        case LVM_SETITEMW:
        case LVM_SETITEMTEXTW: {
            auto* item = reinterpret_cast<const LVITEMW*>(lp);
            // LVM_SETITEMW carries the row in the record, LVM_SETITEMTEXTW in wParam. A null
            // record gives -1 here and is turned away by the next test.
            const int row = msg == LVM_SETITEMW ? (item ? item->iItem : -1) : int(wp);
            // The upper bound on the subitem limits how far the resize below can grow a row, to
            // 256 texts at most.
            if (!item || row < 0 || row >= n || item->iSubItem < 0 || item->iSubItem > 255)
                return FALSE;
            ListRow& r = s.rows[size_t(row)];
            if (msg == LVM_SETITEMTEXTW || (item->mask & LVIF_TEXT)) {
                if (r.texts.size() <= size_t(item->iSubItem))
                    r.texts.resize(size_t(item->iSubItem) + 1);
                // Texts asked of the parent later are not kept: the row shows none.
                const bool text = item->pszText && item->pszText != kTextCallback;
                r.texts[size_t(item->iSubItem)] = text ? item->pszText : u"";
            }
            // The parameter belongs to the row as a whole, so it is taken only with subitem 0.
            if (msg == LVM_SETITEMW && (item->mask & LVIF_PARAM) && item->iSubItem == 0)
                r.param = item->lParam;
            InvalidateRect(h, nullptr, TRUE);
            // State comes last because SetRowState calls the parent, whose handler may insert or
            // delete rows and leave the reference r dangling. If the parent refuses, the answer is
            // false but the text and parameter set above remain.
            if (msg == LVM_SETITEMW && (item->mask & LVIF_STATE) && item->iSubItem == 0)
                return SetRowState(h, row, item->state, item->stateMask);
            return TRUE;
        }
        case LVM_GETITEMW:
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LVITEMW*>(lp);
            const int row = msg == LVM_GETITEMW ? (item ? item->iItem : -1) : int(wp);
            if (!item || row < 0 || row >= n || item->iSubItem < 0)
                return msg == LVM_GETITEMW ? FALSE : 0;
            const ListRow& r = s.rows[size_t(row)];
            // A cell that was never set reads as an empty text.
            const std::u16string text = size_t(item->iSubItem) < r.texts.size() ? r.texts[size_t(item->iSubItem)] : u"";
            if (msg == LVM_GETITEMTEXTW) {
                CopyOut(text, item);
                // The answer is the length without the terminator, cut to the buffer: 10
                // characters with cchTextMax 5 give 4. A cchTextMax of 0 gives 0 and not a wrapped
                // negative.
                return LRESULT(std::min(text.size(), size_t(std::max(item->cchTextMax - 1, 0))));
            }
            if (item->mask & LVIF_TEXT)
                CopyOut(text, item);
            if (item->mask & LVIF_PARAM)
                item->lParam = r.param;
            if (item->mask & LVIF_STATE)
                item->state = r.state & item->stateMask;
            return TRUE;
        }
        case LVM_DELETEITEM:
            if (wp >= s.rows.size())
                return FALSE;
            s.rows.erase(s.rows.begin() + long(wp));
            // Deleting the marked row clears the mark; deleting one before it moves it down, so
            // mark 5 becomes 4 when row 3 goes.
            if (s.mark == int(wp))
                s.mark = -1;
            else if (s.mark > int(wp))
                --s.mark;
            // Fewer rows may leave the top too far down. With 4 rows shown and top 6, going from
            // 10 rows to 9 pulls the top back to 5.
            SetTop(h, s, s.top);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_DELETEALLITEMS:
            s.rows.clear();
            s.mark = -1;
            s.top = 0;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_ENSUREVISIBLE:
            if (int(wp) < 0 || int(wp) >= n)
                return FALSE;
            EnsureVisible(h, s, int(wp));
            return TRUE;
        case LVM_GETTOPINDEX:
            return s.top;
        case LVM_GETCOUNTPERPAGE:
            return ShownRows(h);
        case LVM_GETITEMCOUNT:
            return n;
        case LVM_SETITEMSTATE: {
            auto* item = reinterpret_cast<const LVITEMW*>(lp);
            if (!item)
                return FALSE;
            const int row = int(wp);
            // Row -1 addresses the whole list. The size is read on each pass because handlers run
            // in between, and the answer is TRUE even when the parent refuses some rows.
            if (row == -1) {
                for (int i = 0; i < int(s.rows.size()); ++i)
                    SetRowState(h, i, item->state, item->stateMask);
                return TRUE;
            }
            return SetRowState(h, row, item->state, item->stateMask);
        }
        case LVM_GETITEMSTATE:
            return int(wp) >= 0 && int(wp) < n ? LRESULT(s.rows[wp].state & UINT(lp)) : 0;
        case LVM_GETSELECTIONMARK:
            return s.mark;
        case LVM_SETSELECTIONMARK: {
            const int old = s.mark;
            // A row outside the list clears the mark. The previous mark is returned in either
            // case.
            s.mark = int(lp) >= -1 && int(lp) < n ? int(lp) : -1;
            return old;
        }
        // The search starts after wp, so -1 begins at row 0. Without LVNI_SELECTED the next row is
        // the answer; with it, unselected rows are passed over. -1 means none is left.
        case LVM_GETNEXTITEM: {
            for (int i = int(wp) + 1; i < n; ++i)
                if (!(lp & LVNI_SELECTED) || (s.rows[size_t(i)].state & LVIS_SELECTED))
                    return i;
            return -1;
        }
    }
    *handled = false;
    return 0;
}

void ToggleCheck(HWND h, int row) {
    auto s = ListViews().Get(h);
    if (!s || row < 0 || row >= int(s->rows.size()))
        return;
    // Image 2 turns into 1, and anything else, including no image, into 2. Going through
    // SetRowState lets the parent refuse the change and hear of it.
    const UINT image = (s->rows[size_t(row)].state & LVIS_STATEIMAGEMASK) >> 12;
    SetRowState(h, row, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

void PaintListView(HWND h, HDC dc) {
    auto s = ListViews().Get(h);
    RECT r;
    GetClientRect(h, &r);
    // The whole client area is painted here, because WM_ERASEBKGND is answered without erasing.
    Fill(dc, r, kWhite);
    Frame(dc, r, kBorder);
    if (!s)
        return;
    const bool checks = (s->exStyle & LVS_EX_CHECKBOXES) != 0;
    const int header = HeaderHeight(h);
    if (header) {
        RECT hr{r.left + 1, r.top + 1, r.right - 1, r.top + header};
        Fill(dc, hr, kFace);
        // Headers start at the same x as the cells of the rows below, so titles and texts line up.
        int x = r.left + 1;
        for (const ListColumn& c : s->columns) {
            RECT cell{x + 4, hr.top, x + c.width, hr.bottom};
            Text(dc, c.text, cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS, kInk);
            x += c.width;
            // The divider takes the column's last pixel: a column of width 100 that starts at x 1
            // has it from 100 to 101.
            RECT line{x - 1, hr.top + 3, x, hr.bottom - 3};
            Fill(dc, line, kLight);
        }
        RECT under{hr.left, hr.bottom - 1, hr.right, hr.bottom};
        Fill(dc, under, kLight);
    }
    const RECT area = RowArea(h);
    const bool bar = ShowsScrollBar(h, *s);
    // Rows, their selection fill and their texts end where the scroll bar begins.
    const LONG rowRight = bar ? area.right - kScrollBarWidth : area.right;
    for (size_t i = size_t(std::max(0, s->top)); i < s->rows.size(); ++i) {
        const int y = int(area.top) + (int(i) - s->top) * HX_LISTVIEW_ROW_HEIGHT;
        if (y + HX_LISTVIEW_ROW_HEIGHT > area.bottom)
            break;  // whole rows only
        const ListRow& row = s->rows[i];
        RECT line{area.left, y, rowRight, y + HX_LISTVIEW_ROW_HEIGHT};
        if (row.state & LVIS_SELECTED)
            Fill(dc, line, kSelection);
        int x = r.left + 1;
        if (checks) {
            RECT box{x + 3, y + 3, x + 15, y + 15};
            // The box is filled white first so that it stands out on a selected row.
            Fill(dc, box, kWhite);
            Frame(dc, box, kBorder);
            if (((row.state & LVIS_STATEIMAGEMASK) >> 12) == 2) {
                HPEN pen = CreatePen(0, 2, kAccent);
                // The old pen is kept and selected back before the delete, as GDI does not delete
                // a pen that is still selected into a device context.
                HGDIOBJ op = SelectObject(dc, pen);
                MoveToEx(dc, box.left + 2, box.top + 6, nullptr);
                LineTo(dc, box.left + 5, box.top + 9);
                LineTo(dc, box.left + 10, box.top + 2);
                SelectObject(dc, op);
                DeleteObject(pen);
            }
        }
        for (size_t c = 0; c < s->columns.size(); ++c) {
            const int width = s->columns[c].width;
            // Only the first column's text moves right to make room for the check box; x itself
            // does not, so later columns stay under their headers. The text ends 3 pixels before
            // the column's edge, or at rowRight if that comes first.
            RECT cell{x + 4 + (c == 0 && checks ? HX_LISTVIEW_CHECK_WIDTH : 0), y,
                      std::min<LONG>(x + width - 3, rowRight), line.bottom};
            if (c < row.texts.size())
                Text(dc, row.texts[c], cell, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
                     kInk);
            x += width;
        }
    }
    if (bar)
        PaintVScrollBar(dc, ScrollBarOf(h, *s), true);
}

LRESULT ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE:
            // WM_GETMINMAXINFO can reach a window before WM_NCCREATE, which is one reason the
            // cases below test for missing state. Breaking out passes the message to
            // DefWindowProcW, whose answer lets the creation go on.
            ListViews().Make(h);
            break;
        case WM_NCDESTROY:
            ListViews().Drop(h);
            break;
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            auto s = ListViews().Get(h);
            if (!s)
                return 0;
            const int x = GET_X_LPARAM(lp);
            // The bar is tested before the rows, since RowAt looks only at y and would take a
            // click on the bar for a click on a row. A click on the bar sends no NM_CLICK.
            if (ShowsScrollBar(h, *s)) {
                // The bar: an arrow scrolls a row, the track above or below the thumb a page.
                const VScrollBar p = ScrollBarOf(h, *s);
                const POINT at{x, GET_Y_LPARAM(lp)};
                if (PtInRect(&p.bar, at)) {
                    SetTop(h, *s, s->top + VScrollBarStep(p, at, ShownRows(h)));
                    return 0;
                }
            }
            const int row = RowAt(h, *s, GET_Y_LPARAM(lp));
            const bool onRow = row >= 0;
            // A click in the check box column toggles the box and leaves selection, focus and mark
            // as they are.
            if (onRow && (s->exStyle & LVS_EX_CHECKBOXES) && x < HX_LISTVIEW_CHECK_WIDTH) {
                ToggleCheck(h, row);
            } else if (onRow) {
                // The other rows lose selection and focus first, so the parent hears of the rows
                // let go before the row taken. The size is read on each pass because these calls
                // run the parent's handlers.
                for (int i = 0; i < int(s->rows.size()); ++i)
                    if (i != row)
                        SetRowState(h, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
                SetRowState(h, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                s->mark = row;
            }
            // Sent after the state changes, so a handler that asks for the selection sees the
            // result of the click. A click on empty space is reported too, with iItem -1.
            NMITEMACTIVATE nm{};
            nm.hdr.code = NM_CLICK;
            nm.iItem = onRow ? row : -1;
            nm.ptAction = POINT{x, GET_Y_LPARAM(lp)};
            Notify(h, &nm.hdr);
            return 0;
        }
        case WM_LBUTTONDBLCLK: {
            NMITEMACTIVATE nm{};
            nm.hdr.code = NM_DBLCLK;
            auto s = ListViews().Get(h);
            // -1 when the double click lies on no row; the parent is told all the same.
            nm.iItem = s ? RowAt(h, *s, GET_Y_LPARAM(lp)) : -1;
            nm.ptAction = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            Notify(h, &nm.hdr);
            return 0;
        }
        case WM_KEYDOWN: {
            auto s = ListViews().Get(h);
            if (!s)
                return 0;
            // Stays -1 while no row has the focus. In that case Down gives row 0, and Up gives -2,
            // which the clamp also turns into 0.
            int focus = -1;
            for (int i = 0; i < int(s->rows.size()); ++i)
                if (s->rows[size_t(i)].state & LVIS_FOCUSED)
                    focus = i;
            if (wp == VK_SPACE && focus >= 0 && (s->exStyle & LVS_EX_CHECKBOXES)) {
                ToggleCheck(h, focus);
            } else if (wp == VK_DOWN || wp == VK_UP) {
                const int next = std::clamp(focus + (wp == VK_DOWN ? 1 : -1), 0, int(s->rows.size()) - 1);
                // At either end the clamp gives the focused row back, so the key changes nothing
                // and sends nothing.
                if (next >= 0 && next != focus) {
                    if (focus >= 0)
                        SetRowState(h, focus, 0, LVIS_SELECTED | LVIS_FOCUSED);
                    SetRowState(h, next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                    s->mark = next;
                    EnsureVisible(h, *s, next);
                }
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            // Turning the wheel away from the user gives a positive delta and moves up three rows.
            // SetTop stops at either end.
            if (auto s = ListViews().Get(h))
                SetTop(h, *s, s->top + (GET_WHEEL_DELTA_WPARAM(wp) > 0 ? -3 : 3));
            return 0;
        case WM_SIZE:
            if (auto s = ListViews().Get(h))
                SetTop(h, *s, s->top);  // a taller view shows more of the last rows
            break;
        case WM_ERASEBKGND:
            // Claims the background as erased: PaintListView fills it itself, and erasing first
            // would flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            PaintListView(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
        default:
            // Only messages without a case of their own above get here; an LVM_ message known to
            // ListViewMessage ends with its answer.
            if (auto s = ListViews().Get(h)) {
                bool handled = false;
                const LRESULT r = ListViewMessage(h, *s, msg, wp, lp, &handled);
                if (handled)
                    return r;
            }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- Trackbar --------------------------------------------------------------------------------
struct TrackbarState {
    // pos is kept between min and max: each message that moves a limit passes pos through MoveTo
    // again.
    LONG min = 0, max = 100, pos = 0;
    LONG line = 1, page = 20;
    LONG ticFreq = 1;
    // With paging, records which kind of press is under way, so that WM_LBUTTONUP knows which
    // closing codes to send.
    bool dragging = false;
    bool paging = false;
};
StateTable<TrackbarState>& Trackbars() {
    static auto* t = new StateTable<TrackbarState>;
    return *t;
}

bool Vertical(HWND h) { return (Style(h) & TBS_VERT) != 0; }

// The channel's length in pixels and where a position lies on it.
int ChannelLength(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    const int extent = Vertical(h) ? r.bottom - r.top : r.right - r.left;
    // At least 1, because PositionAt divides by it, even in a window smaller than its two margins.
    return std::max(1, extent - 2 * HX_TRACKBAR_MARGIN);
}
int PixelOf(HWND h, const TrackbarState& s) {
    // A range where min equals max counts as 1 to avoid dividing by zero; the thumb then stands at
    // the start.
    const LONG range = std::max<LONG>(1, s.max - s.min);
    // Multiplied in 64 bits so a wide range does not overflow. Position 25 of 0 to 100 on a
    // channel of 200 pixels lies 50 pixels past the margin.
    return HX_TRACKBAR_MARGIN + int(int64_t(s.pos - s.min) * ChannelLength(h) / range);
}
LONG PositionAt(HWND h, const TrackbarState& s, int pixel) {
    const LONG range = s.max - s.min;
    // A pointer dragged past either end counts as being at that end.
    const int at = std::clamp(pixel - HX_TRACKBAR_MARGIN, 0, ChannelLength(h));
    // Adding half the length rounds to the nearest position. For 0 to 10 on 200 pixels, pixel 29
    // gives (290 + 100) / 200 = 1 and pixel 30 gives (300 + 100) / 200 = 2.
    return s.min + LONG((int64_t(at) * range + ChannelLength(h) / 2) / ChannelLength(h));
}

void Scroll(HWND h, UINT code, LONG pos) {
    HWND parent = GetParent(h);
    if (!parent)
        return;
    // Only the two thumb codes carry a position, cut to 16 bits; the others send 0. The full value
    // comes from TBM_GETPOS, so callers store the new position before they call this.
    const bool withPos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    SendMessageW(parent, Vertical(h) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, withPos ? WORD(pos) : 0),
                 reinterpret_cast<LPARAM>(h));
}

// Clamps and repaints but does not tell the parent. That keeps TBM_SETPOS and the range messages
// silent, while key and mouse input calls Scroll afterwards.
void MoveTo(HWND h, TrackbarState& s, LONG pos) {
    s.pos = std::clamp(pos, s.min, s.max);
    InvalidateRect(h, nullptr, TRUE);
}

void PaintTrackbar(HWND h, HDC dc) {
    auto s = Trackbars().Get(h);
    RECT r;
    GetClientRect(h, &r);
    Fill(dc, r, kFace);
    if (!s)
        return;
    const bool v = Vertical(h);
    const int mid = v ? (r.right - r.left) / 2 : (r.bottom - r.top) / 2;
    const int len = ChannelLength(h);
    RECT channel = v ? RECT{mid - 2, HX_TRACKBAR_MARGIN, mid + 2, HX_TRACKBAR_MARGIN + len}
                     : RECT{HX_TRACKBAR_MARGIN, mid - 2, HX_TRACKBAR_MARGIN + len, mid + 2};
    Fill(dc, channel, kLight);
    Frame(dc, channel, kGrey);
    // Ticks at every ticFreq step.
    if ((Style(h) & TBS_AUTOTICKS) && s->ticFreq > 0 && s->max > s->min) {
        // Whole steps only: 0 to 10 with a step of 3 gives count 3, thus ticks at 0, 3, 6 and 9.
        // The loop stops after 201 ticks, however large the range.
        const LONG count = (s->max - s->min) / s->ticFreq;
        for (LONG i = 0; i <= count && i <= 200; ++i) {
            // A copy lets PixelOf place the tick by the same rule as the thumb without moving the
            // control itself.
            TrackbarState t = *s;
            t.pos = s->min + i * s->ticFreq;
            const int p = PixelOf(h, t);
            RECT tick = v ? RECT{mid + 9, p, mid + 13, p + 1} : RECT{p, mid + 9, p + 1, mid + 13};
            Fill(dc, tick, kGrey);
        }
    }
    const int p = PixelOf(h, *s);
    RECT thumb = v ? RECT{mid - 8, p - HX_TRACKBAR_THUMB / 2, mid + 8, p + HX_TRACKBAR_THUMB / 2}
                   : RECT{p - HX_TRACKBAR_THUMB / 2, mid - 8, p + HX_TRACKBAR_THUMB / 2, mid + 8};
    Fill(dc, thumb, IsWindowEnabled(h) ? kAccent : kGrey);
}

LRESULT TrackbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Read before WM_NCCREATE makes the state, so it is null for that message. Creation and
    // destruction are therefore dealt with ahead of the null test.
    auto s = Trackbars().Get(h);
    switch (msg) {
        case WM_NCCREATE:
            Trackbars().Make(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_NCDESTROY:
            Trackbars().Drop(h);
            return DefWindowProcW(h, msg, wp, lp);
    }
    if (!s)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case TBM_GETPOS:
            return s->pos;
        case TBM_GETRANGEMIN:
            return s->min;
        case TBM_GETRANGEMAX:
            return s->max;
        case TBM_SETPOS:
            MoveTo(h, *s, LONG(lp));
            return 0;
        case TBM_SETRANGE:
            // Both limits are signed 16-bit halves of lp, so negative ranges work. A maximum below
            // the minimum is raised to it, which keeps the clamp in MoveTo valid.
            s->min = short(LOWORD(lp));
            s->max = std::max<LONG>(s->min, short(HIWORD(lp)));
            // A new range resets the page to a fifth of it, replacing an earlier TBM_SETPAGESIZE:
            // 0 to 100 gives 20, and 0 to 3 gives 0, raised to 1.
            s->page = std::max<LONG>(1, (s->max - s->min) / 5);
            MoveTo(h, *s, s->pos);
            return 0;
        case TBM_SETRANGEMIN:
            // The minimum stops at the current maximum instead of pushing it, so the order in
            // which the two limits are set matters. The page size stays as it is.
            s->min = std::min<LONG>(LONG(lp), s->max);
            MoveTo(h, *s, s->pos);
            return 0;
        case TBM_SETRANGEMAX:
            s->max = std::max<LONG>(LONG(lp), s->min);
            MoveTo(h, *s, s->pos);
            return 0;
        case TBM_SETTICFREQ:
            s->ticFreq = std::max<LONG>(1, LONG(wp));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TBM_SETPAGESIZE: {
            const LONG old = s->page;
            s->page = std::max<LONG>(1, LONG(lp));
            return old;
        }
        case TBM_GETPAGESIZE:
            return s->page;
        case TBM_SETLINESIZE: {
            const LONG old = s->line;
            s->line = std::max<LONG>(1, LONG(lp));
            return old;
        }
        case TBM_GETLINESIZE:
            return s->line;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;  // the arrows move the thumb
        case WM_KEYDOWN: {
            UINT code;
            LONG to;
            switch (wp) {
                case VK_LEFT: case VK_UP: code = TB_LINEUP; to = s->pos - s->line; break;
                case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; to = s->pos + s->line; break;
                case VK_PRIOR: code = TB_PAGEUP; to = s->pos - s->page; break;
                case VK_NEXT: code = TB_PAGEDOWN; to = s->pos + s->page; break;
                case VK_HOME: code = TB_TOP; to = s->min; break;
                case VK_END: code = TB_BOTTOM; to = s->max; break;
                default: return 0;
            }
            // Moved first, so that a parent reading TBM_GETPOS from inside the message gets the
            // new position. The code is sent even when the thumb was already at its end.
            MoveTo(h, *s, to);
            Scroll(h, code, s->pos);
            return 0;
        }
        case WM_KEYUP:
            // The same keys that WM_KEYDOWN acts on; their release tells the parent that the
            // movement is over.
            if (wp == VK_LEFT || wp == VK_UP || wp == VK_RIGHT || wp == VK_DOWN || wp == VK_PRIOR || wp == VK_NEXT ||
                wp == VK_HOME || wp == VK_END)
                Scroll(h, TB_ENDTRACK, s->pos);
            return 0;
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            const int at = Vertical(h) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
            const int thumb = PixelOf(h, *s);
            // With the capture, moves and the button's release still arrive when the pointer
            // leaves the control.
            SetCapture(h);
            // A press on the thumb starts a drag without moving it. Elsewhere on the control the
            // thumb moves one page towards the pointer: with page 20, a press before a thumb at 50
            // moves it to 30.
            if (std::abs(at - thumb) <= HX_TRACKBAR_THUMB / 2) {
                s->dragging = true;
            } else {
                s->paging = true;
                const bool before = at < thumb;
                MoveTo(h, *s, s->pos + (before ? -s->page : s->page));
                Scroll(h, before ? TB_PAGEUP : TB_PAGEDOWN, s->pos);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->dragging) {
                const LONG to = PositionAt(h, *s, Vertical(h) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp));
                // Several pixels can stand for one position, and the parent hears only of real
                // changes.
                if (to != s->pos) {
                    MoveTo(h, *s, to);
                    Scroll(h, TB_THUMBTRACK, s->pos);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s->dragging) {
                // Cleared before the parent is called, so messages handled during those calls no
                // longer find a drag. The final position goes out ahead of TB_ENDTRACK.
                s->dragging = false;
                ReleaseCapture();
                Scroll(h, TB_THUMBPOSITION, s->pos);
                Scroll(h, TB_ENDTRACK, s->pos);
            } else if (s->paging) {
                s->paging = false;
                ReleaseCapture();
                Scroll(h, TB_ENDTRACK, s->pos);
            }
            return 0;
        case WM_ENABLE:
            // The thumb's color depends on whether the window is enabled.
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            PaintTrackbar(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

bool ThumbPoint(HWND h, LONG position, POINT* screen) {
    auto s = Trackbars().Get(h);
    if (!s || !screen)
        return false;
    // Works on a copy, so asking where a position would lie does not move the thumb. The point is
    // the thumb's center there, in screen coordinates.
    TrackbarState at = *s;
    at.pos = std::clamp(position, s->min, s->max);
    RECT r;
    GetClientRect(h, &r);
    const int along = PixelOf(h, at);
    POINT p = Vertical(h) ? POINT{(r.right - r.left) / 2, along} : POINT{along, (r.bottom - r.top) / 2};
    ClientToScreen(h, &p);
    *screen = p;
    return true;
}

bool Register(const char16_t* name, WNDPROC proc) {
    WNDCLASSW wc{};
    // Without this style Windows sends no WM_LBUTTONDBLCLK, and the list view could not report
    // NM_DBLCLK.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    // A class that is already registered counts as success, so asking twice does no harm.
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace hx::win32::common_controls_detail

namespace hx::win32::controls {

// Expects the name in upper case, because window class names ignore case while these comparisons
// do not. False means the name is not one of these two.
bool RegisterCommonClass(std::u16string_view upcased) {
    using namespace common_controls_detail;
    if (upcased == u"SYSLISTVIEW32")
        return Register(WC_LISTVIEWW, ListViewProc);
    if (upcased == u"MSCTLS_TRACKBAR32")
        return Register(TRACKBAR_CLASSW, TrackbarProc);
    return false;
}

}  // namespace hx::win32::controls

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    using hx::win32::controls::RegisterSystemClass;
    // Bits for other control classes are accepted without effect, and the answer is still TRUE.
    if (picce->dwICC & ICC_LISTVIEW_CLASSES)
        RegisterSystemClass(WC_LISTVIEWW);
    if (picce->dwICC & ICC_BAR_CLASSES)
        RegisterSystemClass(TRACKBAR_CLASSW);
    return TRUE;
}

bool HxTrackbarPoint(HWND trackbar, LONG position, POINT* screen) {
    return hx::win32::common_controls_detail::ThumbPoint(trackbar, position, screen);
}

void InitCommonControls() {
    // ICC_WIN95_CLASSES contains both the list view and the bar bits tested above.
    const INITCOMMONCONTROLSEX all{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&all);
}
