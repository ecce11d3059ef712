// user32's controls, drawn flat: buttons (push, check boxes with two and three states, radio
// buttons in groups, group boxes), statics, single-line edits, list boxes and drop-down lists.
#include <algorithm>
#include <vector>

#include "platform/win32/user32/ControlsInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::controls {

// Implements the window procedures of the basic controls and registers each one when
// RegisterSystemClass is asked for its class name. Buttons, edits and lists make a state entry in
// a StateTable at WM_NCCREATE, look it up by window handle in later messages and drop it at
// WM_NCDESTROY, while the window text stays with DefWindowProcW. Input handlers change that state,
// invalidate the window and report to the parent through Command; WM_PAINT then draws from the
// stored state. List boxes and drop-down lists run through one procedure, told apart by a flag.
void Fill(HDC dc, const RECT& r, COLORREF color) {
    HBRUSH b = CreateSolidBrush(color);
    FillRect(dc, &r, b);
    DeleteObject(b);
}
// FrameRect draws only the border, one unit wide, so a caller that wants a filled box calls Fill
// first and Frame after it.
void Frame(HDC dc, const RECT& r, COLORREF color) {
    HBRUSH b = CreateSolidBrush(color);
    FrameRect(dc, &r, b);
    DeleteObject(b);
}
// The length is passed explicitly, so the view needs no terminator. The text mode and colour stay
// set on the DC afterwards. Transparent mode keeps whatever was filled beneath the text.
void Text(HDC dc, std::u16string_view text, RECT r, UINT format, COLORREF color) {
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, color);
    DrawTextW(dc, text.data(), int(text.size()), &r, format);
}
// The buffer has one unit more than the text because GetWindowTextW counts the terminator in its
// size; the final resize cuts it off again. An empty title gives an empty string.
std::u16string WindowText(HWND h) {
    const int n = GetWindowTextLengthW(h);
    std::u16string s(size_t(std::max(n, 0)) + 1, u'\0');
    GetWindowTextW(h, s.data(), n + 1);
    s.resize(size_t(std::max(n, 0)));
    return s;
}

// For an area 100 high at y 0, with 20 items, 5 shown and top 5: the arrows take 16 each, the
// track is 68, the thumb is 68 * 5 / 20 = 17 long and starts at 16 + 51 * 5 / 15 = 33. At top 15
// it spans 67 to 84 and touches the down arrow.
VScrollBar VScrollBarIn(const RECT& area, int top, int count, int shown) {
    VScrollBar p{};
    p.bar = RECT{area.right - kScrollBarWidth, area.top, area.right, area.bottom};
    // In a bar lower than two arrows each arrow gets half the height, so they never overlap: a
    // height of 20 gives two arrows of 10 and no track.
    const int arrow = std::min<int>(kScrollBarWidth, (p.bar.bottom - p.bar.top) / 2);
    p.up = RECT{p.bar.left, p.bar.top, p.bar.right, p.bar.top + arrow};
    p.down = RECT{p.bar.left, p.bar.bottom - arrow, p.bar.right, p.bar.bottom};
    const int track = std::max(0, int(p.down.top - p.up.bottom));
    // At least 1 for both, since the item count is a divisor below and may be 0.
    const int n = std::max(1, count), rows = std::max(1, shown);
    // The thumb is at least 8 high so that long lists keep a visible one. The inner min lowers
    // that bound for a track shorter than 8, because clamp needs its lower bound not to exceed the
    // upper.
    const int length = std::clamp(track * rows / n, std::min(track, 8), track);
    // The number of positions the first row can take; held at 1 when all items fit, to avoid a
    // division by zero.
    const int range = std::max(1, n - rows);
    const int at = p.up.bottom + (track - length) * std::clamp(top, 0, range) / range;
    p.thumb = RECT{p.bar.left + 1, at, p.bar.right - 1, at + length};
    return p;
}

// The arrows must be tested first: they also lie above and below the thumb and would otherwise
// count as a page. Past the arrows only the y coordinate is compared, so the caller checks
// beforehand that the point is inside the bar.
int VScrollBarStep(const VScrollBar& p, POINT at, int page) {
    if (PtInRect(&p.up, at))
        return -1;
    if (PtInRect(&p.down, at))
        return 1;
    if (at.y < p.thumb.top)
        return -page;
    if (at.y >= p.thumb.bottom)
        return page;
    return 0;
}

void PaintVScrollBar(HDC dc, const VScrollBar& p, bool enabled) {
    Fill(dc, p.bar, RGB(240, 240, 240));
    const COLORREF ink = enabled ? kInk : kGrey;
    // The loop runs over pointers so that the address can tell which arrow is being drawn.
    for (const RECT* arrow : {&p.up, &p.down}) {
        const RECT& a = *arrow;
        Fill(dc, a, RGB(225, 225, 225));
        const int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
        const int d = arrow == &p.up ? -1 : 1;  // the up arrow points up
        // The tip lies 3 from the centre and the base 2 on the other side. With d = -1 the base is
        // at cy + 2 and the tip at cy - 3; with d = 1 both are mirrored.
        POINT tri[3] = {{cx - 4, cy - 2 * d}, {cx + 4, cy - 2 * d}, {cx, cy + 3 * d}};
        HBRUSH brush = CreateSolidBrush(ink);
        HPEN pen = CreatePen(0, 1, ink);
        HGDIOBJ ob = SelectObject(dc, brush), op = SelectObject(dc, pen);
        Polygon(dc, tri, 3);
        // The previous objects go back into the DC before the deletes, as a brush or pen must not
        // be deleted while it is selected.
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(brush);
        DeleteObject(pen);
    }
    Fill(dc, p.thumb, enabled ? RGB(192, 192, 192) : RGB(215, 215, 215));
}

}  // namespace hx::win32::controls

namespace hx::win32::controls_detail {

using namespace hx::win32::controls;

// --- Button --------------------------------------------------------------------------------
struct ButtonState {
    // Holds 0, 1 or 2 for unchecked, checked and indeterminate; the arithmetic modulo 3 elsewhere
    // relies on these values.
    UINT check = BST_UNCHECKED;
    // Set by the left button or the space bar going down. A release clicks only when this is set.
    bool pressed = false;
};
// The table is allocated once and never freed, so windows destroyed while static objects are being
// torn down can still reach it.
StateTable<ButtonState>& Buttons() {
    static auto* t = new StateTable<ButtonState>;
    return *t;
}

// The radio buttons of the group `h` belongs to, in creation order: from the nearest one with
// WS_GROUP at or before it to the next one with WS_GROUP.
std::vector<HWND> RadioGroup(HWND h) {
    std::vector<HWND> siblings;
    HWND parent = GetParent(h);
    if (!parent)
        return {h};
    // GetWindow walks the siblings in Z order, which can change at run time, hence the sort that
    // follows.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        siblings.push_back(c);
    // Handles grow with creation: that is the order of a dialog's controls.
    std::sort(siblings.begin(), siblings.end(), [](HWND a, HWND b) {
        return reinterpret_cast<ULONG_PTR>(a) < reinterpret_cast<ULONG_PTR>(b);
    });
    auto at = std::find(siblings.begin(), siblings.end(), h);
    if (at == siblings.end())
        return {h};
    // Among siblings A (WS_GROUP), B, C, D (WS_GROUP), E, a call for C walks back to A and then
    // collects A, B and C. Without any WS_GROUP before it, the walk ends at the first sibling.
    auto first = at;
    while (first != siblings.begin() && !(Style(*first) & WS_GROUP))
        --first;
    std::vector<HWND> group;
    for (auto it = first; it != siblings.end(); ++it) {
        // The first member is exempt because it normally carries WS_GROUP itself and would end the
        // group at once.
        if (it != first && (Style(*it) & WS_GROUP))
            break;
        // Controls of other kinds within the group are collected too; ButtonClick filters them by
        // type.
        group.push_back(*it);
    }
    return group;
}

// The common end of a mouse click, a space bar click and BM_CLICK. Only the auto types change
// their own check mark; for the others the parent just gets the notification.
void ButtonClick(HWND h) {
    auto s = Buttons().Get(h);
    if (!s)
        return;
    const DWORD type = Style(h) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX) {
        s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTO3STATE) {
        // Cycles unchecked, checked, indeterminate and back: 0, 1, 2, 0.
        s->check = (s->check + 1) % 3;
    } else if (type == BS_AUTORADIOBUTTON) {
        for (HWND other : RadioGroup(h)) {
            // The others are cleared by message, so each repaints itself; BM_SETCHECK sends no
            // BN_CLICKED, so the parent hears only of the button clicked.
            if (other != h && (Style(other) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageW(other, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        s->check = BST_CHECKED;
    }
    InvalidateRect(h, nullptr, TRUE);
    // Comes last so that a parent asking for BM_GETCHECK in its handler reads the new state. The
    // handler may also destroy the window, so nothing touches it afterwards.
    Command(h, BN_CLICKED);
}

// Push buttons and group boxes return early; what remains is drawn as a mark with a label at its
// right. A window without state is drawn unpressed and unchecked.
void PaintButton(HWND h, HDC dc) {
    auto s = Buttons().Get(h);
    RECT r;
    GetClientRect(h, &r);
    const DWORD type = Style(h) & BS_TYPEMASK;
    const bool enabled = IsWindowEnabled(h);
    const COLORREF ink = enabled ? kInk : kGrey;
    const std::u16string text = WindowText(h);
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        Fill(dc, r, s && s->pressed ? kSelection : RGB(225, 225, 225));
        Frame(dc, r, type == BS_DEFPUSHBUTTON ? kAccent : kBorder);
        Text(dc, text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE, ink);
        return;
    }
    Fill(dc, r, kFace);
    if (type == BS_GROUPBOX) {
        // The frame starts 7 below the top so that its upper line runs through the caption instead
        // of above it.
        RECT f{r.left, r.top + 7, r.right, r.bottom};
        Frame(dc, f, kLight);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        // The caption's patch is 4 wider than the text, 2 on each side: text 50 wide gives a patch
        // from 8 to 62 with the text starting at 10. Filling it interrupts the frame line behind
        // the caption.
        RECT t{r.left + 8, r.top, r.left + 12 + size.cx, r.top + 16};
        Fill(dc, t, kFace);
        t.left += 2;
        Text(dc, text, t, DT_LEFT | DT_SINGLELINE, ink);
        return;
    }
    const int box = 13;
    // Centres the mark vertically: in a button 20 high, (20 - 13) / 2 puts it 3 below the top.
    const int top = r.top + (r.bottom - r.top - box) / 2;
    RECT b{r.left, top, r.left + box, top + box};
    const UINT check = s ? s->check : 0;
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        HBRUSH white = CreateSolidBrush(kWhite);
        HPEN pen = CreatePen(0, 1, enabled ? kBorder : kGrey);
        HGDIOBJ ob = SelectObject(dc, white), op = SelectObject(dc, pen);
        Ellipse(dc, b.left, b.top, b.right, b.bottom);
        if (check == BST_CHECKED) {
            HBRUSH dot = CreateSolidBrush(enabled ? kAccent : kGrey);
            SelectObject(dc, dot);
            Ellipse(dc, b.left + 3, b.top + 3, b.right - 3, b.bottom - 3);
            // Selecting the white brush again releases the dot from the DC so that it can be
            // deleted.
            SelectObject(dc, white);
            DeleteObject(dot);
        }
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(white);
        DeleteObject(pen);
    } else {
        Fill(dc, b, kWhite);
        Frame(dc, b, enabled ? kBorder : kGrey);
        if (check == BST_CHECKED) {
            HPEN pen = CreatePen(0, 2, enabled ? kAccent : kGrey);
            HGDIOBJ op = SelectObject(dc, pen);
            // The tick is two strokes through the points (3, 6), (5, 9) and (10, 3) of the 13 by
            // 13 box.
            MoveToEx(dc, b.left + 3, b.top + 6, nullptr);
            LineTo(dc, b.left + 5, b.top + 9);
            LineTo(dc, b.left + 10, b.top + 3);
            SelectObject(dc, op);
            DeleteObject(pen);
        } else if (check == BST_INDETERMINATE) {
            // The indeterminate mark is a solid square of 7 by 7, the box less 3 on each side.
            RECT i{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3};
            Fill(dc, i, enabled ? kAccent : kGrey);
        }
    }
    RECT t{b.right + 5, r.top, r.right, r.bottom};
    Text(dc, text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, ink);
}

LRESULT ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE:
            // The break leads on to DefWindowProcW, which has to see WM_NCCREATE for the creation
            // to go on and the title to be stored.
            Buttons().Make(h);
            break;
        case WM_NCDESTROY:
            Buttons().Drop(h);
            break;
        case BM_GETCHECK: {
            auto s = Buttons().Get(h);
            return s ? s->check : 0;
        }
        case BM_SETCHECK: {
            if (auto s = Buttons().Get(h)) {
                const DWORD type = Style(h) & BS_TYPEMASK;
                const bool three = type == BS_3STATE || type == BS_AUTO3STATE;
                // Only three-state buttons can hold the indeterminate value; the others turn it
                // into checked. The modulo keeps any other number within 0 to 2, so 3 becomes 0.
                s->check = UINT(wp) == BST_INDETERMINATE && !three ? BST_CHECKED : UINT(wp) % 3;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        }
        case BM_CLICK:
            ButtonClick(h);
            return 0;
        case WM_LBUTTONDOWN:
            if (auto s = Buttons().Get(h)) {
                s->pressed = true;
                // With the capture the release arrives here even when the mouse has left the
                // button; otherwise it could stay pressed.
                SetCapture(h);
                SetFocus(h);
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_LBUTTONUP: {
            auto s = Buttons().Get(h);
            // A release whose press began elsewhere is no click.
            if (!s || !s->pressed)
                return 0;
            // The press is cleared and the capture given up before the click, because the parent's
            // handler may open another window or destroy this one.
            s->pressed = false;
            ReleaseCapture();
            RECT r;
            GetClientRect(h, &r);
            // The coordinates are signed: under capture, a release left of or above the button has
            // negative ones.
            const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            InvalidateRect(h, nullptr, TRUE);
            // Letting go outside the button cancels the click, though the pressed look is removed
            // either way.
            if (PtInRect(&r, p))
                ButtonClick(h);
            return 0;
        }
        case WM_KEYDOWN:
            if (wp == VK_SPACE) {
                // The key going down only arms the button; auto-repeat sets the same flag again
                // and the single click comes with WM_KEYUP.
                if (auto s = Buttons().Get(h))
                    s->pressed = true;
            }
            return 0;
        case WM_KEYUP:
            if (wp == VK_SPACE) {
                auto s = Buttons().Get(h);
                // Ignores a space bar that went down while another window had the focus.
                if (s && s->pressed) {
                    s->pressed = false;
                    ButtonClick(h);
                }
            }
            return 0;
        case WM_ENABLE:
        case WM_SETTEXT: {
            // The default procedure runs first so that the repaint finds the new text.
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased. PaintButton fills the whole client area, and a
            // separate erase would only flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            PaintButton(h, dc);
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- Static --------------------------------------------------------------------------------
LRESULT StaticProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE:  // a disabled label is drawn grey
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r;
            GetClientRect(h, &r);
            Fill(dc, r, kFace);
            // The low two style bits are compared with centre and right; other values are drawn
            // left aligned.
            const DWORD align = Style(h) & 3;
            Text(dc, WindowText(h), r,
                 (align == SS_CENTER  ? DT_CENTER
                  : align == SS_RIGHT ? DT_RIGHT
                                      : DT_LEFT) |
                     DT_WORDBREAK,
                 IsWindowEnabled(h) ? kInk : kGrey);
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- Edit (single line) --------------------------------------------------------------------
struct EditState {
    // An index in UTF-16 units from 0 to the text length, the place before which typed characters
    // go in.
    size_t caret = 0;
    // Checked for typed characters only; WM_SETTEXT may store a longer text.
    size_t limit = 30000;
    bool focused = false;
};
StateTable<EditState>& Edits() {
    static auto* t = new StateTable<EditState>;
    return *t;
}

// The caret is set before the text because WM_SETTEXT sends EN_CHANGE, and the parent should then
// see the final position. Typing at the end of "ab" sets the caret to 3 first; the clamp in
// WM_SETTEXT runs after the longer text is stored and leaves it at 3.
void EditReplace(HWND h, const std::u16string& text, size_t caret) {
    if (auto s = Edits().Get(h))
        s->caret = std::min(caret, text.size());
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

LRESULT EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCCREATE:
            Edits().Make(h);
            break;
        case WM_NCDESTROY:
            Edits().Drop(h);
            break;
        case WM_SETTEXT: {
            const LRESULT r = DefWindowProcW(h, msg, wp, lp);
            // A shorter text pulls the caret back to its end: caret 5 with the new text "abc"
            // becomes 3.
            if (auto s = Edits().Get(h))
                s->caret = std::min(s->caret, WindowText(h).size());
            InvalidateRect(h, nullptr, TRUE);
            // Sent for texts set by the program as well as for typing, since both pass through
            // here.
            Command(h, EN_CHANGE);
            return r;
        }
        case EM_LIMITTEXT:
            // A limit of 0 stands for the largest one.
            if (auto s = Edits().Get(h))
                s->limit = wp ? size_t(wp) : 0x7FFFFFFE;
            return 0;
        case EM_GETSEL: {
            auto s = Edits().Get(h);
            // There is no selected range, so start and end are both the caret. The packed result
            // has 16 bits for each end; the pointers receive the full value.
            const DWORD c = s ? DWORD(s->caret) : 0;
            if (wp)
                *reinterpret_cast<DWORD*>(wp) = c;
            if (lp)
                *reinterpret_cast<DWORD*>(lp) = c;
            return MAKELONG(c, c);
        }
        case EM_SETSEL:
            // The end of the requested range places the caret. A negative end means the end of the
            // text, and larger values are cut to it.
            if (auto s = Edits().Get(h))
                s->caret = std::min<size_t>(size_t(lp < 0 ? WindowText(h).size() : size_t(lp)),
                                            WindowText(h).size());
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_CHAR: {
            auto s = Edits().Get(h);
            if (!s || !IsWindowEnabled(h))
                return 0;
            std::u16string text = WindowText(h);
            const char16_t c = char16_t(wp);
            // Backspace arrives as a character below 0x20, so it is handled before those are
            // refused. In "abc" with the caret at 2 it leaves "ac" and the caret at 1; at 0
            // nothing changes and no EN_CHANGE goes out.
            if (c == u'\b') {
                if (s->caret > 0) {
                    text.erase(s->caret - 1, 1);
                    EditReplace(h, text, s->caret - 1);
                }
                return 0;
            }
            if (c < 0x20)
                return 0;
            // ES_NUMBER takes digits only; the refused character changes nothing.
            if ((Style(h) & ES_NUMBER) && (c < u'0' || c > u'9'))
                return 0;
            if (text.size() >= s->limit)
                return 0;
            // insert throws for a position past the end, so this relies on every caret change
            // keeping it within the text.
            text.insert(s->caret, 1, c);
            EditReplace(h, text, s->caret + 1);
            return 0;
        }
        case WM_KEYDOWN: {
            auto s = Edits().Get(h);
            if (!s)
                return 0;
            // Bounds the right arrow and End; keys not handled below leave the caret where it is.
            const size_t n = WindowText(h).size();
            if (wp == VK_LEFT && s->caret > 0)
                --s->caret;
            else if (wp == VK_RIGHT && s->caret < n)
                ++s->caret;
            else if (wp == VK_HOME)
                s->caret = 0;
            else if (wp == VK_END)
                s->caret = n;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetFocus(h);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (auto s = Edits().Get(h))
                s->focused = msg == WM_SETFOCUS;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ENABLE: {
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT r;
            GetClientRect(h, &r);
            const bool enabled = IsWindowEnabled(h);
            Fill(dc, r, enabled ? kWhite : kFace);
            auto s = Edits().Get(h);
            Frame(dc, r, s && s->focused ? kAccent : kBorder);
            const std::u16string text = WindowText(h);
            RECT t{r.left + 3, r.top, r.right - 3, r.bottom};
            Text(dc, text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled ? kInk : kGrey);
            if (s && s->focused) {
                SIZE size{};
                // The caret's x position is the width of the text before it. It is painted as a
                // bar one pixel wide, so each caret move must invalidate the window.
                GetTextExtentPoint32W(dc, text.c_str(), int(std::min(s->caret, text.size())),
                                      &size);
                RECT caret{t.left + size.cx, r.top + 3, t.left + size.cx + 1, r.bottom - 3};
                Fill(dc, caret, kInk);
            }
            EndPaint(h, &ps);
            return 0;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- List box and drop-down list -----------------------------------------------------------
struct ListItem {
    std::u16string text;
    // The caller's own value for the item; it is stored and returned without being interpreted.
    LPARAM data = 0;
};
struct ListState {
    std::vector<ListItem> items;
    // Index of the selected item, or -1 for none. Deleting items must keep it in step.
    int selection = -1;
    // Index of the first row drawn; only list boxes scroll, so it stays 0 for drop-down lists.
    int top = 0;
};
StateTable<ListState>& Lists() {
    static auto* t = new StateTable<ListState>;
    return *t;
}
constexpr int kItemHeight = 16;
constexpr int kComboFieldHeight = 22;

// The whole rows a list box shows.
int VisibleRows(HWND h) {
    RECT r;
    GetClientRect(h, &r);
    // The 2 are the frame's top and bottom lines: a height of 100 gives 98 / 16 = 6 rows. At least
    // 1 is returned, so paging always moves.
    return std::max(1, int((r.bottom - r.top - 2) / kItemHeight));
}

// A list box with WS_VSCROLL shows its bar while its items overflow, as Windows does.
bool ShowsScrollBar(HWND h, const ListState& s) {
    return (Style(h) & WS_VSCROLL) && int(s.items.size()) > VisibleRows(h);
}

// The bar inside the frame, in client coordinates.
VScrollBar ScrollBarOf(HWND h, const ListState& s) {
    RECT r;
    GetClientRect(h, &r);
    return VScrollBarIn(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, s.top,
                        int(s.items.size()), VisibleRows(h));
}

// The first row shown moves by `delta` rows, within the items.
void ScrollRows(HWND h, ListState& s, int delta) {
    // With 20 items and 6 rows the first row ranges from 0 to 14, so the last page stays full. The
    // inner max keeps the range valid when the items do not fill the box.
    const int top = std::clamp(s.top + delta, 0, std::max(0, int(s.items.size()) - VisibleRows(h)));
    if (top != s.top) {
        s.top = top;
        InvalidateRect(h, nullptr, TRUE);
    }
}

// A list box scrolls so that its selection is one of the rows it shows whole.
void ScrollToSelection(HWND h, ListState& s) {
    if (s.selection < 0)
        return;
    // Scrolls as little as needed: with 6 rows from top 0, selecting item 8 sets top to 3 and
    // shows items 3 to 8, while selecting a row already shown moves nothing.
    const int rows = VisibleRows(h);
    if (s.selection < s.top)
        s.top = s.selection;
    else if (s.selection >= s.top + rows)
        s.top = s.selection - rows + 1;
}

// The messages list boxes and drop-down lists share; `combo` picks the CB_ numbers.
bool ListMessage(HWND h, ListState& s, UINT msg, WPARAM wp, LPARAM lp, bool combo,
                 LRESULT* result) {
    // Both classes have the same operations under different numbers, so the numbers are picked
    // here and one chain of branches serves both.
    const UINT add = combo ? CB_ADDSTRING : LB_ADDSTRING,
               del = combo ? CB_DELETESTRING : LB_DELETESTRING,
               reset = combo ? CB_RESETCONTENT : LB_RESETCONTENT,
               setSel = combo ? CB_SETCURSEL : LB_SETCURSEL,
               getSel = combo ? CB_GETCURSEL : LB_GETCURSEL,
               count = combo ? CB_GETCOUNT : LB_GETCOUNT, text = combo ? CB_GETLBTEXT : LB_GETTEXT,
               textLen = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN,
               setData = combo ? CB_SETITEMDATA : LB_SETITEMDATA,
               getData = combo ? CB_GETITEMDATA : LB_GETITEMDATA;
    const LRESULT err = combo ? CB_ERR : LB_ERR;
    const int n = int(s.items.size());
    const int index = int(wp);
    if (msg == add) {
        // New items go to the end in the order added, and the result is the index of the new one.
        s.items.push_back({std::u16string(View(reinterpret_cast<LPCWSTR>(lp))), 0});
        *result = LRESULT(s.items.size() - 1);
    } else if (msg == del) {
        if (index < 0 || index >= n) {
            *result = err;
        } else {
            s.items.erase(s.items.begin() + index);
            // The selection follows its item: with item 4 selected, deleting item 2 makes it 3.
            // Deleting the selected item leaves no selection.
            if (s.selection == index)
                s.selection = -1;
            else if (s.selection > index)
                --s.selection;
            *result = LRESULT(s.items.size());
        }
    } else if (msg == reset) {
        s.items.clear();
        s.selection = -1;
        s.top = 0;
        *result = 0;
    } else if (msg == setSel) {
        // No notification: only the user's choices send one.
        if (index < -1 || index >= n) {
            s.selection = -1;
            *result = err;
        } else {
            // An index of -1 is accepted here and clears the selection.
            s.selection = index;
            *result = index;
            if (!combo)
                ScrollToSelection(h, s);
        }
    } else if (msg == getSel) {
        *result = s.selection;
    } else if (msg == count) {
        *result = n;
    } else if (msg == text) {
        if (index < 0 || index >= n || !lp) {
            *result = err;
        } else {
            const std::u16string& t = s.items[size_t(index)].text;
            // The caller's buffer must hold the text and a terminator, one unit more than the text
            // length message reports.
            std::copy(t.begin(), t.end(), reinterpret_cast<LPWSTR>(lp));
            reinterpret_cast<LPWSTR>(lp)[t.size()] = 0;
            *result = LRESULT(t.size());
        }
    } else if (msg == textLen) {
        *result = index < 0 || index >= n ? err : LRESULT(s.items[size_t(index)].text.size());
    } else if (msg == setData) {
        if (index < 0 || index >= n) {
            *result = err;
        } else {
            s.items[size_t(index)].data = lp;
            *result = 0;
        }
    } else if (msg == getData) {
        *result = index < 0 || index >= n ? err : s.items[size_t(index)].data;
    } else {
        // Tells ListProc that the message is not one of these, so it goes on to DefWindowProcW.
        return false;
    }
    InvalidateRect(h, nullptr, TRUE);
    return true;
}

// A choice of the user: the selection moves and the parent hears of it.
void UserSelect(HWND h, int index, bool combo) {
    auto s = Lists().Get(h);
    // Callers may pass any index: clicks below the last item and keys in an empty list end here,
    // and choosing the current item again sends no notification.
    if (!s || index < 0 || index >= int(s->items.size()) || index == s->selection)
        return;
    s->selection = index;
    if (!combo)
        ScrollToSelection(h, *s);
    InvalidateRect(h, nullptr, TRUE);
    // List boxes report only with LBS_NOTIFY, drop-down lists in any case. The selection is
    // already stored, so the parent can query it in its handler.
    if (combo || (Style(h) & LBS_NOTIFY))
        Command(h, combo ? CBN_SELCHANGE : LBN_SELCHANGE);
}

void PaintList(HWND h, HDC dc, bool combo) {
    auto s = Lists().Get(h);
    RECT r;
    GetClientRect(h, &r);
    const bool enabled = IsWindowEnabled(h);
    Fill(dc, r, enabled ? kWhite : kFace);
    Frame(dc, r, kBorder);
    if (!s)
        return;
    if (combo) {
        RECT arrow{r.right - 18, r.top + 1, r.right - 1, r.bottom - 1};
        Fill(dc, arrow, RGB(225, 225, 225));
        const int cx = (arrow.left + arrow.right) / 2, cy = (arrow.top + arrow.bottom) / 2;
        POINT tri[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 3}};
        HBRUSH ink = CreateSolidBrush(enabled ? kInk : kGrey);
        HPEN pen = CreatePen(0, 1, enabled ? kInk : kGrey);
        HGDIOBJ ob = SelectObject(dc, ink), op = SelectObject(dc, pen);
        Polygon(dc, tri, 3);
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(ink);
        DeleteObject(pen);
        // A drop-down list shows just its selected item, and stays blank at -1, which must not be
        // used as an index.
        if (s->selection >= 0) {
            RECT t{r.left + 4, r.top, arrow.left - 2, r.bottom};
            Text(dc, s->items[size_t(s->selection)].text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                 enabled ? kInk : kGrey);
        }
        return;
    }
    const bool bar = ShowsScrollBar(h, *s);
    // Rows stop where the bar begins, so neither the highlight nor the text runs under it.
    const LONG rowRight = bar ? r.right - 1 - kScrollBarWidth : r.right - 1;
    for (int i = s->top; i < int(s->items.size()); ++i) {
        const int y = r.top + 1 + (i - s->top) * kItemHeight;
        // Agrees with VisibleRows: in a height of 100 the sixth row ends at 97, while a seventh
        // would end at 113, past the frame at 99.
        if (y + kItemHeight > r.bottom - 1)
            break;  // whole rows only
        RECT row{r.left + 1, y, rowRight, std::min<LONG>(y + kItemHeight, r.bottom - 1)};
        if (i == s->selection)
            Fill(dc, row, kSelection);
        // Indents the text only after the highlight is filled, which therefore spans the full row.
        row.left += 3;
        Text(dc, s->items[size_t(i)].text, row, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
             enabled ? kInk : kGrey);
    }
    if (bar)
        PaintVScrollBar(dc, ScrollBarOf(h, *s), enabled);
}

LRESULT ListProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool combo) {
    switch (msg) {
        case WM_NCCREATE:
            Lists().Make(h);
            break;
        case WM_CREATE:
            // A drop-down's window is its selection field; the height it was made with is
            // the height of its list when dropped.
            if (combo && (Style(h) & 0x3) != CBS_SIMPLE) {
                RECT r;
                GetWindowRect(h, &r);
                // Only a taller window is cut down to the field height; its width and position
                // stay.
                if (r.bottom - r.top > kComboFieldHeight)
                    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, kComboFieldHeight,
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            break;
        case WM_NCDESTROY:
            Lists().Drop(h);
            break;
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            auto s = Lists().Get(h);
            // The bar is tested before the rows, and a click on it returns at once, so it never
            // selects the row at the same height.
            if (s && !combo && ShowsScrollBar(h, *s)) {
                // The bar: an arrow scrolls a row, the track above or below the thumb a page.
                const VScrollBar p = ScrollBarOf(h, *s);
                const POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                if (PtInRect(&p.bar, at)) {
                    ScrollRows(h, *s, VScrollBarStep(p, at, VisibleRows(h)));
                    return 0;
                }
            }
            // The 1 taken off is the frame line: a click at y 40 gives 39 / 16 = 2, the third row
            // shown. UserSelect refuses a row past the last item.
            if (s && !combo)
                UserSelect(h, s->top + (GET_Y_LPARAM(lp) - 1) / kItemHeight, false);
            return 0;
        }
        case WM_KEYDOWN: {
            auto s = Lists().Get(h);
            if (!s)
                return 0;
            const int n = int(s->items.size());
            // Starts from the current selection, so any other key leads to an index that
            // UserSelect ignores. Without a selection, Down gives -1 + 1 = 0, the first item.
            int next = s->selection;
            if (wp == VK_DOWN || wp == VK_RIGHT)
                next = std::min(n - 1, s->selection + 1);
            else if (wp == VK_UP || wp == VK_LEFT)
                next = std::max(0, s->selection - 1);
            else if (wp == VK_HOME)
                next = 0;
            else if (wp == VK_END)
                next = n - 1;
            UserSelect(h, next, combo);
            return 0;
        }
        case WM_MOUSEWHEEL: {
            auto s = Lists().Get(h);
            // A positive delta is the wheel turned away from the user, which moves towards the
            // first item.
            const int step = GET_WHEEL_DELTA_WPARAM(wp) > 0 ? -1 : 1;
            if (s && combo)
                UserSelect(h, std::clamp(s->selection + step, 0, int(s->items.size()) - 1), true);
            else if (s)
                ScrollRows(h, *s, 3 * step);  // a list box scrolls; the selection stays
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;  // the arrows move the selection
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            PaintList(h, dc, combo);
            EndPaint(h, &ps);
            return 0;
        }
        default:
            // The list messages are handled here because their numbers depend on `combo` and
            // cannot be case labels.
            if (auto s = Lists().Get(h)) {
                LRESULT result = 0;
                if (ListMessage(h, *s, msg, wp, lp, combo, &result))
                    return result;
            }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// A window procedure has no room for an extra argument, so this wrapper and the next supply the
// flag.
LRESULT ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ListProc(h, msg, wp, lp, false);
}
LRESULT ComboBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return ListProc(h, msg, wp, lp, true);
}

bool Register(const char16_t* name, WNDPROC proc) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    // A class that already exists counts as success, so asking for the same name again still
    // returns true. The last error is read only when the registration has failed.
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace hx::win32::controls_detail

namespace hx::win32::controls {

bool RegisterSystemClass(std::u16string_view name) {
    using namespace controls_detail;
    // Class names are matched without regard to case, so "button" and "BUTTON" find the same
    // class.
    const std::u16string u = Upcase(name);
    if (u == u"BUTTON")
        return Register(u"Button", ButtonProc);
    if (u == u"STATIC")
        return Register(u"Static", StaticProc);
    if (u == u"EDIT")
        return Register(u"Edit", EditProc);
    if (u == u"LISTBOX")
        return Register(u"ListBox", ListBoxProc);
    if (u == u"COMBOBOX")
        return Register(u"ComboBox", ComboBoxProc);
    // The remaining names are offered to the two other groups of classes in turn, stopping at the
    // first that accepts; they expect the name in upper case.
    return RegisterCommonClass(u) || RegisterSheetClass(u);
}

}  // namespace hx::win32::controls

// Goes by the ids alone, not by WS_GROUP. With ids 10 to 12 and 11 to check, 10 and 12 are cleared
// and 11 is set; children outside the range are left alone. ButtonProc answers BM_SETCHECK without
// notifying, so the dialog gets no BN_CLICKED from this.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
    if (!hDlg)
        return FALSE;
    for (HWND c = GetWindow(hDlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = hx::win32::controls::ControlId(c);
        if (id >= nIDFirstButton && id <= nIDLastButton)
            SendMessageW(c, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
