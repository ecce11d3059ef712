// The registry keys of a device node: its hardware key ("Device Parameters" of the instance key)
// and its driver (software) key, and their copies in the current hardware profile. The
// profile's copy of the hardware key is the instance key itself, named by the instance id, as
// on Windows.
#include <string>

#include <wdk/hxkernel.h>
#include <wdk/io.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/RegistryStore.h"
#include "platform/wdk/WideText.h"

namespace {

constexpr std::u16string_view kMachineRoot = u"\\Registry\\Machine\\";
constexpr std::u16string_view kCurrentProfile =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\";
constexpr std::u16string_view kDeviceParameters = u"\\Device Parameters";

bool EndsWithNoCase(std::u16string_view s, std::u16string_view tail) {
    return s.size() > tail.size() && hx::wdk::NamesEqual(s.substr(s.size() - tail.size()), tail);
}

}  // namespace

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, PHANDLE DevInstRegKey) {
    if (!DevInstRegKey)
        return STATUS_INVALID_PARAMETER;
    *DevInstRegKey = nullptr;
    HxDeviceNode* found = DeviceObject ? hx::io::NodeOf(DeviceObject) : nullptr;
    if (!found)
        return STATUS_INVALID_PARAMETER;
    const HxDeviceNode& node = *found;
    const bool profile = (DevInstKeyType & PLUGPLAY_REGKEY_CURRENT_HWPROFILE) != 0;
    const ULONG kind = DevInstKeyType & ~ULONG(PLUGPLAY_REGKEY_CURRENT_HWPROFILE);
    std::u16string path;
    if (kind == PLUGPLAY_REGKEY_DEVICE) {
        std::u16string instance = node.InstanceKeyPath;
        if (instance.empty() && EndsWithNoCase(node.DeviceKeyPath, kDeviceParameters))
            instance = node.DeviceKeyPath.substr(0, node.DeviceKeyPath.size() - kDeviceParameters.size());
        if (profile) {
            path = instance;  // the profile's copy is of the instance key
        } else {
            path = node.DeviceKeyPath;
            if (path.empty() && !instance.empty()) {
                path = instance;
                path.append(kDeviceParameters);
            }
        }
    } else if (kind == PLUGPLAY_REGKEY_DRIVER) {
        path = node.DriverKeyPath;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    if (path.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    if (profile) {
        // The profile holds a copy of the machine's tree under its own key.
        if (path.size() <= kMachineRoot.size() ||
            !hx::wdk::NamesEqual(std::u16string_view(path).substr(0, kMachineRoot.size()), kMachineRoot))
            return STATUS_INVALID_DEVICE_REQUEST;
        std::u16string mapped(kCurrentProfile);
        mapped.append(std::u16string_view(path).substr(kMachineRoot.size()));
        path = std::move(mapped);
    }
    return hx::wdk::CreateKeyPath(path, DesiredAccess, DevInstRegKey);
}
