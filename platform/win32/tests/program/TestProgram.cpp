// A program image the process tests start by its file name. It waits for the tests' "Go"
// event, then answers in its exit code what it was given: its own start count (one per
// process: each has its own globals), whether its instance is its main module, the show
// command and the length of its arguments.
#include <windows.h>

namespace {
int g_starts = 0;
}

extern "C" __attribute__((visibility("default"))) int wWinMain(HINSTANCE instance,
                                                                HINSTANCE previous,
                                                                LPWSTR arguments, int show) {
    ++g_starts;
    if (HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, u"HxTestProgramGo")) {
        WaitForSingleObject(go, INFINITE);
        CloseHandle(go);
    }
    const bool main = instance == GetModuleHandleW(nullptr) && !previous;
    return g_starts + (main ? 10 : 0) + 100 * show + 10000 * lstrlenW(arguments);
}
