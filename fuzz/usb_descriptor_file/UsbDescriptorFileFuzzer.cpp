// Random descriptor files through both readers (raw descriptors and lsusb -v text): a file is
// either refused with a reason or gives an 18-byte device descriptor and a configuration of
// exactly wTotalLength bytes; the support table's verdict is formed on it, and every accepted
// set is plugged into the simulated computer as a generic device, started on (or refused by)
// the driver and pulled out again, leaving no pool behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <wdk/hxmachine.h>

#include "driver/core/DriverEntry.h"
#include "driver/uac/SupportRules.h"
#include "driver/uac/UacFamilyWalks.h"
#include "driver/uac/uac20/Uac20Walks.h"
#include "fuzz/common/FuzzSupport.h"
#include "platform/usb/devices/UsbDescriptorFile.h"
#include "platform/usb/include/hxusb.h"

namespace {

void StartComputer() {
    static bool started = false;
    if (started)
        return;
    started = true;
    HxRegistryOpen(":memory:");
    HxRegisterDriver(u"HX_70", {}, DriverEntry);
    InstallUac10Walks();
    InstallUac20Walks();
    HxUsbStartBus();
}

std::u16string HardwareId(uint16_t vendor, uint16_t product) {
    std::u16string id = u"USB\\VID_";
    for (int shift = 12; shift >= 0; shift -= 4)
        id += u"0123456789ABCDEF"[vendor >> shift & 15];
    id += u"&PID_";
    for (int shift = 12; shift >= 0; shift -= 4)
        id += u"0123456789ABCDEF"[product >> shift & 15];
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HxUsb::SDescriptorSet set;
    std::string error;
    // Both readers see every input; the file entry point picks one.
    HxUsb::ReadLsusbText(std::string_view(reinterpret_cast<const char*>(data), size), &set, &error);
    HxUsb::ReadRawDescriptors(std::span(data, size), &set, &error);
    set = {};
    if (!HxUsb::ReadDescriptorFile(std::span(data, size), &set, &error)) {
        if (error.empty() || !set.device.empty())
            std::abort();  // a refusal says why and keeps nothing
        return 0;
    }
    const size_t total = set.configuration.size() >= 4
                             ? size_t(set.configuration[2] | set.configuration[3] << 8)
                             : 0;
    if (set.device.size() != 18 || total != set.configuration.size())
        std::abort();
    for (const Uac::EDriverBuild build : {Uac::EDriverBuild::Legacy, Uac::EDriverBuild::Win8}) {
        const Uac::SStartDecision decision = Uac::DecideStart(set.configuration, {}, build);
        char text[Uac::kSupportTextCapacity];
        Uac::FormatSupportVerdict(decision.start, text, sizeof text);
        for (size_t i = 0; i < decision.streamCount; ++i)
            Uac::FormatSupportVerdict(decision.streams[i], text, sizeof text);
    }

    StartComputer();
    hxfuzz::VerifierScope scope;
    {
        auto model = HxUsb::MakeGenericModel(set, "file:fuzz");
        // One serial number: every input is the same instance.
        model->strings[3] = u"FUZZ0001";
        HxServeHardwareId(u"HX_70", HardwareId(model->VendorId(), model->ProductId()));
        const ULONG port = HxUsbPlug(model);
        if (port != 0)
            HxUsbUnplug(port);
    }
    scope.Check();
    return 0;
}
