// comctl32's tool-tip control ("tooltips_class32"): tools by rectangle or by window, the text
// given, asked for (TTN_GETDISPINFOW) or kept, mouse messages relayed by the owner or taken by
// subclassing the tool's window, the initial, pop-up and reshow delays on the window timers,
// tracking tips, and the tip drawn on its own top-most pop-up window.
#include <algorithm>
#include <map>
#include <mutex>

#include <hxuser.h>
#include <tooltips.h>
#include <windows.h>

#include "platform/win32/Win32Internal.h"

namespace hx::win32::tooltip_detail {

// One registered tool, identified by the pair `hwnd` and `id`. `hwnd` is the owner that receives
// the notifications. With TTF_IDISHWND, `id` holds a window handle and `rect` isn't used for hit
// tests; otherwise `rect` is in client coordinates of `hwnd`.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    // When this is set the text is asked of the owner each time it's needed, and `text` stays
    // empty until an answer is kept with TTF_DI_SETITEM.
    bool callback = false;
    std::u16string text;
    LPARAM lParam = 0;
};

constexpr UINT_PTR kInitialTimer = 1;  // the delay before a tip shows
constexpr UINT_PTR kPopTimer = 2;      // the time a shown tip stays
constexpr UINT_PTR kLeaveTimer = 3;    // checks that the pointer is still on the tool
constexpr UINT kLeaveCheckMs = 100;
constexpr int kCursorHeight = 20;  // a tip shows below the pointer's arrow
constexpr int kPadX = 4, kPadY = 2;
constexpr COLORREF kDefaultColor = 0xFFFFFFFF;  // the system's info colours
constexpr size_t kInfoTextSize = 80;            // a tool's text in a TOOLINFOW the caller gave

// State of one control, stored under its window handle. `current` and `tracking` are indexes into
// `tools`, so code that removes a tool must shift or reset both. While `tracking` is 0 or more,
// relayed mouse moves are ignored and the tracking tip has the window to itself.
struct ToolTip {
    std::vector<Tool> tools;
    bool active = true;
    int current = -1;     // the tool waited for or shown
    bool shown = false;   // the tip's window shows `current`
    bool popped = false;  // hidden by a click or the pop-up time; stays so on the same tool
    int tracking = -1;    // the tracking tool shown, or -1
    POINT trackPos{};
    // -1 means a single line with no wrapping; 0 or more is the width in pixels at which the text
    // wraps.
    int maxWidth = -1;
    // 0 means not set: Initial, Pop and Reshow then work the value out from the double-click time
    // at each use, so a changed system setting takes effect without a new message.
    UINT initialMs = 0, popMs = 0, reshowMs = 0;
    RECT margin{};
    COLORREF back = kDefaultColor, fore = kDefaultColor;
    HFONT font = nullptr;
    // True just for the font created in WM_NCCREATE. A font given by WM_SETFONT belongs to its
    // sender and must not be deleted here.
    bool ownFont = false;
    // The text exactly as Show measured it. Paint draws this copy, so a repaint doesn't send the
    // owner another TTN_GETDISPINFOW and the text still fits the window's size.
    std::u16string shownText;
};

// A window whose procedure the control replaced to see its mouse messages.
struct Subclass {
    WNDPROC original = nullptr;
    std::vector<HWND> tips;
};

// Shared state of the whole control, guarded by one lock. The mutex isn't recursive, and
// SendMessageW can bring the owner's handler back into ToolTipProc on the same thread. The
// functions therefore copy what they need under the lock and release it before they notify, show,
// hide or move a window, or call a helper that locks by itself, such as FontOf or Hide.
struct ToolTips {
    std::mutex lock;
    std::map<HWND, ToolTip> tips;
    std::map<HWND, Subclass> subclassed;
};

// A function-local static, so the state is built on first use and needs no start-up order. Much of
// the code reads `tips[handle]`, which creates a default entry when none exists; code that must
// not do so uses find.
ToolTips& T() {
    static ToolTips t;
    return t;
}

bool SameTool(const Tool& t, HWND hwnd, UINT_PTR id) {
    return t.hwnd == hwnd && t.id == id;
}

// Returns the tool's index or -1. An index holds only while the lock stays held, since adding and
// deleting tools can move entries; look the tool up again after a message was sent.
int FindTool(const ToolTip& tip, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < tip.tools.size(); ++i)
        if (SameTool(tip.tools[i], hwnd, id))
            return int(i);
    return -1;
}

// The window whose messages tell where the pointer is: the tool window itself for a window tool.
HWND ToolWindow(const Tool& t) {
    return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
}

// Accepts the sizes from the oldest layout to the newest. Passing doesn't mean `lParam` is there:
// it needs a `cbSize` of at least TTTOOLINFOW_V2_SIZE, which readers and writers of that field
// test separately.
bool ValidInfo(const TTTOOLINFOW* ti) {
    return ti && ti->cbSize >= TTTOOLINFOW_V1_SIZE && ti->cbSize <= sizeof(TTTOOLINFOW);
}

UINT DefaultInitial() {
    return GetDoubleClickTime();
}

// The three delays share one base. With a double-click time of 500 ms and nothing set, a tip waits
// 500 ms, stays for 5000 ms, and the next tool's tip comes after 100 ms.
UINT Initial(const ToolTip& t) {
    return t.initialMs ? t.initialMs : DefaultInitial();
}
UINT Pop(const ToolTip& t) {
    return t.popMs ? t.popMs : DefaultInitial() * 10;
}
UINT Reshow(const ToolTip& t) {
    return t.reshowMs ? t.reshowMs : DefaultInitial() / 5;
}

void SetText(Tool& t, LPCWSTR text, HINSTANCE hinst) {
    // The callback marker is a pointer value and not a string, so it's recognised first and never
    // read through. Old text is cleared in every case, which is why a callback tool reports an
    // empty text.
    t.callback = text == LPSTR_TEXTCALLBACKW;
    t.hinst = hinst;
    t.text.clear();
    // A resource id (with an instance) names a string of the module; without a string table
    // lookup here the tool shows nothing for it.
    if (!t.callback && text && !IS_INTRESOURCE(text))
        t.text = text;
}

void FillInfo(const Tool& t, TTTOOLINFOW* ti) {
    ti->uFlags = t.flags;
    ti->hwnd = t.hwnd;
    ti->uId = t.id;
    ti->rect = t.rect;
    ti->hinst = t.hinst;
    // A caller with the older, shorter structure has no room for `lParam`; writing it would run
    // past the end of its memory.
    if (ti->cbSize >= TTTOOLINFOW_V2_SIZE)
        ti->lParam = t.lParam;
    if (t.callback) {
        ti->lpszText = LPSTR_TEXTCALLBACKW;
    } else if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKW &&
               !IS_INTRESOURCE(ti->lpszText)) {
        // The caller's buffer has no stated size: at most the notification's 80 characters.
        const size_t n = std::min(t.text.size(), kInfoTextSize - 1);
        // Copies at most 79 characters and then the terminator, so a 200-character text comes back
        // cut to 79. A caller that passes a buffer must provide room for 80. A null `lpszText`
        // means the text isn't wanted.
        std::copy_n(t.text.data(), n, ti->lpszText);
        ti->lpszText[n] = 0;
    }
}

// Sends a plain notification to the tool's owner and returns its answer. Call it without the lock,
// because the owner may send messages to the control while handling it. The tool is best passed as
// a copy, as the handler can change the list.
LRESULT Notify(HWND tip, const Tool& t, UINT code) {
    NMHDR h{tip, t.id, code};
    return SendMessageW(t.hwnd, WM_NOTIFY, WPARAM(t.id), reinterpret_cast<LPARAM>(&h));
}

// The text to show: the tool's, or the owner's answer to TTN_GETDISPINFOW (kept with
// TTF_DI_SETITEM).
std::u16string TextOf(HWND tip, int index) {
    // The tool is copied so that the lock can be released before the owner is asked; the owner's
    // handler is free to add, change or delete tools meanwhile.
    Tool t;
    {
        std::lock_guard hold(T().lock);
        auto it = T().tips.find(tip);
        if (it == T().tips.end() || index < 0 || index >= int(it->second.tools.size()))
            return {};
        t = it->second.tools[size_t(index)];
    }
    if (!t.callback)
        return t.text;
    NMTTDISPINFOW di{};
    di.hdr = NMHDR{tip, t.id, TTN_GETDISPINFOW};
    di.lParam = t.lParam;
    SendMessageW(t.hwnd, WM_NOTIFY, WPARAM(t.id), reinterpret_cast<LPARAM>(&di));
    // The owner may fill all 80 characters of `szText` without a terminator; this one keeps the
    // string read below inside the array.
    di.szText[kInfoTextSize - 1] = 0;
    std::u16string text;
    // The owner can answer with its own pointer or by writing into `szText`. The structure starts
    // zeroed, so an untouched `lpszText` selects `szText`. A resource id or the callback marker as
    // the answer leaves the text empty, and Show then shows nothing.
    if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(di.lpszText))
        text = di.lpszText;
    else if (!di.lpszText || di.lpszText == di.szText)
        text = di.szText;
    if (di.uFlags & TTF_DI_SETITEM) {
        std::lock_guard hold(T().lock);
        auto it = T().tips.find(tip);
        if (it != T().tips.end()) {
            // The tool is searched again by owner and id, since the handler may have moved it to
            // another index or deleted it. Once the text is kept, `callback` is off and later
            // calls return it without asking.
            int i = FindTool(it->second, t.hwnd, t.id);
            if (i >= 0) {
                it->second.tools[size_t(i)].callback = false;
                it->second.tools[size_t(i)].text = text;
            }
        }
    }
    return text;
}

// Whether a screen point lies on the tool (its rectangle, or its window's client area, with the
// window under the point being the tool's window).
bool PointOnTool(const Tool& t, POINT screen) {
    HWND w = ToolWindow(t);
    if (!IsWindow(w) || !IsWindowVisible(w))
        return false;
    // A tool covered by another window fails here even if the point is inside its rectangle, so no
    // tip appears for something the user can't see. For a rectangle tool the window under the
    // point must be the owner itself, not one of its children.
    if (WindowFromPoint(screen) != w)
        return false;
    POINT p = screen;
    ScreenToClient(w, &p);
    RECT r;
    if (t.flags & TTF_IDISHWND)
        GetClientRect(w, &r);
    else
        r = t.rect;
    return PtInRect(&r, p) != FALSE;
}

HFONT FontOf(HWND tip) {
    std::lock_guard hold(T().lock);
    auto it = T().tips.find(tip);
    return it == T().tips.end() ? nullptr : it->second.font;
}

// Measure and Paint both take their flags from here; if they differed, the text would break into
// other lines than the window was sized for. DT_NOPREFIX is set since WithoutPrefixes has already
// dealt with '&', and a remaining one must be drawn as it is.
UINT DrawFlags(HWND tip, int maxWidth) {
    UINT f = DT_EXPANDTABS | DT_NOPREFIX;
    (void)tip;
    f |= maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE;
    return f;
}

// The tip's window size for a text: the text's extent, wrapped at the maximum width when one is
// set, with the padding, the margins and the border.
SIZE Measure(HWND tip, const std::u16string& text) {
    // Copied out first because FontOf takes the lock again below; calling it with the lock held
    // would block the thread on itself.
    int maxWidth;
    RECT margin;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        maxWidth = s.maxWidth;
        margin = s.margin;
    }
    HDC dc = GetDC(tip);
    HGDIOBJ old = SelectObject(dc, FontOf(tip));
    // Without a maximum width the rectangle is made very wide, and DT_CALCRECT then shrinks it to
    // the real extent. With one, the width is the wrapping limit and the height is computed.
    RECT r{0, 0, maxWidth >= 0 ? maxWidth : 0x7FFF, 0};
    DrawTextW(dc, text.c_str(), int(text.size()), &r, DrawFlags(tip, maxWidth) | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(tip, dc);
    // For a text of 100 by 16 pixels and no margins this gives 100 + 8 + 2 = 110 by 16 + 4 + 2 =
    // 22. Paint takes the same amounts off again, so a change here needs the same change there.
    return SIZE{r.right - r.left + 2 * kPadX + margin.left + margin.right + 2,
                r.bottom - r.top + 2 * kPadY + margin.top + margin.bottom + 2};
}

// Keeps a tip's rectangle on the screen; one that would leave at the bottom goes above `above`.
POINT KeepOnScreen(POINT p, SIZE s, int above) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    if (p.x + s.cx > w)
        p.x = w - s.cx;
    if (p.x < 0)
        p.x = 0;
    if (p.y + s.cy > h)
        p.y = above - s.cy;
    if (p.y < 0)
        p.y = 0;
    return p;
}

// Clears `shown`, stops the two timers of a shown tip and hides the window, then sends TTN_POP if
// a tool was shown. It leaves `current` and `tracking` alone: callers decide whether the same tool
// may show again. Calling it with nothing shown sends no notification.
void Hide(HWND tip) {
    int shownIndex = -1;
    Tool t;
    {
        std::lock_guard hold(T().lock);
        auto it = T().tips.find(tip);
        if (it == T().tips.end())
            return;
        auto& s = it->second;
        if (s.shown && s.current >= 0 && s.current < int(s.tools.size())) {
            shownIndex = s.current;
            // Copied while the index is known to be good, so TTN_POP can still be addressed after
            // the lock is released.
            t = s.tools[size_t(s.current)];
        } else if (s.shown && s.tracking >= 0 && s.tracking < int(s.tools.size())) {
            shownIndex = s.tracking;
            t = s.tools[size_t(s.tracking)];
        }
        s.shown = false;
    }
    KillTimer(tip, kPopTimer);
    KillTimer(tip, kLeaveTimer);
    if (IsWindowVisible(tip))
        ShowWindow(tip, SW_HIDE);
    // Sent last, when the state and the window already say hidden, so an owner that asks the
    // control from its handler sees the finished result.
    if (shownIndex >= 0)
        Notify(tip, t, TTN_POP);
}

// Without TTS_NOPREFIX a tip shows its text without '&' prefixes ("&&" stays one '&').
std::u16string WithoutPrefixes(HWND tip, std::u16string text) {
    if (GetWindowLongPtrW(tip, GWL_STYLE) & TTS_NOPREFIX)
        return text;
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The '&' is skipped and the character after it is copied unread, so "&Open" gives "Open"
        // and "A&&B" gives "A&B". An '&' at the very end has nothing after it and is dropped.
        if (text[i] == u'&' && (++i == text.size()))
            break;
        out += text[i];
    }
    return out;
}

// Shows tool `index` with its top-left at `at` (a tracking tip) or below the pointer.
void Show(HWND tip, int index, const POINT* at) {
    // The text is fetched before anything else and without the lock, since this may send
    // TTN_GETDISPINFOW. The index is checked afterwards because the owner's answer may have
    // deleted tools or switched the control off.
    const std::u16string text = WithoutPrefixes(tip, TextOf(tip, index));
    Tool t;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        if (!s.active || index < 0 || index >= int(s.tools.size()))
            return;
        t = s.tools[size_t(index)];
    }
    if (text.empty())
        return;  // a tool without text shows no tip
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        s.shownText = text;
        // Set before TTN_SHOW goes out, so during that notification TTM_GETCURRENTTOOLW already
        // reports this tool.
        s.shown = true;
    }
    const SIZE size = Measure(tip, text);
    POINT p;
    int above;
    if (at) {
        p = *at;
        // A given position has no pointer to keep clear of: if the tip doesn't fit below it, the
        // tip's bottom edge is put on that point.
        above = at->y;
    } else if (t.flags & TTF_CENTERTIP) {
        RECT r = t.rect;
        if (t.flags & TTF_IDISHWND)
            GetClientRect(ToolWindow(t), &r);
        POINT tl{r.left, r.top}, br{r.right, r.bottom};
        ClientToScreen(ToolWindow(t), &tl);
        ClientToScreen(ToolWindow(t), &br);
        // Centred under the tool with a gap of 2 pixels. A tool from x 100 to 200 and a tip 60
        // wide give 150 - 30 = 120 as the left edge. If there's no room below, the tip goes 2
        // pixels above the tool's top.
        p = POINT{(tl.x + br.x) / 2 - size.cx / 2, br.y + 2};
        above = tl.y - 2;
    } else {
        GetCursorPos(&p);
        above = p.y - 2;
        p.y += kCursorHeight;
    }
    p = KeepOnScreen(p, size, above);
    // The owner may place the tip itself while told that it shows.
    if (!Notify(tip, t, TTN_SHOW))
        SetWindowPos(tip, HWND_TOPMOST, p.x, p.y, size.cx, size.cy, SWP_NOACTIVATE);
    else
        SetWindowPos(tip, HWND_TOPMOST, 0, 0, size.cx, size.cy, SWP_NOACTIVATE | SWP_NOMOVE);
    // Neither this nor SetWindowPos activates the tip, so the keyboard focus stays where the user
    // is typing.
    ShowWindow(tip, SW_SHOWNOACTIVATE);
    InvalidateRect(tip, nullptr, TRUE);
    UpdateWindow(tip);
    // Only tips placed by the pointer or the tool get timers. A tracking tip stays until it's
    // switched off, and a redraw through Refresh passes a position too, so it doesn't lengthen the
    // time a tip has left.
    if (!at) {
        UINT pop;
        {
            std::lock_guard hold(T().lock);
            pop = Pop(T().tips[tip]);
        }
        SetTimer(tip, kPopTimer, pop, nullptr);
        SetTimer(tip, kLeaveTimer, kLeaveCheckMs, nullptr);
    }
}

void Paint(HWND tip) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(tip, &ps);
    std::u16string text;
    COLORREF back, fore;
    RECT margin;
    int maxWidth;
    HFONT font;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        // Everything needed is copied under the lock and drawn after its release. System colours
        // are looked up at each paint, so a theme change shows up without stored state.
        text = s.shownText;
        back = s.back == kDefaultColor ? GetSysColor(COLOR_INFOBK) : s.back;
        fore = s.fore == kDefaultColor ? GetSysColor(COLOR_INFOTEXT) : s.fore;
        margin = s.margin;
        maxWidth = s.maxWidth;
        font = s.font;
    }
    RECT r;
    GetClientRect(tip, &r);
    HBRUSH brush = CreateSolidBrush(back);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    HBRUSH frame = CreateSolidBrush(RGB(118, 118, 118));
    FrameRect(dc, &r, frame);
    DeleteObject(frame);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, fore);
    HGDIOBJ old = SelectObject(dc, font);
    // The inverse of the sum in Measure: 1 pixel for the frame, then padding, then margin on each
    // side. A client area of 110 by 22 leaves 5 to 105 and 3 to 19, exactly the measured 100 by
    // 16.
    RECT tr{r.left + 1 + kPadX + margin.left, r.top + 1 + kPadY + margin.top,
            r.right - 1 - kPadX - margin.right, r.bottom - 1 - kPadY - margin.bottom};
    DrawTextW(dc, text.c_str(), int(text.size()), &tr, DrawFlags(tip, maxWidth));
    SelectObject(dc, old);
    EndPaint(tip, &ps);
}

// The tool under a relayed mouse message, or -1.
int ToolAt(HWND tip, const MSG& m) {
    std::lock_guard hold(T().lock);
    auto& s = T().tips[tip];
    const POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    for (size_t i = 0; i < s.tools.size(); ++i) {
        const Tool& t = s.tools[i];
        if (t.flags & TTF_TRACK)
            continue;
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == m.hwnd)
                return int(i);
        } else if (t.hwnd == m.hwnd && PtInRect(&t.rect, p)) {
            return int(i);
        }
    }
    return -1;
}

// The client range runs from the left button down to the middle button's double click, so it takes
// in presses, releases and double clicks of three buttons.
bool IsButtonMessage(UINT m) {
    return (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) ||
           (m >= WM_NCLBUTTONDOWN && m <= WM_NCRBUTTONUP) || m == WM_MOUSEWHEEL;
}

// The heart of the pointer-driven tips. A click or wheel turn cancels a waiting or shown tip, and
// a move onto another tool starts the wait for it. Other messages are ignored, so an owner may
// relay all it receives.
void Relay(HWND tip, const MSG& m) {
    if (IsButtonMessage(m.message)) {
        bool wasShown;
        {
            std::lock_guard hold(T().lock);
            auto& s = T().tips[tip];
            // A tracking tip is left in place: its owner decides when it goes away, not a click.
            wasShown = s.shown && s.tracking < 0;
            s.popped = s.current >= 0;
        }
        KillTimer(tip, kInitialTimer);
        if (wasShown)
            Hide(tip);
        return;
    }
    if (m.message != WM_MOUSEMOVE)
        return;
    const int at = ToolAt(tip, m);
    bool hide = false, wait = false;
    UINT delay = 0;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        if (!s.active || s.tracking >= 0)
            return;
        // This comparison is also what keeps a tip away after a click or after its time ran out:
        // `current` still names the tool, so further moves on it start nothing. Moving to another
        // tool or to none changes `current`, and coming back starts a new wait.
        if (at == s.current)
            return;  // still on the tool waited for, shown or popped
        hide = s.shown;
        // The choice must be made before Hide clears `shown`. Going straight from one shown tip to
        // the next tool uses the short reshow delay, by default 100 ms instead of 500 ms at a
        // double-click time of 500 ms.
        delay = s.shown ? Reshow(s) : Initial(s);
        s.current = at;
        s.popped = false;
        wait = at >= 0;
    }
    KillTimer(tip, kInitialTimer);
    if (hide)
        Hide(tip);
    // The timer was stopped above even when the new index is -1, so a tool the pointer only
    // crossed on its way doesn't show late.
    if (wait)
        SetTimer(tip, kInitialTimer, delay, nullptr);
}

// Handles the three timers on a copy of the tool, since PointOnTool and Show work without the
// lock. A `current` outside the list is treated as no tool.
void OnTimer(HWND tip, UINT_PTR id) {
    POINT cursor;
    GetCursorPos(&cursor);
    int current;
    Tool t;
    bool shown;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        current = s.current;
        shown = s.shown;
        if (current >= 0 && current < int(s.tools.size()))
            t = s.tools[size_t(current)];
        else
            current = -1;
    }
    if (id == kInitialTimer) {
        // Window timers repeat until killed, and this one must fire once per wait.
        KillTimer(tip, kInitialTimer);
        // The pointer may have left during the delay without a relayed move, so its real position
        // decides. If it's gone, `current` is reset and the next move onto the tool waits again. A
        // tool with empty text keeps `current`, so small moves don't ask its owner over and over.
        if (current >= 0 && PointOnTool(t, cursor)) {
            Show(tip, current, nullptr);
        } else {
            std::lock_guard hold(T().lock);
            T().tips[tip].current = -1;
        }
        return;
    }
    if (id == kPopTimer) {
        KillTimer(tip, kPopTimer);
        {
            std::lock_guard hold(T().lock);
            T().tips[tip].popped = true;
        }
        // `current` is kept here, unlike in the leave case below, so the tip doesn't come back
        // while the pointer rests on the same tool.
        Hide(tip);
        return;
    }
    if (id == kLeaveTimer && shown) {
        RECT own;
        GetWindowRect(tip, &own);
        // A pointer that left for another window sends no more moves to the tool, so this is
        // checked every 100 ms. The tip's own rectangle counts as still on the tool; otherwise a
        // tip lying under the pointer would hide itself.
        if (current >= 0 && (PointOnTool(t, cursor) || PtInRect(&own, cursor)))
            return;
        Hide(tip);
        std::lock_guard hold(T().lock);
        T().tips[tip].current = -1;
    }
}

// --- Subclassed tool windows ---------------------------------------------------------------------

LRESULT SubclassProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    WNDPROC original = nullptr;
    // A copy, because a relayed message can make an owner add or delete tools, which changes the
    // stored list during the loop.
    std::vector<HWND> tips;
    {
        std::lock_guard hold(T().lock);
        auto it = T().subclassed.find(h);
        if (it != T().subclassed.end()) {
            original = it->second.original;
            tips = it->second.tips;
        }
        // The last message a window gets. The entry is removed now so that a later window with the
        // same handle value starts fresh; `original` was copied before, so this message still
        // reaches it.
        if (m == WM_NCDESTROY)
            T().subclassed.erase(h);
    }
    if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP)) {
        MSG msg{h, m, wp, lp, DWORD(GetTickCount()), {}};
        GetCursorPos(&msg.pt);
        for (HWND tip : tips)
            SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
    return original ? CallWindowProcW(original, h, m, wp, lp) : DefWindowProcW(h, m, wp, lp);
}

// A window has one entry however many tips and tools use it. The procedure is replaced only for
// the first; installing it twice would store SubclassProc as its own original and make it call
// itself without end.
void AddSubclass(HWND tip, HWND window) {
    if (!IsWindow(window))
        return;
    bool install = false;
    {
        std::lock_guard hold(T().lock);
        auto it = T().subclassed.find(window);
        if (it == T().subclassed.end()) {
            install = true;
            T().subclassed[window].tips.push_back(tip);
        } else if (std::find(it->second.tips.begin(), it->second.tips.end(), tip) ==
                   it->second.tips.end()) {
            it->second.tips.push_back(tip);
        }
    }
    if (install) {
        // Done outside the lock, since changing a window procedure calls into the window manager.
        auto original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
        std::lock_guard hold(T().lock);
        T().subclassed[window].original = original;
    }
}

// Takes the tip off a window's subclass when no tool of it uses the window any more; the
// window's own procedure comes back when no tip is left (and nobody replaced ours since).
void DropSubclass(HWND tip, HWND window) {
    WNDPROC restore = nullptr;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        for (const Tool& t : s.tools)
            if ((t.flags & TTF_SUBCLASS) && ToolWindow(t) == window)
                return;
        auto it = T().subclassed.find(window);
        if (it == T().subclassed.end())
            return;
        auto& v = it->second.tips;
        v.erase(std::remove(v.begin(), v.end(), tip), v.end());
        if (!v.empty())
            return;
        restore = it->second.original;
        T().subclassed.erase(it);
    }
    if (IsWindow(window) &&
        reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) == SubclassProc)
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(restore));
}

// --- Messages
// --------------------------------------------------------------------------------------

LRESULT AddTool(HWND tip, const TTTOOLINFOW* ti) {
    // Each refusal below returns FALSE with the list unchanged: a bad structure size, a window
    // tool whose window doesn't exist, or an owner and id already in use.
    if (!ValidInfo(ti))
        return FALSE;
    Tool t;
    t.flags = ti->uFlags;
    t.hwnd = ti->hwnd;
    t.id = ti->uId;
    t.rect = ti->rect;
    if (ti->cbSize >= TTTOOLINFOW_V2_SIZE)
        t.lParam = ti->lParam;
    SetText(t, ti->lpszText, ti->hinst);
    if ((t.flags & TTF_IDISHWND) && !IsWindow(reinterpret_cast<HWND>(t.id)))
        return FALSE;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        if (FindTool(s, t.hwnd, t.id) >= 0)
            return FALSE;
        s.tools.push_back(t);
    }
    // Called after the lock is released, because AddSubclass takes it itself.
    if (t.flags & TTF_SUBCLASS)
        AddSubclass(tip, ToolWindow(t));
    return TRUE;
}

LRESULT DelTool(HWND tip, const TTTOOLINFOW* ti) {
    if (!ValidInfo(ti))
        return 0;
    bool wasShown = false;
    Tool gone;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        const int i = FindTool(s, ti->hwnd, ti->uId);
        if (i < 0)
            return 0;
        gone = s.tools[size_t(i)];
        wasShown = s.shown && (s.current == i || s.tracking == i);
        if (wasShown)
            s.shown = false;  // no TTN_POP to a tool that is gone
        // Both indexes follow the erase: deleting tool 1 while `current` is 3 makes it 2, and
        // deleting tool 3 makes it -1. If an initial timer is still running for a deleted tool, it
        // finds -1 and shows nothing.
        for (int* index : {&s.current, &s.tracking}) {
            if (*index == i)
                *index = -1;
            else if (*index > i)
                --*index;
        }
        s.tools.erase(s.tools.begin() + i);
    }
    if (wasShown) {
        // The window is hidden directly and not through Hide, which would notify the owner about
        // the tool just removed.
        KillTimer(tip, kPopTimer);
        KillTimer(tip, kLeaveTimer);
        ShowWindow(tip, SW_HIDE);
    }
    // Has to follow the erase: DropSubclass keeps the subclass as long as a tool in the list uses
    // the window.
    if (gone.flags & TTF_SUBCLASS)
        DropSubclass(tip, ToolWindow(gone));
    return 0;
}

// Redraws a shown tip after its text or its tool changed.
void Refresh(HWND tip, int index) {
    int shownIndex;
    bool tracking;
    POINT track;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        if (!s.shown)
            return;
        tracking = s.tracking >= 0;
        shownIndex = tracking ? s.tracking : s.current;
        track = s.trackPos;
    }
    if (index >= 0 && index != shownIndex)
        return;
    RECT r;
    GetWindowRect(tip, &r);
    POINT at = tracking ? track : POINT{r.left, r.top};
    Show(tip, shownIndex, &at);
}

// Switching on needs a known tool with TTF_TRACK. Switching off with a known tool that isn't the
// tracked one is ignored, while a missing or unknown tool ends whatever tracking is on.
LRESULT TrackActivate(HWND tip, BOOL on, const TTTOOLINFOW* ti) {
    int index = -1;
    POINT at;
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        if (ti && ValidInfo(ti))
            index = FindTool(s, ti->hwnd, ti->uId);
        if (!on) {
            if (s.tracking < 0 || (index >= 0 && index != s.tracking))
                return 0;
        } else if (index < 0 || !(s.tools[size_t(index)].flags & TTF_TRACK)) {
            return 0;
        }
        at = s.trackPos;
    }
    if (!on) {
        // Hide runs before `tracking` is cleared, because it may need that index to find the tool
        // for TTN_POP.
        Hide(tip);
        std::lock_guard hold(T().lock);
        T().tips[tip].tracking = -1;
        return 0;
    }
    // A wait begun by the mouse would otherwise end during tracking and put its tip over this one.
    KillTimer(tip, kInitialTimer);
    Hide(tip);
    {
        std::lock_guard hold(T().lock);
        T().tips[tip].tracking = index;
    }
    Show(tip, index, &at);
    return 0;
}

LRESULT TrackPosition(HWND tip, LPARAM lp) {
    int index;
    POINT at{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    {
        std::lock_guard hold(T().lock);
        auto& s = T().tips[tip];
        // Stored even when nothing is tracked: owners may set the position first, and
        // TrackActivate then shows the tip there. While tracking, each call moves the tip and
        // fetches its text again, so a callback tool can change its text as it moves.
        s.trackPos = at;
        index = s.tracking;
    }
    if (index >= 0)
        Show(tip, index, &at);
    return 0;
}

LRESULT SetDelay(HWND tip, WPARAM which, LPARAM lp) {
    // Just the low word counts, read as signed, so the longest delay is 32767 ms. A negative value
    // is stored as 0, which means the default.
    const int ms = int(short(LOWORD(lp)));
    const UINT v = ms < 0 ? 0 : UINT(ms);  // -1: back to the defaults
    std::lock_guard hold(T().lock);
    auto& s = T().tips[tip];
    switch (which) {
        // One value sets all three in the default proportions: 500 gives an initial delay of 500,
        // a pop-up time of 5000 and a reshow delay of 100.
        case TTDT_AUTOMATIC:
            s.initialMs = v;
            s.popMs = v * 10;
            s.reshowMs = v / 5;
            if (v == 0)
                s.popMs = s.reshowMs = 0;
            break;
        case TTDT_INITIAL:
            s.initialMs = v;
            break;
        case TTDT_AUTOPOP:
            s.popMs = v;
            break;
        case TTDT_RESHOW:
            s.reshowMs = v;
            break;
        default:
            break;
    }
    return 0;
}

LRESULT ToolTipProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_NCCREATE: {
            NONCLIENTMETRICSW ncm{};
            ncm.cbSize = sizeof(ncm);
            HFONT font = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)
                             ? CreateFontIndirectW(&ncm.lfStatusFont)
                             : nullptr;
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            // A handle value can be used again after a window is gone, so the entry is reset
            // before it gets its font. The case then leaves its block, which releases the lock,
            // and DefWindowProcW completes the creation.
            s = ToolTip{};
            s.font = font;
            s.ownFont = font != nullptr;
            break;
        }
        case WM_CREATE:
            SetWindowLongPtrW(h, GWL_EXSTYLE,
                              GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
            SetWindowLongPtrW(h, GWL_STYLE,
                              (GetWindowLongPtrW(h, GWL_STYLE) | WS_POPUP) & ~LONG_PTR(WS_CHILD));
            return 0;
        case WM_NCDESTROY: {
            std::vector<HWND> windows;
            HFONT font = nullptr;
            {
                std::lock_guard hold(T().lock);
                auto it = T().tips.find(h);
                if (it != T().tips.end()) {
                    for (const Tool& t : it->second.tools)
                        if (t.flags & TTF_SUBCLASS)
                            windows.push_back(ToolWindow(t));
                    // The order matters. The tools are cleared first, so DropSubclass finds no
                    // tool using the windows. The entry itself goes last, since DropSubclass looks
                    // it up with `tips[tip]` and would create it again.
                    it->second.tools.clear();
                    if (it->second.ownFont)
                        font = it->second.font;
                }
            }
            for (HWND w : windows)
                DropSubclass(h, w);
            if (font)
                DeleteObject(font);
            std::lock_guard hold(T().lock);
            T().tips.erase(h);
            return 0;
        }
        case WM_PAINT:
            Paint(h);
            return 0;
        case WM_ERASEBKGND:
            // Paint fills the whole client area, so erasing first would only cause flicker.
            return 1;
        case WM_TIMER:
            OnTimer(h, wp);
            return 0;
        case WM_NCHITTEST:
            // Lets the mouse through to the window of the same thread below, so a tip lying over
            // its tool doesn't take the tool's mouse messages.
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN: {
            {
                std::lock_guard hold(T().lock);
                T().tips[h].popped = true;
            }
            Hide(h);
            return 0;
        }
        case WM_SETFONT: {
            HFONT old = nullptr;
            {
                std::lock_guard hold(T().lock);
                auto& s = T().tips[h];
                if (s.ownFont)
                    old = s.font;
                s.font = reinterpret_cast<HFONT>(wp);
                s.ownFont = false;
            }
            // The old font is deleted after the new one is stored, so no later paint can select a
            // deleted handle, and only if the control created it.
            if (old)
                DeleteObject(old);
            if (lp)
                Refresh(h, -1);
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(FontOf(h));

        case TTM_ADDTOOLW:
            return AddTool(h, reinterpret_cast<const TTTOOLINFOW*>(lp));
        case TTM_DELTOOLW:
            return DelTool(h, reinterpret_cast<const TTTOOLINFOW*>(lp));
        case TTM_NEWTOOLRECTW:
        case TTM_SETTOOLINFOW:
        case TTM_UPDATETIPTEXTW: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lp);
            if (!ValidInfo(ti))
                return 0;
            int i;
            {
                std::lock_guard hold(T().lock);
                auto& s = T().tips[h];
                i = FindTool(s, ti->hwnd, ti->uId);
                if (i < 0)
                    return 0;
                Tool& t = s.tools[size_t(i)];
                if (m == TTM_NEWTOOLRECTW || m == TTM_SETTOOLINFOW)
                    t.rect = ti->rect;
                if (m == TTM_UPDATETIPTEXTW || m == TTM_SETTOOLINFOW)
                    SetText(t, ti->lpszText, ti->hinst);
                if (m == TTM_SETTOOLINFOW) {
                    // The window-subclass flag stays as the tool was added.
                    t.flags = (ti->uFlags & ~UINT(TTF_SUBCLASS)) | (t.flags & TTF_SUBCLASS);
                    if (ti->cbSize >= TTTOOLINFOW_V2_SIZE)
                        t.lParam = ti->lParam;
                }
            }
            // A new rectangle alone changes neither the text nor the place of a shown tip, so only
            // the other two messages redraw it.
            if (m != TTM_NEWTOOLRECTW)
                Refresh(h, i);
            return 0;
        }
        case TTM_GETTOOLCOUNT: {
            std::lock_guard hold(T().lock);
            return LRESULT(T().tips[h].tools.size());
        }
        case TTM_GETTOOLINFOW:
        case TTM_ENUMTOOLSW:
        case TTM_GETCURRENTTOOLW: {
            auto* ti = reinterpret_cast<TTTOOLINFOW*>(lp);
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            int i = -1;
            // Three ways to choose the tool: by position in the list, by what's on screen, or by
            // owner and id. The lock is held until FillInfo is done, so the index stays good.
            if (m == TTM_ENUMTOOLSW)
                i = wp < s.tools.size() ? int(wp) : -1;
            else if (m == TTM_GETCURRENTTOOLW)
                i = s.shown ? (s.tracking >= 0 ? s.tracking : s.current) : -1;
            else if (ValidInfo(ti))
                i = FindTool(s, ti->hwnd, ti->uId);
            if (i < 0)
                return FALSE;
            // TTM_GETCURRENTTOOLW may come without a structure and then just answers whether a tip
            // is shown; the other two messages need a valid one.
            if (ti && ValidInfo(ti))
                FillInfo(s.tools[size_t(i)], ti);
            else if (m != TTM_GETCURRENTTOOLW)
                return FALSE;
            return TRUE;
        }
        case TTM_GETTEXTW: {
            auto* ti = reinterpret_cast<TTTOOLINFOW*>(lp);
            if (!ValidInfo(ti) || !ti->lpszText || wp == 0)
                return 0;
            std::u16string text;
            {
                std::lock_guard hold(T().lock);
                auto& s = T().tips[h];
                const int i = FindTool(s, ti->hwnd, ti->uId);
                if (i < 0) {
                    ti->lpszText[0] = 0;
                    return 0;
                }
                text = s.tools[size_t(i)].text;
            }
            // `wp` is the buffer's size including the terminator: with 10 and a text of 20
            // characters, 9 are copied. The result is the count without the terminator. A size of
            // 0 was refused above, so the subtraction can't wrap round.
            const size_t n = std::min<size_t>(text.size(), wp - 1);
            std::copy_n(text.data(), n, ti->lpszText);
            ti->lpszText[n] = 0;
            return LRESULT(n);
        }
        case TTM_HITTESTW: {
            auto* hit = reinterpret_cast<TTHITTESTINFOW*>(lp);
            if (!hit)
                return FALSE;
            // The test reuses ToolAt by building the move message that the window would have sent
            // for this point, so a hit test and a real move find the same tool.
            MSG probe{hit->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(hit->pt.x, hit->pt.y), 0, {}};
            const int i = ToolAt(h, probe);
            if (i < 0)
                return FALSE;
            std::lock_guard hold(T().lock);
            if (ValidInfo(&hit->ti))
                FillInfo(T().tips[h].tools[size_t(i)], &hit->ti);
            return TRUE;
        }
        case TTM_ACTIVATE: {
            {
                std::lock_guard hold(T().lock);
                auto& s = T().tips[h];
                s.active = wp != 0;
                // Forgetting the tool lets a move on it start a new wait once the control is
                // active again.
                if (!s.active)
                    s.current = -1;
            }
            if (!wp) {
                KillTimer(h, kInitialTimer);
                Hide(h);
            }
            return 0;
        }
        case TTM_RELAYEVENT:
            if (lp)
                Relay(h, *reinterpret_cast<const MSG*>(lp));
            return 0;
        case TTM_TRACKACTIVATE:
            return TrackActivate(h, BOOL(wp), reinterpret_cast<const TTTOOLINFOW*>(lp));
        case TTM_TRACKPOSITION:
            return TrackPosition(h, lp);
        case TTM_SETDELAYTIME:
            return SetDelay(h, wp, lp);
        case TTM_GETDELAYTIME: {
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            switch (wp) {
                case TTDT_INITIAL:
                    // Returns the delay in effect, so one that was never set comes back as its
                    // default and not as 0.
                    return Initial(s);
                case TTDT_AUTOPOP:
                    return Pop(s);
                case TTDT_RESHOW:
                    return Reshow(s);
                default:
                    return 0;
            }
        }
        case TTM_SETMAXTIPWIDTH: {
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            const int old = s.maxWidth;
            // Any negative width means no wrapping and is stored as -1. The former value is
            // returned so that a caller can put it back.
            s.maxWidth = int(lp) < 0 ? -1 : int(lp);
            return old;
        }
        case TTM_GETMAXTIPWIDTH: {
            std::lock_guard hold(T().lock);
            return T().tips[h].maxWidth;
        }
        case TTM_SETMARGIN:
        case TTM_GETMARGIN: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r)
                return 0;
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            if (m == TTM_SETMARGIN)
                s.margin = RECT{std::max<LONG>(0, r->left), std::max<LONG>(0, r->top),
                                std::max<LONG>(0, r->right), std::max<LONG>(0, r->bottom)};
            else
                *r = s.margin;
            return 0;
        }
        case TTM_SETTIPBKCOLOR:
        case TTM_SETTIPTEXTCOLOR: {
            {
                std::lock_guard hold(T().lock);
                auto& s = T().tips[h];
                (m == TTM_SETTIPBKCOLOR ? s.back : s.fore) = COLORREF(wp) & 0xFFFFFF;
            }
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case TTM_GETTIPBKCOLOR:
        case TTM_GETTIPTEXTCOLOR: {
            std::lock_guard hold(T().lock);
            auto& s = T().tips[h];
            const COLORREF c = m == TTM_GETTIPBKCOLOR ? s.back : s.fore;
            if (c != kDefaultColor)
                return c;
            return GetSysColor(m == TTM_GETTIPBKCOLOR ? COLOR_INFOBK : COLOR_INFOTEXT);
        }
        case TTM_POP:
            // Stops a waiting tip as well as a shown one. `current` stays, so the tip doesn't
            // return until the pointer has moved off the tool.
            KillTimer(h, kInitialTimer);
            Hide(h);
            return 0;
        case TTM_POPUP: {
            POINT cursor;
            GetCursorPos(&cursor);
            int found = -1;
            std::vector<Tool> tools;
            {
                std::lock_guard hold(T().lock);
                // Shows the tip at once for the first non-tracking tool under the pointer, without
                // the initial delay. The list is copied so that the window tests can run on it
                // after the lock is released.
                tools = T().tips[h].tools;
            }
            // The window tests take the window manager's lock: not under the control's.
            for (size_t i = 0; i < tools.size() && found < 0; ++i)
                if (!(tools[i].flags & TTF_TRACK) && PointOnTool(tools[i], cursor))
                    found = int(i);
            if (found >= 0) {
                std::lock_guard hold(T().lock);
                T().tips[h].current = found;
            }
            if (found >= 0) {
                KillTimer(h, kInitialTimer);
                Show(h, found, nullptr);
            }
            return 0;
        }
        case TTM_UPDATE:
            Refresh(h, -1);
            return 0;
        case TTM_GETBUBBLESIZE: {
            auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lp);
            int i;
            {
                std::lock_guard hold(T().lock);
                i = ValidInfo(ti) ? FindTool(T().tips[h], ti->hwnd, ti->uId) : -1;
            }
            if (i < 0)
                return 0;
            // Prepares the text as Show does, so the size matches the tip that would appear. For a
            // callback tool this asks the owner. The width is in the low word and the height in
            // the high word.
            const SIZE s = Measure(h, WithoutPrefixes(h, TextOf(h, i)));
            return MAKELPARAM(s.cx, s.cy);
        }
        case TTM_WINDOWFROMPOINT:
            return lp ? reinterpret_cast<LRESULT>(
                            WindowFromPoint(*reinterpret_cast<const POINT*>(lp)))
                      : 0;
        default:
            break;
    }
    return DefWindowProcW(h, m, wp, lp);
}

}  // namespace hx::win32::tooltip_detail

namespace hx::win32 {

// Empties both tables under the lock. It touches no window itself, and a tip that receives a
// message afterwards starts again from default state.
void ForgetToolTips() {
    std::lock_guard hold(tooltip_detail::T().lock);
    tooltip_detail::T().tips.clear();
    tooltip_detail::T().subclassed.clear();
}

void RegisterToolTipClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    // CS_SAVEBITS asks the system to keep the pixels under the tip, so that hiding it needn't make
    // the windows below repaint.
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = tooltip_detail::ToolTipProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = TOOLTIPS_CLASSW;
    RegisterClassExW(&wc);  // already there: nothing to do
}

}  // namespace hx::win32
