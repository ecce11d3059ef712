// The private ASIO interface's device controls from a 32-bit or 64-bit process: random codes,
// lengths and contents, mixed with well-formed buffer creation, start and stop so that the rings
// exist and stream through the pipes' callbacks while the input writes random words into the
// mapped ring headers and data. Every request must answer a status; nothing may read or write
// outside its buffers, leak, or leave a handle or a mapping in the process when the input ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/AsioState.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "fuzz/common/FuzzSupport.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

std::vector<streamtest::CTestPipe*> g_AsioPipes;

// A family with one stereo output and one stereo input on test pipes, both for ASIO.
class CFuzzAsioFamily : public CUsbAudioFunction {
public:
    static constexpr ULONG kTag = HX_TAG("FzAs");
    using CUsbAudioFunction::CUsbAudioFunction;
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT VendorId, USHORT ProductId) {
        auto* family = new (NonPagedPool, kTag) CFuzzAsioFamily(Outer, VendorId, ProductId);
        if (!family)
            return STATUS_INSUFFICIENT_RESOURCES;
        family->NonDelegatingAddRef();
        *Unknown = family->NonDelegatingUnknown();
        return STATUS_SUCCESS;
    }
    NTSTATUS Setup() override {
        SFamilyWords words = {};
        words.RecordWord24 = kFeatureRecordAsioFlag;
        SetWords(words);
        return RunConfigurationWalks();
    }
    NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        return STATUS_SUCCESS;
    }
    // No status-pipe thread: its blocks would be allocated while the first input runs.
    NTSTATUS Start() override { return CAudioHal::Start(); }
    NTSTATUS Stop() override { return CAudioHal::Stop(); }
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR,
                                     ULONG) override {
        if (!g_AsioPipes.empty())
            return STATUS_SUCCESS;
        for (ULONG direction : {0u, 1u}) {
            streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(direction, direction + 1);
            if (!pipe)
                return STATUS_INSUFFICIENT_RESOURCES;
            for (USHORT bits : {16, 24}) {
                const WAVEFORMATEXTENSIBLE f = streamtest::MakeFormat(2, 48000, bits);
                pipe->AddFormat(&f, 1);
            }
            const WAVEFORMATEXTENSIBLE d = streamtest::MakeFormat(2, 176400, 16, kDsdFormatTag);
            pipe->AddFormat(&d, 2);
            NTSTATUS status = AddStreamEngine(pipe);
            g_AsioPipes.push_back(pipe);
            pipe->Destroy();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
};

void StartComputer() {
    static bool started = false;
    if (started)
        return;
    started = true;
    HxRegistryOpen(":memory:");
    HxClockSetManual(true);
    auto model = HxUsb::MakeHeadset("uac1-generic");
    std::u16string id = u"USB\\VID_2F70&PID_";
    for (int shift = 12; shift >= 0; shift -= 4)
        id += u"0123456789ABCDEF"[model->ProductId() >> shift & 15];
    HxRegisterDriver(u"HX_70", {id}, DriverEntry);
    CUsbAudioDevice::SetAudioFunctionFactory(CFuzzAsioFamily::Create);
    HxUsbStartBus();
    HxUsbPlug(model);  // the headset stays for the process
}

// The client's process, one per bitness for the run (the machine keeps a record of every process
// it ever had): an input leaves it as it found it, no handle open and nothing mapped.
HXPROCESS ClientProcess(bool is32) {
    static HXPROCESS processes[2] = {HxCreateProcess(false, u"asiofuzz.exe"),
                                     HxCreateProcess(true, u"asiofuzz.exe")};
    return processes[is32 ? 1 : 0];
}

void EndInput(HXPROCESS process) {
    if (HxProcessHandleCount(process) != 0 ||
        HxUserMappingCount(reinterpret_cast<PEPROCESS>(process)) != 0) {
        std::fprintf(stderr, "the input left %zu handle(s) and %zu mapping(s) in its process\n",
                     HxProcessHandleCount(process),
                     HxUserMappingCount(reinterpret_cast<PEPROCESS>(process)));
        std::abort();
    }
}

constexpr ULONG kCodes[] = {
    IOCTL_ASIO_GET_DRIVER_NAME,
    IOCTL_ASIO_GET_CHANNELS,
    IOCTL_ASIO_GET_CHANNEL_INFO,
    IOCTL_ASIO_GET_SAMPLE_TYPES,
    IOCTL_ASIO_GET_LATENCY_TABLE,
    IOCTL_ASIO_SET_CHANGE_EVENT,
    IOCTL_ASIO_GET_OWNER_STATE,
    IOCTL_ASIO_SET_SAMPLE_TYPE,
    IOCTL_ASIO_SET_LATENCY,
    IOCTL_ASIO_GET_LATENCIES,
    IOCTL_ASIO_GET_SAMPLE_RATE,
    IOCTL_ASIO_CAN_SAMPLE_RATE,
    IOCTL_ASIO_SET_SAMPLE_RATE,
    IOCTL_ASIO_GET_BUFFER_SIZE,
    IOCTL_ASIO_CREATE_BUFFERS,
    IOCTL_ASIO_DISPOSE_BUFFERS,
    IOCTL_ASIO_START,
    IOCTL_ASIO_STOP,
    IOCTL_ASIO_RELEASE_CHANGE_EVENT,
    IOCTL_ASIO_CAN_IO_FORMAT,
    IOCTL_ASIO_SET_IO_FORMAT,
    IOCTL_ASIO_GET_IO_FORMAT,
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    ULONG Word() {
        ULONG v = 0;
        for (int i = 0; i < 4; ++i)
            v |= ULONG(Byte()) << (8 * i);
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    StartComputer();
    hxfuzz::VerifierScope scope;
    Reader in{data, size};
    const bool is32 = (in.Byte() & 1) != 0;
    HXPROCESS process = ClientProcess(is32);
    const auto links = HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE);
    HANDLE file = nullptr;
    if (links.empty() ||
        !NT_SUCCESS(HxCreateFile(process, links[0], GENERIC_READ | GENERIC_WRITE, &file))) {
        EndInput(process);
        scope.Check();
        return 0;
    }
    HANDLE event = nullptr;
    HxCreateEvent(process, false, false, &event);
    const ULONG_PTR eventValue = reinterpret_cast<ULONG_PTR>(event);
    std::vector<ULONG_PTR> rings;
    const ULONG addressBytes = is32 ? 4 : 8;
    for (int steps = 0; in.More() && steps < 64; ++steps) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
            case 0:
            case 1: {  // a device control: a known or random code, random lengths and bytes
                const ULONG code = (op & 0x80) ? in.Word() : kCodes[in.Byte() % std::size(kCodes)];
                const ULONG inLength = in.Byte() % 80;
                const ULONG outLength = in.Byte() % 80;
                std::vector<uint8_t> input(inLength);
                for (uint8_t& b : input)
                    b = in.Byte();
                if ((op & 0x40) && inLength >= addressBytes)
                    std::memcpy(input.data(), &eventValue, addressBytes);
                std::vector<uint8_t> output(outLength);
                ULONG returned = 0;
                const NTSTATUS status = HxDeviceIoControl(
                    process, file, code, input.empty() ? nullptr : input.data(), inLength,
                    output.empty() ? nullptr : output.data(), outLength, &returned);
                // Only a size query reports more than the caller's output length.
                if (returned > outLength && status != STATUS_BUFFER_OVERFLOW)
                    std::abort();
                break;
            }
            case 2: {  // well-formed buffers: random entries and frames
                const ULONG n = in.Byte() % 6;
                std::vector<ULONG> words = {0, n, ULONG(in.Byte()) * 16};
                for (ULONG i = 0; i < n; ++i) {
                    words.push_back(in.Byte() & 1);
                    words.push_back(in.Byte() % 3);
                }
                std::vector<uint8_t> output(2 * addressBytes);
                ULONG returned = 0;
                if (NT_SUCCESS(HxDeviceIoControl(process, file, IOCTL_ASIO_CREATE_BUFFERS,
                                                 words.data(), ULONG(words.size() * 4),
                                                 output.data(), ULONG(output.size()), &returned))) {
                    rings.clear();
                    for (ULONG i = 0; i < 2; ++i) {
                        ULONGLONG a = 0;
                        std::memcpy(&a, output.data() + i * addressBytes, addressBytes);
                        rings.push_back(ULONG_PTR(a));
                    }
                }
                break;
            }
            case 3: {  // start or stop with the process's event
                ULONG returned = 0;
                const bool start = (op & 0x10) != 0;
                HxDeviceIoControl(process, file, start ? IOCTL_ASIO_START : IOCTL_ASIO_STOP,
                                  start ? &eventValue : nullptr, start ? addressBytes : 0, nullptr,
                                  0, &returned);
                break;
            }
            case 4: {  // the client writes random words into a ring's header and data
                if (rings.empty())
                    break;
                const ULONG_PTR base = rings[in.Byte() & 1];
                const ULONG offset = ULONG(in.Byte()) * 4;
                auto* p = static_cast<uint8_t*>(HxUserPointer(process, base + offset, 4));
                if (p) {
                    const ULONG word = in.Word();
                    std::memcpy(p, &word, 4);
                }
                break;
            }
            case 5: {  // the pipes move data
                const ULONG bytes = ULONG(in.Byte()) * 64;
                std::vector<uint8_t> captured(bytes, 0x5A);
                g_AsioPipes[0]->RenderTransfer(bytes);
                g_AsioPipes[1]->Captured(captured.data(), bytes);
                g_AsioPipes[op & 1]->Position(bytes);
                break;
            }
        }
    }
    HxCloseHandle(process, file);
    if (event)
        HxCloseHandle(process, event);
    EndInput(process);
    scope.Check();
    return 0;
}
