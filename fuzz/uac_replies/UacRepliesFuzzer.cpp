// The catalogue's generic headset whose every reply comes from the input: GET_MEM lengths and
// blocks, jack counts and descriptions, presence, active types, type counts and lists, MIN,
// MAX, RES and CUR values and selector values. The control walk, the link step, the restore and
// the entities' operations run on them; nothing may read past a reply, loop without end or leak.
//
// Input: one byte of registry switches (bit 0 "INITOTTYPEBYSEL", bit 1 "SetJackConnect", bit 2
// a stored output type, bit 3 a stored type-selector value, each stored value the next byte),
// then the replies: per IN request one length byte (0xFF: a stall) and that many reply bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/core/RegistryAccess.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/UacWalkFuzz.h"
#include "platform/usb/UsbHeadsetCatalogue.h"

namespace {

PDEVICE_OBJECT SettingsDevice() {
    static HxDeviceNode node;
    static DEVICE_OBJECT device{};
    if (!device.HxNode) {
        node.HardwareId = u"USB\\VID_2F70&PID_0101";
        node.DriverKeyPath =
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
            u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0041";
        device.HxNode = &node;
    }
    return &device;
}

const std::vector<uint8_t>& GenericConfiguration() {
    static const std::vector<uint8_t> config = [] {
        auto model = HxUsb::MakeHeadset("uac1-generic");
        return std::vector<uint8_t>(model->Configuration().begin(), model->Configuration().end());
    }();
    return config;
}

void Store(const char16_t* name, ULONG value) {
    RegistryValueAccess(SettingsDevice(), RegistryWrite, nullptr, name, REG_BINARY, &value,
                        sizeof(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    HxRegistryOpen(":memory:");
    size_t at = 0;
    const uint8_t switches = data[at++];
    Store(u"INITOTTYPEBYSEL", switches & 1);
    Store(u"SetJackConnect", (switches >> 1) & 1);
    if ((switches & 4) != 0 && at < size)
        Store(u"UACUnit03", data[at++]);
    if ((switches & 8) != 0 && at < size)
        Store(u"Unit10_", data[at++]);

    hxfuzz::VerifierScope scope;
    hxfuzz::RunUacControlWalk(
        GenericConfiguration(),
        [&](const HxUsb::SSetup& setup, std::span<uint8_t> reply, uint32_t* moved) {
            *moved = 0;
            if ((setup.bmRequestType & 0x80) == 0) {
                return true;
            }
            if (at >= size || data[at] == 0xFF) {
                ++at;
                return false;
            }
            size_t n = data[at++];
            n = std::min({n, reply.size(), size - at});
            if (n != 0) {
                std::memcpy(reply.data(), data + at, n);
            }
            at += n;
            *moved = uint32_t(n);
            return true;
        },
        SettingsDevice());
    scope.Check();
    return 0;
}
