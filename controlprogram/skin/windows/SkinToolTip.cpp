/*
 * Implements two pop-up tips. CxSkinToolTip keeps a list of tools, each tied to a layer and a key,
 * and works from relayed mouse messages: a move over a tool starts the delay timer, its tick shows
 * the text, and the stay timer then polls until the tip should go. The current tool and the
 * suppressed flag carry this state between the relayed messages and the timers. CIntelliTip has no
 * tools: its user sets the text and an anchor and calls Show, and it hides itself after a second.
 */
#include "controlprogram/skin/windows/SkinToolTip.h"

#include <algorithm>

#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/windows/SkinAccessible.h"
#include "controlprogram/skin/drawing/MemDC.h"

#ifndef CS_CLASSDC
#define CS_CLASSDC 0x0040
#endif
#ifndef CS_GLOBALCLASS
#define CS_GLOBALCLASS 0x4000
#endif
#ifndef SWP_NOCOPYBITS
#define SWP_NOCOPYBITS 0x0100
#endif
#ifndef WM_SETTINGCHANGE
#define WM_SETTINGCHANGE 0x001A
#endif
#ifndef WM_SETFONT
#define WM_SETFONT 0x0030
#endif
#ifndef WM_GETFONT
#define WM_GETFONT 0x0031
#endif
#ifndef WM_NCRBUTTONDBLCLK
#define WM_NCRBUTTONDBLCLK 0x00A6
#endif
#ifndef WM_NCMBUTTONDOWN
#define WM_NCMBUTTONDOWN 0x00A7
#endif
#ifndef WM_NCMBUTTONDBLCLK
#define WM_NCMBUTTONDBLCLK 0x00A9
#endif

namespace skin_tooltip_detail {

// The delay timer fires once for each tool taken up, while the stay timer repeats for as long as
// the tip is shown.
constexpr UINT_PTR kDelayTimer = 1, kStayTimer = 2, kIntelliTimer = 2003;

// Compares the whole face name array, including characters after the terminator. Other fields,
// such as lfWidth and lfQuality, do not count.
bool SameFont(const LOGFONTW& a, const LOGFONTW& b) {
    return a.lfHeight == b.lfHeight && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
           a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut &&
           a.lfCharSet == b.lfCharSet &&
           std::equal(a.lfFaceName, a.lfFaceName + LF_FACESIZE, b.lfFaceName);
}

// Opaque black means "use the system colour", so a tool cannot ask for exact black. Other values
// lose their alpha and change byte order: 0xFF336699 becomes RGB(0x33, 0x66, 0x99).
COLORREF ToColorRef(Gdiplus::ARGB c, int system) {
    if (c == 0xFF000000)
        return GetSysColor(system);
    return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// The right and bottom edges lie outside, so a point on the border of two adjoining rectangles
// belongs to just one of them.
bool InRect(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace skin_tooltip_detail

using namespace skin_tooltip_detail;

LOGFONTW SystemToolTipFont() {
    NONCLIENTMETRICSW m{};
    // The system call checks this size and fails if it is not set. The plain font below serves for
    // that failure.
    m.cbSize = sizeof(m);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0))
        return m.lfStatusFont;
    LOGFONTW f{};
    f.lfHeight = 15;
    f.lfWeight = 500;
    return f;
}

// --- CxSkinToolTip ------------------------------------------------------------------------------

CxSkinToolTip::CxSkinToolTip() = default;

CxSkinToolTip::~CxSkinToolTip() {
    if (m_hFont)
        DeleteObject(m_hFont);
    m_hFont = nullptr;
    // Cleared before the tools are deleted, so messages that arrive while the window is destroyed
    // at the end find no tool to read.
    m_pCurrent = nullptr;
    for (CxSkinToolTipInfo* t : m_tools)
        delete t;
    m_tools.clear();
    DestroyWindow();
}

// The window starts hidden at a token 10 by 10, since ShowTip sizes it for each text. The layer
// root must outlive the tip's use of it, as ToolAt hit-tests through this pointer.
BOOL CxSkinToolTip::Create(HWND owner, CLayerWnd* ownerRoot) {
    m_hOwner = owner;
    m_pOwnerRoot = ownerRoot;
    LPCTSTR cls = AfxRegisterWndClass(CS_SAVEBITS | CS_CLASSDC, ::LoadCursorW(nullptr, IDC_ARROW));
    if (!CWnd::CreateEx(WS_EX_TOPMOST, cls, u"", WS_POPUP, 0, 0, 10, 10, owner, nullptr))
        return FALSE;
    SetTipFont(SystemToolTipFont(), FALSE);
    return TRUE;
}

// Returns FALSE when there is no window, so the destructor can call it after the owner has already
// done so.
BOOL CxSkinToolTip::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    ::KillTimer(m_hWnd, kDelayTimer);
    ::KillTimer(m_hWnd, kStayTimer);
    return CWnd::DestroyWindow();
}

// Layer and key together identify a tool. The list keeps ownership, and the result is valid until
// that tool is removed.
CxSkinToolTipInfo* CxSkinToolTip::FindTool(CLayerWnd* layer, int key) const {
    for (CxSkinToolTipInfo* t : m_tools)
        if (t->m_pLayer == layer && t->m_nKey == key)
            return t;
    return nullptr;
}

// The pointer refers to the string inside the tool, so it dies with the tool. A tool that asks for
// its text on demand yields an empty string here.
const std::u16string* CxSkinToolTip::FindToolText(CLayerWnd* layer, int key) const {
    CxSkinToolTipInfo* tool = FindTool(layer, key);
    return tool ? &tool->m_strText : nullptr;
}

// Adds a tool or, when the pair of layer and key is already listed, replaces its text. An existing
// tool keeps the width and colours it was created with, even if the tip's defaults have changed
// since.
BOOL CxSkinToolTip::AddTool(CLayerWnd* layer, const WCHAR* text, int key) {
    if (!layer)
        return FALSE;
    // This constant is a marker and not an address, so it may be compared but must not be read as
    // text.
    const bool callback = text == LPSTR_TEXTCALLBACKW;
    CxSkinToolTipInfo* tool = FindTool(layer, key);
    if (!tool) {
        tool = new CxSkinToolTipInfo;
        tool->m_pLayer = layer;
        tool->m_nKey = key;
        tool->m_nWidth = m_nTipWidth;
        tool->m_crText = m_crText;
        tool->m_crBack = m_crBack;
        layer->GetRectInHost(&tool->m_rect);
        m_tools.push_back(tool);
    }
    tool->m_bCallback = callback;
    tool->m_strText = callback || !text ? u"" : text;
    return TRUE;
}

void CxSkinToolTip::RemoveTool(CLayerWnd* layer, int key) {
    auto it = std::find_if(m_tools.begin(), m_tools.end(), [&](CxSkinToolTipInfo* t) {
        return t->m_pLayer == layer && t->m_nKey == key;
    });
    if (it == m_tools.end())
        return;
    CxSkinToolTipInfo* tool = *it;
    m_tools.erase(it);
    // OnTimer and OnPaint read through m_pCurrent, so it has to be let go before the tool is
    // deleted.
    if (tool == m_pCurrent) {
        Hide();
        m_pCurrent = nullptr;
    }
    delete tool;
}

void CxSkinToolTip::RemoveTools(CLayerWnd* layer) {
    // RemoveTool erases from the same list, so the walk runs backwards: taking out index 2 of 4
    // moves only index 3, which has been visited already.
    for (size_t i = m_tools.size(); i-- > 0;)
        if (m_tools[i]->m_pLayer == layer)
            RemoveTool(layer, m_tools[i]->m_nKey);
}

// Changes the first tool listed for the layer and stops there. If its tip is on screen, it is
// redrawn in place with the new text.
void CxSkinToolTip::UpdateTipText(const WCHAR* text, CLayerWnd* layer) {
    for (CxSkinToolTipInfo* t : m_tools)
        if (t->m_pLayer == layer) {
            t->m_bCallback = text == LPSTR_TEXTCALLBACKW;
            t->m_strText = t->m_bCallback || !text ? u"" : text;
            if (t == m_pCurrent && IsShown())
                ShowTip(POINT{0, 0}, m_bExpanded);
            return;
        }
}

BOOL CxSkinToolTip::IsShown() const {
    return m_hWnd && ::IsWindowVisible(m_hWnd);
}

// Sets the suppressed flag but keeps m_pCurrent. RelayEvent therefore still recognises the tool,
// and a dismissed tip does not return while the pointer rests on it.
void CxSkinToolTip::Hide() {
    if (m_hWnd)
        ::ShowWindow(m_hWnd, SW_HIDE);
    m_bSuppressed = 1;
}

void CxSkinToolTip::SetTipFont(const LOGFONTW& font, BOOL redraw) {
    m_logFont = font;
    // Remembered so that a change of system settings replaces the font only when the tip was using
    // the system's.
    m_bSystemFont = SameFont(font, SystemToolTipFont());
    if (m_hFont)
        DeleteObject(m_hFont);
    m_hFont = CreateFontIndirectW(&m_logFont);
    if (redraw && m_hWnd)
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

POINT CxSkinToolTip::CursorInOwner() const {
    POINT p{0, 0};
    GetCursorPos(&p);
    if (m_hOwner)
        ::ScreenToClient(m_hOwner, &p);
    return p;
}

// Takes a point in the owner's client coordinates. A disabled layer has no tip. The first tool
// listed for the layer decides the result, and the rectangle is read afresh because the layer may
// have moved since AddTool.
CxSkinToolTipInfo* CxSkinToolTip::ToolAt(POINT client) const {
    if (!m_pOwnerRoot)
        return nullptr;
    CLayerWnd* layer = m_pOwnerRoot->LayerFromPoint(client);
    if (!layer || !layer->IsEnabled(1))
        return nullptr;
    for (CxSkinToolTipInfo* t : m_tools) {
        if (t->m_pLayer != layer)
            continue;
        RECT r{0, 0, 0, 0};
        layer->GetRectInHost(&r);
        return InRect(r, client) ? t : nullptr;
    }
    return nullptr;
}

bool CxSkinToolTip::CursorOverTool(CxSkinToolTipInfo* tool) const {
    return tool && ToolAt(CursorInOwner()) == tool;
}

// Works in screen coordinates on both sides, unlike ToolAt.
bool CxSkinToolTip::PointerOverTip() const {
    if (m_bSuppressed || !m_hWnd || !::IsWindowVisible(m_hWnd))
        return false;
    RECT r;
    ::GetWindowRect(m_hWnd, &r);
    POINT p{0, 0};
    GetCursorPos(&p);
    return InRect(r, p);
}

void CxSkinToolTip::TakeUp(CxSkinToolTipInfo* tool) {
    if (m_hWnd) {
        ::KillTimer(m_hWnd, kDelayTimer);
        ::KillTimer(m_hWnd, kStayTimer);
    }
    Hide();
    // Must follow Hide, which sets this flag; if it stayed set, the first timer tick would cancel
    // the tip instead of showing it.
    m_bSuppressed = 0;
    m_pCurrent = tool;
    if (m_hWnd)
        ::SetTimer(m_hWnd, kDelayTimer, UINT(m_nInitialMs), nullptr);
}

void CxSkinToolTip::RelayEvent(const MSG* msg) {
    if (!msg)
        return;
    switch (msg->message) {
        case WM_MOUSEMOVE: {
            // The point is relative to the window that got the message, which may be a child of
            // the owner, so it goes through screen coordinates. With a child at (300, 200) and the
            // owner's client area at (280, 150), (5, 5) becomes (305, 205) and then (25, 55).
            POINT p{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
            if (msg->hwnd)
                ::ClientToScreen(msg->hwnd, &p);
            if (m_hOwner)
                ::ScreenToClient(m_hOwner, &p);
            CxSkinToolTipInfo* tool = ToolAt(p);
            if (tool) {
                // Further moves over the same tool neither restart the delay nor bring back a tip
                // that has timed out.
                if (tool == m_pCurrent)
                    return;
                // While the pointer is on the tip itself, a tool lying underneath must not replace
                // it.
                if (!m_pCurrent || !PointerOverTip())
                    TakeUp(tool);
            } else if (!(m_bExpandable && !m_bSuppressed)) {
                // Forgetting the tool lets a later return to it start a new delay. An expandable
                // tip that is not suppressed keeps its tool instead, so the pointer can cross the
                // gap to the tip and click it.
                m_pCurrent = nullptr;
            }
            return;
        }
        case WM_LBUTTONDOWN:
            // A press on the tip is left to OnLButtonDown, which may switch between the short and
            // the long form.
            if (PointerOverTip())
                return;
            Hide();
            return;
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK:
        case WM_NCRBUTTONDOWN:
        case WM_NCRBUTTONDBLCLK:
        case WM_NCMBUTTONDOWN:
        case WM_NCMBUTTONDBLCLK:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONDBLCLK:
            Hide();
            return;
        default:
            // In hexadecimal this is 0x100 to 0x109, the keyboard range that starts at WM_KEYDOWN:
            // typing dismisses the tip.
            if (msg->message >= 256 && msg->message <= 265)
                Hide();
            return;
    }
}

std::u16string CxSkinToolTip::ToolText(CxSkinToolTipInfo* tool) {
    if (!tool)
        return u"";
    if (!tool->m_bCallback)
        return tool->m_strText;
    // Asks the owner for the text as the standard tool tip control does. SendMessage returns only
    // after the owner has answered, so the structure can live on the stack. The reply may be a
    // string resource, a pointer or the built-in buffer, tried in that order.
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = m_hWnd;
    info.hdr.idFrom = UINT_PTR(tool->m_nKey);
    info.hdr.code = TTN_GETDISPINFOW;
    if (m_hOwner)
        SendMessageW(m_hOwner, WM_NOTIFY, WPARAM(tool->m_nKey), reinterpret_cast<LPARAM>(&info));
    if (info.hinst) {
        // A string resource of at most 512 characters.
        WCHAR text[513] = {};
        const int n =
            LoadStringW(info.hinst, UINT(reinterpret_cast<ULONG_PTR>(info.lpszText)), text, 513);
        return std::u16string(text, size_t(std::clamp(n, 0, 512)));
    }
    // Values up to 0xFFFF are resource numbers and not addresses, so they must not be read as
    // text.
    if (info.lpszText && info.lpszText != LPSTR_TEXTCALLBACKW &&
        reinterpret_cast<ULONG_PTR>(info.lpszText) > 0xFFFF)
        return info.lpszText;
    // The buffer is read only up to its own size.
    const WCHAR* begin = info.szText;
    const WCHAR* end = std::find(begin, begin + 80, WCHAR(0));
    return std::u16string(begin, size_t(end - begin));
}

RECT CxSkinToolTip::MeasureTip(const std::u16string& text, int width) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, m_hFont);
    if (width == 0) {
        size_t start = 0;
        // The test includes start == size so that an empty last line is measured too. For
        // "ab\ncde" start goes 0, 3, 7 and the loop ends, as 7 exceeds the length of 6.
        while (start <= text.size()) {
            size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos)
                end = text.size();
            std::u16string line = text.substr(start, end - start);
            // Two spaces leave the room that ShowTip sets aside for the form marker, here on every
            // line because the widest one is not yet known.
            line += u"  ";
            SIZE s{0, 0};
            GetTextExtentPoint32W(dc, line.c_str(), int(line.size()), &s);
            width = std::max<int>(width, s.cx);
            start = end + 1;
        }
    }
    RECT r{0, 0, width, 0};
    // DT_CALCRECT draws nothing and only fills in the rectangle, wrapping at the given width if
    // the flags ask for it.
    DrawTextW(dc, text.c_str(), int(text.size()), &r, m_drawFlags | DT_CALCRECT);
    // Trailing spaces, where the form marker sits, may not count in the measured rectangle.
    r.right = std::max<LONG>(r.right, width);
    SelectObject(dc, old);
    DeleteDC(dc);
    // Margins come last because the text was measured without them; OnPaint takes the same amounts
    // off again.
    r.right += m_margins.left + m_margins.right;
    r.bottom += m_margins.top + m_margins.bottom;
    return r;
}

RECT CxSkinToolTip::PlaceTip(const RECT& size, POINT point, CxSkinToolTipInfo*) {
    RECT r = size;
    OffsetRect(&r, point.x - r.left, point.y - r.top);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info)) {
        const RECT& m = info.rcMonitor;
        if (r.right > m.right)
            OffsetRect(&r, -(r.right - m.right), 0);
        // Tested after the right edge, so a tip wider than the monitor keeps its left side, where
        // the text begins, in view.
        if (r.left < m.left)
            OffsetRect(&r, m.left - r.left, 0);
        // Lifts the tip by the overhang plus 25: a bottom of 1090 on a monitor ending at 1080
        // moves up by 35, to 1055.
        if (r.bottom > m.bottom)
            OffsetRect(&r, 0, -(r.bottom - m.bottom + 25));
    }
    return r;
}

// A point of (0, 0) means "stay where you are" for a visible tip, which is how UpdateTipText
// refreshes it. Does nothing without a current tool or a window, or when the tip is inactive.
void CxSkinToolTip::ShowTip(POINT point, BOOL expanded) {
    if (!m_bActive || !m_pCurrent || !m_hWnd)
        return;
    m_bExpanded = expanded;
    std::u16string text = ToolText(m_pCurrent);
    // A carriage return divides the short form from the long one. "Save\rSave the file" shows as
    // "Save" plus two spaces, or as two spaces plus "Save the file"; the spaces hold the triangle
    // drawn by OnPaint.
    const size_t cr = text.find(u'\r');
    if (cr != std::u16string::npos) {
        m_bExpandable = 1;
        text = expanded ? u"  " + text.substr(cr + 1) : text.substr(0, cr) + u"  ";
    } else {
        m_bExpandable = 0;
    }
    if (text.empty())
        return;
    m_strShown = text;
    ::SetWindowTextW(m_hWnd, text.c_str());  // what outside programs read of the tip
    RECT place;
    if (point.x == 0 && point.y == 0 && ::IsWindowVisible(m_hWnd)) {
        ::GetWindowRect(m_hWnd, &place);
        point = POINT{place.left, place.top};
    }
    const RECT size = MeasureTip(text, m_pCurrent->m_nWidth);
    // The window is hidden before it takes its new size, and SWP_NOACTIVATE leaves the owner
    // active when it reappears.
    place = PlaceTip(size, point, m_pCurrent);
    ::ShowWindow(m_hWnd, SW_HIDE);
    ::SetWindowPos(m_hWnd, nullptr, place.left, place.top, place.right - place.left,
                   place.bottom - place.top,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOCOPYBITS);
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
}

void CxSkinToolTip::OnTimer(UINT_PTR id) {
    // Covers a tool removed or a tip dismissed between ticks: whichever timer fired is stopped.
    if (!m_pCurrent || m_bSuppressed) {
        ::KillTimer(m_hWnd, id);
        Hide();
        return;
    }
    if (id == kDelayTimer) {
        ::KillTimer(m_hWnd, kDelayTimer);
        // The pointer may have gone during the delay. Dropping the tool means the next move over
        // it begins anew.
        if (!CursorOverTool(m_pCurrent)) {
            m_pCurrent = nullptr;
            return;
        }
        POINT p{0, 0};
        GetCursorPos(&p);
        ShowTip(POINT{p.x + m_offset.x, p.y + m_offset.y}, FALSE);
        m_nElapsed = 0;
        ::SetTimer(m_hWnd, kStayTimer, UINT(m_nPollMs), nullptr);
    } else if (id == kStayTimer) {
        // Counts ticks instead of reading a clock. With a poll of 100 ms and a limit of 5000 ms,
        // the fiftieth tick reaches the limit and hides the tip.
        m_nElapsed += m_nPollMs;
        CxSkinToolTipInfo* under = ToolAt(CursorInOwner());
        // The time limit applies while the pointer is on the tool; on the tip itself there is
        // none, so a long text can be read. Reaching a different tool ends the tip in either case.
        const bool stays =
            (!under || under == m_pCurrent) &&
            ((CursorOverTool(m_pCurrent) && m_nElapsed < m_nAutoHideMs) || PointerOverTip());
        if (!stays) {
            ::KillTimer(m_hWnd, kStayTimer);
            Hide();
        }
    }
}

void CxSkinToolTip::OnPaint() {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even with nothing to draw, because they mark the window as
    // painted; otherwise WM_PAINT would keep coming.
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    if (m_pCurrent && !m_strShown.empty()) {
        RECT client;
        ::GetClientRect(m_hWnd, &client);
        HBRUSH back = CreateSolidBrush(ToColorRef(m_pCurrent->m_crBack, COLOR_INFOBK));
        FillRect(dc, &client, back);
        DeleteObject(back);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        // The hollow brush limits Rectangle to the outline, so the fill beneath it survives.
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, client.left, client.top, client.right, client.bottom);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ToColorRef(m_pCurrent->m_crText, COLOR_INFOTEXT));
        HGDIOBJ oldFont = SelectObject(dc, m_hFont);
        RECT text{client.left + m_margins.left, client.top + m_margins.top,
                  client.right - m_margins.right, client.bottom - m_margins.bottom};
        DrawTextW(dc, m_strShown.c_str(), int(m_strShown.size()), &text, m_drawFlags);
        if (m_bExpandable) {
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            SIZE two{0, 0};
            GetTextExtentPoint32W(dc, u"  ", 2, &two);
            const int d = std::max<int>(tm.tmDescent, tm.tmInternalLeading + tm.tmExternalLeading);
            // Rounding the height down to an even number gives the triangle a whole-pixel middle.
            // With a space pair 8 by 17, an average width of 6 and d = 3, h is 16 and the short
            // form's points are (right - 5, top + 3), (right - 5, top + 13) and (right, top + 8).
            const int h = int(two.cy) & ~1, w = int(two.cx), c = int(tm.tmAveCharWidth);
            POINT tri[3];
            if (!m_bExpanded) {
                const int x = text.right - w + c / 2;
                tri[0] = POINT{x, text.top + d};
                tri[1] = POINT{x, text.top + h - d};
                tri[2] = POINT{text.right, text.top + h / 2};
            } else {
                // The mirror image, pointing left in the two leading spaces of the long form.
                const int x = text.left + w - c / 2;
                tri[0] = POINT{x, text.top + d};
                tri[1] = POINT{x, text.top + h - d};
                tri[2] = POINT{text.left, text.top + h / 2};
            }
            SelectObject(dc, GetStockObject(BLACK_BRUSH));
            Polygon(dc, tri, 3);
        }
        // The font belongs to the tip and may be deleted later, which needs it out of any device
        // context.
        SelectObject(dc, oldFont);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
    }
    ::EndPaint(m_hWnd, &ps);
}

void CxSkinToolTip::OnLButtonDown() {
    if (!m_pCurrent || m_bSuppressed)
        return;
    if (m_bExpandable) {
        RECT r;
        ::GetWindowRect(m_hWnd, &r);
        // Passing the window's present corner makes the other form open in the same place, unless
        // it has to be moved to fit the monitor.
        ShowTip(POINT{r.left, r.top}, !m_bExpanded);
    }
    if (m_hFocusWnd)
        ::SetFocus(m_hFocusWnd);
}

LRESULT CxSkinToolTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETOBJECT:
            if (const LRESULT object = AnswerToolTipObject(m_hWnd, wParam, lParam))
                return object;
            break;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_LBUTTONDOWN:
            OnLButtonDown();
            return 0;
        case WM_SETFOCUS:
            CWnd::DefWindowProc(message, wParam, lParam);
            // For this message wParam is the window that lost the focus. OnLButtonDown hands the
            // focus back to it.
            m_hFocusWnd = reinterpret_cast<HWND>(wParam);
            return 0;
        // Stops the timers here as well, since the system can destroy the tip along with its owner
        // without going through DestroyWindow.
        case WM_DESTROY:
            ::KillTimer(m_hWnd, kDelayTimer);
            ::KillTimer(m_hWnd, kStayTimer);
            break;
        case WM_SETTINGCHANGE:
            CWnd::DefWindowProc(message, wParam, lParam);
            if (m_bSystemFont)
                SetTipFont(SystemToolTipFont(), TRUE);
            return 0;
        case WM_MOUSEACTIVATE:
            // The click still arrives, but the owner stays active; otherwise
            // CxSkinDialog::OnActivate would run and could hide an auto-hiding dialog.
            return MA_NOACTIVATE;
        case WM_SETFONT: {
            CWnd::DefWindowProc(message, wParam, lParam);
            LOGFONTW lf{};
            // Only the description is taken from the caller's font, and the tip builds its own
            // from it, so the caller's handle is not kept. A handle that does not describe a font
            // falls back to the system one.
            if (GetObjectW(reinterpret_cast<HANDLE>(wParam), sizeof(lf), &lf) != int(sizeof(lf)))
                lf = SystemToolTipFont();
            SetTipFont(lf, TRUE);
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(m_hFont);
        default:
            break;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// --- CIntelliTip --------------------------------------------------------------------------------

CIntelliTip::~CIntelliTip() {
    // The window goes first: its WM_DESTROY handler gives back the device context while the handle
    // is still valid.
    if (m_hWnd)
        CWnd::DestroyWindow();
    if (m_hFont)
        DeleteObject(m_hFont);
    m_hFont = nullptr;
}

// Accepts null for a tip without an owner. The window has no size until SetText has measured
// something.
BOOL CIntelliTip::Create(HWND parent) {
    if (!parent)
        parent = GetDesktopWindow();
    LPCTSTR cls =
        AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC | CS_GLOBALCLASS);
    // A pop-up on the desktop is a top-level window with no owner.
    HWND owner = parent == GetDesktopWindow() ? nullptr : parent;
    return CWnd::CreateEx(WS_EX_TOOLWINDOW, cls, u"", WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 0, 0, owner,
                          nullptr);
}

void CIntelliTip::SetText(const WCHAR* text) {
    const std::u16string t = text ? text : u"";
    if (t == m_strText)
        return;
    m_strText = t;
    if (!m_hWnd)
        return;
    ::SetWindowTextW(m_hWnd, t.c_str());
    // The class has CS_OWNDC, so the window has a private device context that can be kept until
    // WM_DESTROY.
    if (!m_hOwnDC)
        m_hOwnDC = ::GetDC(m_hWnd);
    HGDIOBJ old = SelectObject(m_hOwnDC, m_hFont);
    SIZE extent{0, 0};
    GetTextExtentPoint32W(m_hOwnDC, m_strText.c_str(), int(m_strText.size()), &extent);
    SelectObject(m_hOwnDC, old);
    // The padding matches Draw, which insets the text by 4 at the sides and 2 at top and bottom: a
    // text of 60 by 14 needs 68 by 18.
    m_size = SIZE{extent.cx + 8, extent.cy + 4};
    if (::IsWindowVisible(m_hWnd))
        ::MoveWindow(m_hWnd, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, TRUE);
}

// The anchor is the tip's top right corner, so the tip grows to the left: anchor x = 500 with a
// width of 68 puts the left edge at 432. A hidden tip just stores the point for Show.
void CIntelliTip::Move(POINT point) {
    if (point.x == m_anchor.x && point.y == m_anchor.y)
        return;
    m_anchor = point;
    if (m_hWnd && ::IsWindowVisible(m_hWnd))
        ::MoveWindow(m_hWnd, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy, TRUE);
}

void CIntelliTip::Show() {
    if (!m_hWnd)
        return;
    // A visible tip is only repainted; a hidden one is placed from the stored anchor and size.
    // Either way the one-second countdown starts over.
    if (::IsWindowVisible(m_hWnd))
        ::InvalidateRect(m_hWnd, nullptr, TRUE);
    else
        ::SetWindowPos(m_hWnd, nullptr, m_anchor.x - m_size.cx, m_anchor.y, m_size.cx, m_size.cy,
                       SWP_SHOWWINDOW | SWP_NOACTIVATE);
    ::KillTimer(m_hWnd, kIntelliTimer);
    ::SetTimer(m_hWnd, kIntelliTimer, 1000, nullptr);
}

// The flags make the system ignore the zeros for position and size. A countdown still running does
// no harm, as it merely hides the tip again.
void CIntelliTip::Hide() {
    if (m_hWnd)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
}

void CIntelliTip::Draw(HDC dc) {
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    CDC target;
    target.Attach(dc);
    {
        // The inner block ends the memory context's life while the target is still attached.
        CMemDC mem(&target, client);
        mem.SetBkMode(TRANSPARENT);
        FillRect(mem.m_hDC, &client, GetSysColorBrush(COLOR_INFOBK));
        FrameRect(mem.m_hDC, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        RECT inner = client;
        InflateRect(&inner, -4, -2);
        SetTextColor(mem.m_hDC, GetSysColor(COLOR_INFOTEXT));
        HGDIOBJ old = SelectObject(mem.m_hDC, m_hFont);
        TextOutW(mem.m_hDC, inner.left, inner.top, m_strText.c_str(), int(m_strText.size()));
        SelectObject(mem.m_hDC, old);
    }
    // The handle is borrowed from the caller; a CDC deletes what it still holds when it is
    // destroyed.
    target.Detach();
}

LRESULT CIntelliTip::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETOBJECT:
            if (const LRESULT object = AnswerToolTipObject(m_hWnd, wParam, lParam))
                return object;
            break;
        case WM_CREATE: {
            LRESULT r = CWnd::DefWindowProc(message, wParam, lParam);
            LOGFONTW lf = SystemToolTipFont();
            // Made with the window, so that SetText can measure as soon as there is a handle.
            m_hFont = CreateFontIndirectW(&lf);
            return r;
        }
        case WM_DESTROY:
            if (m_hOwnDC)
                ::ReleaseDC(m_hWnd, m_hOwnDC);
            m_hOwnDC = nullptr;
            CWnd::DefWindowProc(message, wParam, lParam);
            return 0;
        // Drawing happens in WM_ERASEBKGND: BeginPaint sends that message when the area was
        // invalidated with erasing, as Show does.
        case WM_PAINT: {
            PAINTSTRUCT ps;
            ::BeginPaint(m_hWnd, &ps);
            ::EndPaint(m_hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            Draw(reinterpret_cast<HDC>(wParam));
            return 1;
        case WM_TIMER:
            // Windows timers repeat until they are stopped, so this one is stopped on its first
            // tick.
            if (wParam == kIntelliTimer) {
                ::KillTimer(m_hWnd, kIntelliTimer);
                Hide();
            }
            break;
        default:
            break;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
