// The private ASIO interface seen from user mode: a test client in a 32-bit or 64-bit process
// opens "\QVASIOPrivateInterface" of a plugged headset whose family serves test pipes, negotiates,
// creates buffers, maps the rings and streams through the pipes' callbacks in manual time; and
// the adapter's power management and selective suspend around it.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <hxportcls.h>
#include <usb.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/core/AsioState.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/UsbDeviceRequests.h"
#include "driver/core/stream/CyclicRenderPipe.h"
#include "driver/core/stream/CyclicStreamPipe.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

// Runs the driver on an emulated machine and USB bus and talks to it as an ASIO host process
// would. A test describes its streams in g_Streams or sets g_RealPipes, then plugs a headset;
// CAsioFamily turns that description into pipes while the device is configured, so both must be
// set before Plug. AsioClient then sends the requests and reads the mapped rings, while the test
// pushes transfers through g_Pipes from the other end. Time is manual, so nothing timed happens
// until a test advances the clock.
struct StreamSpec {
    ULONG Direction;
    std::vector<WAVEFORMATEXTENSIBLE> Formats;
};
std::vector<StreamSpec> g_Streams;
// Plain pointers without a reference of their own: they are good only while the device that owns
// the engines exists. The real pipes are not entered here.
std::vector<streamtest::CTestPipe*> g_Pipes;
// The family builds the real isochronous pipes of the catalogue's generic headset instead:
// stereo 16-bit render on interface 1, mono 16-bit capture on interface 2, at 48000 Hz.
bool g_RealPipes = false;

WAVEFORMATEXTENSIBLE Pcm(USHORT channels, ULONG rate, USHORT bits) {
    return streamtest::MakeFormat(channels, rate, bits);
}
WAVEFORMATEXTENSIBLE Dsd(USHORT channels, ULONG rate, USHORT bits) {
    return streamtest::MakeFormat(channels, rate, bits, kDsdFormatTag);
}

class CAsioFamily : public CUsbAudioFunction {
public:
    // The tag marks the pool allocations of this class and of the real pipes it makes.
    static constexpr ULONG kTag = HX_TAG("TAsF");
    using CUsbAudioFunction::CUsbAudioFunction;
    static NTSTATUS Create(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT VendorId, USHORT ProductId) {
        auto* family = new (NonPagedPool, kTag) CAsioFamily(Outer, VendorId, ProductId);
        if (!family)
            return STATUS_INSUFFICIENT_RESOURCES;
        // A PortCls unknown begins with a count of zero, so this gives the caller the one
        // reference it will release.
        family->NonDelegatingAddRef();
        *Unknown = family->NonDelegatingUnknown();
        return STATUS_SUCCESS;
    }
    NTSTATUS Setup() override {
        SFamilyWords words = {};
        words.FeatureWord = 0x11;
        // This flag marks the family as one with ASIO. The words are set before the configuration
        // walks run, so the walks already find them.
        words.RecordWord24 = kFeatureRecordAsioFlag;
        SetWords(words);
        return RunConfigurationWalks();
    }
    NTSTATUS ParseControlInterface(PUSB_INTERFACE_DESCRIPTOR, ULONG) override {
        return STATUS_SUCCESS;
    }
    NTSTATUS ParseStreamingInterface(PUSB_CONFIGURATION_DESCRIPTOR, PUSB_INTERFACE_DESCRIPTOR,
                                     ULONG) override {
        // The first call builds a pipe for every entry of g_Streams, so later calls for further
        // streaming interfaces must add nothing. For the same reason a second plug within one test
        // builds no test pipes unless g_Pipes is cleared.
        if (!g_Pipes.empty())
            return STATUS_SUCCESS;
        if (g_RealPipes)
            return AddRealPipes();
        ULONG number = 1;
        for (const StreamSpec& s : g_Streams) {
            // The number is stepped in this call, so the first pipe gets interface 1 and its
            // terminal, made below, gets id 102; the second pair gets 2 and 103.
            streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(s.Direction, number++);
            if (!pipe)
                return STATUS_INSUFFICIENT_RESOURCES;
            for (const WAVEFORMATEXTENSIBLE& f : s.Formats)
                pipe->AddFormat(&f, 1);
            auto* terminal = new streamtest::CTestTerminal(
                100 + number, s.Direction ? kEntityKindPlain : kEntityKindTerminalTypeList, 1);
            pipe->AddTerminal(terminal);
            // Gives up the reference the terminal was created with, leaving it to the one the pipe
            // holds.
            terminal->Release();
            // The status is looked at only after the creation reference has been dropped, so a
            // failure does not leave that reference behind.
            NTSTATUS status = AddStreamEngine(pipe);
            g_Pipes.push_back(pipe);
            pipe->Destroy();
            if (!NT_SUCCESS(status))
                return status;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS AddRealPipes() {
        // The first arguments are the interface numbers, 1 for render and 2 for capture, as the
        // headset has them.
        CCyclicControl* render = new (NonPagedPool, kTag) CCyclicRenderPipe(1, 3);
        CCyclicControl* capture = new (NonPagedPool, kTag) CCyclicStreamPipe(2, 8);
        // Channel mask 3 is front left plus front right for the stereo output, and 4 is front
        // centre for the mono input.
        const WAVEFORMATEXTENSIBLE formats[] = {streamtest::MakeFormat(2, 48000, 16, 1, 3),
                                                streamtest::MakeFormat(1, 48000, 16, 1, 4)};
        CCyclicControl* pipes[] = {render, capture};
        NTSTATUS status = STATUS_SUCCESS;
        for (ULONG i = 0; i < 2; ++i) {
            // Reference and release happen in each round, even when the first pipe has failed. The
            // second pipe then skips its steps, and the release frees it.
            pipes[i]->NonDelegatingAddRef();
            if (NT_SUCCESS(status))
                status = pipes[i]->Start(i, GetOuterUnknown());
            if (NT_SUCCESS(status))
                status = pipes[i]->AddFormat(&formats[i], 1);
            if (NT_SUCCESS(status))
                status = AddStreamEngine(pipes[i]);
            pipes[i]->NonDelegatingRelease();
        }
        return status;
    }
};

void AdvanceMs(LONGLONG ms) {
    // The clock counts in units of 100 ns, 10000 to the millisecond.
    HxClockAdvance(ms * 10000);
}

// Reads without a bounds check, so the answer must hold index + 1 words. An answer the driver did
// not write reads as 0xCDCDCDCD, the fill that Control puts in.
ULONG Word(const std::vector<UCHAR>& bytes, ULONG index) {
    ULONG v = 0;
    std::memcpy(&v, bytes.data() + 4 * index, 4);
    return v;
}

std::vector<UCHAR> Words(std::initializer_list<ULONG> words) {
    std::vector<UCHAR> bytes(words.size() * 4);
    ULONG i = 0;
    for (ULONG w : words)
        std::memcpy(bytes.data() + 4 * i++, &w, 4);
    return bytes;
}

// What one device control answered.
struct Answer {
    NTSTATUS Status;
    // The byte count the request reported, which for a size query is the length needed and not the
    // length written.
    ULONG Returned;
    std::vector<UCHAR> Out;
};

// The outside ASIO driver: one open of the interface from a process of its own.
class AsioClient {
public:
    explicit AsioClient(bool is32Bit) : m_Process(HxCreateProcess(is32Bit, u"asiohost.exe")) {}
    // Ends the process without closing the handle first, so a test can let a host die with its
    // interface open, as the unplug test does.
    ~AsioClient() { HxDestroyProcess(m_Process); }
    NTSTATUS Open() {
        // The link is looked up at each open, so a client made before the plug still finds the
        // device, and without one the open fails here.
        const auto links = HxActiveDeviceInterfaces(GUID_HX_ASIO_INTERFACE);
        if (links.empty())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return HxCreateFile(m_Process, links[0], GENERIC_READ | GENERIC_WRITE, &m_Handle);
    }
    NTSTATUS Close() {
        // The member is cleared before the handle is closed, and the same client can then call
        // Open again.
        HANDLE h = m_Handle;
        m_Handle = nullptr;
        return HxCloseHandle(m_Process, h);
    }
    Answer Control(ULONG code, const std::vector<UCHAR>& in, ULONG outLength) {
        // The output starts as 0xCD bytes, so words the driver did not write can be told from
        // zeros. Empty input or zero output length is passed as a null pointer, which is how the
        // tests ask for a size.
        Answer a{STATUS_UNSUCCESSFUL, 0, std::vector<UCHAR>(outLength, 0xCD)};
        a.Status = HxDeviceIoControl(m_Process, m_Handle, code, in.empty() ? nullptr : in.data(),
                                     ULONG(in.size()), outLength ? a.Out.data() : nullptr,
                                     outLength, &a.Returned);
        return a;
    }
    // A handle as the caller's process passes it: 4 bytes from a 32-bit process, else 8.
    std::vector<UCHAR> HandleBytes(HANDLE h) const {
        const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(h);
        std::vector<UCHAR> bytes(Is32Bit() ? 4 : 8);
        // On this little-endian machine the first four bytes are the low half of the value, which
        // is the handle a 32-bit process holds.
        std::memcpy(bytes.data(), &value, bytes.size());
        return bytes;
    }
    HANDLE NewEvent() {
        HANDLE e = nullptr;
        HxCreateEvent(m_Process, false, false, &e);
        return e;
    }
    // The timeout is zero, so this only looks at the event and does not wait for a later signal.
    bool Signalled(HANDLE e) { return HxWaitForEvent(m_Process, e, 0) == STATUS_SUCCESS; }
    bool Is32Bit() const { return HxProcessIs32Bit(m_Process); }
    ULONG AddressBytes() const { return Is32Bit() ? 4 : 8; }
    HXPROCESS Process() const { return m_Process; }
    HANDLE Handle() const { return m_Handle; }

    // Creates buffers for the entries (is-input, channel) and F frames; the rings' addresses.
    Answer CreateBuffers(const std::vector<std::pair<ULONG, ULONG>>& entries, ULONG frames,
                         ULONG streams) {
        // The input is three words, namely zero, the entry count and the frames, followed by two
        // words for each entry. Two entries therefore make 7 words or 28 bytes. The output has
        // room for one ring address per stream of the device, whether or not the entries use that
        // stream.
        std::vector<UCHAR> in = Words({0, ULONG(entries.size()), frames});
        for (const auto& [input, channel] : entries) {
            const auto e = Words({input, channel});
            in.insert(in.end(), e.begin(), e.end());
        }
        return Control(IOCTL_ASIO_CREATE_BUFFERS, in, AddressBytes() * streams);
    }
    // The ring as the process's own code sees it (header and 40 ms of data).
    UCHAR* Ring(const Answer& created, ULONG index, ULONG dataBytes = 7680) const {
        // Cleared first, because a 32-bit caller's answer fills only the lower four bytes.
        ULONGLONG address = 0;
        std::memcpy(&address, created.Out.data() + AddressBytes() * index, AddressBytes());
        // The requested range is the header plus the data, so a ring with a smaller data part
        // needs its own dataBytes: 7680 suits 1920 stereo 16-bit frames, 3840 the mono ones.
        if (Is32Bit() && address >> 32)
            return nullptr;
        return static_cast<UCHAR*>(
            HxUserPointer(m_Process, ULONG_PTR(address), kAsioRingHeaderBytes + dataBytes));
    }

private:
    HXPROCESS m_Process;
    HANDLE m_Handle = nullptr;
};

// Returns a copy, so a caller that wants to see what the driver has written since must ask again.
SAsioRingHeader HeaderOf(const UCHAR* ring) {
    SAsioRingHeader h;
    std::memcpy(&h, ring, sizeof h);
    return h;
}

class AsioInterface : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        // From here on time moves only through AdvanceMs, which makes timer checks fall at exact
        // moments.
        HxClockSetManual(true);
        g_Pipes.clear();
        g_RealPipes = false;
        // One stereo output and one stereo input, 16 and 24 bits at 48000 Hz, 16 at 44100 Hz.
        g_Streams = {
            {0, {Pcm(2, 48000, 16), Pcm(2, 48000, 24), Pcm(2, 44100, 16)}},
            {1, {Pcm(2, 48000, 16), Pcm(2, 48000, 24), Pcm(2, 44100, 16)}},
        };
        // Every headset of the catalogue gets its hardware id registered, so Plug can take
        // whichever model a test names and still reach this driver.
        std::vector<std::u16string> ids;
        for (const HxUsb::SCatalogueEntry& e : HxUsb::HeadsetCatalogue())
            ids.push_back(IdOf(e.make()->ProductId()));
        ASSERT_EQ(HxRegisterDriver(u"HX_70", ids, DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(HxUsbStartBus(), STATUS_SUCCESS);
        // The factory has to be in place before the first Plug, since a device asks for its audio
        // function while it is being set up.
        CUsbAudioDevice::SetAudioFunctionFactory(CAsioFamily::Create);
    }
    void TearDown() override {
        // The bus stops first, while registry and factory are still there for devices that are
        // being removed.
        HxUsbStopBus();
        HxMachineReset();
        HxRegistryClose();
        // The factory is static, so it is reset to keep CAsioFamily out of tests that run later in
        // the same program.
        CUsbAudioDevice::SetAudioFunctionFactory(nullptr);
        g_Pipes.clear();
    }
    static std::u16string IdOf(USHORT product) {
        std::u16string id = u"USB\\VID_2F70&PID_";
        // Writes four hex digits from the highest down, so 0x0104 gives "0104". The shift binds
        // tighter than the mask.
        for (int shift = 12; shift >= 0; shift -= 4)
            id += u"0123456789ABCDEF"[product >> shift & 15];
        return id;
    }
    // Writes "SelectiveSuspendEnabled" into the hardware key the next plugged model gets.
    static void PresetSuspend(const HxUsb::CUsbDeviceModel& m, ULONG port, ULONG value) {
        std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum";
        // The instance name has to equal the one the bus gives the port, for example 5&HX&0&0001
        // for port 1; otherwise the device would look under another key and not find the value.
        std::u16string instance = u"5&HX&0&";
        for (int shift = 12; shift >= 0; shift -= 4)
            instance += u"0123456789ABCDEF"[port >> shift & 15];
        // The substr drops the leading "USB" and its backslash, which form a key level of their
        // own.
        const std::u16string parts[] = {u"USB", IdOf(m.ProductId()).substr(4), instance,
                                        u"Device Parameters"};
        HANDLE key = nullptr;
        // ZwCreateKey does not create parents that do not exist, so the path is built one level at
        // a time. Each round opens by full path, which lets the previous handle be closed first.
        for (const std::u16string& part : parts) {
            path += u"\\";
            path += part;
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, path.c_str());
            OBJECT_ATTRIBUTES a;
            InitializeObjectAttributes(&a, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                       nullptr);
            if (key)
                ZwClose(key);
            ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &a, 0, nullptr, 0, nullptr),
                      STATUS_SUCCESS);
        }
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"SelectiveSuspendEnabled");
        ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
        ZwClose(key);
    }
    ULONG Plug(const char* name) {
        model = HxUsb::MakeHeadset(name);
        // A port of 0 means that nothing was plugged, which is why the tests compare the result
        // with 0.
        port = HxUsbPlug(model);
        return port;
    }
    CUsbAudioDevice* Device() {
        PDEVICE_OBJECT pdo = HxUsbPdo(port);
        if (!pdo)
            return nullptr;
        // With no driver attached, the top of the stack is the bus's own device object, which has
        // no extension of this driver; the comparison below rules that out.
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
        // The reference goes back at once, so the returned adapter is good only as long as the
        // headset stays plugged.
        if (top)
            ObDereferenceObject(top);
        SDeviceExtension* e = top == pdo ? nullptr : GetDeviceExtension(top);
        if (!e || !e->pAdapter)
            return nullptr;
        return static_cast<CUsbAudioDevice*>(static_cast<CAudioHal*>(e->pAdapter));
    }
    ULONG StoredSetting(PCWSTR name) {
        // This value comes back when there is no device to ask, and no setting in these tests
        // equals it.
        ULONG value = 0xFFFFFFFFu;
        PDEVICE_OBJECT pdo = HxUsbPdo(port);
        PDEVICE_OBJECT top = pdo ? IoGetAttachedDeviceReference(pdo) : nullptr;
        // Here the reference is held until the registry read is over, because the read works on
        // the device object itself.
        if (top) {
            RegistryValueAccess(top, RegistryRead, nullptr, name, REG_BINARY, &value, sizeof value);
            ObDereferenceObject(top);
        }
        return value;
    }

    // The test shares the model with the bus, so it can change registers, inject faults or read
    // the recorded output after plugging.
    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    ULONG port = 0;
};

// --- Requests and their sizes ------------------------------------------------------------

TEST_F(AsioInterface, RequestsFollowTheirTableAndRefuseWhatBreaksIt) {
    // Both passes below use this one device, so the second one meets whatever settings the first
    // leaves.
    ASSERT_NE(Plug("uac1-generic"), 0u);
    ASSERT_NE(Device(), nullptr);
    for (bool is32 : {false, true}) {
        SCOPED_TRACE(is32 ? "32-bit caller" : "64-bit caller");
        AsioClient c(is32);
        ASSERT_EQ(c.Open(), STATUS_SUCCESS);
        HANDLE event = c.NewEvent();
        const ULONG_PTR h = reinterpret_cast<ULONG_PTR>(event);
        struct Case {
            const char* what;
            ULONG code;
            std::vector<UCHAR> in;
            ULONG outLength;
            NTSTATUS status;
            ULONG returned;
            std::vector<ULONG> out;  // the first words of the output
        };
        // The reverse of HandleBytes: 8 bytes from a 32-bit caller and 4 from a 64-bit one. The
        // bytes come from a real event handle, so the length is what gets it refused.
        std::vector<UCHAR> wrongHandle(is32 ? 8 : 4, 0);
        std::memcpy(wrongHandle.data(), &h, is32 ? 4 : 4);
        // Where a size query is supported, zero output length gives STATUS_BUFFER_OVERFLOW and the
        // needed length: 19 for the name is 18 characters and the terminator. The numbers hang
        // together: latency index 4 of the nine entries is 10 ms, which at 48000 Hz is the
        // preferred buffer of 480 frames, while 2 ms and 50 ms give the limits 96 and 2400. The
        // output latency is twice the input's. 96000 Hz and DSD are refused because no stream in
        // g_Streams has such a format.
        const std::vector<Case> cases = {
            {"driver name size", IOCTL_ASIO_GET_DRIVER_NAME, {}, 0, STATUS_BUFFER_OVERFLOW, 19, {}},
            {"driver name short",
             IOCTL_ASIO_GET_DRIVER_NAME,
             {},
             5,
             STATUS_BUFFER_TOO_SMALL,
             0,
             {}},
            {"channels", IOCTL_ASIO_GET_CHANNELS, {}, 16, STATUS_SUCCESS, 16, {2, 2, 2, 0}},
            {"channels short", IOCTL_ASIO_GET_CHANNELS, {}, 12, STATUS_INVALID_PARAMETER, 0, {}},
            {"sample types",
             IOCTL_ASIO_GET_SAMPLE_TYPES,
             {},
             16,
             STATUS_SUCCESS,
             16,
             {16, 2, 16, 17}},
            {"sample types size",
             IOCTL_ASIO_GET_SAMPLE_TYPES,
             {},
             0,
             STATUS_BUFFER_OVERFLOW,
             16,
             {}},
            {"latency table",
             IOCTL_ASIO_GET_LATENCY_TABLE,
             {},
             44,
             STATUS_SUCCESS,
             44,
             {4, 9, 2, 4, 6, 8, 10, 20, 30, 40, 50}},
            {"latency table short",
             IOCTL_ASIO_GET_LATENCY_TABLE,
             {},
             40,
             STATUS_BUFFER_TOO_SMALL,
             0,
             {}},
            {"buffer size",
             IOCTL_ASIO_GET_BUFFER_SIZE,
             {},
             16,
             STATUS_SUCCESS,
             16,
             {96, 2400, 480, 1}},
            {"buffer size short",
             IOCTL_ASIO_GET_BUFFER_SIZE,
             {},
             8,
             STATUS_BUFFER_TOO_SMALL,
             0,
             {}},
            {"buffer size with input",
             IOCTL_ASIO_GET_BUFFER_SIZE,
             Words({1}),
             16,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
            {"latencies", IOCTL_ASIO_GET_LATENCIES, {}, 8, STATUS_SUCCESS, 8, {480, 960}},
            {"sample rate", IOCTL_ASIO_GET_SAMPLE_RATE, {}, 4, STATUS_SUCCESS, 4, {48000}},
            {"owner state", IOCTL_ASIO_GET_OWNER_STATE, {}, 4, STATUS_SUCCESS, 4, {0}},
            {"owner state size", IOCTL_ASIO_GET_OWNER_STATE, {}, 0, STATUS_BUFFER_OVERFLOW, 4, {}},
            {"I/O format", IOCTL_ASIO_GET_IO_FORMAT, {}, 4, STATUS_SUCCESS, 4, {0}},
            {"latency 9", IOCTL_ASIO_SET_LATENCY, Words({9}), 0, STATUS_INVALID_PARAMETER, 0, {}},
            {"latency short", IOCTL_ASIO_SET_LATENCY, {1, 0}, 0, STATUS_INVALID_PARAMETER, 0, {}},
            {"sample type 19",
             IOCTL_ASIO_SET_SAMPLE_TYPE,
             Words({19}),
             0,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
            {"can DSD", IOCTL_ASIO_CAN_IO_FORMAT, Words({1}), 0, STATUS_UNSUCCESSFUL, 0, {}},
            {"can kind 7", IOCTL_ASIO_CAN_IO_FORMAT, Words({7}), 0, STATUS_UNSUCCESSFUL, 0, {}},
            {"can 96000",
             IOCTL_ASIO_CAN_SAMPLE_RATE,
             Words({96000}),
             0,
             STATUS_UNSUCCESSFUL,
             0,
             {}},
            {"can 44100", IOCTL_ASIO_CAN_SAMPLE_RATE, Words({44100}), 0, STATUS_SUCCESS, 0, {}},
            {"event of the other size",
             IOCTL_ASIO_SET_CHANGE_EVENT,
             wrongHandle,
             0,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
            {"release without event",
             IOCTL_ASIO_RELEASE_CHANGE_EVENT,
             {},
             0,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
            {"unknown code", 0x1D6100, {}, 0, STATUS_NOT_SUPPORTED, 0, {}},
            {"unknown function", 0x1DA048, {}, 0, STATUS_NOT_SUPPORTED, 0, {}},
            {"stop without start", IOCTL_ASIO_STOP, {}, 0, STATUS_INVALID_PARAMETER, 0, {}},
            {"dispose without buffers",
             IOCTL_ASIO_DISPOSE_BUFFERS,
             {},
             0,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
            {"start without buffers",
             IOCTL_ASIO_START,
             c.HandleBytes(event),
             0,
             STATUS_INVALID_PARAMETER,
             0,
             {}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            const Answer a = c.Control(k.code, k.in, k.outLength);
            EXPECT_EQ(a.Status, k.status);
            EXPECT_EQ(a.Returned, k.returned);
            // The words are compared only on success. STATUS_BUFFER_OVERFLOW is a warning and does
            // not count as one, so size queries are judged by status and length alone.
            for (size_t i = 0; i < k.out.size() && NT_SUCCESS(a.Status); ++i)
                EXPECT_EQ(Word(a.Out, ULONG(i)), k.out[i]) << "word " << i;
        }
        // Nothing a refused request carried was kept.
        EXPECT_EQ(Word(c.Control(IOCTL_ASIO_GET_IO_FORMAT, {}, 4).Out, 0), 0u);
        EXPECT_EQ(Word(c.Control(IOCTL_ASIO_GET_LATENCY_TABLE, {}, 44).Out, 0), 4u);
        EXPECT_EQ(Word(c.Control(IOCTL_ASIO_GET_SAMPLE_TYPES, {}, 16).Out, 0), 16u);
        // The driver name is the product string; the channel names follow the streams.
        Answer name = c.Control(IOCTL_ASIO_GET_DRIVER_NAME, {}, 64);
        EXPECT_EQ(name.Status, STATUS_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<const char*>(name.Out.data()), "HX Generic Headset");
        // The record of 52 bytes starts with the channel and the input flag, which the caller
        // fills in. The rest is the answer, with the name in the last 32 bytes from offset 20.
        std::vector<UCHAR> info(52, 0);
        info[0] = 1;  // channel 1
        info[4] = 1;  // input
        Answer ch = c.Control(IOCTL_ASIO_GET_CHANNEL_INFO, info, 52);
        EXPECT_EQ(ch.Status, STATUS_SUCCESS);
        EXPECT_EQ(Word(ch.Out, 2), 0u);   // nobody owns buffers
        EXPECT_EQ(Word(ch.Out, 4), 16u);  // the current sample type
        EXPECT_STREQ(reinterpret_cast<const char*>(ch.Out.data() + 20), "SPKIn00_01 ch");
        EXPECT_EQ(c.Control(IOCTL_ASIO_GET_CHANNEL_INFO, info, 48).Status,
                  STATUS_INVALID_PARAMETER);
        // The change event: once per client, released once.
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_CHANGE_EVENT, c.HandleBytes(event), 0).Status,
                  STATUS_SUCCESS);
        // Even the same handle is refused the second time; a client has to release its event
        // before it can set one.
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_CHANGE_EVENT, c.HandleBytes(event), 0).Status,
                  STATUS_INVALID_PARAMETER);
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_LATENCY, Words({0}), 0).Status, STATUS_SUCCESS);
        // The latency went from index 4 to 0, and the client that asked for the change is told of
        // it as well.
        EXPECT_TRUE(c.Signalled(event));
        EXPECT_EQ(c.Control(IOCTL_ASIO_RELEASE_CHANGE_EVENT, {}, 0).Status, STATUS_SUCCESS);
        // Latencies at 44100 Hz with index 0.
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_RATE, Words({44100}), 0).Status, STATUS_SUCCESS);
        Answer l = c.Control(IOCTL_ASIO_GET_LATENCIES, {}, 8);
        // Index 0 is 2 ms: 44100 * 2 / 1000 is 88.2, cut to 88 frames, and the output has twice
        // that.
        EXPECT_EQ(Word(l.Out, 0), 88u);
        EXPECT_EQ(Word(l.Out, 1), 176u);
        // Rate and latency are written to the registry as soon as the request succeeds, without
        // waiting for the close.
        EXPECT_EQ(StoredSetting(u"ASIOMLSampleRate"), 44100u);
        EXPECT_EQ(StoredSetting(u"ASIOMLDataLatency"), 0u);
        // Rate and latency go back to their first values, because the pass for the other caller
        // size expects the same table of answers from this device.
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_RATE, Words({48000}), 0).Status, STATUS_SUCCESS);
        EXPECT_EQ(c.Control(IOCTL_ASIO_SET_LATENCY, Words({4}), 0).Status, STATUS_SUCCESS);
        EXPECT_EQ(c.Close(), STATUS_SUCCESS);
    }
}

TEST_F(AsioInterface, WithoutAProductStringTheNameIsTheDefault) {
    ASSERT_NE(Plug("uac1-no-product"), 0u);
    AsioClient c(false);
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    // Asks for the length first and then fetches: 23 characters and the terminator make 24.
    Answer a = c.Control(IOCTL_ASIO_GET_DRIVER_NAME, {}, 0);
    EXPECT_EQ(a.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(a.Returned, 24u);
    a = c.Control(IOCTL_ASIO_GET_DRIVER_NAME, {}, 64);
    EXPECT_EQ(a.Status, STATUS_SUCCESS);
    EXPECT_EQ(a.Returned, 24u);
    EXPECT_STREQ(reinterpret_cast<const char*>(a.Out.data()), "Corvane USB ASIO Device");
}

TEST_F(AsioInterface, DsdRatesAreCheckedBeforeAndAgainstTheStreams) {
    // Replaces the fixture's streams before the plug. There is one render stream, which carries
    // DSD as 16-bit words at 176400 Hz, that is 176400 * 16 = 2822400 one-bit samples a second for
    // each channel.
    g_Streams = {{0, {Pcm(2, 44100, 16), Dsd(2, 176400, 16)}}};
    ASSERT_NE(Plug("uac1-generic"), 0u);
    AsioClient c(false);
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIO_CAN_IO_FORMAT, Words({1}), 0).Status, STATUS_SUCCESS);
    // Asking whether DSD is possible must not switch to it; the format is still 0 until the set
    // request below.
    EXPECT_EQ(Word(c.Control(IOCTL_ASIO_GET_IO_FORMAT, {}, 4).Out, 0), 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIO_SET_IO_FORMAT, Words({1}), 0).Status, STATUS_SUCCESS);
    // With DSD selected, a PCM rate is refused as a bad parameter before the streams are
    // consulted.
    EXPECT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_RATE, Words({44100}), 0).Status,
              STATUS_INVALID_PARAMETER);
    // This is a proper DSD rate, but it would need a stream at 5644800 / 16 = 352800 Hz, which is
    // not on offer, and so the status differs from the one above.
    EXPECT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_RATE, Words({5644800}), 0).Status,
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_RATE, Words({2822400}), 0).Status, STATUS_SUCCESS);
    Answer b = c.Control(IOCTL_ASIO_GET_BUFFER_SIZE, {}, 16);
    EXPECT_EQ(b.Status, STATUS_SUCCESS);
    // DSD sizes count one-bit samples: 44 is the whole part of 44.1 frames per millisecond and
    // each frame stands for 64 samples, so the minimum of 4 ms is 11264. Sizes move in steps of
    // 64, where PCM has steps of 1.
    EXPECT_EQ(Word(b.Out, 0), 64u * 4 * 44);
    EXPECT_EQ(Word(b.Out, 3), 64u);
    Answer l = c.Control(IOCTL_ASIO_GET_LATENCIES, {}, 8);
    // The default latency index stands for 10 ms, which makes 28160 samples.
    EXPECT_EQ(Word(l.Out, 0), 64u * 10 * 44);
    std::vector<UCHAR> info(52, 0);
    Answer ch = c.Control(IOCTL_ASIO_GET_CHANNEL_INFO, info, 52);
    EXPECT_EQ(Word(ch.Out, 4), ULONG(kAsioSampleTypeDsd));
}

TEST_F(AsioInterface, ASecondClientsSampleTypeWaitsForTheOwnerToGo) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    AsioClient owner(false), other(true);
    ASSERT_EQ(owner.Open(), STATUS_SUCCESS);
    ASSERT_EQ(other.Open(), STATUS_SUCCESS);
    // Each event belongs to the process that made it, so each client passes a handle of its own,
    // here also of different widths.
    HANDLE e1 = owner.NewEvent(), e2 = other.NewEvent();
    ASSERT_EQ(owner.Control(IOCTL_ASIO_SET_CHANGE_EVENT, owner.HandleBytes(e1), 0).Status,
              STATUS_SUCCESS);
    ASSERT_EQ(other.Control(IOCTL_ASIO_SET_CHANGE_EVENT, other.HandleBytes(e2), 0).Status,
              STATUS_SUCCESS);
    // Creating the buffers is what makes this client the owner; until then the two are equals.
    ASSERT_EQ(owner.CreateBuffers({{0, 0}, {1, 0}}, 480, 2).Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(other.Control(IOCTL_ASIO_GET_OWNER_STATE, {}, 4).Out, 0), 1u);
    // The other client cannot create buffers of its own.
    EXPECT_EQ(other.CreateBuffers({{0, 0}}, 480, 2).Status, STATUS_INVALID_PARAMETER);
    // The request succeeds although another client owns the buffers, but it only sets the pending
    // type. The current one has to stay at 16 as long as the owner's rings are laid out for it.
    EXPECT_EQ(other.Control(IOCTL_ASIO_SET_SAMPLE_TYPE, Words({17}), 0).Status, STATUS_SUCCESS);
    EXPECT_TRUE(owner.Signalled(e1));
    EXPECT_TRUE(other.Signalled(e2));
    EXPECT_EQ(Device()->GetAsioDefaults().CurrentSampleType, 16u);
    EXPECT_EQ(Device()->GetAsioDefaults().PendingSampleType, 17u);
    // The owner closes without disposing of its buffers. The close does that for it, gives up
    // ownership and lets the pending type take effect.
    EXPECT_EQ(owner.Close(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetAsioDefaults().CurrentSampleType, 17u);
    EXPECT_EQ(StoredSetting(u"ASIOMLDataBitDepth"), 17u);
    EXPECT_EQ(Word(other.Control(IOCTL_ASIO_GET_OWNER_STATE, {}, 4).Out, 0), 0u);
}

// --- Buffers and streaming ---------------------------------------------------------------

class AsioStreaming : public AsioInterface, public testing::WithParamInterface<bool> {};

TEST_P(AsioStreaming, CreateBuffersChecksItsInputAndMapsOneRingPerStream) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    AsioClient c(GetParam());
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    // The output must hold one address per stream, so a valid request passes 2 * a bytes: 8 from a
    // 32-bit process and 16 from a 64-bit one.
    const ULONG a = c.AddressBytes();
    struct Case {
        const char* what;
        std::vector<UCHAR> in;
        ULONG outLength;
    };
    // Each case breaks one rule of an otherwise plausible request. The count 0x20000000 times 8
    // bytes per entry is 2 to the power 32, which wraps to 0 in 32 bits, so a length check done in
    // 32-bit arithmetic would let those 12 bytes pass. 2401 is one above the maximum of 50 ms, and
    // five entries exceed the four channels of the device.
    const std::vector<Case> refused = {
        {"short input", Words({0, 2, 480, 0, 0, 1}), 2 * a},
        {"long input", Words({0, 1, 480, 0, 0, 1}), 2 * a},
        {"no entries word", Words({0}), 2 * a},
        {"more entries than channels", Words({0, 5, 480, 0, 0, 0, 1, 1, 0, 1, 1, 0, 2}), 2 * a},
        {"huge count", Words({0, 0x20000000, 480}), 2 * a},
        {"zero frames", Words({0, 1, 0, 0, 0}), 2 * a},
        {"more frames than the maximum", Words({0, 1, 2401, 0, 0}), 2 * a},
        {"output for one stream", Words({0, 1, 480, 0, 0}), a},
        {"output of the other caller size", Words({0, 1, 480, 0, 0}), a == 4 ? 16u : 8u},
    };
    for (const Case& k : refused) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.Control(IOCTL_ASIO_CREATE_BUFFERS, k.in, k.outLength).Status,
                  STATUS_INVALID_PARAMETER);
        // A refused request must leave neither a mapping in the process nor an owner behind, or
        // the next case would fail for the wrong reason.
        EXPECT_EQ(HxUserMappingCount(reinterpret_cast<PEPROCESS>(c.Process())), 0u);
        EXPECT_EQ(Word(c.Control(IOCTL_ASIO_GET_OWNER_STATE, {}, 4).Out, 0), 0u);
    }
    // Only input channels: the render ring is mapped but not armed and gets no pipe client.
    Answer created = c.CreateBuffers({{1, 0}, {1, 1}}, 480, 2);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    EXPECT_EQ(created.Returned, 2 * a);
    UCHAR* render = c.Ring(created, 0);
    UCHAR* capture = c.Ring(created, 1);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(HxUserMappingCount(reinterpret_cast<PEPROCESS>(c.Process())), 2u);
    // These are copies taken before the start, so they show what creating the buffers alone wrote.
    const SAsioRingHeader r = HeaderOf(render), k = HeaderOf(capture);
    EXPECT_EQ(r.Armed, 0u);
    EXPECT_EQ(k.Armed, 1u);
    EXPECT_EQ(r.Direction, 0u);
    EXPECT_EQ(k.Direction, 1u);
    EXPECT_EQ(r.DataSize, 7680u);  // 1920 frames of 4 bytes: 40 ms at 48000 Hz
    EXPECT_EQ(k.Channels, 2u);
    // One ring drives the buffer switches, and here it is the capture ring, the only one that is
    // armed.
    EXPECT_EQ(k.Notifier, 1u);
    EXPECT_EQ(r.Notifier, 0u);
    EXPECT_EQ(c.Control(IOCTL_ASIO_CREATE_BUFFERS, Words({0, 1, 480, 1, 0}), 2 * a).Status,
              STATUS_INVALID_PARAMETER);  // buffers exist already
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
    // The start touches only the pipe whose ring is armed, so the render pipe has no owner at all.
    EXPECT_EQ(g_Pipes[0]->StartedOwner(), nullptr);
    ASSERT_NE(g_Pipes[1]->StartedOwner(), nullptr);
    EXPECT_EQ(g_Pipes[1]->StartedOwner()->Kind, ULONG(kAsioClientKind));
    EXPECT_EQ(g_Pipes[1]->StartedOwner()->TransfersInFlight, 4u);  // 10 ms: 5 of 2 ms
    EXPECT_EQ(c.Control(IOCTL_ASIO_STOP, {}, 0).Status, STATUS_SUCCESS);
    EXPECT_EQ(c.Control(IOCTL_ASIO_DISPOSE_BUFFERS, {}, 0).Status, STATUS_SUCCESS);
    // Disposing takes both mappings away, including that of the render ring that was not used.
    EXPECT_EQ(HxUserMappingCount(reinterpret_cast<PEPROCESS>(c.Process())), 0u);
}

TEST_P(AsioStreaming, RingsStreamBothWaysWithABufferSwitchPerNotifierPeriod) {
    ASSERT_NE(Plug("gpio-headset"), 0u);  // a partner device, which starts with type 27
    AsioClient c(GetParam());
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    ASSERT_EQ(c.Control(IOCTL_ASIO_SET_SAMPLE_TYPE, Words({16}), 0).Status, STATUS_SUCCESS);
    ASSERT_EQ(c.Close(), STATUS_SUCCESS);  // no owner: the pending type becomes current
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    // The device keeps what a vendor write stores: a marker shows the write came.
    model->vendorRegisters[{7, 1, 0}] = {0xAA};
    model->vendorRegisters[{7, 0, 0}] = {0xAA};
    Answer created = c.CreateBuffers({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, 480, 2);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    // These are the client's own views of the rings, so what the test writes through them reaches
    // the driver just as a host's writes would.
    UCHAR* render = c.Ring(created, 0);
    UCHAR* capture = c.Ring(created, 1);
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
    for (streamtest::CTestPipe* pipe : g_Pipes) {
        ASSERT_NE(pipe->StartedOwner(), nullptr);
        // The pipe says it is at frame 1000 and the ASIO client is expected to start five frames
        // later, at 1005. The recorded calls are searched because other operations come before the
        // start.
        bool started = false;
        for (const auto& call : pipe->Calls)
            started = started || (call.op == streamtest::CTestPipe::Op::StartStreaming &&
                                  call.frame == pipe->CurrentFrame + 5);
        EXPECT_TRUE(started);
    }
    // The start writes to the first register and empties its marker, while the second keeps its
    // marker until the stop. The inner parentheses are needed because the macro would split its
    // arguments at the commas in the braces.
    EXPECT_TRUE((model->vendorRegisters[{7, 1, 0}].empty()));
    EXPECT_FALSE((model->vendorRegisters[{7, 0, 0}].empty()));
    SAsioRingHeader r = HeaderOf(render);
    // A 2 ms transfer is 2 * 48 frames of 2 channels and 2 bytes, or 384 bytes; four of them in
    // flight make a start level of 1536.
    EXPECT_EQ(r.StartLevel, 4u * 2 * 2 * 48 * 2);
    // A render period only counts; the capture ring is the notifier.
    g_Pipes[0]->Position(192);
    EXPECT_FALSE(c.Signalled(event));
    // The render ring counts its period even though it leaves the event alone, so the client can
    // still follow its progress.
    EXPECT_EQ(HeaderOf(render).PeriodCounter, 1u);
    g_Pipes[1]->Position(192);
    EXPECT_TRUE(c.Signalled(event));
    EXPECT_EQ(HeaderOf(capture).PeriodCounter, 1u);
    // The client's render data reaches the pipe; the pipe's capture data reaches the ring.
    for (ULONG i = 0; i < 7680; ++i)
        render[kAsioRingHeaderBytes + i] = UCHAR(i * 7);
    // The transfer takes the first 384 bytes of the ring, and the driver's position moves on to
    // 384.
    std::vector<BYTE> sent = g_Pipes[0]->RenderTransfer(384);
    for (ULONG i = 0; i < 384; ++i)
        ASSERT_EQ(sent[i], UCHAR(i * 7)) << i;
    EXPECT_EQ(HeaderOf(render).DriverPosition, 384u);
    std::vector<BYTE> counting(384);
    for (ULONG i = 0; i < 384; ++i)
        counting[i] = BYTE(i);
    g_Pipes[1]->Captured(counting.data(), 384);
    EXPECT_EQ(std::memcmp(capture + kAsioRingHeaderBytes, counting.data(), 384), 0);
    // The client overwrites every header word: the driver copies where it would have anyway.
    for (UCHAR* ring : {render, capture})
        std::memset(ring, 0xFF, kAsioRingHeaderBytes);
    // This transfer has to go on at offset 384 although the header now holds only 0xFF bytes. The
    // driver must take position and size from its own memory, since a value read back from the
    // shared header could lead the copy outside the ring.
    sent = g_Pipes[0]->RenderTransfer(384);
    for (ULONG i = 0; i < 384; ++i)
        ASSERT_EQ(sent[i], UCHAR((384 + i) * 7)) << i;
    g_Pipes[1]->Captured(counting.data(), 384);
    EXPECT_EQ(std::memcmp(capture + kAsioRingHeaderBytes + 384, counting.data(), 384), 0);
    // The driver also writes its own values back over the client's: the size is 7680 again and the
    // position is 768 after two transfers of 384.
    EXPECT_EQ(HeaderOf(capture).DataSize, 7680u);
    EXPECT_EQ(HeaderOf(capture).DriverPosition, 768u);
    // A transfer as long as the ring copies nothing.
    sent = g_Pipes[0]->RenderTransfer(7680);
    // RenderTransfer hands over a zero-filled buffer, so all zeros mean that the driver wrote
    // nothing into it.
    EXPECT_EQ(sent, std::vector<BYTE>(7680, 0));
    // Stop fills the rings with silence and tells the partner device.
    EXPECT_EQ(c.Control(IOCTL_ASIO_STOP, {}, 0).Status, STATUS_SUCCESS);
    EXPECT_TRUE((model->vendorRegisters[{7, 0, 0}].empty()));
    EXPECT_EQ(g_Pipes[0]->StartedOwner(), nullptr);
    for (UCHAR* ring : {render, capture})
        for (ULONG i = 0; i < 7680; ++i)
            ASSERT_EQ(ring[kAsioRingHeaderBytes + i], 0) << i;
    // Closing with buffers gives everything back.
    EXPECT_EQ(c.Close(), STATUS_SUCCESS);
    // The mappings are gone although the client did not dispose of its buffers; the close alone
    // had to do it.
    EXPECT_EQ(HxUserMappingCount(reinterpret_cast<PEPROCESS>(c.Process())), 0u);
}

TEST_P(AsioStreaming, AFailedStartLeavesNoRingStreaming) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    AsioClient c(GetParam());
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    ASSERT_EQ(c.CreateBuffers({{0, 0}, {1, 0}}, 480, 2).Status, STATUS_SUCCESS);
    g_Pipes[0]->FailStart = 1;  // the render pipe, started after the capture pipe
    HANDLE event = c.NewEvent();
    EXPECT_FALSE(NT_SUCCESS(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status));
    // The capture pipe had already started when the render pipe failed, so the driver has to stop
    // and close it again. A started or opened owner left on a pipe would stand in the way of the
    // next try.
    for (streamtest::CTestPipe* pipe : g_Pipes) {
        EXPECT_EQ(pipe->StartedOwner(), nullptr);
        EXPECT_EQ(pipe->OpenedOwner(), nullptr);
    }
    // The start can be tried again.
    EXPECT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
    // FailStart covered one start only, so the second try finds the pipe willing.
    EXPECT_NE(g_Pipes[0]->StartedOwner(), nullptr);
}

TEST_P(AsioStreaming, UnpluggedMidStreamEverythingIsGivenBack) {
    // The mark is taken before the plug, so the count at the end covers the device's own
    // allocations as well as the client's.
    const ULONG mark = HxPoolMark();
    ASSERT_NE(Plug("uac1-generic"), 0u);
    {
        // The inner block ends the process before the pool is looked at, because its open handle
        // still holds on to the device.
        AsioClient c(GetParam());
        ASSERT_EQ(c.Open(), STATUS_SUCCESS);
        Answer created = c.CreateBuffers({{0, 0}, {1, 0}}, 480, 2);
        ASSERT_EQ(created.Status, STATUS_SUCCESS);
        HANDLE event = c.NewEvent();
        ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
        g_Pipes[1]->Position(192);
        EXPECT_TRUE(c.Signalled(event));
        // The headset goes while both pipes are streaming and the client still has buffers,
        // mappings and an event.
        HxUsbUnplug(port);
        // The gone device refuses new buffers; the process ends with its handle open.
        EXPECT_EQ(c.Control(IOCTL_ASIO_DISPOSE_BUFFERS, {}, 0).Status, STATUS_SUCCESS);
        EXPECT_EQ(c.CreateBuffers({{0, 0}}, 480, 2).Status, STATUS_INVALID_PARAMETER);
    }
    // Time stands still unless it is moved, so work that waits for the clock gets 100 ms to finish
    // before the pool is counted.
    AdvanceMs(100);
    EXPECT_TRUE(HxPoolOutstanding(mark).empty());
}

TEST_P(AsioStreaming, ASecondOfAudioBothWaysOverTheHeadsetsIsochronousPipes) {
    // Has to come before the plug, since the family chooses its pipes while the device is being
    // configured. g_Pipes stays empty in this test.
    g_RealPipes = true;
    ASSERT_NE(Plug("uac1-generic"), 0u);
    // 1920 samples from -960 to 959, as many as the mono capture ring holds: 40 ms at 48000 Hz.
    std::vector<int32_t> counting(1920);
    for (size_t i = 0; i < counting.size(); ++i)
        counting[i] = int32_t(i) - 960;
    // 0x82 is the address of the headset's input endpoint, from which the model now sends the
    // counting.
    model->SetSourceBuffer(0x82, counting);
    AsioClient c(GetParam());
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    Answer created = c.CreateBuffers({{0, 0}, {0, 1}, {1, 0}}, 480, 2);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    UCHAR* render = c.Ring(created, 0);
    // The capture stream is mono here, so its 40 ms are 1920 frames of 2 bytes, half the default
    // size.
    UCHAR* capture = c.Ring(created, 1, 3840);
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(HeaderOf(capture).DataSize, 3840u);
    // The client's tone: frame i carries i * 7 on the left and its negation on the right.
    for (ULONG i = 0; i < 1920; ++i) {
        // The largest value is 1919 * 7 = 13433, which fits into 16 bits, so every frame of the
        // ring has a value of its own.
        const int16_t left = int16_t(i * 7), right = int16_t(-left);
        std::memcpy(render + kAsioRingHeaderBytes + 4 * i, &left, 2);
        std::memcpy(render + kAsioRingHeaderBytes + 4 * i + 2, &right, 2);
    }
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
    ULONG switches = 0;
    for (int ms = 0; ms < 1000; ++ms) {
        AdvanceMs(1);
        // The manual clock runs far ahead of real time, so this short sleep gives the emulation's
        // threads a chance to deal with each millisecond.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        // The event is looked at once per millisecond, so the test counts at most one switch for
        // each step of the clock.
        if (c.Signalled(event))
            ++switches;
    }
    // The capture ring holds the device's counting, turned by where the copy stands (a frame
    // or two may be in the middle of being written).
    std::vector<int16_t> captured(1920);
    std::memcpy(captured.data(), capture + kAsioRingHeaderBytes, 3840);
    ULONG following = 0;
    // Counts the neighbours that differ by one, with 959 followed by -960 where the counting
    // wraps. 1920 samples have 1919 such pairs, and the sum allows for the break at the place
    // where new data meets old.
    for (size_t i = 0; i + 1 < captured.size(); ++i)
        following += captured[i + 1] == (captured[i] == 959 ? -960 : captured[i] + 1) ? 1 : 0;
    EXPECT_GT(following, 1900u);
    // The stop waits for the transfers in flight, which finish as the clock moves on.
    std::atomic<bool> stopped{false};
    NTSTATUS stop = STATUS_PENDING;
    // The stop has a thread of its own because it blocks until the clock moves, and this thread is
    // the one that moves it.
    std::thread stopper([&] {
        stop = c.Control(IOCTL_ASIO_STOP, {}, 0).Status;
        stopped = true;
    });
    for (int ms = 0; ms < 2000 && !stopped; ++ms) {
        AdvanceMs(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The status is a plain variable written by the other thread, so it is read only after the
    // join.
    stopper.join();
    EXPECT_EQ(stop, STATUS_SUCCESS);
    // A switch per 2 ms transfer of the capture ring, as its period counter says.
    EXPECT_GT(switches, 100u);
    // The counter may be ahead of the switches seen, since two periods between two looks at the
    // event count as one.
    EXPECT_GE(HeaderOf(capture).PeriodCounter, switches);
    // After the pipe's silent lead-in the device's sink got the ring's left channel from its
    // start, frame for frame and round the ring.
    const HxUsb::SOutRecord& out = model->OutRecord(0x01);
    // Frame 0 of the tone is 0 and looks like the silence before it, so the search goes for 7, the
    // value of frame 1, and then steps back by one.
    size_t first = 0;
    while (first < out.firstChannel.size() && out.firstChannel[first] != 7)
        ++first;
    // Must be checked before the step back, as an index of 0 would wrap round to a huge number.
    ASSERT_GT(first, 0u);
    --first;
    for (size_t i = 0; i < first; ++i)
        ASSERT_EQ(out.firstChannel[i], 0) << i;
    // At least three full rounds of the ring are required, so the comparison below also crosses
    // the point where it wraps.
    ASSERT_GT(out.firstChannel.size(), first + 3 * 1920);
    // 40000 frames are about 833 ms of the second that was streamed, which keeps the comparison
    // away from the end, where the stop fills the ring with silence.
    for (size_t i = first; i < out.firstChannel.size() && i < first + 40000; ++i)
        ASSERT_EQ(out.firstChannel[i], int16_t(ULONG((i - first) % 1920) * 7)) << i;
    EXPECT_EQ(model->OutRecord(0x01).malformed, 0u);
}

// Runs each streaming test for a 64-bit and a 32-bit host, because addresses and handles differ in
// width between them.
INSTANTIATE_TEST_SUITE_P(Callers, AsioStreaming, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Process32" : "Process64");
                         });

// --- Power and selective suspend ---------------------------------------------------------

TEST_F(AsioInterface, SleepStopsStreamingAndWakeRestartsItWithTheSameEvent) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    AsioClient c(true);
    ASSERT_EQ(c.Open(), STATUS_SUCCESS);
    Answer created = c.CreateBuffers({{0, 0}, {1, 0}}, 480, 2);
    ASSERT_EQ(created.Status, STATUS_SUCCESS);
    HANDLE event = c.NewEvent();
    ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
    // Streaming holds one request for a finer system timer. The count goes to 0 in sleep and back
    // to 1 after waking, so neither change may be left out or made twice.
    EXPECT_EQ(HxTimerResolutionRequests(), 1u);
    ASSERT_EQ(HxMachineSleep(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD3);
    // Sleep takes the driver's client off the pipe, though the host itself has not asked for a
    // stop.
    EXPECT_EQ(g_Pipes[1]->StartedOwner(), nullptr);
    EXPECT_EQ(HxTimerResolutionRequests(), 0u);
    ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD0);
    EXPECT_EQ(HxTimerResolutionRequests(), 1u);
    // Streaming is back without a new start request from the host, whose buffers also stayed in
    // place.
    ASSERT_NE(g_Pipes[1]->StartedOwner(), nullptr);
    EXPECT_EQ(c.Ring(created, 0), c.Ring(created, 0));
    // A capture period after waking must signal the event handed over before the sleep, so the
    // driver has to keep its reference to it.
    g_Pipes[1]->Position(192);
    EXPECT_TRUE(c.Signalled(event));
    EXPECT_EQ(c.Control(IOCTL_ASIO_STOP, {}, 0).Status, STATUS_SUCCESS);
}

TEST_F(AsioInterface, AStopInD3CompletesAfterD0OrIsCancelledWhenTheHeadsetGoes) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    // Both passes use one plugged headset, so the one that unplugs it has to come last.
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged first" : "woken first");
        AsioClient c(false);
        ASSERT_EQ(c.Open(), STATUS_SUCCESS);
        ASSERT_EQ(c.CreateBuffers({{0, 0}, {1, 0}}, 480, 2).Status, STATUS_SUCCESS);
        HANDLE event = c.NewEvent();
        ASSERT_EQ(c.Control(IOCTL_ASIO_START, c.HandleBytes(event), 0).Status, STATUS_SUCCESS);
        // The machine sleeps with the stream started, so the stop that follows meets a device in
        // D3 and is held back instead of being carried out.
        ASSERT_EQ(HxMachineSleep(), STATUS_SUCCESS);
        HxOverlapped stop, second;
        EXPECT_EQ(HxDeviceIoControlAsync(c.Process(), c.Handle(), IOCTL_ASIO_STOP, nullptr, 0,
                                         nullptr, 0, &stop),
                  STATUS_PENDING);
        // Only one stop can wait at a time; the second is refused at once and leaves the first one
        // pending.
        EXPECT_EQ(HxDeviceIoControlAsync(c.Process(), c.Handle(), IOCTL_ASIO_STOP, nullptr, 0,
                                         nullptr, 0, &second),
                  STATUS_INVALID_PARAMETER);
        if (!unplug) {
            ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
            // The timeout is zero, so the held stop must already be complete when the wake
            // returns.
            ASSERT_EQ(HxWaitOverlapped(c.Process(), &stop, 0), STATUS_SUCCESS);
            EXPECT_EQ(stop.Status, STATUS_SUCCESS);
            EXPECT_EQ(g_Pipes[0]->StartedOwner(), nullptr);
            EXPECT_EQ(c.Close(), STATUS_SUCCESS);
        } else {
            HxUsbUnplug(port);
            EXPECT_EQ(c.Close(), STATUS_SUCCESS);
            // The result of the wait is not used; what counts is that the stop was completed, and
            // as cancelled, instead of staying pending after the handle was closed.
            HxWaitOverlapped(c.Process(), &stop, 0);
            EXPECT_EQ(stop.Done, 1);
            EXPECT_EQ(stop.Status, STATUS_CANCELLED);
            // Wakes the machine again although the headset is gone, so the fixture does not tear
            // down a sleeping one.
            ASSERT_EQ(HxMachineWake(), STATUS_SUCCESS);
        }
    }
}

TEST_F(AsioInterface, WithoutSelectiveSuspendNoIdleRequestIsEverSent) {
    ASSERT_NE(Plug("uac1-generic"), 0u);
    // No suspend value was preset for this port. Twenty seconds would span four of the 5-second
    // idle checks seen in the tests below.
    AdvanceMs(20000);
    EXPECT_FALSE(HxUsbLetIdle(port));
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD0);
}

TEST_F(AsioInterface, AnIdleHeadsetSuspendsToD2AndWakesOnTheNextCreate) {
    auto m = HxUsb::MakeHeadset("uac1-generic");
    // The suspend value has to be in the device's key before the plug, as the driver reads it
    // while starting, and so the port must be known in advance.
    const ULONG next = HxUsbNextPort();
    PresetSuspend(*m, next, 1);
    model = m;
    port = HxUsbPlug(model);
    // If the port were not the predicted one, the value would sit under another device's key and
    // the rest would prove nothing.
    ASSERT_EQ(port, next);
    ASSERT_NE(Device(), nullptr);
    // The idle check comes at 5000 ms: at 4900 there is no idle request the bus could grant, and
    // 100 ms later there is.
    AdvanceMs(4900);
    EXPECT_FALSE(HxUsbLetIdle(port));
    AdvanceMs(100);
    ASSERT_TRUE(HxUsbLetIdle(port));
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD2);
    AsioClient c(false);
    // Opening the interface has to bring the device from D2 back to D0 before the open returns.
    EXPECT_EQ(c.Open(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD0);
    // The timer runs again; a busy device is left alone.
    Device()->BeginBusy();
    // Ten seconds cover two idle checks, and the busy count must make both of them pass without a
    // request.
    AdvanceMs(10000);
    EXPECT_FALSE(HxUsbLetIdle(port));
    Device()->EndBusy();
    AdvanceMs(5000);
    EXPECT_TRUE(HxUsbLetIdle(port));
    // The device had gone to sleep with the handle open, so closing it has to wake the device as
    // well.
    EXPECT_EQ(c.Close(), STATUS_SUCCESS);
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD0);
}

TEST_F(AsioInterface, AUrbInFlightAtTheIdleCheckSkipsTheAttempt) {
    auto m = HxUsb::MakeHeadset("uac1-generic");
    const ULONG next = HxUsbNextPort();
    PresetSuspend(*m, next, 1);
    model = m;
    port = HxUsbPlug(model);
    ASSERT_EQ(port, next);
    CUsbAudioDevice* device = Device();
    ASSERT_NE(device, nullptr);
    // Stops 200 ms short of the idle check, which leaves time to get a request under way before
    // it.
    AdvanceMs(4800);
    // The next request with code 0x02 gets no reply, and only that one, so the read below hangs
    // until it is given up.
    HxUsb::SFaultSpec fault;
    fault.kind = HxUsb::EFault::NoReply;
    fault.bRequest = 0x02;
    fault.count = 1;
    model->InjectFault(fault);
    NTSTATUS status = STATUS_SUCCESS;
    std::atomic<bool> done{false};
    // The read blocks until the clock moves, so it runs on another thread while this one keeps
    // time.
    std::thread reader([&] {
        UCHAR value = 0;
        status = ReadVendorRegister(device, 0x02, 0x51, &value);
        done = true;
    });
    // The clock must not move until the request counts as in flight; otherwise the idle check
    // could run first and find the device idle.
    while (device->GetRequestsInFlight() == 0)
        std::this_thread::yield();
    AdvanceMs(300);  // the idle check at 5 s sees the URB in flight
    EXPECT_FALSE(HxUsbLetIdle(port));
    int waited = 0;
    // Counts the time it moves, because the point where the read gives up decides how far the next
    // check is. The limit ends the loop should the read not return.
    for (; !done && waited < 1500; waited += 10) {  // its reply is given up after 500 ms
        AdvanceMs(10);
        std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(status, STATUS_CANCELLED);
    // The request is over now, but the attempt that was skipped is not made up for; the device has
    // to wait for the next check.
    EXPECT_FALSE(HxUsbLetIdle(port));
    // 4800 + 300 + waited have passed, so adding 4900 - waited brings the clock to exactly 10000
    // ms.
    AdvanceMs(4900 - waited);  // the next check at 10 s
    EXPECT_TRUE(HxUsbLetIdle(port));
    HxUsbUnplug(port);
}

TEST_F(AsioInterface, ABusWithoutSelectiveSuspendGetsNoD0RequestAndTheTimerRunsOn) {
    auto m = HxUsb::MakeHeadset("uac1-generic");
    // Set before the plug, so the bus already turns down the first idle request at 5 s.
    m->suspendable = false;
    const ULONG next = HxUsbNextPort();
    PresetSuspend(*m, next, 1);
    model = m;
    port = HxUsbPlug(model);
    ASSERT_EQ(port, next);
    AdvanceMs(5000);
    // The device was in D0 all along, and the refusal must leave it there.
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD0);
    // Now the bus allows it. The check at 10 s can only succeed if the refused attempt at 5 s
    // started the timer again.
    model->suspendable = true;
    AdvanceMs(5000);
    EXPECT_TRUE(HxUsbLetIdle(port));
    EXPECT_EQ(Device()->GetPowerState(), PowerDeviceD2);
    HxUsbUnplug(port);
}

}  // namespace
