// The catalogue's generic headset whose every reply comes from the input: GET_MEM lengths and
// blocks, jack counts and descriptions, presence, active types, type counts and lists, MIN,
// MAX, RES and CUR values and selector values. The control walk, the link step, the restore and
// the entities' operations run on them; nothing may read past a reply, loop without end or leak.
//
// With bit 4 of the first byte the catalogue's Audio Class 2.0 headset takes its place: its CUR,
// RANGE and MEM replies (clock ranges, level ranges, vendor blocks, jack information, type lists)
// come from the input, and what the walk leaves of it is read as feedback packets through the
// Audio Class 2.0 render pipe (the byte after the switches is the length of that tail of the
// input: a rate, packets per frame, then groups of a width and count byte, per packet a status
// and length byte, and the value bytes) and as replies to the valid-alternate-settings request.
//
// Input: one byte of registry switches (bit 0 "INITOTTYPEBYSEL", bit 1 "SetJackConnect", bit 2
// a stored output type, bit 3 a stored type-selector value, each stored value the next byte),
// then the replies: per IN request one length byte (0xFF: a stall) and that many reply bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/Uac20Pipes.h"
#include "driver/uac/uac20/Uac20Walks.h"
#include "fuzz/common/FuzzSupport.h"
#include "fuzz/common/UacWalkFuzz.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"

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

const std::vector<uint8_t>& Uac20Configuration() {
    static const std::vector<uint8_t> config = [] {
        auto model = HxUsb::MakeHeadset("uac2-headset");
        return std::vector<uint8_t>(model->Configuration().begin(), model->Configuration().end());
    }();
    return config;
}

// The valid-alternate-settings request answered with input bytes.
class CAltReplyUsb final : public IUsbRequest {
public:
    CAltReplyUsb(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    NTSTATUS PassIrpDown(PIRP) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SubmitUrb(PURB Urb) override {
        auto& r = Urb->UrbControlVendorClassRequest;
        const size_t n = std::min<size_t>({m_Size, r.TransferBufferLength, 5});
        if (n)
            std::memcpy(r.TransferBuffer, m_Data, n);
        r.TransferBufferLength = ULONG(n);
        return m_Size == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
    }
    NTSTATUS GetCurrentFrame(PULONG) override { return STATUS_NOT_SUPPORTED; }
    PIRP AllocateIrp() override { return nullptr; }
    NTSTATUS FreeIrp(PIRP) override { return STATUS_SUCCESS; }
    BOOLEAN IsHighSpeed() override { return TRUE; }
    BOOLEAN CheckPort() override { return FALSE; }
    BOOLEAN CyclePort() override { return TRUE; }
    PDEVICE_OBJECT GetLowerDeviceObject() override { return nullptr; }
    LONG BeginBusy() override { return 1; }
    LONG EndBusy() override { return 0; }
    NTSTATUS CreateAudioFunction(PUNKNOWN*) override { return STATUS_NOT_SUPPORTED; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
};

// Feedback packets from the input through the render pipe's decoding.
void RunFeedback(const uint8_t* data, size_t size) {
    if (size < 3)
        return;
    auto* pipe = new (NonPagedPool, HX_TAG("fzFb")) CUac20RenderPipe(1, 0);
    if (!pipe)
        return;
    pipe->NonDelegatingAddRef();
    const LONG nominal = LONG(data[0] | data[1] << 8) * 2;
    const ULONG perFrame = 1u << (data[2] & 3);
    pipe->PrepareFeedback(nominal, perFrame);
    size_t at = 3;
    while (at + 2 <= size) {
        const ULONG width = (data[at] & 1) ? 4 : 3;
        const ULONG count = 1 + ((data[at] >> 1) & 15);
        ++at;
        std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets(count);
        for (ULONG i = 0; i < count && at < size; ++i, ++at) {
            packets[i].Offset = i * width;
            packets[i].Length = data[at] & 7;
            packets[i].Status = (data[at] & 8) ? USBD_STATUS_XACT_ERROR : USBD_STATUS_SUCCESS;
        }
        const size_t bytes = std::min<size_t>(size - at, count * width);
        std::vector<uint8_t> values(data + at, data + at + bytes);
        at += bytes;
        pipe->UpdateMeasuredRate(values.data(), ULONG(values.size()), packets.data(), count, width);
    }
    pipe->NonDelegatingRelease();
    CAltReplyUsb usb(data, std::min<size_t>(size, 5));
    for (UCHAR alternate = 0; alternate < 48; alternate += 3)
        Uac20AltSettingValid(&usb, 1, alternate);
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

    const bool uac20 = (switches & 16) != 0;
    // The Audio Class 2.0 form: the next byte is the length of the feedback tail of the input.
    size_t tail = 0;
    if (uac20 && at < size) {
        const size_t wanted = data[at++];
        tail = std::min<size_t>(wanted, size - at);
        size -= tail;
    }
    hxfuzz::VerifierScope scope;
    hxfuzz::RunUacControlWalk(
        uac20 ? Uac20Configuration() : GenericConfiguration(),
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
        SettingsDevice(), ParseUac20ControlInterface);
    if (tail != 0)
        RunFeedback(data + size, tail);
    scope.Check();
    HxRegistryClose();  // the input's store goes with it
    return 0;
}
