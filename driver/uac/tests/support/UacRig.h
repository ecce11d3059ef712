// The simulated computer as the audio-class tests run it: an in-memory registry, the manual
// clock, the driver serving some hardware ids over a started bus; the family of the headset on
// a port; catalogue headsets with a serial number; and the stop that leaves no walk installed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/stream/CyclicControl.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace UacRig {

// The registry, the clock, the driver for the ids and the bus; the first failure's status.
inline NTSTATUS Start(const std::vector<std::u16string>& HardwareIds) {
    NTSTATUS status = HxRegistryOpen(":memory:");
    if (!NT_SUCCESS(status))
        return status;
    HxClockSetManual(true);
    status = HxRegisterDriver(u"HX_70", HardwareIds, DriverEntry);
    return NT_SUCCESS(status) ? HxUsbStartBus() : status;
}

// Every family's walks and the pipes' limiter uninstalled, then the bus and the machine gone.
inline void Stop() {
    for (EDeviceFamily f : {FamilyGeneric, FamilyVendor1, FamilyVendor2, FamilyHeadphone,
                            FamilyGpio, FamilyAudioClass20})
        CUsbAudioFunction::SetWalks(f, nullptr, nullptr);
    CCyclicControl::SetLimiterOps(nullptr);
    HxUsbStopBus();
    HxMachineReset();
    HxRegistryClose();
}

// The device object's audio device on the port; null until the driver started on it.
inline CUsbAudioDevice* DeviceOnPort(ULONG Port) {
    PDEVICE_OBJECT pdo = HxUsbPdo(Port);
    PDEVICE_OBJECT top = pdo ? IoGetAttachedDeviceReference(pdo) : nullptr;
    if (top)
        ObDereferenceObject(top);
    SDeviceExtension* e = top && top != pdo ? GetDeviceExtension(top) : nullptr;
    if (!e || !e->pAdapter)
        return nullptr;
    return static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
}

inline CUsbAudioFunction* FamilyOnPort(ULONG Port) {
    CUsbAudioDevice* device = DeviceOnPort(Port);
    return device ? static_cast<CUsbAudioFunction*>(
                        static_cast<CAudioHal*>(device->GetFamilyAdapter()))
                  : nullptr;
}

// A catalogue headset with a serial number: the same device instance, and "Settings", on
// every port. It keeps the headset's strings, controls, vendor registers, memory blocks and
// interrupt endpoint.
inline std::shared_ptr<HxUsb::CUsbDeviceModel> WithSerial(const char* Name,
                                                          const char16_t* Serial) {
    auto base = HxUsb::MakeHeadset(Name);
    std::vector<uint8_t> device(base->DeviceDescriptor().begin(), base->DeviceDescriptor().end());
    device[16] = 3;
    auto m = std::make_shared<HxUsb::CUsbDeviceModel>(
        device, std::vector<uint8_t>(base->Configuration().begin(), base->Configuration().end()),
        base->HighSpeed());
    m->strings = base->strings;
    m->strings[3] = Serial;
    m->controls = base->controls;
    m->vendorRegisters = base->vendorRegisters;
    m->memory = base->memory;
    m->interruptEndpoint = base->interruptEndpoint;
    return m;
}

}  // namespace UacRig
