// Random configuration blobs through a headset model built from them: the descriptor validation
// table, the USBD descriptor searches and the select-configuration request, the model's own
// reading of its descriptors and requests, and the generic family's control walk (the Audio
// Class 2.0 one for a control interface of protocol 0x20) with the model answering its
// requests. The blob lies in a buffer of exactly its length, as the bus hands a configuration
// of wTotalLength bytes; nothing may read past it or leak. Built as fuzz_usb_headset_plug
// (USB_FUZZ_PLUG), the blob is instead plugged in as a headset of the simulated computer: the
// driver starts on it (its descriptors, configuration, family choice and walks, the Audio Class
// 2.0 streaming walk with its clock formats among them, and the topology miniport built from
// the entities) and is removed when it is unplugged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <usbdlib.h>
#include <wdk/hxmachine.h>

#include "driver/core/DriverEntry.h"
#include "driver/miniport/topology/KernelLibTopology.h"

#include "driver/uac/DescriptorValidation.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/uac20/Uac20Walks.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/UacWalkFuzz.h"
#include "platform/usb/devices/UsbDeviceModel.h"
#include "platform/usb/include/hxusb.h"

namespace {

std::vector<uint8_t> DeviceDescriptor() {
    return {18, 1, 0, 2, 0, 0, 0, 64, 0x70, 0x2F, 0x01, 0x01, 0, 1, 1, 2, 3, 1};
}

// The device object whose "Settings" the walk's controls use.
[[maybe_unused]] PDEVICE_OBJECT SettingsDevice() {
    static HxDeviceNode node;
    static DEVICE_OBJECT device{};
    if (!device.HxNode) {
        node.HardwareId = u"USB\\VID_2F70&PID_0101";
        node.DriverKeyPath =
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
            u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0040";
        device.HxNode = &node;
    }
    return &device;
}

// The simulated computer with the driver registered and the bus running, once per process.
void StartComputer() {
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    HxRegistryOpen(":memory:");
    HxRegisterDriver(u"HX_70", {u"USB\\VID_2F70&PID_0101"}, DriverEntry);
    InstallUac10Walks();
    InstallUac20Walks();
    // Every configuration the walks accept is also built into a topology filter.
    SetMiniportFactories(CreateKernelLibTopology, nullptr);
    HxUsbStartBus();
}

// The model texts that choose the families, and none.
[[maybe_unused]] const char16_t* const kModelTexts[] = {u"HXA1 Fuzz", u"HXB1 Fuzz", u"HXC100 Fuzz", u"HXD100",
                                       u"HXG Fuzz",  u"HXV1 Fuzz", u"HXV2 Fuzz",   u"HXPHON Fuzz"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) {
        return 0;
    }
    const bool highSpeed = (data[0] & 1) != 0;
    const size_t length = size - 1;
    // The configuration as the bus delivers it: exactly wTotalLength bytes.
    std::unique_ptr<uint8_t[]> blob(new uint8_t[length]);
    std::memcpy(blob.get(), data + 1, length);
    const size_t total = length > 0xFFFF ? 0xFFFF : length;
    blob[2] = static_cast<uint8_t>(total);
    blob[3] = static_cast<uint8_t>(total >> 8);
    const std::span<const uint8_t> config(blob.get(), total);

    StartComputer();  // its bus and root device stay for the process
    hxfuzz::VerifierScope scope;
#if !defined(USB_FUZZ_PLUG)
    Uac::ValidateConfiguration(config);
    for (size_t offset = 0; offset < total; offset += 7) {
        Uac::ValidateDescriptor(config, offset, Uac::EDescriptorContext::AudioControl,
                                (offset & 8) != 0);
        Uac::ValidateDescriptor(config, offset, Uac::EDescriptorContext::AudioStreaming,
                                (offset & 8) == 0);
    }

    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(blob.get());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (PUSB_INTERFACE_DESCRIPTOR d =
             USBD_ParseConfigurationDescriptorEx(cd, cd, -1, 0, -1, -1, -1);
         d != nullptr && list.size() < 64;) {
        list.push_back({d, nullptr});
        auto* next = reinterpret_cast<uint8_t*>(d) + d->bLength;
        if (next >= blob.get() + total) {
            break;
        }
        d = USBD_ParseConfigurationDescriptorEx(cd, next, -1, 0, -1, -1, -1);
    }
    list.push_back({nullptr, nullptr});
    for (PUSB_COMMON_DESCRIPTOR d = USBD_ParseDescriptors(cd, ULONG(total), cd, -1);
         d != nullptr;) {
        auto* next = reinterpret_cast<uint8_t*>(d) + d->bLength;
        if (next >= blob.get() + total) {
            break;
        }
        d = USBD_ParseDescriptors(cd, ULONG(total), next, -1);
    }
    if (PURB urb = USBD_CreateConfigurationRequestEx(cd, list.data())) {
        for (const USBD_INTERFACE_LIST_ENTRY& e : list) {
            if (e.Interface != nullptr) {
                const auto* end = reinterpret_cast<uint8_t*>(urb) + urb->UrbHeader.Length;
                if (reinterpret_cast<uint8_t*>(e.Interface) + e.Interface->Length > end) {
                    std::abort();
                }
            }
        }
        ExFreePool(urb);
    }

    // The model built from the blob answers its own requests.
    HxUsb::CUsbDeviceModel model(DeviceDescriptor(),
                                 std::vector<uint8_t>(config.begin(), config.end()), highSpeed);
    std::vector<uint8_t> buffer(512);
    uint32_t moved = 0;
    model.Control({0x80, 0x06, 0x0200, 0, 512}, buffer, &moved);
    model.Control({0x00, 0x09, uint16_t(total > 5 ? blob[5] : 1), 0, 0}, {}, &moved);
    for (const HxUsb::SAlternate& a : model.Alternates()) {
        model.Control({0x01, 0x0B, a.alternate, a.number, 0}, {}, &moved);
        for (const HxUsb::SEndpoint& e : a.endpoints) {
            if (e.IsIn()) {
                model.ProduceIn(e.address, buffer);
            } else {
                model.ConsumeOut(e.address, 0,
                                 std::span<const uint8_t>(blob.get(), std::min<size_t>(total, 64)));
            }
        }
    }
    // The generic control walk on the blob, the model answering (or refusing) its requests.
    hxfuzz::RunUacControlWalk(
        config,
        [&model](const HxUsb::SSetup& setup, std::span<uint8_t> data, uint32_t* moved) {
            return model.Control(setup, data, moved) == HxUsb::EReply::Ok;
        },
        SettingsDevice(), ParseUac20ControlInterface);
#else

    // The headset in the computer: the driver starts on it, then it is pulled out.
    auto headset = std::make_shared<HxUsb::CUsbDeviceModel>(
        DeviceDescriptor(), std::vector<uint8_t>(config.begin(), config.end()), highSpeed);
    // One serial number: every input is the same instance, so the computer's device records
    // do not grow from run to run.
    headset->strings = {{1, u"HX Fuzz Labs"}, {2, u"HX Fuzz Headset"}, {3, u"FUZZ0001"}};
    const uint8_t choice = data[0] >> 1;
    if ((choice & 8) == 0) {
        headset->strings[(choice & 16) ? 0x32 : 0x50] = kModelTexts[choice & 7];
    }
    headset->vendorRegisters[{0x02, 0x51, 0}] = {uint8_t((choice & 32) ? 0x1F : 0)};
    headset->vendorRegisters[{0x00, 0x1A, 0}] = {uint8_t(choice & 0x4E)};
    headset->vendorRegisters[{0x00, 0x20, 0}] = {uint8_t(choice & 0x02)};
    const ULONG port = HxUsbPlug(headset);
    if (port != 0) {
        HxUsbUnplug(port);
    }
#endif
    scope.Check();
    return 0;
}
