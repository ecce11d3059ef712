/*
 * Checks the equalizer's band count, the limits on its settings and the sound it makes, partly by
 * comparing a running unit with filters the tests design themselves. Settings are validated
 * against specs from EqSpecs without a unit; where sound is run, EqSetup describes a unit that is
 * created and started, with settings given before or between blocks. For the response,
 * ImpulseResponse records what a started unit gives for a single 1, and its spectrum is held
 * against the product of the sections from ExpectedTaps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mac/engine/blocks/EqualizerBlock.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace equalizer_block_test {

using SBP::Equalizer::StaticSettings;
using SBP::Equalizer::UserSettings;
using SignalPrimitives::BiQuadParameters;
using SignalPrimitives::CBiQuadTaps;

// The specs keep just the holder's address, so the holder must outlive them; nullptr means no
// static settings. The 512 frames go with the exponent 9.
SBPPersistentSpecs EqSpecs(const CSBPStaticSettings* holder, unsigned long rate) {
    SBPPersistentSpecs s{};
    s.pStaticSettings = holder;
    s.audioSpecs = {512, 9, rate};
    return s;
}

TestUnitSetup EqSetup(size_t chans, const StaticSettings* st = nullptr) {
    TestUnitSetup s = UnitSetup(eSBP_Equalizer, chans, chans, 512);
    // Only the address and size of st are stored, so st must still exist when the unit is created.
    if (st != nullptr) {
        s.pStaticSettings = st;
        s.nStaticBytes = sizeof(*st);
    }
    return s;
}

// The taps a test designs itself for band i of b.
CBiQuadTaps ExpectedTaps(const UserSettings& u, size_t i, size_t b, double rate) {
    BiQuadParameters p{};
    // The lowest band is a low shelf, the highest a high shelf and those between are peaks. The
    // frequency doubles per band: with uMinFreq 125, band 3 sits at 1000 Hz.
    p.type = i == 0 ? BiQuadParameters::eLowShelf
                    : (i + 1 == b ? BiQuadParameters::eHighShelf : BiQuadParameters::ePeaking);
    p.frequency = float(u.uMinFreq << i);
    // This is 1/√2, read as a Q because of the flag set below.
    p.width = 0.70710677f;
    p.gain = u.afDBGain[i];
    p.flags = BiQuadParameters::eWidthIsQ;
    CBiQuadTaps t{};
    EXPECT_EQ(p.GenTaps(rate, t), eResult_NoError);
    return t;
}

// The impulse response of a started one-channel unit over `blocks` blocks.
std::vector<float> ImpulseResponse(CTestUnit& unit, size_t blocks) {
    std::vector<float> h;
    const size_t n = unit.BlockFrames();
    for (size_t b = 0; b < blocks; ++b) {
        std::memset(unit.Input(0), 0, n * sizeof(float));
        // Only the very first sample is 1; the later blocks feed zeros and collect the tail that
        // the filters still give out.
        if (b == 0)
            unit.Input(0)[0] = 1.0f;
        unit.Run();
        h.insert(h.end(), unit.Output(0), unit.Output(0) + n);
    }
    return h;
}

TEST(Equalizer, BandCounts) {
    struct Case {
        uint64_t minFreq;
        unsigned long rate;
        uint64_t maxBands;  // 0: no static settings
        size_t bands;       // 0: refused
    };
    // In these rows a band counts while its frequency is below both 20000 and half the rate. From
    // 125 at 48000, 16000 is the eighth and 32000 is too high; at a rate of 32000, 16000 equals
    // half the rate and drops out, leaving 7. From 5000, 20000 is not counted, leaving 2; from
    // 12000 one band remains, which is refused.
    const Case cases[] = {
        {125, 44100, 0, 8},   {125, 48000, 0, 8}, {125, 32000, 0, 7},  {5000, 48000, 0, 2},
        {12000, 48000, 0, 0}, {125, 48000, 4, 4}, {125, 48000, 32, 8}, {20, 48000, 32, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minFreq << " " << c.rate << " " << c.maxBands);
        StaticSettings st{{sizeof(StaticSettings)}, c.maxBands};
        CSBPStaticSettings holder(&st, sizeof(st));
        const SBPPersistentSpecs specs = EqSpecs(c.maxBands != 0 ? &holder : nullptr, c.rate);
        UserSettings u;
        u.uMinFreq = c.minFreq;
        size_t bands = 0;
        CLogCatcher log;
        const EResult r = u.GetNumBands(specs, bands);
        if (c.bands == 0) {
            EXPECT_EQ(r, eResult_InvalidParameter);
            EXPECT_TRUE(log.Saw("Not enough Equalizer frequency bands"));
            EXPECT_EQ(u.Validate(specs), eResult_InvalidParameter);
        } else {
            EXPECT_EQ(r, eResult_NoError);
            EXPECT_EQ(bands, c.bands);
        }
    }
}

TEST(Equalizer, Refusals) {
    struct Case {
        uint64_t minFreq, maxFreq;
        size_t band;
        float gain;
        const char* text;  // null: accepted
    };
    using SBP::Equalizer::DEF_MAX_FREQ;
    using SBP::Equalizer::DEF_MIN_FREQ;
    using SBP::Equalizer::MAX_dB_GAIN;
    using SBP::Equalizer::MIN_dB_GAIN;
    // The rows below rely on these values: they give the 8 bands at 48000 and the gain limits that
    // some rows overstep by 0.5.
    static_assert(DEF_MIN_FREQ == 125 && DEF_MAX_FREQ == 20000);
    static_assert(MIN_dB_GAIN == -12.0f && MAX_dB_GAIN == 12.0f);
    const Case cases[] = {
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 0, MAX_dB_GAIN, nullptr},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 7, MIN_dB_GAIN, nullptr},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 3, MAX_dB_GAIN + 0.5f, "dB gain is out of range"},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 0, MIN_dB_GAIN - 0.5f, "dB gain is out of range"},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 2, NAN, "dB gain is out of range"},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 7, INFINITY, "dB gain is out of range"},
        {DEF_MIN_FREQ, DEF_MAX_FREQ, 8, 40.0f, nullptr},  // beyond the 8 bands in force
        {0, DEF_MAX_FREQ, 0, 0.0f, "Invalid Equalizer frequency bounds"},
        {DEF_MAX_FREQ, DEF_MAX_FREQ, 0, 0.0f, "Invalid Equalizer frequency bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minFreq << " " << c.band << " " << c.gain);
        UserSettings u;
        u.uMinFreq = c.minFreq;
        u.uMaxFreq = c.maxFreq;
        u.afDBGain[c.band] = c.gain;
        CLogCatcher log;
        // No static settings and 48000 Hz put 8 bands in force, so gains 0 to 7 are checked and
        // the 40 dB at index 8 is accepted.
        const EResult r = u.Validate(EqSpecs(nullptr, 48000));
        if (c.text == nullptr) {
            EXPECT_EQ(r, eResult_NoError);
        } else {
            EXPECT_EQ(r, eResult_InvalidParameter);
            EXPECT_TRUE(log.Saw(c.text));
        }
    }
    // Static settings out of range stop the unit's start.
    const std::pair<uint64_t, const char*> statics[] = {
        {1, "Maximum number of frequency bands should be > 1"},
        {33, "Equalizer does not accept more than 32 frequency bands"},
    };
    // 1 and 33 lie just outside the accepted 2 to 32. Create takes the settings as they are and
    // Start is what refuses them.
    for (const auto& [max, text] : statics) {
        StaticSettings st{{sizeof(StaticSettings)}, max};
        CLogCatcher log;
        CTestUnit unit;
        ASSERT_EQ(unit.Create(EqSetup(1, &st)), eResult_NoError);
        EXPECT_EQ(unit.Start(), eResult_InvalidParameter);
        EXPECT_TRUE(log.Saw(text)) << text;
    }
    CTestUnit wide;
    TestUnitSetup s = EqSetup(2);
    s.outMask = FirstChannels(1);
    ASSERT_EQ(wide.Create(s), eResult_NoError);
    EXPECT_EQ(wide.Start(), eResult_InvalidParameter);
    // Short records are refused before their fields are read.
    UserSettings u;
    EXPECT_EQ(wide.Processor()->ValidateSettings(EqSpecs(nullptr, 48000), &u, 143),
              eResult_InvalidParameter);
}

TEST(Equalizer, ResponseIsTheProductOfItsSections) {
    struct Case {
        uint64_t maxBands;
        unsigned long rate;
    };
    for (const Case c : {Case{4, 48000}, Case{0, 48000}, Case{0, 44100}}) {
        SCOPED_TRACE(testing::Message() << c.maxBands << " " << c.rate);
        StaticSettings st{{sizeof(StaticSettings)}, c.maxBands};
        TestUnitSetup s = EqSetup(1, c.maxBands != 0 ? &st : nullptr);
        s.audio.uAudioFrequency = c.rate;
        CTestUnit unit;
        ASSERT_EQ(unit.Create(s), eResult_NoError);
        UserSettings u;
        const float gains[8] = {4.0f, -3.0f, 6.0f, -12.0f, 12.0f, 2.5f, -6.0f, 8.0f};
        // Fills the first 8 gains. With a limit of 4 bands the later ones have no effect, and gain
        // 3, -12 dB, then belongs to the high shelf instead of a peak.
        std::memcpy(u.afDBGain, gains, sizeof(gains));
        ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
        ASSERT_EQ(unit.Start(), eResult_NoError);
        // 16 blocks give 8192 samples, about 0.17 s at 48000 Hz, for the response to die away
        // before it is cut off.
        const std::vector<float> h = ImpulseResponse(unit, 16);
        const size_t bands = c.maxBands != 0 ? c.maxBands : 8;
        for (double f : {40.0, 125.0, 180.0, 250.0, 500.0, 700.0, 1000.0, 3000.0, 8000.0, 12000.0,
                         16000.0, 20000.0}) {
            // Sections run one after another, so their complex responses multiply; only the
            // magnitudes in dB are then compared.
            std::complex<double> want = 1.0;
            for (size_t i = 0; i < bands; ++i)
                want *= SectionResponse(ExpectedTaps(u, i, bands, c.rate), f, c.rate);
            const double got = 20.0 * std::log10(std::abs(MeasuredResponse(h, f, c.rate)));
            EXPECT_NEAR(got, 20.0 * std::log10(std::abs(want)), 0.05) << f;
        }
    }
}

TEST(Equalizer, PeakRaisesItsToneAndStatesAddOrOverwrite) {
    CTestUnit unit;
    ASSERT_EQ(unit.Create(EqSetup(2)), eResult_NoError);
    UserSettings u;
    u.afDBGain[3] = 6.0f;  // the 1000 Hz peak
    ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    const size_t n = 512;
    std::vector<float> last(n);
    for (size_t b = 0; b < 20; ++b) {
        FillTone(unit.Input(0), n, b * n, 1000.0, 48000.0, 0.25);
        FillTone(unit.Input(1), n, b * n, 1000.0, 48000.0, 0.25);
        // Set back to 1 before each Run, because channel 1 adds to what is there and would
        // otherwise pile up over the blocks.
        for (size_t i = 0; i < n; ++i)
            unit.Output(1)[i] = 1.0f;
        unit.State(1) = CBufferState{0, 0};  // channel 1 adds into its output
        unit.Run();
        if (b == 19)
            std::memcpy(last.data(), unit.Output(0), n * sizeof(float));
    }
    std::vector<float> in(n);
    // The input of block 19 again, so both levels are taken over the same stretch of the tone and
    // the difference is the gain alone.
    FillTone(in.data(), n, 19 * n, 1000.0, 48000.0, 0.25);
    EXPECT_NEAR(RmsDB(last.data(), n) - RmsDB(in.data(), n), 6.0, 0.02);
    for (size_t i = 0; i < n; ++i)
        ASSERT_FLOAT_EQ(unit.Output(1)[i], last[i] + 1.0f) << i;
}

TEST(Equalizer, GainChangesKeepTheFiltersAndBandChangesRestartThem) {
    const size_t n = 512;
    CTestUnit unit;
    ASSERT_EQ(unit.Create(EqSetup(1)), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    float prev = 0;
    double largestStep = 0;
    for (size_t b = 0; b < 12; ++b) {
        // The change comes between blocks of a running tone; filters that started again from zero
        // would make the output jump at this point.
        if (b == 6) {
            UserSettings u;
            u.afDBGain[0] = 1.0f;  // a small change of the 125 Hz shelf
            ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
        }
        FillTone(unit.Input(0), n, b * n, 100.0, 48000.0, 0.5);
        unit.Run();
        for (size_t i = 0; i < n; ++i) {
            if (b > 0 || i > 0)
                largestStep = std::max(largestStep, double(std::fabs(unit.Output(0)[i] - prev)));
            prev = unit.Output(0)[i];
        }
    }
    // A 100 Hz tone of 0.5 moves by at most 2π·100/48000·0.5·1.12 per sample.
    EXPECT_LT(largestStep, 0.008);

    // A band-count change: the next block is the fresh unit's first block.
    UserSettings seven;
    // From 250 the bands run 250, 500 and on to 16000, 7 in place of 8.
    seven.uMinFreq = 250;
    ASSERT_EQ(unit.SetUserSettings(&seven, sizeof(seven)), eResult_NoError);
    CTestUnit fresh;
    ASSERT_EQ(fresh.Create(EqSetup(1)), eResult_NoError);
    ASSERT_EQ(fresh.SetUserSettings(&seven, sizeof(seven)), eResult_NoError);
    ASSERT_EQ(fresh.Start(), eResult_NoError);
    // Both units get the same block, twelve blocks into the tone. Exact equality is expected
    // because the old unit must carry nothing over from the blocks before.
    FillTone(unit.Input(0), n, 12 * n, 100.0, 48000.0, 0.5);
    FillTone(fresh.Input(0), n, 12 * n, 100.0, 48000.0, 0.5);
    unit.Run();
    fresh.Run();
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(unit.Output(0)[i], fresh.Output(0)[i]) << i;
}

TEST(Equalizer, DescriptionAndDefaults) {
    const ASignalBlockProcessor* p = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(eSBP_Equalizer, p), eResult_NoError);
    EXPECT_EQ(p->GetProperty(eSBPProp_HasGain), 0);
    EXPECT_EQ(p->GetProperty(eSBPProp_Bypassable), 1);
    const auto* d = RunTimeTypeProperties::DescriptionOf<UserSettings>();
    EXPECT_STREQ(d->GetName(), "HalvionQRT2::SBP::Equalizer::UserSettings");
    EXPECT_EQ(d->GetSize(), 144u);
    UserSettings u;
    UserSettings* copy = GatheredCopy::Duplicate(u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, &u, sizeof(u)), 0);
    EXPECT_EQ(copy->uMinFreq, 125u);
    EXPECT_EQ(copy->uMaxFreq, 20000u);
    QRTFree(copy);
    SBPUnitSpecs specs{};
    specs.audioSpecs = {512, 9, 48000};
    specs.nInChans = specs.nOutChans = 3;
    int state = 0;
    // The filter library is asked for the state size of 8 sections, the band count at 48000 Hz,
    // since that figure is its own; each of the 3 channels needs one such state.
    ASSERT_EQ(ippsIIRGetStateSize_BiQuad_32f(8, &state), ippStsNoErr);
    EXPECT_EQ(p->GetUnitInstanceBytes(specs), size_t(state + 8) * 3 + 24 * 8 + 32);
}

}  // namespace equalizer_block_test
