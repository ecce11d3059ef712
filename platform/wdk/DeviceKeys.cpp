// The registry keys of a simulated device: its hardware key and its driver (software) key, and
// their counterparts in the current hardware profile.
#include <string>

#include <wdk/hxkernel.h>
#include <wdk/io.h>

#include "platform/wdk/RegistryStore.h"

namespace {

constexpr std::u16string_view kMachine = u"\\Registry\\Machine\\";
constexpr std::u16string_view kCurrentProfile =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Hardware Profiles\\Current\\";

}  // namespace

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey) {
    if (!DevInstRegKey)
        return STATUS_INVALID_PARAMETER;
    *DevInstRegKey = nullptr;
    if (!DeviceObject || !DeviceObject->HxNode)
        return STATUS_INVALID_PARAMETER;
    const HxDeviceNode& node = *DeviceObject->HxNode;
    const ULONG kind = DevInstKeyType & ~ULONG(PLUGPLAY_REGKEY_CURRENT_HWPROFILE);
    std::u16string path;
    if (kind == PLUGPLAY_REGKEY_DEVICE) {
        path = node.DeviceKeyPath;
    } else if (kind == PLUGPLAY_REGKEY_DRIVER) {
        path = node.DriverKeyPath;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (path.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    if (DevInstKeyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE) {
        // The profile holds a copy of the machine's tree under its own key.
        if (path.size() <= kMachine.size() ||
            path.compare(0, kMachine.size(), kMachine.data(), kMachine.size()) != 0)
            return STATUS_INVALID_DEVICE_REQUEST;
        path = std::u16string(kCurrentProfile) + path.substr(kMachine.size());
    }
    return hx::wdk::CreateKeyPath(path, DesiredAccess, DevInstRegKey);
}
