// Programs that load the configuration library and the headset-button library (Windows
// modules that take the system's calls from the program, whose symbols it exports) link this
// table, so that every system call the modules make is in the program even when the program
// itself never calls it.
#include "platform/vendor/host/VendorHost.h"

#include <filesystem>
#include <system_error>

#include <hidsdi.h>
#include <hxcoreaudio.h>
#include <hxportcls.h>
#include <objbase.h>
#include <setupapi.h>
#include <winreg.h>
#include <winuser.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

namespace hx::vendor::host {

// Nothing here reads the table, so the used attribute keeps the compiler from dropping it. Each
// address is a reference the linker has to resolve, which brings the function into the program. A
// const at namespace scope would have internal linkage; extern "C" makes it external, so the
// visibility attribute can take effect. A system call newly used by one of the modules needs an
// entry here.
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
    reinterpret_cast<const void*>(&RegOpenKeyExW),
    reinterpret_cast<const void*>(&RegEnumValueW),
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
    reinterpret_cast<const void*>(&GetActiveWindow),
    reinterpret_cast<const void*>(&CreateWindowExW),
};

// The user side of kernel streaming is a class: its members are kept by a use.
extern "C" __attribute__((visibility("default"), used)) NTSTATUS HxVendorHostKsProperty(
    HXPROCESS process, HANDLE handle, const KSPROPERTY* p, ULONG pl, PVOID d, ULONG dl, ULONG* r) {
    CHxKsControl control(process, handle);
    // The test can only be decided at run time, so KsEvent and KsProperty both stay referenced.
    if (!p)
        return control.KsEvent(nullptr, 0, d, dl, r);
    return control.KsProperty(p, pl, d, dl, r);
}

// The audio engine stand-in, the same way.
extern "C" __attribute__((visibility("default"), used)) void HxVendorHostAudioEngine(
    HXPROCESS process, const HxAudioEngineConfig* c) {
    CHxAudioEngine engine(process, nullptr, nullptr);
    // Stop runs only when both the open and the start succeeded, while Close runs on every path,
    // also after a failed Open. The configuration is dereferenced at once, so c must not be null.
    if (engine.Open(*c) == STATUS_SUCCESS && engine.StartRealTime() == STATUS_SUCCESS)
        engine.Stop();
    engine.Close();
}

}  // namespace hx::vendor::host

bool HxInstallVendorLibraries(const std::string& programFolder) {
    // programFolder has to be relative: joining an absolute path with the / operator discards the
    // left side, and the files would land outside the sandbox root.
    const std::filesystem::path root = std::filesystem::path(HxSandboxRoot()) / programFolder;
    // Each pair is the target below the program folder, then the source file. Both configuration
    // folders receive the same library.
    const std::pair<const char*, const char*> copies[] = {
        {"Driver/x64/vista/Cfglink.dll", HX_VENDOR_CFGLINK},
        {"Driver/x64/xp/Cfglink.dll", HX_VENDOR_CFGLINK},
        {"Driver/QVHID/QVHID_X64.dll", HX_VENDOR_QVHID},
    };
    for (const auto& [to, from] : copies) {
        // The overloads that take an error code report file system errors through it instead of
        // throwing, which lets the function answer with false.
        std::error_code e;
        const std::filesystem::path p = root / to;
        // The return value is not tested because it is also false when the folder already exists.
        // If the folder could not be made, the copy below fails and reports it.
        std::filesystem::create_directories(p.parent_path(), e);
        // Without overwrite_existing a second install would fail on the files of the first. The
        // first failed copy ends the loop, and targets already copied stay in place.
        if (!std::filesystem::copy_file(from, p, std::filesystem::copy_options::overwrite_existing,
                                        e) ||
            e)
            return false;
    }
    return true;
}
