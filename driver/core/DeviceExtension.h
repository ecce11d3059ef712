// The driver's part of the functional device object's extension, after PortCls's part.
#pragma once

#include <portcls.h>
#include <wdm.h>

#include "driver/core/stream/StreamInterfaces.h"

constexpr ULONG kNameCounterTypes = 22;  // room per direction, more than there are stream types

struct SDeviceExtension {
    PUSBAUDIOADAPTER pAdapter;  // one reference, stored by a successful start
    PDEVICE_OBJECT pFunctionalDeviceObject;
    PDEVICE_OBJECT pLowerDeviceObject;  // referenced from AddDevice until removal
    PDEVICE_OBJECT pPhysicalDeviceObject;
    UCHAR RenderNameCounters[kNameCounterTypes];
    UCHAR CaptureNameCounters[kNameCounterTypes];
    BOOLEAN AsioInterfaceRegistered;
    UNICODE_STRING AsioInterfaceLink;
    BOOLEAN AsioInterfaceEnabled;
    BOOLEAN EnumInterfaceRegistered;
    UNICODE_STRING EnumInterfaceLink;
    BOOLEAN EnumInterfaceEnabled;
};

constexpr ULONG kDeviceExtensionSize = PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(SDeviceExtension);

// The driver's part of a functional device object made by AddDevice; null without one.
inline SDeviceExtension* GetDeviceExtension(PDEVICE_OBJECT DeviceObject) {
    if (!DeviceObject || !DeviceObject->DeviceExtension)
        return nullptr;
    return reinterpret_cast<SDeviceExtension*>(static_cast<PUCHAR>(DeviceObject->DeviceExtension) +
                                               PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

// The number StartDevice gave a stream of that direction and type: its counter minus one, or 0.
inline ULONG StreamNameNumber(const SDeviceExtension* Extension, ULONG Direction, ULONG Type) {
    if (!Extension || Type >= kNameCounterTypes)
        return 0;
    const UCHAR counter =
        Direction ? Extension->CaptureNameCounters[Type] : Extension->RenderNameCounters[Type];
    return counter ? ULONG(counter) - 1 : 0;
}
