// MFC's command targets and windows: message maps walked from the most derived class to its
// bases, the framework's window procedure, window objects attached while their window is
// created (or subclassed later), the current message for Default, and the CWnd calls.
#include <afxwin.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Win32Internal.h"

namespace mfc_gdi_detail {
// Ties CWnd objects to window handles and routes window messages to their handlers. CreateEx or
// SubclassWindow records the object in a process-wide table and puts AfxWndProc in as the window's
// procedure. AfxWndProc then finds the object, notes the message in a per-thread stack and calls
// WindowProc, which searches the message maps and falls back to the window's earlier procedure.
// Handlers reach that fallback through Default, which rereads the noted message. WM_NCDESTROY ends
// the tie; handles without an owner get per-thread wrappers instead.
void ForgetTemporaryDC(HDC dc);
}

namespace mfc_wnd_detail {

// Window objects that own their window (Attach, creation, subclassing), for every thread.
struct Permanent {
    // Guards the map only, not the CWnd objects it points to, whose lifetime stays with their
    // owners.
    std::mutex lock;
    std::map<HWND, CWnd*> windows;
};

Permanent& Perm() {
    // Never freed, so window objects destroyed while the program exits can still look themselves
    // up.
    static auto* p = new Permanent;
    return *p;
}

// Wrappers for windows no object owns, per thread.
struct TemporaryWindows {
    std::map<HWND, std::unique_ptr<CWnd>> windows;
    // Clears the handles before the wrappers are deleted, so ~CWnd finds nothing to look up or
    // detach.
    ~TemporaryWindows() {
        for (auto& [h, w] : windows)
            w->m_hWnd = nullptr;
    }
};
// Wrappers belong to the thread that asked for them, so their pointers should not be handed to
// another thread.
thread_local TemporaryWindows t_temporary;

// The messages being handled on this thread, innermost last.
thread_local std::vector<MSG> t_current;

}  // namespace mfc_wnd_detail

using namespace mfc_wnd_detail;

HWND AfxSafeHandle(const CWnd* object) {
    return object ? object->m_hWnd : nullptr;
}

// --- Command targets
// ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The single entry with a null pfn is the terminator that DispatchFromMaps looks for, and the
    // null base link in the map ends the walk.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// Walks from the most derived map to the base and runs matching handlers until one accepts the
// message. The code and id arguments matter only for WM_COMMAND and WM_NOTIFY; for other messages
// the number alone decides.
BOOL CCmdTarget::DispatchFromMaps(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                                  LRESULT* pResult) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            // For commands and notifications an entry covers the id range nID to nLastID
            // inclusive, so a range of 100 to 105 takes id 103 but not 106.
            bool match;
            // Registered messages get their number at run time, so the entry points to a variable
            // that is read on each dispatch. The test for 0 keeps a message numbered 0 from
            // matching a variable that has not been filled in yet.
            if (e->pRegistered)
                match = message != 0 && *e->pRegistered == message;
            else if (message == WM_COMMAND)
                // ON_COMMAND (code 0) takes menu and BN_CLICKED commands and accelerators (1).
                match = e->nMessage == WM_COMMAND &&
                        (e->nCode == code || (e->nCode == 0 && code == 1)) && id >= e->nID &&
                        id <= e->nLastID;
            else if (message == WM_NOTIFY)
                match = e->nMessage == WM_NOTIFY && e->nCode == code && id >= e->nID &&
                        id <= e->nLastID;
            else
                match = e->nMessage == message;
            // A handler returning false has declined, and the search goes on through later entries
            // and base maps.
            if (match && e->pfn(this, wParam, lParam, pResult))
                return TRUE;
        }
    }
    return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    LRESULT ignored = 0;
    // The code is cut to 16 bits to compare with the map entries, so -1 becomes 0xFFFF. Handlers
    // get 0 as lParam, and their result is dropped.
    return DispatchFromMaps(WM_COMMAND, UINT(nCode) & 0xFFFF, nID, MAKEWPARAM(nID, nCode), 0,
                            &ignored);
}

// --- Window objects and the framework's window procedure
// ------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const CWnd CWnd::wndTop(HWND_TOP);
// These objects stand for the special z-order values, not real windows; SetWindowPos just passes
// on their m_hWnd.
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

// WM_NCDESTROY is the only message handled at this level; others that no derived map takes go to
// DefWindowProc.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    std::lock_guard hold(Perm().lock);
    auto it = Perm().windows.find(hWnd);
    // Null means no object owns the window; no wrapper is made here.
    return it == Perm().windows.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    // The owner comes first, so callers get the real derived object whenever there is one.
    if (CWnd* w = FromHandlePermanent(hWnd))
        return w;
    // Indexing creates an empty slot for a new handle, which the next lines fill; a later call on
    // this thread returns the same wrapper.
    auto& slot = t_temporary.windows[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        // The handle is set directly instead of through Attach, so the wrapper doesn't own the
        // window and receives no messages.
        slot->m_hWnd = hWnd;
    }
    // The table keeps ownership, so callers must not delete the result.
    return slot.get();
}

BOOL CWnd::Attach(HWND hWndNew) {
    // One object holds at most one window, and the table allows one owner per window.
    if (!hWndNew || m_hWnd)
        return FALSE;
    {
        std::lock_guard hold(Perm().lock);
        if (Perm().windows.count(hWndNew))
            return FALSE;  // another object owns it
        Perm().windows[hWndNew] = this;
    }
    m_hWnd = hWndNew;
    // Any wrapper this thread had for the window is deleted, so pointers obtained earlier from
    // FromHandle become invalid here.
    t_temporary.windows.erase(hWndNew);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard hold(Perm().lock);
        auto it = Perm().windows.find(h);
        // Only the recorded owner removes the entry; a wrapper for the same handle must not evict
        // it.
        if (it != Perm().windows.end() && it->second == this)
            Perm().windows.erase(it);
    }
    m_hWnd = nullptr;
    // The window itself lives on, and a second call simply returns null.
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // Attached before the procedure is swapped, so the first message reaching AfxWndProc already
    // finds its object.
    if (!::IsWindow(hWnd) || !Attach(hWnd))
        return FALSE;
    auto old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // If AfxWndProc were stored as the earlier procedure, DefWindowProc would call straight back
    // into it without end.
    if (old != &AfxWndProc)
        m_pfnSuper = old;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = ::GetDlgItem(AfxSafeHandle(pParent), int(nID));
    return h && SubclassWindow(h);
}

HWND CWnd::UnsubclassWindow() {
    // Must precede Detach, which clears m_hWnd. With no earlier procedure stored, AfxWndProc stays
    // in place and sends messages for the ownerless window to DefWindowProcW.
    if (m_pfnSuper)
        ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

// Attaches the object being created to its window and takes over the window's procedure
// (the creation hook's call, before the window's first message).
void AfxAttachCreatedWindow(HWND hWnd, void* context) {
    // The context is the CWnd that CreateEx passed when it set the hook.
    auto* w = static_cast<CWnd*>(context);
    // Fails when the object already has a window, so a further window reported to the hook is left
    // alone.
    if (!w->Attach(hWnd))
        return;
    auto old = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // Null for windows whose class already uses AfxWndProc; DefWindowProc then goes to the system
    // default.
    w->m_pfnSuper = old == &AfxWndProc ? nullptr : old;
}

LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* w = CWnd::FromHandlePermanent(hWnd);
    if (!w)
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    // Time and cursor position are left zero, so only the handle, message and parameters are
    // meaningful to GetCurrentMessage.
    MSG m{hWnd, nMsg, wParam, lParam, 0, {}};
    // Messages nest when a handler sends another one; the stack makes Default in the outer handler
    // see its own message again afterwards.
    t_current.push_back(m);
    const LRESULT r = w->WindowProc(nMsg, wParam, lParam);
    t_current.pop_back();
    // PostNcDestroy may have deleted the object by now, so w is only compared by address here and
    // used only if the table still lists it.
    if (nMsg == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == w) {
        // A map that took WM_NCDESTROY without the framework's handling: end the object's
        // hold on the window all the same.
        w->Detach();
        w->PostNcDestroy();
    }
    return r;
}

LPCTSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    // One name per combination, registered once (again after the window manager was reset).
    static std::mutex lock;
    // Never freed, because the returned class names point into its strings.
    static std::map<std::u16string, std::u16string>* names =
        new std::map<std::u16string, std::u16string>;
    // The name spells out all four values: style 8 with no cursor, brush or icon gives
    // Afx:8:0:0:0. Equal requests therefore share one class.
    std::string key = "Afx:" + std::to_string(nClassStyle) + ":" +
                      std::to_string(reinterpret_cast<ULONG_PTR>(hCursor)) + ":" +
                      std::to_string(reinterpret_cast<ULONG_PTR>(hbrBackground)) + ":" +
                      std::to_string(reinterpret_cast<ULONG_PTR>(hIcon));
    std::u16string name(key.begin(), key.end());
    std::lock_guard hold(lock);
    // Map entries don't move when others are added, so names returned earlier stay valid.
    auto& stored = (*names)[name];
    stored = name;
    WNDCLASSW wc{};
    wc.style = nClassStyle;
    wc.lpfnWndProc = &AfxWndProc;
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.hIcon = hIcon;
    wc.lpszClassName = stored.c_str();
    ::RegisterClassW(&wc);  // already registered is fine
    return stored.c_str();
}

CWnd::~CWnd() {
    // Only an owner destroys its window; a wrapper or an object whose window is already gone goes
    // straight to the final Detach.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this && ::IsWindow(m_hWnd)) {
        // Destroyed with its object; the window's last messages reach the framework's defaults.
        HWND h = m_hWnd;
        // The derived parts of the object are already destroyed, so the window's remaining
        // messages must bypass its handlers.
        if (m_pfnSuper)
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        else
            ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&::DefWindowProcW));
        // Removing the entry first keeps the messages sent during destruction from finding this
        // object.
        Detach();
        ::DestroyWindow(h);
    }
    // Covers wrappers and stale handles, and does nothing after the branch above.
    Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW&) {
    // An override may edit the structure, whose values CreateEx then uses, or return FALSE to
    // cancel creation.
    return TRUE;
}

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID, CCreateContext*) {
    // WS_CHILD is always added, so nID serves as the child's control id.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // Turns edges into position and size: a rectangle of 10, 20, 110, 70 becomes x 10, y 20, width
    // 100 and height 50.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, AfxSafeHandle(pParentWnd),
                    reinterpret_cast<HMENU>(ULONG_PTR(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID lpParam) {
    // An object already holding a window must let go of it before creating another.
    if (m_hWnd)
        return FALSE;
    // The fields follow CREATESTRUCTW's own order, in which height precedes width and y precedes
    // x.
    CREATESTRUCTW cs{
        lpParam, AfxGetInstanceHandle(), nIDorHMenu,     hWndParent,    nHeight,  nWidth, y,
        x,       LONG(dwStyle),          lpszWindowName, lpszClassName, dwExStyle};
    // Filled in before PreCreateWindow, so overrides see a real class name.
    if (!cs.lpszClass)
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    if (!PreCreateWindow(cs))
        return FALSE;
    // The hook attaches this object during CreateWindowExW, so that handlers such as OnCreate
    // already receive the messages sent before that call returns.
    hx::win32::SetWindowCreationHook(&AfxAttachCreatedWindow, this);
    HWND h =
        ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, DWORD(cs.style), cs.x, cs.y,
                          cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Cleared at once, so windows created later by other code are not offered to this object.
    hx::win32::SetWindowCreationHook(nullptr, nullptr);
    if (!h) {
        // A window may have been attached before creation failed, so the stale handle is dropped.
        Detach();
        return FALSE;
    }
    // False if the hook could not attach the object, or if its handle was released during
    // creation.
    return m_hWnd == h;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    HWND h = m_hWnd;
    // Worked out before the window goes, since an override of PostNcDestroy may delete this
    // object; afterwards an owner's members are not touched.
    const bool permanent = FromHandlePermanent(h) == this;
    const BOOL ok = ::DestroyWindow(h);
    if (!permanent)
        Detach();  // a wrapper lets go; an owner let go in WM_NCDESTROY
    return ok;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // The fallback runs only if no handler took the message, and its result then replaces whatever
    // was left in r.
    if (!OnWndMsg(message, wParam, lParam, &r))
        r = DefWindowProc(message, wParam, lParam);
    return r;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    // Commands and notifications pass through virtual functions of their own, so a derived class
    // can intercept them before the maps are searched.
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *pResult = 0;
            return TRUE;
        }
        return FALSE;
    }
    if (message == WM_NOTIFY) {
        LRESULT r = 0;
        if (OnNotify(wParam, lParam, &r)) {
            *pResult = r;
            return TRUE;
        }
        return FALSE;
    }
    return DispatchFromMaps(message, 0, 0, wParam, lParam, pResult);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    // The low word is the id and the high word the code: 0x00010064 is command 100 with code 1, an
    // accelerator, which also matches entries of code 0.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (!hdr)
        return FALSE;
    // The id comes from the header rather than from wParam, and lParam goes on unchanged so the
    // handler can read the full notification record.
    return DispatchFromMaps(WM_NOTIFY, hdr->code, UINT(hdr->idFrom), WPARAM(hdr->idFrom), lParam,
                            pResult);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed control keeps its built-in behaviour this way. CallWindowProcW is required
    // because the stored value may be a special handle rather than a plain function address.
    if (m_pfnSuper)
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // Outside message handling there is nothing to pass on.
    if (t_current.empty())
        return 0;
    // Copied, because handling it may push nested messages and move the vector's storage.
    const MSG m = t_current.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

const MSG* CWnd::GetCurrentMessage() {
    // Points into the stack, so it is good only until another message arrives or this one is
    // finished.
    return t_current.empty() ? nullptr : &t_current.back();
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// The last call the framework makes on an object whose window has gone, so an override may delete
// the object here.
void CWnd::PostNcDestroy() {}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    // The direction travels in dx: TRUE moves control contents into members, FALSE moves members
    // into controls.
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    // Starts at the message's target and climbs, so the innermost window gets the first chance to
    // consume the message.
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        // Windows without an owning object are skipped; a wrapper would have no override to call.
        if (CWnd* w = FromHandlePermanent(h))
            if (w->PreTranslateMessage(pMsg))
                return TRUE;
        // Tested after the call, so the stop window itself still gets its turn.
        if (h == hWndStop)
            break;
    }
    return FALSE;
}

void CWnd::OnNcDestroy() {
    // The application's main window going away ends the program's message loop.
    CWinApp* app = AfxGetApp();
    // The pointer is cleared before the quit message is posted, so the application doesn't keep a
    // pointer to an object about to lose its window.
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        AfxPostQuitMessage(0);
    }
    // The order matters: Default needs the handle and earlier procedure, Detach then drops the
    // handle, and PostNcDestroy comes last because it may delete the object.
    Default();
    Detach();
    PostNcDestroy();
}

// --- Styles -------------------------------------------------------------------------------------

DWORD CWnd::GetStyle() const {
    return DWORD(::GetWindowLongPtrW(m_hWnd, GWL_STYLE));
}
DWORD CWnd::GetExStyle() const {
    return DWORD(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
}

namespace mfc_wnd_detail {
// Changes style bits and reports whether anything changed; FALSE also means the requested bits
// were already in place.
BOOL ModifyLong(HWND h, int index, DWORD remove, DWORD add, UINT flags) {
    const DWORD style = DWORD(::GetWindowLongPtrW(h, index));
    // Bits are removed first, so one named in both masks ends up set: 5 with 4 removed and 2 added
    // gives 3.
    const DWORD changed = (style & ~remove) | add;
    if (changed == style)
        return FALSE;
    ::SetWindowLongPtrW(h, index, LONG_PTR(LONG(changed)));
    // Frame styles are cached by the window manager, so a caller changing them passes
    // SWP_FRAMECHANGED here. Size, position and z-order stay untouched.
    if (flags)
        ::SetWindowPos(h, nullptr, 0, 0, 0, 0,
                       SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    return TRUE;
}
}  // namespace mfc_wnd_detail

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyLong(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}
BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyLong(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}
BOOL CWnd::ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyLong(hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}
BOOL CWnd::ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyLong(hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

// --- Geometry and state -------------------------------------------------------------------------

BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}
BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    // A null pWndInsertAfter equals HWND_TOP and raises the window, unless nFlags contains
    // SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy,
                          nFlags);
}
void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}
// Takes edges rather than a size; r must not be null.
void CWnd::MoveWindow(LPCRECT r, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, bRepaint);
}
void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}
void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}
void CWnd::ClientToScreen(LPPOINT p) const {
    ::ClientToScreen(m_hWnd, p);
}
// A RECT is laid out as two points, so each corner is converted in place.
void CWnd::ClientToScreen(LPRECT r) const {
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}
void CWnd::ScreenToClient(LPPOINT p) const {
    ::ScreenToClient(m_hWnd, p);
}
void CWnd::ScreenToClient(LPRECT r) const {
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT mine;
    ::GetWindowRect(m_hWnd, &mine);
    const int w = mine.right - mine.left, h = mine.bottom - mine.top;
    RECT area;
    // Children are positioned in the parent's client coordinates, other windows in screen
    // coordinates, hence the two paths.
    const bool child = (GetStyle() & WS_CHILD) != 0;
    HWND parent = child ? ::GetParent(m_hWnd) : nullptr;
    if (child && parent) {
        // Within the parent's client area, in its coordinates.
        ::GetClientRect(parent, &area);
        ::MoveWindow(m_hWnd, (area.right - w) / 2, (area.bottom - h) / 2, w, h, TRUE);
        return;
    }
    // An explicit pAlternateOwner takes precedence over the window's real owner.
    HWND owner = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized owner gives no useful position, so the work area is used instead.
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &area);
    } else {
        // The full screen stands in if the work area can't be read.
        area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    }
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // An owner spanning 100 to 500 and a window 200 wide give 100 + (400 - 200) / 2 = 200.
    int x = area.left + (area.right - area.left - w) / 2;
    int y = area.top + (area.bottom - area.top - h) / 2;
    // Kept on the work area.
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    // The outer max wins for a window taller than the work area: height 1200 in 0 to 1040 gives at
    // most -160, raised to 0, so the top edge stays visible.
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}
BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}
CWnd* CWnd::GetParent() const {
    // As with the other lookups below, the result is the owning object, a temporary wrapper, or
    // null when there is no such window.
    return FromHandle(::GetParent(m_hWnd));
}
CWnd* CWnd::GetOwner() const {
    return FromHandle(::GetWindow(m_hWnd, GW_OWNER));
}
CWnd* CWnd::GetTopLevelParent() const {
    HWND h = m_hWnd;
    // Stops at the first window without WS_CHILD, which may be this one.
    while (h && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
        h = ::GetParent(h);
    return FromHandle(h);
}
CWnd* CWnd::GetWindow(UINT nCmd) const {
    return FromHandle(::GetWindow(m_hWnd, nCmd));
}
CWnd* CWnd::SetFocus() {
    // Returns the window that had the focus before, not this one.
    return FromHandle(::SetFocus(m_hWnd));
}
CWnd* CWnd::GetFocus() {
    return FromHandle(::GetFocus());
}
CWnd* CWnd::SetCapture() {
    return FromHandle(::SetCapture(m_hWnd));
}
CWnd* CWnd::GetCapture() {
    return FromHandle(::GetCapture());
}
BOOL CWnd::SetForegroundWindow() {
    return ::SetForegroundWindow(m_hWnd);
}
CWnd* CWnd::GetForegroundWindow() {
    return FromHandle(::GetForegroundWindow());
}
CWnd* CWnd::SetActiveWindow() {
    return FromHandle(::SetActiveWindow(m_hWnd));
}
CWnd* CWnd::GetActiveWindow() {
    return FromHandle(::GetActiveWindow());
}

// --- Texts, children and messages ---------------------------------------------------------------

void CWnd::SetWindowText(LPCTSTR lpszString) {
    ::SetWindowTextW(m_hWnd, lpszString);
}
int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
}
int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthW(m_hWnd);
}
CWnd* CWnd::GetDlgItem(int nID) const {
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}
int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}
int CWnd::SetDlgCtrlID(int nID) {
    // Returns the previous id.
    return int(::SetWindowLongPtrW(m_hWnd, GWLP_ID, nID));
}
void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
    ::SetDlgItemTextW(m_hWnd, nID, lpszString);
}
int CWnd::GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const {
    return int(::GetDlgItemTextW(m_hWnd, nID, lpStr, nMaxCount));
}
void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
}
UINT CWnd::GetDlgItemInt(int nID, BOOL* lpTrans, BOOL bSigned) const {
    // lpTrans, when given, tells a real 0 from text that could not be converted.
    return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
}
LRESULT CWnd::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessageW(m_hWnd, nID, message, wParam, lParam);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    // Returns after the message has been handled, whereas PostMessage only queues it.
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
    // Without a callback the timer arrives as WM_TIMER and so reaches OnTimer.
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}
BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return ::KillTimer(m_hWnd, nIDEvent);
}
int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
    CWinApp* app = AfxGetApp();
    // The application's name is the default caption, with a fixed word if there is no application
    // or no name.
    if (!lpszCaption)
        lpszCaption = app && app->m_pszAppName ? app->m_pszAppName : u"Error";
    return ::MessageBoxW(m_hWnd, lpszText, lpszCaption, nType);
}

// --- Painting -----------------------------------------------------------------------------------

CDC* CWnd::GetDC() {
    // Must be paired with ReleaseDC; the wrapper should not be kept beyond that.
    return CDC::FromHandle(::GetDC(m_hWnd));
}
CDC* CWnd::GetWindowDC() {
    return CDC::FromHandle(::GetWindowDC(m_hWnd));
}
int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC)
        return 0;
    // The handle is copied out first, so pDC need not be read once its wrapper has been forgotten.
    HDC dc = pDC->m_hDC;
    mfc_gdi_detail::ForgetTemporaryDC(dc);
    return ::ReleaseDC(m_hWnd, dc);
}
CDC* CWnd::BeginPaint(LPPAINTSTRUCT lpPaint) {
    return CDC::FromHandle(::BeginPaint(m_hWnd, lpPaint));
}
void CWnd::EndPaint(LPPAINTSTRUCT lpPaint) {
    // Forgotten before EndPaint, while the handle is still valid; the system may reuse its value
    // afterwards.
    mfc_gdi_detail::ForgetTemporaryDC(lpPaint->hdc);
    ::EndPaint(m_hWnd, lpPaint);
}
void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}
void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) {
    ::InvalidateRect(m_hWnd, lpRect, bErase);
}
void CWnd::ValidateRect(LPCRECT lpRect) {
    ::ValidateRect(m_hWnd, lpRect);
}
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    // Returns the icon used before, which the window doesn't destroy.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? 1 : 0, reinterpret_cast<LPARAM>(hIcon)));
}
HICON CWnd::GetIcon(BOOL bBigIcon) const {
    constexpr UINT kGetIcon = 0x007F;  // WM_GETICON
    return reinterpret_cast<HICON>(SendMessage(kGetIcon, bBigIcon ? 1 : 0, 0));
}
void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    // A null font selects the system font. The window doesn't copy the font, so it must outlive
    // its use there.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(AfxSafeHandle(pFont)), bRedraw);
}
CFont* CWnd::GetFont() const {
    // Null means the window uses the system font.
    return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT)));
}

BOOL CWnd::SetLayeredWindowAttributes(COLORREF crKey, BYTE bAlpha, DWORD dwFlags) {
    return ::SetLayeredWindowAttributes(m_hWnd, crKey, bAlpha, dwFlags);
}
BOOL CWnd::UpdateLayeredWindow(CDC* pDCDst, POINT* pptDst, SIZE* psize, CDC* pDCSrc, POINT* pptSrc,
                               COLORREF crKey, BLENDFUNCTION* pblend, DWORD dwFlags) {
    // Either context may be null and is then passed on as a null handle.
    return ::UpdateLayeredWindow(m_hWnd, AfxSafeHandle(pDCDst), pptDst, psize,
                                 AfxSafeHandle(pDCSrc), pptSrc, crKey, pblend, dwFlags);
}

// --- Default handlers ---------------------------------------------------------------------------

int CWnd::OnCreate(LPCREATESTRUCTW) {
    // This and the handlers below forward the original message from the stack, so changing the
    // arguments passed to a base handler has no effect. A result of -1 here makes window creation
    // fail.
    return int(Default());
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnClose() {
    // The system default destroys the window, so an override that skips this call keeps it open.
    Default();
}
void CWnd::OnPaint() {
    // The system default validates the update region; an override must do so itself, normally with
    // BeginPaint and EndPaint, or WM_PAINT keeps coming.
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*) {
    // Nonzero means the background has been erased.
    return BOOL(Default());
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnMove(int, int) {
    Default();
}
void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {
    Default();
}
void CWnd::OnActivateApp(BOOL, DWORD) {
    Default();
}
void CWnd::OnSetFocus(CWnd*) {
    Default();
}
void CWnd::OnKillFocus(CWnd*) {
    Default();
}
void CWnd::OnEnable(BOOL) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonDblClk(UINT, CPoint) {
    Default();
}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) {
    // The system default passes an unused wheel message up to the parent.
    return BOOL(Default());
}
void CWnd::OnMouseLeave() {
    Default();
}
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) {
    return int(Default());
}
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) {
    // The system default lets the parent set the cursor first; nonzero stops further processing.
    return BOOL(Default());
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysChar(UINT, UINT, UINT) {
    Default();
}
UINT CWnd::OnGetDlgCode() {
    // For a subclassed control this is the control's own answer about which keys it wants.
    return UINT(Default());
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    // Moving, sizing, minimizing and closing from the window menu happen in this default, so an
    // override must forward commands it doesn't handle.
    Default();
}
HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}
BOOL CWnd::OnQueryEndSession() {
    // Zero refuses the end of the session.
    return BOOL(Default());
}
void CWnd::OnEndSession(BOOL) {
    Default();
}
UINT CWnd::OnPowerBroadcast(UINT, LPARAM) {
    return UINT(Default());
}
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) {
    return BOOL(Default());
}
void CWnd::OnCaptureChanged(CWnd*) {
    Default();
}
LRESULT CWnd::OnNcHitTest(CPoint) {
    // The result is a hit-test code that decides how the system treats the mouse at that point.
    return Default();
}
void CWnd::OnNcLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnNcLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnNcMouseMove(UINT, CPoint) {
    Default();
}
int CWnd::OnSetText(LPCTSTR) {
    // The default procedure stores the text, so skipping this call leaves the window's text
    // unchanged.
    return int(Default());
}
