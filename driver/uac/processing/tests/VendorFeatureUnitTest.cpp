// The vendor families' feature units and terminals over the simulated bus: the six device
// scales on the wire, the fixed ranges, the channels sent without exchange, switches on the
// master channel, and terminals built from the descriptor alone.
#include "driver/uac/processing/VendorFeatureUnit.h"
#include "driver/uac/processing/VendorTerminal.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace vendor_feature_unit_test {

using namespace uactest;

constexpr UCHAR kUnit = 9;
// Levels are signed 16.16 fixed point in dB, so one dB is 65536; 0x168000 is 22.5 dB and
// 0xFFF28000 is -13.5 dB.
constexpr LONG kDb = 65536;
// An input terminal descriptor from its subtype byte on: id 1, type 0x0101 (USB streaming), two
// channels.
const std::vector<uint8_t> kInput = {0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0};

// Pure conversion checks with no device involved. Writes and reads have separate tables because
// some scales are not reversible: several levels can share one device value, and the read then
// returns a single level for it.
TEST(VendorScales, LevelsBecomeDeviceValuesAndBack) {
    struct Case {
        ULONG scale;
        LONG level;
        LONG device;  // what a write sends (signed word)
    } writes[] = {
        {VendorScaleWholeDb, -6 * kDb, -1168},
        {VendorScaleWholeDb, kLevelSilence, -32768},
        {VendorScaleQuarterDb, 0x168000, 5760},
        {VendorScaleStepOffset, 0, 3456},
        {VendorScaleStepOffset, LONG(0xFFF28000), 0},
        {VendorScaleStepOffset, 9 * kDb, 5760},
        {VendorScaleTaper, -32768, -256},
        {VendorScaleTaper, -6 * kDb, -4608},
        {VendorScaleTaper, -1618 * 256, -4608},
        {VendorScaleTaper, -33 * kDb, -9472},
        {VendorScaleTaper, kLevelSilence, -32768},
        {VendorScaleHighByte, -6 * kDb, -23 * 256},
        {VendorScaleHighByte, 33 * kDb, 3 * 256},
        {VendorScaleHighByteOff4, 0, -1024},
        {VendorScaleHighByteOff4, 0x168000, 0x0B00},
        {VendorScaleHighByteOff4, -36 * kDb, LONG(SHORT(0xE400))},
    };
    // Traces by scale: StepOffset adds 13.5 dB and sends 1/256 dB, so 9 dB gives 22.5 * 256 = 5760
    // and -13.5 dB gives 0. HighByte counts 1.5 dB steps in the upper byte with 33 dB at step 3,
    // so -6 dB is 26 steps lower, -23 * 256. HighByteOff4 uses the same step with 0 dB at -4, so
    // 22.5 dB is 15 - 4 = 11, or 0x0B00. Taper is not linear: -6 dB and about -6.32 dB both send
    // -4608.
    for (const Case& c : writes) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " level " << c.level);
        EXPECT_EQ(VendorLevelToDevice(c.scale, kFeatureVolume, c.level), c.device);
    }
    struct Read {
        // The device value may arrive sign-extended or as a raw 16-bit word: -1024 and 0xFC00 must
        // both read as 0 dB, and 0x8000 must read as silence.
        ULONG scale;
        LONG device;
        LONG level;
    } reads[] = {
        {VendorScaleWholeDb, -1168, -6 * kDb},
        {VendorScaleWholeDb, -1200, -6 * kDb},
        {VendorScaleWholeDb, 0x8000, kLevelSilence},
        {VendorScaleQuarterDb, 5760, 0x168000},
        {VendorScaleStepOffset, 3456, 0},
        {VendorScaleTaper, -4608, -1618 * 256},
        {VendorScaleTaper, 0, 0},
        {VendorScaleTaper, -40 * 256, -40 * kDb},
        {VendorScaleHighByteOff4, -1024, 0},
        {VendorScaleHighByteOff4, 0xFC00, 0},
    };
    // WholeDb rounds on the way back, so -1168 and -1200 both read as -6 dB. Taper reads -4608 as
    // -1618/256 dB, about -6.32 dB, not the -6 dB that a write may have started from.
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << "scale " << r.scale << " device " << r.device);
        EXPECT_EQ(VendorLevelFromDevice(r.scale, kFeatureVolume, r.device), r.level);
    }
    // Scale 5 reads what it writes over its whole range.
    for (LONG l = -6 * kDb; l <= 33 * kDb; l += 0x18000) {
        // The loop moves by 0x18000, which is 1.5 dB or exactly one step of the upper byte, so
        // each level has its own device value and the round trip must be exact. A finer increment
        // would land between steps.
        const LONG d = VendorLevelToDevice(VendorScaleHighByte, kFeatureVolume, l);
        EXPECT_GE(d, -23 * 256);
        EXPECT_LE(d, 3 * 256);
        EXPECT_EQ(VendorLevelFromDevice(VendorScaleHighByte, kFeatureVolume, d), l) << l;
    }
}

// Tone levels in these scales are one signed byte in quarter dB: 3 dB is 12, and 0xF4 is -12,
// which reads as -3 dB. Scale 3 is left out of the list despite the test's name, and is checked at
// the end as a word scale.
TEST(VendorScales, ToneSelectorsOfScales2To6AreQuarterDbBytes) {
    for (ULONG scale : {2u, 4u, 5u, 6u}) {
        for (ULONG selector : {kFeatureBass, kFeatureMid, kFeatureTreble}) {
            EXPECT_TRUE(VendorLevelIsByte(scale, selector));
            // Only the low byte is compared, since that is all a one-byte control carries.
            EXPECT_EQ(UCHAR(VendorLevelToDevice(scale, selector, 3 * kDb)), 12);
            EXPECT_EQ(VendorLevelFromDevice(scale, selector, 0xF4), -3 * kDb);
        }
        EXPECT_FALSE(VendorLevelIsByte(scale, kFeatureVolume));
    }
    // Scales 1 and 3 carry them as words in their own rule.
    EXPECT_FALSE(VendorLevelIsByte(1, kFeatureBass));
    // The same result as volume gives in scale 1: the selector makes no difference there.
    EXPECT_EQ(VendorLevelToDevice(1, kFeatureBass, -6 * kDb), -1168);
    EXPECT_FALSE(VendorLevelIsByte(3, kFeatureTreble));
}

// Gives the tests a plugged device with scripted controls, a factory for units with chosen channel
// entries, and a view of the bus traffic. Call PlugPlain before NewUnit, because a unit's Init
// takes the function as its host.
class VendorFeatureUnitTest : public UacFunctionFixture {
protected:
    // The units are released before the base fixture tears down, and the pool is counted last, so
    // a block that is still held under either tag fails the test that left it.
    void TearDown() override {
        for (CUacUnit* u : owned)
            u->Release();
        owned.clear();
        UacFunctionFixture::TearDown();
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("UFV1")), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("UVC2")), 0u);
    }
    // A device answering mute and volume on channels 0 to 8 and the tone selectors (one byte)
    // on the master.
    void PlugPlain() {
        Plug(Device({kInput}));
        // Channel 0 is the master. The selectors are the USB Audio 1.0 ones: 0x01 mute, 0x02
        // volume, 0x07 automatic gain. Volume gets nearly the whole word range, so a narrower
        // range reported by a unit cannot have come from the device.
        for (uint8_t c = 0; c <= 8; ++c) {
            model->controls[{false, kUnit, 0x01, c}] = Level(0, 0, 1, 1, 1);
            model->controls[{false, kUnit, 0x02, c}] = Level(0, -0x7FFF, 0x7FFF, 1);
            model->controls[{false, kUnit, 0x07, c}] = Level(0, 0, 1, 1, 1);
        }
        // Bass in quarter dB: -48 to 48 in steps of 2 means -12 to 12 dB in steps of 0.5 dB.
        model->controls[{false, kUnit, 0x03, 0}] = Level(0, -48, 48, 2, 1);
        ASSERT_EQ(Build(), STATUS_SUCCESS);
    }
    // A vendor feature unit of bControlSize 1 with the given entries.
    CVendorFeatureUnit* NewUnit(ULONG scale, std::vector<uint8_t> entries, NTSTATUS* status) {
        // The header is length, 0x24, feature unit subtype, unit id, source 1 and a control size
        // of one byte. The entries follow, master first, then the string index 0. The length is
        // filled in last: a single entry gives 6 + 1 + 1 = 8.
        descriptor = {0, 0x24, 0x06, kUnit, 1, 1};
        descriptor.insert(descriptor.end(), entries.begin(), entries.end());
        descriptor.push_back(0);
        descriptor[0] = UCHAR(descriptor.size());
        auto* unit = new (NonPagedPool, kTestTag) CVendorFeatureUnit(0, scale, HX_TAG("UFV1"));
        unit->AddRef();
        // Recorded before Init runs, so a unit whose Init fails is still released in TearDown. The
        // caller gets a borrowed pointer and must not release it.
        owned.push_back(unit);
        *status = unit->Init(descriptor.data(), static_cast<IUacFunctionHost*>(function));
        return unit;
    }
    // Returns the requests logged after mark, which must be an earlier Log.size(). The result is
    // empty when nothing was sent.
    std::vector<SLogged> Since(size_t mark) {
        return std::vector<SLogged>(request->Log.begin() + long(mark), request->Log.end());
    }

    // Kept as a member so that the bytes outlive NewUnit; the next NewUnit call replaces them.
    std::vector<uint8_t> descriptor;
    // Holds one reference on each unit or terminal, dropped in TearDown.
    std::vector<CUacUnit*> owned;
};

TEST_F(VendorFeatureUnitTest, LevelsGoOutInTheScaleOnUnexchangedChannels) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    // Master mute and volume, eight channels of volume.
    std::vector<uint8_t> entries = {0x03};
    for (int c = 0; c < 8; ++c)
        entries.push_back(0x02);
    CVendorFeatureUnit* unit = NewUnit(VendorScaleWholeDb, entries, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(unit->GetChannelCount(kFeatureVolume, &count), STATUS_SUCCESS);
    // Nine entries announce volume, but the master is not counted once the logical channels have
    // it, so index 0 is device channel 1 and index 4 is channel 5.
    EXPECT_EQ(count, 8u);
    size_t mark = request->Log.size();
    ASSERT_EQ(unit->SetLevel(kFeatureVolume, 4, -6 * kDb), STATUS_SUCCESS);
    auto sent = Since(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0x0205);  // channel 5, not exchanged with 7
    // -1168 is 0xFB70, sent low byte first.
    EXPECT_EQ(sent[0].data, (std::vector<UCHAR>{0x70, 0xFB}));
    LONG level = 0;
    ASSERT_EQ(unit->GetLevel(kFeatureVolume, 4, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -6 * kDb);
    // Valid indices are 0 to 7.
    EXPECT_EQ(unit->SetLevel(kFeatureVolume, 8, 0), STATUS_INVALID_PARAMETER);

    // The fixed range, after the device answered all three requests.
    LONG maximum = 1, minimum = 1, resolution = 1;
    mark = request->Log.size();
    ASSERT_EQ(unit->GetRange(kFeatureVolume, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    EXPECT_EQ(Since(mark).size(), 3u);
    // The range is 0 to -37 dB (0xFFDB0000) in steps of 1 dB, not the wide range the device
    // reported.
    EXPECT_EQ(maximum, 0);
    EXPECT_EQ(minimum, LONG(0xFFDB0000));
    EXPECT_EQ(resolution, 0x10000);
}

TEST_F(VendorFeatureUnitTest, SwitchesHaveOneChannelOnTheMaster) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    // Mute and automatic gain on the logical channels only.
    CVendorFeatureUnit* unit = NewUnit(VendorScaleTaper, {0x02, 0x41, 0x41}, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // Entry bits 0 and 6 are mute and automatic gain. Two logical channels announce them and the
    // master does not, yet each switch is a single one sent to channel 0: mute goes out with value
    // 0x0100, automatic gain with 0x0700. Index 1 is therefore refused.
    for (ULONG selector : {kFeatureMute, kFeatureAutomaticGain}) {
        ULONG count = 0;
        ASSERT_EQ(unit->GetChannelCount(selector, &count), STATUS_SUCCESS);
        EXPECT_EQ(count, 1u);
        const size_t mark = request->Log.size();
        ASSERT_EQ(unit->SetSwitch(selector, 0, 1), STATUS_SUCCESS);
        auto sent = Since(mark);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].value, USHORT(selector << 8));
        EXPECT_EQ(sent[0].length, 1u);
        UCHAR value = 0;
        ASSERT_EQ(unit->GetSwitch(selector, 0, &value), STATUS_SUCCESS);
        EXPECT_EQ(value, 1);
        EXPECT_EQ(unit->SetSwitch(selector, 1, 1), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(unit->GetSwitch(selector, 1, &value), STATUS_INVALID_PARAMETER);
    }
    // Mute, volume and automatic gain got controls; the unit's id and source are set.
    EXPECT_EQ(unit->GetControlCount(), 3u);
    EXPECT_EQ(unit->GetId(), kUnit);
}

TEST_F(VendorFeatureUnitTest, ToneSelectorsUseTheDevicesByteRange) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    // Entry 0x07 announces mute, volume and bass on the master.
    CVendorFeatureUnit* unit = NewUnit(VendorScaleQuarterDb, {0x07}, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    size_t mark = request->Log.size();
    ASSERT_EQ(unit->SetLevel(kFeatureBass, 0, 3 * kDb), STATUS_SUCCESS);
    auto sent = Since(mark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, (std::vector<UCHAR>{12}));
    // Changed behind the unit's back: reading -3 dB afterwards shows that GetLevel asks the device
    // and does not return the 3 dB just set.
    model->controls[{false, kUnit, 0x03, 0}].cur = -12;
    LONG level = 0;
    ASSERT_EQ(unit->GetLevel(kFeatureBass, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -3 * kDb);
    LONG maximum = 0, minimum = 0, resolution = 0;
    ASSERT_EQ(unit->GetRange(kFeatureBass, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    // Unlike volume, bass takes the device's own range: 48 quarter dB is 12 dB, and the step of 2
    // is half a dB.
    EXPECT_EQ(maximum, 12 * kDb);
    EXPECT_EQ(minimum, -12 * kDb);
    EXPECT_EQ(resolution, kDb / 2);
}

// A device step coarser than the user's level: the read-back after a set is the step's own
// level, and the control keeps the user's level until the device really moves.
TEST_F(VendorFeatureUnitTest, ARefreshKeepsTheUsersLevelWhileTheDeviceHoldsItsStep) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    CVendorFeatureUnit* unit = NewUnit(VendorScaleTaper, {0x03}, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    IUacEntity* control = nullptr;
    IUacLevel* volume = nullptr;
    CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
    PVOID data = nullptr;
    // The walk stops with control and volume on the same entry, since both are needed below. The
    // queried reference is dropped at once; the unit in owned is relied on to keep the control
    // alive.
    while (!volume && unit->GetControls()->GetNext(&position, &data)) {
        control = static_cast<IUacEntity*>(data);
        if (control->GetKind() == kEntityKindVolume &&
            NT_SUCCESS(control->QueryInterface(IID_IUacLevel, reinterpret_cast<void**>(&volume))))
            volume->Release();
    }
    ASSERT_NE(volume, nullptr);
    const HxUsb::SControlKey key{false, kUnit, 0x02, 0};
    struct {
        LONG set;
        int64_t device;  // what the set sends; the device then reads back another level
    } cases[] = {{-6 * kDb, -4608}, {-10 * kDb, -6400}, {kLevelSilence, -32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(volume->Set(0, c.set), STATUS_SUCCESS);
        EXPECT_EQ(model->controls[key].cur, c.device);
        // After setting -6 dB the device holds -4608, which converts back to about -6.32 dB. A
        // refresh that simply took the converted value would make Get return that instead of -6
        // dB.
        ASSERT_EQ(control->RefreshFromDevice(), STATUS_SUCCESS);
        LONG level = 1;
        ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
        EXPECT_EQ(level, c.set);
    }
    // The device turned to another step: that step's level is taken.
    model->controls[key].cur = -2048;
    // The device now holds a value that none of the sets sent, so the refresh must replace the
    // stored silence.
    ASSERT_EQ(control->RefreshFromDevice(), STATUS_SUCCESS);
    LONG level = 1;
    ASSERT_EQ(volume->Get(0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, VendorLevelFromDevice(VendorScaleTaper, kFeatureVolume, -2048));
}

TEST_F(VendorFeatureUnitTest, VendorSelectorsNeverGetControlsAndMuteIsRequired) {
    PlugPlain();
    // The unit's memory announces both vendor selectors: a vendor unit does not read it.
    std::vector<uint8_t> block(23, 0);
    block[16] = 23;
    block[18] = 2;
    block[19] = 0x00;
    block[20] = 0x18;
    model->memory[kUnit] = block;
    const size_t mark = request->Log.size();
    NTSTATUS status = STATUS_PENDING;
    CVendorFeatureUnit* unit = NewUnit(VendorScaleHighByte, {0x03}, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // Just mute and volume, the two bits of entry 0x03.
    EXPECT_EQ(unit->GetControlCount(), 2u);
    for (const SLogged& l : Since(mark))
        EXPECT_NE(l.request, 0x85);  // no GET_MEM
    // Volume without mute in any entry makes Init fail. The returned pointer can be ignored
    // because owned already has the unit.
    NewUnit(VendorScaleHighByte, {0x02}, &status);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(VendorFeatureUnitTest, TerminalsAreBuiltFromTheDescriptorAlone) {
    PlugPlain();
    // Terminal 4 is a microphone (type 0x0201) with one channel; terminal 3 below is a headphones
    // output (0x0302) fed from 4.
    const std::vector<uint8_t> input = {12, 0x24, 0x02, 4, 0x01, 0x02, 0, 1, 0, 0, 0, 0};
    const std::vector<uint8_t> output = {9, 0x24, 0x03, 3, 0x02, 0x03, 0, 4, 0};
    const size_t mark = request->Log.size();
    CUacUnit* in = nullptr;
    ASSERT_EQ(BuildVendor1InputTerminal(nullptr, function, input.data(), 0, kTestTag, &in),
              STATUS_SUCCESS);
    owned.push_back(in);
    CUacUnit* out = nullptr;
    ASSERT_EQ(BuildVendor2OutputTerminal(nullptr, function, output.data(), 1, kTestTag, &out),
              STATUS_SUCCESS);
    owned.push_back(out);
    // Checked before any terminal method is called, so it covers exactly the two builds.
    EXPECT_TRUE(Since(mark).empty());
    EXPECT_EQ(in->GetKind(), 2);
    EXPECT_EQ(in->GetControlCount(), 1u);
    EXPECT_EQ(out->GetKind(), 3);
    EXPECT_EQ(out->GetControlCount(), 1u);  // a type control, no selector

    auto* terminal = As<IUacTerminal>(static_cast<IUacEntity*>(out), IID_IUacTerminal);
    ASSERT_NE(terminal, nullptr);
    // The jack count starts at 7 so that the expected 0 has to be written by the call.
    ULONG types = 0, value = 0, jacks = 7;
    ASSERT_EQ(terminal->GetCount(&types), STATUS_SUCCESS);
    EXPECT_EQ(types, 1u);
    ASSERT_EQ(terminal->GetValue(&value), STATUS_SUCCESS);
    EXPECT_EQ(value, TerminalTypeToOutputCode(0x0302));
    // Setting the one type that the terminal already has is accepted.
    EXPECT_EQ(terminal->SetValue(value), STATUS_SUCCESS);
    ASSERT_EQ(terminal->GetJackCount(&jacks, 0), STATUS_SUCCESS);
    EXPECT_EQ(jacks, 0u);
    ASSERT_FALSE(function->Records.empty());
    EXPECT_EQ(function->Records.back(),
              (std::pair<ULONG, ULONG>{0, TerminalTypeToOutputCode(0x0302)}));
}

}  // namespace vendor_feature_unit_test
