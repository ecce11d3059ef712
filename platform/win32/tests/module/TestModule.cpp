// A module of the project as a program loads it: DllMain and two exports.
#include <windows.h>

namespace {
int g_attached = 0;
int g_detached = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        ++g_attached;
    else if (reason == DLL_PROCESS_DETACH)
        ++g_detached;
    return TRUE;
}

__attribute__((visibility("default"))) int HxTestAdd(int a, int b) { return a + b; }

// Attaches and detaches seen while this copy of the module is loaded.
__attribute__((visibility("default"))) int HxTestAttachCount(int* detached) {
    if (detached)
        *detached = g_detached;
    return g_attached;
}

}  // extern "C"
