// The configuration library's fourteen exports.
#include <cstring>

#include <winuser.h>

#include "platform/vendor/cfglink/CfglinkLibrary.h"

namespace hx::vendor::cfglink {

// Checks run in a fixed order: null name, library not initialised, overlong name, unknown
// identity. Only a call that passes them all reaches RunProperty, whose result is returned
// unchanged.
int CLibrary::PropertyControl(const DeviceIdentity& identity, const WCHAR* name, BYTE** value,
                              BYTE** arguments, BYTE set) {
    if (!name)
        return kBadArguments;
    {
        // The lock covers just the flag and is released with this block, so m_Lock is not held
        // here while the property runs.
        std::lock_guard hold(m_Lock);
        if (!m_bInitialised)
            return kNotInitialised;
    }
    std::u16string text;
    for (size_t i = 0; name[i]; ++i) {
        // The test runs only on a non-zero character, so a name of exactly 256 characters passes
        // and a 257th ends the call. This also bounds the read when the terminator is missing.
        if (i >= 256)
            return kUnknownName;
        text.push_back(name[i]);
    }
    std::shared_ptr<Endpoint> endpoint;
    // An identity with all four fields zero asks for a machine-wide name and leaves endpoint null.
    // Library values are counted from 1, so a listed endpoint is not mistaken for it.
    const bool zero = identity.ulLibraryValue == 0 && identity.nKind == 0 && identity.nFlow == 0 &&
                      identity.nState == 0;
    if (!zero) {
        endpoint = Find(identity);
        if (!endpoint)
            return kUnknownIdentity;
    }
    // Only the inner pointers go on, so the caller's own pointers are never replaced, and a null
    // outer pointer looks the same as a null buffer. Any non-zero set byte, 2 as well as 1, means
    // set.
    return RunProperty(*this, endpoint, text, value ? *value : nullptr,
                       arguments ? *arguments : nullptr, set != 0);
}

}  // namespace hx::vendor::cfglink

namespace cl = hx::vendor::cfglink;

// C linkage keeps the names unmangled for lookup by plain name; default visibility exports them
// even from a build that hides symbols.
#define HX_EXPORT extern "C" __attribute__((visibility("default")))

HX_EXPORT int ConfLibInit() {
    return cl::CLibrary::Instance().Init(kCfglinkEnumerationGuid);
}
HX_EXPORT int ConfLibInitWithGUID(GUID guid) {
    return cl::CLibrary::Instance().Init(guid);
}
HX_EXPORT int GetDeviceById(int list, int index, DeviceIdentity* identity) {
    return cl::CLibrary::Instance().GetDeviceById(list, index, identity);
}
HX_EXPORT int PropertyControl(DeviceIdentity identity, const WCHAR* name, BYTE** value,
                              BYTE** arguments, BYTE set) {
    return cl::CLibrary::Instance().PropertyControl(identity, name, value, arguments, set);
}
// The second argument is ignored, so a caller's context pointer does not reach the library.
HX_EXPORT int RegisterCallbackFunction(PFN_CFGLINK_EVENT function, void*) {
    return cl::CLibrary::Instance().RegisterCallback(function);
}
HX_EXPORT int GetDeviceCount(int list, ULONG* count) {
    return cl::CLibrary::Instance().GetDeviceCount(list, count);
}
HX_EXPORT int CreateDeviceList() {
    return cl::CLibrary::Instance().CreateDeviceList();
}
HX_EXPORT int PlayTestSound(const WCHAR* path, ULONG mask, DeviceIdentity identity) {
    return cl::CLibrary::Instance().PlayTestSound(path, mask, identity);
}
HX_EXPORT int StopTestSound() {
    return cl::CLibrary::Instance().StopTestSound();
}
HX_EXPORT int CloseTestSound() {
    return cl::CLibrary::Instance().CloseTestSound();
}
// A small window titled "ASIO", owned by the calling thread's active window (the program's
// main dialog closes its ASIO windows by owner and title); the GUID names the device's panel.
HX_EXPORT int ShowAsioPanel(GUID guid) {
    // Stored before the window exists, and kept even if creating it fails.
    cl::CLibrary::Instance().SetAsioPanel(guid);
    HWND owner = GetActiveWindow();
    HWND panel = CreateWindowExW(WS_EX_TOOLWINDOW, u"STATIC", u"ASIO",
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 120, 120, 320,
                                 160, owner, nullptr, nullptr, nullptr);
    return panel ? cl::kOk : cl::kDeviceFailed;
}
HX_EXPORT int StopListen2Device(DeviceIdentity identity) {
    return cl::CLibrary::Instance().StopListen(identity);
}
HX_EXPORT int RunListen2Device(DeviceIdentity identity) {
    return cl::CLibrary::Instance().RunListen(identity);
}
HX_EXPORT void ConfLibUnInit() {
    cl::CLibrary::Instance().UnInit();
}
