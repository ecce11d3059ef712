// COM's per-thread initialisation count and MFC's worker threads.
#include <afxthread.h>
#include <objbase.h>

namespace {
// Keeps COM's initialisation state for each thread and runs MFC worker threads. CoGetClassObject
// reads the count through HxComInitCount, so a thread's initialisation does not serve another
// thread. AfxBeginThread passes a CWinThread to AfxWorkerStart, which runs the procedure and may
// delete the object.
thread_local int t_comInitCount = 0;
thread_local DWORD t_comModel = 0;  // the COINIT_ model bits of the thread's first call

DWORD AfxWorkerStart(LPVOID parameter) {
    auto* thread = static_cast<CWinThread*>(parameter);
    const UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete)
        delete thread;
    return code;
}
}  // namespace

HRESULT CoInitialize(LPVOID) {
    return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    const DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    // A refused call leaves the count alone, so it must not be paired with CoUninitialize.
    if (t_comInitCount > 0 && model != t_comModel)
        return RPC_E_CHANGED_MODE;
    if (t_comInitCount == 0)
        t_comModel = model;
    // The first call gives S_OK and later ones S_FALSE; both count and need their own
    // CoUninitialize.
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_comInitCount > 0)
        --t_comInitCount;
}

int HxComInitCount() {
    return t_comInitCount;
}

CWinThread::~CWinThread() {
    if (m_hThread)
        CloseHandle(m_hThread);
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    if (!pfnThreadProc)
        return nullptr;
    auto* thread = new CWinThread;
    thread->m_pfnThreadProc = pfnThreadProc;
    thread->m_pThreadParams = pParam;
    // Started suspended so that the object is complete before the thread can delete it.
    thread->m_hThread = CreateThread(lpSecurityAttrs, nStackSize, AfxWorkerStart, thread,
                                     CREATE_SUSPENDED, &thread->m_nThreadID);
    if (!thread->m_hThread) {
        delete thread;
        return nullptr;
    }
    if (nPriority != THREAD_PRIORITY_NORMAL)
        SetThreadPriority(thread->m_hThread, nPriority);
    if (!(dwCreateFlags & CREATE_SUSPENDED))
        ResumeThread(thread->m_hThread);
    // With m_bAutoDelete set, a running thread may already have deleted this object. Callers that
    // keep the pointer can create the thread suspended and clear the flag before resuming it.
    return thread;
}
