// Controls bound to a scripted unit, with their values under "Settings" of an in-memory or
// file registry: device-then-registry reads at init, clamping and rounding, silence, group
// changes, restores, refused requests, and a function rebuilt on the same registry file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/AudioHal.h"
#include "driver/core/kernel/RegistryAccess.h"
#include "driver/uac/controls/UacClockControl.h"
#include "driver/uac/controls/UacFeatureLevelControl.h"
#include "driver/uac/controls/UacSettings.h"
#include "driver/uac/model/UacUnit.h"
#include "driver/uac/controls/UacUnitChannelControl.h"
#include "driver/uac/controls/UacVendorByteControl.h"

namespace {

// Objects the tests allocate carry this tag, so counting its pool blocks at the end of a test
// shows whether some reference was left unreleased.
constexpr ULONG kBoundTestTag = HX_TAG("tBnd");
constexpr const char16_t* kBoundDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";

// The first three values are the USB Audio 1.0 control selectors of a feature unit. The scripted
// unit uses the selector as a map key, so a control bound with one selector never sees another's
// values.
enum : ULONG { kMuteSelector = 1, kVolumeSelector = 2, kBassSelector = 3, kVendorSelector = 0x8B };

// The defaulted equality lets a test compare a whole list of requests at once, which checks their
// number, order and every field. A switch byte is widened into the LONG value.
struct Request {
    char kind;  // 's' switch set, 'l' level set
    ULONG selector;
    ULONG channel;
    LONG value;
    bool operator==(const Request&) const = default;
};

// A unit that answers both access interfaces from scripted device values and records every
// set it is sent.
class CTestUnit final : public IUacUnitSwitch, public IUacUnitLevel, public CUacUnit {
public:
    explicit CTestUnit(LONG id) : CUacUnit(id) {}
    DECLARE_UAC_UNKNOWN();
    // With its flag cleared, an interface falls through to the base class, as if the unit did not
    // offer it; the Init failure test uses this. The casts matter because each interface is a
    // separate base with its own address.
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override {
        if (!Object)
            return STATUS_INVALID_PARAMETER;
        if (IsEqualGUID(Interface, IID_IUacUnitSwitch) && AnswerSwitch) {
            *Object = static_cast<IUacUnitSwitch*>(this);
        } else if (IsEqualGUID(Interface, IID_IUacUnitLevel) && AnswerLevel) {
            *Object = static_cast<IUacUnitLevel*>(this);
        } else {
            // Returns the base class's answer directly, so the AddRef below counts only for the
            // two interfaces handed out here.
            return CUacUnit::NonDelegatingQueryInterface(Interface, Object);
        }
        AddRef();
        return STATUS_SUCCESS;
    }

    // A pair without an entry is a failed device read, and the output is left untouched. SetSwitch
    // writes the same map, so a later read gives back what the unit last accepted.
    NTSTATUS GetSwitch(ULONG selector, ULONG channel, PUCHAR value) override {
        auto it = Switches.find({selector, channel});
        if (it == Switches.end())
            return STATUS_UNSUCCESSFUL;
        *value = it->second;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSwitch(ULONG selector, ULONG channel, UCHAR value) override {
        // Recorded before the refusal is decided, so Requests counts attempts and not successes.
        // The restore tests rely on this to see that the walk goes on past a refused channel.
        Requests.push_back({'s', selector, channel, value});
        if (Refuse(selector, channel))
            return STATUS_DEVICE_NOT_CONNECTED;
        // Reached only for an accepted set; a refused one leaves the scripted value as it was.
        Switches[{selector, channel}] = value;
        return STATUS_SUCCESS;
    }
    // An unlisted selector has its own status, different from that of a failed value read, so a
    // test can see that Init passes on exactly this answer.
    NTSTATUS GetChannelCount(ULONG selector, PULONG count) override {
        auto it = Channels.find(selector);
        if (it == Channels.end())
            return STATUS_NOT_FOUND;
        *count = it->second;
        return STATUS_SUCCESS;
    }
    // Builds nothing, because the tests create their controls themselves and attach them where
    // needed.
    NTSTATUS BuildControls(IUsbAudioAdapter*) override { return STATUS_SUCCESS; }
    NTSTATUS GetLevel(ULONG selector, ULONG channel, PLONG level) override {
        auto it = Levels.find({selector, channel});
        if (it == Levels.end())
            return STATUS_UNSUCCESSFUL;
        *level = it->second;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetLevel(ULONG selector, ULONG channel, LONG level) override {
        Requests.push_back({'l', selector, channel, level});
        if (Refuse(selector, channel))
            return STATUS_DEVICE_NOT_CONNECTED;
        Levels[{selector, channel}] = level;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) override {
        auto it = Ranges.find(selector);
        if (it == Ranges.end())
            return STATUS_UNSUCCESSFUL;
        // The tuple is unpacked in the order of the parameters, so entries in Ranges must be
        // written as maximum, minimum, resolution.
        std::tie(*maximum, *minimum, *resolution) = it->second;
        return STATUS_SUCCESS;
    }
    bool Refuse(ULONG selector, ULONG channel) const {
        for (const auto& r : Refused)
            if (r.first == selector && r.second == channel)
                return true;
        return false;
    }

    bool AnswerSwitch = true;
    bool AnswerLevel = true;
    std::map<ULONG, ULONG> Channels;
    std::map<std::pair<ULONG, ULONG>, UCHAR> Switches;
    // Levels are in 1/65536 dB, so -65536 is -1 dB and the range minimum of -3145728 is -48 dB.
    std::map<std::pair<ULONG, ULONG>, LONG> Levels;
    std::map<ULONG, std::tuple<LONG, LONG, LONG>> Ranges;
    // Selector and channel pairs whose sets fail. Reads are not affected by this list.
    std::vector<std::pair<ULONG, ULONG>> Refused;
    std::vector<Request> Requests;
};

// A volume range of -48 dB to 0 dB in steps of 1/256 dB.
constexpr LONG kMin = -3145728, kMax = 0, kRes = 256;

// The setting for tests that drive controls directly, without a function around them. It supplies
// a device object with registry paths and one scripted unit, and holds a reference to each control
// a test makes until TearDown.
class BoundControls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        node.HardwareId = u"USB\\VID_1234&PID_0007";
        node.DriverKeyPath = kBoundDriverKey;
        node.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\B\\1";
        // The registry calls get only the device object, so the node with its key paths has to be
        // attached before a control's Init or a call to Store.
        device.HxNode = &node;
        unit = NewUnit();
    }

public:
    // Drops the fixture's references to the controls and then to the unit before counting blocks.
    // If a control kept the unit, or something kept a control, the count would not be zero and the
    // test would fail.
    void TearDown() override {
        for (IUacEntity* e : owned)
            e->Release();
        unit->Release();
        EXPECT_EQ(HxPoolBlocksByTag(kBoundTestTag), 0u);
    }
    // Static and public because the function test below makes its units without the fixture. The
    // unit comes back with one reference, which the caller must release. Its value maps are empty,
    // so reads fail until a test scripts them.
    static CTestUnit* NewUnit() {
        auto* u = new (NonPagedPool, kBoundTestTag) CTestUnit(5);
        u->AddRef();
        u->Channels = {
            {kMuteSelector, 2}, {kVolumeSelector, 8}, {kBassSelector, 1}, {kVendorSelector, 1}};
        // The bass range ends at 12 dB (0x000C0000) above, but its minimum lies 100 units below
        // -12 dB and is no multiple of the 0x300 step. That lets the silence case below show how
        // the minimum is rounded.
        u->Ranges = {{kVolumeSelector, {kMax, kMin, kRes}},
                     {kBassSelector, {0x000C0000, -0x000C0000 - 100, 0x300}}};
        return u;
    }

protected:
    template <typename T, typename... Args>
    T* Own(Args... args) {
        // Arguments are taken by value and passed on as they are. A new object holds no reference
        // of its own, so the AddRef that follows is the one TearDown gives back; callers must not
        // release the returned pointer themselves.
        T* t = new (NonPagedPool, kBoundTestTag) T(args...);
        t->AddRef();
        owned.push_back(static_cast<IUacEntity*>(t));
        return t;
    }
    // The unit inherits IUnknown through several interfaces, so a direct conversion would be
    // ambiguous; going through IUacEntity picks one of them.
    PUNKNOWN UnitUnknown() { return static_cast<IUacEntity*>(unit); }

    // The stored bytes of a name, or empty when it is missing.
    std::vector<UCHAR> Stored(const char16_t* name) {
        // The stored length is recovered from the filler: trailing bytes still 0xEE are taken as
        // not written. A one-byte value 1 leaves seven fillers, which are dropped, giving {1}. A
        // value that itself ended in 0xEE would come back too short.
        UCHAR buffer[8];
        memset(buffer, 0xEE, sizeof(buffer));
        if (!NT_SUCCESS(RegistryValueAccess(&device, RegistryRead, nullptr, name, REG_BINARY,
                                            buffer, sizeof(buffer))))
            return {};
        std::vector<UCHAR> out(buffer, buffer + 8);
        while (!out.empty() && out.back() == 0xEE)
            out.pop_back();
        return out;
    }
    void Store(const char16_t* name, const void* data, ULONG size) {
        // A fatal assertion in a void helper leaves only the helper, so after a failed write the
        // test is marked as failed but carries on.
        ASSERT_EQ(RegistryValueAccess(&device, RegistryWrite, nullptr, name, REG_BINARY,
                                      const_cast<void*>(data), size),
                  STATUS_SUCCESS);
    }
    // Copies the level in the machine's own byte order, to compare with a level that is stored as
    // its four raw bytes.
    static std::vector<UCHAR> Bytes(LONG v) {
        std::vector<UCHAR> out(4);
        memcpy(out.data(), &v, 4);
        return out;
    }

    HxDeviceNode node;
    DEVICE_OBJECT device{};
    CTestUnit* unit = nullptr;
    // Holds one reference for each object made by Own, released in TearDown in order of creation.
    std::vector<IUacEntity*> owned;
};

// The unit number is padded with a zero and the group with a space, both to two places. The
// channel index is appended to the base, so unit 7, group 0, channel 1 is stored as "Unit07_ 0_1".
// Single-value names have neither group nor channel.
TEST(UacSettingsNames, ChannelAndSingleNames) {
    WCHAR name[kUacSettingsNameChars];
    // The size is passed in bytes, not in characters.
    FormatChannelValueBase(name, sizeof(name), 7, 0);
    EXPECT_EQ(std::u16string(name), u"Unit07_ 0_");
    FormatChannelValueBase(name, sizeof(name), 7, 14);
    EXPECT_EQ(std::u16string(name), u"Unit07_14_");
    FormatSingleValueName(name, sizeof(name), 17);
    EXPECT_EQ(std::u16string(name), u"Unit17_");
}

TEST_F(BoundControls, FirstStartTakesTheDeviceValuesAndASetStoresItsName) {
    unit->Switches = {{{kMuteSelector, 0}, 1}, {{kMuteSelector, 1}, 0}};
    auto* mute = Own<CUacUnitChannelControl>(7, kEntityKindMute);
    ASSERT_EQ(mute->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    UCHAR value = 9;
    ASSERT_EQ(mute->Get(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    // Taking a value from the device at Init does not write it to the registry; only the Set below
    // creates a stored name, and only for its own channel.
    EXPECT_TRUE(Stored(u"Unit07_ 0_0").empty());
    ASSERT_EQ(mute->Set(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"Unit07_ 0_1"), (std::vector<UCHAR>{1}));
    EXPECT_EQ(unit->Requests, (std::vector<Request>{{'s', kMuteSelector, 1, 1}}));

    // A second control of the same id reads the stored value over the device's.
    unit->Switches[{kMuteSelector, 1}] = 0;
    // The device's byte was just put back to 0, so the 1 read below can only come from the
    // registry.
    auto* again = Own<CUacUnitChannelControl>(7, kEntityKindMute);
    ASSERT_EQ(again->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    ASSERT_EQ(again->Get(1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);

    // Group 14 keeps its own values.
    again->SetGroup(14, nullptr);
    // Nothing was stored for group 14 before, so the change itself writes these names. Channel 1
    // gets the 1 that the control had read under group 0, although the device's byte was set to 0
    // before Init.
    EXPECT_EQ(Stored(u"Unit07_14_1"), (std::vector<UCHAR>{1}));
    EXPECT_EQ(Stored(u"Unit07_14_0"), (std::vector<UCHAR>{1}));
}

TEST_F(BoundControls, AStoredValueLongerThanItsSlotIsIgnored) {
    unit->Switches = {{{kMuteSelector, 0}, 1}};
    unit->Levels = {{{kVolumeSelector, 0}, -65536}};
    // A switch slot holds one byte and a level slot four, so both stored values are too long. They
    // are all zeros, so using even part of them would show as 0 instead of the device's 1 and
    // -65536.
    const UCHAR two[2] = {0, 0};
    const UCHAR eight[8] = {};
    Store(u"Unit07_ 0_0", two, 2);
    Store(u"Unit08_ 0_0", eight, 8);
    auto* mute = Own<CUacUnitChannelControl>(7, kEntityKindMute);
    auto* volume = Own<CUacFeatureLevelControl>(8, kEntityKindVolume);
    ASSERT_EQ(mute->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    ASSERT_EQ(volume->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);
    UCHAR flag = 0;
    LONG level = 0;
    ASSERT_EQ(mute->Get(0, &flag), STATUS_SUCCESS);
    ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(level, -65536);
    // Bound level controls accept only indices below the channel count.
    EXPECT_EQ(volume->Get(8, &level), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(volume->Set(8, 0), STATUS_INVALID_PARAMETER);
}

TEST_F(BoundControls, LevelsAreClampedRoundedAndSilenceKept) {
    auto* volume = Own<CUacFeatureLevelControl>(8, kEntityKindVolume);
    auto* bass = Own<CUacToneControl>(9, kEntityKindBass);
    ASSERT_EQ(volume->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);
    ASSERT_EQ(bass->Init(UnitUnknown(), kBassSelector, &device), STATUS_SUCCESS);
    // For each request, kept is what Get returns and the registry stores, and sent is what reaches
    // the device. Clamping changes both, rounding only sent: -675021 is kept as it is, while -2636
    // whole steps of 256 give -674816 for the device. Bass at 16 dB is clamped to 12 dB in both.
    struct {
        CUacFeatureLevelControl* control;
        ULONG selector;
        LONG set, kept, sent;
    } cases[] = {
        {volume, kVolumeSelector, 2 * 65536, 0, 0},
        {volume, kVolumeSelector, -60 * 65536, kMin, kMin},
        {volume, kVolumeSelector, -675021, -675021, -674816},
        {volume, kVolumeSelector, kMax, kMax, kMax},
        {volume, kVolumeSelector, kLevelSilence, kLevelSilence, kLevelSilence},
        // Bass silence sends the minimum truncated toward zero to the resolution.
        {bass, kBassSelector, kLevelSilence, kLevelSilence, -0x000C0000},
        {bass, kBassSelector, 0x00100000, 0x000C0000, 0x000C0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Cleared for each row so that the comparison below proves that one Set sends exactly one
        // request.
        unit->Requests.clear();
        ASSERT_EQ(c.control->Set(0, c.set), STATUS_SUCCESS);
        LONG level = 0;
        ASSERT_EQ(c.control->Get(0, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.kept);
        EXPECT_EQ(unit->Requests, (std::vector<Request>{{'l', c.selector, 0, c.sent}}));
        WCHAR name[kUacSettingsNameChars];
        // The name is derived from the control's own id, so the volume rows look at "Unit08_ 0_0"
        // and the bass rows at "Unit09_ 0_0".
        FormatChannelValueBase(name, sizeof(name), LONG(c.control->GetId()), 0);
        std::u16string full = name;
        full += u"0";
        EXPECT_EQ(Stored(full.c_str()), Bytes(c.kept));
    }
    // A zero or negative resolution returns the level unchanged, so a device that reports no
    // usable step causes no division by zero.
    EXPECT_EQ(RoundLevel(-675021, 0), -675021);
    EXPECT_EQ(RoundLevel(-675021, -5), -675021);
}

TEST_F(BoundControls, AGroupChangeReloadsTheGroupsChannelsAndNotifiesOnce) {
    PCALLBACK_OBJECT callback = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\BoundControlsTest");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, TRUE, TRUE), STATUS_SUCCESS);
    // Static because the callback below must convert to a plain function pointer and so cannot
    // capture. It is cleared since a static list would carry notes over when the test is repeated
    // in one process.
    static std::vector<std::vector<ULONG_PTR>> notes;
    notes.clear();
    PVOID registration = ExRegisterCallback(
        callback,
        [](PVOID, PVOID argument, PVOID) {
            auto* record = static_cast<StreamNotification*>(argument);
            notes.push_back(
                {ULONG_PTR(record->Client), record->Code, record->Zero, record->Position.Bytes});
        },
        nullptr);

    // Each channel gets a different level, -i dB, so a value seen later shows which channel it
    // came from.
    for (ULONG i = 0; i < 8; ++i)
        unit->Levels[{kVolumeSelector, i}] = -LONG(i) * 65536;
    auto* volume = Own<CUacFeatureLevelControl>(8, kEntityKindVolume);
    ASSERT_EQ(volume->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);
    // No callback is given, so this change adds no note; the single note expected below belongs to
    // the change to group 2.
    ASSERT_EQ(volume->SetGroup(1, nullptr), STATUS_SUCCESS);
    const LONG stored = -20 * 65536;
    // Group 2 gets a stored value for channel 0 only, so the next change meets one channel with a
    // stored value and one without.
    Store(u"Unit08_ 2_0", &stored, 4);
    unit->Requests.clear();
    ASSERT_EQ(volume->SetGroup(2, callback), STATUS_SUCCESS);
    // Only two of the eight channels are sent for this group. Channel 0 takes the stored -20 dB,
    // and channel 1, with nothing stored under group 2, goes out with its earlier -1 dB.
    EXPECT_EQ(unit->Requests, (std::vector<Request>{{'l', kVolumeSelector, 0, stored},
                                                    {'l', kVolumeSelector, 1, -65536}}));
    EXPECT_EQ(notes, (std::vector<std::vector<ULONG_PTR>>{{1, 1, 8, 0}}));
    LONG level = 0;
    // Channels outside the group keep their level: channel 7 still has the -7 dB it took from the
    // device at Init.
    ASSERT_EQ(volume->Get(7, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -7 * 65536);
    ULONG count = 0;
    // The count follows the group, so it is 2 here although the unit reports 8 channels for this
    // selector.
    volume->GetChannelCount(&count);
    EXPECT_EQ(count, 2u);
    ULONG id = 0;
    EXPECT_TRUE(IsUnitChangeNotification(nullptr, &id) == false);

    // The restore walks every channel of the control, whatever the group reports.
    unit->Requests.clear();
    ASSERT_EQ(volume->ApplyStoredValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit->Requests.size(), 8u);
    // The handler is removed first, while the test's reference still keeps the callback object
    // alive.
    ExUnregisterCallback(registration);
    ObDereferenceObject(callback);
}

TEST_F(BoundControls, RefusedSetsReturnTheirFailureWhileTheRestoreGoesOn) {
    unit->Switches = {{{kMuteSelector, 0}, 1}, {{kMuteSelector, 1}, 1}};
    auto* mute = Own<CUacUnitChannelControl>(7, kEntityKindMute);
    auto* checked = Own<CUacCheckedSwitchControl>(10, kEntityKindMute);
    auto* volume = Own<CUacFeatureLevelControl>(8, kEntityKindVolume);
    ASSERT_EQ(mute->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    ASSERT_EQ(checked->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    ASSERT_EQ(volume->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);

    // Both bytes of a two-channel mute go to the device.
    ASSERT_EQ(mute->ApplyStoredValues(), STATUS_SUCCESS);
    // The list has not been cleared since the unit was made, so it also shows that none of the
    // three Inits sent anything to the device.
    EXPECT_EQ(unit->Requests,
              (std::vector<Request>{{'s', kMuteSelector, 0, 1}, {'s', kMuteSelector, 1, 1}}));

    // Only channel 0 is refused, so a walk that goes on past the refusal can be told from one that
    // stops at it.
    unit->Refused = {{kMuteSelector, 0}, {kVolumeSelector, 0}};
    UCHAR flag = 0;
    // The plain switch keeps and stores the byte, but says the device refused it.
    EXPECT_EQ(mute->Set(0, 0), STATUS_DEVICE_NOT_CONNECTED);
    mute->Get(0, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Stored(u"Unit07_ 0_0"), (std::vector<UCHAR>{0}));
    // The checked switch keeps nothing.
    EXPECT_EQ(checked->Set(0, 0), STATUS_DEVICE_NOT_CONNECTED);
    checked->Get(0, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(Stored(u"Unit10_ 0_0").empty());
    // The channel is checked against the unit's count: two mute channels allow indices 0 and 1.
    EXPECT_EQ(checked->Set(2, 0), STATUS_INVALID_PARAMETER);
    // The level changes nothing.
    LONG before = 0, after = 0;
    // No level was scripted, so the device's read failed at Init and Init still succeeded. The
    // test therefore compares the level before and after instead of expecting a certain number.
    volume->Get(0, &before);
    EXPECT_EQ(volume->Set(0, -65536), STATUS_DEVICE_NOT_CONNECTED);
    volume->Get(0, &after);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Stored(u"Unit08_ 0_0").empty());

    // The restore sends every channel and is not failed by the refusal.
    unit->Requests.clear();
    EXPECT_EQ(mute->ApplyStoredValues(), STATUS_SUCCESS);
    // Both channels are counted although channel 0 was refused, because the unit records a request
    // before it refuses it.
    EXPECT_EQ(unit->Requests.size(), 2u);
    unit->Requests.clear();
    EXPECT_EQ(volume->ApplyStoredValues(), STATUS_SUCCESS);
    EXPECT_EQ(unit->Requests.size(), 8u);

    // Init fails with the unit's answers.
    unit->AnswerSwitch = false;
    auto* orphan = Own<CUacUnitChannelControl>(11, kEntityKindMute);
    // Two different failures: a unit without the switch interface gives STATUS_INVALID_PARAMETER,
    // while a selector that has no channel count returns the unit's own STATUS_NOT_FOUND.
    EXPECT_EQ(orphan->Init(UnitUnknown(), kMuteSelector, &device), STATUS_INVALID_PARAMETER);
    unit->AnswerSwitch = true;
    EXPECT_EQ(orphan->Init(UnitUnknown(), 0x42, &device), STATUS_NOT_FOUND);
    // A control whose Init never succeeded has nothing to send and reports that, unlike a restore
    // in which the device merely refuses.
    EXPECT_EQ(orphan->ApplyStoredValues(), STATUS_INVALID_PARAMETER);
}

TEST_F(BoundControls, RefreshReadsTheDeviceAndStores) {
    auto* mute = Own<CUacUnitChannelControl>(7, kEntityKindMute);
    unit->Switches = {{{kMuteSelector, 0}, 0}, {{kMuteSelector, 1}, 0}};
    ASSERT_EQ(mute->Init(UnitUnknown(), kMuteSelector, &device), STATUS_SUCCESS);
    // Replacing the whole map removes the entry for channel 1, which makes its next read fail.
    unit->Switches = {{{kMuteSelector, 0}, 1}};
    EXPECT_EQ(mute->RefreshFromDevice(), STATUS_UNSUCCESSFUL);  // channel 1 cannot be read
    // The refresh is not all or nothing: channel 0 was read and stored even though the call as a
    // whole reports the failure of channel 1.
    EXPECT_EQ(Stored(u"Unit07_ 0_0"), (std::vector<UCHAR>{1}));
    EXPECT_TRUE(Stored(u"Unit07_ 0_1").empty());
}

TEST_F(BoundControls, VendorByteControlFlagsValueAndFormat) {
    unit->Switches = {{{kVendorSelector, 0}, 0x21}};
    auto* vendor = Own<CUacVendorByteControl>(17);
    ASSERT_EQ(vendor->Init(UnitUnknown(), kVendorSelector, &device), STATUS_SUCCESS);
    IUacVendorControl* control = nullptr;
    ASSERT_EQ(static_cast<IUacEntity*>(vendor)->QueryInterface(IID_IUacVendorControl,
                                                               reinterpret_cast<void**>(&control)),
              STATUS_SUCCESS);
    // The reference from the query is given back at once. The pointer stays usable because the
    // fixture's own reference keeps the control alive until TearDown.
    control->Release();
    ULONG word = 0xAABBCCDD;
    // The control gets a byte pointer into a wider word filled with a known pattern, so a write of
    // more than one byte would show: 0xAABBCCDD may change only its lowest byte.
    ASSERT_EQ(control->GetValue(reinterpret_cast<PUCHAR>(&word)), STATUS_SUCCESS);
    EXPECT_EQ(word, 0xAABBCC21u);  // the byte only
    EXPECT_EQ(control->GetValue(nullptr), STATUS_INVALID_PARAMETER);
    // Reading the device's byte at Init counts as no change, so both flags start at 0.
    EXPECT_EQ(vendor->GetChangeFlag(), 0);
    EXPECT_EQ(vendor->GetHostChangeFlag(), 0);

    ASSERT_EQ(control->SetValue(0x05), STATUS_SUCCESS);
    EXPECT_EQ(Stored(u"Unit17_"), (std::vector<UCHAR>{0x05}));
    EXPECT_EQ(vendor->GetChangeFlag(), 1);
    EXPECT_EQ(vendor->GetHostChangeFlag(), 1);

    // A refused set sets the flags but keeps the byte; the failure is returned.
    unit->Refused = {{kVendorSelector, 0}};
    EXPECT_EQ(control->SetValue(0x06), STATUS_DEVICE_NOT_CONNECTED);
    UCHAR value = 0;
    control->GetValue(&value);
    EXPECT_EQ(value, 0x05);
    // The unit still refuses this selector here, so this shows that a restore succeeds even when
    // its set fails.
    EXPECT_EQ(vendor->ApplyStoredValues(), STATUS_SUCCESS);
    unit->Refused.clear();

    // A read back from the device sets only the first flag.
    auto* fresh = Own<CUacVendorByteControl>(18);
    // Nothing is stored for id 18, so this control starts from the device's byte and with both
    // flags clear.
    ASSERT_EQ(fresh->Init(UnitUnknown(), kVendorSelector, &device), STATUS_SUCCESS);
    unit->Switches[{kVendorSelector, 0}] = 0x33;
    ASSERT_EQ(fresh->RefreshFromDevice(), STATUS_SUCCESS);
    EXPECT_EQ(fresh->GetChangeFlag(), 1);
    EXPECT_EQ(fresh->GetHostChangeFlag(), 0);
    EXPECT_EQ(Stored(u"Unit18_"), (std::vector<UCHAR>{0x33}));

    UCHAR name[16];
    // The filler is not zero, so a zero in the last byte proves that GetNodeName wrote it.
    memset(name, 0xEE, sizeof(name));
    ASSERT_EQ(control->GetNodeName(name), STATUS_SUCCESS);
    EXPECT_EQ(name[15], 0);
    ULONG parameter = 7;
    ASSERT_EQ(control->GetParameter(&parameter), STATUS_SUCCESS);
    EXPECT_EQ(parameter, 0u);
    ULONG values[2] = {};
    // The control has a single value, so the calls for several values and for list items are
    // rejected even with valid buffers.
    EXPECT_EQ(control->GetValues(0, 1, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control->SetValues(0, 1, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control->GetItem(0, name, 16), STATUS_INVALID_PARAMETER);

    WAVEFORMATEXTENSIBLE format{};
    format.Format.nSamplesPerSec = 48000;
    format.Format.nChannels = 2;
    ASSERT_EQ(vendor->OnStreamStart(&format), STATUS_SUCCESS);
    EXPECT_EQ(vendor->GetStreamFormat().Format.nSamplesPerSec, 48000u);

    // The stored byte wins over the device's at the next init.
    auto* rebuilt = Own<CUacVendorByteControl>(17);
    // The device's byte is 0x33 by now, so 0x05 can only come from the registry. It also shows
    // that the refused 0x06 was never stored.
    ASSERT_EQ(rebuilt->Init(UnitUnknown(), kVendorSelector, &device), STATUS_SUCCESS);
    rebuilt->GetValue(&value);
    EXPECT_EQ(value, 0x05);
}

TEST_F(BoundControls, AllChannelLevelSetsEveryChannel) {
    // The count must be cut before Init, since the control asks the unit for its channels there.
    unit->Channels[kVolumeSelector] = 3;
    auto* level = Own<CUacAllChannelLevelControl>(12);
    ASSERT_EQ(level->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);
    // kAllChannels stands for all channels in one call. Each channel gets its own request with the
    // rounded level, while the exact one is kept and stored for each.
    ASSERT_EQ(level->Set(CUacFeatureLevelControl::kAllChannels, -675021), STATUS_SUCCESS);
    EXPECT_EQ(unit->Requests, (std::vector<Request>{{'l', kVolumeSelector, 0, -674816},
                                                    {'l', kVolumeSelector, 1, -674816},
                                                    {'l', kVolumeSelector, 2, -674816}}));
    LONG value = 0;
    ASSERT_EQ(level->Get(CUacFeatureLevelControl::kAllChannels, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, -675021);
    EXPECT_EQ(Stored(u"Unit12_ 0_2"), Bytes(-675021));
    unit->Refused = {{kVolumeSelector, 1}};
    unit->Requests.clear();
    EXPECT_EQ(level->Set(CUacFeatureLevelControl::kAllChannels, 0), STATUS_DEVICE_NOT_CONNECTED);
    // Unlike a restore, this walk stops at the first refusal: channels 0 and 1 were tried and
    // channel 2 was not. A failed call can thus leave the channels different, here channel 0 at
    // the new 0 and channel 2 at the old -675021.
    EXPECT_EQ(unit->Requests.size(), 2u);
    ASSERT_EQ(level->Get(2, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, -675021);
    ASSERT_EQ(level->Get(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
}

TEST_F(BoundControls, SoftwareVolumeGainsWhileItsInputIsSelected) {
    unit->Channels[kVolumeSelector] = 2;
    auto* volume = Own<CUacSoftwareVolumeControl>(13);
    ASSERT_EQ(volume->Init(UnitUnknown(), kVolumeSelector, &device), STATUS_SUCCESS);
    EXPECT_FLOAT_EQ(volume->GetGain(0), 1.0f);  // the device's 0 dB
    ASSERT_EQ(volume->Set(0, -6 * 65536), STATUS_SUCCESS);
    ASSERT_EQ(volume->Set(1, kLevelSilence), STATUS_SUCCESS);
    // The gain is 10^(dB/20), so -6 dB gives about 0.501. Silence is a case of its own and gives
    // exactly 0.
    EXPECT_NEAR(volume->GetGain(0), std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(volume->GetGain(1), 0.0f);
    ASSERT_EQ(volume->Set(0, -90 * 65536), STATUS_SUCCESS);  // clamped to -48 dB
    EXPECT_NEAR(volume->GetGain(0), std::pow(10.0, -48.0 / 20.0), 1e-6);

    // With samples of 1.0, each value after Process equals the gain that was applied to it.
    std::vector<float> left(4, 1.0f), right(4, 1.0f);
    // Only the two channels named by the format have buffers; the other six pointers are null.
    float* channels[8] = {left.data(), right.data()};
    WAVEFORMATEXTENSIBLE pcm{};
    pcm.Format.wFormatTag = WAVE_FORMAT_PCM;
    pcm.Format.nChannels = 2;
    volume->SetInputNumber(2);
    volume->SetSelectedInput(1);
    // Process succeeds but leaves the samples alone, since the control belongs to input 2 while
    // input 1 is selected. Once input 2 is selected, the same call applies the gains.
    ASSERT_EQ(volume->Process(&pcm, channels, 4), STATUS_SUCCESS);
    EXPECT_EQ(left[0], 1.0f);
    volume->SetSelectedInput(2);
    ASSERT_EQ(volume->Process(&pcm, channels, 4), STATUS_SUCCESS);
    EXPECT_NEAR(left[3], std::pow(10.0, -48.0 / 20.0), 1e-6);
    EXPECT_EQ(right[0], 0.0f);

    // A refresh sends the device's values back through the set, gains included.
    unit->Levels[{kVolumeSelector, 0}] = 0;
    unit->Levels[{kVolumeSelector, 1}] = -20 * 65536;
    unit->Requests.clear();
    ASSERT_EQ(volume->RefreshFromDevice(), STATUS_SUCCESS);
    EXPECT_EQ(unit->Requests.size(), 2u);
    EXPECT_FLOAT_EQ(volume->GetGain(0), 1.0f);
    // -20 dB gives 10^(-20/20) = 0.1, so the gain follows the level read from the device.
    EXPECT_NEAR(volume->GetGain(1), 0.1, 1e-6);

    // A group change reloads every channel a second time and notifies twice.
    PCALLBACK_OBJECT callback = nullptr;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Callback\\SoftwareVolumeTest");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(ExCreateCallback(&callback, &attributes, TRUE, TRUE), STATUS_SUCCESS);
    static int notified;
    // Set apart from the declaration because a static's initializer runs only once, so a repeated
    // run would start from the old count.
    notified = 0;
    PVOID registration = ExRegisterCallback(
        callback, [](PVOID, PVOID, PVOID) { ++notified; }, nullptr);
    unit->Requests.clear();
    ASSERT_EQ(volume->SetGroup(3, callback), STATUS_SUCCESS);
    // Two channels sent in each of two passes make four requests.
    EXPECT_EQ(unit->Requests.size(), 4u);
    EXPECT_EQ(notified, 2);
    ExUnregisterCallback(registration);
    ObDereferenceObject(callback);
}

// A clock that takes any rate except 44100 and implements little else. The one refusal lets the
// tests see that the bound control really asks the entity and does not decide by itself.
class CTestClockEntity final : public IUacClock, public CUacEntity {
public:
    CTestClockEntity() : CUacEntity(40, kEntityKindClock) {}
    DECLARE_UAC_UNKNOWN();
    NTSTATUS GetValues(PULONG, PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetCount(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetValue(ULONG value) override {
        return value == 44100 ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
    }
    NTSTATUS GetValue(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG IsValid() override { return 0; }
    NTSTATUS Init(ULONG, const ULONG*) override { return STATUS_SUCCESS; }
};

TEST_F(BoundControls, BoundClockStoresOnlyWhatTheEntityTook) {
    auto* entity = Own<CTestClockEntity>();
    auto* clock = Own<CUacBoundClockControl>(41, static_cast<IUacClock*>(entity));
    // 44100 is in the control's own list, so its refusal below has to come from the entity.
    const ULONG rates[] = {44100, 48000};
    ASSERT_EQ(clock->Init(2, rates), STATUS_SUCCESS);
    ASSERT_EQ(clock->SetValue(48000), STATUS_SUCCESS);
    EXPECT_EQ(clock->SetValue(44100), STATUS_INVALID_DEVICE_REQUEST);
    ULONG value = 0;
    clock->GetValue(&value);
    EXPECT_EQ(value, 48000u);
    // The entity's answer is passed through; having accepted a rate does not make the clock valid.
    EXPECT_EQ(clock->IsValid(), 0u);
}

// One clock drives both directions: while a stream holds it, only its rate is taken; the
// entity is asked again for a holder's rate, and a refused rate holds nothing.
TEST_F(BoundControls, AHeldClockRefusesAnotherRateUntilTheLastHolderLetsGo) {
    auto* entity = Own<CTestClockEntity>();
    auto* clock = Own<CUacBoundClockControl>(42, static_cast<IUacClock*>(entity));
    IUacClock* shared = clock;
    // A refused rate must not leave a hold behind; otherwise the hold on 48000 in the next step
    // would fail with STATUS_NO_MATCH.
    EXPECT_EQ(shared->HoldRate(44100), STATUS_INVALID_DEVICE_REQUEST);  // the entity refuses it
    ASSERT_EQ(shared->HoldRate(48000), STATUS_SUCCESS);
    // The entity would take 96000, so this status comes from the hold and not from the entity.
    EXPECT_EQ(shared->HoldRate(96000), STATUS_NO_MATCH);
    // A second holder at the same rate is counted, so it takes two releases before another rate is
    // accepted. After the first one, 96000 is still refused.
    ASSERT_EQ(shared->HoldRate(48000), STATUS_SUCCESS);
    shared->ReleaseRate();
    EXPECT_EQ(shared->HoldRate(96000), STATUS_NO_MATCH);
    shared->ReleaseRate();
    ASSERT_EQ(shared->HoldRate(96000), STATUS_SUCCESS);
    ULONG value = 0;
    clock->GetValue(&value);
    EXPECT_EQ(value, 96000u);
    shared->ReleaseRate();
    shared->ReleaseRate();  // one release too many holds nothing back
    EXPECT_EQ(shared->HoldRate(48000), STATUS_SUCCESS);
}

// A function whose device start builds one feature unit with a mute, a volume and a bass
// control on the scripted unit, and whose selector links nothing.
class CBoundTestFunction final : public CAudioHal {
public:
    // Takes no reference to the unit, so the caller has to keep its own until the function is
    // gone.
    explicit CBoundTestFunction(CTestUnit* unit) : CAudioHal(nullptr), Unit(unit) {}
    NTSTATUS DeviceStart() override {
        // A USB Audio 1.0 feature unit descriptor: ten bytes long, subtype 6, unit id 5 as given
        // to the test unit, source 4, and one byte of control bits per channel. The controls are
        // not built from those bits but made by hand below.
        static const UCHAR descriptor[] = {0x0A, 0x24, 0x06, 0x05, 0x04, 0x01, 0x03, 0, 0, 0};
        NTSTATUS status = Unit->Init(descriptor, this);
        if (!NT_SUCCESS(status))
            return status;
        Unit->SetKind(6);
        auto* mute = new (NonPagedPool, kBoundTestTag) CUacUnitChannelControl(20, kEntityKindMute);
        auto* volume =
            new (NonPagedPool, kBoundTestTag) CUacFeatureLevelControl(21, kEntityKindVolume);
        auto* bass = new (NonPagedPool, kBoundTestTag) CUacToneControl(22, kEntityKindBass);
        // The order matters: the first control added becomes the output end of the chain and the
        // first one restored, so mute must stay in front for the test's expectations to hold.
        IUacEntity* controls[] = {mute, volume, bass};
        // Each control gets a reference before the first Init, so a temporary reference taken and
        // dropped there cannot delete it.
        for (IUacEntity* c : controls)
            c->AddRef();
        PUNKNOWN unknown = static_cast<IUacEntity*>(Unit);
        status = mute->Init(unknown, kMuteSelector, GetDeviceObject());
        if (NT_SUCCESS(status))
            status = volume->Init(unknown, kVolumeSelector, GetDeviceObject());
        if (NT_SUCCESS(status))
            status = bass->Init(unknown, kBassSelector, GetDeviceObject());
        // After a failure the remaining additions are skipped, but every control still loses the
        // reference taken above. Those already added live on in the lists, and the others are
        // freed here.
        for (IUacEntity* c : controls) {
            if (NT_SUCCESS(status))
                status = AddTerminal(c);
            if (NT_SUCCESS(status))
                status = Unit->AddControl(c);
            c->Release();
        }
        if (NT_SUCCESS(status)) {
            // Chaining needs the complete list, so it comes after the last AddControl. The unit
            // itself joins the function's list after its controls.
            Unit->ChainControls();
            status = AddTerminal(Unit);
        }
        return status;
    }
    CTestUnit* Unit;
};

TEST(BoundControlsFunction, ValuesSurviveTheFunctionOnTheSameRegistryFile) {
    // A real file instead of ":memory:", because the values must survive closing and reopening the
    // registry.
    const std::string path = testing::TempDir() + "bound_controls_registry.sqlite";
    // A file left by an interrupted run would supply stored values and change what the first
    // function sends.
    std::remove(path.c_str());
    ASSERT_EQ(HxRegistryOpen(path), STATUS_SUCCESS);
    HxDeviceNode node;
    node.HardwareId = u"USB\\VID_1234&PID_0007";
    node.DriverKeyPath = kBoundDriverKey;
    node.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\B\\2";
    DEVICE_OBJECT fdo{}, lower{}, pdo{};
    fdo.HxNode = &node;

    // Init is expected to run DeviceStart, so the controls exist when this returns. The function
    // comes back with one reference for the test to release. EXPECT is used because gtest's fatal
    // assertions need a void function.
    auto build = [&](CTestUnit* unit) {
        auto* function = new (NonPagedPool, kBoundTestTag) CBoundTestFunction(unit);
        function->NonDelegatingAddRef();
        EXPECT_EQ(function->Init(nullptr, &fdo, &lower, &pdo), STATUS_SUCCESS);
        return function;
    };
    // The pointer is not released by the callers, and the pool count of zero at the end shows that
    // this leaves no reference behind.
    auto find = [](CAudioHal* function, ULONG id) {
        PUACENTITY entity = nullptr;
        EXPECT_EQ(function->FindTerminal(id, &entity), STATUS_SUCCESS);
        return entity;
    };

    CTestUnit* unit = BoundControls::NewUnit();
    CBoundTestFunction* function = build(unit);
    // The chain: bass (input end), volume, mute (output end).
    ULONG output = 0;
    ASSERT_EQ(unit->GetOutputControlId(&output), STATUS_SUCCESS);
    EXPECT_EQ(output, 20u);
    // The link step restored the device's own values: both mute channels and 8 volumes and
    // one bass were sent.
    EXPECT_EQ(unit->Requests.size(), 11u);

    IUacSwitch* mute = nullptr;
    IUacLevel* volume = nullptr;
    IUacLevel* bass = nullptr;
    find(function, 20)->QueryInterface(IID_IUacSwitch, reinterpret_cast<void**>(&mute));
    find(function, 21)->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&volume));
    find(function, 22)->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&bass));
    // Fatal, because the statuses of the queries above are not checked and the pointers are used
    // right after this.
    ASSERT_TRUE(mute && volume && bass);
    EXPECT_EQ(mute->Set(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(volume->Set(3, -675021), STATUS_SUCCESS);
    EXPECT_EQ(bass->Set(0, kLevelSilence), STATUS_SUCCESS);
    // A group change stores the new group's values under its own names.
    IUacChannelGroup* group = nullptr;
    volume->QueryInterface(IID_IUacChannelGroup, reinterpret_cast<void**>(&group));
    ASSERT_NE(group, nullptr);
    group->SetGroup(14, function->GetCallbackObject());
    // Stored as channel 1 of group 14. Going back to group 0 afterwards keeps it apart from the
    // values that the power cycle restores.
    EXPECT_EQ(volume->Set(1, -65536), STATUS_SUCCESS);
    group->SetGroup(0, nullptr);
    group->Release();

    // A power cycle restores every value in list order.
    POWER_STATE state;
    state.DeviceState = PowerDeviceD3;
    function->PowerChangeState(state);
    // Cleared between the two power changes, so that the count covers only what the return to D0
    // sends.
    unit->Requests.clear();
    state.DeviceState = PowerDeviceD0;
    function->PowerChangeState(state);
    EXPECT_EQ(unit->Requests.size(), 11u);
    // Mute comes first, and channel 0 is 0 because the device offered no value for it and no Set
    // touched it.
    EXPECT_EQ(unit->Requests[0], (Request{'s', kMuteSelector, 0, 0}));

    mute->Release();
    volume->Release();
    bass->Release();
    // The function goes before the unit, since it holds only a bare pointer to it.
    function->NonDelegatingRelease();
    unit->Release();

    // Rebuilt on a reopened registry file with a device that forgot everything.
    HxRegistryClose();
    ASSERT_EQ(HxRegistryOpen(path), STATUS_SUCCESS);
    // The new unit has empty value maps, so the values read below must come from the registry
    // file.
    unit = BoundControls::NewUnit();
    function = build(unit);
    UCHAR flag = 0;
    LONG level = 0;
    find(function, 20)->QueryInterface(IID_IUacSwitch, reinterpret_cast<void**>(&mute));
    find(function, 21)->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&volume));
    find(function, 22)->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&bass));
    ASSERT_EQ(mute->Get(1, &flag), STATUS_SUCCESS);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(volume->Get(3, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -675021);
    ASSERT_EQ(bass->Get(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, kLevelSilence);
    // The link step sent the stored values to the device.
    EXPECT_EQ((unit->Levels[{kVolumeSelector, 3}]), -674816);
    // The inner parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ((unit->Switches[{kMuteSelector, 1}]), 1);
    IUacChannelGroup* again = nullptr;
    volume->QueryInterface(IID_IUacChannelGroup, reinterpret_cast<void**>(&again));
    // Switching to group 14 loads the -1 dB that the first function stored under that group, so
    // the stored groups survive along with the current one.
    again->SetGroup(14, nullptr);
    ASSERT_EQ(volume->Get(1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -65536);
    again->Release();
    mute->Release();
    volume->Release();
    bass->Release();
    function->NonDelegatingRelease();
    unit->Release();
    // The registry is closed before its file is removed, so the file is no longer in use at that
    // point.
    HxRegistryClose();
    std::remove(path.c_str());
    // Covers both functions, both units and all their controls, so an unbalanced reference in
    // either half of the test shows here.
    EXPECT_EQ(HxPoolBlocksByTag(kBoundTestTag), 0u);
}

}  // namespace
