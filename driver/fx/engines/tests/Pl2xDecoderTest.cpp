/*
 * Checks a matrix decoder that turns a stereo pair into up to eight channels, from its settings
 * and steering maths to its delays and filter coefficients. Most tests drive it through a rig that
 * copies the input, decodes one block and appends the outputs to a recording, which is then
 * searched for energy or arrival times. Settings made between blocks show in the decoded state
 * after the next block, so tests run a silent block before reading it. Steering and look-ahead
 * persist across blocks, which is why many checks skip a settling time or clear the recording
 * first.
 */
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/engines/decoders/Pl2xDecoder.h"
#include "driver/fx/engines/decoders/Pl2xTables.h"

namespace pl2x_decoder_test {

constexpr double kPi = 3.14159265358979323846;

// One decoder with its eight output channels (node order) and a block runner.
struct Rig {
    // params comes before decoder in the struct because decoder is given its address and has to be
    // destroyed first. EXPECT is used here since a fatal assertion returns from its function,
    // which a constructor does not permit. A rate of 96000 gives 256 frames, 44100 gives 128.
    explicit Rig(ULONG config = CPl2xDecoder::kConfigSeven, ULONG rate = 48000, ULONG chain = 8,
                 ULONG multichannel = 0)
        : params(nullptr), decoder(&params, chain), rate(rate) {
        EXPECT_EQ(decoder.Setup(config, multichannel, rate), 1);
        frames = rate > 48000 ? rate / 48000 * 128 : 128;
        out.assign(8, std::vector<float>(frames, 0.0f));
        in.assign(2, std::vector<float>(frames, 0.0f));
    }
    // Runs one block of the given input; appends every output channel to `rec`.
    void Block(const std::vector<float>& l, const std::vector<float>& r, ULONG mc = 0) {
        in[0] = l;
        in[1] = r;
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[8];
        for (int c = 0; c < 8; ++c) {
            outs[c] = out[size_t(c)].data();
        }
        // A failed ASSERT leaves only this helper; the calling test goes on with a shorter
        // recording.
        ASSERT_EQ(decoder.Process(ins, outs, frames, mc), 1);
        rec.resize(8);
        for (int c = 0; c < 8; ++c) {
            rec[size_t(c)].insert(rec[size_t(c)].end(), out[size_t(c)].begin(),
                                  out[size_t(c)].end());
        }
    }
    // Zero blocks push held signal out of the delays and let new settings take effect.
    void Silence(int blocks) {
        const std::vector<float> z(frames, 0.0f);
        for (int b = 0; b < blocks; ++b) {
            Block(z, z);
        }
    }
    // Energy of output channel c over the recorded frames from `from` on.
    double Energy(int c, size_t from = 0) const {
        double e = 0.0;
        for (size_t i = from; i < rec[size_t(c)].size(); ++i) {
            e += double(rec[size_t(c)][i]) * rec[size_t(c)][i];
        }
        return e;
    }
    // First recorded frame of channel c from `from` on whose magnitude exceeds `threshold`.
    long Arrival(int c, size_t from, float threshold) const {
        for (size_t i = from; i < rec[size_t(c)].size(); ++i) {
            if (std::fabs(rec[size_t(c)][i]) > threshold) {
                return long(i - from);
            }
        }
        return -1;
    }

    CEffectParamBlock params;
    CPl2xDecoder decoder;
    ULONG rate;
    ULONG frames = 128;
    std::vector<std::vector<float>> in, out, rec;
};

enum { L = 0, R = 1, LS = 2, RS = 3, C = 4, LFE = 5, LB = 6, RB = 7 };

// The 16 bits above the lowest 8 give 65536 levels, from -amplitude to just under +amplitude. Many
// tests pass a new seed per block, since one repeated block would make the signal periodic.
std::vector<float> Noise(size_t n, float amplitude, unsigned seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (float(int(seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
    }
    return x;
}

TEST(Pl2xDecoderTest, SetupDefaultsAndSetterClamps) {
    CPl2xDecoder dec(nullptr, 8);
    const float* noIn[2] = {nullptr, nullptr};
    float* noOut[8] = {};
    // Process has to return before it touches a channel, as the pointers here are all null.
    EXPECT_EQ(dec.Process(noIn, noOut, 128, 0), 0) << "runs before Setup";
    // Setup refuses configuration 11, a zero rate and 200000, and a refusal leaves the decoder
    // unset.
    EXPECT_EQ(dec.Setup(11, 0, 48000), 0);
    EXPECT_EQ(dec.Setup(9, 0, 0), 0);
    EXPECT_EQ(dec.Setup(9, 0, 200000), 0);
    EXPECT_FALSE(dec.IsSetUp());

    ASSERT_EQ(dec.Setup(9, 0, 44100), 1);
    auto s = dec.CurrentSettings();
    EXPECT_EQ(s.nMode, 3u);
    EXPECT_EQ(s.nDimension, 7u);
    EXPECT_EQ(s.nCentreWidth, 3u);
    EXPECT_EQ(s.bPanorama, 0u);
    // The fields are small unsigned flags, so a zero sum stands for four zeros.
    EXPECT_EQ(s.bPolaritySwap + s.nSurroundKind + s.bRsInversion + s.bFixedBalance, 0u);
    EXPECT_EQ(s.nOutputConfiguration, 9u);
    EXPECT_EQ(s.nRateIndex, 1u);
    EXPECT_FALSE(dec.IsInitialised()) << "the first block initialises the steering";
    EXPECT_EQ(dec.BandSplitters(), 4u);
    // A second Setup replaces the first: the rate index moves from 1 to 2, and the splitters go
    // from 4 to 0 with the multichannel flag set.
    ASSERT_EQ(dec.Setup(6, 1, 96000), 1);
    EXPECT_EQ(dec.CurrentSettings().nRateIndex, 2u);
    EXPECT_EQ(dec.BandSplitters(), 0u) << "the multichannel input has no splitters";

    // Member pointers pair a setter with the settings field it writes, so one loop can serve the
    // whole table.
    struct Clamp {
        int (CPl2xDecoder::*set)(ULONG);
        ULONG value, expect;
        ULONG CPl2xDecoder::Settings::*field;
    };
    // 0xFFFFFFFF must clamp to 10 just as 11 does, which would fail if the value were compared as
    // a signed -1.
    const Clamp clamps[] = {
        {&CPl2xDecoder::SetMode, 10, 10, &CPl2xDecoder::Settings::nMode},
        {&CPl2xDecoder::SetMode, 11, 10, &CPl2xDecoder::Settings::nMode},
        {&CPl2xDecoder::SetMode, 0xFFFFFFFFu, 10, &CPl2xDecoder::Settings::nMode},
        {&CPl2xDecoder::SetDimension, 15, 14, &CPl2xDecoder::Settings::nDimension},
        {&CPl2xDecoder::SetDimension, 0, 0, &CPl2xDecoder::Settings::nDimension},
        {&CPl2xDecoder::SetCenterWidth, 9, 7, &CPl2xDecoder::Settings::nCentreWidth},
        {&CPl2xDecoder::SetPanorama, 5, 1, &CPl2xDecoder::Settings::bPanorama},
        {&CPl2xDecoder::SetPanorama, 0, 0, &CPl2xDecoder::Settings::bPanorama},
    };
    for (const Clamp& c : clamps) {
        // Out-of-range values are clamped and still reported as success, unlike the null record
        // below.
        EXPECT_EQ((dec.*c.set)(c.value), 1);
        EXPECT_EQ(dec.CurrentSettings().*c.field, c.expect) << c.value;
    }
    EXPECT_EQ(dec.SetConfigFlags(nullptr), 0);
    // The first three words are read as flags, so 1, 2 and 3 are each stored as 1.
    const ULONG rec[4] = {1, 2, 3, 0};
    EXPECT_EQ(dec.SetConfigFlags(rec), 1);
    s = dec.CurrentSettings();
    EXPECT_EQ(s.bPolaritySwap, 1u);
    EXPECT_EQ(s.nSurroundKind, 1u);
    EXPECT_EQ(s.bRsInversion, 1u);
    EXPECT_EQ(s.bFixedBalance, 1u) << "word 3 zero: no automatic balance";
}

// The host's records per mode and input kind, and what each mode decodes them to.
TEST(Pl2xDecoderTest, ConfigurationRecordsPerMode) {
    struct Case {
        ULONG mode, config, mc;
        ULONG record[4];
        ULONG cw, dim, pan;
        // Expected: configuration, fixed balance, surround kind, set, swap, Rs inversion,
        // panorama, centre width, dimension, gain x 100.
        ULONG r, f, k, c, swap, rs, p, w, d, gain;
    };
    // The mode can override the configuration given to Setup: mode 5 is set up with 9 and expects
    // 3, mode 9 expects 6. Gains are held as hundredths, so 79 stands for 0.79.
    const Case cases[] = {
        // stereo input, modes 2 and 3 with their records
        {2, 9, 0, {0, 1, 1, 0}, 5, 9, 0, 9, 1, 1, 1, 0, 1, 0, 5, 9, 100},
        {2, 9, 0, {0, 1, 1, 0}, 2, 12, 1, 9, 1, 1, 2, 0, 1, 1, 2, 12, 100},
        {2, 9, 0, {0, 1, 1, 0}, 0, 2, 0, 9, 1, 0, 1, 0, 1, 0, 0, 2, 100},  // dim <= 3: k 0
        {3, 9, 0, {0, 0, 0, 1}, 0, 3, 0, 9, 0, 0, 1, 0, 0, 0, 0, 7, 100},
        // multichannel input: polarity swap forces set 3, panorama off and dimension 7
        {2, 6, 1, {1, 0, 0, 0}, 3, 3, 0, 6, 1, 0, 3, 1, 0, 0, 3, 7, 100},
        {3, 6, 1, {1, 0, 0, 0}, 0, 3, 0, 6, 1, 0, 3, 1, 0, 0, 0, 7, 100},
        // other modes ignore the words they do not name
        {0, 9, 0, {1, 0, 1, 0}, 0, 3, 0, 9, 0, 2, 0, 0, 0, 0, 0, 7, 100},
        {1, 9, 0, {1, 0, 1, 0}, 0, 3, 0, 9, 0, 0, 1, 0, 0, 0, 0, 7, 100},
        {4, 9, 0, {1, 0, 0, 0}, 0, 3, 0, 9, 1, 1, 1, 0, 0, 0, 0, 7, 79},
        {5, 9, 0, {1, 0, 0, 0}, 0, 3, 0, 3, 1, 0, 1, 0, 0, 0, 0, 7, 100},
        {7, 7, 0, {1, 1, 1, 1}, 4, 8, 1, 7, 0, 1, 3, 1, 1, 0, 4, 7, 100},
        {8, 9, 0, {0, 0, 0, 0}, 0, 3, 0, 3, 1, 0, 3, 1, 0, 0, 0, 7, 100},
        {9, 9, 0, {0, 0, 0, 0}, 0, 3, 0, 6, 1, 0, 1, 0, 0, 0, 0, 7, 100},
        {10, 7, 0, {0, 0, 0, 0}, 0, 3, 0, 7, 1, 0, 3, 1, 0, 0, 0, 7, 100},
    };
    for (const Case& c : cases) {
        Rig rig(c.config, 48000, 8, c.mc);
        // Mode 8 and 10 keep f, k and c of the previous block: run mode 9 first.
        rig.decoder.SetMode(9);
        rig.Silence(1);
        rig.decoder.SetMode(c.mode);
        // Everything is set before the next block, because LastDecoded reports what that block
        // derived from the settings.
        rig.decoder.SetCenterWidth(c.cw);
        rig.decoder.SetDimension(c.dim);
        rig.decoder.SetPanorama(c.pan);
        rig.decoder.SetConfigFlags(c.record);
        rig.Silence(1);
        const auto& d = rig.decoder.LastDecoded();
        // The order must match want below, as the failure message identifies a field only by its
        // index: 0 is the configuration and 9 the gain. Rounding lets a gain a hair off 0.79 still
        // compare equal to 79.
        const ULONG got[] = {d.nConfig,       d.bFixedBalance,
                             d.nSurroundKind, d.nCoefficientSet,
                             d.bPolaritySwap, d.bRsInversion,
                             d.bPanorama,     d.nCentreWidth,
                             d.nDimension,    ULONG(std::lround(d.dGain * 100))};
        const ULONG want[] = {c.r, c.f, c.k, c.c, c.swap, c.rs, c.p, c.w, c.d, c.gain};
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(got[i], want[i]) << "mode " << c.mode << " field " << i;
        }
    }
    // Mode 6 changes nothing: balance, kind and set stay as the previous mode left them.
    Rig rig;
    // Kind 2 and set 0 come from mode 0 alone in the table above, so finding them after mode 6
    // shows they were carried over.
    rig.decoder.SetMode(0);
    rig.Silence(1);
    rig.decoder.SetMode(6);
    rig.Silence(1);
    EXPECT_EQ(rig.decoder.LastDecoded().nSurroundKind, 2u);
    EXPECT_EQ(rig.decoder.LastDecoded().nCoefficientSet, 0u);
}

TEST(Pl2xDecoderTest, SteeringApproximationsFollowTheirFormulas) {
    // Steps of 5 percent spread the test points evenly over the logarithmic range from 0.0001 to
    // almost 1.
    for (double e = 1e-4; e < 0.99; e *= 1.05) {
        // The small offset keeps the logarithm finite at zero, where it gives about -15.97 / 16 =
        // -0.998.
        const double x = e + 1.5556349182e-5;
        ASSERT_NEAR(CPl2xDecoder::Log16(e), std::log2(x) / 16.0, 6.5e-4) << e;  // 0.01 in log2
    }
    EXPECT_EQ(CPl2xDecoder::Log16(1.0), 0.0);
    EXPECT_NEAR(CPl2xDecoder::Log16(0.0), std::log2(1.5556349182e-5) / 16.0, 6.5e-4)
        << "silence stays finite";
    // A negative input goes to the bottom value of -1, just under the result for silence.
    EXPECT_EQ(CPl2xDecoder::Log16(-1e-3), -1.0);
    for (double y = -0.999; y < 0.0; y += 0.00731) {
        // Undoes the division by 16, so y = -0.5 stands for 2^-8. The error is taken relative to
        // the result, as the values span almost 16 powers of two.
        const double want = std::pow(2.0, 16.0 * y);
        ASSERT_NEAR(CPl2xDecoder::Exp16(y) / want, 1.0, 0.012) << y;
    }
    // Arguments outside -1 to 0 are held at the ends: -2 gives 2^-16, the value that belongs to
    // -1, and 0.5 stays just under 1.
    EXPECT_EQ(CPl2xDecoder::Exp16(-2.0), 1.0 / 65536.0);
    EXPECT_EQ(CPl2xDecoder::Exp16(0.5), 0.999969);
    // 16 * -0.125 = -2, and 2^-2 = 0.25.
    EXPECT_NEAR(CPl2xDecoder::Exp16(-0.125), 0.25, 1e-4) << "whole powers land on a step";
    // The shape is odd, continuous at its knee and reaches 1 at 1.
    EXPECT_NEAR(CPl2xDecoder::Shape(0.2407139), CPl2xDecoder::Shape(0.240714), 1e-5);
    EXPECT_NEAR(CPl2xDecoder::Shape(1.0), 1.0, 1e-9);
    EXPECT_EQ(CPl2xDecoder::Shape(-0.5), -CPl2xDecoder::Shape(0.5));
    // 0.1 lies below the knee at about 0.2407 while 0.5 and 1 lie above it, so both sides of the
    // knee are covered.
    EXPECT_NEAR(CPl2xDecoder::Shape(0.1), 0.2871432, 1e-9);
}

TEST(Pl2xDecoderTest, ModeFourRunsTheFixedBaseMatrixAtReducedGain) {
    Rig rig;
    rig.decoder.SetMode(4);
    const auto noise = Noise(rig.frames, 8000.0f, 3);
    // Different noise on the two sides gives the detectors something to react to, so the zero
    // weights below show that mode 4 keeps steering out of the matrix.
    for (int b = 0; b < 6; ++b) {
        rig.Block(noise, Noise(rig.frames, 8000.0f, 7 + b));
    }
    // No steering weight reaches the matrix; the detectors keep their cancellation weights
    // of the centre/surround pair.
    for (int i : {0, 1, 4, 5}) {
        EXPECT_EQ(rig.decoder.Weights()[i], 0.0) << i;
    }
    for (int c = 0; c < kPl2xMatrixValues; ++c) {
        EXPECT_NEAR(rig.decoder.Matrix()[c], kPl2xMatrix[1][0][c], 1e-12) << c;
    }
    // An impulse on the left only: left 0.79 x 2 x 0.37 x 0.7071 (the fixed balance gain),
    // 240 frames (the look-ahead) later; the centre 0.79 x 2 x 0.262 x 0.7071.
    std::vector<float> imp(rig.frames, 0.0f), z(rig.frames, 0.0f);
    imp[0] = 10000.0f;
    // Clearing here makes recorded frame 0 the impulse frame. The 240 frames before its arrival
    // still carry the earlier noise, so only index 240 is examined.
    rig.rec.clear();
    rig.Block(imp, z);
    rig.Silence(2);
    // This works out to about 4133.7 for the left, and the next line to about 2927.1 for the
    // centre.
    EXPECT_NEAR(rig.rec[L][240], 10000.0 * 0.79 * 2 * 0.37 * 0.707106781, 0.05);
    EXPECT_NEAR(rig.rec[C][240], 10000.0 * 0.79 * 2 * 0.262 * 0.707106781, 0.05);
    EXPECT_NEAR(rig.rec[R][240], 0.0, 1e-3);
}

// A source panned hard left, centred, or in anti-phase lands where the matrix sends it.
TEST(Pl2xDecoderTest, SteeringSendsEachSourceToItsChannels) {
    struct Case {
        float left, right;
        int loud;
    };
    const Case cases[] = {{1.0f, 0.0f, L}, {0.0f, 1.0f, R}, {1.0f, 1.0f, C}, {1.0f, -1.0f, LS}};
    for (const Case& c : cases) {
        Rig rig;
        rig.decoder.SetMode(3);
        const int blocks = 60;
        for (int b = 0; b < blocks; ++b) {
            auto n = Noise(rig.frames, 6000.0f, 11 + unsigned(b));
            std::vector<float> l(n), r(n);
            for (size_t i = 0; i < n.size(); ++i) {
                l[i] = c.left * n[i];
                r[i] = c.right * n[i];
            }
            rig.Block(l, r);
        }
        // Leaves out the first 40 of 60 blocks, 5120 frames, while the steering moves to the
        // source.
        const size_t from = 40 * 128;
        double total = 0.0;
        for (int ch = 0; ch < 8; ++ch) {
            // LFE can be part of the total, since the check at the end of the loop expects it to
            // be zero.
            total += rig.Energy(ch, from);
        }
        double share = rig.Energy(c.loud, from) / total;
        // LS only marks the anti-phase case here. Its energy is shared among both sides and both
        // backs, so the four are summed.
        if (c.loud == LS) {
            share = (rig.Energy(LS, from) + rig.Energy(RS, from) + rig.Energy(LB, from) +
                     rig.Energy(RB, from)) /
                    total;
        }
        EXPECT_GT(share, 0.9) << c.left << "," << c.right;
        EXPECT_EQ(rig.Energy(LFE), 0.0);
    }
}

TEST(Pl2xDecoderTest, ModeZeroFeedsOneBandLimitedMonoSurround) {
    Rig rig;
    rig.decoder.SetMode(0);
    for (int b = 0; b < 30; ++b) {
        auto n = Noise(rig.frames, 6000.0f, 5 + unsigned(b));
        std::vector<float> r(n);
        for (float& v : r) {
            // Negating the right leaves no in-phase part, so the matrix has only surround content
            // to place.
            v = -v;
        }
        rig.Block(n, r);
    }
    EXPECT_GT(rig.Energy(LS), 0.0);
    for (size_t i = 0; i < rig.rec[LS].size(); ++i) {
        // Exact equality is asked for because both sides are to carry one signal, not two similar
        // ones.
        ASSERT_EQ(rig.rec[LS][i], rig.rec[RS][i]) << i;
    }
    EXPECT_LT(rig.Energy(LB) + rig.Energy(RB), 1e-6);
}

// Every mode writes its outputs: the fronts after the look-ahead, the surrounds and backs
// after the mode's delays; channels outside the mode's configuration are silent (but for the
// band splitters' denormal guard).
TEST(Pl2xDecoderTest, OutputDelaysPerMode) {
    for (ULONG rate : {48000u, 44100u, 96000u, 192000u}) {
        for (ULONG mode = 0; mode <= 10; ++mode) {
            Rig rig(CPl2xDecoder::kConfigSeven, rate);
            rig.decoder.SetMode(mode);
            // The first block initialises the steering, so two silent ones go by before the
            // recording is cleared for timing.
            rig.Silence(2);
            rig.rec.clear();
            std::vector<float> l(rig.frames, 0.0f), r(rig.frames, 0.0f);
            // Anti-phase impulses reach the fronts as well as the surrounds, so one block serves
            // all the arrival checks.
            l[0] = 16384.0f;
            r[0] = -16384.0f;
            rig.Block(l, r);
            // The longer block at high rates cancels the higher rate: 96000 gives 80 / 2 = 40
            // blocks and 44100 gives 36, in each case more than 100 ms of recording.
            rig.Silence(int(40 * rate / 48000 / (rig.frames / 128)));
            ULONG sMs, bMs;
            CPl2xDecoder::ModeDelays(mode, &sMs, &bMs);
            // Five milliseconds in frames, rounded up to a multiple of four: 240 at 48000, 220 at
            // 44100 and 960 at 192000.
            const long look = long((rate * 5 / 1000 + 3) & ~3u);
            const auto& d = rig.decoder.LastDecoded();
            // Tiny against the 16384 impulse, so the first output frame is caught, yet above the
            // residue of the denormal guard.
            const float t = 0.01f;
            EXPECT_EQ(rig.Arrival(L, 0, t), look) << rate << " mode " << mode;
            // Configurations below 4, as well as 5 and 10, have no side outputs. Modes 5 and 8,
            // for example, decode to 3, so their sides must stay silent.
            const bool surrounds = d.nConfig >= 4 && d.nConfig != 5 && d.nConfig != 10;
            if (surrounds) {
                // The mode's delay adds to the look-ahead. A 10 ms delay at 48000 would put the
                // arrival at 240 + 480 = 720.
                EXPECT_EQ(rig.Arrival(LS, 0, t), look + long(rate * sMs / 1000))
                    << rate << " mode " << mode;
            } else {
                EXPECT_LT(rig.Energy(LS) + rig.Energy(RS), 1e-6) << rate << " mode " << mode;
            }
            // Backs need configuration 9, and surround kind 2, which mode 0 selects, turns them
            // off even there.
            if (d.nConfig == 9 && d.nSurroundKind != 2) {
                EXPECT_EQ(rig.Arrival(LB, 0, t), look + long(rate * bMs / 1000))
                    << rate << " mode " << mode;
            } else {
                EXPECT_LT(rig.Energy(LB) + rig.Energy(RB), 1e-6) << rate << " mode " << mode;
            }
        }
    }
    Rig rig(CPl2xDecoder::kConfigSeven, 192000);
    // The back delay is expected to have twice the capacity of the surround delay at this rate.
    EXPECT_EQ(rig.decoder.SurroundDelayCapacity(), 1920u);
    EXPECT_EQ(rig.decoder.BackDelayCapacity(), 3840u);
}

TEST(Pl2xDecoderTest, MultichannelInputReplacesSidesAndAddsToBacks) {
    Rig rig(CPl2xDecoder::kConfigSideSurrounds, 96000, 8, 1);
    rig.decoder.SetMode(3);
    // With multichannel input, word 0 turns on the polarity swap and with it coefficient set 3 and
    // dimension 7, as the rows with mc = 1 in the configuration table show.
    const ULONG rec[4] = {1, 0, 0, 0};
    rig.decoder.SetConfigFlags(rec);
    for (auto& ch : rig.out) {
        std::fill(ch.begin(), ch.end(), 1.0f);
    }
    // In-phase surrounds go to the backs, out-of-phase ones stay on the sides.
    for (int b = 0; b < 40; ++b) {
        // Refilled with 1.0 for each block, so that a write by the decoder would show in the check
        // after the loop.
        for (int c : {L, R, C, LFE}) {
            std::fill(rig.out[size_t(c)].begin(), rig.out[size_t(c)].end(), 1.0f);
        }
        // The decoder adds to the backs, so without this reset each block would pile up on the
        // output of the one before.
        for (int c : {LB, RB}) {
            std::fill(rig.out[size_t(c)].begin(), rig.out[size_t(c)].end(), 0.0f);
        }
        // Equal seeds put the same noise on both inputs, which makes the pair in phase.
        rig.Block(Noise(rig.frames, 6000.0f, 40 + unsigned(b)),
                  Noise(rig.frames, 6000.0f, 40 + unsigned(b)), 1);
    }
    for (int c : {L, R, C, LFE}) {
        for (float v : rig.out[size_t(c)]) {
            ASSERT_EQ(v, 1.0f) << "channel " << c << " is not the decoder's";
        }
    }
    // Blocks are 256 frames at 96000, so this skips the first half of the run.
    const size_t from = 20 * 256;
    EXPECT_GT(rig.Energy(LB, from) + rig.Energy(RB, from),
              4.0 * (rig.Energy(LS, from) + rig.Energy(RS, from)));
    // Backs are added to: a back pair that held 1.0 keeps it under the decoded signal.
    for (int c : {LB, RB}) {
        std::fill(rig.out[size_t(c)].begin(), rig.out[size_t(c)].end(), 1.0f);
    }
    const std::vector<float> z(rig.frames, 0.0f);
    rig.decoder.SetDimension(14);  // clears the look-ahead: the block decodes silence
    rig.Block(z, z, 1);
    EXPECT_NEAR(rig.out[LB][100], 1.0f, 1e-3);
}

TEST(Pl2xDecoderTest, DimensionFourteenAndSwitchOnDropTheLookAhead) {
    Rig rig;
    const std::vector<float> z(rig.frames, 0.0f);
    // Four blocks are 512 frames, enough to fill the 240 frame look-ahead with noise. The
    // recording is dropped at the end so that the caller measures just the silent block it runs
    // next.
    auto feed = [&] {
        for (int b = 0; b < 4; ++b) {
            rig.Block(Noise(rig.frames, 6000.0f, 70 + unsigned(b)), z);
        }
        rig.rec.clear();
    };
    feed();
    rig.Block(z, z);
    EXPECT_GT(rig.Energy(L), 1.0) << "the look-ahead still holds the last 240 frames";
    feed();
    // Without a flush the silent block would bring back the held noise, as the check above has
    // just shown.
    rig.decoder.SetDimension(14);
    rig.Block(z, z);
    EXPECT_LT(rig.Energy(L), 1e-6);
    // Switching on clears every signal and starts the steering afresh.
    rig.decoder.SetDimension(7);
    // The decoder still accepts blocks while switched off, since Block expects Process to return
    // 1. Feeding it in this state gives the switch-on something to clear.
    rig.decoder.SetEnable(0);
    feed();
    rig.decoder.SetEnable(1);
    EXPECT_FALSE(rig.decoder.IsInitialised());
    rig.Block(z, z);
    EXPECT_TRUE(rig.decoder.IsInitialised());
    EXPECT_LT(rig.Energy(L) + rig.Energy(LS), 1e-6);
    // The balance is back at its starting value, 1 over the square root of 2.
    EXPECT_NEAR(rig.decoder.Balance(0), 0.707106781, 1e-9);
}

TEST(Pl2xDecoderTest, BlocksAreDecodedInWholeGroupsOfEight) {
    Rig rig;
    std::vector<float> l(rig.frames, 1000.0f), r(rig.frames, 1000.0f);
    const float* ins[2] = {l.data(), r.data()};
    std::vector<std::vector<float>> o(8, std::vector<float>(rig.frames, -7.0f));
    float* outs[8];
    for (int c = 0; c < 8; ++c) {
        outs[c] = o[size_t(c)].data();
    }
    // 61 frames hold seven whole groups of eight, so 56 are decoded and frames 56 to 60 keep the
    // -7.0 marker.
    ASSERT_EQ(rig.decoder.Process(ins, outs, 61, 0), 1);
    for (int c = 0; c < 8; ++c) {
        EXPECT_NE(o[size_t(c)][55], -7.0f) << c;
        EXPECT_EQ(o[size_t(c)][56], -7.0f) << c;
    }
    // A six-channel chain leaves the back pointers alone (they may be absent).
    Rig six(CPl2xDecoder::kConfigFive, 48000, 6);
    // The first six buffers are reused with their old contents, which does not matter because only
    // the return value is checked.
    float* sixOuts[8] = {outs[0], outs[1], outs[2], outs[3], outs[4], outs[5], nullptr, nullptr};
    EXPECT_EQ(six.decoder.Process(ins, sixOuts, 128, 0), 1);
}

// The 44.1 and 48 kHz rows are the designed ones; every other rate carries the 48 kHz row over.
TEST(Pl2xDecoderTest, RateRowsCarryTheDesignOver) {
    Pl2xRateRow got;
    // ASSERT stops the test on failure, as got would otherwise be read without having been filled.
    // The row derived for 44100 is then set against the one designed for that rate, which measures
    // how well the derivation works.
    ASSERT_TRUE(Pl2xDerivedRow(44100, &got));
    const Pl2xRateRow& want = kPl2xRow44100;
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(got.adSurround[i], want.adSurround[i], 2e-8) << i;
        EXPECT_NEAR(got.adDetector1[i], want.adDetector1[i], 2e-7) << i;
        EXPECT_NEAR(got.adDetector2[i], want.adDetector2[i], 2e-8) << i;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got.adShelf[i], want.adShelf[i], 2e-6) << i;
    }
    EXPECT_NEAR(got.dAttack, want.dAttack, 1e-9);
    EXPECT_NEAR(got.dSteerNew, want.dSteerNew, 1e-9);
    // Compared as a ratio, so 1e-12 is a relative tolerance that does not depend on the size of
    // the step.
    EXPECT_NEAR(got.dBalanceStep / want.dBalanceStep, 1.0, 1e-12);
    EXPECT_EQ(got.nHoldLength, want.nHoldLength);
    EXPECT_EQ(got.nLookAhead, want.nLookAhead);

    EXPECT_FALSE(Pl2xRateRowFor(7999, &got));
    ASSERT_TRUE(Pl2xRateRowFor(96000, &got));
    EXPECT_EQ(got.nLookAhead, 960u);
    EXPECT_EQ(got.nHoldLength, 720000u);
    // The mono-surround lowpass keeps its -3 dB point at 7 kHz.
    const double w = 2.0 * kPi * 7000.0 / 96000.0;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const double* c = got.adSurround;
    // The five coefficients are ordered as two feedback terms, c[0] and c[1], then three
    // feedforward terms. The leading feedback coefficient is an implied 1.
    const auto h = (c[2] + c[3] * z1 + c[4] * z1 * z1) / (1.0 + c[0] * z1 + c[1] * z1 * z1);
    // -3.01 dB is a magnitude of 0.7071, which is half the power.
    EXPECT_NEAR(20.0 * std::log10(std::abs(h)), -3.01, 0.01);
}

}  // namespace pl2x_decoder_test
