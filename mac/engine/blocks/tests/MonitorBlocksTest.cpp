/*
 * Tests two blocks that listen to audio and report through callbacks: a level meter and a detector
 * of which channels carry sound. The callbacks append to global lists, which MakeVU and
 * Detector::Make clear before they set up a unit. Each test then feeds constant or silent blocks
 * and looks at the number and contents of the reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/MonitorBlocks.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace {

struct VUReport {
    std::vector<float> peaks, means;
};
std::vector<VUReport> g_vuReports;
// The callback receives bare pointers without a length, so this must hold the channel count before
// a unit runs; MakeVU sets it.
size_t g_vuChannels = 0;

// Copies the values out, so the reports do not depend on the meter's buffers after the call.
void CatchVU(void*, const float* peaks, const float* means) {
    g_vuReports.push_back({std::vector<float>(peaks, peaks + g_vuChannels),
                           std::vector<float>(means, means + g_vuChannels)});
}

std::vector<uint64_t> g_layouts;
void CatchLayout(void*, uint64_t layout) {
    g_layouts.push_back(layout);
}

DSP::CAudioDuration Frames(uint32_t n) {
    DSP::CAudioDuration d;
    d.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(n));
    return d;
}

SBP::VUMeter::StaticSettings VUStatic(uint32_t period, float minDB = -100.0f) {
    return {{sizeof(SBP::VUMeter::StaticSettings)}, &CatchVU, minDB, Frames(period)};
}

// Returns the first error of Create or Start, so the refusal test need not know which step
// objects. outs is normally 0.
EResult MakeVU(CTestUnit& unit, const SBP::VUMeter::StaticSettings& st, size_t chans,
               unsigned long frames, size_t outs = 0) {
    TestUnitSetup s = UnitSetup(eSBP_VUMeter, chans, outs, frames);
    s.pStaticSettings = &st;
    s.nStaticBytes = sizeof(st);
    g_vuReports.clear();
    g_vuChannels = chans;
    if (EResult r = unit.Create(s); r != eResult_NoError)
        return r;
    return unit.Start();
}

void Fill(float* p, size_t n, float v) {
    for (size_t i = 0; i < n; ++i)
        p[i] = v;
}

TEST(VUMeter, PeriodsWalkAcrossBlocks) {
    CTestUnit unit;
    // The period of 1000 frames is no multiple of the 512-frame block, so its ends fall inside
    // blocks.
    const auto st = VUStatic(1000);
    ASSERT_EQ(MakeVU(unit, st, 1, 512), eResult_NoError);
    Fill(unit.Input(0), 512, 0.5f);
    unit.Run();
    EXPECT_TRUE(g_vuReports.empty());
    // 512 + 488 completes the first period exactly; the 24 loud frames after it must not show in
    // the first report.
    Fill(unit.Input(0), 488, 0.5f);
    Fill(unit.Input(0) + 488, 24, 1.0f);
    unit.Run();
    ASSERT_EQ(g_vuReports.size(), 1u);
    // 20 * log10(0.5) = -6.02 dB. For a constant signal the mean power gives the same level.
    EXPECT_NEAR(g_vuReports[0].peaks[0], -6.0206f, 1e-3f);
    EXPECT_NEAR(g_vuReports[0].means[0], -6.0206f, 1e-3f);
    // The last 24 frames begin the next period, which ends 464 frames into block 4.
    for (int b = 0; b < 2; ++b) {
        Fill(unit.Input(0), 512, 0.0f);
        unit.Run();
    }
    // 24 + 512 + 464 = 1000, so the second period ends in block 4. Its peak comes from the 24 loud
    // frames at 0 dB, while their power is spread over the whole period, about -16.2 dB.
    ASSERT_EQ(g_vuReports.size(), 2u);
    EXPECT_NEAR(g_vuReports[1].peaks[0], 0.0f, 1e-4f);
    EXPECT_NEAR(g_vuReports[1].means[0], 10.0f * std::log10(24.0f / 1000.0f), 1e-3f);

    // Below 16 frames the period is 16: four reports per block of 64.
    CTestUnit fast;
    const auto st4 = VUStatic(4);
    ASSERT_EQ(MakeVU(fast, st4, 1, 64), eResult_NoError);
    fast.Run();
    EXPECT_EQ(g_vuReports.size(), 4u);
}

TEST(VUMeter, LevelsPerChannelAndUnconnectedChannels) {
    CTestUnit unit;
    // The period equals the block, so one run gives one report. The floor of -90 dB is what
    // silence reads as.
    const auto st = VUStatic(64, -90.0f);
    ASSERT_EQ(MakeVU(unit, st, 3, 64), eResult_NoError);
    for (size_t i = 0; i < 64; ++i) {
        unit.Input(0)[i] = 0.0f;                    // silence
        unit.Input(1)[i] = (i % 2) ? 1.0f : -1.0f;  // a full-scale square
        unit.Input(2)[i] = 1.0f;                    // loud, but not connected
    }
    // A channel marked in the null mask counts as silent, whatever its buffer holds.
    unit.InNullMask().set(2);
    unit.Run();
    ASSERT_EQ(g_vuReports.size(), 1u);
    const VUReport& r = g_vuReports[0];
    EXPECT_FLOAT_EQ(r.peaks[0], -90.0f);
    EXPECT_FLOAT_EQ(r.means[0], -90.0f);
    // Every sample of the square has size 1, so both peak and mean are 0 dB; the peak follows the
    // absolute value.
    EXPECT_FLOAT_EQ(r.peaks[1], 0.0f);
    EXPECT_FLOAT_EQ(r.means[1], 0.0f);
    EXPECT_FLOAT_EQ(r.peaks[2], -90.0f);
    EXPECT_FLOAT_EQ(r.means[2], -90.0f);
}

TEST(VUMeter, Refusals) {
    struct Case {
        SBP::VUMeter::StaticSettings st;
        size_t outs;
        const char* text;
    };
    auto noCallback = VUStatic(100);
    noCallback.pfnCallback = nullptr;
    // The meter takes no outputs, needs a callback and wants a minimum that is both negative and
    // finite: 0, NaN and minus infinity are all refused.
    const Case cases[] = {
        {VUStatic(100), 1, "Signal layout incompatible with VUMeter block processor"},
        {noCallback, 0, "No VUMeter callback"},
        {VUStatic(100, 0.0f), 0, "Min dB value must be negative"},
        {VUStatic(100, NAN), 0, "Min dB value must be negative"},
        {VUStatic(100, -INFINITY), 0, "Min dB value must be negative"},
    };
    for (const Case& c : cases) {
        CLogCatcher log;
        CTestUnit unit;
        EXPECT_EQ(MakeVU(unit, c.st, 1, 64, c.outs), eResult_InvalidParameter) << c.text;
        EXPECT_TRUE(log.Saw(c.text)) << c.text;
    }
    CLogCatcher log;
    CTestUnit bare;
    // Without static settings the unit can still be created; Start refuses it.
    ASSERT_EQ(bare.Create(UnitSetup(eSBP_VUMeter, 1, 0, 64)), eResult_NoError);
    EXPECT_EQ(bare.Start(), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Static settings missing for VUMeter block processor"));
}

// ---------------------------------------------------------------------------------------------

SBP::ChannelDetector::StaticSettings DetectorStatic(const uint64_t* formats = nullptr,
                                                    uint64_t count = 0) {
    // Without a format list the detector uses its own common formats. Silence by default lasts
    // 2048 frames, and a zero value of 0 is the lowest allowed.
    return {{sizeof(SBP::ChannelDetector::StaticSettings)},
            &CatchLayout,
            Frames(2048),
            0.0f,
            formats,
            count};
}

// A detector unit with the settings it was made from; Block feeds it by local channel number.
struct Detector {
    CTestUnit unit;
    SBP::ChannelDetector::StaticSettings st;
    size_t chans = 0;

    EResult Make(uint64_t mask, const SBP::ChannelDetector::StaticSettings& s, uint32_t z = 2048) {
        // Copied into the member, so that the pointer given to the unit does not refer to a
        // caller's temporary.
        st = s;
        TestUnitSetup setup = UnitSetup(eSBP_ChannelDetector, 0, 0, 512);
        // Channels are given as a system mask here, so the counts passed to UnitSetup are 0.
        setup.inMask = ChanMask(mask);
        setup.outMask = ChanMask(0);
        setup.pStaticSettings = &st;
        setup.nStaticBytes = sizeof(st);
        chans = size_t(std::popcount(mask));
        g_layouts.clear();
        if (EResult r = unit.Create(setup); r != eResult_NoError)
            return r;
        SBP::ChannelDetector::UserSettings u;
        // The zero time from the user settings takes the place of the static default, which lets
        // tests vary z alone.
        u.zeroDetectionTime = Frames(z);
        if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
            return r;
        return unit.Start();
    }
    // One block; `sounding` holds the local channels that carry sound.
    void Block(uint64_t sounding) {
        for (size_t c = 0; c < chans; ++c)
            Fill(unit.Input(c), 512, ((sounding >> c) & 1) ? 0.25f : 0.0f);
        unit.Run();
    }
};

TEST(ChannelDetector, LayoutsOfTheSoundingGroups) {
    struct Case {
        uint64_t unitMask, sounding, layout;
    };
    // In 0x63F six channels lie below bit 9, so local channel 6 is system bit 9. The report is the
    // common format around it, 0x607: bits 0, 1, 2, 9 and 10.
    const Case cases[] = {
        {0x3, 0x1, 0x1},       // stereo, left alone
        {0x3, 0x3, 0x3},       // both
        {0x63F, 0x40, 0x607},  // 7.1, local channel 6 is side left
        {0x63F, 0x0, 0x0},     // never heard: never active
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.unitMask << " " << c.sounding);
        Detector d;
        ASSERT_EQ(d.Make(c.unitMask, DetectorStatic()), eResult_NoError);
        for (int b = 0; b < 3; ++b)
            d.Block(c.sounding);
        ASSERT_FALSE(g_layouts.empty());
        EXPECT_EQ(g_layouts.back(), c.layout);
    }
    // The unit's own list.
    const uint64_t own[] = {0x3F};
    Detector d;
    ASSERT_EQ(d.Make(0x3, DetectorStatic(own, 1)), eResult_NoError);
    d.Block(0x1);
    EXPECT_EQ(g_layouts.back(), 0x3Fu);
    // With no list given, this layout comes back unchanged.
    EXPECT_EQ(SBP::ChannelDetector::CProcessor::GetCommonFormat(0x40000, nullptr, 0), 0x40000u);
}

TEST(ChannelDetector, SilenceLastsTheZeroTime) {
    struct Case {
        uint32_t z;
        size_t silentFrom;  // the silent block (1-based) whose report is 0x0
    };
    // Silence must last longer than z. With 512-frame blocks, 4 * 512 = 2048 does not exceed 2048,
    // so the fifth block reports; it does exceed 2000, so there the fourth does.
    for (const Case c : {Case{2048, 5}, Case{2000, 4}}) {
        Detector d;
        ASSERT_EQ(d.Make(0x3, DetectorStatic(), c.z), eResult_NoError);
        d.Block(0x1);
        ASSERT_EQ(g_layouts, std::vector<uint64_t>({0x1}));
        for (size_t b = 1; b <= 6; ++b) {
            d.Block(0x0);
            const bool silent = b >= c.silentFrom;
            // The list grows once, when the silence is recognised, and further silent blocks add
            // nothing.
            EXPECT_EQ(g_layouts.size(), silent ? 2u : 1u) << c.z << " " << b;
        }
        EXPECT_EQ(g_layouts.back(), 0x0u);
    }
}

TEST(ChannelDetector, ReportsChangesAndTheFirstBlockAfterAConfigurationChange) {
    Detector d;
    ASSERT_EQ(d.Make(0x3, DetectorStatic()), eResult_NoError);
    for (int b = 0; b < 4; ++b)
        d.Block(0x3);
    // Four equal blocks give one report, as an unchanged layout is not repeated.
    EXPECT_EQ(g_layouts, std::vector<uint64_t>({0x3}));
    // Starting again forgets the last report, so the next block reports 0x3 once more and the one
    // after it stays quiet.
    ASSERT_EQ(d.unit.Start(), eResult_NoError);  // a new configuration
    d.Block(0x3);
    d.Block(0x3);
    EXPECT_EQ(g_layouts, std::vector<uint64_t>({0x3, 0x3}));
}

TEST(ChannelDetector, ChannelsOutsideTheKnownGroupsAreIgnored) {
    // System channel 20 lies in none of the 13 groups.
    Detector d;
    // Local channel 0 is system channel 0 and local channel 1 is system channel 20, so sounding
    // masks 0x2 and 0x3 differ in channel 0.
    ASSERT_EQ(d.Make((uint64_t(1) << 20) | 0x1, DetectorStatic()), eResult_NoError);
    d.Block(0x2);  // only channel 20 sounds
    EXPECT_EQ(g_layouts.back(), 0x0u);
    d.Block(0x3);
    EXPECT_EQ(g_layouts.back(), 0x1u);
}

TEST(ChannelDetector, Refusals) {
    struct Case {
        SBP::ChannelDetector::StaticSettings st;
        const char* text;
    };
    auto zeroTime = DetectorStatic();
    // Refused even though Make sets a valid time of 2048 in the user settings: the static default
    // is checked by itself.
    zeroTime.defaultZeroDetectionTime = Frames(0);
    auto negative = DetectorStatic();
    negative.fZeroValue = -0.1f;
    auto notANumber = DetectorStatic();
    notANumber.fZeroValue = NAN;
    const Case cases[] = {
        {zeroTime, "Incorrect zero detection time for ChannelDetector signal block processor"},
        {negative, "Incorrect zero value for ChannelDetector signal block processor"},
        {notANumber, "Incorrect zero value for ChannelDetector signal block processor"},
    };
    for (const Case& c : cases) {
        CLogCatcher log;
        Detector d;
        EXPECT_EQ(d.Make(0x3, c.st), eResult_InvalidParameter) << c.text;
        EXPECT_TRUE(log.Saw(c.text)) << c.text;
    }
    CLogCatcher log;
    CTestUnit bare;
    TestUnitSetup s = UnitSetup(eSBP_ChannelDetector, 2, 0, 512);
    ASSERT_EQ(bare.Create(s), eResult_NoError);
    EXPECT_EQ(bare.Start(), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Static settings missing for ChannelDetector block processor"));
    SBP::ChannelDetector::UserSettings u;
    // The user settings refuse a zero time as well, here through Validate without any unit.
    u.zeroDetectionTime = Frames(0);
    SBPPersistentSpecs specs{};
    specs.audioSpecs = {512, 9, 48000};
    EXPECT_EQ(u.Validate(specs), eResult_InvalidParameter);
}

}  // namespace
