// MFC's tool-tip wrapper: the tool-tip control's messages with the records they take.
#include <afxcmn.h>

// Wraps the Win32 tool-tip control: each call fills a TOOLINFOW where one is needed and sends the
// matching TTM_ message. A tool is identified by the window and id that FillInToolInfo derives, so
// later calls must pass the same pWnd and nIDTool that AddTool received. No subclassing flag is
// set here, so the control learns of mouse activity through RelayEvent.
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
    // TTS_NOPREFIX keeps ampersands in the text visible, and TTS_ALWAYSTIP shows tips even while
    // the owner window is inactive.
    return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                    WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP | dwStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, AfxSafeHandle(pParentWnd), nullptr);
}

void CToolTipCtrl::FillInToolInfo(TOOLINFOW& ti, CWnd* pWnd, UINT_PTR nIDTool) const {
    // Cleared first, so fields a caller doesn't set reach the control as zero.
    ti = TOOLINFOW{};
    ti.cbSize = sizeof(TOOLINFOW);
    HWND h = AfxSafeHandle(pWnd);
    if (nIDTool == 0) {
        // The window itself is the tool.
        ti.hwnd = ::GetParent(h) ? ::GetParent(h) : h;
        // This flag tells the control that uId holds a window handle rather than an id chosen by
        // the caller.
        ti.uFlags = TTF_IDISHWND;
        ti.uId = reinterpret_cast<UINT_PTR>(h);
    } else {
        // Here the tool is an area inside pWnd, and its rectangle is in that window's client
        // coordinates.
        ti.hwnd = h;
        ti.uId = nIDTool;
    }
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCTSTR lpszText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    // A rectangle needs a nonzero id, because id 0 makes the whole window the tool.
    if (!pWnd || (lpRectTool && nIDTool == 0))
        return FALSE;
    TOOLINFOW ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    if (lpRectTool)
        ti.rect = *lpRectTool;
    ti.lpszText = const_cast<LPWSTR>(lpszText);
    return BOOL(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
}

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, UINT nIDText, LPCRECT lpRectTool, UINT_PTR nIDTool) {
    if (!pWnd || (lpRectTool && nIDTool == 0))
        return FALSE;
    TOOLINFOW ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    if (lpRectTool)
        ti.rect = *lpRectTool;
    // With a module handle in hinst, lpszText carries a string resource id instead of a pointer.
    ti.hinst = AfxGetResourceHandle();
    ti.lpszText = MAKEINTRESOURCEW(nIDText);
    return BOOL(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* pWnd, UINT_PTR nIDTool) {
    TOOLINFOW ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::Activate(BOOL bActivate) {
    SendMessage(TTM_ACTIVATE, bActivate, 0);
}

void CToolTipCtrl::RelayEvent(LPMSG lpMsg) {
    SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(lpMsg));
}

void CToolTipCtrl::UpdateTipText(LPCTSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool) {
    TOOLINFOW ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    ti.lpszText = const_cast<LPWSTR>(lpszText);
    SendMessage(TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::SetToolRect(CWnd* pWnd, UINT_PTR nIDTool, LPCRECT lpRect) {
    // Without a rectangle the tool keeps its present area.
    if (!lpRect)
        return;
    TOOLINFOW ti;
    FillInToolInfo(ti, pWnd, nIDTool);
    ti.rect = *lpRect;
    SendMessage(TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::SetDelayTime(UINT nDelay) {
    // TTDT_AUTOMATIC derives all three delays from one value: 500 gives 500 ms before showing,
    // 5000 ms on screen and 100 ms between tools.
    SendMessage(TTM_SETDELAYTIME, TTDT_AUTOMATIC, LPARAM(nDelay));
}

void CToolTipCtrl::SetDelayTime(DWORD dwDuration, int iTime) {
    // Here dwDuration is the TTDT_ code choosing which delay to set, and iTime is the time in
    // milliseconds.
    SendMessage(TTM_SETDELAYTIME, dwDuration, LPARAM(iTime));
}

int CToolTipCtrl::SetMaxTipWidth(int iWidth) {
    // Returns the previous width. Setting a width also lets the control break text into several
    // lines; -1 removes the limit.
    return int(SendMessage(TTM_SETMAXTIPWIDTH, 0, iWidth));
}

int CToolTipCtrl::GetToolCount() const {
    return int(SendMessage(TTM_GETTOOLCOUNT, 0, 0));
}

void CToolTipCtrl::Pop() {
    SendMessage(TTM_POP, 0, 0);
}
