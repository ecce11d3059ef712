// The speaker shifter: the output layouts, the neighbour search with its wrap and degenerate
// pairs, the gain floor, the LFE fold, the one-block crossfade and the refusals.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/virtualizers/speaker/SpeakerShifter.h"

namespace speaker_shifter_test {

// Eight chain channels of 128 frames.
struct Channels {
    // The pointers stay right when a test writes `ch = Channels()`, because moving a vector hands
    // over its storage and the copied pointers then refer to buffers that `ch` owns. A plain copy
    // from a named object would leave them aimed at the source.
    Channels() : data(8, std::vector<float>(128, 0.0f)) {
        for (int c = 0; c < 8; ++c) {
            ptr[c] = data[c].data();
        }
    }
    // Refills at the same length, so the storage does not move and `ptr` stays valid.
    void Fill(int c, float v) { data[c].assign(128, v); }
    std::vector<std::vector<float>> data;
    float* ptr[8];
};

// The factory returns a raw pointer that the caller must delete. unique_ptr skips the deleter on
// null, so a refused creation needs no special care.
struct ShifterDeleter {
    void operator()(CSpeakerShifter* s) const { delete s; }
};
using ShifterPtr = std::unique_ptr<CSpeakerShifter, ShifterDeleter>;

// Allocating the buffers is a step of its own after creation, and Process refuses to run before
// it. A refused mix or code comes back as null for the caller to check.
ShifterPtr Make(ULONG mix, LONG code) {
    ShifterPtr s(CreateSpeakerShifter(mix, code));
    if (s) {
        EXPECT_EQ(s->AllocBuffers(), 1);
    }
    return s;
}

TEST(SpeakerShifterLayout, FollowsTheSpeakerCode) {
    struct Row {
        ULONG mix;
        LONG code;
        ULONG speakers;
        bool noLfe;
        std::vector<float> azimuths;
    };
    // Listed by speaker index, not by angle, with negative degrees on the left. Neighbours in
    // angle are thus often not neighbours in index: 45 is speaker 1 and 120 is speaker 3.
    const std::vector<float> seven = {-45, 45, -120, 120, 0, -165, 165};
    const std::vector<float> quad = {-45, 45, -135, 135};
    const Row rows[] = {
        {8, 1, 7, true, seven},
        {8, 2, 7, true, seven},
        {8, 4, 7, true, seven},
        {8, 3, 4, true, quad},
        {8, 5, 4, true, quad},
        {8, 6, 5, false, {-45, 45, -135, 135, 0}},
        {8, 7, 7, false, seven},
        {6, 7, 7, false, seven},
        {8, 19, 4, false, quad},
        {8, 20, 7, false, seven},
        // Any other count of the mix-following codes is spread evenly from 0 degrees.
        {6, 1, 5, true, {0, 72, 144, 216, 288}},
        {6, 20, 5, false, {0, 72, 144, 216, 288}},
        {5, 4, 4, true, {0, 90, 180, 270}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mix " << r.mix << " code " << r.code);
        ShifterPtr s = Make(r.mix, r.code);
        ASSERT_TRUE(s);
        // One channel of the mix is the LFE, which is not panned: a mix of 8 has 7 panned inputs.
        EXPECT_EQ(s->PannedInputs(), r.mix - 1);
        EXPECT_EQ(s->OutputSpeakers(), r.speakers);
        EXPECT_EQ(s->HasNoLfe(), r.noLfe);
        // Even spreads are kept as 0 to 360 and not wrapped: five speakers stand 360 / 5 = 72
        // degrees apart, so the fourth is at 216, not -144.
        for (ULONG k = 0; k < r.speakers; ++k) {
            EXPECT_FLOAT_EQ(s->SpeakerAzimuth(k), r.azimuths[k]) << "speaker " << k;
        }
        // Before any angle, every input goes to the speaker of its own index at full gain.
        for (ULONG i = 0; i < 7; ++i) {
            EXPECT_EQ(s->Pan(i).nLower, i);
            EXPECT_EQ(s->Pan(i).nUpper, i);
            EXPECT_EQ(s->Pan(i).fLower, 1.0f);
            // The unused side holds the gain floor and not zero.
            EXPECT_EQ(s->Pan(i).fUpper, 1e-12f);
        }
        // Entry 7 belongs to the LFE: the gain given with it scales the LFE.
        EXPECT_EQ(s->InputAzimuth(7), 90.0f);
        EXPECT_EQ(s->LfeGain(), 1.0f);
    }
    for (LONG code : {0, 8, 18, 21}) {
        EXPECT_EQ(CreateSpeakerShifter(8, code), nullptr) << code;
    }
    // Code 1 is valid, so these two are refused for the mix count alone.
    EXPECT_EQ(CreateSpeakerShifter(0, 1), nullptr);
    EXPECT_EQ(CreateSpeakerShifter(9, 1), nullptr);
}

TEST(SpeakerShifterAngle, PansBetweenTheEnclosingSpeakers) {
    ShifterPtr s = Make(8, 7);  // -45, 45, -120, 120, 0, -165, 165
    struct Row {
        float azimuth;
        float stored;
        ULONG lower, upper;
        float f;  // share of the upper speaker before the square roots; -1: degenerate
    };
    // Traced for the first row: 90 lies between 45 (speaker 1) and 120 (speaker 3), so the upper
    // share is (90 - 45) / 75 = 0.6 and the gains are sqrt(0.4) = 0.632 and sqrt(0.6) = 0.775. In
    // the second, 200 wraps to -160, which is 5 of the 45 degrees from -165 to -120. Behind the
    // listener -165 counts as 195, so 170 is 5 of 30 degrees past 165.
    const Row rows[] = {
        {90, 90, 1, 3, 45.0f / 75.0f},   {200, -160, 5, 2, 5.0f / 45.0f},  // -165 .. -120
        {-190, 170, 6, 5, 5.0f / 30.0f},                        // across the back: 165 .. -165
        {180, 180, 6, 5, 0.5f},          {-45, -45, 0, 0, -1},  // on a speaker: all of it there
        {540, 180, 6, 5, 0.5f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.azimuth);
        ASSERT_EQ(s->SetChannelAngle(0, r.azimuth, 1.0f), 1);
        EXPECT_FLOAT_EQ(s->InputAzimuth(0), r.stored);
        EXPECT_EQ(s->Pan(0).nLower, r.lower);
        EXPECT_EQ(s->Pan(0).nUpper, r.upper);
        // Both neighbours are the same speaker and the gap between them is zero, so there is no
        // share to divide out: the lower side takes everything and the upper one the floor.
        if (r.f < 0) {
            EXPECT_EQ(s->Pan(0).fLower, 1.0f);
            EXPECT_EQ(s->Pan(0).fUpper, 1e-12f);
        } else {
            // Square roots of shares that add up to 1 keep the summed power constant as a source
            // moves between two speakers.
            EXPECT_NEAR(s->Pan(0).fLower, std::sqrt(1 - r.f), 1e-6);
            EXPECT_NEAR(s->Pan(0).fUpper, std::sqrt(r.f), 1e-6);
        }
    }
}

TEST(SpeakerShifterAngle, GainsNeverReachZero) {
    ShifterPtr s = Make(8, 7);
    // A gain of zero would make both products zero; each is raised to the floor separately.
    ASSERT_EQ(s->SetChannelAngle(2, 90.0f, 0.0f), 1);
    EXPECT_EQ(s->Pan(2).fLower, 1e-12f);
    EXPECT_EQ(s->Pan(2).fUpper, 1e-12f);
    ASSERT_EQ(s->SetChannelAngle(2, 90.0f, 2.0f), 1);
    // The gain scales both sides, so the squares add up to 2 x 2 = 4 wherever the source stands
    // between its speakers.
    EXPECT_NEAR(s->Pan(2).fLower * s->Pan(2).fLower + s->Pan(2).fUpper * s->Pan(2).fUpper, 4.0f,
                1e-5);
}

TEST(SpeakerShifterAngle, RefusesWhatItCannotPlace) {
    ShifterPtr s = Make(8, 7);
    ASSERT_EQ(s->SetChannelAngle(0, 90.0f, 1.0f), 1);
    // Taken by value, so the later refusals are compared with the state from before them.
    const CSpeakerShifter::PanEntry before = s->Pan(0);
    EXPECT_EQ(s->SetChannelAngle(0, NAN, 1.0f), 0);
    EXPECT_EQ(s->SetChannelAngle(0, INFINITY, 1.0f), 0);
    EXPECT_EQ(s->SetChannelAngle(0, 10.0f, NAN), 0);
    // Entries run from 0 to 7; 8 is the first index past the end.
    EXPECT_EQ(s->SetChannelAngle(8, 10.0f, 1.0f), 0);
    EXPECT_EQ(s->Pan(0).nLower, before.nLower);
    EXPECT_EQ(s->Pan(0).fUpper, before.fUpper);
    EXPECT_FLOAT_EQ(s->InputAzimuth(0), 90.0f);
    // A huge but finite azimuth is wrapped, not walked down in 360-degree steps.
    EXPECT_EQ(s->SetChannelAngle(0, 3.6e30f, 1.0f), 1);
    // Just the range is checked, because at this size a float cannot resolve single degrees and
    // the wrapped angle has no meaningful expected value.
    EXPECT_GE(s->InputAzimuth(0), -180.0f);
    EXPECT_LE(s->InputAzimuth(0), 180.0f);
}

TEST(SpeakerShifterProcess, FoldsTheLfeWhenTheOutputHasNone) {
    struct Row {
        LONG code;
        float front;  // what the LFE adds to each front channel
        float lfe;    // what chain channel 5 holds
    };
    // Code 1 has no LFE output: each front channel gains 0.70795 x 0.5 = 0.353975 and channel 5 is
    // cleared. Code 6 keeps the LFE, so it stays in channel 5 at its own gain of 0.5.
    for (const Row& r : {Row{1, 0.70795f * 0.5f, 0.0f}, Row{6, 0.0f, 0.5f}}) {
        SCOPED_TRACE(r.code);
        ShifterPtr s = Make(8, r.code);
        // Entry 7 sets the LFE gain; the angle is simply the default one.
        ASSERT_EQ(s->SetChannelAngle(7, 90.0f, 0.5f), 1);
        Channels ch;
        ch.Fill(5, 1.0f);
        ASSERT_EQ(s->Process(ch.ptr, 128), 1);  // the crossfade block
        // The first block left its output in these buffers, so the settled block needs fresh
        // input.
        ch = Channels();
        ch.Fill(5, 1.0f);
        ASSERT_EQ(s->Process(ch.ptr, 128), 1);
        // The stride of 31 samples the block at 1, 32, 63, 94 and 125, which covers every position
        // within a group of four.
        for (int n = 1; n < 128; n += 31) {
            EXPECT_NEAR(ch.data[0][n], r.front, 1e-6);
            EXPECT_NEAR(ch.data[1][n], r.front, 1e-6);
            EXPECT_NEAR(ch.data[5][n], r.lfe, 1e-6);
        }
    }
}

TEST(SpeakerShifterProcess, CrossfadesAChangeOverExactlyOneBlock) {
    ShifterPtr s = Make(8, 7);
    Channels ch;
    ch.Fill(0, 1.0f);
    ASSERT_EQ(s->Process(ch.ptr, 128), 1);
    EXPECT_EQ(ch.data[0][5], 1.0f);  // identity before any angle

    // Front left to the front-right speaker (45 degrees).
    ASSERT_EQ(s->SetChannelAngle(0, 45.0f, 1.0f), 1);
    ch = Channels();
    ch.Fill(0, 1.0f);
    ASSERT_EQ(s->Process(ch.ptr, 128), 1);
    // The fade is linear: old and new add up to 1 throughout, with 0.5 on each side at sample 64.
    for (int n = 1; n < 128; ++n) {
        EXPECT_NEAR(ch.data[0][n], 1.0f - n / 128.0f, 1e-6) << n;
        EXPECT_NEAR(ch.data[1][n], n / 128.0f, 1e-6) << n;
    }
    ch = Channels();
    ch.Fill(0, 1.0f);
    ASSERT_EQ(s->Process(ch.ptr, 128), 1);
    // The next block is at the new gains from its start, so the fade neither repeats nor runs on.
    for (int n = 1; n < 128; ++n) {
        EXPECT_NEAR(ch.data[0][n], 0.0f, 1e-9) << n;
        EXPECT_NEAR(ch.data[1][n], 1.0f, 1e-6) << n;
    }
}

TEST(SpeakerShifterProcess, RefusesLongBlocksAndMissingBuffers) {
    // Created without the Make helper, which would allocate the buffers that must be absent here.
    ShifterPtr s(CreateSpeakerShifter(8, 7));
    ASSERT_TRUE(s);
    Channels ch;
    ch.Fill(0, 0.25f);
    EXPECT_EQ(s->Process(ch.ptr, 64), 0);  // no buffers yet
    // Lets three allocations through and fails the fourth, leaving a partial set that Process must
    // still treat as no buffers.
    HxPoolFailTag(kFxPoolTag, 3, 1);
    EXPECT_EQ(s->AllocBuffers(), 0);
    HxPoolFailNone();
    EXPECT_EQ(s->Process(ch.ptr, 64), 0);
    // The same object can try again after a failed allocation.
    ASSERT_EQ(s->AllocBuffers(), 1);
    EXPECT_EQ(s->Process(ch.ptr, 129), 0);
    // After four refused calls the input is still as filled: a refusal writes nothing.
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(ch.data[c][0], c == 0 ? 0.25f : 0.0f);
    }
    EXPECT_EQ(s->Process(ch.ptr, 128), 1);
}

TEST(SpeakerShifterProcess, ReadsNoLfeFromAMixWithout) {
    // Four mix channels: three panned inputs, no chain channel 5 to read or clear.
    ShifterPtr s = Make(4, 4);
    float a[128] = {}, b[128] = {}, c[128] = {}, d[128] = {};
    for (float& v : a) {
        v = 1.0f;
    }
    // The null entries make any access beyond the four mix channels crash the test.
    float* ptr[8] = {a, b, c, d, nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(s->Process(ptr, 128), 1);
    EXPECT_NEAR(a[10], 1.0f, 1e-6);
}

}  // namespace speaker_shifter_test
