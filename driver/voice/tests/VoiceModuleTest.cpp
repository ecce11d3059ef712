/*
 * Checks how a voice module cuts a sample stream into blocks and how the IIR filter class
 * responds. The module tests run a pass-through module, so a difference between input and output
 * comes from the framing, the half-rate path or the pre-filter around it. The filter tests use
 * steady-state gains, a separate reference computation and short impulses worked by hand. Pool
 * failures are armed by a global call that outlasts the failing object, so a test that arms one
 * clears it before it goes on.
 */
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "driver/voice/dsp/IirFilter.h"
#include "driver/voice/dsp/VoiceModule.h"
#include "driver/voice/dsp/VoicePool.h"
#include "VoiceTestSupport.h"

using voicetest::Db;
using voicetest::Tone;
using voicetest::ToneAmplitude;

namespace {

// Copies its first input to the output and counts its blocks.
class CIdentityModule : public CVoiceModule {
public:
    // The rate of 16000 Hz, the 32 ms window, the 16 ms frame and the full scale of 32768 are
    // fixed; the tests vary only the rate halving and the channel count.
    CIdentityModule(CVoiceToolbox& tools, int halfRate, int channels = 1)
        : CVoiceModule(tools, 16000, channels, 32.0f, 16.0f, halfRate, 32768.0f) {}

    // The base class calls this once per completed frame. The loop must use the block length, not
    // the frame length, because at half rate a block has 128 samples while the frame has 256.
    void ProcessBlock(float* output, float* in0, float* in1, float* in2) override {
        ++blocks;
        for (int i = 0; i < GetBlockLength(); ++i) {
            output[i] = in0[i];
        }
    }
    int blocks = 0;
};

// At 16000 Hz, 32 ms are 512 samples and 16 ms are 256, and a real spectrum of 512 points has 512
// / 2 + 1 = 257 bins.
TEST(VoiceModule, GeometryAtFullAndHalfRate) {
    CVoiceToolbox tools;
    CIdentityModule full(tools, 0);
    ASSERT_TRUE(full.IsReady());
    EXPECT_EQ(full.GetFrameLength(), 256);
    EXPECT_EQ(full.GetBlockLength(), 256);
    EXPECT_EQ(full.GetWindowLength(), 512);
    EXPECT_EQ(full.GetBinCount(), 257);
    EXPECT_EQ(full.GetOverlap(), 256);

    // The frame is counted at the caller's rate and stays 256. Block and window are counted at the
    // working rate of 8000 Hz, so they halve to 128 and 256, which leaves 256 / 2 + 1 = 129 bins.
    CIdentityModule half(tools, 1);
    ASSERT_TRUE(half.IsReady());
    EXPECT_EQ(half.GetWorkingRate(), 8000);
    EXPECT_EQ(half.GetFrameLength(), 256);
    EXPECT_EQ(half.GetBlockLength(), 128);
    EXPECT_EQ(half.GetWindowLength(), 256);
    EXPECT_EQ(half.GetBinCount(), 129);
}

TEST(VoiceModule, FramesOfTwoHundredFiftySixOneFrameLate) {
    CVoiceToolbox tools;
    CIdentityModule m(tools, 0);
    // With the pre-filter on, the samples would change and the exact comparison at the end could
    // not hold.
    m.SetPreFilter(0);
    // Fewer samples than a frame only collect; the frame's end completes it.
    std::vector<float> in(256 * 9);
    // The ramp repeats after 1000 samples, which is not a multiple of 256, so a repeated or
    // misplaced frame shows up as a mismatch.
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = float(i % 1000) - 500.0f;
    }
    // The fill of -1 proves that the 256 leading zeros are really written by Process and not just
    // left over.
    std::vector<float> out(in.size(), -1.0f);
    EXPECT_EQ(m.Process(100, out.data(), in.data(), nullptr, nullptr), 0);
    EXPECT_EQ(m.blocks, 0);
    EXPECT_EQ(m.Process(156, out.data() + 100, in.data() + 100, nullptr, nullptr), 1);
    EXPECT_EQ(m.Process(256, out.data() + 256, in.data() + 256, nullptr, nullptr), 1);
    // Any split of the rest gives the same stream, one frame late.
    std::mt19937 rng(7);
    // The 512 samples so far made two frames; the other 1792 make seven more, whatever the split.
    // Pieces run from 1 to 700 samples, so one call may complete no frame or several.
    size_t done = 512;
    int frames = 2;
    while (done < in.size()) {
        const size_t n = std::min<size_t>(in.size() - done, 1 + rng() % 700);
        frames += m.Process(int(n), out.data() + done, in.data() + done, nullptr, nullptr);
        done += n;
    }
    EXPECT_EQ(frames, 9);
    EXPECT_EQ(m.blocks, 9);
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(out[i], i < 256 ? 0.0f : in[i - 256]) << i;
    }
}

TEST(VoiceModule, OutputMayBeAnInput) {
    CVoiceToolbox tools;
    CIdentityModule m(tools, 0);
    m.SetPreFilter(0);
    // 600 samples complete two frames and leave 88 over, so the test also covers a call that ends
    // inside a frame. Each input sample must be taken before the delayed output overwrites it:
    // buf[256] ends as 1, the old buf[0].
    std::vector<float> buf(600);
    for (size_t i = 0; i < buf.size(); ++i) {
        buf[i] = float(i + 1);
    }
    m.Process(600, buf.data(), buf.data(), nullptr, nullptr);
    for (size_t i = 256; i < 600; ++i) {
        ASSERT_EQ(buf[i], float(i - 256 + 1));
    }
}

TEST(VoiceModule, HalfRatePathKeepsSpeechBandAndDropsTheTop) {
    // Blocks of 128 samples at 8000 Hz; the half-band filters keep 1 kHz, the factor 2.0 restores
    // the level of the zero-stuffed signal, and 6 kHz is gone.
    CVoiceToolbox tools;
    for (double f : {1000.0, 6000.0}) {
        CIdentityModule m(tools, 1);
        m.SetPreFilter(0);
        // One second is 62.5 frames of 256 samples, hence 62 blocks. The gain is taken from sample
        // 4000 on, after the filters have settled, over 8000 samples, which hold whole periods of
        // both tones.
        auto x = Tone(f, 16000.0, 10000.0, 16000);
        std::vector<float> y(x.size());
        m.Process(int(x.size()), y.data(), x.data(), nullptr, nullptr);
        EXPECT_EQ(m.blocks, 62);
        const double gain = ToneAmplitude(y.data() + 4000, 8000, f, 16000.0) / 10000.0;
        if (f == 1000.0) {
            EXPECT_NEAR(Db(gain), 0.0, 1.2);
        } else {
            EXPECT_LT(Db(gain), -70.0);
        }
    }
}

// SetPreFilter is not called here, so the filter must be on by default. The second half of the two
// seconds is measured, past the settling; -39 dB leaves an amplitude of about 112 out of 10000.
TEST(VoiceModule, PreFilterRemovesHumOnEveryChannel) {
    CVoiceToolbox tools;
    CIdentityModule m(tools, 0, 2);
    auto x = Tone(50.0, 16000.0, 10000.0, 32000);
    std::vector<float> y(x.size());
    m.Process(int(x.size()), y.data(), x.data(), x.data(), nullptr);
    EXPECT_LT(Db(ToneAmplitude(y.data() + 16000, 16000, 50.0, 16000.0) / 10000.0), -39.0);
}

TEST(VoiceModule, NotReadyWhenAnyAllocationFails) {
    CVoiceToolbox tools;
    // Each pass lets skip allocations succeed and fails the next one. With skip = 12 all twelve
    // succeed and the module is ready, which also pins the count.
    for (ULONG skip = 0; skip < 13; ++skip) {
        HxPoolFailTag(kVoiceTagFrame, skip, 1);
        CIdentityModule m(tools, 1, 2);
        // Cleared right after construction, because at skip = 12 the failure is still pending and
        // would hit a later allocation.
        HxPoolFailNone();
        // A half-rate two-channel module makes 12 allocations of this tag.
        EXPECT_EQ(m.IsReady(), skip >= 12) << skip;
        // 512 samples are two frames, so a ready module returns 2 and one that is not ready
        // returns 0 without processing.
        std::vector<float> x(512, 1.0f);
        std::vector<float> y(512, 7.0f);
        EXPECT_EQ(m.Process(512, y.data(), x.data(), x.data(), nullptr), m.IsReady() ? 2 : 0);
    }
    // Channel counts outside the supported range must leave the module not ready even though no
    // allocation fails.
    for (int channels : {0, 4}) {
        CIdentityModule m(tools, 0, channels);
        EXPECT_FALSE(m.IsReady());
    }
}

// Steady-state gain of a filter at one frequency.
double FilterGainDb(int rate, int kind, double freq) {
    voice_dsp::CIirFilter f;
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(f.Make(rate, kind));
    // Two seconds are filtered and the last one is measured, so the start-up transient is left out
    // and a frequency in whole hertz completes whole periods.
    auto x = Tone(freq, rate, 1000.0, size_t(rate) * 2);
    f.Filter(x.data(), int(x.size()), nullptr);
    return Db(ToneAmplitude(x.data() + rate, size_t(rate), freq, rate) / 1000.0);
}

TEST(IirFilter, CoefficientSetsHaveTheirResponses) {
    struct Case {
        int rate;
        int kind;
        double freq;
        double lo;
        double hi;
    } cases[] = {
        {16000, voice_dsp::CIirFilter::kHighPass, 50.0, -200.0, -39.0},
        {16000, voice_dsp::CIirFilter::kHighPass, 100.0, -4.6, -4.0},
        {16000, voice_dsp::CIirFilter::kHighPass, 150.0, -0.6, -0.3},
        {16000, voice_dsp::CIirFilter::kHighPass, 1000.0, -0.2, 0.2},
        {8000, voice_dsp::CIirFilter::kHighPass, 50.0, -200.0, -39.0},
        {8000, voice_dsp::CIirFilter::kHighPass, 100.0, -4.6, -4.0},
        {8000, voice_dsp::CIirFilter::kHighPass, 2000.0, -0.2, 0.2},
        {16000, voice_dsp::CIirFilter::kHalfBand, 1000.0, -0.7, 1.2},
        {16000, voice_dsp::CIirFilter::kHalfBand, 3400.0, -0.7, 1.2},
        {16000, voice_dsp::CIirFilter::kHalfBand, 4000.0, -31.0, -27.0},
        {16000, voice_dsp::CIirFilter::kHalfBand, 5000.0, -300.0, -77.0},
        {16000, voice_dsp::CIirFilter::kHalfBand, 7000.0, -300.0, -77.0},
    };
    // The low limit matters in the stop band too: an output of pure zeros gives minus infinity
    // decibels and fails it, so a dead filter does not pass as a good one.
    for (const Case& c : cases) {
        const double g = FilterGainDb(c.rate, c.kind, c.freq);
        EXPECT_GE(g, c.lo) << c.rate << " kind " << c.kind << " " << c.freq << " Hz";
        EXPECT_LE(g, c.hi) << c.rate << " kind " << c.kind << " " << c.freq << " Hz";
    }
}

TEST(IirFilter, RegisterFormIsTheRingFormExactly) {
    // Sets of the lengths the modules use (with both sides) over calls of uneven length, in
    // place and not, against the difference equation in double over rings, sample by sample.
    for (int n : {3, 4, 6, 7, 9, 10, 11}) {
        std::vector<float> b(static_cast<size_t>(n)), a(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            b[size_t(j)] = 0.2f / float(j + 1);
            // a[0] is 1 and the rest alternate in sign and shrink: -0.22, 0.121 and so on.
            a[size_t(j)] = j == 0 ? 1.0f : 0.4f * std::pow(-0.55f, float(j));
        }
        const auto x = Tone(700.0, 16000.0, 3000.0, 2000);
        std::vector<float> rx(static_cast<size_t>(n), 0.0f), ry(rx), want(x.size());
        int px = 0, py = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            // The index steps backwards, so slot px + j holds the sample from j steps ago. For n =
            // 3, px runs 2, 1, 0, 2.
            px = (px + n - 1) % n;
            rx[size_t(px)] = x[i];
            double v = 0.0;
            for (int j = 0; j < n; ++j) {
                v += double(b[size_t(j)]) * rx[size_t((px + j) % n)];
            }
            py = (py + n - 1) % n;
            for (int j = 1; j < n; ++j) {
                v -= double(a[size_t(j)]) * ry[size_t((py + j) % n)];
            }
            // The output is rounded to float before it is fed back. The filter has to round at the
            // same point, or the exact comparison below would drift apart.
            ry[size_t(py)] = float(v);
            want[i] = float(v);
        }
        voice_dsp::CIirFilter copy, inPlace;
        ASSERT_TRUE(copy.Init(b.data(), n, a.data(), n));
        ASSERT_TRUE(inPlace.Init(b.data(), n, a.data(), n));
        std::vector<float> in(x.begin(), x.end()), out(x.size()), same(x.begin(), x.end());
        size_t at = 0;
        // The lengths add up to 2000. Calls of 1 and 2 samples are shorter than every filter here,
        // so history must reach back over several calls.
        for (int len : {1, 2, 5, 160, 333, 1, 499, 999}) {
            copy.Filter(in.data() + at, len, out.data() + at);
            inPlace.Filter(same.data() + at, len, nullptr);
            at += size_t(len);
        }
        EXPECT_EQ(out, want) << n;
        EXPECT_EQ(same, want) << n;
    }
}

TEST(IirFilter, StateCarriesAcrossCallsAndMissingSidesAreSkipped) {
    voice_dsp::CIirFilter whole;
    voice_dsp::CIirFilter pieces;
    ASSERT_TRUE(whole.Make(16000, voice_dsp::CIirFilter::kHalfBand));
    ASSERT_TRUE(pieces.Make(16000, voice_dsp::CIirFilter::kHalfBand));
    auto x = Tone(440.0, 16000.0, 1000.0, 1000);
    std::vector<float> a(x.size());
    std::vector<float> b(x.size());
    whole.Filter(x.data(), 1000, a.data());
    // Three samples and then 997 must equal one call of 1000, which holds only if the state
    // survives between calls.
    pieces.Filter(x.data(), 3, b.data());
    pieces.Filter(x.data() + 3, 997, b.data() + 3);
    EXPECT_EQ(a, b);

    // Feedback only: y[n] = x[n] - a1 y[n-1]; feed-forward only: an FIR.
    const float a1[] = {1.0f, -0.5f};
    const float b2[] = {0.5f, 0.5f};
    voice_dsp::CIirFilter recursive;
    voice_dsp::CIirFilter fir;
    // With no feed-forward side the input enters with a gain of 1. Since a1 is -0.5, each output
    // adds half the previous one: 1, 0.5, 0.25, 0.125.
    ASSERT_TRUE(recursive.Init(nullptr, 0, a1, 2));
    ASSERT_TRUE(fir.Init(b2, 2, nullptr, 1));
    float impulse[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float r[4];
    float f[4];
    recursive.Filter(impulse, 4, r);
    fir.Filter(impulse, 4, f);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
}

TEST(IirFilter, FailedAllocationIsNotOk) {
    // The first allocation succeeds and the second fails, so the filter is caught half built.
    HxPoolFailTag(kVoiceTagIir, 1, 1);
    voice_dsp::CIirFilter f;
    EXPECT_FALSE(f.Make(16000, voice_dsp::CIirFilter::kHighPass));
    EXPECT_FALSE(f.IsOk());
    HxPoolFailNone();
    float x[8] = {1.0f};
    f.Filter(x, 8, nullptr);  // harmless: nothing left to filter with
    EXPECT_EQ(x[0], 1.0f);
}

}  // namespace
