// The scripted headset-button library as a module: its exports forward to the shared fake state.
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

// C linkage keeps each name unmangled, so a lookup by plain name finds the export, and default
// visibility holds even in a build that hides symbols.
#define HX_EXPORT extern "C" __attribute__((visibility("default")))

HX_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Thread notices are ignored; the flag passed on is true for attach and false for detach.
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
        vf::ModuleEvent("QVHID", reason == DLL_PROCESS_ATTACH);
    return TRUE;
}
HX_EXPORT int HxExportHidden(const char* name) {
    return vf::IsHidden(name);
}
HX_EXPORT int StartDevice(PFN_QVHID_BUTTON_EVENT f, const WCHAR* v, const WCHAR* p) {
    return vf::StartDevice(f, v, p);
}
HX_EXPORT int GetCallBack(PFN_QVHID_BUTTON_STATE* s) {
    return vf::GetCallBack(s);
}
HX_EXPORT HRESULT GetButtonDescription(BYTE* b, ULONG* s) {
    return vf::GetButtonDescription(b, s);
}
HX_EXPORT int CloseDevice() {
    return vf::CloseDevice();
}
