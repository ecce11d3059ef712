// The scripted configuration library as a module: its exports forward to the shared fake state.
#include "platform/vendor/fake/FakeVendor.h"

namespace vf = hx::vendorfake;

// C linkage keeps the names unmangled, so they can be looked up by their plain text; default
// visibility exports them even from a build that hides symbols.
#define HX_EXPORT extern "C" __attribute__((visibility("default")))

// Only process attach and detach are passed on, so thread notifications don't disturb the count of
// loaded modules.
HX_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
        vf::ModuleEvent("Cfglink", reason == DLL_PROCESS_ATTACH);
    return TRUE;
}
// Returns 1 for a name the test has put in the hidden set, so that a lookup can treat that export
// as absent.
HX_EXPORT int HxExportHidden(const char* name) {
    return vf::IsHidden(name);
}
HX_EXPORT int ConfLibInit() {
    return vf::ConfLibInit();
}
HX_EXPORT int ConfLibInitWithGUID(GUID g) {
    return vf::ConfLibInitWithGUID(g);
}
HX_EXPORT int GetDeviceById(int l, int i, DeviceIdentity* d) {
    return vf::GetDeviceById(l, i, d);
}
// The identity goes by value and the buffers by pointer to pointer, so the fake sees exactly what
// the program passed.
HX_EXPORT int PropertyControl(DeviceIdentity d, const WCHAR* n, BYTE** v, BYTE** a, BYTE s) {
    return vf::PropertyControl(d, n, v, a, s);
}
HX_EXPORT int RegisterCallbackFunction(PFN_CFGLINK_EVENT f, void* r) {
    return vf::RegisterCallbackFunction(f, r);
}
HX_EXPORT int GetDeviceCount(int l, ULONG* c) {
    return vf::GetDeviceCount(l, c);
}
HX_EXPORT int CreateDeviceList() {
    return vf::CreateDeviceList();
}
HX_EXPORT int PlayTestSound(const WCHAR* p, ULONG m, DeviceIdentity d) {
    return vf::PlayTestSound(p, m, d);
}
HX_EXPORT int StopTestSound() {
    return vf::StopTestSound();
}
HX_EXPORT int CloseTestSound() {
    return vf::CloseTestSound();
}
HX_EXPORT int ShowAsioPanel(GUID g) {
    return vf::ShowAsioPanel(g);
}
HX_EXPORT int StopListen2Device(DeviceIdentity d) {
    return vf::StopListen2Device(d);
}
HX_EXPORT int RunListen2Device(DeviceIdentity d) {
    return vf::RunListen2Device(d);
}
HX_EXPORT void ConfLibUnInit() {
    vf::ConfLibUnInit();
}
