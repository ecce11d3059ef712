// The short-time spectral frame, its two gain rules and the transforms under them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/enhance/CentreGain.h"
#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/MinimumTracker.h"
#include "driver/fx/engines/enhance/SpectralGain.h"
#include "driver/fx/engines/enhance/SpectralProcessor.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace spectral_processor_test {

using namespace enginetest;
using enginetest::kPi;

constexpr INT kN = 1024, kW = 512, kH = 256;

struct Processor {
    explicit Processor(INT kind, INT rate = 48000)
        : p(FxNew<CSpectralProcessor>(kind, rate, kN, kW, kH, kFullScale)) {}
    ~Processor() { FxDelete(p); }
    CSpectralProcessor* operator->() const { return p; }
    CSpectralProcessor* p;
};

// Runs whole hops of input through the processor (input2 for the two-input kind).
std::vector<float> RunHops(CSpectralProcessor* p, const std::vector<float>& in1,
                           const std::vector<float>* in2 = nullptr) {
    std::vector<float> out(in1.size());
    for (size_t h = 0; h + kH <= in1.size(); h += kH) {
        p->Process(out.data() + h, in1.data() + h, in2 != nullptr ? in2->data() + h : nullptr);
    }
    return out;
}

TEST(SpectralRoutinesTest, TransformsMatchTheDftAndInvert) {
    for (int n : {16, 64, 1024}) {
        CEngineRealFft fft(n);
        ASSERT_TRUE(fft.IsOk());
        std::vector<float> x = Noise(size_t(n), 1.0, 7);
        std::vector<float> re(static_cast<size_t>(n)), im(static_cast<size_t>(n / 2 + 1));
        fft.Forward(x.data(), re.data(), im.data());
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> ref = 0;
            for (int t = 0; t < n; ++t) {
                ref += double(x[t]) * std::polar(1.0, -2.0 * kPi * k * t / n);
            }
            EXPECT_NEAR(re[k], ref.real(), 1e-5 * n) << n << " bin " << k;
            EXPECT_NEAR(im[k], ref.imag(), 1e-5 * n) << n << " bin " << k;
        }
        fft.Inverse(re.data(), im.data(), re.data());
        for (int t = 0; t < n; ++t) {
            EXPECT_NEAR(re[t], x[t], 1e-5) << n << " sample " << t;
        }
    }
    for (int n : {0, 8, 1000, 16384}) {
        EXPECT_FALSE(CEngineRealFft(n).IsOk()) << n;
    }
}

// The in-place radix-2 transform with the positive exponent, its twiddles computed per
// butterfly in double: the reference the real transform is compared with.
void Radix2(std::vector<float>& re, std::vector<float>& im) {
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j |= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t h = 1; h < n; h <<= 1) {
        for (size_t k0 = 0; k0 < n; k0 += 2 * h) {
            for (size_t j = 0; j < h; ++j) {
                const float wr = float(std::cos(kPi * double(j) / double(h)));
                const float wi = float(std::sin(kPi * double(j) / double(h)));
                const size_t a = k0 + j, b = a + h;
                const float tr = wr * re[b] - wi * im[b];
                const float ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

TEST(SpectralRoutinesTest, RealTransformAgreesWithTheRadixTwoFormOnMusic) {
    // Windowed frames of the music-like signal at 16-bit scale through both forms: the spectra
    // agree to float precision relative to the frame's largest bin, and so do the signals
    // back from a weighted spectrum.
    const int n = 1024, w = 512;
    const Channels music = MusicLike(48000, 48000.0);
    std::vector<float> window(w);
    MakeSineWindow(window.data(), w / 2, w);
    CEngineRealFft fft(n);
    ASSERT_TRUE(fft.IsOk());
    double worstSpectrum = 0.0, worstSignal = 0.0;
    for (size_t at = 0; at + w <= music[0].size(); at += 4096) {
        std::vector<float> x(n, 0.0f);
        for (int i = 0; i < w; ++i) {
            x[size_t(i)] = music[0][at + size_t(i)] * window[size_t(i)];
        }
        std::vector<float> refRe = x, refIm(n, 0.0f);
        Radix2(refRe, refIm);  // conj of the forward transform
        std::vector<float> re(n), im(n / 2 + 1);
        fft.Forward(x.data(), re.data(), im.data());
        double peak = 0.0, diff = 0.0;
        for (int k = 0; k <= n / 2; ++k) {
            peak = std::max(peak, std::hypot(double(refRe[k]), double(refIm[k])));
            diff = std::max(diff, std::hypot(double(re[k]) - refRe[k], double(im[k]) + refIm[k]));
        }
        worstSpectrum = std::max(worstSpectrum, diff / peak);
        // A smooth gain across the bins, then back to time both ways.
        std::vector<float> gRe(n), gIm(n);
        for (int k = 0; k <= n / 2; ++k) {
            const float g = 0.5f + 0.5f * std::cos(float(k) * 0.01f);
            re[k] *= g;
            im[k] *= g;
            gRe[k] = refRe[k] * g;
            gIm[k] = -refIm[k] * g;
        }
        for (int k = n / 2 + 1; k < n; ++k) {
            gRe[k] = gRe[n - k];
            gIm[k] = -gIm[n - k];
        }
        std::vector<float> y(n);
        fft.Inverse(re.data(), im.data(), y.data());
        // With the parts exchanged the transform is the negative-exponent one, its output
        // reversed.
        Radix2(gIm, gRe);
        double level = 0.0, err = 0.0;
        for (int t = 0; t < n; ++t) {
            const double r = double(gRe[size_t((n - t) % n)]) / n;
            level = std::max(level, std::fabs(r));
            err = std::max(err, std::fabs(double(y[t]) - r));
        }
        worstSignal = std::max(worstSignal, err / level);
    }
    EXPECT_LT(worstSpectrum, 1e-6);
    EXPECT_LT(worstSignal, 1e-6);
    RecordProperty("worst_spectrum_difference", std::to_string(worstSpectrum));
    RecordProperty("worst_signal_difference", std::to_string(worstSignal));
    std::printf(
        "real transform against radix 2: largest difference %.3g (spectrum), %.3g "
        "(signal), relative to the frame's peak\n",
        worstSpectrum, worstSignal);
}

TEST(SpectralRoutinesTest, SineWindowSquaresOfOverlappingHopsSumToOne) {
    struct Case {
        INT rise, length;
    };
    for (Case c : {Case{256, 512}, Case{3, 10}, Case{64, 128}}) {
        std::vector<float> w(size_t(c.length));
        MakeSineWindow(w.data(), c.rise, c.length);
        EXPECT_FLOAT_EQ(w[size_t(c.rise - 1)], 1.0f);
        EXPECT_FLOAT_EQ(w[size_t(c.length - 1)], 0.0f);
        for (INT k = c.rise; k < c.length - c.rise; ++k) {
            EXPECT_EQ(w[size_t(k)], 1.0f);
        }
        if (c.length == 2 * c.rise) {
            for (INT k = 0; k < c.rise; ++k) {
                const float a = w[size_t(k)], b = w[size_t(k + c.rise)];
                EXPECT_NEAR(a * a + b * b, 1.0f, 1e-6f) << k;
            }
        }
    }
}

TEST(SpectralProcessorTest, UnitGainsReconstructTheInputOneOverlapLate) {
    for (INT kind : {CSpectralProcessor::kOneInput, CSpectralProcessor::kTwoInputs}) {
        Processor p(kind);
        ASSERT_TRUE(p->IsOk());
        EXPECT_EQ(p->Latency(), 256);
        p->GainRule()->SetGainFloor(1.0f);  // every gain is then exactly 1
        std::vector<float> in = Noise(kH * 60, 10000.0, 3);
        for (size_t i = kH * 40; i < in.size(); ++i) {
            in[i] = 5000.0f;  // a constant comes through as itself too
        }
        std::vector<float> other = Noise(in.size(), 3000.0, 4);
        const std::vector<float> out = RunHops(p.p, in, &other);
        // Float transforms of 1024 points: errors of a few 1e-5 of full scale at most. The
        // centre extractor's low band averages its gains over time, so it is judged once they
        // have settled at 1.
        const size_t from = kind == CSpectralProcessor::kOneInput ? 0 : kH * 30;
        double worst = 0.0, sq = 0.0;
        for (size_t i = from; i < out.size(); ++i) {
            const double e = out[i] - (i < 256 ? 0.0f : in[i - 256]);
            worst = std::max(worst, std::fabs(e));
            sq += e * e;
        }
        EXPECT_LT(worst, 1.0) << "kind " << kind;
        EXPECT_LT(std::sqrt(sq / double(out.size() - from)), 0.1) << "kind " << kind;
    }
}

TEST(SpectralProcessorTest, SuppressionFloorIsAtLeastSixDb) {
    Processor p(CSpectralProcessor::kOneInput);
    EXPECT_NEAR(p->Suppression(), std::pow(10.0, -1.5), 1e-6);  // -30 dB after construction
    for (float dB : {-5.0f, 0.0f, 1.0f, 6.0f}) {
        p->SetSuppression(dB);
        EXPECT_NEAR(p->GainRule()->GainFloor(), 0.50118723f, 1e-6f) << dB;
    }
    p->SetSuppression(20.0f);
    EXPECT_NEAR(p->GainRule()->GainFloor(), 0.1f, 1e-6f);
    p->SetSuppression(60.0f);  // below the rule's own floor of 0.01
    EXPECT_FLOAT_EQ(p->GainRule()->GainFloor(), 0.01f);
}

TEST(SpectralProcessorTest, SilenceClampsTheSnrsAndHoldsTheAnalysedBandAtTheFloor) {
    Processor p(CSpectralProcessor::kOneInput);
    const std::vector<float> out = RunHops(p.p, std::vector<float>(kH * 50, 0.0f));
    const CSpectralGain* rule = p->GainRule();
    ASSERT_EQ(rule->StartBin(), 2);
    ASSERT_EQ(rule->EndBin(), 171);  // 8000 Hz
    const float floor = rule->GainFloor();
    for (INT k = 0; k < rule->Bins(); ++k) {
        if (k < rule->EndBin()) {
            EXPECT_FLOAT_EQ(rule->Gains()[k], floor) << k;
        } else {
            EXPECT_FLOAT_EQ(rule->Gains()[k], 1.0f) << k;  // above 8000 Hz: untouched
        }
    }
    for (INT k = rule->StartBin(); k < rule->EndBin(); ++k) {
        EXPECT_FLOAT_EQ(rule->PosteriorSnr()[k], 0.01f) << k;
        EXPECT_FLOAT_EQ(rule->PriorSnr()[k], 0.01f) << k;
    }
    for (float v : out) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(SpectralProcessorTest, NoiseSuppressorPullsStationaryNoiseDownAndLetsATonePass) {
    const double rate = 48000;
    Processor p(CSpectralProcessor::kOneInput);
    p->SetSuppression(20.0f);
    // Four seconds of stationary noise between 500 and 7000 Hz (random-phase partials), then a
    // loud 1 kHz tone over the same noise.
    const size_t n = kH * 750, tone = kH * 550;
    std::vector<float> in(n, 0.0f);
    Lcg g(11);
    for (int k = 0; k < 200; ++k) {
        const double hz = 500.0 + 6500.0 * (k + 0.5) / 200.0 + 7.0 * g.Next();
        const std::vector<float> partial = Sine(n, hz, rate, 100.0, kPi * g.Next());
        for (size_t i = 0; i < n; ++i) {
            in[i] += partial[i];
        }
    }
    const std::vector<float> sine = Sine(n, 1000.0, rate, 8000.0);
    for (size_t i = tone; i < n; ++i) {
        in[i] += sine[i];
    }
    const std::vector<float> out = RunHops(p.p, in);
    // Settled noise: at least 10 dB down (the floor is 20 dB).
    const size_t from = kH * 400, len = kH * 100;
    EXPECT_LT(Rms(out, from + 256, len), 0.316 * Rms(in, from, len));
    // The tone keeps its level once the gain has opened.
    const double tin = ToneAmplitude(in, n - kH * 40, kH * 32, 1000.0, rate);
    const double tout = ToneAmplitude(out, n - kH * 40 + 256, kH * 32, 1000.0, rate);
    EXPECT_NEAR(tout / tin, 1.0, 0.1);
}

TEST(SpectralProcessorTest, CentreExtractorPassesTheCentreAndHoldsTheSidesAtTheFloor) {
    const double rate = 48000;
    const size_t n = kH * 200;
    const std::vector<float> sum = Noise(n, 8000.0, 5);
    const std::vector<float> zero(n, 0.0f);
    {
        Processor p(CSpectralProcessor::kTwoInputs);
        RunHops(p.p, sum, &zero);  // identical left and right: the difference is silent
        const CSpectralGain* rule = p->GainRule();
        ASSERT_EQ(rule->EndBin(), 73);  // 3400 Hz
        for (INT k = rule->StartBin(); k < rule->EndBin(); ++k) {
            EXPECT_GT(rule->Gains()[k], 0.9f) << k;
        }
        for (INT k = rule->EndBin(); k < rule->Bins(); ++k) {
            EXPECT_FLOAT_EQ(rule->Gains()[k], rule->GainFloor()) << k;
        }
        EXPECT_FLOAT_EQ(rule->GainFloor(), 0.1f);  // the extractor's 20 dB
    }
    {
        Processor p(CSpectralProcessor::kTwoInputs);
        const std::vector<float> out = RunHops(p.p, zero, &sum);  // a pure difference signal
        for (INT k = 0; k < p->GainRule()->Bins(); ++k) {
            EXPECT_FLOAT_EQ(p->GainRule()->Gains()[k], 0.1f) << k;
        }
        EXPECT_EQ(Rms(out, 0, n), 0.0);
    }
    (void)rate;
}

TEST(SpectralProcessorTest, BandEdgesAndSubWindowsFollowTheRate) {
    struct Case {
        INT rate, bin3400, bin8000, bin500, framesPerSub;
    };
    for (Case c : {Case{48000, 73, 171, 11, 36}, Case{44100, 79, 186, 12, 33}}) {
        CSpectralGain* one = FxNew<CSpectralGain>(FALSE, kN, kH, c.rate, kFullScale);
        CCentreGain* centre = FxNew<CCentreGain>(kN, kH, c.rate, kFullScale);
        CMinimumTracker* tracker = FxNew<CMinimumTracker>(c.bin8000, 2, kH, c.rate, kFullScale);
        ASSERT_TRUE(one->IsOk() && centre->IsOk() && tracker->IsOk());
        EXPECT_EQ(one->EndBin(), c.bin8000) << c.rate;
        EXPECT_EQ(centre->EndBin(), c.bin3400) << c.rate;
        EXPECT_EQ(centre->Bin500(), c.bin500) << c.rate;
        EXPECT_EQ(tracker->FramesPerSubWindow(), c.framesPerSub) << c.rate;
        FxDelete(one);
        FxDelete(centre);
        FxDelete(tracker);
    }
}

TEST(SpectralProcessorTest, MinimumTrackerFollowsTheNoiseFloorDown) {
    // A loud stretch, then a quiet one: the minimum follows the quiet level within the
    // eight sub-windows (about 1.5 s) and the ratio of the quiet noise settles near 1.
    const INT bins = 20;
    CMinimumTracker* t = FxNew<CMinimumTracker>(bins, 2, kH, 48000, kFullScale);
    ASSERT_TRUE(t->IsOk());
    Lcg g(9);
    std::vector<float> power(bins);
    for (int frame = 0; frame < 600; ++frame) {
        const float level = frame < 200 ? 1e9f : 1e7f;
        for (auto& v : power) {
            v = level * (1.0f + 0.5f * g.Next());
        }
        t->Track(power.data());
    }
    for (INT k = 2; k < bins; ++k) {
        EXPECT_GT(t->Minimum()[k], 1e6f) << k;
        EXPECT_LT(t->Minimum()[k], 1.2e7f) << k;
        EXPECT_LT(t->Ratio()[k], 3.0f) << k;
    }
    FxDelete(t);
}

}  // namespace spectral_processor_test
