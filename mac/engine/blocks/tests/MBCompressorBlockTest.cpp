/*
 * Tests the multiband compressor by measuring what comes out of a unit with a block length of 512.
 * MakeUnit creates, configures and starts it; Impulse and ExpectFlat then record an impulse
 * response and check that the bands add up to a flat magnitude after a lag of one block. Further
 * tests cover gains, changes of settings while running, validation and compression per band.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mac/engine/blocks/MBCompressorBlock.h"
#include "mac/engine/blocks/tests/BlockSignals.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace mb_compressor_block_test {

using SBP::MBCompressor::UserSettings;

constexpr size_t kN = 512;

// Settings go in between Create and Start, and the first failing step decides the result.
EResult MakeUnit(CTestUnit& unit, const UserSettings& u, size_t chans = 1, float gain = 1.0f) {
    TestUnitSetup s = UnitSetup(eSBP_MBCompressor, chans, chans, kN);
    s.gain = gain;
    if (EResult r = unit.Create(s); r != eResult_NoError)
        return r;
    if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
        return r;
    return unit.Start();
}

// The impulse response over `blocks` blocks; the first block must be silent (the lag of N).
std::vector<float> Impulse(CTestUnit& unit, size_t blocks, bool bypass = false) {
    std::vector<float> h;
    for (size_t b = 0; b < blocks; ++b) {
        std::memset(unit.Input(0), 0, kN * sizeof(float));
        // The impulse is sent once, at the very first sample; later blocks are silent and collect
        // the ringing of the filters.
        if (b == 0)
            unit.Input(0)[0] = 1.0f;
        unit.Run(bypass);
        h.insert(h.end(), unit.Output(0), unit.Output(0) + kN);
    }
    return h;
}

// The first block must be exactly zero because of the lag. It is then cut off and the magnitude
// measured at four frequencies, to within 0.1 dB. Phase is not checked, as the crossovers may turn
// it.
void ExpectFlat(const std::vector<float>& h) {
    for (size_t i = 0; i < kN; ++i)
        ASSERT_EQ(h[i], 0.0f) << i;
    const std::vector<float> late(h.begin() + kN, h.end());
    for (double f : {50.0, 500.0, 3000.0, 15000.0}) {
        const double db = 20.0 * std::log10(std::abs(MeasuredResponse(late, f, 48000.0)));
        EXPECT_NEAR(db, 0.0, 0.1) << f;
    }
}

TEST(MBCompressor, CrossoversSumToAnAllPass) {
    for (uint64_t bands : {4u, 2u, 3u, 8u}) {
        SCOPED_TRACE(bands);
        UserSettings u;
        u.nBands = bands;
        // Eight bands need seven rising bounds, one fewer than the bands; the smaller counts use
        // the defaults.
        if (bands == 8) {
            const float bounds[7] = {100, 300, 800, 1500, 3000, 6000, 12000};
            std::memcpy(u.afFreqBounds, bounds, sizeof(bounds));
        }
        CTestUnit unit;
        ASSERT_EQ(MakeUnit(unit, u), eResult_NoError);
        // 24 blocks are 12288 samples, about a quarter of a second, which gives the lowest
        // crossovers time to ring out.
        ExpectFlat(Impulse(unit, 24));
    }
}

TEST(MBCompressor, BypassKeepsTheFilterBankWithoutGains) {
    UserSettings u;
    // Any of these values, or the unit gain of 0.5 passed below, would move the response away from
    // 0 dB if the bypass applied it. The lag stays, since ExpectFlat asks for a silent first
    // block.
    for (auto& c : u.aCompressor) {
        c.fRatio = 0.5f;
        c.fPreGain = 2.0f;
        c.fPostGain = 3.0f;
    }
    CTestUnit unit;
    ASSERT_EQ(MakeUnit(unit, u, 1, 0.5f), eResult_NoError);
    ExpectFlat(Impulse(unit, 24, true));
}

TEST(MBCompressor, OneBandIsACompressorWithPreAndPostGain) {
    for (uint64_t bands : {1u, 4u}) {
        UserSettings u;
        u.nBands = bands;
        // Pre-gain 2 and post-gain 0.5 cancel out, which leaves the unit gain: 2 * 0.5 * 0.5 =
        // 0.5.
        u.aCompressor[0].fPreGain = 2.0f;
        u.aCompressor[0].fPostGain = 0.5f;
        CTestUnit unit;
        ASSERT_EQ(MakeUnit(unit, u, 2, 0.5f), eResult_NoError);
        std::vector<float> in, out;
        for (size_t b = 0; b < 4; ++b) {
            for (size_t c = 0; c < 2; ++c)
                FillTone(unit.Input(c), kN, b * kN, 440.0, 48000.0, 0.3);
            // The second channel is recorded, input before the run and output after it, so both
            // lists grow in step.
            in.insert(in.end(), unit.Input(1), unit.Input(1) + kN);
            unit.Run();
            out.insert(out.end(), unit.Output(1), unit.Output(1) + kN);
        }
        // A single band has no crossover, so samples can be compared one by one. With four bands
        // the phase shifts, so levels are compared instead, block 3 of the output with block 2 of
        // the input.
        if (bands == 1) {
            // Ratio 1: the gain is post-gain × unit gain from the first block on.
            for (size_t i = kN; i < 4 * kN; ++i)
                ASSERT_NEAR(out[i], 0.5f * in[i - kN], 1e-6f) << i;
        } else {
            // The lowest band (440 Hz is above it) is raised by 2 × 0.5 × 0.5 = 0.5: the other
            // bands at 0.5 as well, so the whole output is halved.
            EXPECT_NEAR(RmsDB(&out[3 * kN], kN) - RmsDB(&in[2 * kN], kN), -6.02, 0.1);
        }
    }
}

TEST(MBCompressor, FrequencyChangesKeepDelayLinesBandChangesClearThem) {
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        CTestUnit unit;
        ASSERT_EQ(MakeUnit(unit, UserSettings{}), eResult_NoError);
        for (size_t b = 0; b < 6; ++b) {
            // Six blocks of a 150 Hz tone fill the delay lines before the settings change.
            FillTone(unit.Input(0), kN, b * kN, 150.0, 48000.0, 0.5);
            unit.Run();
        }
        UserSettings u;
        // The first pass moves one crossover and keeps the four bands; the second changes their
        // number.
        if (change == 0)
            u.afFreqBounds[1] = 1200.0f;
        else
            u.nBands = 3;
        ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
        double energy = 0;
        // Two silent blocks are run because the first still puts out the last tone block, held
        // back by the lag. Just the second shows what the filters kept.
        for (size_t b = 0; b < 2; ++b) {
            std::memset(unit.Input(0), 0, kN * sizeof(float));
            unit.Run();
        }
        for (size_t i = 0; i < kN; ++i)
            energy += double(unit.Output(0)[i]) * unit.Output(0)[i];
        // Kept delay lines ring on into silence; cleared ones give exact zeros.
        if (change == 0)
            EXPECT_GT(energy, 1e-9);
        else
            EXPECT_EQ(energy, 0.0);
    }
}

TEST(MBCompressor, ValidationOrder) {
    // One change to valid default settings, with the message it must log; a null text means the
    // settings stay valid.
    struct Case {
        void (*change)(UserSettings&);
        const char* text;
    };
    const Case cases[] = {
        {[](UserSettings& u) { u.nBands = 0; }, "Invalid number of bands"},
        {[](UserSettings& u) { u.nBands = 9; }, "Invalid number of bands"},
        {[](UserSettings& u) { u.aCompressor[3].fPreGain = 0; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.aCompressor[1].fAttack = NAN; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.aCompressor[2].fRatio = -1; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.aCompressor[0].fPostGain = NAN; }, "Invalid Compressor settings"},
        {[](UserSettings& u) { u.aCompressor[0].fReferencedB = NAN; },
         "Invalid Compressor settings"},
        {[](UserSettings& u) { u.aCompressor[4].fPreGain = 0; }, nullptr},  // unused band
        {[](UserSettings& u) {
             // Two faults at once: the bound is NaN and a release time is negative. The compressor
             // message must appear, which fixes the order of the checks.
             u.afFreqBounds[1] = NAN;
             u.aCompressor[3].fRelease = -1;
         },
         "Invalid Compressor settings"},
        {[](UserSettings& u) { u.afFreqBounds[1] = 172; }, "Invalid frequency bounds"},
        {[](UserSettings& u) { u.afFreqBounds[0] = 0; }, "Invalid frequency bounds"},
        {[](UserSettings& u) { u.afFreqBounds[2] = NAN; }, "Invalid frequency bounds"},
        {[](UserSettings& u) { u.afFreqBounds[2] = INFINITY; }, "Invalid frequency bounds"},
        {[](UserSettings& u) { u.afFreqBounds[3] = 5; }, nullptr},  // unused bound
        {[](UserSettings& u) { u.afFreqBounds[2] = 24000; }, nullptr},
    };
    for (const Case& c : cases) {
        UserSettings u;
        c.change(u);
        // A new catcher for each case, so a message from an earlier case cannot satisfy this one.
        CLogCatcher log;
        const EResult r = u.Validate(SBPPersistentSpecs{});
        if (c.text == nullptr) {
            EXPECT_EQ(r, eResult_NoError);
        } else {
            EXPECT_EQ(r, eResult_InvalidParameter) << c.text;
            EXPECT_TRUE(log.Saw(c.text)) << c.text;
        }
    }
}

TEST(MBCompressor, CrossoverAtHalfTheRateKeepsItsTaps) {
    CTestUnit unit;
    ASSERT_EQ(MakeUnit(unit, UserSettings{}), eResult_NoError);
    UserSettings u;
    u.nBands = 2;
    // Half of the 48000 Hz rate. Validation lets it through, but the filter design refuses it, so
    // the taps stay as they were while the band count still changes.
    u.afFreqBounds[0] = 24000.0f;
    CLogCatcher log;
    ASSERT_EQ(unit.SetUserSettings(&u, sizeof(u)), eResult_NoError);
    // The 2-band states are built from the taps in force (172 Hz from the defaults).
    const std::vector<float> h = Impulse(unit, 24);
    EXPECT_TRUE(log.Saw("BiQuad parameters out of supported range"));
    ExpectFlat(h);
}

TEST(MBCompressor, CompressesEachBandOnItsOwn) {
    // A loud low tone and a quieter high tone: the low band is pulled down, the high one raised.
    UserSettings u;
    u.nBands = 2;
    // The split lies between the two tones of 187.5 and 6000 Hz, giving each band one tone.
    u.afFreqBounds[0] = 1000.0f;
    for (auto& c : u.aCompressor) {
        c.fRatio = 0.0f;
        // Far below both tones, so both are compressed.
        c.fThresholddB = -60.0f;
        c.fAttack = c.fRelease = 0;
    }
    CTestUnit unit;
    ASSERT_EQ(MakeUnit(unit, u), eResult_NoError);
    std::vector<float> out;
    for (size_t b = 0; b < 40; ++b) {
        float* in = unit.Input(0);
        for (size_t i = 0; i < kN; ++i) {
            const double t = double(b * kN + i) / 48000.0;
            in[i] = float(0.5 * std::sin(2 * kTestPi * 187.5 * t) +
                          0.1 * std::sin(2 * kTestPi * 6000.0 * t));
        }
        unit.Run();
        out.insert(out.end(), unit.Output(0), unit.Output(0) + kN);
    }
    // The last 4096 samples, well after the start, hold 16 whole cycles of 187.5 Hz and 512 of
    // 6000 Hz, so neither tone leaks into the other's measurement.
    const std::vector<float> last(out.end() - 8 * kN, out.end());
    // A sine of amplitude A sums to A * N / 2 over N samples; with N = 8 * kN, dividing by 4 * kN
    // gives back A.
    const double low = 20 * std::log10(std::abs(MeasuredResponse(last, 187.5, 48000.0)) / (4 * kN));
    const double high =
        20 * std::log10(std::abs(MeasuredResponse(last, 6000.0, 48000.0)) / (4 * kN));
    // Ratio 0: both bands come out at the reference level, -21 dB mean power.
    EXPECT_NEAR(low, -21.0 + 3.01, 0.1);
    // The peak amplitude of a sine is 3.01 dB above its mean power, hence -17.99 dB for both. The
    // low tone went in at about -6 dB and the high one at -20 dB.
    EXPECT_NEAR(high, -21.0 + 3.01, 0.1);
}

}  // namespace mb_compressor_block_test
