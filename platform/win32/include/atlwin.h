// ATL's windows and dialogs: message maps with a handled flag, and modal dialogs from the
// module's templates (CDialogImpl; CAxDialogImpl, whose base map applies the template's DLGINIT
// data on WM_INITDIALOG).
#pragma once

#include <atlbase.h>
#include <windows.h>

// Sends the DLGINIT data of the template `templateName` in `instance` to the dialog's controls;
// TRUE when there is none or all of it was sent.
BOOL AtlExecuteDialogInit(HWND dialog, HINSTANCE instance, LPCWSTR templateName);

#define BEGIN_MSG_MAP(theClass)                                                                \
public:                                                                                        \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                              DWORD dwMsgMapID = 0) override {                                 \
        BOOL bHandled = TRUE;                                                                  \
        (void)hWnd;                                                                            \
        (void)dwMsgMapID;                                                                      \
        (void)bHandled;
#define MESSAGE_HANDLER(msg, func)                           \
    if (uMsg == msg) {                                       \
        bHandled = TRUE;                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);      \
        if (bHandled)                                        \
            return TRUE;                                     \
    }
#define COMMAND_ID_HANDLER(id, func)                                                             \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == id) {                                            \
        bHandled = TRUE;                                                                         \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
        if (bHandled)                                                                            \
            return TRUE;                                                                         \
    }
#define COMMAND_HANDLER(id, code, func)                                                          \
    if (uMsg == WM_COMMAND && LOWORD(wParam) == id && HIWORD(wParam) == code) {                  \
        bHandled = TRUE;                                                                         \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
        if (bHandled)                                                                            \
            return TRUE;                                                                         \
    }
#define NOTIFY_HANDLER(id, cd, func)                                                             \
    if (uMsg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->idFrom == UINT_PTR(id) &&         \
        reinterpret_cast<NMHDR*>(lParam)->code == UINT(cd)) {                                    \
        bHandled = TRUE;                                                                         \
        lResult = func(int(id), reinterpret_cast<NMHDR*>(lParam), bHandled);                     \
        if (bHandled)                                                                            \
            return TRUE;                                                                         \
    }
// The rest of the messages go to the base class's map.
#define CHAIN_MSG_MAP(theChainClass)                                                       \
    if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) \
        return TRUE;
#define END_MSG_MAP() \
    return FALSE;     \
    }

class CWindow {
public:
    HWND m_hWnd = nullptr;
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        HWND c = GetDlgItem(id);
        return c ? ::SendMessageW(c, msg, wp, lp) : 0;
    }
    operator HWND() const { return m_hWnd; }
};

// The message maps' interface: the first virtual of every ATL window and dialog class.
class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam,
                                      LRESULT& lResult, DWORD dwMsgMapID) = 0;
};

// A dialog class's binding to its window: the object the dialog procedure hands each message
// to, kept in the dialog's DWLP_USER slot from WM_INITDIALOG to WM_NCDESTROY.
struct _AtlDialogThunk {
    void* pThis = nullptr;
    DLGPROC proc = nullptr;
};

// A modal dialog of template T::IDD in the module's resources (the program's when no ATL module
// has an instance). The class's message map (ProcessWindowMessage) sees every message; what it
// handles is answered as a dialog procedure answers (DWLP_MSGRESULT). Virtual operations, in
// order: ProcessWindowMessage, the destructor, GetDialogProc, OnFinalMessage.
template <class T, class TBase = CWindow>
class CDialogImplBaseT : public TBase, public CMessageMap {
public:
    virtual ~CDialogImplBaseT() = default;
    // The procedure the dialog runs on once WM_INITDIALOG has bound it to the object.
    virtual DLGPROC GetDialogProc() { return DialogProc; }
    // Called after WM_NCDESTROY, when the object no longer has a window.
    virtual void OnFinalMessage(HWND) {}

    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
        m_initParam = dwInitParam;
        HINSTANCE instance = _pAtlModule && _pAtlModule->m_hInstance ? _pAtlModule->m_hInstance
                                                                     : ::GetModuleHandleW(nullptr);
        m_instance = instance;
        m_bModal = true;
        const INT_PTR result = ::DialogBoxParamW(instance, reinterpret_cast<LPCWSTR>(ULONG_PTR(T::IDD)),
                                                 hWndParent, StartDialogProc, reinterpret_cast<LPARAM>(this));
        m_bModal = false;
        return result;
    }
    BOOL EndDialog(INT_PTR nRetCode) { return ::EndDialog(this->m_hWnd, nRetCode); }

    _AtlDialogThunk m_thunk;
    bool m_bModal = false;

protected:
    LPARAM m_initParam = 0;
    HINSTANCE m_instance = nullptr;
    const MSG* m_pCurrentMsg = nullptr;

    static INT_PTR StartDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg != WM_INITDIALOG) {
            // Before WM_INITDIALOG only the creation's messages come, which the class never sees.
            auto* thunk = reinterpret_cast<_AtlDialogThunk*>(::GetWindowLongPtrW(h, DWLP_USER));
            return thunk && thunk->proc ? thunk->proc(h, msg, wp, lp) : FALSE;
        }
        auto* self = reinterpret_cast<CDialogImplBaseT*>(lp);
        self->m_hWnd = h;
        self->m_thunk.pThis = self;
        self->m_thunk.proc = self->GetDialogProc();
        ::SetWindowLongPtrW(h, DWLP_USER, reinterpret_cast<LONG_PTR>(&self->m_thunk));
        // From here on the dialog manager calls the class's procedure directly.
        ::SetWindowLongPtrW(h, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(self->m_thunk.proc));
        return self->m_thunk.proc(h, msg, wp, self->m_initParam);
    }
    static INT_PTR DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        auto* thunk = reinterpret_cast<_AtlDialogThunk*>(::GetWindowLongPtrW(h, DWLP_USER));
        if (!thunk || !thunk->pThis)
            return FALSE;
        auto* self = static_cast<CDialogImplBaseT*>(thunk->pThis);
        MSG current{h, msg, wp, lp, 0, {0, 0}};
        const MSG* previous = self->m_pCurrentMsg;
        self->m_pCurrentMsg = &current;
        LRESULT result = 0;
        const BOOL handled = self->ProcessWindowMessage(h, msg, wp, lp, result, 0);
        self->m_pCurrentMsg = previous;
        if (msg == WM_NCDESTROY) {
            ::SetWindowLongPtrW(h, DWLP_USER, 0);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(h);
            return FALSE;
        }
        if (!handled)
            return FALSE;
        switch (msg) {
            case WM_INITDIALOG:
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_QUERYDRAGICON:
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSCROLLBAR:
            case WM_CTLCOLORSTATIC:
                return INT_PTR(result);  // answered in the procedure's own result
        }
        ::SetWindowLongPtrW(h, DWLP_MSGRESULT, result);
        return TRUE;
    }
};

template <class T, class TBase = CWindow>
class CDialogImpl : public CDialogImplBaseT<T, TBase> {};

// A dialog that hosts controls: its base map's WM_INITDIALOG entry fills the controls from
// the template's DLGINIT data (ExecuteDlgInit) and leaves the message unhandled, so a class
// map that chains to it after its own entries gets the data applied unless it handles
// WM_INITDIALOG itself (and then runs ExecuteDlgInit where it wants it). CreateActiveXControls
// follows the virtual operations of CDialogImplBaseT.
template <class T, class TBase = CWindow>
class CAxDialogImpl : public CDialogImplBaseT<T, TBase> {
public:
    // Creates the template's hosted controls; the templates here host none.
    virtual HRESULT CreateActiveXControls(UINT nID) {
        (void)nID;
        return S_OK;
    }
    // The DLGINIT data of template nID, then its hosted controls; FALSE when the data is bad.
    BOOL ExecuteDlgInit(int nID) {
        HINSTANCE instance = this->m_instance ? this->m_instance : ::GetModuleHandleW(nullptr);
        if (!AtlExecuteDialogInit(this->m_hWnd, instance, reinterpret_cast<LPCWSTR>(ULONG_PTR(nID))))
            return FALSE;
        return SUCCEEDED(CreateActiveXControls(UINT(nID))) ? TRUE : FALSE;
    }

    BEGIN_MSG_MAP(CAxDialogImpl)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        ExecuteDlgInit(T::IDD);
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        bHandled = FALSE;
        return 1;
    }
};
