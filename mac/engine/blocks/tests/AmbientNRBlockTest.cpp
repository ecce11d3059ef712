// The noise reduction on spectra: its gain rule, the minimum statistics, the measured level and
// its notifications, and settings that apply without a new layout.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;
using SBP::AmbientNR::UserSettings;

namespace {

// Frames per block. A packed spectrum of one block is 2 * kN = 1024 floats, which is why the
// buffers and loops below run to 2 * kN.
constexpr size_t kN = 512;

// Collects the notified levels in call order. The callback is a plain function pointer, so it
// finds its object through the host pointer that Make stores in the specs.
struct Notes {
    std::vector<float> levels;
    static void Callback(void* host, const SBP::AmbientNR::NotificationData* data) {
        static_cast<Notes*>(host)->levels.push_back(data->fNoiseLeveldB);
    }
};

// One started unit together with the record of its notifications. After Make the unit's specs hold
// the address of notes, so an NRUnit must stay where it is and must not be copied or moved.
struct NRUnit {
    CTestUnit unit;
    Notes notes;
    // Stops at the first step that fails and returns its result, so the refusal tests can check it
    // directly. The settings come by value: the callback is put into this copy only, and the
    // caller's object keeps its own.
    EResult Make(UserSettings u, const void* st = nullptr, size_t stBytes = 0,
                 unsigned long frames = kN) {
        TestUnitSetup s = UnitSetup(eSBP_AmbientNR, 1, 1, frames);
        // Two floats per frame on both sides, so one channel buffer holds the whole packed
        // spectrum.
        s.nInWidth = s.nOutWidth = 2;
        s.pStaticSettings = st;
        s.nStaticBytes = stBytes;
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        u.notifCallback = &Notes::Callback;
        if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
            return r;
        // The callback casts its host argument to Notes, so the pointer must be in place before
        // the first block can notify. Specs() gives read-only access, hence the cast.
        const_cast<SBPUnitSpecs&>(unit.Specs()).pHostData = &notes;
        return unit.Start();
    }
    // Reads the handler's settings, not those passed to Make: the block writes the measured
    // fNoiseLeveldB there.
    const UserSettings& Settings() {
        return *static_cast<const UserSettings*>(unit.Handler().GetRWPtr());
    }
    // One block of the packed spectrum `x`.
    const float* Run(const float* x) {
        std::memcpy(unit.Input(0), x, 2 * kN * sizeof(float));
        unit.Run();
        // Points into the unit's output buffer, so the values last only until the next Run. Copy
        // them to keep them longer.
        return unit.Output(0);
    }
};

void Noise(std::vector<float>& x, std::mt19937& rng, float scale) {
    std::normal_distribution<float> d(0.0f, scale);
    for (float& v : x)
        v = d(rng);
}

TEST(AmbientNR, LevelZeroPassesAndStillMeasures) {
    UserSettings u;
    u.fLevel = 0.0f;
    NRUnit nr;
    ASSERT_EQ(nr.Make(u), eResult_NoError);
    std::mt19937 rng(1);
    std::vector<float> x(2 * kN);
    for (int b = 0; b < 5; ++b) {
        Noise(x, rng, 1.0f);
        const float* y = nr.Run(x.data());
        // Exact equality is intended: at level zero the samples must come through bit for bit, not
        // scaled by a gain close to one.
        for (size_t i = 0; i < 2 * kN; ++i)
            ASSERT_EQ(y[i], x[i]) << i;
    }
    // Passing the signal must not switch the measurement off: the level is still notified and
    // written to the settings.
    EXPECT_FALSE(nr.notes.levels.empty());
    EXPECT_GT(nr.Settings().fNoiseLeveldB, -100.0f);
}

TEST(AmbientNR, StationaryBinsGetTheFloor) {
    NRUnit nr;
    ASSERT_EQ(nr.Make(UserSettings{}), eResult_NoError);
    std::mt19937 rng(2);
    std::vector<float> x(2 * kN);
    Noise(x, rng, 1.0f);
    const float* y = nullptr;
    // Only the output of the last block is checked, once the estimate has had 60 blocks to settle.
    // The expected factor 0.1 corresponds to a floor of 0.01.
    for (int b = 0; b < 60; ++b)
        y = nr.Run(x.data());
    // The same spectrum every block: the noise estimate converges on its power, below 25.25 times
    // which the gain is the floor's square root.
    for (size_t i = 0; i < 2 * kN; ++i)
        ASSERT_NEAR(y[i], 0.1f * x[i], 1e-4f * (1.0f + std::fabs(x[i]))) << i;
}

TEST(AmbientNR, DigitalSilence) {
    NRUnit nr;
    ASSERT_EQ(nr.Make(UserSettings{}), eResult_NoError);
    std::vector<float> x(2 * kN, 0.0f);
    for (int b = 0; b < 4; ++b) {
        const float* y = nr.Run(x.data());
        for (size_t i = 0; i < 2 * kN; ++i)
            ASSERT_EQ(y[i], 0.0f);
    }
    // Zero power must still give a finite level, not minus infinity, and that level must be the
    // same in the settings and in the notification.
    EXPECT_NEAR(nr.Settings().fNoiseLeveldB, -138.47f, 0.01f);
    // The first block notifies; the level never changes afterwards.
    ASSERT_EQ(nr.notes.levels.size(), 1u);
    EXPECT_NEAR(nr.notes.levels[0], -138.47f, 0.01f);
}

// Runs the same level steps with two thresholds. With 0, each block must notify exactly the level
// left in the settings; with 3, only sufficiently large changes may be notified.
TEST(AmbientNR, NotificationRules) {
    std::mt19937 rng(3);
    std::vector<float> x(2 * kN);
    for (float threshold : {0.0f, 3.0f}) {
        SCOPED_TRACE(threshold);
        UserSettings u;
        u.fNotifThreshold_dB = threshold;
        u.fSNRAvgTime = 0.0001f;  // the estimate follows its minimum at once
        // A period of kN frames is one block, so a quiet earlier block does not hold the level
        // down after the noise has risen.
        u.statPeriod.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(kN));
        NRUnit nr;
        ASSERT_EQ(nr.Make(u), eResult_NoError);
        std::vector<float> levels;
        for (int b = 0; b < 12; ++b) {
            // The steps lie on both sides of the 3 dB threshold: 0.01 to 0.0105 is about 0.4 dB,
            // 0.0105 to 0.1 about 19.6 dB.
            Noise(x, rng, b < 4 ? 0.01f : b < 8 ? 0.0105f : 0.1f);
            nr.Run(x.data());
            levels.push_back(nr.Settings().fNoiseLeveldB);
        }
        if (threshold == 0) {
            EXPECT_EQ(nr.notes.levels, levels);
            continue;
        }
        // At least the first block and the large step at block 8 must notify.
        ASSERT_GE(nr.notes.levels.size(), 2u);
        EXPECT_EQ(nr.notes.levels[0], levels[0]);
        // Each notified level differs by at least 3 dB from the one before.
        for (size_t i = 1; i < nr.notes.levels.size(); ++i)
            EXPECT_GE(std::fabs(nr.notes.levels[i] - nr.notes.levels[i - 1]), 3.0f) << i;
        // Guards against a threshold that is ignored: twelve blocks must give fewer than twelve
        // notifications.
        EXPECT_LT(nr.notes.levels.size(), levels.size());
    }
}

TEST(AmbientNR, StatisticsPeriodWithinTheLimit) {
    // A span of 1000 frames with N 64: at most 16 records, whatever the period asks.
    const SBP::AmbientNR::StaticSettings st{{sizeof(st)}, 1000};
    // At 48 kHz 0.01 s is 480 frames, 7.5 blocks of 64, rounded up to 8 records. 10 s would be
    // 7500 records and is cut to ceil(1000 / 64) = 16; 1e9 s checks that a huge frame count is cut
    // as well and does not wrap.
    for (float seconds : {0.01f, 10.0f, 1e9f}) {
        SCOPED_TRACE(seconds);
        UserSettings u;
        u.statPeriod.Set(DSP::eDuration_Seconds, DSP::CFlexType::Float(seconds));
        NRUnit nr;
        ASSERT_EQ(nr.Make(u, &st, sizeof(st), 64), eResult_NoError);
        // GetRecordSize is called directly, so the state is assembled by hand: the unit's specs
        // and its settings handler, everything else zero.
        SBPStateData state{};
        static_cast<SBPUnitSpecs&>(state) = nr.unit.Specs();
        state.pUserSettingsHandler = &nr.unit.Handler();
        size_t history = 0, records = 0;
        SBP::AmbientNR::CProcessor::GetRecordSize(state, history, records);
        // The history is sized for the limit of 16 records with N + 1 = 65 values each, whatever
        // the period. Only the records in use follow the setting, so a later change of period
        // needs no new memory.
        EXPECT_EQ(history, 16u * 65u);
        EXPECT_EQ(records, seconds < 1 ? 8u : 16u);
        // 4 * (1040 + 128 + 2) = 4680 bytes, the same for all three periods.
        EXPECT_EQ(nr.unit.Processor()->GetBlockInstanceBytes(nr.unit.Specs()),
                  4 * (16u * 65u + 2 * 64 + 2));
    }
}

TEST(AmbientNR, Refusals) {
    CLogCatcher log;
    struct Case {
        void (*change)(UserSettings&);
        const char* member;
    };
    // Each case spoils one member of otherwise default settings, so the logged name must be that
    // member's. For fLevel and the threshold negative values are refused, while zero is accepted
    // in the tests above.
    const Case cases[] = {
        {[](UserSettings& u) { u.fNsyPowAvgTime = 0; }, "fNsyPowAvgTime"},
        {[](UserSettings& u) { u.fSNRAvgTime = NAN; }, "fSNRAvgTime"},
        {[](UserSettings& u) { u.fFloor = -1; }, "fFloor"},
        {[](UserSettings& u) { u.fOverFactor = INFINITY; }, "fOverFactor"},
        {[](UserSettings& u) { u.fLevel = NAN; }, "fLevel"},
        {[](UserSettings& u) { u.fLevel = -0.5f; }, "fLevel"},
        {[](UserSettings& u) { u.statPeriod.Set(DSP::eDuration_Frames, {}); }, "statPeriod"},
        {[](UserSettings& u) { u.fNotifThreshold_dB = NAN; }, "fNotifThreshold_dB"},
        {[](UserSettings& u) { u.fNotifThreshold_dB = -1; }, "fNotifThreshold_dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        // Some members appear in two cases in a row. Without clearing, the line logged by the
        // first would satisfy the second.
        log.lines.clear();
        UserSettings u;
        c.change(u);
        NRUnit nr;
        EXPECT_EQ(nr.Make(u), eResult_OutOfBounds);
        EXPECT_TRUE(log.Saw(std::string("Invalid setting member ") + c.member));
    }
}

// White noise at -30 dBFS through the sine-windowed forward FFT, with a 1 kHz tone from 2 s on.
// A tone that lasts longer than the statistics period becomes part of the noise estimate, so it
// is measured within its first half second.
TEST(AmbientNR, NoiseDownToneKept) {
    CTestUnit fwd;
    TestUnitSetup f = UnitSetup(ESignalBlockProcessor(8), 1, 1, kN);
    f.nOutWidth = 2;
    ASSERT_EQ(fwd.Create(f), eResult_NoError);
    ASSERT_EQ(fwd.Start(), eResult_NoError);
    NRUnit nr;
    ASSERT_EQ(nr.Make(UserSettings{}), eResult_NoError);
    std::mt19937 rng(4);
    const double sigma = std::pow(10.0, -30.0 / 20.0);
    std::normal_distribution<double> d(0.0, sigma);
    // 5 * 48000 / 1024 gives 234 blocks, but each advances by only 512 frames, so the run ends at
    // about 2.5 s, half a second after the tone starts.
    const size_t blocks = 5 * 48000 / (2 * kN);
    const size_t tone = 1000 * 2 * kN / 48000;  // 21.33: bins 21 and 22
    double inNoise = 0, outNoise = 0, inTone = 0, outTone = 0;
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < kN; ++i)
            fwd.Input(0)[i] =
                float(d(rng) + (b * kN >= 2 * 48000 ? 0.1 : 0.0) *
                                   std::sin(2 * kTestPi * 1000.0 * double(b * kN + i) / 48000.0));
        fwd.Run();
        const float* y = nr.Run(fwd.Output(0));
        // Measuring starts at 2.1 s, block 197. This leaves the noise estimate two seconds to
        // settle and skips the onset of the tone.
        if (b * kN < 2 * 48000 + 4800)
            continue;
        const float* x = fwd.Output(0);
        // Pair 0 is left out: N pairs carry N + 1 bins, so it is not one complex bin like the
        // others.
        for (size_t k = 1; k < kN; ++k) {
            const double px = double(x[2 * k]) * x[2 * k] + double(x[2 * k + 1]) * x[2 * k + 1];
            const double py = double(y[2 * k]) * y[2 * k] + double(y[2 * k + 1]) * y[2 * k + 1];
            // With tone = 21, bins 20 to 23 count as tone and bins from 30 up as noise. Those
            // between are skipped because the window spreads the tone into them.
            if (k >= tone - 1 && k <= tone + 2) {
                inTone += px;
                outTone += py;
            } else if (k > tone + 8) {
                inNoise += px;
                outNoise += py;
            }
        }
    }
    // A gain of 0.1 would be -20 dB; the 5 dB of slack allow for noise bins that briefly rise
    // above the estimate and get a higher gain.
    EXPECT_LE(10 * std::log10(outNoise / inNoise), -15.0);
    EXPECT_NEAR(10 * std::log10(outTone / inTone), 0.0, 1.0);
}

// Three units separate the effects: changed gets the fast settings while running, fresh had them
// from the start, and kept never gets them. After the switch changed must match fresh, although it
// has three silent blocks behind it.
TEST(AmbientNR, NewTimesApplyWithoutRelayout) {
    UserSettings fast;
    fast.fNsyPowAvgTime = 1e-6f;
    fast.fSNRAvgTime = 1e-6f;
    fast.statPeriod.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(kN));
    NRUnit changed, kept, fresh;
    ASSERT_EQ(changed.Make(UserSettings{}), eResult_NoError);
    ASSERT_EQ(kept.Make(UserSettings{}), eResult_NoError);
    ASSERT_EQ(fresh.Make(fast), eResult_NoError);
    std::vector<float> x(2 * kN, 0.0f);
    for (int b = 0; b < 3; ++b) {
        changed.Run(x.data());
        kept.Run(x.data());
    }
    // Make put the callback only into its own copy of fast, and this call goes to the unit
    // directly.
    fast.notifCallback = &Notes::Callback;
    ASSERT_EQ(changed.unit.SetUserSettings(&fast, sizeof(fast)), eResult_NoError);
    std::mt19937 rng(5);
    double differs = 0;
    for (int b = 0; b < 6; ++b) {
        Noise(x, rng, 1.0f);
        const float* pa = changed.Run(x.data());
        const std::vector<float> a(pa, pa + 2 * kN);
        const float* pc = fresh.Run(x.data());
        const std::vector<float> c(pc, pc + 2 * kN);
        const float* k = kept.Run(x.data());
        for (size_t i = 0; i < 2 * kN; ++i) {
            ASSERT_NEAR(a[i], c[i], 1e-6f * (1.0f + std::fabs(c[i]))) << b << " " << i;
            differs = std::fmax(differs, std::fabs(double(a[i]) - k[i]));
        }
    }
    // Without this the test would also pass if the new times had no effect on the output.
    EXPECT_GT(differs, 0.01);
}

}  // namespace
