// MFC's dialogs: the dialog object takes over the window the dialog manager makes from the
// resource module's template; DoModal runs the framework's own modal loop (messages through
// the PreTranslateMessage chain, the owner disabled) until EndDialog.
#include <afxwin.h>

#include "platform/win32/user32/DialogTemplate.h"
#include "platform/win32/Win32Internal.h"

// The creation hook that CreateFrom installs, with the dialog as its context.
void AfxAttachCreatedWindow(HWND hWnd, void* context);

namespace mfc_dialog_detail {

// The dialog procedure of framework dialogs: WM_INITDIALOG reaches OnInitDialog; every other
// message has been through the dialog object's map before it gets here.
INT_PTR AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    // FALSE leaves the message to the dialog manager's default handling.
    if (message != WM_INITDIALOG)
        return FALSE;
    // The lookup works during creation because the hook set in CreateFrom ties the window to its
    // object before WM_INITDIALOG arrives. With no dialog object, TRUE lets the dialog manager set
    // the first focus.
    CDialog* dialog = DYNAMIC_DOWNCAST(CDialog, CWnd::FromHandlePermanent(hWnd));
    return dialog ? dialog->OnInitDialog() : TRUE;
}

// Takes a string or a MAKEINTRESOURCE id. The result points into the module's resource data and
// must not be freed by the caller; null means there is no such dialog.
LPCDLGTEMPLATE FindTemplate(LPCTSTR name) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC r = ::FindResourceW(module, name, RT_DIALOG);
    if (!r)
        return nullptr;
    return static_cast<LPCDLGTEMPLATE>(::LockResource(::LoadResource(module, r)));
}

}  // namespace mfc_dialog_detail

using namespace mfc_dialog_detail;

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate),
      m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)),
      m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    // The window is destroyed only if the handle map still names this object as its owner.
    if (m_hWnd && CWnd::FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
}

BOOL CDialog::CreateFrom(LPCDLGTEMPLATE lpTemplate, HWND hWndParent) {
    // One object holds one window at a time, so a second creation fails until the first window is
    // gone.
    if (!lpTemplate || m_hWnd)
        return FALSE;
    // Must come right before the creation call: WM_INITDIALOG is sent inside it, and OnInitDialog
    // already needs m_hWnd.
    hx::win32::SetWindowCreationHook(&AfxAttachCreatedWindow, this);
    HWND h = ::CreateDialogIndirectParamW(AfxGetResourceHandle(), lpTemplate, hWndParent,
                                          &AfxDlgProc, 0);
    // Cleared at once, so that windows created later are not tied to this dialog.
    hx::win32::SetWindowCreationHook(nullptr, nullptr);
    if (!h) {
        // Drops a handle that the hook may have attached before the creation failed.
        Detach();
        return FALSE;
    }
    // FALSE also if the window was detached again during its own initialization.
    return m_hWnd == h;
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd) {
    m_lpszTemplateName = lpszTemplateName;
    // A null parent keeps the one given to the constructor.
    if (pParentWnd)
        m_pParentWnd = pParentWnd;
    return CreateFrom(FindTemplate(lpszTemplateName), AfxSafeHandle(m_pParentWnd));
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDHelp = nIDTemplate;
    return Create(MAKEINTRESOURCEW(nIDTemplate), pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    // With no resource name, OnInitDialog passes null on to ExecuteDlgInit.
    m_lpszTemplateName = nullptr;
    if (pParentWnd)
        m_pParentWnd = pParentWnd;
    return CreateFrom(lpDialogTemplate, AfxSafeHandle(m_pParentWnd));
}

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd) {
    // Only the pointer is stored, so the template must stay valid until DoModal has used it.
    m_lpDialogTemplate = lpDialogTemplate;
    m_lpszTemplateName = nullptr;
    m_pParentWnd = pParentWnd;
    return lpDialogTemplate != nullptr;
}

INT_PTR CDialog::DoModal() {
    LPCDLGTEMPLATE tmpl =
        m_lpszTemplateName ? FindTemplate(m_lpszTemplateName) : m_lpDialogTemplate;
    if (!tmpl)
        return -1;
    // The owner: the parent given, else the main window, as a top-level window.
    HWND owner = m_pParentWnd ? AfxSafeHandle(m_pParentWnd) : nullptr;
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this)
            owner = AfxSafeHandle(main);
    }
    // For a view inside a frame, the view has WS_CHILD and the walk stops at the frame. Disabling
    // just the child would leave the rest of the frame open to input.
    while (owner && (::GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD))
        owner = ::GetParent(owner);
    // An owner that was already disabled, say by an outer modal dialog, is not enabled again by
    // this one.
    const bool disableOwner = owner && ::IsWindowEnabled(owner);
    if (disableOwner)
        ::EnableWindow(owner, FALSE);

    // Stays -1 if creation fails or the loop ends without EndDialog.
    m_nModalResult = -1;
    // Set before CreateFrom because OnInitDialog may already call EndDialog; the flag is then
    // FALSE and the dialog is neither shown nor run.
    m_bContinueModal = TRUE;
    if (CreateFrom(tmpl, owner) && m_bContinueModal) {
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        ::UpdateWindow(m_hWnd);
        while (m_bContinueModal && m_hWnd) {
            MSG m;
            const BOOL got = ::GetMessageW(&m, nullptr, 0, 0);
            if (got == 0) {
                // WM_QUIT ends the dialog and is posted again for the loop outside.
                ::PostQuitMessage(int(m.wParam));
                break;
            }
            if (got < 0)
                break;
            // The chain leads to CDialog::PreTranslateMessage, which is where Tab, Return and
            // Escape get their dialog meaning.
            if (!AfxPreTranslateMessage(&m)) {
                ::TranslateMessage(&m);
                ::DispatchMessageW(&m);
            }
        }
    }
    // The order from here matters: hide the dialog, enable the owner, activate it, then destroy
    // the dialog. If the window went while its owner was still disabled, the system could activate
    // some other program's window.
    m_bContinueModal = FALSE;
    if (m_hWnd)
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    if (disableOwner)
        ::EnableWindow(owner, TRUE);
    if (owner && ::IsWindow(owner))
        ::SetActiveWindow(owner);
    if (m_hWnd)
        DestroyWindow();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    // The loop tests the flag only between messages and may be blocked in GetMessageW, so it needs
    // a message to notice the change. A modeless dialog has the flag clear and skips this.
    if (m_bContinueModal) {
        m_bContinueModal = FALSE;
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
    }
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnInitDialog() {
    // A failed control initialization ends DoModal with -1.
    if (!ExecuteDlgInit(m_lpszTemplateName)) {
        EndDialog(-1);
        return FALSE;
    }
    // Copies the members into the controls; OnOK makes the opposite trip with TRUE.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::ExecuteDlgInit(LPCTSTR lpszResourceName) {
    return hx::win32::ExecuteDialogInit(m_hWnd, AfxGetResourceHandle(), lpszResourceName);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // The dialog keys (Tab, Return, Escape) of the dialog and its controls.
    if (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST && m_hWnd &&
        ::IsDialogMessageW(m_hWnd, pMsg))
        return TRUE;
    return FALSE;
}

void CDialog::OnOK() {
    // If an entry fails validation the dialog stays open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    // No UpdateData here, so the members keep the values they had before.
    EndDialog(IDCANCEL);
}

void CDialog::MapDialogRect(LPRECT lpRect) const {
    ::MapDialogRect(m_hWnd, lpRect);
}
// With lParam 0, wParam 0 moves the focus to the next control and 1 to the previous one.
// GotoDlgCtrl passes lParam 1, which makes wParam the handle of the control itself.
void CDialog::NextDlgCtrl() const {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 0, 0);
}
void CDialog::PrevDlgCtrl() const {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, 1, 0);
}
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(AfxSafeHandle(pWndCtrl)), 1);
}
void CDialog::SetDefID(UINT nID) {
    ::SendMessageW(m_hWnd, DM_SETDEFID, nID, 0);
}
DWORD CDialog::GetDefID() const {
    // The low word is the control id; the high word is DC_HASDEFID when there is a default button.
    return DWORD(::SendMessageW(m_hWnd, DM_GETDEFID, 0, 0));
}
