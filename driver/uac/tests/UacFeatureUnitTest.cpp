// The feature unit over the simulated bus: which channels have a control, how an index becomes
// a USB channel, the wire forms of levels, the range order, the mute rule, and the vendor
// control block read from the unit's memory space.
#include "driver/uac/model/UacFeatureUnit.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;

// Checks CUacFeatureUnit against a simulated device, comparing what the unit returns with the
// request log and the state of the device model. PlugPlain has to run before NewUnit, because the
// hand-made unit sends its requests through the function that Build creates. The conversion test
// needs no device, and the control block test instead builds a whole headset and inspects the unit
// the function made. Log positions taken before a step separate its requests from earlier ones.
constexpr UCHAR kUnit = 9;
const std::vector<uint8_t> kInput = {0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0, 0, 0};

class UacFeatureUnitTest : public UacFunctionFixture {
protected:
    // A device with only a streaming terminal, whose unit kUnit answers mute and volume on
    // channels 0 to 8 and the tone selectors on the master.
    void PlugPlain() {
        // The plugged device does not list kUnit, so the function builds no such unit itself, but
        // the model still answers requests addressed to it.
        Plug(Device({kInput}));
        for (uint8_t c = 0; c <= 8; ++c) {
            // The key holds unit, selector and channel in that order. The second to fourth
            // arguments of Level are minimum, maximum and resolution, which the range test reads
            // back.
            model->controls[{false, kUnit, 0x01, c}] = Level(0, 0, 1, 1, 1);
            model->controls[{false, kUnit, 0x02, c}] = Level(0, -0x2800, 0x0600, 0x80);
        }
        model->controls[{false, kUnit, 0x03, 0}] = Level(0, -48, 48, 1, 1);
        ASSERT_EQ(Build(), STATUS_SUCCESS);
    }
    // A feature unit of bControlSize 1 with the given entries and iFeature byte.
    CUacFeatureUnit* NewUnit(std::vector<uint8_t> entries, NTSTATUS* status, UCHAR iFeature = 0) {
        // The length byte is a placeholder until the entries and the iFeature byte are in. Three
        // entries give 6 + 3 + 1 = 10. With one byte per entry, the first is the master's bitmap
        // and the next ones belong to channels 1, 2 and so on.
        descriptor = {0, 0x24, 0x06, kUnit, 1, 1};
        descriptor.insert(descriptor.end(), entries.begin(), entries.end());
        descriptor.push_back(iFeature);
        descriptor[0] = UCHAR(descriptor.size());
        auto* unit = new (NonPagedPool, kTestTag) CUacFeatureUnit(0);
        unit->AddRef();
        // Recorded before Init runs, so a unit whose Init fails is still released in TearDown. The
        // status comes back separately because such a unit can still be used.
        owned.push_back(unit);
        *status = unit->Init(descriptor.data(), static_cast<IUacFunctionHost*>(function));
        return unit;
    }
    void TearDown() override {
        // The test's references are dropped before the base fixture cleans up, as the units were
        // initialised with its function as host.
        for (CUacFeatureUnit* u : owned)
            u->Release();
        owned.clear();
        UacFunctionFixture::TearDown();
    }
    // wValue of the SET_CUR requests to the unit since the mark.
    std::vector<USHORT> SetValues(size_t mark) {
        // The mark is the log's size before the step under test. The high byte of index holds the
        // unit id, which filters out requests to other units.
        std::vector<USHORT> out;
        for (size_t i = mark; i < request->Log.size(); ++i)
            if ((request->Log[i].index >> 8) == kUnit && request->Log[i].request == 0x01)
                out.push_back(request->Log[i].value);
        return out;
    }

    std::vector<uint8_t> descriptor;
    std::vector<CUacFeatureUnit*> owned;
};

TEST(UacFeatureWire, LevelsOnTheWire) {
    UCHAR wire[2] = {};
    // Levels are in 1/65536 dB, while volume travels in 1/256 dB: -393216 is -6 dB, sent as -1536,
    // or 0xFA00, low byte first. Silence has its own code, 0x8000.
    FeatureLevelToWire(kFeatureVolume, -393216, wire);
    EXPECT_EQ(wire[0] | wire[1] << 8, 0xFA00);
    FeatureLevelToWire(kFeatureVolume, kLevelSilence, wire);
    EXPECT_EQ(wire[0] | wire[1] << 8, 0x8000);
    const UCHAR fa00[2] = {0x00, 0xFA};
    EXPECT_EQ(FeatureLevelFromWire(kFeatureVolume, fa00), -393216);
    // Tone levels are one signed byte in quarter decibels: 196608 is 3 dB and becomes 12, and 0xF4
    // is -12, which reads back as -3 dB.
    FeatureLevelToWire(kFeatureBass, 196608, wire);
    EXPECT_EQ(wire[0], 12);
    const UCHAR f4[1] = {0xF4};
    EXPECT_EQ(FeatureLevelFromWire(kFeatureTreble, f4), -196608);
    EXPECT_TRUE(FeatureLevelIsByte(kFeatureMid));
    EXPECT_FALSE(FeatureLevelIsByte(kFeatureVolume));
}

TEST_F(UacFeatureUnitTest, ChannelCountsAndTheChannelsIndicesGoOutOn) {
    PlugPlain();
    struct Case {
        const char* name;
        std::vector<uint8_t> entries;
        ULONG selector;
        ULONG count;
        std::vector<USHORT> channels;  // the USB channel of index 0, 1, ...
        NTSTATUS build = STATUS_SUCCESS;
    } cases[] = {
        {"mute on the master only", {0x01, 0x02, 0x02}, kFeatureMute, 1, {0}},
        {"volume on channels 1 and 2", {0x01, 0x02, 0x02}, kFeatureVolume, 2, {1, 2}},
        // Without mute the build fails, but the unit still answers.
        {"volume on channel 1 alone",
         {0x00, 0x02},
         kFeatureVolume,
         1,
         {1},
         STATUS_INSUFFICIENT_RESOURCES},
        {"eight channels trade 5 and 6 with 7 and 8",
         {0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02},
         kFeatureVolume,
         8,
         {1, 2, 3, 4, 7, 8, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a value that no case expects, so an Init that never set the status would not
        // pass.
        NTSTATUS status = STATUS_PENDING;
        CUacFeatureUnit* unit = NewUnit(c.entries, &status);
        ASSERT_EQ(status, c.build);
        ULONG count = 0;
        ASSERT_EQ(unit->GetChannelCount(c.selector, &count), STATUS_SUCCESS);
        EXPECT_EQ(count, c.count);
        const size_t mark = request->Log.size();
        // Indices run over the channels that have the control, not over USB channels: with volume
        // on channels 1 and 2 only, index 0 goes out on channel 1.
        for (ULONG i = 0; i < count; ++i) {
            if (c.selector == kFeatureMute)
                EXPECT_EQ(unit->SetSwitch(c.selector, i, 1), STATUS_SUCCESS);
            else
                EXPECT_EQ(unit->SetLevel(c.selector, i, -65536), STATUS_SUCCESS);
        }
        // The selector is the high byte of wValue and the channel the low byte. In the
        // eight-channel case, index 4 of volume is sent to channel 7, giving 0x0207.
        std::vector<USHORT> expected;
        for (USHORT ch : c.channels)
            expected.push_back(USHORT(c.selector << 8 | ch));
        EXPECT_EQ(SetValues(mark), expected);
        // Past the count nothing is sent.
        EXPECT_EQ(unit->SetLevel(c.selector, count, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(SetValues(mark).size(), expected.size());
    }
}

TEST_F(UacFeatureUnitTest, LevelsTravelInTheirWireFormsAndTheRangeReadsMaxMinRes) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    // Selector n is bit n - 1 of an entry, so 0x05 puts mute and bass on the master, and 0x02 puts
    // volume on channels 1 and 2. The mute bit is also what lets Init succeed.
    CUacFeatureUnit* unit = NewUnit({0x05, 0x02, 0x02}, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    ASSERT_EQ(unit->SetLevel(kFeatureVolume, 0, -393216), STATUS_SUCCESS);
    EXPECT_EQ(request->Log.back().data, (std::vector<UCHAR>{0x00, 0xFA}));
    EXPECT_EQ((model->controls[{false, kUnit, 0x02, 1}].cur), -0x600);
    LONG level = 0;
    ASSERT_EQ(unit->GetLevel(kFeatureVolume, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -393216);
    ASSERT_EQ(unit->SetLevel(kFeatureVolume, 1, kLevelSilence), STATUS_SUCCESS);
    EXPECT_EQ(request->Log.back().data, (std::vector<UCHAR>{0x00, 0x80}));
    ASSERT_EQ(unit->SetLevel(kFeatureBass, 0, 196608), STATUS_SUCCESS);
    EXPECT_EQ(request->Log.back().data, (std::vector<UCHAR>{12}));
    EXPECT_EQ(request->Log.back().length, 1u);
    // Changed in the model behind the unit's back, so the expected -3 dB has to come from the
    // device and not from the 3 dB set before.
    model->controls[{false, kUnit, 0x03, 0}].cur = -12;
    ASSERT_EQ(unit->GetLevel(kFeatureBass, 0, &level), STATUS_SUCCESS);
    EXPECT_EQ(level, -196608);

    const size_t mark = request->Log.size();
    LONG maximum = 0, minimum = 0, resolution = 0;
    // The outputs and the requests share one order: maximum, minimum, resolution. The wire values
    // are scaled by 256 to reach 1/65536 dB.
    ASSERT_EQ(unit->GetRange(kFeatureVolume, &maximum, &minimum, &resolution), STATUS_SUCCESS);
    ASSERT_EQ(request->Log.size(), mark + 3);
    EXPECT_EQ(request->Log[mark].request, 0x83);
    EXPECT_EQ(request->Log[mark + 1].request, 0x82);
    EXPECT_EQ(request->Log[mark + 2].request, 0x84);
    EXPECT_EQ(request->Log[mark].value, 0x0201);  // the first channel with the control
    EXPECT_EQ(maximum, 0x0600 * 256);
    EXPECT_EQ(minimum, -0x2800 * 256);
    EXPECT_EQ(resolution, 0x80 * 256);
    // A failing GET_MIN leaves every output alone.
    model->InjectFault({HxUsb::EFault::Stall, uint8_t(0x82), std::nullopt, std::nullopt, 1});
    // One variable stands for the three outputs. The maximum is read before the minimum fails, so
    // 77 survives only if nothing is stored until the reads have succeeded.
    LONG untouched = 77;
    EXPECT_EQ(unit->GetRange(kFeatureVolume, &untouched, &untouched, &untouched),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(untouched, 77);
}

TEST_F(UacFeatureUnitTest, WithoutAMuteBitTheBuildFails) {
    PlugPlain();
    NTSTATUS status = STATUS_PENDING;
    // Both entries carry only the volume bit, so no channel has mute.
    NewUnit({0x02, 0x02}, &status);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    // The iFeature byte after the entries is no entry, even with bit 0 set.
    NewUnit({0x00, 0x02}, &status, 0x01);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    // And the walk fails with it.
    Destroy();
    Unplug();
    // Here the device itself lists a unit without mute, so it is created during Build, which
    // passes the unit's failure status on.
    Plug(Device({kInput, {0x06, kUnit, 1, 1, 0x02, 0x02, 0}}));
    EXPECT_EQ(Build(), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(UacFeatureUnitTest, TheControlBlockGivesVendorControlsOnlyWhenWhole) {
    // L at 16, control size 2 at 18, then bitmaps of the master and two channels: vendor
    // selectors 0x8B and 0x8C on the master.
    const auto block = [](uint16_t length, size_t bytes, uint8_t size = 2) {
        std::vector<uint8_t> b(bytes, 0);
        b[16] = uint8_t(length);
        b[17] = uint8_t(length >> 8);
        if (bytes > 18)
            b[18] = size;
        // The master's bitmap fills bytes 19 and 20, so it is written only when both exist. Bits
        // 10 and 11 make 0x0C00, stored as 0x00 then 0x0C.
        if (bytes > 20) {
            const uint16_t bits = (1u << 10) | (1u << 11);
            b[19] = uint8_t(bits);
            b[20] = uint8_t(bits >> 8);
        }
        return b;
    };
    // A first read fetches the length and a second the block. Length 19 leaves no room for a
    // bitmap, so the second read is skipped. A 20-byte reply cuts the master's bitmap in half and
    // yields nothing, while 23 bytes hold it whole and are kept as the block length in place of
    // the announced 40.
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> memory;
        size_t vendorControls;
        size_t memReads;
        ULONG blockLength;
    } cases[] = {
        {"no memory space", std::nullopt, 0, 1, 0},
        {"a whole block", block(25, 25), 2, 2, 25},
        {"a reply shorter than L", block(25, 20), 0, 2, 0},
        {"a reply shorter than L that still holds the master", block(40, 23), 2, 2, 23},
        {"a block of length 19", block(19, 19), 0, 1, 0},
        {"control size 0", block(25, 25, 0), 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plug(HxUsb::MakeHeadset("uac1-generic"));
        if (c.memory)
            model->memory[2] = *c.memory;
        // The model answers both vendor selectors in all the cases, so the number of controls
        // found depends on the block alone.
        model->controls[{false, 2, 0x8B, 0}] = Level(3, 0, 255, 1, 1);
        model->controls[{false, 2, 0x8C, 0}] = Level(4, 0, 255, 1, 1);
        ASSERT_EQ(Build(), STATUS_SUCCESS);
        size_t vendor = 0;
        // Vendor controls are counted among the function's entities by their kind, which shows
        // that they reached the function and not just the unit.
        for (ULONG i = 0; i < function->GetTerminalCount(); ++i) {
            PUNKNOWN e = nullptr;
            function->GetTerminal(i, &e);
            if (static_cast<PUACENTITY>(e)->GetKind() == kEntityKindVendorByte)
                ++vendor;
        }
        EXPECT_EQ(vendor, c.vendorControls);
        size_t memReads = 0;
        for (const SLogged& l : request->To(2))
            memReads += l.request == 0x85;
        EXPECT_EQ(memReads, c.memReads);
        EXPECT_EQ(function->Unit<CUacFeatureUnit>(2)->GetControlBlockLength(), c.blockLength);
        // The function goes before the device, and both go before the next case plugs a fresh
        // headset.
        Destroy();
        Unplug();
    }
}

}  // namespace
