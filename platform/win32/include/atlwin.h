// ATL's windows and dialogs: message maps with a handled flag, and modal dialogs from the
// module's templates (CDialogImpl; CAxDialogImpl also applies the template's DLGINIT data
// before WM_INITDIALOG reaches the map).
#pragma once

#include <atlbase.h>
#include <windows.h>

// Sends the DLGINIT data of the template `templateName` in `instance` to the dialog's controls;
// TRUE when there is none or all of it was sent.
BOOL AtlExecuteDialogInit(HWND dialog, HINSTANCE instance, LPCWSTR templateName);

#define BEGIN_MSG_MAP(theClass)                                                                \
public:                                                                                        \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult, \
                              DWORD dwMsgMapID = 0) {                                          \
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
#define END_MSG_MAP() \
    return FALSE;     \
    }

class CWindow {
public:
    HWND m_hWnd = nullptr;
    HWND GetDlgItem(int id) const {
        for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            if (int(::GetWindowLongPtrW(c, GWLP_ID)) == id)
                return c;
        return nullptr;
    }
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        HWND c = GetDlgItem(id);
        return c ? ::SendMessageW(c, msg, wp, lp) : 0;
    }
    operator HWND() const { return m_hWnd; }
};

// A modal dialog of template T::IDD in the module's resources (the program's when no ATL module
// has an instance). The class's message map sees every message; what it handles is answered
// as a dialog procedure answers (DWLP_MSGRESULT).
template <class T, bool kDialogInit = false>
class CDialogImplBaseT : public CWindow {
public:
    INT_PTR DoModal(HWND hWndParent = ::GetActiveWindow(), LPARAM dwInitParam = 0) {
        m_initParam = dwInitParam;
        HINSTANCE instance = _pAtlModule && _pAtlModule->m_hInstance ? _pAtlModule->m_hInstance
                                                                     : ::GetModuleHandleW(nullptr);
        m_instance = instance;
        return ::DialogBoxParamW(instance, reinterpret_cast<LPCWSTR>(ULONG_PTR(T::IDD)), hWndParent, StartDialogProc,
                                 reinterpret_cast<LPARAM>(this));
    }
    BOOL EndDialog(INT_PTR nRetCode) { return ::EndDialog(m_hWnd, nRetCode); }

protected:
    LPARAM m_initParam = 0;
    HINSTANCE m_instance = nullptr;

    static INT_PTR StartDialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_INITDIALOG) {
            auto* self = reinterpret_cast<CDialogImplBaseT*>(lp);
            self->m_hWnd = h;
            ::SetWindowLongPtrW(h, DWLP_USER, lp);
            if (kDialogInit &&
                !AtlExecuteDialogInit(h, self->m_instance, reinterpret_cast<LPCWSTR>(ULONG_PTR(T::IDD)))) {
                ::EndDialog(h, -1);
                return FALSE;
            }
            lp = self->m_initParam;
        }
        auto* self = reinterpret_cast<CDialogImplBaseT*>(::GetWindowLongPtrW(h, DWLP_USER));
        if (!self)
            return FALSE;
        LRESULT result = 0;
        const BOOL handled = static_cast<T*>(self)->ProcessWindowMessage(h, msg, wp, lp, result, 0);
        if (msg == WM_NCDESTROY)
            self->m_hWnd = nullptr;
        if (!handled)
            return FALSE;
        if (msg == WM_INITDIALOG)
            return INT_PTR(result);
        ::SetWindowLongPtrW(h, DWLP_MSGRESULT, result);
        return TRUE;
    }
};

template <class T>
class CDialogImpl : public CDialogImplBaseT<T, false> {};
template <class T>
class CAxDialogImpl : public CDialogImplBaseT<T, true> {};
