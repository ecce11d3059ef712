// The Audio Class 2.0 entities on a plugged headset whose device answers for entities the tests
// describe: feature and selector units, terminals, the clock source, the two walks' rules, and
// the pure parts (the exponent table, the jack decoding, the feedback decoding, the valid
// alternate settings).
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/uac/tests/support/UacRig.h"
#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/core/UsbAudioFunction.h"
#include "driver/core/Uac20Pipes.h"
#include "driver/core/stream/tests/support/StreamTestSupport.h"
#include "driver/uac/controls/UacChannelControl.h"
#include "driver/uac/uac20/Uac20Entities.h"
#include "driver/uac/uac20/Uac20Terminal.h"
#include "driver/uac/uac20/Uac20Units.h"
#include "driver/uac/uac20/Uac20Walks.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

using HxUsb::SControl;
using HxUsb::SControlKey;

// Lets the builders and the control walk work against the plugged headset's real function by
// passing each call on to it. The function is borrowed, so a host must not be used after the
// unplug.
class CTestHost20 final : public IUacFunctionHost {
public:
    explicit CTestHost20(CUsbAudioFunction* function) : m_pFunction(function) {}
    CAudioHal* GetAudioHal() override { return m_pFunction; }
    NTSTATUS AddUnit(PUACENTITY Unit) override { return m_pFunction->AddUnit(Unit); }
    NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) override {
        return m_pFunction->FindUnit(Id, Unit);
    }
    ULONG GetUnitCount() const override { return m_pFunction->GetUnitCount(); }
    // An index past the end gives null, because GetAt then reports failure.
    PUACENTITY GetUnitAt(ULONG Index) override {
        PVOID data = nullptr;
        return m_pFunction->GetUnitList()->GetAt(Index, &data) ? static_cast<PUACENTITY>(data)
                                                               : nullptr;
    }
    NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) override {
        return m_pFunction->FillFeatureRecord(Direction, Type, Record32);
    }

private:
    CUsbAudioFunction* m_pFunction;
};

// Describes a two-byte level control in the device's own unit of 1/256 dB: -0x3C00 is -60 dB and a
// resolution of 0x100 is 1 dB.
SControl Level(int64_t min, int64_t max, int64_t res, int64_t cur) {
    SControl c;
    c.min = min;
    c.max = max;
    c.res = res;
    c.cur = cur;
    return c;
}
// Describes a one-byte control with the values 0 and 1, as for mute; the selector test uses it too
// and writes 2 to it.
SControl Byte(int64_t cur) {
    SControl c;
    c.cur = cur;
    c.max = 1;
    c.width = 1;
    return c;
}

// Makes a feature unit descriptor from one bitmap per channel, the master's first. Each control
// takes two bits, readable and writable: 0x3 is mute and 0xC is volume, both with both bits set.
std::vector<uint8_t> FeatureUnit(uint8_t id, std::initializer_list<uint32_t> controls) {
    std::vector<uint8_t> d = {0, 0x24, 0x06, id, 1};
    for (uint32_t c : controls)
        for (int i = 0; i < 4; ++i)
            d.push_back(uint8_t(c >> (8 * i)));
    d.push_back(0);
    // The length is known only at the end: three bitmaps give 5 + 12 + 1 = 18 bytes.
    d[0] = uint8_t(d.size());
    return d;
}

// Plugs the catalogue's headset before each test. A test then adds answers to the model for entity
// ids of its own and builds those entities against the running family.
class Uac20Entities : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UacRig::Start({u"USB\\VID_2F70&PID_0201"}), STATUS_SUCCESS);
        InstallUac20Walks();
        m_Model = HxUsb::MakeHeadset("uac2-headset");
        m_Port = HxUsbPlug(m_Model);
        m_pFamily = Family(m_Port);
        ASSERT_NE(m_pFamily, nullptr);
    }
    void TearDown() override {
        // The units go before the headset, while the family they were built against still exists.
        for (CUacUnit* unit : m_Units)
            unit->Release();
        m_Units.clear();
        // The port is still 0 when SetUp stopped before plugging; then there is nothing to unplug.
        if (m_Port)
            HxUsbUnplug(m_Port);
        // One test changes the reported version; putting it back here keeps that from reaching the
        // tests that run later.
        HxSetWindowsVersion(NTDDI_WIN8);
        UacRig::Stop();
    }
    CUsbAudioFunction* Family(ULONG port) { return UacRig::FamilyOnPort(port); }
    // Builds an entity from a descriptor; the fixture keeps it until the test ends.
    template <typename T>
    NTSTATUS Build(NTSTATUS (*builder)(IUacFunctionHost*, const UCHAR*, LONG, ULONG, CUacUnit**),
                   const std::vector<uint8_t>& descriptor, T** out) {
        CTestHost20 host(m_pFamily);
        CUacUnit* unit = nullptr;
        const NTSTATUS status = builder(&host, descriptor.data(), 0, HX_TAG("test"), &unit);
        // The unit is kept even when the status is a failure, since a builder can hand one out in
        // that case too. TearDown then releases it, so a test must not.
        if (unit)
            m_Units.push_back(unit);
        *out = dynamic_cast<T*>(unit);
        return status;
    }
    // Reads what the device holds, not what the driver remembers, so the tests can tell whether a
    // write arrived.
    int64_t Cur(uint8_t id, uint8_t selector, uint8_t channel) {
        return m_Model->controls[SControlKey{false, id, selector, channel}].cur;
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> m_Model;
    ULONG m_Port = 0;
    CUsbAudioFunction* m_pFamily = nullptr;
    std::vector<CUacUnit*> m_Units;
};

// --- Feature and selector units ----------------------------------------------------------------

TEST_F(Uac20Entities, FeatureUnitChannelsFollowTheReadableAndWritableBits) {
    // The three answers match the bitmaps built below: mute on the master channel 0, volume on
    // channels 1 and 2. The key gives entity, selector and channel in that order.
    m_Model->controls[{false, 40, 1, 0}] = Byte(0);
    m_Model->controls[{false, 40, 2, 1}] = Level(-0x3C00, 0, 0x100, 0);
    m_Model->controls[{false, 40, 2, 2}] = Level(-0x3C00, 0, 0x100, 0);
    CUac20FeatureUnit* unit = nullptr;
    ASSERT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(40, {0x3, 0xC, 0xC}), &unit),
              STATUS_SUCCESS);
    ASSERT_NE(unit, nullptr);
    ULONG count = 0;
    EXPECT_EQ(unit->GetChannelCount(1, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(unit->GetChannelCount(2, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // Selector 3 is in none of the bitmaps, so asking for its channels fails instead of giving 0.
    EXPECT_EQ(unit->GetChannelCount(3, &count), STATUS_UNSUCCESSFUL);
    // Mute on the master, index 0: channel 0.
    EXPECT_EQ(unit->SetSwitch(1, 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(Cur(40, 1, 0), 1);
    // The second argument is an index into the channels that have the control, not a channel
    // number. Mute has one such channel, so index 1 is out of range.
    EXPECT_EQ(unit->SetSwitch(1, 1, 1), STATUS_INVALID_PARAMETER);
    // Volume on channels 1 and 2; the range's one subrange converted like a value.
    LONG maximum = 1, minimum = 1, resolution = 1;
    EXPECT_EQ(unit->GetRange(2, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(maximum, 0);
    // -0x3C00 is -15360; times 256 it is -3932160, which is -60 dB in 1/65536 dB. The resolution
    // 0x100 becomes 65536 in the same way.
    EXPECT_EQ(minimum, -3932160);
    EXPECT_EQ(resolution, 65536);
    EXPECT_EQ(unit->SetLevel(2, 1, -6 * 65536), STATUS_SUCCESS);
    EXPECT_EQ(Cur(40, 2, 2), -0x600);  // 0xFA00
    // Silence has no dB value of its own; it goes to the device as the lowest 16-bit number. Index
    // 0 is channel 1 here, because the master has no volume.
    EXPECT_EQ(unit->SetLevel(2, 0, kLevelSilence), STATUS_SUCCESS);
    EXPECT_EQ(Cur(40, 2, 1), -0x8000);  // 0x8000
    LONG level = 0;
    EXPECT_EQ(unit->GetLevel(2, 1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -6 * 65536);
    // A failed read leaves the value alone.
    m_Model->InjectFault({HxUsb::EFault::Stall, 0x01, std::nullopt, std::nullopt, 1});
    // The odd start value makes any write by the failing read visible.
    level = 1234;
    EXPECT_NE(unit->GetLevel(2, 1, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, 1234);
}

TEST_F(Uac20Entities, AReadableOnlyControlIsReadButNotWritten) {
    m_Model->controls[{false, 41, 1, 0}] = Byte(0);
    m_Model->controls[{false, 41, 2, 0}] = Level(-0x3C00, 0, 0x100, -0x100);
    CUac20FeatureUnit* unit = nullptr;
    // 0x4 sets only the lower of the two volume bits, so the volume can be read but not written,
    // while mute keeps both bits.
    ASSERT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(41, {0x3 | 0x4}), &unit), STATUS_SUCCESS);
    LONG level = 0;
    EXPECT_EQ(unit->GetLevel(2, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -65536);
    EXPECT_EQ(unit->SetLevel(2, 0, 0), STATUS_INVALID_PARAMETER);
    // The refused write must not have reached the device, which still holds -1 dB.
    EXPECT_EQ(Cur(41, 2, 0), -0x100);
}

TEST_F(Uac20Entities, ARangeOfOtherThanOneSubrangeIsRefused) {
    m_Model->controls[{false, 42, 1, 0}] = Byte(0);
    SControl twoRanges = Level(-0x3C00, 0, 0x100, 0);
    // Each discrete value becomes a subrange of its own in the reply, so this control reports two
    // where a level control takes exactly one.
    twoRanges.discrete = {-0x3C00, 0};
    m_Model->controls[{false, 42, 2, 0}] = twoRanges;
    CUac20FeatureUnit* unit = nullptr;
    // The volume control cannot read its range: the unit's build fails with it.
    EXPECT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(42, {0xF}), &unit), STATUS_UNSUCCESSFUL);
    LONG a = 0, b = 0, c = 0;
    // The failed build still hands out the unit, which lets the range be asked for directly.
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetRange(2, &a, &b, &c), STATUS_UNSUCCESSFUL);
}

TEST_F(Uac20Entities, AUnitWithoutMuteFailsAndWithItTheWalk) {
    m_Model->controls[{false, 43, 2, 0}] = Level(-0x3C00, 0, 0x100, 0);
    CUac20FeatureUnit* unit = nullptr;
    // 0xC announces volume but no mute, and without a mute control the build fails.
    EXPECT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(43, {0xC}), &unit),
              STATUS_INSUFFICIENT_RESOURCES);
    // A standard interface descriptor for audio control with protocol 0x20 opens the walk; the
    // feature unit follows directly after it.
    std::vector<uint8_t> walk = {9, 0x04, 0, 0, 0, 1, 1, 0x20, 0};
    const std::vector<uint8_t> fu = FeatureUnit(43, {0xC});
    walk.insert(walk.end(), fu.begin(), fu.end());
    CTestHost20 host(m_pFamily);
    // The walk passes on the status of the unit that failed instead of skipping the unit.
    EXPECT_EQ(ParseUac20ControlInterface(&host, walk.data(), ULONG(walk.size())),
              STATUS_INSUFFICIENT_RESOURCES);
}

// The block states its own length in bytes 16 and 17, which can be more than the device sends.
// Each case sets the claimed and the held size apart to show that the received bytes decide.
TEST_F(Uac20Entities, TheVendorBlockCountsOnlyTheBytesReceived) {
    struct Case {
        const char* what;
        uint16_t claimed;
        size_t held;
        bool block;
        bool vendorSwitch;
    } cases[] = {
        {"a block of 20 bytes", 20, 20, false, false},
        {"a block claiming 30 that holds 20", 30, 20, false, false},
        {"a block of 22 bytes with the master's bitmap", 22, 22, true, true},
        {"a block claiming 30 that holds 26", 30, 26, true, true},
    };
    // Each case gets an entity id of its own, so no answer of an earlier case remains in the way.
    uint8_t id = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(c.held, 0);
        block[16] = uint8_t(c.claimed);
        block[17] = uint8_t(c.claimed >> 8);
        // The master's bitmap takes bytes 18 to 21, so a block of 20 bytes ends before it is
        // complete. 0xC0 in byte 21 sets bits 30 and 31 of it, the pair for selector 0x90.
        if (c.held >= 22)
            block[21] = 0xC0;  // 0x90 on the master
        m_Model->memory[id] = block;
        m_Model->controls[{false, id, 1, 0}] = Byte(0);
        m_Model->controls[{false, id, 0x90, 0}] = Byte(1);
        CUac20FeatureUnit* unit = nullptr;
        ASSERT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(id, {0x3}), &unit), STATUS_SUCCESS);
        EXPECT_EQ(unit->HasControlBlock(), c.block);
        EXPECT_EQ(unit->HasSelector(0x90), c.vendorSwitch);
        // Mute accounts for one control; the vendor switch is the second where the block announces
        // it.
        EXPECT_EQ(unit->GetControlCount(), c.vendorSwitch ? 2u : 1u);
        ++id;
    }
}

TEST_F(Uac20Entities, AUnitChangeRefreshesTheFirstControlOfTheSelectorsKind) {
    m_Model->controls[{false, 44, 1, 0}] = Byte(0);
    m_Model->controls[{false, 44, 2, 0}] = Level(-0x3C00, 0, 0x100, 0);
    CUac20FeatureUnit* unit = nullptr;
    ASSERT_EQ(Build(BuildUac20FeatureUnit, FeatureUnit(44, {0xF}), &unit), STATUS_SUCCESS);
    // Changed on the device's side only; the unit learns of it through the change call below.
    // -0x300 is -3 dB.
    m_Model->controls[{false, 44, 2, 0}].cur = -0x300;
    // An id no control here is expected to have, so that both a written and an untouched result
    // can be recognised.
    ULONG id = 999;
    EXPECT_EQ(unit->OnUnitChange(2, 0, &id), STATUS_SUCCESS);
    PVOID data = nullptr;
    ASSERT_TRUE(unit->GetControls()->GetAt(0, &data));  // newest: the volume
    auto* volume = static_cast<IUacEntity*>(data);
    EXPECT_EQ(volume->GetKind(), kEntityKindVolume);
    EXPECT_EQ(id, volume->GetId());
    IUacLevel* level = nullptr;
    ASSERT_EQ(volume->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&level)),
              STATUS_SUCCESS);
    LONG value = 0;
    EXPECT_EQ(level->Get(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, -3 * 65536);
    level->Release();
    id = 999;
    EXPECT_EQ(unit->OnUnitChange(3, 0, &id), STATUS_UNSUCCESSFUL);  // no bass on the unit
    EXPECT_EQ(unit->OnUnitChange(12, 0, &id), STATUS_UNSUCCESSFUL);
    // Neither refused selector may have touched the caller's id.
    EXPECT_EQ(id, 999u);
}

TEST_F(Uac20Entities, SelectorUnitTakesInputsOneToItsPins) {
    m_Model->controls[{false, 45, 1, 0}] = Byte(1);
    // Two input pins fed by the entities 1 and 2, with a selector control that can be read and
    // written.
    const std::vector<uint8_t> d = {9, 0x24, 0x05, 45, 2, 1, 2, 0x03, 0};
    CUac20SelectorUnit* unit = nullptr;
    ASSERT_EQ(Build(BuildUac20SelectorUnit, d, &unit), STATUS_SUCCESS);
    ULONG count = 0;
    EXPECT_EQ(unit->GetCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(unit->GetSourceCount(), 2u);
    // Inputs are numbered from 1, so with two pins both 0 and 3 are out of range.
    EXPECT_EQ(unit->SetValue(0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->SetValue(3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(unit->SetValue(2), STATUS_SUCCESS);
    ULONG value = 0;
    EXPECT_EQ(unit->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 2u);
}

// Base 10 allows fractional exponents within a small error. Base 2 rounds the exponent to a whole
// number: 3.5 becomes 4 and gives 16, 15.4 becomes 15 and gives 32768. From 15.5 on, below zero,
// for other bases and for NaN the answer is 0.
TEST(Uac20Exponent, TheTablesGivePowersOfTenAndTwo) {
    struct Case {
        double base, exponent, expected, tolerance;
    } cases[] = {
        {10, -0.3, 0.501187, 1e-5},
        {10, 1.25, 17.7828, 1e-3},
        {10, 0, 1, 0},
        {10, -1, 0.1, 1e-7},
        {10, -6.0 / 20, 0.501187, 1e-5},
        {2, 3.5, 16, 0},
        {2, 0, 1, 0},
        {2, 15.4, 32768, 0},
        {2, 20, 0, 0},
        {2, -3, 0, 0},
        {2, 15.5, 0, 0},
        {3, 1, 0, 0},
        {10, NAN, 0, 0},
        {10, 1e300, 0, 0},
    };
    // A relative part is added to each tolerance, so large results may differ in their last
    // digits; where 0 is expected the tolerance stays 0 and the result must be exact.
    for (const Case& c : cases)
        EXPECT_NEAR(ExponentTableLookup(c.base, c.exponent), c.expected,
                    c.tolerance + 1e-6 * c.expected)
            << c.base << "^" << c.exponent;
}

// --- Terminals -----------------------------------------------------------------------------------

std::vector<uint8_t> OutputTerminal(uint8_t id, uint16_t type, uint8_t controls) {
    // The terminal takes its signal from entity 2 and its clock from entity 10. In the controls
    // byte, 0x04 marks the connector control as readable.
    return {12, 0x24, 0x03, id, uint8_t(type), uint8_t(type >> 8), 0, 2, 10, controls, 0, 0};
}
// The same as an input: clock 10, two channels with the mask 3. The controls come at offset 14,
// after the four-byte mask and a string index.
std::vector<uint8_t> InputTerminal(uint8_t id, uint16_t type, uint8_t controls) {
    return {17, 0x24,     0x02, id, uint8_t(type), uint8_t(type >> 8), 0, 10, 2, 3, 0, 0, 0,
            0,  controls, 0,    0};
}
// The reply is a count byte followed by two little-endian 32-bit words per jack, the channel
// mapping and the packed description. Two jacks make 1 + 2 * 8 = 17 bytes.
SControl JackBlock(std::initializer_list<std::pair<uint32_t, uint32_t>> jacks) {
    SControl c;
    c.writable = false;
    c.curBlob = {uint8_t(jacks.size())};
    for (auto [mapping, packed] : jacks)
        for (uint32_t v : {mapping, packed})
            for (int i = 0; i < 4; ++i)
                c.curBlob.push_back(uint8_t(v >> (8 * i)));
    return c;
}

TEST_F(Uac20Entities, AnOutputTerminalWithoutTheConnectorBitHasOneTypeAndNoJacks) {
    CUac20OutputTerminal* terminal = nullptr;
    ASSERT_EQ(Build(BuildUac20OutputTerminal, OutputTerminal(60, 0x0402, 0x00), &terminal),
              STATUS_SUCCESS);
    // jacks starts at 9 so that the expected 0 must have been written by the call.
    ULONG count = 0, value = 0, jacks = 9;
    EXPECT_EQ(terminal->GetCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 14u);  // HeadSet
    EXPECT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);
    EXPECT_EQ(terminal->GetControlCount(), 1u);  // no terminal selector
    ULONG clock = 0;
    EXPECT_EQ(terminal->GetClockSourceId(&clock), STATUS_SUCCESS);
    EXPECT_EQ(clock, 10u);
}

TEST_F(Uac20Entities, AnOutputTerminalWithTwoTypesGetsTheirControlsAndASelector) {
    SControl types;
    types.min = 0x0301;
    types.max = 0x0302;
    types.cur = 0x0302;
    // The order in this list is the order the terminal keeps, so 0x0302 comes first even though it
    // is the larger code.
    types.discrete = {0x0302, 0x0301};
    m_Model->controls[{false, 61, 0x08, 0}] = types;
    // The jack description is read with selector 2 on channel 0xFF, apart from the connector's
    // presence, which the headset tests answer on channel 0.
    m_Model->controls[{false, 61, 0x02, 0xFF}] = JackBlock({{0x3, 0x01040000u | (5u << 12)}});
    CUac20OutputTerminal* terminal = nullptr;
    ASSERT_EQ(Build(BuildUac20OutputTerminal, OutputTerminal(61, 0x0302, 0x04), &terminal),
              STATUS_SUCCESS);
    // Room for five values, the most types a terminal accepts.
    ULONG values[5] = {};
    ULONG count = 0;
    EXPECT_EQ(terminal->GetCount(&count), STATUS_SUCCESS);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(terminal->GetValues(values), STATUS_SUCCESS);
    // The code 0x0302 is shown as the value 2 and 0x0301 as 1, in the device's order.
    EXPECT_EQ(values[0], 2u);
    EXPECT_EQ(values[1], 1u);
    ULONG lists = 0, selectors = 0;
    for (ULONG i = 0; i < terminal->GetControlCount(); ++i) {
        PVOID data = nullptr;
        ASSERT_TRUE(terminal->GetControls()->GetAt(i, &data));
        const LONG kind = static_cast<IUacEntity*>(data)->GetKind();
        // The comparison adds 1 for a match and 0 otherwise. Each type brings one list control,
        // and having more than one type brings a single selector for them.
        lists += kind == kEntityKindTerminalTypeList;
        selectors += kind == kEntityKindTerminalSelector;
    }
    EXPECT_EQ(lists, 2u);
    EXPECT_EQ(selectors, 1u);
    // The last select of the build is the current type's.
    EXPECT_EQ(Cur(61, 0x08, 0), 0x0302);
    // Each type read its jack: the terminal's type select then the jack read.
    ULONG jacks = 0;
    EXPECT_EQ(terminal->GetJackCount(&jacks, 1), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 1u);
    // The device switching by itself: selector 8 makes the answer the current type.
    m_Model->controls[{false, 61, 0x08, 0}].cur = 0x0301;
    // The new type is read back from the device, and the caller may pass null when it does not
    // want the control's id.
    EXPECT_EQ(terminal->OnUnitChange(8, 0, nullptr), STATUS_SUCCESS);
    ULONG value = 0;
    EXPECT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(terminal->OnUnitChange(3, 0, nullptr), STATUS_UNSUCCESSFUL);
    // A select of the current type still reaches the device.
    m_Model->controls[{false, 61, 0x08, 0}].cur = 0;
    // The terminal already holds type 1 and the device's value was just cleared, so finding 0x0301
    // again proves that the write was not skipped as redundant.
    EXPECT_EQ(terminal->SetValue(1), STATUS_SUCCESS);
    EXPECT_EQ(Cur(61, 0x08, 0), 0x0301);
    // 14 is a value other terminals report, but this one did not announce it, so the select is
    // refused.
    EXPECT_EQ(terminal->SetValue(14), STATUS_UNSUCCESSFUL);
}

TEST_F(Uac20Entities, MoreThanFiveTypesAreRefusedBeforeAnyTypeRequest) {
    SControl types;
    // One type more than the five a terminal takes.
    types.discrete = {0x0301, 0x0302, 0x0303, 0x0304, 0x0305, 0x0306};
    types.cur = 0x0302;
    m_Model->controls[{false, 62, 0x08, 0}] = types;
    CUac20OutputTerminal* terminal = nullptr;
    EXPECT_EQ(Build(BuildUac20OutputTerminal, OutputTerminal(62, 0x0302, 0x04), &terminal),
              STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(Uac20Entities, JacksDecodeInTheirFormAndPresenceHasNoFallback) {
    // GenLocation 1, GeoLocation 4, ConnectionType 4, colour 5, connected in bits 11-8.
    const uint32_t packed = 0x10000000u | (4u << 24) | (4u << 16) | (5u << 12) | (1u << 8);
    // Both jacks share the packed word and differ only in their channel mapping, so any difference
    // between the two records comes from the mapping.
    m_Model->controls[{false, 63, 0x02, 0xFF}] = JackBlock({{0x4, packed}, {0x3, packed}});
    SControl presence;
    // The presence reply is six bytes: a channel count, a four-byte channel mask and a string
    // index. Shifting 0x3 by 8 puts it into the mask.
    presence.width = 6;
    presence.writable = false;
    presence.cur = int64_t{0x3} << 8;
    m_Model->controls[{false, 63, 0x02, 0x00}] = presence;
    CUac20InputTerminal* terminal = nullptr;
    ASSERT_EQ(Build(BuildUac20InputTerminal, InputTerminal(63, 0x0402, 0x04), &terminal),
              STATUS_SUCCESS);
    ULONG value = 0;
    EXPECT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, 13u);  // HandSet
    ULONG jacks = 0;
    EXPECT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    ASSERT_EQ(jacks, 2u);
    JackRecord records[2] = {};
    EXPECT_EQ(terminal->GetJackRecords(sizeof(records), records, 0), STATUS_SUCCESS);
    EXPECT_EQ(records[0].Color, 0xFF0000u);
    EXPECT_EQ(records[0].GenLocation, 1u);
    EXPECT_EQ(records[0].GeoLocation, 4u);
    EXPECT_EQ(records[0].ConnectionType, 4u);
    EXPECT_EQ(records[0].PresenceDetect, 0u);
    EXPECT_EQ(records[0].IsConnected, 0u);  // 0x4 is not in the mask 0x3
    // The presence mask 0x3 contains this jack's mapping, so it counts as connected. The first
    // jack's 0x4 lies outside, which overrides the connected bit of its packed word.
    EXPECT_EQ(records[1].IsConnected, 1u);
    // As decoded from the block, before any presence read.
    JackRecord decoded{};
    std::vector<uint8_t> block = m_Model->controls[{false, 63, 0x02, 0xFF}].curBlob;
    // The block describes two jacks but the caller has room for one record, so one is written and
    // counted.
    EXPECT_EQ(DecodeJackBlock20(block.data(), ULONG(block.size()), 2, &decoded, 1), 1u);
    EXPECT_EQ(decoded.IsConnected, 1u);
    // A reply shorter than its count: only the entries it holds.
    JackRecord two[2] = {};
    // One jack needs 9 bytes and two need 17, so 12 bytes hold only the first.
    EXPECT_EQ(DecodeJackBlock20(block.data(), 12, 2, two, 2), 1u);
    EXPECT_EQ(Uac20InputTerminalValue(0x0603), 6u);
    EXPECT_EQ(Uac20InputTerminalValue(0x0605), 3u);
    EXPECT_EQ(Uac20InputTerminalValue(0x0404), 15u);
    EXPECT_EQ(Uac20InputTerminalValue(0x0601), 8u);
}

// --- Clock source and walks ----------------------------------------------------------------------

TEST_F(Uac20Entities, TheClockControlTakesDiscreteRatesOnly) {
    const std::vector<uint8_t> d = {8, 0x24, 0x0A, 70, 0x03, 0x07, 0, 0};
    // Rates are four-byte values, and each discrete rate arrives as a subrange of its own.
    SControl rates;
    rates.width = 4;
    rates.discrete = {44100, 48000, 96000};
    m_Model->controls[{false, 70, 0x01, 0}] = rates;
    CUac20ClockSource* clock = nullptr;
    ASSERT_EQ(Build(BuildUac20ClockSource, d, &clock), STATUS_SUCCESS);
    // The count goes in as the room in the array and comes out as the number of rates written.
    ULONG count = 5, values[5] = {};
    EXPECT_EQ(clock->GetValues(&count, values), STATUS_SUCCESS);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(values[2], 96000u);
    EXPECT_EQ(clock->GetKind(), 10);
    // A range with a resolution is no list of rates.
    SControl range;
    range.width = 4;
    range.min = 44100;
    range.max = 48000;
    // Steps of 100 between 44100 and 48000 describe a span and not single rates, so the clock
    // cannot be built from it.
    range.res = 100;
    m_Model->controls[{false, 71, 0x01, 0}] = range;
    const std::vector<uint8_t> d2 = {8, 0x24, 0x0A, 71, 0x03, 0x07, 0, 0};
    CUac20ClockSource* ranged = nullptr;
    EXPECT_EQ(Build(BuildUac20ClockSource, d2, &ranged), STATUS_INVALID_PARAMETER);
    // A second reply cut short: the complete subranges it holds.
    m_Model->InjectFault(
        {HxUsb::EFault::ShortReply, 0x02, uint16_t(70 << 8), std::nullopt, 2, 2 + 12 * 2 + 5});
    // The count must be set again, because the call before left 3 in it. The reply is cut to 31
    // bytes: a two-byte count, two whole subranges of 12 bytes and 5 bytes of the third, which is
    // dropped.
    count = 5;
    EXPECT_EQ(clock->GetValues(&count, values), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // A first reply without its count fails the clock control.
    m_Model->InjectFault({HxUsb::EFault::ShortReply, 0x02, uint16_t(70 << 8), std::nullopt, 1, 1});
    // One byte is less than the two-byte count, so there is nothing to decode.
    EXPECT_NE(clock->GetCount(&count), STATUS_SUCCESS);
}

TEST_F(Uac20Entities, TheControlWalkRefusesOtherProtocolsAndClockSelectors) {
    CTestHost20 host(m_pFamily);
    // Protocol 0 is the older Audio Class 1.0, which this walk does not take.
    std::vector<uint8_t> uac10 = {9, 0x04, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(ParseUac20ControlInterface(&host, uac10.data(), ULONG(uac10.size())),
              STATUS_INVALID_PARAMETER);
    // The second descriptor, of subtype 0x0B, is a clock selector; the walk fails on it instead of
    // passing over it.
    std::vector<uint8_t> selector = {9, 0x04, 0,    0,  0, 1,  1,    0x20, 0,
                                     8, 0x24, 0x0B, 72, 1, 10, 0x03, 0};
    EXPECT_EQ(ParseUac20ControlInterface(&host, selector.data(), ULONG(selector.size())),
              STATUS_UNSUCCESSFUL);
    // A unit naming itself as its source still ends (the linking pass resolves it once).
    m_Model->controls[{false, 73, 1, 0}] = Byte(0);
    std::vector<uint8_t> ring = {9, 0x04, 0, 0, 0, 1, 1, 0x20, 0};
    std::vector<uint8_t> fu = FeatureUnit(73, {0x3});
    // Byte 4 is the source id, so the unit now feeds itself.
    fu[4] = 73;
    ring.insert(ring.end(), fu.begin(), fu.end());
    EXPECT_EQ(ParseUac20ControlInterface(&host, ring.data(), ULONG(ring.size())), STATUS_SUCCESS);
}

TEST_F(Uac20Entities, ClockFormatsPerRateAndKind) {
    // The headset's own clock control (44100, 48000, 96000).
    PUACENTITY clockUnit = nullptr;
    ASSERT_EQ(m_pFamily->FindUnit(10, &clockUnit), STATUS_SUCCESS);
    ULONG clockId = 0;
    // The formats are listed by the id of the clock's output control, which is not the same as the
    // clock's entity id 10.
    ASSERT_EQ(static_cast<CUacUnit*>(clockUnit)->GetOutputControlId(&clockId), STATUS_SUCCESS);
    struct Case {
        const char* what;
        UCHAR type;
        // A bitmap of formats: each set bit the type knows gives one format per rate. For type 3,
        // 0x1001 sets bits 0 and 12 and so gives two, listed together under each rate. Bit 31
        // marks raw data.
        ULONG formats;
        std::vector<std::pair<ULONG, ULONG>> expected;  // rate, first SubFormat field
    } cases[] = {
        {"PCM", 1, 1, {{44100, 1}, {48000, 1}, {96000, 1}}},
        {"IEC 61937",
         3,
         0x1001,
         {{44100, 0x92},
          {44100, 0x164},
          {48000, 0x92},
          {48000, 0x164},
          {96000, 0x92},
          {96000, 0x164}}},
        {"type III without bits 0 and 12", 3, 0x2, {}},
        {"raw data", 1, 0x80000000u, {{44100, 0x2F70}, {48000, 0x2F70}, {96000, 0x2F70}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh pipe for each case, because formats add up in a pipe's table.
        streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(0);
        ASSERT_NE(pipe, nullptr);
        // Serves as the template for the new formats; its rate is replaced by each of the clock's
        // rates in turn.
        WAVEFORMATEXTENSIBLE record = streamtest::MakeFormat(2, 48000, 16);
        EXPECT_EQ(AddClockFormats(m_pFamily, pipe, clockId, c.type, c.formats, 1, &record),
                  STATUS_SUCCESS);
        std::vector<std::pair<ULONG, ULONG>> got;
        for (ULONG i = 0; i < pipe->GetFormatCount(); ++i) {
            WAVEFORMATEXTENSIBLE f{};
            ASSERT_EQ(pipe->GetFormat(i, &f), STATUS_SUCCESS);
            got.emplace_back(f.Format.nSamplesPerSec, f.SubFormat.Data1);
        }
        EXPECT_EQ(got, c.expected);
        pipe->Destroy();
    }
}

// A render pipe whose device takes the raw setting at 48000 Hz only: it reads the rate the
// clock was last set to.
class CRateValidPipe final : public CUac20RenderPipe {
public:
    CRateValidPipe(HxUsb::CUsbDeviceModel* model) : CUac20RenderPipe(1, 0), m_pModel(model) {}
    // The alternate number is not looked at. The answer depends on the clock's rate at the moment
    // of the call, so the rate has to be set before validity is asked.
    BOOLEAN IsAltSettingValid(UCHAR) override {
        return m_pModel->controls[SControlKey{false, 10, 0x01, 0}].cur == 48000;
    }

private:
    // Borrowed; the fixture holds the model until the test is over.
    HxUsb::CUsbDeviceModel* m_pModel;
};

TEST_F(Uac20Entities, ARawSettingIsListedOnlyAtTheRatesTheDeviceTakesItAt) {
    PUACENTITY clockUnit = nullptr;
    ASSERT_EQ(m_pFamily->FindUnit(10, &clockUnit), STATUS_SUCCESS);
    ULONG clockId = 0;
    ASSERT_EQ(static_cast<CUacUnit*>(clockUnit)->GetOutputControlId(&clockId), STATUS_SUCCESS);
    auto* pipe = new (NonPagedPool, HX_TAG("test")) CRateValidPipe(m_Model.get());
    // Takes the reference that the release at the end of the test gives back.
    pipe->NonDelegatingAddRef();
    ASSERT_EQ(pipe->Start(0, nullptr), STATUS_SUCCESS);
    WAVEFORMATEXTENSIBLE record = streamtest::MakeFormat(2, 48000, 32);
    EXPECT_EQ(AddClockFormats(m_pFamily, pipe, clockId, 1, 0x80000000u, 4, &record),
              STATUS_SUCCESS);
    // The clock has three rates. A single entry at 48000 Hz comes out only if the clock is
    // switched to each rate before the pipe is asked.
    ASSERT_EQ(pipe->GetFormatCount(), 1u);
    WAVEFORMATEXTENSIBLE f{};
    ASSERT_EQ(pipe->GetFormat(0, &f), STATUS_SUCCESS);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.SubFormat.Data1, kUac20RawSubFormatCode);
    pipe->NonDelegatingRelease();
}

TEST_F(Uac20Entities, TwoTerminalStreamsGetAMuteAndBeforeVistaACaptureGroup) {
    for (ULONG version : {ULONG(NTDDI_WINXP), ULONG(NTDDI_WIN8)}) {
        for (ULONG direction : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << version << " " << direction);
            // Set before the controls are built, because the build looks at the version; TearDown
            // puts the default back.
            HxSetWindowsVersion(version);
            streamtest::CTestPipe* pipe = streamtest::CTestPipe::Create(direction);
            ASSERT_NE(pipe, nullptr);
            auto* jack = new streamtest::CTestTerminal(200, kEntityKindPlain, 0);
            auto* list = new streamtest::CTestTerminal(201, kEntityKindTerminalTypeList, 2);
            ASSERT_EQ(pipe->AddTerminal(jack), STATUS_SUCCESS);
            ASSERT_EQ(pipe->AddTerminal(list), STATUS_SUCCESS);
            // The pipe keeps references of its own from AddTerminal, so the test can give up the
            // ones from new.
            jack->Release();
            list->Release();
            ASSERT_EQ(BuildStreamControls(m_pFamily, pipe), STATUS_SUCCESS);
            const bool group = direction == 1 && version == NTDDI_WINXP;
            // The two terminals plus a mute make 3; a capture stream on the older system gets a
            // group as the fourth.
            EXPECT_EQ(pipe->GetTerminalCount(), group ? 4u : 3u);
            pipe->Destroy();
        }
    }
}

// --- Pipes
// -----------------------------------------------------------------------------------------

class CRenderPipeHold {
public:
    // Holds one reference for as long as the object lives, so the pipe is released at the end of
    // each case, however the case ends.
    CRenderPipeHold() : pipe(new (NonPagedPool, HX_TAG("test")) CUac20RenderPipe(1, 0)) {
        pipe->NonDelegatingAddRef();
    }
    ~CRenderPipeHold() { pipe->NonDelegatingRelease(); }
    CUac20RenderPipe* pipe;
};

// The 10.14 value of a full-speed rate (rounded up, so that it decodes to the rate).
uint32_t FullSpeed(uint32_t rate) {
    // 48000 gives exactly 786432, while 48100 gives 788070.4 and is raised to 788071. The product
    // stays within 32 bits for rates up to 262143 Hz.
    return (rate * 16384u + 999u) / 1000u;
}

TEST_F(Uac20Entities, FeedbackValuesGiveTheMeasuredRate) {
    // Width 4 is a 16.16 value per microframe: 0x60000 is 6.0, times 8000 gives 48000. Width 3 is
    // a 10.14 value per millisecond. By plain arithmetic 0x58380 is about 44109 Hz and 0x0B0640
    // about 44097 Hz, yet both must give 44100. Over five values a deviation of 100 Hz is doubled
    // and one of 50 Hz is not.
    struct Case {
        const char* what;
        LONG nominal;
        ULONG packetsPerFrame;
        ULONG width;
        std::vector<uint32_t> values;
        LONG measured;
    } cases[] = {
        {"high speed 6.0 per microframe", 48000, 8, 4, {0x60000}, 48000},
        {"the rounded 44.1 kHz value", 44100, 8, 4, {0x58380}, 44100},
        {"full speed 3 bytes", 44100, 1, 3, {0x0B0640}, 44100},
        {"average 48100 over five doubles its deviation",
         48000,
         1,
         3,
         {FullSpeed(48100), FullSpeed(48100), FullSpeed(48000), FullSpeed(48200), FullSpeed(48100)},
         48200},
        {"average 48050 over five stays",
         48000,
         1,
         3,
         {FullSpeed(48050), FullSpeed(48050), FullSpeed(48050), FullSpeed(48050), FullSpeed(48050)},
         48050},
        {"49500 for a 48000 Hz stream is ignored",
         48000,
         8,
         4,
         {uint32_t(49500.0 / 8000 * 65536)},
         48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRenderPipeHold hold;
        // Sets the nominal rate, which also stands as the measured rate until a usable value
        // arrives. That is why the ignored 49500 Hz leaves 48000.
        hold.pipe->PrepareFeedback(c.nominal, c.packetsPerFrame);
        std::vector<uint8_t> bytes(c.values.size() * c.width);
        std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets(c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            // The values are laid out little-endian and without gaps, so packet i starts at i *
            // width, as its descriptor says.
            for (ULONG b = 0; b < c.width; ++b)
                bytes[i * c.width + b] = uint8_t(c.values[i] >> (8 * b));
            packets[i].Offset = ULONG(i * c.width);
            packets[i].Length = c.width;
            packets[i].Status = USBD_STATUS_SUCCESS;
        }
        hold.pipe->UpdateMeasuredRate(bytes.data(), ULONG(bytes.size()), packets.data(),
                                      ULONG(packets.size()), c.width);
        EXPECT_EQ(hold.pipe->GetMeasuredRate(), c.measured);
    }
}

TEST_F(Uac20Entities, AFailedOrShortFeedbackPacketChangesNothing) {
    CRenderPipeHold hold;
    hold.pipe->PrepareFeedback(48000, 8);
    uint8_t bytes[8] = {0x00, 0x00, 0x06, 0x00, 0x80, 0x06, 0x06, 0x00};  // 48000, 48203
    // The first packet failed on the bus although its length is right; the second succeeded but
    // has 3 of the 4 bytes a value needs.
    USBD_ISO_PACKET_DESCRIPTOR packets[2] = {{0, 4, USBD_STATUS_XACT_ERROR}, {4, 3, 0}};
    hold.pipe->UpdateMeasuredRate(bytes, 4, packets, 1, 4);
    hold.pipe->UpdateMeasuredRate(bytes, 8, packets + 1, 1, 4);
    packets[1].Length = 4;
    // Offset 6 plus 4 bytes ends at 10, past the 8 bytes given.
    packets[1].Offset = 6;  // past the bytes the transfer holds
    hold.pipe->UpdateMeasuredRate(bytes, 8, packets + 1, 1, 4);
    EXPECT_EQ(hold.pipe->GetMeasuredRate(), 48000);
    // With the right offset and length the same packet counts: 0x00060680 is 6.025390625 per
    // microframe, times 8000 is 48203.125. So it was the packet's description and not its value
    // that was refused before.
    packets[1].Offset = 4;
    hold.pipe->UpdateMeasuredRate(bytes, 8, packets + 1, 1, 4);
    EXPECT_EQ(hold.pipe->GetMeasuredRate(), 48203);
}

// An IUsbRequest that answers the valid-alternate-settings request with given bytes.
class CAltSettingsUsb final : public IUsbRequest {
public:
    std::vector<uint8_t> reply;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so the reference count is only pretended and nothing
    // is freed.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    PUSB_CONFIGURATION_DESCRIPTOR GetConfigurationDescriptor() override { return nullptr; }
    USBD_CONFIGURATION_HANDLE GetConfigurationHandle() override { return nullptr; }
    UCHAR GetControlInterfaceNumber() override { return 0; }
    NTSTATUS SetDevicePresent(BOOLEAN) override { return STATUS_SUCCESS; }
    NTSTATUS PassIrpDown(PIRP) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SubmitUrb(PURB Urb) override {
        auto& r = Urb->UrbControlVendorClassRequest;
        // Only this one request is answered: a read of the current value, selector 2 in the high
        // byte, with room for exactly five bytes. Any other request fails, which the caller would
        // see as an invalid setting.
        if (r.Request != 0x01 || r.Value != 0x0200 || r.TransferBufferLength != 5)
            return STATUS_UNSUCCESSFUL;
        const ULONG n = ULONG(std::min<size_t>(reply.size(), r.TransferBufferLength));
        memcpy(r.TransferBuffer, reply.data(), n);
        // The length goes back as the number of bytes delivered. The caller needs it, because
        // bytes past it in its buffer were not written.
        r.TransferBufferLength = n;
        return STATUS_SUCCESS;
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
};

// The first reply byte gives the size of the bitmap and the rest is the bitmap, one bit per
// alternate setting: 0x1F allows 0 to 4. Both the stated size and the bytes received limit it, so
// a size of 9 in five bytes still ends at setting 31. Without any bitmap only setting 0 is valid.
TEST(Uac20AltSettings, ValidOnlyWithinTheBitmapTheReplyHolds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        std::vector<UCHAR> valid, invalid;
    } cases[] = {
        {"bControlSize 1", {0x01, 0x1F}, {0, 1, 4}, {5, 7, 8, 9}},
        {"bControlSize 1 with more bytes", {0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {7}, {8, 9, 31}},
        {"bControlSize 9 in a five-byte reply", {0x09, 0x00, 0x00, 0x00, 0x80}, {31}, {32, 40, 71}},
        {"bControlSize 3 in a two-byte reply", {0x03, 0x02}, {1}, {8, 16}},
        {"no bitmap", {0x01}, {0}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAltSettingsUsb usb;
        usb.reply = c.reply;
        for (UCHAR a : c.valid)
            EXPECT_TRUE(Uac20AltSettingValid(&usb, 1, a)) << int(a);
        for (UCHAR a : c.invalid)
            EXPECT_FALSE(Uac20AltSettingValid(&usb, 1, a)) << int(a);
    }
}

}  // namespace
