// The module's entry points: DllMain, registration and the class factory.
#include <atlcom.h>

#include "cplext/QVEffectPropPage.h"
#include "cplext/dialogs/EffectDialog.h"

// Exposes the property page as an in-process COM server: the exported functions forward to one
// static ATL module object, which DllMain first gives its instance handle and the runner for the
// effect dialogs.
#define QVCPLEXT_EXPORT extern "C" __attribute__((visibility("default")))

class CQVCplExtModule : public CAtlDllModuleT<CQVCplExtModule> {
public:
    DECLARE_LIBID(LIBID_QVCplExt)
    DECLARE_REGISTRY_APPID_RESOURCEID(IDR_QVCPLEXT_APPID, kQVCplExtAppId)
};
CQVCplExtModule _AtlModule;

OBJECT_ENTRY_AUTO(CLSID_QVEffectPropPage, CQVEffectPropPage)

QVCPLEXT_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        _AtlModule.m_hInstance = instance;
        SetEffectDialogRunner(RunEffectDialog);  // the settings button opens the dialogs
    }
    return _AtlModule.DllMain(reason, reserved);
}

QVCPLEXT_EXPORT HRESULT DllRegisterServer() {
    OutputDebugStringW(u"CplExt::: DllRegisterServer()...");
    // TRUE registers the type library along with the classes in the object map; unregistering
    // passes the same flag to remove both.
    return _AtlModule.DllRegisterServer(TRUE);
}

QVCPLEXT_EXPORT HRESULT DllUnregisterServer() {
    return _AtlModule.DllUnregisterServer(TRUE);
}

QVCPLEXT_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    return _AtlModule.DllGetClassObject(clsid, iid, out);
}

QVCPLEXT_EXPORT HRESULT DllCanUnloadNow() {
    // S_OK only while no objects or server locks are outstanding, otherwise S_FALSE.
    return _AtlModule.DllCanUnloadNow();
}
