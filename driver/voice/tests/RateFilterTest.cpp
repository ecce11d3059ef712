#include <algorithm>
#include <cmath>
#include <cstdint>
#include <complex>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "driver/voice/dsp/RateFilter.h"
#include "VoiceTestSupport.h"
#include "driver/voice/tests/EchoTestSignals.h"

using voicetest::Db;
using voicetest::Tone;
using voicetest::ToneAmplitude;

namespace {

double ResponseDb(double freq) {
    std::complex<double> h = 0.0;
    for (int k = 0; k < kRateFilterTaps; ++k) {
        h += double(kRateFilter71[k]) * std::polar(1.0, -2.0 * M_PI * freq / 48000.0 * k);
    }
    return Db(std::abs(h));
}

std::vector<float> Decimate(const std::vector<float>& x) {
    RateFilterHistory h;
    h.Reset();
    std::vector<float> y(x.size() / 3);
    Decimate3(h, x.data(), y.data(), int(3 * y.size()));
    return y;
}

TEST(RateFilter, TapsAreTheWindowedSinc) {
    const float first[] = {-0.00028913966f, -0.00041201722f, 0.0f, 0.00073381444f, 0.0009383466f};
    const float centre[] = {0.13682997f, 0.27516222f, 0.33333334f, 0.27516222f, 0.13682997f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(kRateFilter71[i], first[i], 1e-10);
        EXPECT_NEAR(kRateFilter71[33 + i], centre[i], 1e-7);
    }
    for (int i = 0; i < kRateFilterTaps; ++i) {
        EXPECT_EQ(kRateFilter71[i], kRateFilter71[kRateFilterTaps - 1 - i]) << i;
        if (i != 35 && (i - 35) % 3 == 0) {
            EXPECT_EQ(kRateFilter71[i], 0.0f) << i;
        }
    }
}

TEST(RateFilter, PassBandIsFlatAndStopBandRejectsAliases) {
    for (double f = 0.0; f <= 6000.0; f += 250.0) {
        EXPECT_NEAR(ResponseDb(f), 0.0, 0.05) << f << " Hz";
    }
    EXPECT_NEAR(ResponseDb(8000.0), -6.0, 0.5);  // the cut-off: a third of the band
    for (double f = 10000.0; f <= 24000.0; f += 50.0) {
        EXPECT_LT(ResponseDb(f), -60.0) << f << " Hz";
    }
}

TEST(RateFilter, DecimatesAToneByThree) {
    // 1 kHz at 48000 Hz becomes 1 kHz at 16000 Hz, 35 input samples late (the filter's centre),
    // which with the groups ending on the third sample is 11 samples at 16000 Hz.
    const double amplitude = 10000.0;
    const auto x = Tone(1000.0, 48000.0, amplitude, 48000);
    const auto y = Decimate(x);
    const auto expected =
        Tone(1000.0, 16000.0, amplitude, y.size(), -2.0 * M_PI * 1000.0 * 11.0 / 16000.0);
    double worst = 0.0;
    for (size_t i = 100; i < y.size(); ++i) {
        worst = std::max(worst, std::fabs(double(y[i]) - expected[i]));
    }
    EXPECT_LT(worst / amplitude, 2e-4);

    // A 20 kHz tone would alias to 4 kHz; the filter removes it.
    const auto high = Decimate(Tone(20000.0, 48000.0, amplitude, 48000));
    EXPECT_LT(Db(ToneAmplitude(high.data() + 100, high.size() - 100, 4000.0, 16000.0) / amplitude),
              -60.0);
}

TEST(RateFilter, RoundTripThroughSixteenKilohertz) {
    // 48 -> 16 -> 48 kHz gives the tone back 68 samples late (35 + 35, less the two samples by
    // which each decimation group leads), within the filter's ripple.
    const double amplitude = 10000.0;
    const auto x = Tone(1000.0, 48000.0, amplitude, 48000);
    const auto y = Decimate(x);
    RateFilterHistory h;
    h.Reset();
    std::vector<float> z(3 * y.size());
    EXPECT_EQ(Interpolate3(h, y.data(), z.data(), int(y.size())), int(z.size()));
    double worst = 0.0;
    for (size_t i = 300; i < z.size(); ++i) {
        worst = std::max(worst, std::fabs(double(z[i]) - x[i - 68]));
    }
    EXPECT_LT(worst / amplitude, 2e-3);
}

// The filter over a 256-sample ring, every tap in order (the zero ones too): the form the
// decimator and the interpolator reproduce bit for bit.
struct RingFilter {
    float ring[256] = {};
    uint8_t pos = 0;
    int Decimate(const float* in, float* out, int count) {
        int made = 0;
        for (int i = 0; i < count; i += 3) {
            for (int j = i; j < i + 3 && j < count; ++j) {
                ring[++pos] = in[j];
            }
            float y = 0.0f;
            uint8_t p = pos;
            for (int k = 0; k < kRateFilterTaps; ++k) {
                y += kRateFilter71[k] * ring[p--];
            }
            out[made++] = y;
        }
        return made;
    }
    void Interpolate(const float* in, float* out, int count) {
        for (int i = 0; i < count; ++i) {
            ring[++pos] = in[i];
            for (int j = 0; j < 3; ++j) {
                float y = 0.0f;
                uint8_t p = pos;
                for (int k = 0; k < kRateFilterTaps / 3; ++k) {
                    y += kRateFilter71[3 * k + j] * ring[p--];
                }
                out[3 * i + j] = 3.0f * y;
            }
        }
    }
};

TEST(RateFilter, SkippingTheZeroTapsChangesNoBitOnSpeech) {
    // The announcements through both directions in calls of many lengths (partial groups, and
    // calls longer than one pass of the filters).
    const std::vector<float> speech = echotest::FarEndSpeech48k(3.0);
    ASSERT_FALSE(speech.empty()) << "announcements missing in " << echotest::kAnnouncementFolder;
    const int steps[] = {1, 2, 3, 4, 5, 29, 64, 190, 191, 192, 193, 480, 1000};
    RateFilterHistory down, up;
    down.Reset();
    up.Reset();
    RingFilter refDown, refUp;
    std::vector<float> y(2000), yr(2000), z(6000), zr(6000);
    size_t at = 0;
    for (size_t call = 0; at < speech.size(); ++call) {
        const int c = int(std::min<size_t>(size_t(steps[call % 13]), speech.size() - at));
        const int made = Decimate3(down, speech.data() + at, y.data(), c);
        ASSERT_EQ(made, refDown.Decimate(speech.data() + at, yr.data(), c));
        ASSERT_EQ(std::vector<float>(y.begin(), y.begin() + made),
                  std::vector<float>(yr.begin(), yr.begin() + made))
            << "decimator, call " << call;
        ASSERT_EQ(Interpolate3(up, y.data(), z.data(), made), 3 * made);
        refUp.Interpolate(y.data(), zr.data(), made);
        ASSERT_EQ(std::vector<float>(z.begin(), z.begin() + 3 * made),
                  std::vector<float>(zr.begin(), zr.begin() + 3 * made))
            << "interpolator, call " << call;
        at += size_t(c);
    }
}

TEST(RateFilter, HistoryCarriesAcrossCalls) {
    const auto x = Tone(700.0, 48000.0, 8000.0, 3 * 700);
    const auto whole = Decimate(x);
    RateFilterHistory h;
    h.Reset();
    std::vector<float> pieces(whole.size());
    int done = 0;
    for (int step : {3, 300, 27, 600, 1170}) {
        done += Decimate3(h, x.data() + 3 * done, pieces.data() + done, step);
    }
    ASSERT_EQ(done, int(whole.size()));
    EXPECT_EQ(pieces, whole);
}

TEST(RateFilter, HistoryOnlyPassLeavesTheDecimatorsHistory) {
    // Calls shorter and longer than the history, partial groups among them; the decimator that
    // kept only its history then makes the same outputs as the one that ran throughout.
    const auto x = Tone(900.0, 48000.0, 8000.0, 4000);
    RateFilterHistory full, kept;
    full.Reset();
    kept.Reset();
    std::vector<float> y(2000), yk(2000);
    size_t at = 0;
    for (int step : {1, 2, 69, 70, 71, 5, 300, 3, 193, 40}) {
        Decimate3(full, x.data() + at, y.data(), step);
        Decimate3History(kept, x.data() + at, step);
        ASSERT_EQ(std::vector<float>(full.Last, std::end(full.Last)),
                  std::vector<float>(kept.Last, std::end(kept.Last)))
            << "after " << step;
        at += size_t(step);
    }
    const int made = Decimate3(full, x.data() + at, y.data(), 600);
    ASSERT_EQ(Decimate3(kept, x.data() + at, yk.data(), 600), made);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + made),
              std::vector<float>(yk.begin(), yk.begin() + made));
}

}  // namespace
