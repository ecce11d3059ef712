/*
 * Runs the FFT block processors through test units and compares them with the input they were
 * given or with a DFT written out by hand. Kinds are picked by number: an even kind from 4 to 14
 * turns a block into a spectrum of twice as many floats, and the odd kind above it turns the
 * spectrum back. FFTPair joins two such units, copying spectra from one to the other. Units carry
 * frames from block to block, so blocks must be run in order. Other tests look at sizes, refusals
 * and flushing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace {

// A forward unit and its reverse unit, chained through the spectra.
struct FFTPair {
    CTestUnit forward, reverse;
    size_t channels, frames;

    // A negative reverseKind picks the partner of the forward kind, so 4 is paired with 5; the
    // flush test passes another one to mix framings. Both units are created before either starts,
    // and the first error is returned at once.
    EResult Make(int forwardKind, size_t chans, unsigned long b, int reverseKind = -1) {
        channels = chans;
        frames = b;
        const bool complex = forwardKind >= 10;
        TestUnitSetup f = UnitSetup(ESignalBlockProcessor(forwardKind), chans, chans, b);
        f.nInWidth = 1;
        // The spectrum takes two floats per input frame, so the reverse unit below must read the
        // same width of 2.
        f.nOutWidth = 2;
        TestUnitSetup r =
            UnitSetup(ESignalBlockProcessor(reverseKind < 0 ? forwardKind + 1 : reverseKind), chans,
                      chans, b);
        r.nInWidth = 2;
        r.nOutWidth = 1;
        (void)complex;
        if (EResult e = forward.Create(f); e != eResult_NoError)
            return e;
        if (EResult e = reverse.Create(r); e != eResult_NoError)
            return e;
        if (EResult e = forward.Start(); e != eResult_NoError)
            return e;
        return reverse.Start();
    }
    // Needs channels vectors in both in and out, and in[k] must reach at least (block + 1) *
    // frames samples. Output is appended, so after n calls out[k] holds n blocks and its index
    // lines up with the input's.
    void Run(const std::vector<std::vector<float>>& in, size_t block,
             std::vector<std::vector<float>>& out) {
        for (size_t k = 0; k < channels; ++k) {
            std::memcpy(forward.Input(k), &in[k][block * frames], frames * sizeof(float));
        }
        forward.Run();
        for (size_t k = 0; k < channels; ++k) {
            // Twice the frames, because the spectrum is 2 floats wide; copying just frames floats
            // would lose the upper half of the bins.
            std::memcpy(reverse.Input(k), forward.Output(k), 2 * frames * sizeof(float));
        }
        reverse.Run();
        for (size_t k = 0; k < channels; ++k) {
            out[k].insert(out[k].end(), reverse.Output(k), reverse.Output(k) + frames);
        }
    }
};

TEST(FFTBlocks, EveryPairGivesBackItsInput) {
    const size_t b = 64, blocks = 6, chans = 4;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Steps by 2 to visit the forward kinds; Make adds the reverse kind.
    for (int kind = 4; kind <= 14; kind += 2) {
        // The framings repeat every three pairs: kinds 4, 6, 8 give 0, 1, 2 and kinds 10, 12, 14
        // give 0, 1, 2 again.
        const int windowing = ((kind - 4) % 6) / 2;
        // Framing 1 returns a block in the same call, the other two one block later. With b = 64
        // and kind 4, out[64] is therefore compared with in[0].
        const size_t delay = windowing == 1 ? 0 : b;
        SCOPED_TRACE(kind);
        FFTPair pair;
        ASSERT_EQ(pair.Make(kind, chans, b), eResult_NoError);
        std::vector<std::vector<float>> in(chans, std::vector<float>(b * blocks)), out(chans);
        for (auto& c : in)
            for (float& x : c)
                x = noise(rng);
        for (size_t blk = 0; blk < blocks; ++blk)
            pair.Run(in, blk, out);
        for (size_t k = 0; k < chans; ++k) {
            // Samples before delay have no input to be compared with, so the check starts after
            // them.
            for (size_t i = delay; i < b * blocks; ++i) {
                const float want = in[k][i - delay];
                ASSERT_NEAR(out[k][i], want, 1e-5f * (1.0f + std::fabs(want))) << k << " " << i;
            }
        }
    }
}

TEST(FFTBlocks, SineLandsInThePermBinOfTheDFT) {
    const size_t b = 32, n = 64;
    CTestUnit unit;
    TestUnitSetup s = UnitSetup(ESignalBlockProcessor(4), 1, 1, b);
    s.nOutWidth = 2;
    ASSERT_EQ(unit.Create(s), eResult_NoError);
    ASSERT_EQ(unit.Start(), eResult_NoError);
    EXPECT_EQ(unit.HistoryFrames(), b);
    std::vector<float> x(b);
    // Five cycles per 64 samples put the tone on bin 5. The constant 0.25 makes the DC bin count
    // in the comparison too.
    for (size_t i = 0; i < b; ++i)
        x[i] = std::sin(2 * M_PI * 5 * i / double(n)) + 0.25f;
    std::memcpy(unit.Input(0), x.data(), b * sizeof(float));
    unit.Run();  // this block's input becomes the next frame's first half
    std::memset(unit.Input(0), 0, b * sizeof(float));
    unit.Run();
    // The frame is x then B zeros; its DFT in the Perm layout.
    std::vector<float> perm(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        // Summing over b samples is enough, since the second half of the frame is zero and adds
        // nothing.
        for (size_t t = 0; t < b; ++t) {
            re += x[t] * std::cos(2 * M_PI * k * t / n);
            im -= x[t] * std::sin(2 * M_PI * k * t / n);
        }
        // DC and Nyquist are purely real for real input, so the layout packs them into floats 0
        // and 1. Bin k between them takes floats 2k and 2k + 1, for example 10 and 11 for bin 5.
        if (k == 0)
            perm[0] = float(re);
        else if (k == n / 2)
            perm[1] = float(re);
        else {
            perm[2 * k] = float(re);
            perm[2 * k + 1] = float(im);
        }
    }
    // The search starts at float 2 because the first pair is not a complex bin. Halving the index
    // maps either part, 10 or 11, to bin 5.
    size_t peak = 2;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(unit.Output(0)[i], perm[i], 1e-4) << i;
        if (i >= 2 && std::fabs(unit.Output(0)[i]) > std::fabs(unit.Output(0)[peak]))
            peak = i;
    }
    EXPECT_EQ(peak / 2, 5u);
}

TEST(FFTBlocks, LayoutsAndSizes) {
    CLogCatcher log;
    // An odd channel count for the complex kinds.
    CTestUnit odd;
    TestUnitSetup s = UnitSetup(ESignalBlockProcessor(10), 3, 3, 64);
    s.nOutWidth = 2;
    // Creation accepts the three channels; the layout is refused at Start.
    ASSERT_EQ(odd.Create(s), eResult_NoError);
    EXPECT_EQ(odd.Start(), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Signal layout incompatible with FFT block processor"));
    // A spectrum of 1024 floats at B = 512, and the widths the kinds ask.
    const ASignalBlockProcessor* p = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(4), p), eResult_NoError);
    SBPUnitSpecs specs{};
    // The second number is the base-2 logarithm of the block length: 2^9 = 512.
    specs.audioSpecs = {512, 9, 48000};
    specs.nInChans = specs.nOutChans = 2;
    specs.nInWidth = 1;
    specs.nOutWidth = 2;
    EXPECT_EQ(p->ValidateSpecs(specs), eResult_NoError);
    EXPECT_EQ(specs.audioSpecs.nBlockFrames * specs.nOutWidth, 1024u);
    EXPECT_EQ(p->GetNumPrevFrames(specs), 512u);
    EXPECT_EQ(p->GetNumSavedFrames(specs), 0u);
    // At least room for one spectrum: 1024 floats of 4 bytes.
    EXPECT_GE(p->GetWorkBufferBytes(specs), 4u * 1024);
    specs.nOutWidth = 1;
    EXPECT_EQ(p->ValidateSpecs(specs), eResult_InvalidParameter);
    // A block beyond the largest transform, or not a power of two.
    specs.nOutWidth = 2;
    specs.audioSpecs = {1ul << 20, 20, 48000};
    EXPECT_EQ(p->ValidateSpecs(specs), eResult_InvalidParameter);
    // All ones stands for "no valid size", so a caller must test for it before allocating.
    EXPECT_EQ(p->GetUnitInstanceBytes(specs), ~size_t(0));
    specs.audioSpecs = {500, 9, 48000};
    EXPECT_EQ(p->ValidateSpecs(specs), eResult_InvalidParameter);
    // Every float of the 1024-float spectrum is written.
    CTestUnit big;
    TestUnitSetup bs = UnitSetup(ESignalBlockProcessor(8), 1, 1, 512);
    bs.nOutWidth = 2;
    ASSERT_EQ(big.Create(bs), eResult_NoError);
    ASSERT_EQ(big.Start(), eResult_NoError);
    for (size_t i = 0; i < 512; ++i)
        big.Input(0)[i] = std::sin(0.1f * float(i));
    // NaN survives wherever the unit fails to write, so a finite value afterwards proves that the
    // float was written.
    for (size_t i = 0; i < 1024; ++i)
        big.Output(0)[i] = NAN;
    big.Run();
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_TRUE(std::isfinite(big.Output(0)[i])) << i;

    const ASignalBlockProcessor* rev = nullptr;
    ASSERT_EQ(ASignalBlockProcessor::GetSBP(ESignalBlockProcessor(9), rev), eResult_NoError);
    // Restores a valid block length after the 500-frame case. The reverse kind looks back at no
    // input but saves one block of output.
    specs.audioSpecs = {512, 9, 48000};
    EXPECT_EQ(rev->GetNumSavedFrames(specs), 512u);
    EXPECT_EQ(rev->GetNumPrevFrames(specs), 0u);
}

TEST(FFTBlocks, FlushDropsTheSavedHalf) {
    const size_t b = 32;
    // Overlapping frames put the second block into the transform's second half, which the
    // zero-padded and windowed reverse kinds keep for the next block.
    for (auto [kind, reverse] : {std::pair{6, 5}, std::pair{8, 9}, std::pair{12, 11}}) {
        FFTPair pair;
        const size_t chans = kind >= 10 ? 2 : 1;
        ASSERT_EQ(pair.Make(kind, chans, b, reverse), eResult_NoError);
        std::vector<std::vector<float>> in(chans, std::vector<float>(4 * b, 0.0f)), out(chans);
        // Blocks 1 and 2 of channel 0 are loud, with values from 1 to 7; blocks 0 and 3 stay
        // silent.
        for (size_t i = 0; i < 2 * b; ++i)
            in[0][b + i] = 1.0f + float(i % 7);
        pair.Run(in, 0, out);
        pair.Run(in, 1, out);
        pair.Run(in, 2, out);  // the block's second half of the transform waits in the saved frames
        // Shows that the saved frames hold something before the flush; otherwise the zeros checked
        // later would prove nothing.
        float before = 0;
        for (size_t i = 0; i < b; ++i)
            before += std::fabs(pair.reverse.Saved(0)[i]);
        EXPECT_GT(before, 1.0f);
        // Both units are flushed, since input kept by the forward one or a half kept by the
        // reverse one would sound in the silent block 3.
        pair.forward.Flush();
        pair.reverse.Flush();
        pair.Run(in, 3, out);
        // Three blocks were appended before the flush, so the fourth starts at 3 * b.
        for (size_t i = 3 * b; i < 4 * b; ++i)
            ASSERT_NEAR(out[0][i], 0.0f, 1e-6) << kind << " " << i;
    }
}

}  // namespace
