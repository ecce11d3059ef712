// MFC's application object and thread objects: the program's start (InitInstance, then Run or
// ExitInstance), the message loop that offers every message to the PreTranslateMessage chain,
// and the framework's globals (the application, the main window, the resource module).
#include <afxwin.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/Win32Internal.h"

namespace mfc_app_detail {

// One application object per program of the simulated computer, in construction order; a
// thread of no program that has one sees the first.
struct AppTable {
    // Held for each read or change of apps, since the table is shared by the programs' threads.
    std::mutex lock;
    // The process id is the one current at construction. The pointers are not owned: ~CWinApp
    // takes its own entry out.
    std::vector<std::pair<DWORD, CWinApp*>> apps;
};
// The table is made on first use and never freed, so application objects with static storage can
// register and unregister whatever the order of static construction and destruction.
AppTable& Apps() {
    static auto* t = new AppTable;
    return *t;
}
// The thread object of the calling thread (the application's thread once it runs).
thread_local CWinThread* t_thread = nullptr;

// The module set by AfxSetResourceHandle, with the process that set it. Other processes ignore it
// and use their instance handle.
struct ResourceModule {
    std::mutex lock;
    DWORD processId = 0;
    HINSTANCE module = nullptr;
};
ResourceModule& Resources() {
    static auto* r = new ResourceModule;
    return *r;
}

}  // namespace mfc_app_detail

using namespace mfc_app_detail;

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BOOL CWinThread::InitInstance() {
    // FALSE makes AfxWinMain skip Run; CWinApp overrides this with TRUE.
    return FALSE;
}

int CWinThread::ExitInstance() {
    // After the loop m_msgCur holds WM_QUIT, whose wParam is the code given to PostQuitMessage.
    return int(m_msgCur.wParam);
}

BOOL CWinThread::PumpMessage() {
    if (!::GetMessageW(&m_msgCur, nullptr, 0, 0))
        return FALSE;  // WM_QUIT
    // A TRUE from the chain means the message is used up, so it must not be translated or
    // dispatched as well.
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

// FALSE says there is no more idle work, which lets Run go on to wait in PumpMessage.
BOOL CWinThread::OnIdle(LONG) {
    return FALSE;
}

int CWinThread::Run() {
    LONG idle = 0;
    for (;;) {
        MSG peek;
        // While the queue is empty OnIdle gets 0, 1, 2 and so on until it returns FALSE;
        // PumpMessage then blocks. PM_NOREMOVE leaves a message that has arrived for PumpMessage
        // to fetch.
        while (!::PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle++)) {
        }
        if (!PumpMessage())
            return ExitInstance();
        // A message was handled, so the next idle period counts from 0 again.
        idle = 0;
    }
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    // From the message's window up through its parents to the main window; a window outside
    // the main window's tree is then offered to the main window itself.
    CWnd* main = GetMainWnd();
    if (CWnd::WalkPreTranslateTree(AfxSafeHandle(main), pMsg))
        return TRUE;
    if (main && main->m_hWnd && pMsg->hwnd) {
        // For a key in a separate popup the top-level parent is the popup, not the main window, so
        // the walk above did not pass the main window. It is asked here, provided its handle still
        // maps to a framework object.
        CWnd* top = CWnd::FromHandle(pMsg->hwnd)->GetTopLevelParent();
        if (top && top->m_hWnd != main->m_hWnd && CWnd::FromHandlePermanent(main->m_hWnd))
            return main->PreTranslateMessage(pMsg);
    }
    return FALSE;
}

CWnd* CWinThread::GetMainWnd() {
    return m_pMainWnd;
}

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_pszAppName(lpszAppName) {
    // Registering here lets AfxGetApp find a static application object before AfxWinMain runs.
    std::lock_guard hold(Apps().lock);
    Apps().apps.emplace_back(::GetCurrentProcessId(), this);
}

CWinApp::~CWinApp() {
    {
        std::lock_guard hold(Apps().lock);
        auto& apps = Apps().apps;
        // Matches by pointer and not by process id, so the entry goes whichever process is current
        // at destruction.
        apps.erase(std::remove_if(apps.begin(), apps.end(),
                                  [this](const auto& e) { return e.second == this; }),
                   apps.end());
    }
    // Clears only the calling thread's pointer, which AfxGetThread would otherwise still return.
    if (t_thread == this)
        t_thread = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return int(m_msgCur.wParam);
}

int CWinApp::Run() {
    // The loop is still entered; it ends with exit code 0 when it reaches the WM_QUIT posted here.
    if (!m_pMainWnd)
        AfxPostQuitMessage(0);  // nothing to run for
    return CWinThread::Run();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}
HICON CWinApp::LoadIcon(LPCTSTR lpszResourceName) const {
    return ::LoadIconW(AfxGetResourceHandle(), lpszResourceName);
}
HICON CWinApp::LoadStandardIcon(LPCTSTR lpszIconName) const {
    // The predefined system icons are looked up with a null module, not in the program's
    // resources.
    return ::LoadIconW(nullptr, lpszIconName);
}
HCURSOR CWinApp::LoadCursor(UINT nIDResource) const {
    return ::LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}
HCURSOR CWinApp::LoadCursor(LPCTSTR lpszResourceName) const {
    return ::LoadCursorW(AfxGetResourceHandle(), lpszResourceName);
}
HCURSOR CWinApp::LoadStandardCursor(LPCTSTR lpszCursorName) const {
    return ::LoadCursorW(nullptr, lpszCursorName);
}

int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
    CWnd* main = AfxGetMainWnd();
    HWND owner = main ? AfxSafeHandle(main) : nullptr;
    // A hidden owner is dropped and the box is shown without one.
    if (owner && !::IsWindowVisible(owner))
        owner = nullptr;
    return ::MessageBoxW(owner, lpszPrompt, m_pszAppName ? m_pszAppName : u"", nType);
}

// --- Globals ------------------------------------------------------------------------------------

CWinApp* AfxGetApp() {
    std::lock_guard hold(Apps().lock);
    const auto& apps = Apps().apps;
    if (apps.empty())
        return nullptr;
    const DWORD process = ::GetCurrentProcessId();
    // With entries (4, A) and (7, B), process 7 gets B, while process 9, which has no entry, gets
    // A.
    for (const auto& e : apps) {
        if (e.first == process)
            return e.second;
    }
    return apps.front().second;
}

LPCTSTR AfxGetAppName() {
    CWinApp* app = AfxGetApp();
    return app && app->m_pszAppName ? app->m_pszAppName : u"";
}

CWinThread* AfxGetThread() {
    // Outside AfxWinMain t_thread is null, and the application object stands in as the thread
    // object.
    return t_thread ? t_thread : AfxGetApp();
}

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    CWinApp* app = AfxGetApp();
    // m_hInstance is filled in by AfxWinMain; until then the module of the running program is
    // used.
    return app && app->m_hInstance ? app->m_hInstance : ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() {
    {
        // The lock is let go before AfxGetInstanceHandle takes the application table's lock, so
        // the two are not held together here.
        std::lock_guard hold(Resources().lock);
        if (Resources().module && Resources().processId == ::GetCurrentProcessId())
            return Resources().module;
    }
    return AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
    std::lock_guard hold(Resources().lock);
    // A null module makes AfxGetResourceHandle fall back to the instance handle.
    Resources().module = hInstResource;
    Resources().processId = ::GetCurrentProcessId();
}

void AfxEnableControlContainer() {}

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
    if (CWinApp* app = AfxGetApp())
        return app->DoMessageBox(lpszText, nType, nIDHelp);
    return ::MessageBoxW(nullptr, lpszText, u"", nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    WCHAR text[1024];
    // A missing string gives a box with empty text. The buffer holds up to 1023 characters and the
    // terminator.
    if (::LoadStringW(AfxGetResourceHandle(), nIDPrompt, text, 1024) <= 0)
        text[0] = 0;
    // A help id of -1 stands for "none given", and the prompt's own id takes its place.
    return AfxMessageBox(text, nType, nIDHelp == UINT(-1) ? nIDPrompt : nIDHelp);
}

void AfxPostQuitMessage(int nExitCode) {
    ::PostQuitMessage(nExitCode);
}

BOOL AfxPreTranslateMessage(MSG* pMsg) {
    if (CWinThread* thread = AfxGetThread())
        return thread->PreTranslateMessage(pMsg);
    return CWnd::WalkPreTranslateTree(nullptr, pMsg);
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPTSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // These fields are set before InitInstance, which may read them.
    app->m_hInstance = hInstance ? hInstance : ::GetModuleHandleW(nullptr);
    app->m_lpCmdLine = lpCmdLine;
    app->m_nCmdShow = nCmdShow;
    app->m_nThreadID = ::GetCurrentThreadId();
    // Kept so that the thread gets its former object back when this program ends.
    CWinThread* saved = t_thread;
    t_thread = app;
    int code;
    if (!app->InitInstance()) {
        // A window made before InitInstance failed is destroyed here, because no loop will run to
        // close it.
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        code = app->ExitInstance();
    } else {
        // Run calls ExitInstance itself when the loop ends, so it is called directly only on the
        // failure path.
        code = app->Run();
    }
    t_thread = saved;
    return code;
}
