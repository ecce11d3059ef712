// The configuration library on the legacy driver itself, started on catalogue headsets: the
// effect settings the driver keeps (and the records the speaker, surround and reverb settings
// land in), the feature record, the volume of a per-channel feature unit and its master, a
// vendor switch, and the events that the driver's own state changes raise.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <hxcoreaudio.h>
#include <endpointvolume.h>
#include <hxportcls.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <wdk/hxmachine.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"
#include "platform/contract/EffectSettings.h"
#include "platform/vendor/host/CfglinkClient.h"
#include "platform/vendor/host/VendorHost.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

struct DriverEvents {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, ULONG_PTR>> seen;
    bool Wait(int code, ULONG_PTR mask, int seconds = 20) {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
            for (auto& [c, m] : seen)
                if (c == code && (code != 3 || m == mask))
                    return true;
            return false;
        });
    }
    void Clear() {
        std::lock_guard hold(lock);
        seen.clear();
    }
};
DriverEvents* g_DriverEvents = new DriverEvents;

void OnDriverEvent(void*, void*, int code, void* details) {
    std::lock_guard hold(g_DriverEvents->lock);
    g_DriverEvents->seen.push_back({code, reinterpret_cast<ULONG_PTR>(details)});
    g_DriverEvents->changed.notify_all();
}

class CfglinkDriverTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        g_DriverEvents->Clear();
        ASSERT_EQ(rig_.Start(":memory:", false), STATUS_SUCCESS);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(HxInstallVendorLibraries("Program Files/Vistaro"));
        ASSERT_TRUE(client_.Load(u"C:\\Program Files\\Vistaro"));
    }
    void TearDown() override {
        client_.Unload();
        for (ULONG port : ports_)
            rig_.Unplug(port);
        CoUninitialize();
        rig_.Stop();
        Win32Test::TearDown();
    }
    ULONG Plug(const char* headset) {
        model_ = HxUsb::MakeHeadset(headset);
        const ULONG port = rig_.Plug(model_);
        EXPECT_NE(miniport_rig::CRig::Fdo(port), nullptr) << headset;
        ports_.push_back(port);
        HxAudioEndpointsSettle();
        return port;
    }
    DeviceIdentity First(int list) {
        const std::vector<DeviceIdentity> l = client_.List(list);
        EXPECT_FALSE(l.empty()) << list;
        return l.empty() ? DeviceIdentity{} : l[0];
    }
    std::u16string Text(const DeviceIdentity& d, const std::u16string& name,
                        std::vector<LONG> args = {}) {
        std::u16string text;
        EXPECT_EQ(client_.Get(d, name, &text, args.empty() ? nullptr : &args), 0)
            << hx::test::Narrow(name);
        return text;
    }
    // The headset's controls of one selector whose range starts at `minimum`.
    std::vector<int64_t> Controls(uint8_t selector, int64_t minimum) {
        std::vector<int64_t> out;
        for (const auto& [key, control] : model_->controls)
            if (!key.endpoint && key.selector == selector && control.min == minimum)
                out.push_back(control.cur);
        return out;
    }
    // A request of another program on the first filter whose link ends in `suffix`.
    NTSTATUS Other(const std::u16string& suffix, const void* request, ULONG requestBytes,
                   void* value, ULONG valueBytes) {
        std::u16string link;
        for (const std::u16string& l : HxActiveDeviceInterfaces(KSCATEGORY_AUDIO))
            if (l.size() > suffix.size() &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                link = l;
        HANDLE h = nullptr;
        NTSTATUS s = rig_.Open(link, &h);
        if (s != STATUS_SUCCESS)
            return s;
        ULONG returned = 0;
        s = CHxKsControl(rig_.Process(), h)
                .KsProperty(static_cast<const KSPROPERTY*>(request), requestBytes, value,
                            valueBytes, &returned);
        rig_.Close(h);
        return s;
    }

    // Another program's reading of an effect setting of the render wave filter: `bytes` of the
    // value, an item-addressed node's item (with its sub-item) armed first.
    std::vector<UCHAR> Raw(ULONG id, ULONG bytes, LONG item = -1, ULONG sub = 0) {
        KSPROPERTY p{};
        p.Set = KSPROPSETID_EffectSettings;
        p.Id = id;
        std::vector<UCHAR> value(bytes, 0);
        if (item >= 0) {
            const ULONG request[2] = {ULONG(item) | kEffectItemArm, sub};
            std::memcpy(value.data(), request, sizeof(request));
            p.Flags = KSPROPERTY_TYPE_SET;
            EXPECT_EQ(Other(u"Out00Wave", &p, sizeof(p), value.data(), bytes), STATUS_SUCCESS);
            const ULONG read[2] = {ULONG(item), sub};
            std::memcpy(value.data(), read, sizeof(read));
        }
        p.Flags = KSPROPERTY_TYPE_GET;
        EXPECT_EQ(Other(u"Out00Wave", &p, sizeof(p), value.data(), bytes), STATUS_SUCCESS) << id;
        return value;
    }
    // Settings written through the library, each seen in the driver's record and read back.
    struct Landing {
        const char16_t* name;
        LONG value;
        ULONG id, bytes;
        LONG item;
        ULONG offset;
        char form;  // b a byte, i a LONG, f a float
        double stored;
    };
    void ExpectLandings(const std::vector<Landing>& rows) {
        const DeviceIdentity out = First(0);
        for (const Landing& r : rows) {
            const std::string name = hx::test::Narrow(r.name);
            ASSERT_EQ(client_.SetInt(out, r.name, r.value), 0) << name;
            const std::vector<UCHAR> v = Raw(r.id, r.bytes, r.item);
            ASSERT_GE(v.size(), r.offset + (r.form == 'b' ? 1u : 4u)) << name;
            double got = v[r.offset];
            if (r.form != 'b') {
                LONG word;
                float f;
                std::memcpy(&word, v.data() + r.offset, 4);
                std::memcpy(&f, v.data() + r.offset, 4);
                got = r.form == 'f' ? double(f) : double(word);
            }
            EXPECT_EQ(got, r.stored) << name;
            std::u16string back;
            for (char ch : std::to_string(r.value))
                back += char16_t(ch);
            EXPECT_EQ(Text(out, r.name), back) << name;
        }
    }

    miniport_rig::CRig rig_;
    std::vector<ULONG> ports_;
    std::shared_ptr<HxUsb::CUsbDeviceModel> model_;
    CHxCfglinkClient client_;
};

TEST_F(CfglinkDriverTest, EffectSettingsAndTheFeatureRecordAreTheDriversOwn) {
    // The GPIO headset's record builds the effect nodes of its speaker output.
    const ULONG port = Plug("gpio-headset");
    ASSERT_EQ(client_.Start(), 0);
    const DeviceIdentity out = First(0);
    EXPECT_EQ(out.nKind, 1);
    EXPECT_EQ(out.nFlow, 0);
    EXPECT_EQ(out.nState, 1);
    EXPECT_FALSE(client_.List(1).empty());

    // The equaliser's switch: the driver stores it under the stream's registry index.
    ASSERT_EQ(client_.SetInt(out, u"Enable_EQ_GFX", 1), 0);
    CKernelLibWaveCyclic* wave = miniport_rig::CRig::FindMiniport(u"Out00Wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->RegistryIndex(), 256);  // the first stream of the speaker's type-1 engine
    UCHAR stored = 0;
    ASSERT_EQ(RegistryIndexedValueAccess(miniport_rig::CRig::Fdo(port), RegistryRead, &stored, 1,
                                         u"EqEnable", wave->RegistryIndex()),
              STATUS_SUCCESS);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(Text(out, u"Enable_EQ_GFX"), u"1");
    ASSERT_EQ(client_.SetInt(out, u"Enable_EQ_GFX", 0), 0);
    EXPECT_EQ(Text(out, u"Enable_EQ_GFX"), u"0");

    // The feature record as the wave filter serves it.
    KSPROPERTY p{};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = 1;
    p.Flags = KSPROPERTY_TYPE_GET;
    ULONG words[8] = {};
    ASSERT_EQ(Other(u"Out00Wave", &p, sizeof(p), words, sizeof(words)), STATUS_SUCCESS);
    std::u16string record;
    for (int i = 0; i < 8; ++i) {
        if (i)
            record += u',';
        for (char c : std::to_string(words[i]))
            record += char16_t(c);
    }
    EXPECT_EQ(Text(out, u"GetSupportFeature"), record);
    // The identity texts of the USB device.
    const std::u16string id = Text(out, u"GetDeviceID");
    EXPECT_NE(id.find(u"vid_2f70"), std::u16string::npos) << hx::test::Narrow(id);
    EXPECT_NE(id.find(u"pid_"), std::u16string::npos) << hx::test::Narrow(id);
}

TEST_F(CfglinkDriverTest, TheMasterOfAPerChannelVolumeIsEveryChannel) {
    Plug("uac1-generic");
    ASSERT_EQ(client_.Start(), 0);
    const DeviceIdentity out = First(0);
    // The render feature unit: -40...0 dB on each of its two channels.
    EXPECT_EQ(Text(out, u"GetMaxVol"), u"0.000000");
    EXPECT_EQ(Text(out, u"GetMinVol"), u"-40.000000");
    ASSERT_EQ(client_.SetFloat(out, u"VolumeScalarControl", 0.5f, {-1}), 0);
    int atHalf = 0;
    for (int64_t level : Controls(2, -0x2800))
        atHalf += level == -0x1400;
    EXPECT_GE(atHalf, 2);  // both channels reached the headset at -20 dB
    EXPECT_EQ(Text(out, u"VolumeScalarControl", {-1}), u"0.500000");
    EXPECT_EQ(Text(out, u"VolumeControl", {1}), u"-20.000000");
    // One channel up: the master reads the loudest.
    ASSERT_EQ(client_.SetFloat(out, u"VolumeScalarControl", 1.0f, {0}), 0);
    EXPECT_EQ(Text(out, u"VolumeScalarControl", {0}), u"1.000000");
    EXPECT_EQ(Text(out, u"VolumeScalarControl", {1}), u"0.500000");
    EXPECT_EQ(Text(out, u"VolumeScalarControl", {-1}), u"1.000000");
    // A master change moves both channels by what the loudest moves, so the balance stays; the
    // master written back unchanged changes nothing.
    struct Master {
        const char16_t* property;
        float value;
        const char16_t *left, *right;
    };
    for (const Master& m : {Master{u"VolumeScalarControl", 1.0f, u"0.000000", u"-20.000000"},
                            Master{u"VolumeScalarControl", 0.8f, u"-8.000000", u"-28.000000"},
                            Master{u"VolumeControl", -10.0f, u"-10.000000", u"-30.000000"}}) {
        ASSERT_EQ(client_.SetFloat(out, m.property, m.value, {-1}), 0);
        EXPECT_EQ(Text(out, u"VolumeControl", {0}), m.left) << m.value;
        EXPECT_EQ(Text(out, u"VolumeControl", {1}), m.right) << m.value;
    }
    // The master mute is the unit's one mute.
    ASSERT_EQ(client_.SetInt(out, u"MuteControl", 1), 0);
    EXPECT_EQ(Text(out, u"MuteControl"), u"1");
    bool muted = false;
    for (const auto& [key, control] : model_->controls)
        muted |= !key.endpoint && key.selector == 1 && control.cur == 1;
    EXPECT_TRUE(muted);
}

TEST_F(CfglinkDriverTest, TheSpeakerSettingsLandInTheSpeakersRecords) {
    Plug("gpio-headset");
    ASSERT_EQ(client_.Start(), 0);
    constexpr ULONG kItem = sizeof(EffectBassItem);
    ExpectLandings({
        // The channel swaps: the environment bytes.
        {u"Enable_SwapLfeCn_LFX", 1, kEffectIdEnvironment, 3, -1, 1, 'b', 1},
        {u"Enable_SwapSrBk_LFX", 1, kEffectIdEnvironment, 3, -1, 2, 'b', 1},
        // The bass level in whole steps from -12 dB: the node's gain in dB.
        {u"BM_Slider_BassLevel", 18, kNodeSpeakerSetup, kItem, 8, 16, 'f', 6.0},
        {u"BM_Slider_BassLevel", 0, kNodeSpeakerSetup, kItem, 8, 16, 'f', -12.0},
        // The large speakers (front and side pairs): each speaker item's size flag.
        {u"BM_LargeSpeaker", 0x603, kNodeSpeakerSetup, kItem, 0, 8, 'i', 1},
        {u"BM_LargeSpeaker", 0x603, kNodeSpeakerSetup, kItem, 5, 8, 'i', 1},
        {u"BM_LargeSpeaker", 0x603, kNodeSpeakerSetup, kItem, 2, 8, 'i', 0},
        {u"BM_LargeSpeaker", 0x603, kNodeSpeakerSetup, kItem, 6, 8, 'i', 0},
    });
}

TEST_F(CfglinkDriverTest, TheSurroundSettingsLandInTheEnginesFields) {
    // The headset whose partner word offers the surround engine's node.
    Plug("quirk-q2");
    ASSERT_EQ(client_.Start(), 0);
    constexpr ULONG kRecord = sizeof(EffectSfxRecord);
    ExpectLandings({
        {u"RIRIRO_HPSPK_ROOMSIZE", 2, kNodeSfxExtended, kRecord, -1, 12, 'i', 2},
        {u"RIRIRO_HPSPK_SPKANGLE", 4, kNodeSfxExtended, kRecord, -1, 16, 'i', 4},
        // Music or movie: the room family of both renderings.
        {u"RIRIRO_HPSPK_MODE", 1, kNodeSfxExtended, kRecord, -1, 24, 'i', 1},
        {u"RIRIRO_HPSPK_MODE", 1, kNodeSfxExtended, kRecord, -1, 28, 'i', 1},
        // The sound-field expansion in whole decibels: the engine's level.
        {u"RIRIRO_HPSPK_SFX", 6, kNodeSfxExtended, kRecord, -1, 32, 'f', 6.0},
    });
}

TEST_F(CfglinkDriverTest, AReverbSwitchedOffKeepsItsEnvironment) {
    Plug("gpio-headset");
    ASSERT_EQ(client_.Start(), 0);
    const DeviceIdentity out = First(0);
    // Another program of the first protocol chooses environment 8 and switches the reverb off,
    // which that protocol answers with the off number alone.
    KSPROPERTY p{};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = kEffectIdGlobalReverb;
    p.Flags = KSPROPERTY_TYPE_SET;
    for (ULONG mode : {8u, kEffectReverbOff}) {
        ULONG record[2] = {mode, 0};
        ASSERT_EQ(Other(u"Out00Wave", &p, sizeof(p), record, sizeof(record)), STATUS_SUCCESS);
    }
    EXPECT_EQ(Text(out, u"Enable_RFX_GFX"), u"0");
    EXPECT_EQ(Text(out, u"RFX_ENVIRONMENT"), u"8");
    ASSERT_EQ(client_.SetInt(out, u"Enable_RFX_GFX", 1), 0);
    ULONG mode;
    std::memcpy(&mode, Raw(kEffectIdGlobalReverb, 8).data(), 4);
    EXPECT_EQ(mode, 8u | kEffectReverbEnable);
    EXPECT_EQ(Text(out, u"RFX_ENVIRONMENT"), u"8");
}

TEST_F(CfglinkDriverTest, TheVendorSwitchOfTheRenderPathIsTheOutputSelector) {
    Plug("uac2-headset");
    ASSERT_EQ(client_.Start(), 0);
    const DeviceIdentity out = First(0);
    // The switch as the headset holds it.
    bool on = false;
    for (const auto& [key, control] : model_->controls)
        on |= !key.endpoint && key.selector == 0x90 && control.cur != 0;
    EXPECT_EQ(Text(out, u"DeviceSpecificControl", {0}), on ? u"1" : u"0");
    // A terminal list and a level unit are not on this path: the library keeps those values.
    ASSERT_EQ(client_.SetFloat(out, u"BoostControl", 6.0f, {0}), 0);
    EXPECT_EQ(Text(out, u"BoostControl", {0}), u"6.000000");
    ASSERT_EQ(client_.SetInt(out, u"OutputTerminalTypeControl", 2, {0}), 0);
    EXPECT_EQ(Text(out, u"OutputTerminalTypeControl", {0}), u"2");
}

TEST_F(CfglinkDriverTest, TheDriversStateChangedByAnotherProgramRaisesItsEvents) {
    Plug("gpio-headset");
    ASSERT_EQ(client_.Start(), 0);
    ASSERT_EQ(client_.RegisterEvents(&OnDriverEvent), 0);
    const DeviceIdentity out = First(0);

    // An effect setting: the equaliser's switch (node 5, item 10).
    KSPROPERTY p{};
    p.Set = KSPROPSETID_EffectSettings;
    p.Id = 5;
    p.Flags = KSPROPERTY_TYPE_SET;
    ULONG item[2] = {10, 1};
    ASSERT_EQ(Other(u"Out00Wave", &p, sizeof(p), item, sizeof(item)), STATUS_SUCCESS);
    EXPECT_TRUE(g_DriverEvents->Wait(3, 128));
    // The library's own change raises nothing of the kind.
    g_DriverEvents->Clear();
    ASSERT_EQ(client_.SetInt(out, u"Enable_EQ_GFX", 0), 0);

    // The device format: the rate changed by another program.
    WAVEFORMATEXTENSIBLE w{};
    p.Id = 2;
    p.Flags = KSPROPERTY_TYPE_GET;
    ASSERT_EQ(Other(u"Out00Wave", &p, sizeof(p), &w, sizeof(w)), STATUS_SUCCESS);
    w.Format.nSamplesPerSec = w.Format.nSamplesPerSec == 44100 ? 48000 : 44100;
    w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
    p.Flags = KSPROPERTY_TYPE_SET;
    ASSERT_EQ(Other(u"Out00Wave", &p, sizeof(p), &w, sizeof(w)), STATUS_SUCCESS);
    EXPECT_TRUE(g_DriverEvents->Wait(12, 0));
    {
        std::lock_guard hold(g_DriverEvents->lock);
        for (auto& [code, mask] : g_DriverEvents->seen)
            EXPECT_FALSE(code == 3 && mask == 128);
    }

    // The endpoint's speaker setup and its processing objects, written to its stores.
    std::u16string endpoint;
    {
        IMMDeviceEnumerator* e = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e)),
                  S_OK);
        IMMDevice* device = nullptr;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, &device), S_OK);
        LPWSTR id = nullptr;
        ASSERT_EQ(device->GetId(&id), S_OK);
        endpoint = id;
        CoTaskMemFree(id);
        IPropertyStore* store = nullptr;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READWRITE, &store)) && store) {
            PROPVARIANT v{};
            v.vt = VT_UI4;
            v.ulVal = 0x3F;
            if (SUCCEEDED(store->SetValue(PKEY_AudioEndpoint_PhysicalSpeakers, v))) {
                EXPECT_TRUE(g_DriverEvents->Wait(3, 256));
            }
            store->Release();
        }
        device->Release();
        e->Release();
    }
    IPropertyStore* fx = nullptr;
    ASSERT_EQ(HxOpenEndpointFxStore(endpoint.c_str(), STGM_READWRITE, &fx), S_OK);
    PROPVARIANT v{};
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(u"{6F3E1E44-8C84-4C65-A2D1-4A9F1DE5B7A0}");
    ASSERT_EQ(fx->SetValue(PKEY_FX_PostMixEffectClsid, v), S_OK);
    EXPECT_TRUE(g_DriverEvents->Wait(3, 1024));
    fx->Release();

    // Another program's volume through the system's endpoint volume: code 0.
    g_DriverEvents->Clear();
    {
        IMMDeviceEnumerator* e = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e)),
                  S_OK);
        IMMDevice* device = nullptr;
        ASSERT_EQ(e->GetDevice(endpoint.c_str(), &device), S_OK);
        IAudioEndpointVolume* volume = nullptr;
        ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(&volume)),
                  S_OK);
        EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
        volume->Release();
        device->Release();
        e->Release();
    }
    EXPECT_TRUE(g_DriverEvents->Wait(0, 0));
}

}  // namespace
