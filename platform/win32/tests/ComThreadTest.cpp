/*
 * Checks, inside a simulated program, that COM initialization is counted per thread and that an
 * MFC worker thread receives its parameter and can initialize COM itself. The program's exit code
 * names the step that failed, with zero for success.
 */
#include <afxthread.h>
#include <objbase.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

class ComThreadTest : public Win32Test {};

TEST_F(ComThreadTest, WorkerThreadsRunTheirProcedureWithComOfTheirOwn) {
    HANDLE p = HxStartProgram(u"C:\\App\\App.exe", u"", []() -> DWORD {
        if (CoInitialize(nullptr) != S_OK || CoInitialize(nullptr) != S_FALSE)
            return 1;
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many changes nothing
        if (HxComInitCount() != 0)
            return 2;
        static int s_seen;
        s_seen = -1;
        CWinThread* t = AfxBeginThread(
            [](LPVOID p) -> UINT {
                s_seen = CoInitialize(nullptr) == S_OK ? *static_cast<int*>(p) : -2;
                CoUninitialize();
                return 0;
            },
            new int(7), THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
        if (!t)
            return 3;
        // Must be set while the thread is still suspended. With automatic deletion the object
        // could be gone before its handle and parameter are used below.
        t->m_bAutoDelete = FALSE;
        ResumeThread(t->m_hThread);
        WaitForSingleObject(t->m_hThread, INFINITE);
        delete static_cast<int*>(t->m_pThreadParams);
        delete t;
        return s_seen == 7 ? 0 : 4;
    });
    ASSERT_NE(p, nullptr);
    WaitForSingleObject(p, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(p, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(p);
}

}  // namespace
