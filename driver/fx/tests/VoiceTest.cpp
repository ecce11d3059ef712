/*
 * Checks how a voice turns the bytes of a data source into float output channels, and what it
 * hands on to the panner attached to it. A typical test opens the stream manager, makes a voice
 * over a test source, fills that source with known frames, pulls a few output frames and compares
 * them with values worked out by hand or by a slow reference model. The step and fraction are read
 * after a pull and tell how far the source position moved. The level tests attach a recording
 * panner instead and look at what arrives there. The last test needs no voice: it pins the vtable
 * slots of the interfaces.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/tests/StreamTestSupport.h"

namespace voice_test {

class VoiceTest : public StreamManagerFixture {
protected:
    // The ASSERT ends this helper alone, not the calling test, so after a failed open a test runs
    // on until its own check of the voice stops it.
    void Open(ULONG rate = 44100, ULONG word = 7) {
        ASSERT_EQ(filter->OpenStreamManager(rate, word, 0), S_OK);
    }

    // Pulls `frames` frames of every output of the voice.
    static std::vector<std::vector<float>> Pull(CVoiceBase* voice, ULONG frames) {
        // Eight buffers are handed over however few outputs the voice has. They start at -1, so a
        // test that expects 0 proves the voice wrote the silence, and an output left alone still
        // reads -1.
        std::vector<std::vector<float>> out(8, std::vector<float>(frames, -1.0f));
        float* ptrs[8];
        for (int i = 0; i < 8; ++i) {
            ptrs[i] = out[size_t(i)].data();
        }
        // An EXPECT rather than an ASSERT, because this function returns a value and an ASSERT can
        // stand only in a function returning void.
        EXPECT_EQ(static_cast<IMixSource*>(voice)->Pull(ptrs, frames), S_OK);
        return out;
    }
};

TEST_F(VoiceTest, A44100StreamIsCopiedSampleForSample) {
    Open();
    CTestDataSource* src = nullptr;
    CVoiceBase* voice = MakeVoice(PcmFormat(1, 44100, 16), kVoiceKindStream, 0, nullptr, &src);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->WorkingRate(), 44100u);
    // A sawtooth with few repeats, so a dropped or doubled frame shows up: i = 206 gives 19982 -
    // 10000 = 9982, and i = 207 wraps to 79 - 10000 = -9921. The source gets 300 frames and 256
    // are pulled.
    for (int i = 0; i < 300; ++i) {
        src->Push16({(i * 97) % 20000 - 10000});
    }
    const auto a = Pull(voice, 128);
    const auto b = Pull(voice, 128);
    // Steps and positions are 16.16 fixed point, so 0x10000 is one source frame for each output
    // frame.
    EXPECT_EQ(voice->Step(), 0x10000u);
    for (int i = 0; i < 256; ++i) {
        // The second pull must go on at source frame 128. Splitting the 256 frames over two calls
        // tests the seam between them.
        const float got = i < 128 ? a[0][size_t(i)] : b[0][size_t(i - 128)];
        ASSERT_EQ(got, float((i * 97) % 20000 - 10000)) << i;
    }
    EXPECT_EQ(voice->Fraction(), 0u);
}

TEST_F(VoiceTest, EightBitSamplesCentreOn128) {
    Open();
    CTestDataSource* src = nullptr;
    CVoiceBase* voice = MakeVoice(PcmFormat(1, 44100, 8), kVoiceKindStream, 0, nullptr, &src);
    ASSERT_NE(voice, nullptr);
    // An 8-bit sample b becomes (b - 128) x 256: 255 gives 127 x 256 = 32512, 0 gives -32768 and
    // 129 gives 256. The positive side therefore stops short of 32767.
    src->bytes = {128, 255, 0, 129};
    const auto out = Pull(voice, 4);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_EQ(out[0][1], 32512.0f);
    EXPECT_EQ(out[0][2], -32768.0f);
    EXPECT_EQ(out[0][3], 256.0f);
}

TEST_F(VoiceTest, WideSamplesScaleToFullScale32768) {
    Open();
    CTestDataSource* s24 = nullptr;
    CVoiceBase* v24 = MakeVoice(PcmFormat(1, 44100, 24), kVoiceKindStream, 0, nullptr, &s24);
    ASSERT_NE(v24, nullptr);
    // Three little-endian samples: 0x7FFFFF, 0x800000 and 0x000100. Divided by 256 they are just
    // under 32768, exactly -32768 and 1, so the low byte survives as a fraction instead of being
    // cut off.
    s24->bytes = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00};
    auto out = Pull(v24, 3);
    EXPECT_FLOAT_EQ(out[0][0], 8388607.0f / 256.0f);
    EXPECT_FLOAT_EQ(out[0][1], -32768.0f);
    EXPECT_FLOAT_EQ(out[0][2], 1.0f);

    CTestDataSource* s32 = nullptr;
    CVoiceBase* v32 = MakeVoice(PcmFormat(1, 44100, 32), kVoiceKindStream, 0, nullptr, &s32);
    ASSERT_NE(v32, nullptr);
    // 32-bit samples are divided by 65536: 0x40000000 is 2^30 and gives 2^14 = 16384, and -65536
    // gives -1.
    const LONG words[2] = {0x40000000, -65536};
    s32->bytes.assign(reinterpret_cast<const BYTE*>(words),
                      reinterpret_cast<const BYTE*>(words) + sizeof(words));
    out = Pull(v32, 2);
    EXPECT_FLOAT_EQ(out[0][0], 16384.0f);
    EXPECT_FLOAT_EQ(out[0][1], -1.0f);
}

// The pull defined sample by sample: each output frame j at the 16.16 source position
// j x step, each channel interpolated between its two frames (integers in 64 bits, shifted
// when mapped and divided otherwise; floats scaled), then written to its outputs.
struct PullDefinition {
    // A reference to the source's own buffer, so the model reads the very bytes the voice was fed.
    // The source must outlive the model.
    const std::vector<BYTE>& bytes;
    ULONG bits, channels;
    // Does no bounds check: the frame must lie inside the buffer, including the following frame
    // that interpolation asks for.
    float Sample(size_t frame, ULONG c) const {
        const size_t i = frame * channels + c;
        const BYTE* p = bytes.data() + i * (bits / 8);
        switch (bits) {
            case 8:
                return float((LONG(p[0]) - 128) * 256);
            case 16: {
                SHORT v;
                std::memcpy(&v, p, 2);
                return float(v);
            }
            case 24:
                // The three bytes go into the top of a 32-bit word, so that the shift back by 8
                // extends the sign: 0x800000 becomes 0x80000000, then -8388608, and after the
                // division -32768.
                return float(LONG(ULONG(p[0]) << 8 | ULONG(p[1]) << 16 | ULONG(p[2]) << 24) >> 8) /
                       256.0f;
            default: {
                LONG v;
                std::memcpy(&v, p, 4);
                return float(v) / 65536.0f;
            }
        }
    }
    // Gives the value of each source channel at a 16.16 position, and in half the share for a
    // channel that is split between the two surround outputs. The upper bits of the position
    // choose the frame, the lower 16 the weight of the next one: 0x18000 is halfway between frames
    // 1 and 2.
    void Frame(ULONGLONG pos, bool mapped, float* v, float* half) const {
        const size_t k = size_t(pos >> 16);
        const LONG t = LONG(pos & 0xFFFF);
        for (ULONG c = 0; c < channels; ++c) {
            const float x0 = Sample(k, c);
            // On a whole position the next frame has no weight and is not read, so the last frame
            // of a buffer can still be evaluated.
            if (t == 0) {
                v[c] = x0;
                // The mapped integer path halves with a shift, which rounds down: 1001 gives 500
                // and -3 gives -2, where the float product would give 500.5 and -1.5.
                half[c] = bits <= 16 && mapped ? float(LONG(x0) >> 1) : x0 * 0.5f;
                continue;
            }
            const float x1 = Sample(k + 1, c);
            if (bits <= 16) {
                const LONGLONG sum = LONGLONG(t) * LONG(x1) + LONGLONG(65536 - t) * LONG(x0);
                // The two roundings differ for negative sums. Halfway between -1 and -2 the sum is
                // -98304: the shift gives -2, the division -1. The comparison is exact, so the
                // model must keep both forms.
                v[c] = mapped ? float(sum >> 16) : float(sum / 65536);
                half[c] = float(sum >> 17);
            } else {
                // The test compares floats for equality, so the order of these operations matters:
                // a regrouped formula can differ in the last bit.
                v[c] = (float(t) * x1 + float(65536 - t) * x0) / 65536.0f;
                half[c] = v[c] * 0.5f;
            }
        }
    }
};

TEST_F(VoiceTest, EveryFormatAndLayoutFollowsTheSampleBySampleDefinition) {
    // With a six-channel mix the seven and eight channel voices have to fold their back channels,
    // which sends them through the folding branch below.
    ASSERT_EQ(filter->SetMixChannels(6), S_OK);
    Open(44100, 6);
    struct Case {
        ULONG bits, channels, mask;
        ULONG hz;
    };
    // The sources are all 44100 Hz and hz is set as the playing frequency afterwards. 44100 copies
    // frames without interpolation and 33075 gives a step of exactly 0.75; the others give less
    // even fractions. A mask of 0 means a plain format without a channel mask.
    const Case cases[] = {
        {16, 2, 0, 44100},     {16, 2, 0, 33075},    {16, 2, 0, 40000},     {8, 1, 0, 30000},
        {24, 2, 0, 44100},     {32, 1, 0, 50000},    {16, 4, 0x0F, 37000},  {16, 3, 0x103, 44100},
        {8, 2, 0, 41000},      {16, 6, 0x3F, 39000}, {24, 8, 0x63F, 36000}, {16, 7, 0x73F, 44100},
        {16, 3, 0x103, 38000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, " << c.channels << " channels, " << c.hz << " Hz");
        CTestDataSource* src = nullptr;
        CVoiceBase* voice = MakeVoice(PcmFormat(c.channels, 44100, c.bits, c.mask, c.mask != 0),
                                      kVoiceKindStream, 0, nullptr, &src);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->SetFrequency(c.hz), S_OK);
        // The seed depends on the case alone, so a failure repeats with the same data. The bytes
        // are taken from the top of the generator's state, since the low bits of such a generator
        // have short periods.
        unsigned seed = c.bits * 31 + c.channels;
        // 2000 frames are ample: the four pulls make 292 output frames, which at the highest
        // frequency, 50000, cover about 331 source frames.
        for (size_t i = 0; i < 2000 * c.channels * (c.bits / 8); ++i) {
            seed = seed * 1664525u + 1013904223u;
            src->bytes.push_back(BYTE(seed >> 24));
        }
        const PullDefinition def{src->bytes, c.bits, c.channels};
        const ULONG outs = voice->OutputFormat().Format.nChannels;
        const bool mapped = !voice->IsDirectLayout();
        // The position runs on across the pulls. Their uneven lengths make later pulls start
        // between two frames, so a voice that lost its fraction from one call to the next would
        // fail at output frame 100.
        ULONGLONG pos = 0;
        for (ULONG frames : {100u, 31u, 128u, 33u}) {
            const auto got = Pull(voice, frames);
            const ULONGLONG step = voice->Step();
            for (ULONG j = 0; j < frames; ++j, pos += step) {
                float v[8], half[8];
                def.Frame(pos, mapped, v, half);
                // Starts at zero because an output that no channel feeds must be silent, not
                // merely ignored.
                float want[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                // Drops a value whose output the voice does not have. It overwrites and does not
                // add, so channels that share an output must be summed before the call.
                auto put = [&](LONG index, float value) {
                    if (index >= 0 && ULONG(index) < outs) {
                        want[index] = value;
                    }
                };
                // Source channels 2 and 3, centre and low frequency, go to outputs 4 and 5, and
                // the pair after them goes to the surround outputs 2 and 3.
                const LONG map6[6] = {0, 1, 4, 5, 2, 3}, map7[7] = {0, 1, 4, 5, 2, 3, 6};
                if (mapped) {
                    for (ULONG ch = 0; ch < c.channels && ch < 6; ++ch) {
                        const LONG m = voice->ChannelMap()[ch];
                        if (m >= 0) {
                            put(m, v[ch]);
                        } else {
                            // A negative map entry marks a channel without an output of its own;
                            // half of it goes to each surround output.
                            put(2, half[ch]);
                            put(3, half[ch]);
                        }
                    }
                } else if (c.channels <= 4) {
                    for (ULONG ch = 0; ch < c.channels; ++ch) {
                        put(LONG(ch), v[ch]);
                    }
                } else if (c.channels == 6) {
                    for (ULONG ch = 0; ch < 6; ++ch) {
                        put(map6[ch], v[ch]);
                    }
                } else if (outs == 6) {
                    for (ULONG ch = 0; ch < 4; ++ch) {
                        put(map6[ch], v[ch]);
                    }
                    const float n = CVoice::kFoldNear, f = CVoice::kFoldFar, sd = CVoice::kFoldSide;
                    if (c.channels == 8) {
                        // Each surround output takes the side channel of its own side, the near
                        // back channel at the larger weight and the opposite back channel at the
                        // smaller one.
                        put(2, sd * v[6] + n * v[4] + f * v[5]);
                        put(3, sd * v[7] + n * v[5] + f * v[4]);
                    } else {
                        // A single back centre stands in for both back channels, so each surround
                        // output receives it with the near and far weights added.
                        put(2, sd * v[4] + (n + f) * v[6]);
                        put(3, sd * v[5] + (n + f) * v[6]);
                    }
                } else {
                    for (ULONG ch = 0; ch < 7 && ch < c.channels; ++ch) {
                        put(map7[ch], v[ch]);
                    }
                }
                for (ULONG o = 0; o < outs; ++o) {
                    // Exact equality is intended, and the ASSERT stops at the first wrong sample
                    // instead of reporting hundreds that follow from it.
                    ASSERT_EQ(got[o][j], want[o]) << "output " << o << " frame " << j;
                }
            }
        }
        // The check of PullStereo below covers mono and stereo sources; wider ones stop here.
        if (c.channels > 2) {
            continue;
        }
        // The stereo pull of the same source: left, right and their mean.
        CTestDataSource* src2 = nullptr;
        // A second voice is needed because the first has already moved on through its source. This
        // one starts again at position 0 over the same bytes.
        CVoiceBase* stereo =
            MakeVoice(PcmFormat(c.channels, 44100, c.bits), kVoiceKindStream, 0, nullptr, &src2);
        ASSERT_NE(stereo, nullptr);
        ASSERT_EQ(stereo->SetFrequency(c.hz), S_OK);
        src2->bytes = src->bytes;
        pos = 0;
        for (ULONG frames : {77u, 128u}) {
            std::vector<float> m(frames), l(frames), r(frames);
            ASSERT_EQ(
                static_cast<IMixSource*>(stereo)->PullStereo(m.data(), l.data(), r.data(), frames),
                S_OK);
            const ULONGLONG step = stereo->Step();
            for (ULONG j = 0; j < frames; ++j, pos += step) {
                float v[8], half[8];
                def.Frame(pos, false, v, half);
                // For mono this is channel 0 again, so left, right and mean must all agree; for
                // stereo it is channel 1.
                const float right = v[c.channels - 1];
                ASSERT_EQ(l[j], v[0]) << j;
                ASSERT_EQ(r[j], right) << j;
                ASSERT_EQ(m[j], (v[0] + right) * 0.5f) << j;
            }
        }
    }
}

TEST_F(VoiceTest, WorkingRateAndStepFollowTheFrequency) {
    Open();
    struct Case {
        ULONG rate;
        ULONG working;
        ULONG step;
    };
    // The step is the ratio of source to working rate, cut to 12 fraction bits and then widened to
    // 16. For 8000 Hz at 11025, 4096 x 8000 / 11025 is 2972 after truncation, and 2972 x 16 =
    // 47552.
    const Case cases[] = {
        {8000, 11025, 47552},
        {22050, 22050, 0x10000},
        {32000, 44100, (4096u * 32000 / 44100) * 16},
        {48000, 48000, 0x10000},
    };
    for (const Case& c : cases) {
        CVoiceBase* voice = MakeVoice(PcmFormat(2, c.rate, 16));
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->WorkingRate(), c.working) << c.rate;
        float l[64], r[64], m[64];
        static_cast<IMixSource*>(voice)->PullStereo(m, l, r, 16);
        EXPECT_EQ(voice->Step(), c.step) << c.rate;
    }
    // A frequency far above the stream manager's maximum rate: at most that rate, never
    // more than 10.0.
    CVoiceBase* voice = MakeVoice(PcmFormat(1, 44100, 16));
    // Uncapped, 500000 / 44100 would be a step of about 11.3. Capped at 192000 it is 17832 x 16 =
    // 285312, about 4.35, which also stays below the limit of 10.0.
    ASSERT_EQ(voice->SetFrequency(500000), S_OK);
    Pull(voice, 8);
    EXPECT_EQ(voice->Step(), (192000u * 4096 / 44100) * 16);
    EXPECT_LE(voice->Step(), 0xA0000u);
}

TEST_F(VoiceTest, StepOneAndAHalfConsumesSixFramesForFour) {
    Open();
    CTestDataSource* src = nullptr;
    CVoiceBase* voice = MakeVoice(PcmFormat(1, 22050, 16), kVoiceKindStream, 0, nullptr, &src);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->SetFrequency(33075), S_OK);
    // With a step of 1.5 the four outputs sit at source positions 0, 1.5, 3 and 4.5, so they read
    // frame 0, the mean of frames 1 and 2, frame 3 and the mean of frames 4 and 5. The position
    // ends at exactly 6, hence the zero fraction.
    src->Push16({10, 1, 2, 30, 4, 7, 100, 100, 100, 100});
    const auto out = Pull(voice, 4);
    EXPECT_EQ(voice->Step(), 0x18000u);
    EXPECT_EQ(voice->Fraction(), 0u);
    // Ten frames fetched, six consumed.
    EXPECT_EQ(src->framesRead, 10u);
    EXPECT_EQ(voice->SourceFrames(), 4u);
    EXPECT_EQ(out[0][0], 10.0f);
    EXPECT_EQ(out[0][1], 1.0f);  // (1 + 2) / 2 truncated toward zero
    EXPECT_EQ(out[0][2], 30.0f);
    EXPECT_EQ(out[0][3], 5.0f);  // (4 + 7) / 2
}

TEST_F(VoiceTest, QuadLayoutsByChannelMask) {
    Open();
    // Mask 0x33 is front and back pairs, which keep four outputs in source order. Mask 0x0F, used
    // next, is front pair, centre and low frequency, which has to be spread over a six-output
    // layout.
    CVoiceBase* direct = MakeVoice(PcmFormat(4, 44100, 16, 0x33, true));
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->IsDirectLayout());
    EXPECT_EQ(direct->OutputFormat().Format.nChannels, 4);

    CTestDataSource* src = nullptr;
    CVoiceBase* mapped =
        MakeVoice(PcmFormat(4, 44100, 16, 0x0F, true), kVoiceKindStream, 0, nullptr, &src);
    ASSERT_NE(mapped, nullptr);
    EXPECT_FALSE(mapped->IsDirectLayout());
    EXPECT_EQ(mapped->OutputFormat().Format.nChannels, 6);
    const LONG map[4] = {0, 1, 4, 5};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(mapped->ChannelMap()[c], map[c]) << c;
    }
    src->Push16({1, 2, 3, 4});
    const auto out = Pull(mapped, 1);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[1][0], 2.0f);
    EXPECT_EQ(out[4][0], 3.0f);
    EXPECT_EQ(out[5][0], 4.0f);
    // The surround outputs the map does not feed are silent, not stale.
    EXPECT_EQ(out[2][0], 0.0f);
    EXPECT_EQ(out[3][0], 0.0f);

    // A mapped channel without a speaker of its own goes half to each surround output.
    CTestDataSource* src3 = nullptr;
    CVoiceBase* three =
        MakeVoice(PcmFormat(3, 44100, 16, 0x103, true), kVoiceKindStream, 0, nullptr, &src3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->ChannelMap()[2], -1);
    // The value is odd on purpose: the integer halving gives 500 on both sides, where a float
    // halving would give 500.5.
    src3->Push16({0, 0, 1001});
    const auto o3 = Pull(three, 1);
    EXPECT_EQ(o3[2][0], 500.0f);
    EXPECT_EQ(o3[3][0], 500.0f);
}

TEST_F(VoiceTest, SevenAndEightChannelsFoldIntoSixOutputs) {
    ASSERT_EQ(filter->SetMixChannels(6), S_OK);
    Open(44100, 6);
    CTestDataSource* s8 = nullptr;
    CVoiceBase* eight = MakeVoice(PcmFormat(8, 44100, 16), kVoiceKindStream, 0, nullptr, &s8);
    ASSERT_NE(eight, nullptr);
    ASSERT_EQ(eight->OutputFormat().Format.nChannels, 6);
    // FL FR C LFE BL BR SL SR.
    s8->Push16({1, 2, 3, 4, 1000, 2000, 4000, 8000});
    auto out = Pull(eight, 1);
    EXPECT_EQ(out[0][0], 1.0f);
    EXPECT_EQ(out[1][0], 2.0f);
    EXPECT_EQ(out[4][0], 3.0f);
    EXPECT_EQ(out[5][0], 4.0f);
    // Traced: 1696 from the side, 369.304 from the near back and 415.52 from the far back make
    // 2480.824. The right output likewise is 3392 + 738.608 + 207.76 = 4338.368.
    EXPECT_FLOAT_EQ(out[2][0], 0.424f * 4000 + 0.369304f * 1000 + 0.20776f * 2000);
    EXPECT_FLOAT_EQ(out[3][0], 0.424f * 8000 + 0.369304f * 2000 + 0.20776f * 1000);

    CTestDataSource* s7 = nullptr;
    CVoiceBase* seven = MakeVoice(PcmFormat(7, 44100, 16), kVoiceKindStream, 0, nullptr, &s7);
    ASSERT_NE(seven, nullptr);
    // FL FR C LFE SL SR BC.
    s7->Push16({1, 2, 3, 4, 1000, 2000, 500});
    out = Pull(seven, 1);
    // The back centre adds 0.577064 x 500 = 288.532 to both outputs, giving 712.532 on the left
    // and 1136.532 on the right.
    EXPECT_FLOAT_EQ(out[2][0], 0.424f * 1000 + (0.369304f + 0.20776f) * 500);
    EXPECT_FLOAT_EQ(out[3][0], 0.424f * 2000 + (0.369304f + 0.20776f) * 500);
}

TEST_F(VoiceTest, EightChannelsInAnEightChannelMix) {
    Open();
    CTestDataSource* s8 = nullptr;
    CVoiceBase* eight = MakeVoice(PcmFormat(8, 44100, 16), kVoiceKindStream, 0, nullptr, &s8);
    ASSERT_NE(eight, nullptr);
    s8->Push16({1, 2, 3, 4, 5, 6, 7, 8});
    const auto out = Pull(eight, 1);
    // In the wider mix the side pair (7, 8) takes surround outputs 2 and 3, and the back pair (5,
    // 6) moves to outputs 6 and 7, so nothing is folded.
    const float want[8] = {1, 2, 7, 8, 3, 4, 5, 6};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(out[size_t(c)][0], want[c]) << c;
    }
}

// A consumer that records what the voice's level computation hands its panner.
class CRecordingPanner : public IVoiceControl, public IDspPanner {
public:
    // The casts matter: the two bases have separate vtables, so the pointer must be that of the
    // interface asked for. IUnknown is answered through the voice control base.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IDspPanner)) {
            *ppv = static_cast<IDspPanner*>(this);
        } else if (IsEqualGUID(riid, IID_IVoiceControl) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IVoiceControl*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The counts are fixed because the tests keep this object on the stack: releasing it must not
    // delete it. A test therefore detaches it before it goes out of scope.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT Play() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Start(ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT SetFrequency(ULONG) override { return S_OK; }
    HRESULT SetVolume(ULONG, ULONG) override { return S_OK; }
    HRESULT GetPlayPosition(ULONG* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT ControlUnused9() override { return E_NOTIMPL; }
    HRESULT ControlUnused10() override { return E_NOTIMPL; }
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override { return 1; }
    HRESULT SetChannelVolume(LONG, ULONG) override { return S_OK; }
    HRESULT Update(ULONG) override { return S_OK; }
    HRESULT SetAzimuth(LONG azimuth, LONG elevation, ULONG leftDelay, ULONG rightDelay,
                       ULONG leftLevel, ULONG rightLevel, ULONG frontLevel,
                       ULONG rearLevel) override {
        last = {azimuth,   elevation,  leftDelay,  rightDelay,
                leftLevel, rightLevel, frontLevel, rearLevel};
        ++calls;
        return S_OK;
    }
    // The members stand in the parameter order of SetAzimuth, which the brace assignment there
    // relies on; delayA takes leftDelay and delayB takes rightDelay.
    struct Call {
        LONG azimuth, elevation;
        ULONG delayA, delayB, left, right, front, rear;
    } last = {};
    // Tells a single hand-over from none or several, since last keeps just the newest one.
    int calls = 0;
};

TEST_F(VoiceTest, InterauralDelayByRateAndAzimuth) {
    Open();
    struct Case {
        ULONG rate;
        LONG azimuth;
        ULONG delayA, delayB;
    };
    // A positive azimuth delays the first side, a negative one the second, and straight ahead or
    // behind neither. The delays scale with the rate: at 90 degrees to either side, 29 at 44100
    // and 15 at 22050 are both about 0.7 ms when counted as samples.
    const Case cases[] = {
        {44100, 45, 15, 0},  {44100, -90, 0, 29}, {44100, 180, 0, 0}, {44100, 0, 0, 0},
        {22050, 90, 15, 0},  {22050, -3, 0, 0},   {22050, -6, 0, 2},  {11025, 3, 1, 0},
        {11025, -135, 0, 5}, {11025, 87, 8, 0},
    };
    for (const Case& c : cases) {
        CVoiceBase* voice = MakeVoice(PcmFormat(1, c.rate, 16), kVoiceKindStream, 1);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->WorkingRate(), c.rate);
        CRecordingPanner panner;
        voice->Attach(&panner);
        // The direction and weights are written straight into the 3D buffer, so the test covers
        // the level computation without the geometry that would normally fill them.
        voice->Buffer3d().m_nQuantAzimuth = c.azimuth;
        voice->Buffer3d().m_nFrontWeight = 0xC000;
        voice->Buffer3d().m_nBackWeight = 0x4000;
        voice->SetLevels(0x8000, 0x4000);
        voice->ApplyLevels();
        ASSERT_EQ(panner.calls, 1);
        EXPECT_EQ(panner.last.delayA, c.delayA) << c.rate << " " << c.azimuth;
        EXPECT_EQ(panner.last.delayB, c.delayB) << c.rate << " " << c.azimuth;
        EXPECT_EQ(panner.last.azimuth, c.azimuth);
        // Mono: each level is its own; the voice pan option splits front and back.
        EXPECT_EQ(panner.last.left, 0x8000u);
        EXPECT_EQ(panner.last.right, 0x4000u);
        // The weights are 0.75 and 0.25 in 16.16, applied to the level 0x8000: 0x6000 goes to the
        // front and 0x2000 to the rear.
        EXPECT_EQ(panner.last.front, 0x6000u);
        EXPECT_EQ(panner.last.rear, 0x2000u);
        // The voice outlives this pass of the loop and the panner does not, so the pointer must be
        // taken back here.
        voice->Attach(nullptr);
    }
}

TEST_F(VoiceTest, TheListenerFollowingKindHandsOnItsLevelsAlone) {
    Open();
    CVoiceBase* voice = MakeVoice(PcmFormat(2, 44100, 16), kVoiceKindStereo);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->Buffer3d().Requested().dwMode, DS3DMODE_DISABLE);
    CRecordingPanner panner;
    voice->Attach(&panner);
    voice->SetLevels(0x3000, 0x5000);
    voice->ApplyLevels();
    ASSERT_EQ(panner.calls, 1);
    EXPECT_EQ(panner.last.azimuth, 0);
    EXPECT_EQ(panner.last.delayA, 0u);
    EXPECT_EQ(panner.last.delayB, 0u);
    EXPECT_EQ(panner.last.left, 0x3000u);
    EXPECT_EQ(panner.last.right, 0x5000u);
    // With 3D processing disabled there is no split by direction: front and rear are both 0x10000,
    // which is 1.0.
    EXPECT_EQ(panner.last.front, 0x10000u);
    EXPECT_EQ(panner.last.rear, 0x10000u);
    voice->Attach(nullptr);
}

// The wave streams, the nodes and the property handlers call these interfaces by slot.
template <class C, class R, class... A>
long SlotOf(R (C::*op)(A...)) {
    // The layout of a pointer to member function in the Itanium C++ ABI as used on x86. For a
    // virtual function ptr holds the byte offset in the vtable plus 1, so with 8-byte pointers
    // slot 3 is 25 and (25 - 1) / 8 = 3. An even value is the address of a non-virtual function
    // and gives -1.
    struct {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    static_assert(sizeof(op) == sizeof(rep));
    std::memcpy(&rep, &op, sizeof(rep));
    return (rep.ptr & 1) ? long((rep.ptr - 1) / sizeof(void*)) : -1;
}

TEST(VoiceInterfaceSlots, AreWhereTheCallersLookForThem) {
    // Slots 0 to 2 belong to IUnknown, so the first method of an interface is in slot 3.
    EXPECT_EQ(SlotOf(&IVoiceControl::Play), 3);
    EXPECT_EQ(SlotOf(&IVoiceControl::Stop), 4);
    EXPECT_EQ(SlotOf(&IVoiceControl::Start), 5);
    EXPECT_EQ(SlotOf(&IVoiceControl::SetFrequency), 6);
    EXPECT_EQ(SlotOf(&IVoiceControl::SetVolume), 7);
    EXPECT_EQ(SlotOf(&IVoiceControl::GetPlayPosition), 8);
    // The three unused control methods hold slots 9 to 11. Removing one would move IsAttached and
    // those after it.
    EXPECT_EQ(SlotOf(&IVoiceControl::IsAttached), 12);
    EXPECT_EQ(SlotOf(&IVoiceControl::SetChannelVolume), 13);
    EXPECT_EQ(SlotOf(&IVoiceControl::Update), 14);
    EXPECT_EQ(SlotOf(&IMixSource::Pull), 3);
    EXPECT_EQ(SlotOf(&IMixSource::Attach), 4);
    EXPECT_EQ(SlotOf(&IMixSource::PullStereo), 8);
    EXPECT_EQ(SlotOf(&IVoiceFormat::SetFormat), 3);
    EXPECT_EQ(SlotOf(&IDsDriverPropertySet::Get), 3);
    EXPECT_EQ(SlotOf(&IDsDriverPropertySet::Set), 4);
    EXPECT_EQ(SlotOf(&IDsDriverPropertySet::QuerySupport), 5);
}

}  // namespace voice_test
