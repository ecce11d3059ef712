// Programs that load the configuration library and the headset-button library (Windows
// modules that take the system's calls from the program, whose symbols it exports) link this
// table, so that every system call the modules make is in the program even when the program
// itself never calls it.
#include <hidsdi.h>
#include <hxcoreaudio.h>
#include <hxportcls.h>
#include <objbase.h>
#include <setupapi.h>
#include <winreg.h>
#include <wdk/hxmachine.h>

namespace hx::vendor::host {

extern "C" __attribute__((visibility("default"), used)) const void* const kHxVendorHostCalls[] = {
    reinterpret_cast<const void*>(&SetupDiGetClassDevsW),
    reinterpret_cast<const void*>(&SetupDiEnumDeviceInterfaces),
    reinterpret_cast<const void*>(&SetupDiGetDeviceInterfaceDetailW),
    reinterpret_cast<const void*>(&SetupDiDestroyDeviceInfoList),
    reinterpret_cast<const void*>(&HxCreateFile),
    reinterpret_cast<const void*>(&HxCloseHandle),
    reinterpret_cast<const void*>(&HxDeviceIoControl),
    reinterpret_cast<const void*>(&HxCreateProcess),
    reinterpret_cast<const void*>(&HxDestroyProcess),
    reinterpret_cast<const void*>(&HxCreateEvent),
    reinterpret_cast<const void*>(&HxSetEvent),
    reinterpret_cast<const void*>(&HxWaitForEvent),
    reinterpret_cast<const void*>(&HxWatchDeviceInterfaces),
    reinterpret_cast<const void*>(&HxUnwatchDeviceInterfaces),
    reinterpret_cast<const void*>(&HxActiveDeviceInterfaces),
    reinterpret_cast<const void*>(&HxMachineGeneration),
    reinterpret_cast<const void*>(&HxAudioEndpointsSettle),
    reinterpret_cast<const void*>(&HxSetDefaultAudioEndpoint),
    reinterpret_cast<const void*>(&CoInitializeEx),
    reinterpret_cast<const void*>(&CoUninitialize),
    reinterpret_cast<const void*>(&CoCreateInstance),
    reinterpret_cast<const void*>(&CoTaskMemFree),
    reinterpret_cast<const void*>(&PropVariantClear),
    reinterpret_cast<const void*>(&RegGetValueW),
    reinterpret_cast<const void*>(&RegCreateKeyExW),
    reinterpret_cast<const void*>(&RegSetValueExW),
    reinterpret_cast<const void*>(&RegCloseKey),
    reinterpret_cast<const void*>(&HidD_GetHidGuid),
    reinterpret_cast<const void*>(&HidD_GetAttributes),
    reinterpret_cast<const void*>(&HidD_GetPreparsedData),
    reinterpret_cast<const void*>(&HidD_FreePreparsedData),
    reinterpret_cast<const void*>(&HidP_GetCaps),
    reinterpret_cast<const void*>(&HidD_SetOutputReport),
    reinterpret_cast<const void*>(&CreateFileW),
    reinterpret_cast<const void*>(&ReadFile),
    reinterpret_cast<const void*>(&CloseHandle),
    reinterpret_cast<const void*>(&CancelIoEx),
};

// The user side of kernel streaming is a class: its members are kept by a use.
extern "C" __attribute__((visibility("default"), used)) NTSTATUS HxVendorHostKsProperty(
    HXPROCESS process, HANDLE handle, const KSPROPERTY* p, ULONG pl, PVOID d, ULONG dl, ULONG* r) {
    CHxKsControl control(process, handle);
    if (!p)
        return control.KsEvent(nullptr, 0, d, dl, r);
    return control.KsProperty(p, pl, d, dl, r);
}

}  // namespace hx::vendor::host
