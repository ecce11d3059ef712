// The configuration library as the control program loads it, on a scripted driver: devices,
// the property table, removal while in use, and events.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include <cfglink.h>
#include <hxcoreaudio.h>
#include <hxportcls.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <windows.h>
#include <winreg.h>
#include <wdk/hxmachine.h>

#include "platform/vendor/host/VendorHost.h"
#include "platform/vendor/tests/ScriptedDriver.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

namespace sd = scripteddriver;

// The path as the loaded program sees it, under the folder that SetUp installs into. The vista
// library is the one loaded; the xp one next to it is only checked to exist.
constexpr const char16_t* kModule = u"C:\\Program Files\\Vistaro\\Driver\\x64\\vista\\Cfglink.dll";

// What the event function saw.
struct Events {
    // Guards both vectors: OnEvent fills them on the library's thread while the test waits or
    // reads on its own.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, ULONG_PTR>> seen;
    std::vector<std::thread::id> threads;
    // Searches all that came since the last clear, so an event that arrived before the call counts
    // too. Nothing is consumed: a second wait for the same code succeeds at once unless the test
    // clears `seen` between them. The mask is compared for code 3 alone; for other codes the
    // argument is ignored.
    bool Wait(int code, ULONG_PTR mask, int seconds = 10) {
        std::unique_lock hold(lock);
        // The predicate runs before the first sleep and again after each wake, so a spurious wake
        // does no harm. With zero seconds it only reports what is already there, which is how a
        // test asks that an event has not come.
        return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
            for (auto& [c, m] : seen)
                if (c == code && (code != 3 || m == mask))
                    return true;
            return false;
        });
    }
};
// One object for the whole process and never deleted, so a callback that comes late still finds
// its lock. SetUp has to empty it, as it carries over from test to test.
Events* g_Events = new Events;

// Handed to the library through register_. The details pointer carries a plain number, such as 2
// for a removal under code 3, so it is converted and must not be dereferenced.
void OnEvent(void*, void*, int code, void* details) {
    std::lock_guard hold(g_Events->lock);
    g_Events->seen.push_back({code, reinterpret_cast<ULONG_PTR>(details)});
    g_Events->threads.push_back(std::this_thread::get_id());
    g_Events->changed.notify_all();
}

// Reads the UTF-16 text up to its terminator. Without one it stops at the last whole unit of the
// buffer, so value must point to CFGLINK_BUFFER_SIZE bytes. The copy through memcpy avoids an
// unaligned read of a byte buffer.
std::u16string Text(const BYTE* value) {
    std::u16string out;
    for (size_t i = 0; i + 1 < CFGLINK_BUFFER_SIZE; i += 2) {
        char16_t c;
        std::memcpy(&c, value + i, 2);
        if (!c)
            break;
        out.push_back(c);
    }
    return out;
}

// Reads a T at a byte offset of a request's value. A vector too short for it gives a zero T and no
// read past the end, so a truncated request shows up as a failed comparison with a nonzero value.
template <typename T>
T At(const std::vector<BYTE>& v, size_t offset) {
    T out{};
    if (v.size() >= offset + sizeof(T))
        std::memcpy(&out, v.data() + offset, sizeof(T));
    return out;
}

// Six channels of 16 bits make a 12-byte frame, and 48000 of them 576000 bytes a second. The mask
// 0x3F has one bit for each of the six channels. cbSize 22 counts the bytes after the 18-byte
// WAVEFORMATEX, 40 in all, the size the format test expects on the wire.
WAVEFORMATEXTENSIBLE DeviceFormat() {
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = 6;
    w.Format.nSamplesPerSec = 48000;
    w.Format.wBitsPerSample = 16;
    w.Format.nBlockAlign = 12;
    w.Format.nAvgBytesPerSec = 48000 * 12;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = 16;
    w.dwChannelMask = 0x3F;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return w;
}

// A test plugs the scripted adapter with Plug, then calls Start, and from there drives the library
// through Get and Set and checks the requests the driver recorded. Answers the driver must give at
// device start have to be scripted before Plug.
class CfglinkTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        // The scripted driver's state is global, so it is cleared before the driver is registered
        // and before Script writes its answers.
        sd::Reset();
        {
            std::lock_guard hold(g_Events->lock);
            g_Events->seen.clear();
            g_Events->threads.clear();
        }
        // This only ties the driver to its hardware ID. A device appears when a test calls Plug,
        // which leaves the test free to add answers first.
        ASSERT_EQ(HxRegisterDriver(u"HXVENDTEST", {sd::kHardwareId}, sd::DriverEntry),
                  STATUS_SUCCESS);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(HxInstallVendorLibraries("Program Files/Vistaro"));
        ASSERT_TRUE(
            std::filesystem::exists(Host("Program Files/Vistaro/Driver/x64/xp/Cfglink.dll")));
        module_ = LoadLibraryW(kModule);
        ASSERT_NE(module_, nullptr);
        // The functions are taken by their exported names, as the library is loaded at run time
        // and not linked. These are the ones the fixture itself or several tests call.
        Bind(init_, "ConfLibInitWithGUID");
        Bind(uninit_, "ConfLibUnInit");
        Bind(create_, "CreateDeviceList");
        Bind(count_, "GetDeviceCount");
        Bind(byId_, "GetDeviceById");
        Bind(property_, "PropertyControl");
        Bind(register_, "RegisterCallbackFunction");
        // Only their presence is checked here; a test that calls one of them looks it up again.
        // EXPECT lets the loop go on, so one run names every missing export.
        for (const char* name : {"ConfLibInit", "PlayTestSound", "StopTestSound", "CloseTestSound",
                                 "ShowAsioPanel", "StopListen2Device", "RunListen2Device"})
            EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
        Script();
    }
    void TearDown() override {
        // A null pointer means SetUp failed before the binding. The library is shut down before it
        // is unloaded, since its event thread runs the module's code.
        // EventsComeOnTheLibrarysThreadAndStopAtUnInit has already called it by then, so a second
        // call must be harmless.
        if (uninit_)
            uninit_();
        // With HX_KEEP set in the environment the module stays loaded after the test.
        if (module_ && !getenv("HX_KEEP"))
            FreeLibrary(module_);
        CoUninitialize();
        HxMachineReset();
        Win32Test::TearDown();
    }
    template <typename F>
    void Bind(F& f, const char* name) {
        // The cast gives the untyped export the signature of the member it is stored in, so the
        // PFN type of that member must match the library's real function.
        f = reinterpret_cast<F>(GetProcAddress(module_, name));
        // A fatal assertion in a helper ends only the helper, so SetUp goes on to the next
        // binding. Googletest still skips the test body, because a fatal failure was recorded.
        ASSERT_NE(f, nullptr) << name;
    }

    // The driver's answers before the device starts.
    void Script() {
        // Eight 32-bit values, 32 bytes. GetSupportFeature lists them as 3,0,0,0,5,0,2,0, and the
        // IsSupport rows are expected to answer from this same reply, so changing a value here
        // changes those tests.
        const ULONG features[8] = {3, 0, 0, 0, 5, 0, 2, 0};
        // An answer is stored under filter, property set, id, node and channel. A request that
        // differs in one of the five does not find it.
        sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, 1, sd::kFilterNode, ULONG(-1),
                     sd::Bytes(features));
        // Id 2 holds the current device format. The sample rate row writes it back changed, so a
        // later read gives the new rate.
        sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, 2, sd::kFilterNode, ULONG(-1),
                     sd::Bytes(DeviceFormat()));
        for (ULONG node : {sd::kSpeakerVolume, sd::kHeadphoneVolume, sd::kMicVolume}) {
            // Levels are in 1/65536 dB: the range runs from -96 dB to 0 dB in steps of half a
            // decibel.
            sd::SetVolumeRange(node, -96 * 65536, 0, 65536 / 2);
            // The master channel -1 and channels 0 and 1 each hold their own -10 dB, so a test can
            // change one and see whether the library reads the right one.
            for (ULONG channel : {ULONG(-1), 0u, 1u})
                sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, node,
                             channel, sd::Bytes(LONG(-10 * 65536)));
        }
        // Mute is scripted for the master channel alone, unlike the levels, and starts as off.
        for (ULONG node : {sd::kSpeakerMute, sd::kHeadphoneMute, sd::kMicMute})
            sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, node, ULONG(-1),
                         sd::Bytes(LONG(0)));
    }

    // Two adapters in one test need different instance names. The endpoints are settled before it
    // returns, because callers build the device lists straight afterwards.
    HxDeviceId Plug(const std::u16string& instance = u"0000") {
        HxRootDevice d;
        // The second ID carries the revision: GetFirmwareVer is expected to show REV_0123 as
        // 01.23.
        d.HardwareIds = {sd::kHardwareId, u"ROOT\\HXVENDTEST&REV_0123"};
        d.InstanceId = instance;
        d.DeviceDescription = u"HX-70 Test Headset";
        HxDeviceId id = 0;
        // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
        // value. After a failure the ID returned may still be 0.
        EXPECT_EQ(HxRootEnumerateDevice(d, &id), STATUS_SUCCESS);
        HxAudioEndpointsSettle();
        return id;
    }

    // Init and lists.
    void Start() {
        // Initialisation comes first, then the lists. They are a snapshot: after a device or jack
        // change a test calls create_ again before it reads them.
        ASSERT_EQ(init_(kCfglinkEnumerationGuid), 0);
        ASSERT_EQ(create_(), 0);
    }
    // Copies a whole list by count and index: list 0 holds the render endpoints, list 1 the
    // capture endpoints.
    std::vector<DeviceIdentity> List(int list) {
        ULONG n = 0;
        EXPECT_EQ(count_(list, &n), 0);
        std::vector<DeviceIdentity> out;
        for (ULONG i = 0; i < n; ++i) {
            DeviceIdentity d{};
            EXPECT_EQ(byId_(list, int(i), &d), 0);
            out.push_back(d);
        }
        return out;
    }
    // Looks through the render list, then the capture list, for 1, the speaker, 7, the headphone,
    // or 2, the microphone. With two adapters plugged it returns the first match in list order. If
    // there is none it records a failure and returns a zeroed identity so the caller can go on.
    DeviceIdentity Kind(LONG kind) {
        for (int list : {0, 1})
            for (const DeviceIdentity& d : List(list))
                if (d.nKind == kind)
                    return d;
        ADD_FAILURE() << "no endpoint of kind " << kind;
        return {};
    }

    // A get: the result and the text.
    int Get(const DeviceIdentity& d, const std::u16string& name, std::u16string* text,
            const std::vector<LONG>& args = {}) {
        // Clearing both buffers keeps the text or arguments of an earlier call from passing for
        // this one's. It also means the helper cannot show that a refused call left the buffer
        // alone; tests of that call property_ themselves.
        std::memset(value_, 0, sizeof(value_));
        std::memset(args_, 0, sizeof(args_));
        // Arguments are packed as consecutive 32-bit values: {28, 36} puts 28 at byte 0 and 36 at
        // byte 4. Those not given read as zero.
        for (size_t i = 0; i < args.size(); ++i)
            std::memcpy(args_ + 4 * i, &args[i], 4);
        // The function takes the address of a buffer pointer, so locals are passed; the arrays
        // themselves have no pointer to point at.
        BYTE* v = value_;
        BYTE* a = args_;
        // The last argument chooses the direction: 0 reads, 1 writes. The text is taken even after
        // a failure, so callers look at the result first.
        const int r = property_(d, name.c_str(), &v, &a, 0);
        if (text)
            *text = Text(value_);
        return r;
    }
    template <typename T>
    int Set(const DeviceIdentity& d, const std::u16string& name, T value,
            const std::vector<LONG>& args = {}) {
        std::memset(value_, 0, sizeof(value_));
        // The value goes in binary, not as text, and its type is the caller's choice: a LONG for
        // switches and modes, a float for volumes and boost. The library can tell them apart only
        // by the property name, so a wrong T would be read as a wrong number.
        std::memcpy(value_, &value, sizeof(T));
        std::memset(args_, 0, sizeof(args_));
        for (size_t i = 0; i < args.size(); ++i)
            std::memcpy(args_ + 4 * i, &args[i], 4);
        BYTE* v = value_;
        BYTE* a = args_;
        return property_(d, name.c_str(), &v, &a, 1);
    }
    // The requests the driver saw but the reads of what other programs may change (levels,
    // the device format), which the event thread makes whenever it wakes and the library after
    // its own change of an effect.
    static std::vector<sd::Request> Own() {
        // Tests that count requests use this list, since the event thread's reads could land
        // between any two calls and make a count of the full list vary from run to run.
        std::vector<sd::Request> out;
        for (const sd::Request& r : sd::Requests())
            if (!(IsEqualGUID(r.set, KSPROPSETID_Audio) && r.verb == KSPROPERTY_TYPE_GET) &&
                !(IsEqualGUID(r.set, sd::KSPROPSETID_EffectSettings) && r.id == 2 &&
                  r.verb == KSPROPERTY_TYPE_GET))
                out.push_back(r);
        return out;
    }
    // The last request the driver saw with this set, id and verb.
    static sd::Request Last(const GUID& set, ULONG id, ULONG verb) {
        // Works on a copy and searches from the end, since reads by the event thread may follow
        // the request of interest. With no match it records a failure and returns an empty
        // request, whose value At then reads as zero.
        auto all = sd::Requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (IsEqualGUID(it->set, set) && it->id == id && it->verb == verb)
                return *it;
        ADD_FAILURE() << "no request " << id;
        return {};
    }

    HMODULE module_ = nullptr;
    PFN_ConfLibInitWithGUID init_ = nullptr;
    PFN_ConfLibUnInit uninit_ = nullptr;
    PFN_CreateDeviceList create_ = nullptr;
    PFN_GetDeviceCount count_ = nullptr;
    PFN_GetDeviceById byId_ = nullptr;
    PFN_PropertyControl property_ = nullptr;
    PFN_RegisterCallbackFunction register_ = nullptr;
    // Members rather than locals, so a test can fill them with a pattern, call property_ directly
    // and check afterwards that nothing was written.
    BYTE value_[CFGLINK_BUFFER_SIZE];
    BYTE args_[CFGLINK_BUFFER_SIZE];
};

// One adapter gives three endpoints: speaker and headphone on the render side, the microphone on
// the capture side.
TEST_F(CfglinkTest, OneAdapterGivesTheTwoListsWithKindsFlowsAndStates) {
    Plug();
    Start();
    auto render = List(0), capture = List(1);
    ASSERT_EQ(render.size(), 2u);
    ASSERT_EQ(capture.size(), 1u);
    std::vector<LONG> kinds;
    for (auto& d : render) {
        kinds.push_back(d.nKind);
        EXPECT_EQ(d.nFlow, 0);
        EXPECT_EQ(d.nState, 1);
    }
    // The order within a list is not part of what is tested, so the kinds are sorted before they
    // are compared.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<LONG>{1, 7}));
    EXPECT_EQ(capture[0].nKind, 2);
    EXPECT_EQ(capture[0].nFlow, 1);
    // Exactly 16 bytes are written.
    BYTE entry[32];
    // The buffer is larger than the structure and filled with 0xEE, so a write beyond the
    // structure's end changes a byte that the loop below checks.
    std::memset(entry, 0xEE, sizeof(entry));
    ASSERT_EQ(byId_(0, 0, reinterpret_cast<DeviceIdentity*>(entry)), 0);
    for (size_t i = sizeof(DeviceIdentity); i < sizeof(entry); ++i)
        EXPECT_EQ(entry[i], 0xEE) << i;
    DeviceIdentity d{};
    // The render list has two entries, so index 2 is the first one past its end; there is no list
    // 2; and a negative index must not slip through as a large or small offset.
    EXPECT_NE(byId_(0, 2, &d), 0);
    EXPECT_NE(byId_(2, 0, &d), 0);
    EXPECT_NE(byId_(0, -1, &d), 0);

    // An unplugged headphone jack: state 4.
    {
        // The hold ends with this block, before the rescan asks for the jack's new state.
        std::lock_guard hold(sd::State().lock);
        sd::State().jack[1] = false;
    }
    HxAudioEndpointsRescan();
    // The lists have to be built again for the new state to show. The unplugged endpoint stays
    // listed, with another state, and the speaker is not affected.
    ASSERT_EQ(create_(), 0);
    EXPECT_EQ(Kind(7).nState, 4);
    EXPECT_EQ(Kind(1).nState, 1);
}

// No event function is registered here: the lists must come out empty by themselves, and building
// them with no adapter present counts as success.
TEST_F(CfglinkTest, ARemovedAdapterGivesEmptyLists) {
    HxDeviceId device = Plug();
    Start();
    ASSERT_EQ(List(0).size(), 2u);
    ASSERT_EQ(HxRemoveDevice(device, HxRemoval::Surprise), STATUS_SUCCESS);
    HxAudioEndpointsSettle();
    ASSERT_EQ(create_(), 0);
    EXPECT_TRUE(List(0).empty());
    EXPECT_TRUE(List(1).empty());
}

// The library holds its filter handles until the device goes: at the removal notice, before
// it reports the removal, it closes them, so the removed stack is not held by the caller's lists.
TEST_F(CfglinkTest, ARemovedAdaptersFilterHandlesCloseAtItsRemoval) {
    HxDeviceId device = Plug();
    Start();
    ASSERT_EQ(register_(&OnEvent, nullptr), 0);
    // The library must hold at least one handle before the removal, or the zero checked afterwards
    // would prove nothing.
    ASSERT_GT(HxDeviceOpenFiles(device), 0u);
    ASSERT_EQ(HxRemoveDevice(device, HxRemoval::Surprise), STATUS_SUCCESS);
    // Under code 3 the value 1 reports an arrival, 2 a removal and 64 a new default endpoint. The
    // handle count is read only after this wait, because the promise is that the handles are
    // closed by the time the event arrives.
    ASSERT_TRUE(g_Events->Wait(3, 2));
    EXPECT_EQ(HxDeviceOpenFiles(device), 0u);
    EXPECT_EQ(HxDevicePdo(device), nullptr);
}

// Every effect row: the request the driver sees and the text the caller gets.
TEST_F(CfglinkTest, EffectRowsReachTheirNodeFieldOrItem) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1);
    // Each row names the property id, the length of its record, and the offset and width of one
    // field in it. DH_Mode, for example, is bytes 4 to 7 of the 8-byte record of id 13.
    struct FieldCase {
        const char16_t* name;
        ULONG id, size, offset, width;
    } fields[] = {
        {u"Enable_SMART_VOLUME_GFX", 8, 4, 0, 4},
        {u"Enable_DHDVS_LFX", 13, 8, 0, 1},
        {u"DH_Mode", 13, 8, 4, 4},
        {u"Enable_PLIIX_LFX", 14, 20, 0, 4},
        {u"PLIIX_MODE", 14, 20, 4, 4},
        {u"PLIIX_PANORAMA", 14, 20, 16, 4},
        {u"NEOPC_MODE", 15, 16, 4, 4},
        {u"Enable_RIRIRO_HPSPK_LFX", 17, 36, 0, 4},
        {u"RIRIRO_HPSPK_ROOMSIZE", 17, 36, 12, 4},
        {u"RIRIRO_HPSPK_SPKANGLE", 17, 36, 16, 4},
        {u"Enable_SwapLfeCn_LFX", 11, 3, 1, 1},
        {u"Enable_ENC_LFX", 12, 4, 0, 4},
        {u"Enable_NOISEREDUCTION_LFX", 19, 4, 0, 4},
        {u"VOICECLARITY_LEVEL", 3001, 12, 4, 4},
        {u"VIRTUALBASS_CutOffFrequency", 3002, 16, 12, 4},
        {u"ADAPTIVEVOLUME_MODE", 3003, 12, 8, 4},
        {u"AUDIOBRILLIANT_LEVEL", 3004, 8, 4, 4},
    };
    for (const FieldCase& f : fields) {
        SCOPED_TRACE(hx::test::Narrow(f.name));
        // Every byte gets a different nonzero value, so a neighbour that is overwritten or moved
        // is noticed. For DH_Mode the record becomes 10 11 12 13 05 00 00 00 in hex: the field is
        // cleared and its low byte set to 5.
        std::vector<BYTE> record(f.size);
        for (size_t i = 0; i < record.size(); ++i)
            record[i] = BYTE(0x10 + i);
        std::memset(record.data() + f.offset, 0, f.width);
        record[f.offset] = 5;
        sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, f.id, sd::kFilterNode, ULONG(-1),
                     record);
        std::u16string text;
        ASSERT_EQ(Get(speaker, f.name, &text), 0);
        EXPECT_EQ(text, u"5");
        // Drops the request made by the Get above, so the count at the end of the loop covers the
        // Set alone.
        sd::ClearRequests();
        ASSERT_EQ(Set(speaker, f.name, LONG(1)), 0);
        // A read of the record, then the record written with only the field changed.
        const sd::Request w = Last(sd::KSPROPSETID_EffectSettings, f.id, KSPROPERTY_TYPE_SET);
        // The caller passes a 32-bit 1 even where the field is one byte wide. For Enable_DHDVS_LFX
        // only byte 0 may change, and bytes 1 to 3 must keep 11, 12 and 13.
        std::vector<BYTE> expected = record;
        std::memset(expected.data() + f.offset, 0, f.width);
        expected[f.offset] = 1;
        EXPECT_EQ(w.value, expected);
        // One read and one write: the library fetches the record afresh for a change and does not
        // send the field twice.
        EXPECT_EQ(Own().size(), 2u);
    }
    // These properties hold numbered items, where node is the property id and item the number
    // within it. width is the size of the item's value, 1 or 4 bytes.
    struct ItemCase {
        const char16_t* name;
        ULONG node, item, width;
    } items[] = {
        {u"Enable_EQ_GFX", 5, 10, 1},
        {u"EQ_Slider1", 5, 0, 4},
        {u"EQ_Slider10", 5, 9, 4},
        {u"KEYSHIFT_LEVEL", 16, 2, 4},
        {u"Enable_VOCALCANCEL_GFX", 16, 3, 1},
        {u"Enable_MICECHO", 9, 2, 1},
        {u"MagicVoice_Selection", 9, 4, 4},
    };
    for (const ItemCase& c : items) {
        SCOPED_TRACE(hx::test::Narrow(c.name));
        {
            std::lock_guard hold(sd::State().lock);
            // The wide items hold -7, so the text also shows that the value is read as signed.
            sd::State().items[{c.node, c.item}] =
                c.width == 1 ? std::vector<BYTE>{1} : sd::Bytes(LONG(-7));
        }
        sd::ClearRequests();
        std::u16string text;
        ASSERT_EQ(Get(speaker, c.name, &text), 0);
        EXPECT_EQ(text, c.width == 1 ? u"1" : u"-7");
        // The armed GET: a SET with bit 31 of the item, then the GET.
        auto r = Own();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].verb, ULONG(KSPROPERTY_TYPE_SET));
        // For item 10 the arming value is 0x8000000A. The write further down carries the plain
        // item number, without bit 31.
        EXPECT_EQ(At<ULONG>(r[0].value, 0), c.item | 0x80000000u);
        EXPECT_EQ(r[1].verb, ULONG(KSPROPERTY_TYPE_GET));
        EXPECT_EQ(r[1].id, c.node);
        ASSERT_EQ(Set(speaker, c.name, LONG(3)), 0);
        const sd::Request w = Last(sd::KSPROPSETID_EffectSettings, c.node, KSPROPERTY_TYPE_SET);
        // A write has 8 bytes for both widths: the item number, then the value. For a one-byte
        // item only byte 4 is compared, and what the other three hold is left open.
        EXPECT_EQ(w.value.size(), 8u);
        EXPECT_EQ(At<ULONG>(w.value, 0), c.item);
        EXPECT_EQ(c.width == 1 ? LONG(w.value[4]) : At<LONG>(w.value, 4), 3);
    }
    // The global reverb in the new mode's form.
    const BYTE reverb[8] = {5, 0x01, 0, 0, 40, 0, 0, 0};
    // The first four bytes read as 0x105, little endian: environment 5 in the low byte and a 1 in
    // the next.
    sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, 4, sd::kFilterNode, ULONG(-1),
                 std::vector<BYTE>(reverb, reverb + 8));
    std::u16string text;
    ASSERT_EQ(Get(speaker, u"RFX_ENVIRONMENT", &text), 0);
    EXPECT_EQ(text, u"5");
    ASSERT_EQ(Set(speaker, u"Enable_RFX_GFX", LONG(0)), 0);
    // Switching the effect off turns the second byte from 1 to 2 and keeps environment 5 below it:
    // 0x105 becomes 0x205.
    EXPECT_EQ(At<ULONG>(Last(sd::KSPROPSETID_EffectSettings, 4, KSPROPERTY_TYPE_SET).value, 0),
              0x205u);
}

// The room panels write distances as whole units and step them by decibels through the two
// queries: a distance reaches node 6 as x and z of that radius, and the queries answer one
// another's values.
TEST_F(CfglinkTest, SpeakerDistancesAreRoomUnitsAndTheShiftQueriesInvertEachOther) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1);
    {
        // The item holds x at byte 4 and z at byte 12. With both at 0.5 the radius is the root of
        // 0.5, 0.7071, and at 40 units to the metre that is 28.28, shown as 28.
        std::lock_guard hold(sd::State().lock);
        std::vector<BYTE> place(16);
        const float x = 0.5f, z = 0.5f;
        std::memcpy(place.data() + 4, &x, 4);
        std::memcpy(place.data() + 12, &z, 4);
        sd::State().items[{6, 2}] = place;  // the centre speaker, 45 degrees, 0.707 m
    }
    std::u16string text;
    ASSERT_EQ(Get(speaker, u"SS_C_DIST", &text), 0);
    EXPECT_EQ(text, u"28");
    ASSERT_EQ(Get(speaker, u"SS_C_ANGLE", &text), 0);
    EXPECT_EQ(text, u"45");
    ASSERT_EQ(Set(speaker, u"SS_C_DIST", LONG(40)), 0);
    // The write has the 4-byte item number in front of the 16-byte place, so x and z move to bytes
    // 8 and 16. Forty units are a radius of 1, and at the kept angle of 45 degrees both become
    // 0.7071.
    const sd::Request w = Last(sd::KSPROPSETID_EffectSettings, 6, KSPROPERTY_TYPE_SET);
    ASSERT_EQ(w.value.size(), 20u);
    EXPECT_EQ(At<ULONG>(w.value, 0), 2u);
    EXPECT_NEAR(At<float>(w.value, 8), 0.7071f, 1e-3);
    EXPECT_NEAR(At<float>(w.value, 16), 0.7071f, 1e-3);
    ASSERT_EQ(Get(speaker, u"SS_C_DIST", &text), 0);
    EXPECT_EQ(text, u"40");
    // A negative or far distance is refused and the place kept.
    EXPECT_NE(Set(speaker, u"SS_C_DIST", LONG(-1)), 0);
    EXPECT_NE(Set(speaker, u"SS_C_DIST", LONG(4001)), 0);
    ASSERT_EQ(Get(speaker, u"SS_C_DIST", &text), 0);
    EXPECT_EQ(text, u"40");

    // The answers lose half a decibel for each unit of added distance. From 28 to 36 is 8 units,
    // so -4; the other way round, -4 dB gives 28 + 8 = 36. A shift of 15 dB would need 28 - 30 =
    // -2, which is no distance and is refused.
    struct ShiftCase {
        const char16_t* name;
        LONG reference, given;
        const char16_t* answer;  // null: refused
    } cases[] = {
        {u"GetSpeakerShiftVolumeLevel", 28, 28, u"0"},
        {u"GetSpeakerShiftVolumeLevel", 28, 36, u"-4"},
        {u"GetSpeakerShiftVolumeLevel", 28, 20, u"4"},
        {u"GetSpeakerShiftVolumeLevel", 28, 54, u"-13"},
        {u"GetSpeakerShiftDistanceByDB", 28, -4, u"36"},
        {u"GetSpeakerShiftDistanceByDB", 28, 4, u"20"},
        {u"GetSpeakerShiftDistanceByDB", 28, -13, u"54"},
        {u"GetSpeakerShiftDistanceByDB", 28, 15, nullptr},  // nearer than the listener
        {u"GetSpeakerShiftDistanceByDB", 0, 0, nullptr},
        {u"GetSpeakerShiftVolumeLevel", 28, -5, nullptr},
        {u"GetSpeakerShiftVolumeLevel", -28, 10, nullptr},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(hx::test::Narrow(c.name) + " " + std::to_string(c.given));
        // The reference distance is the first argument. The second is a distance for the volume
        // query and a level in decibels for the distance query.
        const int r = Get(speaker, c.name, &text, {c.reference, c.given});
        if (!c.answer) {
            EXPECT_NE(r, 0);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(text, c.answer);
    }
    // The queries are read only.
    EXPECT_NE(Set(speaker, u"GetSpeakerShiftVolumeLevel", LONG(1), {28, 28}), 0);
}

TEST_F(CfglinkTest, FormatAndCapabilityRows) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1);
    // Only the rate and the value that depends on it may change: 96000 frames of 12 bytes are
    // 1152000 bytes a second. Channels, sample size and mask stay as the driver reported them.
    ASSERT_EQ(Set(speaker, u"DevSampleRateControl", LONG(96000)), 0);
    const sd::Request w = Last(sd::KSPROPSETID_EffectSettings, 2, KSPROPERTY_TYPE_SET);
    // The whole extensible format is sent, 18 + 22 bytes, and not just the basic part.
    ASSERT_EQ(w.value.size(), 40u);
    WAVEFORMATEXTENSIBLE expected = DeviceFormat();
    expected.Format.nSamplesPerSec = 96000;
    expected.Format.nAvgBytesPerSec = 96000 * 12;
    EXPECT_EQ(w.value, sd::Bytes(expected));
    std::u16string text;
    ASSERT_EQ(Get(speaker, u"DevSampleRateControl", &text), 0);
    EXPECT_EQ(text, u"96000");
    ASSERT_EQ(Get(speaker, u"DevChannelNumControl", &text), 0);
    EXPECT_EQ(text, u"6");

    // The block as the control program packs it: two 16-bit counts, then the 32-bit rate.
    ASSERT_EQ(Get(speaker, u"IsSupportFormat", &text, {2 | (24 << 16), 44100}), 0);
    EXPECT_EQ(text, u"1");
    // 2 | (24 << 16) has the channel count in the low half and the bits per sample in the high
    // half. The rest is derived: 2 channels of 3 bytes make a 6-byte frame, 44100 frames make
    // 264600 bytes a second, and two channels give the mask 3. The question goes to the driver as
    // a write of id 3.
    const auto test = At<WAVEFORMATEXTENSIBLE>(
        Last(sd::KSPROPSETID_EffectSettings, 3, KSPROPERTY_TYPE_SET).value, 0);
    EXPECT_EQ(test.Format.nChannels, 2);
    EXPECT_EQ(test.Format.wBitsPerSample, 24);
    EXPECT_EQ(test.Format.nSamplesPerSec, 44100u);
    EXPECT_EQ(test.Format.nBlockAlign, 6);
    EXPECT_EQ(test.Format.nAvgBytesPerSec, 44100u * 6);
    EXPECT_EQ(test.dwChannelMask, 3u);
    {
        // From here the driver refuses the test of a format. That is an answer and not an error:
        // the call still succeeds and the text is 0.
        std::lock_guard hold(sd::State().lock);
        sd::State()
            .failures[{sd::kWave, sd::KSPROPSETID_EffectSettings, 3, sd::kFilterNode, ULONG(-1)}] =
            STATUS_NOT_SUPPORTED;
    }
    ASSERT_EQ(Get(speaker, u"IsSupportFormat", &text, {8 | (32 << 16), 192000}), 0);
    EXPECT_EQ(text, u"0");

    ASSERT_EQ(Get(speaker, u"GetSupportFeature", &text), 0);
    EXPECT_EQ(text, u"3,0,0,0,5,0,2,0");
    // The two feature questions take no arguments and are expected to follow from the feature
    // values scripted in Script: one yes and one no.
    ASSERT_EQ(Get(speaker, u"IsSupportAurelSurround71", &text), 0);
    EXPECT_EQ(text, u"1");
    ASSERT_EQ(Get(speaker, u"IsSupportDolbyDigitalLive", &text), 0);
    EXPECT_EQ(text, u"0");
}

TEST_F(CfglinkTest, VolumeMapsOntoTheNodeRangeAndMuteReachesTheMuteNode) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1), headphone = Kind(7);
    // The scalar is spread evenly over the decibel range: halfway between -96 and 0 is -48 dB,
    // sent as -48 * 65536. The argument -1 is the master channel.
    ASSERT_EQ(Set(speaker, u"VolumeScalarControl", 0.5f, {-1}), 0);
    const sd::Request w =
        Last(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(w.node, sd::kSpeakerVolume);
    // The channel travels in the request's instance data after the node, not in the value.
    EXPECT_EQ(At<LONG>(w.instance, 0), -1);
    EXPECT_EQ(At<LONG>(w.value, 0), -48 * 65536);
    std::u16string text;
    // Reads the same level both ways, as a fraction of the range and in decibels, each with six
    // decimals.
    ASSERT_EQ(Get(speaker, u"VolumeScalarControl", &text, {-1}), 0);
    EXPECT_EQ(text, u"0.500000");
    ASSERT_EQ(Get(speaker, u"VolumeControl", &text, {-1}), 0);
    EXPECT_EQ(text, u"-48.000000");
    // The headphone node's second channel alone holds -12 dB.
    sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
                 sd::kHeadphoneVolume, 1, sd::Bytes(LONG(-12 * 65536)));
    ASSERT_EQ(Get(headphone, u"VolumeControl", &text, {1}), 0);
    EXPECT_EQ(text, u"-12.000000");
    // -3.5 dB is -7 * 65536 / 2 = -229376. Written this way the expected value stays exact in
    // integers.
    ASSERT_EQ(Set(headphone, u"VolumeControl", -3.5f, {0}), 0);
    EXPECT_EQ(
        At<LONG>(Last(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET).value,
                 0),
        -7 * 65536 / 2);
    ASSERT_EQ(Get(speaker, u"GetMaxVol", &text), 0);
    EXPECT_EQ(text, u"0.000000");
    ASSERT_EQ(Get(speaker, u"GetMinVol", &text), 0);
    EXPECT_EQ(text, u"-96.000000");
    // -1 is the lowest channel that has a meaning, so -2 is refused.
    EXPECT_NE(Get(speaker, u"VolumeControl", &text, {-2}), 0);

    ASSERT_EQ(Set(headphone, u"MuteControl", LONG(1)), 0);
    const sd::Request m = Last(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(m.node, sd::kHeadphoneMute);
    EXPECT_EQ(At<LONG>(m.value, 0), 1);
    ASSERT_EQ(Get(headphone, u"MuteControl", &text), 0);
    EXPECT_EQ(text, u"1");
    // The speaker's mute must still be off, which shows that each endpoint reaches its own node.
    ASSERT_EQ(Get(speaker, u"MuteControl", &text), 0);
    EXPECT_EQ(text, u"0");
}

TEST_F(CfglinkTest, IdentityTextsAndDefaultDevicePerRole) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1), headphone = Kind(7);
    std::u16string text;
    ASSERT_EQ(Get(speaker, u"GetDeviceID", &text), 0);
    // The device ID is the interface path, which starts with two backslashes, a question mark and
    // a backslash. The hardware ID and the instance appear in it in lower case, joined by number
    // signs.
    EXPECT_EQ(text.compare(0, 4, u"\\\\?\\"), 0);
    EXPECT_NE(text.find(u"root#hxvendtest#0000#"), std::u16string::npos) << hx::test::Narrow(text);
    ASSERT_EQ(Get(speaker, u"GetAudioCodecName", &text), 0);
    EXPECT_EQ(text, u"HX-70 Test Headset");
    ASSERT_EQ(Get(headphone, u"GetDeviceFriendlyName", &text), 0);
    EXPECT_NE(text.find(u"HX-70 Test Headset"), std::u16string::npos);
    ASSERT_EQ(Get(speaker, u"GetFirmwareVer", &text), 0);
    EXPECT_EQ(text, u"01.23");
    EXPECT_NE(Get(speaker, u"GetDriverVer", &text), 0);  // the installation wrote none
    {
        // RegGetValueW takes and returns its size in bytes, while the string counts 16-bit units,
        // hence the factor 2. The string is cut at its terminator below, or the unused zeros would
        // end up in the middle of the key path.
        std::u16string driverKey(64, u'\0');
        DWORD bytes = DWORD(driverKey.size() * 2);
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                               u"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\HXVENDTEST\\0000",
                               u"Driver", RRF_RT_REG_SZ, nullptr, driverKey.data(), &bytes),
                  ERROR_SUCCESS);
        driverKey.resize(std::char_traits<char16_t>::length(driverKey.c_str()));
        HKEY key = nullptr;
        // The device's Driver value is a path relative to the Class key, and that key holds the
        // driver version.
        const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // sizeof of the array includes the terminating zero, which a REG_SZ value should contain.
        const char16_t version[] = u"6.1.7600.1";
        RegSetValueExW(key, u"DriverVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       sizeof(version));
        RegCloseKey(key);
    }
    // No restart lies between the refused read and this one, so the earlier failure must not have
    // been remembered.
    ASSERT_EQ(Get(speaker, u"GetDriverVer", &text), 0);
    EXPECT_EQ(text, u"6.1.7600.1");
    // A zeroed identity names no endpoint. A property of the machine still answers for it, while
    // one of a device is refused.
    ASSERT_EQ(Get(DeviceIdentity{}, u"GetDirectXVer", &text), 0);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(Get(DeviceIdentity{}, u"GetDeviceID", &text), 0);

    // The first active render endpoint is the default of every role until one is chosen.
    std::u16string speakerText, headphoneText;
    // The test does not say which endpoint is the default, only that the two answers differ, so
    // they cannot both claim the role.
    for (LONG role : {0, 1, 2}) {
        ASSERT_EQ(Get(speaker, u"DefaultDeviceControl", &speakerText, {role}), 0);
        ASSERT_EQ(Get(headphone, u"DefaultDeviceControl", &headphoneText, {role}), 0);
        EXPECT_NE(speakerText, headphoneText) << role;
    }
    // Role 1 moves to the headphone, and the speaker must lose it. Roles run from 0 to 2, so 3 is
    // refused below.
    ASSERT_EQ(Set(headphone, u"DefaultDeviceControl", LONG(1), {1}), 0);
    HxAudioEndpointsSettle();
    ASSERT_EQ(Get(headphone, u"DefaultDeviceControl", &text, {1}), 0);
    EXPECT_EQ(text, u"1");
    ASSERT_EQ(Get(speaker, u"DefaultDeviceControl", &text, {1}), 0);
    EXPECT_EQ(text, u"0");
    EXPECT_NE(Get(speaker, u"DefaultDeviceControl", &text, {3}), 0);
}

TEST_F(CfglinkTest, LibraryHeldValuesSurviveARestartAndUnknownNamesChangeNothing) {
    Plug();
    Start();
    DeviceIdentity speaker = Kind(1);
    // These rows are kept by the library. The terminal type is among them here because no terminal
    // list is scripted; DeviceSpecificRowsReachTheUnitsOfTheirPath covers the case where the
    // driver has one.
    ASSERT_EQ(Set(speaker, u"GFSControl", LONG(3)), 0);
    ASSERT_EQ(Set(speaker, u"OutputTerminalTypeControl", LONG(2), {0}), 0);
    // The virtualiser's rendering and speaker size: the driver's node has no place for them.
    sd::ClearRequests();
    ASSERT_EQ(Set(speaker, u"DHDVS_USEDH", LONG(1)), 0);
    ASSERT_EQ(Set(speaker, u"DVS_Mode", LONG(1)), 0);
    EXPECT_TRUE(Own().empty());
    // The library is shut down and started again without being unloaded. The identity is then
    // fetched anew, since the old one belongs to the lists of the first run.
    uninit_();
    Start();
    speaker = Kind(1);
    std::u16string text;
    ASSERT_EQ(Get(speaker, u"GFSControl", &text), 0);
    EXPECT_EQ(text, u"3");
    for (const char16_t* name : {u"DHDVS_USEDH", u"DVS_Mode"}) {
        ASSERT_EQ(Get(speaker, name, &text), 0);
        EXPECT_EQ(text, u"1");
    }
    ASSERT_EQ(Get(speaker, u"OutputTerminalTypeControl", &text, {0}), 0);
    EXPECT_EQ(text, u"2");
    // Sub-code 2 asks which terminals can be chosen. Without a list from the driver the answer is
    // 0.
    ASSERT_EQ(Get(speaker, u"OutputTerminalTypeControl", &text, {2}), 0);
    EXPECT_EQ(text, u"0");
    // The values are kept for each endpoint: the 3 set on the speaker must not appear on the
    // headphone.
    ASSERT_EQ(Get(Kind(7), u"GFSControl", &text), 0);
    EXPECT_EQ(text, u"0");

    sd::ClearRequests();
    // property_ is called directly here, because Get and Set clear the buffer and would wipe out
    // the 0xCD pattern that proves nothing was written.
    std::memset(value_, 0xCD, sizeof(value_));
    BYTE* v = value_;
    BYTE* a = args_;
    EXPECT_NE(property_(speaker, u"NoSuchProperty", &v, &a, 0), 0);
    EXPECT_NE(property_(speaker, u"NoSuchProperty", &v, &a, 1), 0);
    for (BYTE b : value_)
        ASSERT_EQ(b, 0xCD);
    EXPECT_TRUE(Own().empty());
    DeviceIdentity stranger = speaker;
    // All other fields are copied from a real endpoint, so this value alone must be enough to have
    // the identity refused.
    stranger.ulLibraryValue = 999;
    EXPECT_NE(Get(stranger, u"MuteControl", &text), 0);
}

// Replies too short or malformed are refused, and the caller's buffer is not written.
TEST_F(CfglinkTest, ShortOrMalformedRepliesAreRefused) {
    Plug();
    Start();
    const DeviceIdentity speaker = Kind(1);
    // Each reply is shorter than its record: 16 bytes of 32, 24 of 40 and 12 of 20. An empty reply
    // means that the driver has no such value at all.
    struct Case {
        const char16_t* name;
        ULONG id;
        std::vector<BYTE> reply;
    } cases[] = {
        {u"GetSupportFeature", 1, std::vector<BYTE>(16, 1)},
        {u"DevSampleRateControl", 2, std::vector<BYTE>(24, 1)},
        {u"PLIIX_MODE", 14, std::vector<BYTE>(12, 1)},
        {u"Enable_SMART_VOLUME_GFX", 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hx::test::Narrow(c.name));
        // Erasing the entry makes the driver fail the request, which is not the same as answering
        // with zero bytes.
        if (c.reply.empty()) {
            std::lock_guard hold(sd::State().lock);
            sd::State().values.erase(
                {sd::kWave, sd::KSPROPSETID_EffectSettings, c.id, sd::kFilterNode, ULONG(-1)});
        } else {
            sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, c.id, sd::kFilterNode,
                         ULONG(-1), c.reply);
        }
        std::memset(value_, 0xCD, sizeof(value_));
        BYTE* v = value_;
        BYTE* a = args_;
        EXPECT_NE(property_(speaker, c.name, &v, &a, 0), 0);
        for (BYTE b : value_)
            ASSERT_EQ(b, 0xCD);
    }
    // An armed GET whose reply names another item.
    {
        std::lock_guard hold(sd::State().lock);
        sd::State().armed[5] = {3, 0, 0, 0, 9, 0, 0, 0};
    }
    // EQ_Slider1 is item 0. The library arms item 0, then the hook puts a reply for item 4 in its
    // place just before the read. The first four bytes of the reply name the item, so the library
    // can see that the 9 in it is not its own value.
    sd::State().during = [](const sd::Request& r) {
        if (r.id == 5 && r.verb == KSPROPERTY_TYPE_GET) {
            // another caller's request replaces ours between the arm and the read
            sd::State().armed[5] = {4, 0, 0, 0, 9, 0, 0, 0};
        }
    };
    std::u16string text;
    EXPECT_NE(Get(speaker, u"EQ_Slider1", &text), 0);
    // The hook would otherwise run for the requests that follow as well.
    sd::State().during = nullptr;
    // A volume range the driver gets wrong.
    sd::SetVolumeRange(sd::kSpeakerVolume, 0, -96 * 65536, 1);
    EXPECT_NE(Set(speaker, u"VolumeScalarControl", 0.5f, {-1}), 0);
}

// A level unit's basic support: one member record {size, kind, data size, maximum, minimum,
// step}; 92 bytes on the wire (the structure's own alignment pads it).
struct DevSpecificLevelSupport {
    // The layout follows the reply of a basic support request: the description, one members
    // header, then the record that the header announces.
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    ULONG size;
    GUID kind;
    ULONG dataSize;
    LONG maximum, minimum, step;
};
// 40 bytes of description, 16 of members header and 36 of record. The compiler rounds the
// structure up to 96, a multiple of 8, so the last 4 bytes are cut off before the reply is
// scripted.
constexpr size_t kDevSpecificLevelSupportBytes = 92;

TEST_F(CfglinkTest, DeviceSpecificRowsReachTheUnitsOfTheirPath) {
    const GUID level = HX_GUID("BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A");
    const GUID list = HX_GUID("0D18F5A4-5721-4A07-92E5-843099FA8FDB");
    // Scripts everything the library needs to recognise a level unit: the kind of the node, its
    // current value on channel 0 and its basic support with the range.
    auto unit = [&](ULONG node, const GUID& kind, LONG value, LONG maximum, LONG minimum,
                    LONG step) {
        sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificKind, 1, node, ULONG(-1),
                     sd::Bytes(kind));
        sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, node, 0,
                     sd::Bytes(value));
        DevSpecificLevelSupport r{};
        r.description.AccessFlags = 0x203;
        r.description.DescriptionSize = sizeof(r);
        r.description.MembersListCount = 1;
        r.members.MembersFlags = KSPROPERTY_MEMBER_VALUES;
        // The record is 4 + 16 + 4 + 12 = 36 bytes: its size, the kind, the data size and three
        // values. dataSize below counts only those three.
        r.members.MembersSize = 36;
        r.members.MembersCount = 1;
        r.size = 36;
        r.kind = kind;
        r.dataSize = 12;
        r.maximum = maximum;
        r.minimum = minimum;
        r.step = step;
        std::vector<BYTE> bytes = sd::Bytes(r);
        bytes.resize(kDevSpecificLevelSupportBytes);
        std::lock_guard hold(sd::State().lock);
        sd::State()
            .support[{sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, node, 0}] =
            bytes;
    };
    // The microphone's boost: 3 dB, 0 to 12 dB in 1.5 dB steps; the headphone amplifier in its
    // own steps; the speaker's output terminal list {1, 3}, now 1.
    unit(sd::kMicLevel, level, 3 * 65536, 12 * 65536, 0, 65536 * 3 / 2);
    // Unlike the boost, this unit counts in plain steps, so its texts are whole numbers and
    // nothing is divided by 65536.
    unit(sd::kHeadphoneLevel, level, 5, 10, 0, 1);
    sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificKind, 1, sd::kSpeakerList, ULONG(-1),
                 sd::Bytes(list));
    sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificList, 2, sd::kSpeakerList, ULONG(-1),
                 sd::Bytes(LONG(1)));
    // The size in bytes, the count, then the entries: 8 + 2 * 4 = 16.
    const ULONG terminals[4] = {16, 2, 1, 3};
    sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificList, 1, sd::kSpeakerList, ULONG(-1),
                 sd::Bytes(terminals));
    Plug();
    Start();
    const DeviceIdentity mic = Kind(2), headphones = Kind(7), speaker = Kind(1);
    // Argument 0 is the current value, 1 the maximum, 2 the minimum and 3 the step. For terminals,
    // 2 gives the choices as bits, terminal n at bit n - 1: {1, 3} gives 1 + 4 = 5.
    struct Case {
        const DeviceIdentity* device;
        const char16_t* name;
        LONG argument;
        const char16_t* text;
    } cases[] = {
        {&mic, u"BoostControl", 0, u"3.000000"},
        {&mic, u"BoostControl", 1, u"12.000000"},
        {&mic, u"BoostControl", 2, u"0.000000"},
        {&mic, u"BoostControl", 3, u"1.500000"},
        {&headphones, u"HPAmplifierControl", 0, u"5"},
        {&headphones, u"HPAmplifierControl", 1, u"10"},
        {&headphones, u"HPAmplifierControl", 3, u"1"},
        {&speaker, u"OutputTerminalTypeControl", 0, u"1"},
        {&speaker, u"OutputTerminalTypeControl", 2, u"5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hx::test::Narrow(c.name));
        std::u16string text;
        EXPECT_EQ(Get(*c.device, c.name, &text, {c.argument}), 0);
        EXPECT_EQ(text, c.text);
    }
    ASSERT_EQ(Set(mic, u"BoostControl", 6.0f, {0}), 0);
    sd::Request r = Last(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(r.node, sd::kMicLevel);
    // The float 6.0 is scaled to the unit's 1/65536 dB, giving 393216.
    EXPECT_EQ(At<LONG>(r.value, 0), 6 * 65536);
    EXPECT_NE(Set(mic, u"BoostControl", 6.0f, {1}), 0);  // the range is the unit's
    ASSERT_EQ(Set(speaker, u"OutputTerminalTypeControl", LONG(3), {0}), 0);
    r = Last(KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(r.node, sd::kSpeakerList);
    EXPECT_EQ(At<LONG>(r.value, 0), 3);
    // Terminal 4 is not in the list {1, 3}, so it is refused, while 3 was accepted.
    EXPECT_NE(Set(speaker, u"OutputTerminalTypeControl", LONG(4), {0}), 0);
    // No level unit on the speaker's path: the library keeps its boost.
    ASSERT_EQ(Set(speaker, u"BoostControl", 2.0f, {0}), 0);
    std::u16string text;
    EXPECT_EQ(Get(speaker, u"BoostControl", &text, {0}), 0);
    EXPECT_EQ(text, u"2.000000");
    // Nor an amplifier: the speaker has none, for any sub-code, and none can be set.
    for (LONG sub : {0, 1, 2, 3})
        EXPECT_EQ(Get(speaker, u"HPAmplifierControl", &text, {sub}), 8 /* not supported */);
    // The missing amplifier is reported with the same code for reading and writing. That differs
    // from the boost, which the library keeps itself where no unit exists.
    EXPECT_EQ(Set(speaker, u"HPAmplifierControl", LONG(2), {0}), 8);

    // Another program's changes of the units: code 5 for the boost, 13 for the terminal.
    ASSERT_EQ(register_(&OnEvent, nullptr), 0);
    // The value changes in the driver without a call to the library, which has to find out and
    // raise the event by itself.
    sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, sd::kMicLevel, 0,
                 sd::Bytes(LONG(9 * 65536)));
    EXPECT_TRUE(g_Events->Wait(5, 0));
    sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificList, 2, sd::kSpeakerList, ULONG(-1),
                 sd::Bytes(LONG(3)));
    EXPECT_TRUE(g_Events->Wait(13, 0));

    // A list whose count disagrees with its size is refused.
    const ULONG wrong[4] = {16, 3, 1, 3};
    sd::SetValue(sd::kTopology, sd::KSPROPSETID_DevSpecificList, 1, sd::kSpeakerList, ULONG(-1),
                 sd::Bytes(wrong));
    EXPECT_NE(Get(speaker, u"OutputTerminalTypeControl", &text, {2}), 0);
}

TEST_F(CfglinkTest, AnAdapterRemovedDuringACallFailsItAndLeavesTheList) {
    HxDeviceId device = Plug();
    Start();
    ASSERT_EQ(register_(&OnEvent, nullptr), 0);
    const DeviceIdentity speaker = Kind(1);
    // The device goes while the record is read for a field change: the write never happens.
    sd::State().during = [device](const sd::Request& r) {
        if (r.id == 14 && r.verb == KSPROPERTY_TYPE_GET) {
            sd::State().during = nullptr;
            // The removal runs on a thread of its own and is joined, so the device is gone before
            // the read it interrupts returns.
            std::thread([device] { HxRemoveDevice(device, HxRemoval::Surprise); }).join();
        }
    };
    // The record has the full 20 bytes of id 14, so a failure cannot come from a short reply and
    // must come from the removal.
    std::vector<BYTE> record(20, 0);
    sd::SetValue(sd::kWave, sd::KSPROPSETID_EffectSettings, 14, sd::kFilterNode, ULONG(-1), record);
    sd::ClearRequests();
    EXPECT_NE(Set(speaker, u"PLIIX_MODE", LONG(2)), 0);
    // A change of a field is a read followed by a write. The read was cut short, so no write of
    // any kind may have reached the driver.
    for (const sd::Request& r : sd::Requests())
        EXPECT_NE(r.verb, ULONG(KSPROPERTY_TYPE_SET));
    std::u16string text;
    // The lists have not been rebuilt yet, so the identity is still listed, but its device is gone
    // and the call must fail. The same holds after the rebuild below.
    EXPECT_NE(Get(speaker, u"MuteControl", &text), 0);
    EXPECT_TRUE(g_Events->Wait(3, 2));
    ASSERT_EQ(create_(), 0);
    EXPECT_TRUE(List(0).empty());
    EXPECT_NE(Get(speaker, u"MuteControl", &text), 0);
}

TEST_F(CfglinkTest, EventsComeOnTheLibrarysThreadAndStopAtUnInit) {
    Plug();
    Start();
    ASSERT_EQ(register_(&OnEvent, nullptr), 0);
    // Another program sets the speaker's volume.
    HXPROCESS other = HxCreateProcess(false, u"other.exe");
    std::u16string topology;
    // The spelling of the path is not taken for granted, so both cases are tried. With one adapter
    // plugged there is one match.
    for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY))
        if (link.find(u"HXVENDTEST") != std::u16string::npos ||
            link.find(u"hxvendtest") != std::u16string::npos)
            topology = link;
    HANDLE h = nullptr;
    ASSERT_EQ(HxCreateFile(other, topology, GENERIC_READ | GENERIC_WRITE, &h), STATUS_SUCCESS);
    KSNODEPROPERTY_AUDIO_CHANNEL q{};
    q.NodeProperty.Property.Set = KSPROPSETID_Audio;
    q.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    // The topology flag tells the driver that a node ID follows the property. Without it the
    // request would go to the filter as a whole.
    q.NodeProperty.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
    q.NodeProperty.NodeId = sd::kSpeakerVolume;
    q.Channel = -1;
    LONG level = -20 * 65536;
    ULONG returned = 0;
    ASSERT_EQ(CHxKsControl(other, h).KsProperty(&q.NodeProperty.Property, sizeof(q), &level,
                                                sizeof(level), &returned),
              STATUS_SUCCESS);
    EXPECT_TRUE(g_Events->Wait(0, 0));
    // The feature unit's AGC changed by the other program: code 14.
    sd::SetValue(sd::kTopology, KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, sd::kMicVolume, ULONG(-1),
                 sd::Bytes(LONG(0)));
    ASSERT_EQ(create_(), 0);  // the library reads it once
    // The request is reused with a new id and node; the set, the flags and the master channel stay
    // as they were.
    q.NodeProperty.Property.Id = KSPROPERTY_AUDIO_AGC;
    q.NodeProperty.NodeId = sd::kMicVolume;
    LONG on = 1;
    ASSERT_EQ(CHxKsControl(other, h).KsProperty(&q.NodeProperty.Property, sizeof(q), &on,
                                                sizeof(on), &returned),
              STATUS_SUCCESS);
    EXPECT_TRUE(g_Events->Wait(14, 0));
    {
        // The callback must not run on the thread that made the calls. The list is checked for
        // being empty first, as its first entry is read next.
        std::lock_guard hold(g_Events->lock);
        ASSERT_FALSE(g_Events->threads.empty());
        EXPECT_NE(g_Events->threads[0], std::this_thread::get_id());
    }
    // The handle belongs to the other process, so it is closed in that process's name.
    HxCloseHandle(other, h);

    // Another program sets a volume through the system's endpoint volume, while the driver
    // raises no control-change event: the library watches the endpoint volume too.
    {
        std::lock_guard hold(g_Events->lock);
        // The volume event from the first part would otherwise satisfy the next wait for code 0 at
        // once.
        g_Events->seen.clear();
    }
    {
        std::lock_guard hold(sd::State().lock);
        // With the driver silent, the next code 0 can only come by way of the endpoint volume.
        sd::State().controlEvents = false;
    }
    {
        IMMDeviceEnumerator* e = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e)),
                  S_OK);
        IMMDeviceCollection* all = nullptr;
        // Either render endpoint will do, since the wait below does not ask which one changed.
        ASSERT_EQ(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &all), S_OK);
        UINT n = 0;
        all->GetCount(&n);
        ASSERT_GT(n, 0u);
        IMMDevice* device = nullptr;
        ASSERT_EQ(all->Item(0, &device), S_OK);
        IAudioEndpointVolume* volume = nullptr;
        ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(&volume)),
                  S_OK);
        EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
        volume->Release();
        device->Release();
        all->Release();
        e->Release();
    }
    EXPECT_TRUE(g_Events->Wait(0, 0));
    {
        std::lock_guard hold(sd::State().lock);
        sd::State().controlEvents = true;
    }

    // A second adapter comes and goes; a new default endpoint.
    HxDeviceId second = Plug(u"0001");
    EXPECT_TRUE(g_Events->Wait(3, 1));
    ASSERT_EQ(create_(), 0);
    // Two adapters with two render endpoints each.
    EXPECT_EQ(List(0).size(), 4u);
    ASSERT_EQ(HxRemoveDevice(second, HxRemoval::Surprise), STATUS_SUCCESS);
    EXPECT_TRUE(g_Events->Wait(3, 2));
    // A change of default made through the library itself is reported too, with the value 64.
    ASSERT_EQ(Set(Kind(7), u"DefaultDeviceControl", LONG(1), {0}), 0);
    EXPECT_TRUE(g_Events->Wait(3, 64));

    uninit_();
    size_t before;
    {
        std::lock_guard hold(g_Events->lock);
        // Counted after uninit_ has returned, so an event delivered later makes the two sizes
        // differ. The control change and the new adapter below would each have raised one while
        // the library was running.
        before = g_Events->seen.size();
    }
    sd::RaiseControlChange(sd::kSpeakerVolume);
    Plug(u"0002");
    HxAudioEndpointsSettle();
    std::lock_guard hold(g_Events->lock);
    EXPECT_EQ(g_Events->seen.size(), before);
}

// A 16-bit mono wave file of a 1 kHz sine.
std::string SineWave(double seconds, ULONG rate = 48000) {
    // 0.2 seconds at 48000 are 9600 frames, 19200 bytes of data after the 44-byte header.
    const ULONG frames = ULONG(seconds * rate);
    std::string out = "RIFF";
    auto u32 = [&](ULONG v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](USHORT v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36, plus the data.
    u32(36 + frames * 2);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(frames * 2);
    // At 48000 a period has 48 samples, two of which round to zero. Of 9600 frames 400 are silent
    // and 9200 carry signal, which the test sound checks rely on.
    for (ULONG i = 0; i < frames; ++i)
        u16(USHORT(int16_t(std::lround(16000 * std::sin(2 * 3.14159265358979 * 1000 * i / rate)))));
    return out;
}

// Frames of a rendered stream whose channel is not silent, and whether any other channel is.
void Signal(ULONG pin, ULONG channel, size_t* frames, bool* others) {
    // The stream may still be running on another thread, so the bytes are looked at under the
    // driver's lock.
    std::lock_guard hold(sd::State().lock);
    const auto& bytes = sd::State().rendered[pin];
    const ULONG channels = sd::State().renderedChannels[pin];
    *frames = 0;
    *others = false;
    // Nothing was ever played on this pin, so there is no frame size to divide by; the answer is
    // no frames and no other channel.
    if (!channels)
        return;
    // Walks the 16-bit samples frame by frame. An incomplete frame at the end is left out.
    for (size_t at = 0; at + 2 * channels <= bytes.size(); at += 2 * channels)
        for (ULONG c = 0; c < channels; ++c) {
            int16_t v;
            std::memcpy(&v, &bytes[at + 2 * c], 2);
            if (v == 0)
                continue;
            if (c == channel)
                ++*frames;
            else
                *others = true;
        }
}

TEST_F(CfglinkTest, TheTestSoundPlaysOnTheMasksPositionsOnlyThenRaisesCode8) {
    Plug();
    Start();
    ASSERT_EQ(register_(&OnEvent, nullptr), 0);
    // The file written into the test's folder is the one the library opens as C:\sound.wav.
    Write("sound.wav", SineWave(0.2));
    auto play = reinterpret_cast<PFN_PlayTestSound>(GetProcAddress(module_, "PlayTestSound"));
    auto stop = reinterpret_cast<PFN_StopTestSound>(GetProcAddress(module_, "StopTestSound"));
    auto close = reinterpret_cast<PFN_CloseTestSound>(GetProcAddress(module_, "CloseTestSound"));
    const DeviceIdentity speaker = Kind(1);
    EXPECT_NE(play(u"C:\\missing.wav", 0x8, speaker), 0);
    EXPECT_NE(play(u"C:\\sound.wav", 0x8, Kind(2)), 0);  // a capture endpoint
    ASSERT_EQ(play(u"C:\\sound.wav", 0x8, speaker), 0);
    ASSERT_TRUE(g_Events->Wait(8, 0));
    size_t frames = 0;
    // Starts as true, so the check below passes only if Signal really wrote its answer. The mask
    // 0x8 is bit 3, which is channel 3 of the stream.
    bool others = true;
    Signal(sd::kSpeakerPin, 3, &frames, &others);
    EXPECT_FALSE(others);
    // A sine has few zero samples: nearly every one of the 9600 frames carries signal, and no
    // more than the file holds (each sample is played once).
    EXPECT_GT(frames, 9000u);
    EXPECT_LE(frames, 9600u);
    EXPECT_EQ(close(), 0);

    // A long sound stopped early.
    {
        std::lock_guard hold(sd::State().lock);
        // Signal counts all that was ever rendered on the pin, so the frames of the first sound
        // have to go.
        sd::State().rendered.clear();
        g_Events->seen.clear();
    }
    Write("long.wav", SineWave(5));
    ASSERT_EQ(play(u"C:\\long.wav", 0x1, speaker), 0);
    // Time for part of the sound to be rendered, far less than its five seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(stop(), 0);
    Signal(sd::kSpeakerPin, 0, &frames, &others);
    EXPECT_FALSE(others);
    EXPECT_GT(frames, 0u);
    // 96000 frames are two seconds, a generous limit for a slow machine that still proves the
    // sound did not run to its end.
    EXPECT_LT(frames, 48000u * 2);
    // A wait of zero seconds: code 8 reports a sound that played to its end, and a stopped one
    // must not raise it.
    EXPECT_FALSE(g_Events->Wait(8, 0, 0));
}

TEST_F(CfglinkTest, ATestSoundFileWithoutAWholeFrameOrWithLyingChunksIsRefused) {
    Plug();
    Start();
    auto play = reinterpret_cast<PFN_PlayTestSound>(GetProcAddress(module_, "PlayTestSound"));
    const std::string good = SineWave(0.01);
    const size_t dataSize = 40;  // the data chunk's size field
    // Puts any size into the header's data field and keeps a chosen number of real bytes, so what
    // the file claims and what it holds can differ.
    auto withData = [&](ULONG size, size_t keep) {
        std::string s = good.substr(0, 44);
        std::memcpy(&s[dataSize], &size, 4);
        return s + good.substr(44, keep);
    };
    // Byte 22 of the header is the channel count. With two channels a frame is 4 bytes, so 3 bytes
    // hold none, though they would hold one mono frame.
    std::string stereo = withData(3, 3);
    const USHORT two = 2;
    std::memcpy(&stereo[22], &two, 2);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"an empty data chunk", withData(0, 0)},   {"one byte of data", withData(1, 1)},
        {"less than one stereo frame", stereo},    {"a data chunk past the end", withData(400, 40)},
        {"a header only", good.substr(0, 44 - 8)},
    };
    // The chunk past the end claims 400 bytes and has 40. The bare header stops after 36 bytes,
    // before the data chunk begins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("broken.wav", c.bytes);
        EXPECT_NE(play(u"C:\\broken.wav", 0x1, Kind(1)), 0);
    }
    // The untouched file plays, so the refusals above come from the changes and not from the
    // endpoint or the path.
    Write("sound.wav", good);
    EXPECT_EQ(play(u"C:\\sound.wav", 0x1, Kind(1)), 0);
    auto close = reinterpret_cast<PFN_CloseTestSound>(GetProcAddress(module_, "CloseTestSound"));
    EXPECT_EQ(close(), 0);
}

TEST_F(CfglinkTest, ListeningPlaysTheCaptureEndpointOnTheDefaultRenderEndpointUntilStopped) {
    Plug();
    Start();
    auto run = reinterpret_cast<PFN_RunListen2Device>(GetProcAddress(module_, "RunListen2Device"));
    auto stop =
        reinterpret_cast<PFN_StopListen2Device>(GetProcAddress(module_, "StopListen2Device"));
    const DeviceIdentity mic = Kind(2);
    std::u16string text;
    ASSERT_EQ(Get(Kind(1), u"DefaultDeviceControl", &text, {0}), 0);
    // Which render endpoint is the default is not fixed here, so the test asks and then watches
    // the pin that belongs to it.
    const ULONG target = text == u"1" ? sd::kSpeakerPin : sd::kHeadphonePin;
    EXPECT_NE(run(Kind(1)), 0);  // a render endpoint is no source
    ASSERT_EQ(run(mic), 0);
    size_t frames = 0;
    bool others = false;
    // Polls for up to two seconds, 100 times 20 ms, and stops once 4800 frames with signal have
    // come through, a tenth of a second at 48 kHz.
    for (int i = 0; i < 100 && frames < 4800; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Signal(target, 0, &frames, &others);
    }
    EXPECT_GE(frames, 4800u);
    ASSERT_EQ(stop(mic), 0);
    {
        std::lock_guard hold(sd::State().lock);
        // Cleared after the stop, so anything found after the pause was rendered by a stream that
        // should have ended.
        sd::State().rendered.clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Signal(target, 0, &frames, &others);
    EXPECT_EQ(frames, 0u);
}

TEST_F(CfglinkTest, TheAsioPanelIsOwnedByTheActiveWindow) {
    Plug();
    Start();
    HWND main = CreateWindowExW(0, u"STATIC", u"Main", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main, nullptr);
    // The caller passes no parent window, so the panel has to take the one that is active at the
    // time of the call.
    SetActiveWindow(main);
    auto show = reinterpret_cast<PFN_ShowAsioPanel>(GetProcAddress(module_, "ShowAsioPanel"));
    ASSERT_EQ(show(HX_GUID("11112222-3333-4444-5555-666677778888")), 0);
    // show has returned and the panel is still open, so it does not wait for the user. It is found
    // by its title alone.
    HWND panel = FindWindowW(nullptr, u"ASIO");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(GetWindow(panel, GW_OWNER), main);
    // SendMessageW returns once the window has handled the close, so the search on the next line
    // needs no wait.
    SendMessageW(panel, WM_CLOSE, 0, 0);
    EXPECT_EQ(FindWindowW(nullptr, u"ASIO"), nullptr);
    DestroyWindow(main);
}

}  // namespace
