/*
 * Checks a stereo-to-surround decoder by feeding it seeded noise and judging what it writes to
 * eight channel buffers. Noise is panned onto the front pair, decoded in place one block at a
 * time, and appended to a recording that the tests measure by energy or compare sample by sample.
 * Decoder state carries over from block to block, so two rigs can be compared only when they see
 * the same blocks in the same order. Channels left unwritten show up through a sentinel value
 * placed before each decode.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/engines/decoders/NeoDecoder.h"

namespace {

enum { L = 0, R = 1, SL = 2, SR = 3, C = 4, LFE = 5, BL = 6, BR = 7 };

// A linear congruential step drives the sequence, relying on unsigned wraparound, and bits 8 to 23
// become the sample. A raw 0 gives -amplitude, 32768 gives 0 and 65535 just under +amplitude.
// Equal seeds repeat the same block, which the comparisons between rigs depend on.
std::vector<float> Noise(size_t n, float amplitude, unsigned seed) {
    std::vector<float> x(n);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * (float(int(seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
    }
    return x;
}

// A decoder over eight node channels, run in place as the upmix node runs it.
struct Rig {
    // frames must stay declared before ch, since members are built in declaration order and ch is
    // sized from it. A rate of 192000 gives 4 * 128 = 512 frames, 44100 gives 128. Mode 0 leaves
    // the decoder as constructed.
    Rig(LONG type, ULONG rate, LONG mode)
        : decoder(new CNeoDecoder(nullptr, type, rate)),
          frames(rate > 48000 ? rate / 48000 * 128 : 128),
          ch(8, std::vector<float>(frames, 0.0f)) {
        if (mode) {
            EXPECT_EQ(decoder->SetMode(mode), 1);
        }
    }
    // One block with the given front pair (others start at a sentinel); records every channel.
    void Block(const std::vector<float>& l, const std::vector<float>& r) {
        for (auto& c : ch) {
            std::fill(c.begin(), c.end(), -5.0f);
        }
        // The front pair replaces the sentinel before the pointers are taken, because a vector
        // assignment may move its storage. Both vectors must hold frames samples, as Process is
        // told to handle that many.
        ch[L] = l;
        ch[R] = r;
        float* p[8];
        for (int c = 0; c < 8; ++c) {
            p[c] = ch[size_t(c)].data();
        }
        result = decoder->Process(p, p, frames);
        // Creates the eight recordings on the first block or after a clear and otherwise changes
        // nothing.
        rec.resize(8);
        for (int c = 0; c < 8; ++c) {
            rec[size_t(c)].insert(rec[size_t(c)].end(), ch[size_t(c)].begin(), ch[size_t(c)].end());
        }
    }
    // Blocks of noise panned by (gl, gr).
    void Run(int blocks, float gl, float gr, unsigned seed = 1) {
        // Seeds advance by one per block, so a second run with the default seed repeats the first
        // run's noise.
        for (int b = 0; b < blocks; ++b) {
            auto n = Noise(frames, 8000.0f, seed + unsigned(b));
            std::vector<float> l(n), r(n);
            for (size_t i = 0; i < n.size(); ++i) {
                l[i] = gl * n[i];
                r[i] = gr * n[i];
            }
            Block(l, r);
        }
    }
    // from counts frames since the last clear of rec, not blocks.
    double Energy(int c, size_t from) const {
        double e = 0.0;
        for (size_t i = from; i < rec[size_t(c)].size(); ++i) {
            e += double(rec[size_t(c)][i]) * rec[size_t(c)][i];
        }
        return e;
    }

    std::unique_ptr<CNeoDecoder> decoder;
    ULONG frames;
    std::vector<std::vector<float>> ch, rec;
    // Stays -1 until a block has run, which sets it apart from Process returning 0 or 1.
    int result = -1;
};

// Mode 0 after construction is no mode: the decoder stays unset and never runs until a mode
// of 1 to 3 arrives; other modes are refused.
TEST(NeoDecoderTest, RunsOnlyOnceSetUpAndAcceptsModesOneToThree) {
    Rig rig(CNeoDecoder::kTypeEight, 48000, 0);
    const auto n = Noise(rig.frames, 8000.0f, 3);
    rig.Block(n, n);
    EXPECT_EQ(rig.result, 0);
    EXPECT_EQ(rig.ch[C][10], -5.0f) << "nothing written";
    for (LONG bad : {0, 4, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(rig.decoder->SetMode(bad), 0) << bad;
        EXPECT_FALSE(rig.decoder->IsSetUp());
    }
    EXPECT_EQ(rig.decoder->SetMode(2), 1);
    EXPECT_TRUE(rig.decoder->IsSetUp());
    rig.Block(n, n);
    EXPECT_EQ(rig.result, 1);
    EXPECT_EQ(rig.decoder->SetMode(7), 0);
    EXPECT_EQ(rig.decoder->Mode(), 2) << "a refused mode changes nothing";
    EXPECT_EQ(rig.decoder->SetCenterGain(NAN), 0);
    EXPECT_EQ(rig.decoder->SetCenterGain(0.25f), 1);
    EXPECT_EQ(rig.decoder->CentreScale(), 0.25f) << "mode 2 takes the gain at once";
}

TEST(NeoDecoderTest, SameModeDoesNotResetANewModeDoes) {
    Rig a(CNeoDecoder::kTypeEight, 48000, 1), b(CNeoDecoder::kTypeEight, 48000, 1);
    a.Run(30, 1.0f, 0.3f);
    b.Run(30, 1.0f, 0.3f);
    // Only a gets the repeated mode, so exact equality of the next outputs shows that no history
    // was disturbed.
    EXPECT_EQ(a.decoder->SetMode(1), 1);
    a.Run(2, 1.0f, 0.3f, 100);
    b.Run(2, 1.0f, 0.3f, 100);
    EXPECT_EQ(a.rec[L], b.rec[L]);
    // A nonzero value here gives the zero check after the mode change its meaning.
    EXPECT_NE(a.decoder->BandLr(5), 0.0);
    // Another mode starts from cleared detectors and filter banks.
    EXPECT_EQ(a.decoder->SetMode(3), 1);
    EXPECT_EQ(a.decoder->BandLr(5), 0.0);
    // Dropping the old recording confines the energy sums to the single silent block that follows.
    a.rec.clear();
    const std::vector<float> z(a.frames, 0.0f);
    a.Block(z, z);
    EXPECT_EQ(a.Energy(L, 0) + a.Energy(SL, 0), 0.0) << "no tail of the old histories";
}

TEST(NeoDecoderTest, DimensionGainsAndTwentyActsAsFourteen) {
    CNeoDecoder dec(nullptr, CNeoDecoder::kTypeEight, 48000);
    struct Case {
        ULONG index, stored;
        float keep, move, centreMove;
    };
    // The squares of keep and move add up to 1, as 0.6547 and 0.7559 do with 3/7 + 4/7. One
    // decoder takes the rows in order, and the row for 7 expects the same gains the row for 3 has
    // just set, so keep those two together.
    const Case cases[] = {{0, 0, 0.0f, 1.0f, 0.7071f},
                          {3, 3, 0.6547f, 0.7559f, 0.7071f * 0.7559f},
                          {7, 7, 0.6547f, 0.7559f, 0.7071f * 0.7559f},  // unchanged at 7
                          {8, 8, 0.378f, 0.9258f, 0.9258f},
                          {14, 14, 1.0f, 0.0f, 0.0f},
                          {20, 14, 1.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        dec.SetDimension(c.index);
        EXPECT_EQ(dec.Dimension(), c.stored);
        EXPECT_FLOAT_EQ(dec.Keep(), c.keep) << c.index;
        EXPECT_FLOAT_EQ(dec.Move(), c.move) << c.index;
        EXPECT_FLOAT_EQ(dec.CentreMove(), c.centreMove) << c.index;
    }
}

// Dimension 0 empties the front (the centre goes to both backs at 0.7071), 14 folds the rear
// into the front; 20 is 14. Checked against the same decode at dimension 7.
TEST(NeoDecoderTest, DimensionZeroAndFourteenMoveTheImage) {
    for (LONG type : {CNeoDecoder::kTypeEight, CNeoDecoder::kTypeSix}) {
        Rig ref(type, 48000, 1), front(type, 48000, 1), rear(type, 48000, 1);
        ref.decoder->SetDimension(7);
        rear.decoder->SetDimension(0);
        front.decoder->SetDimension(20);
        for (Rig* r : {&ref, &front, &rear}) {
            // The three rigs use the default seed, so their recordings line up sample for sample.
            // The pan (1, -0.4) splits into 0.3 in phase and 0.7 in anti-phase, so the input has
            // both kinds of content.
            r->Run(12, 1.0f, -0.4f);
        }
        const bool eight = type == CNeoDecoder::kTypeEight;
        for (size_t i = 0; i < ref.rec[L].size(); ++i) {
            ASSERT_EQ(rear.rec[L][i], 0.0f);
            ASSERT_EQ(rear.rec[R][i], 0.0f);
            ASSERT_EQ(rear.rec[C][i], 0.0f);
            ASSERT_NEAR(rear.rec[SL][i], ref.rec[SL][i] + ref.rec[L][i], 0.05);
            ASSERT_EQ(front.rec[SL][i], 0.0f);
            ASSERT_EQ(front.rec[SR][i], 0.0f);
            ASSERT_NEAR(front.rec[L][i], ref.rec[L][i] + ref.rec[SL][i], 0.05);
            // Six outputs have no backs to fold, so these sums apply to the eight-output type
            // alone.
            if (eight) {
                ASSERT_NEAR(rear.rec[BL][i], ref.rec[BL][i] + 0.7071f * ref.rec[C][i], 0.05);
                ASSERT_EQ(front.rec[BL][i], 0.0f);
                ASSERT_NEAR(front.rec[C][i], ref.rec[C][i] + ref.rec[BL][i] + ref.rec[BR][i], 0.05);
            } else {
                ASSERT_EQ(rear.rec[BL][i], -5.0f) << "six outputs leave the backs alone";
            }
            ASSERT_EQ(ref.rec[LFE][i], -5.0f) << "LFE is never written";
        }
    }
}

// A source lands where its panning says, 480 frames late; a hard-left source comes back on
// the left as it went in.
TEST(NeoDecoderTest, SteeringSendsEachSourceToItsChannels) {
    struct Case {
        float gl, gr;
        std::vector<int> loud;
    };
    const Case cases[] = {
        {1.0f, 0.0f, {L}}, {0.0f, 1.0f, {R}}, {1.0f, 1.0f, {C}}, {1.0f, -1.0f, {SL, SR, BL, BR}}};
    for (const Case& c : cases) {
        Rig rig(CNeoDecoder::kTypeEight, 48000, 1);
        rig.Run(120, c.gl, c.gr);
        // Skips the first 100 of 120 blocks to let the steering settle, leaving 2560 frames to
        // measure.
        const size_t from = 100 * 128;
        double total = 0.0, loud = 0.0;
        for (int ch = 0; ch < 8; ++ch) {
            // LFE still holds the sentinel, whose square of 25 per frame would add 64000 to the
            // total.
            if (ch != LFE) {
                total += rig.Energy(ch, from);
            }
        }
        for (int ch : c.loud) {
            loud += rig.Energy(ch, from);
        }
        EXPECT_GT(loud / total, 0.9) << c.gl << "," << c.gr;
    }
    Rig rig(CNeoDecoder::kTypeEight, 48000, 1);
    // Keeps the whole input so that output frame i can be set against input frame i - 480.
    std::vector<float> in;
    const std::vector<float> z(rig.frames, 0.0f);
    for (int b = 0; b < 200; ++b) {
        auto n = Noise(rig.frames, 8000.0f, 50 + unsigned(b));
        in.insert(in.end(), n.begin(), n.end());
        rig.Block(n, z);
    }
    EXPECT_NEAR(rig.decoder->BandLr(6), 1.0, 1e-3);
    double worst = 0.0;
    // Starting at frame 19200 leaves out the time the steering takes to reach the left, and keeps
    // the delayed index positive.
    for (size_t i = 150 * 128; i < in.size(); ++i) {
        worst = std::fmax(worst, std::fabs(rig.rec[L][i] - in[i - CNeoFilterBank::kDelay]));
    }
    // The limit is 0.2 percent of the noise peak, which is 16.
    EXPECT_LT(worst, 8000.0 * 2e-3);
}

TEST(NeoDecoderTest, SilenceSteersNowhere) {
    EXPECT_EQ(CNeoDecoder::Steering(0.0, 0.0), 0.0);
    EXPECT_EQ(CNeoDecoder::Steering(5.0, 5.0), 0.0);
    // A one-sided input of 96 gives 96 / 100 rather than 1, and swapping the arguments flips the
    // sign.
    EXPECT_NEAR(CNeoDecoder::Steering(96.0, 0.0), 0.96, 1e-12);
    EXPECT_NEAR(CNeoDecoder::Steering(0.0, 96.0), -0.96, 1e-12);
    Rig rig(CNeoDecoder::kTypeSix, 48000, 3);
    rig.Run(10, 0.0f, 0.0f);
    // Exact zeros rule out a 0 / 0 on silent blocks, since a NaN compares unequal to everything.
    EXPECT_EQ(rig.decoder->FullLr(), 0.0);
    EXPECT_EQ(rig.decoder->FullFb(), 0.0);
    for (int b = 0; b < 13; ++b) {
        EXPECT_EQ(rig.decoder->BandLr(b), 0.0);
        EXPECT_EQ(rig.decoder->BandFb(b), 0.0);
    }
}

// Above 48 kHz the node's block is longer than 128 frames: all of it is decoded, with the rate's
// detector pairs, thresholds and band widths.
TEST(NeoDecoderTest, LongBlocksAtHighRatesAreDecodedWhole) {
    struct Case {
        ULONG rate, frames;
        double fourthPair;
        int lastWidth;
        double w1Band1;
    };
    // The first weight halves from 96000 to 192000, while 44100 scales 0.05 up to 0.0544. That
    // last row also covers a rate that keeps the 128 frame block.
    const Case cases[] = {{96000, 256, 0.025, 16, 0.8},
                          {192000, 512, 0.0125, 16, 0.8},
                          {44100, 128, 0.05 * 1.088, 9, 0.9}};
    for (const Case& c : cases) {
        Rig rig(CNeoDecoder::kTypeEight, c.rate, 1);
        ASSERT_EQ(rig.frames, c.frames);
        rig.Run(40, 1.0f, 0.5f);
        EXPECT_EQ(rig.result, 1);
        // rig.ch holds just the last block, and each frame is checked because a decoder that
        // stopped after 128 frames would leave the sentinel in the rest. LFE is left out as it
        // keeps its sentinel.
        for (int ch : {L, R, SL, SR, C, BL, BR}) {
            for (ULONG i = 0; i < rig.frames; ++i) {
                ASSERT_NE(rig.ch[size_t(ch)][i], -5.0f) << c.rate << " ch " << ch << " " << i;
            }
        }
        EXPECT_GT(rig.Energy(L, 20 * rig.frames), 0.0);
        EXPECT_NEAR(rig.decoder->DetectorPair(3)[0], c.fourthPair, 1e-12) << c.rate;
        EXPECT_NEAR(rig.decoder->DetectorPair(3)[1], 1.0 - c.fourthPair, 1e-12) << c.rate;
        EXPECT_EQ(rig.decoder->BandWidths()[12], c.lastWidth) << c.rate;
        EXPECT_EQ(rig.decoder->Threshold(0, 1), c.w1Band1) << c.rate;
    }
}

TEST(NeoDecoderTest, ModeTwoPassesTheFrontPairLessTheCentre) {
    Rig rig(CNeoDecoder::kTypeSix, 48000, 2);
    EXPECT_EQ(rig.decoder->DetectorPair(3)[0], 0.0125) << "mode 2's fourth detector pair";
    rig.decoder->SetCenterGain(0.5f);
    const std::vector<float> z(rig.frames, 0.0f);
    std::vector<float> in;
    for (int b = 0; b < 60; ++b) {
        auto n = Noise(rig.frames, 8000.0f, 20 + unsigned(b));
        in.insert(in.end(), n.begin(), n.end());
        rig.Block(n, z);
    }
    // Left = L - 0.7071 x gain x centre (before its scale), centre = gain x centre.
    for (size_t i = 1000; i < in.size(); ++i) {
        // Dividing by the gain of 0.5 recovers the centre before its scale. A recorded centre of
        // 1000 means 2000 there, so left loses 0.7071 * 0.5 * 2000 = 707.1 and the silent right
        // input comes out as -707.1.
        const float centre = rig.rec[C][i] / 0.5f;
        ASSERT_NEAR(rig.rec[L][i], in[i - 480] - 0.7071f * 0.5f * centre, 0.05) << i;
        ASSERT_NEAR(rig.rec[R][i], -0.7071f * 0.5f * centre, 0.05) << i;
    }
}

}  // namespace
