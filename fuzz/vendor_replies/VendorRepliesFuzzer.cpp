// The configuration library on a scripted driver whose replies come from the input: records,
// formats, feature words, volume ranges, item answers and failures. An input does one thing:
// either a few property rows, picked by the input, asked for or set on picked endpoints (the
// library must refuse what it cannot use, never write past the 1024-byte buffers, and never
// write a buffer when it fails), or the headset's HID input reports for the button library's
// reader and its description sizes. The library and the driver are loaded once per process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <filesystem>
#include <string>

#include <cfglink.h>
#include <hxcoreaudio.h>
#include <hxusb.h>
#include <qvhid.h>
#include <hxwin32.h>
#include <objbase.h>
#include <windows.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "fuzz/common/FuzzSupport.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/vendor/tests/ScriptedDriver.h"

namespace sd = scripteddriver;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint32_t Word() {
        return Byte() | uint32_t(Byte()) << 8 | uint32_t(Byte()) << 16 | uint32_t(Byte()) << 24;
    }
    std::vector<BYTE> Bytes(size_t n) {
        std::vector<BYTE> out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(Byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The names the control program passes, and a few it does not.
const char16_t* const kNames[] = {
    u"Enable_EQ_GFX",
    u"EQ_Slider1",
    u"EQ_Slider10",
    u"Enable_SMART_VOLUME_GFX",
    u"Enable_DHDVS_LFX",
    u"DHDVS_USEDH",
    u"DH_Mode",
    u"Enable_PLIIX_LFX",
    u"PLIIX_MODE",
    u"PLIIX_PANORAMA",
    u"NEOPC_SLIDER_CENTERGAIN",
    u"Enable_RIRIRO_HPSPK_LFX",
    u"RIRIRO_HPSPK_SFX",
    u"Enable_KEYSHIFT_GFX",
    u"VOCALCANCEL_LEVEL",
    u"Enable_MICECHO",
    u"MagicVoice_Selection",
    u"Enable_ENC_LFX",
    u"Enable_MICARRAY_LFX",
    u"VOICECLARITY_NOISESUPP_LEVEL",
    u"VIRTUALBASS_CutOffFrequency",
    u"ADAPTIVEVOLUME_MODE",
    u"AUDIOBRILLIANT_LEVEL",
    u"Enable_RFX_GFX",
    u"RFX_ENVIRONMENT",
    u"RFX_ROOMSIZE",
    u"Enable_BM_GFX",
    u"BM_Slider_BassLevel",
    u"SS_LF_ANGLE",
    u"SS_RB_DIST",
    u"GetSpeakerShiftVolumeLevel",
    u"GetSpeakerShiftDistanceByDB",
    u"DevChannelNumControl",
    u"DevSampleRateControl",
    u"DevBitDepthControl",
    u"DevFormatControl",
    u"IsSupportFormat",
    u"GetSupportFeature",
    u"IsSupportDolbyDigitalLive",
    u"IsSupportDTSInteractive",
    u"IsSupportAurelSurround71",
    u"VolumeControl",
    u"VolumeScalarControl",
    u"GetMaxVol",
    u"GetMinVol",
    u"MuteControl",
    u"AGCControl",
    u"HWEQBassControl",
    u"HWEQTrebleControl",
    u"GetDeviceID",
    u"GetDeviceFriendlyName",
    u"GetAudioCodecName",
    u"GetDriverVer",
    u"GetFirmwareVer",
    u"GetDirectXVer",
    u"DefaultDeviceControl",
    u"VirtualSurroundEffectControl",
    u"GetVirtualSurroundEffectGUID",
    u"GFSControl",
    u"OutputTerminalTypeControl",
    u"BoostControl",
    u"HPAmplifierControl",
    u"DeviceSpecificControl",
    u"AAVolumeControl",
    u"AAMuteControl",
    u"NoSuchName",
    u"",
};

const NTSTATUS kStatuses[] = {
    STATUS_SUCCESS,   STATUS_INVALID_PARAMETER, STATUS_BUFFER_TOO_SMALL, STATUS_BUFFER_OVERFLOW,
    STATUS_NOT_FOUND, STATUS_UNSUCCESSFUL,      STATUS_DEVICE_REMOVED};

HMODULE g_Module = nullptr;
PFN_CreateDeviceList g_Create;
PFN_GetDeviceCount g_Count;
PFN_GetDeviceById g_ById;
PFN_PropertyControl g_Property;
std::shared_ptr<HxUsb::CUsbDeviceModel> g_Headset;
PFN_GetButtonDescription g_Describe;
PFN_QVHID_BUTTON_STATE g_ButtonState;
std::atomic<int> g_Presses{0};
PFN_CloseDevice g_Close;
PFN_StartDevice g_Start;
char16_t g_Vendor[8], g_Product[8];

void OnButton(HeadsetButtonRecord* r) {
    if (!r || (r->nCode != 105 && r->nCode != 108))
        std::abort();  // only the headset's own buttons are reported
    ++g_Presses;
}

bool g_ReaderStarted = false;

// Closes a running reader as the fuzzing thread ends, before the Win32 stand-in lets go of that
// thread's own record: thread-local objects end in the reverse order of their making, and this
// one is made after the record.
struct ReaderCloser {
    ~ReaderCloser() {
        if (g_ReaderStarted)
            g_Close();
        g_ReaderStarted = false;
    }
};
thread_local ReaderCloser t_readerCloser;

// Reports from the input for the button reader, then the description and state calls. The
// reader starts on the first such input and runs on from input to input, as it does for a
// program that keeps it (starting its thread was most of an input's work); an input whose
// first byte asks closes it and starts it anew, so that both stay covered.
void Buttons(Input& in) {
    const bool restart = (in.Byte() & 15) == 15;
    if (g_ReaderStarted && restart) {
        if (g_Close() != 0)
            std::abort();
        g_ReaderStarted = false;
    }
    if (!g_ReaderStarted) {
        static_cast<void>(&t_readerCloser);
        if (g_Start(&OnButton, g_Vendor, g_Product) != 0)
            std::abort();
        g_ReaderStarted = true;
    }
    const int reports = in.Byte() % 8;
    for (int i = 0; i < reports; ++i) {
        std::vector<uint8_t> report = in.Bytes(in.Byte() % 6);
        if (in.Byte() & 1 && !report.empty())
            report[0] = HxUsb::CUsbDeviceModel::kButtonReport;
        g_Headset->QueueButtonReport(std::move(report));
    }
    // The reader takes every report before the input ends.
    for (int spins = 0; g_Headset->QueuedButtonReports() && spins < 20000; ++spins)
        std::this_thread::yield();
    static BYTE records[128];
    std::memset(records, 0xA5, sizeof(records));
    ULONG size = in.Byte();
    const ULONG given = size;
    if (g_Describe(size > 96 ? nullptr : records, &size) == S_OK) {
        if (size > given || size % 32)
            std::abort();
        for (size_t i = size; i < sizeof(records); ++i)
            if (records[i] != 0xA5)
                std::abort();  // written past what it reported
    }
    HeadsetButtonRecord r{};
    r.nCode = LONG(in.Word());
    r.nState = LONG(in.Byte() & 1);
    g_ButtonState(&r, 0);
}

// The jacks the endpoint list was last built on: the list is built again only when they
// change (the endpoints are the jacks' pins; every other answer is asked for anew).
bool g_Jacks[3] = {true, true, true};

// The driver's table from the input; true when the jacks changed.
bool Script(Input& in) {
    sd::Reset();
    std::lock_guard hold(sd::State().lock);
    auto& s = sd::State();
    const ULONG ids[] = {1,  2,  4,  5,  6,  7,    8,    9,    12,  13,
                         14, 15, 16, 17, 19, 3001, 3002, 3003, 3004};
    for (ULONG id : ids) {
        const size_t n = in.Byte() % 48;
        if (n)
            s.values[{sd::kWave, sd::KSPROPSETID_EffectSettings, id, sd::kFilterNode, ULONG(-1)}] =
                in.Bytes(n);
        if ((in.Byte() & 7) == 0)
            s.failures[{sd::kWave, sd::KSPROPSETID_EffectSettings, id, sd::kFilterNode,
                        ULONG(-1)}] = kStatuses[in.Byte() % std::size(kStatuses)];
    }
    for (ULONG node = 0; node < 6; ++node) {
        const ULONG id = node & 1 ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL;
        for (ULONG channel : {ULONG(-1), 0u, 1u}) {
            const size_t n = in.Byte() % 9;
            if (n)
                s.values[{sd::kTopology, KSPROPSETID_Audio, id, node, channel}] = in.Bytes(n);
            const size_t b = in.Byte() % 96;
            if (b)
                s.support[{sd::kTopology, KSPROPSETID_Audio, id, node, channel}] = in.Bytes(b);
        }
    }
    for (int i = 0; i < 4; ++i) {
        const ULONG node = (in.Byte() & 1) ? 5 : 16;
        s.items[{node, ULONG(in.Byte() % 12)}] = in.Bytes(in.Byte() % 24);
        if (in.Byte() & 1)
            s.armed[node] = in.Bytes(in.Byte() % 24);
    }
    // Jacks from the input now and then; otherwise as the list was built.
    const bool moved = (in.Byte() & 7) == 0;
    bool changed = false;
    for (size_t i = 0; i < std::size(s.jack); ++i) {
        s.jack[i] = moved ? (in.Byte() & 1) != 0 : g_Jacks[i];
        changed = changed || s.jack[i] != g_Jacks[i];
        g_Jacks[i] = s.jack[i];
    }
    return changed;
}

void Drive(Input& in) {
    if (g_Create() != 0)
        return;
    std::vector<DeviceIdentity> endpoints{DeviceIdentity{}};
    for (int list : {0, 1}) {
        ULONG n = 0;
        g_Count(list, &n);
        for (ULONG i = 0; i < n && i < 8; ++i) {
            DeviceIdentity d{};
            if (g_ById(list, int(i), &d) == 0)
                endpoints.push_back(d);
        }
    }
    static BYTE value[CFGLINK_BUFFER_SIZE + 64], args[CFGLINK_BUFFER_SIZE + 64];
    const int calls = 1 + in.Byte() % 8;
    for (int call = 0; call < calls; ++call) {
        const DeviceIdentity& d = endpoints[in.Byte() % endpoints.size()];
        const char16_t* name = kNames[in.Byte() % std::size(kNames)];
        const BYTE set = in.Byte() & 1;
        std::memset(value, 0xA5, sizeof(value));
        const uint32_t v = in.Word();
        std::memcpy(value, &v, 4);
        std::memset(args, 0, sizeof(args));
        for (int i = 0; i < 3; ++i) {
            const uint32_t a = in.Word();
            std::memcpy(args + 4 * i, &a, 4);
        }
        BYTE* pv = value;
        BYTE* pa = args;
        const int r = g_Property(d, name, &pv, (in.Byte() & 15) ? &pa : nullptr, set);
        for (size_t i = CFGLINK_BUFFER_SIZE; i < sizeof(value); ++i)
            if (value[i] != 0xA5)
                std::abort();  // written past the buffer
        if (r != 0 && !set)
            for (size_t i = 4; i < CFGLINK_BUFFER_SIZE; ++i)
                if (value[i] != 0xA5)
                    std::abort();  // a failed get wrote the buffer
        if (r == 0 && !set) {
            // The text ends within the buffer.
            bool ended = false;
            for (size_t i = 0; i + 1 < CFGLINK_BUFFER_SIZE && !ended; i += 2)
                ended = value[i] == 0 && value[i + 1] == 0;
            if (!ended)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static hxfuzz::TempRoot root;
    HxSetSandboxRoot(root.Path());
    HxRegistryOpen(":memory:");
    if (HxRegisterDriver(u"HXVENDTEST", {sd::kHardwareId}, sd::DriverEntry) != STATUS_SUCCESS)
        std::abort();
    HxRootDevice device;
    device.HardwareIds = {sd::kHardwareId};
    HxDeviceId id = 0;
    if (HxRootEnumerateDevice(device, &id) != STATUS_SUCCESS)
        std::abort();
    HxAudioEndpointsSettle();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::filesystem::path p = root.Path() + "/Program Files/Vistaro/Driver/x64/vista/Cfglink.dll";
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::copy_file(HX_VENDOR_CFGLINK, p,
                               std::filesystem::copy_options::overwrite_existing);
    // Loaded once for the whole run: its coverage counters stay registered.
    g_Module = LoadLibraryW(u"C:\\Program Files\\Vistaro\\Driver\\x64\\vista\\Cfglink.dll");
    if (!g_Module)
        std::abort();
    auto init =
        reinterpret_cast<PFN_ConfLibInitWithGUID>(GetProcAddress(g_Module, "ConfLibInitWithGUID"));
    g_Create = reinterpret_cast<PFN_CreateDeviceList>(GetProcAddress(g_Module, "CreateDeviceList"));
    g_Count = reinterpret_cast<PFN_GetDeviceCount>(GetProcAddress(g_Module, "GetDeviceCount"));
    g_ById = reinterpret_cast<PFN_GetDeviceById>(GetProcAddress(g_Module, "GetDeviceById"));
    g_Property = reinterpret_cast<PFN_PropertyControl>(GetProcAddress(g_Module, "PropertyControl"));
    if (!init || !g_Create || !g_Count || !g_ById || !g_Property ||
        init(kCfglinkEnumerationGuid) != 0)
        std::abort();
    // The headset with its button collection, and the button library on it.
    if (HxUsbStartBus() != STATUS_SUCCESS)
        std::abort();
    g_Headset = HxUsb::MakeHeadset("gpio-headset");
    if (!g_Headset || !HxUsbPlug(g_Headset))
        std::abort();
    std::filesystem::path q = root.Path() + "/Program Files/Vistaro/Driver/QVHID/QVHID_X64.dll";
    std::filesystem::create_directories(q.parent_path());
    std::filesystem::copy_file(HX_VENDOR_QVHID, q,
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE buttons = LoadLibraryW(u"C:\\Program Files\\Vistaro\\Driver\\QVHID\\QVHID_X64.dll");
    if (!buttons)
        std::abort();
    auto start = reinterpret_cast<PFN_StartDevice>(GetProcAddress(buttons, "StartDevice"));
    auto callback = reinterpret_cast<PFN_GetCallBack>(GetProcAddress(buttons, "GetCallBack"));
    g_Describe =
        reinterpret_cast<PFN_GetButtonDescription>(GetProcAddress(buttons, "GetButtonDescription"));
    auto hex = [](char16_t* out, uint16_t v) {
        static const char16_t d[] = u"0123456789ABCDEF";
        out[0] = u'0';
        out[1] = u'X';
        for (int i = 0; i < 4; ++i)
            out[2 + i] = d[(v >> (12 - 4 * i)) & 15];
        out[6] = 0;
    };
    hex(g_Vendor, g_Headset->VendorId());
    hex(g_Product, g_Headset->ProductId());
    g_Start = start;
    g_Close = reinterpret_cast<PFN_CloseDevice>(GetProcAddress(buttons, "CloseDevice"));
    if (!start || !g_Close || !callback || !g_Describe || callback(&g_ButtonState) != 0 ||
        !g_ButtonState)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    if (in.Byte() & 1) {
        Buttons(in);
        return 0;
    }
    if (Script(in))
        HxAudioEndpointsRescan();
    Drive(in);
    // The table and the requests seen go with the input; the jacks stay as the list was built.
    sd::Reset();
    std::lock_guard hold(sd::State().lock);
    std::copy(std::begin(g_Jacks), std::end(g_Jacks), std::begin(sd::State().jack));
    return 0;
}
