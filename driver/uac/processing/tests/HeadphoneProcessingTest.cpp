// The headphone processing controls on planar blocks: the plain fold, the room virtualiser
// and the cross-fade between them when the switch changes, and the streams they leave alone.
#include <algorithm>
#include <cmath>
#include <memory>

#include "driver/fx/format/DspNonInterleaveSrc.h"
#include "driver/uac/processing/HeadphoneFeatureUnit.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"
#include "driver/uac/processing/StreamPeakLimiter.h"
#include "driver/uac/tests/UacTestFunction.h"

namespace {

using namespace uactest;

// One block is longer than the limiter's delay of 256 samples and than the two fades of 96 samples
// together, so a whole switch change completes within a single Process call.
constexpr ULONG kFrames = 512;

// Describes the client's 16-bit stream, while the blocks handed to Process are float samples. For
// 48000 Hz and 8 channels the frame is 16 bytes and the rate 768000 bytes per second. With
// extensible false only the format tag changes.
WAVEFORMATEXTENSIBLE Pcm(ULONG rate, WORD channels, bool extensible = true) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = WORD(channels * 2);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    // The tests for float streams overwrite just this field with 3.
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;
    return f;
}

// Planar test blocks: a different tone per channel.
struct SBlock {
    std::vector<std::vector<float>> data;
    // These are addresses inside data. Samples may be changed in place, but resizing a channel or
    // copying the whole block would leave the pointers aimed at other storage.
    std::vector<float*> pointers;
    // The block number moves the phase on, so consecutive blocks form one unbroken tone: sample 0
    // of block 1 continues at position 512. Equal arguments give identical blocks, which is how
    // the tests get an untouched copy to compare with. The offset of 0.01 per channel also
    // separates the channels.
    SBlock(ULONG channels, ULONG frames, ULONG block = 0) : data(channels), pointers(channels) {
        for (ULONG c = 0; c < channels; ++c) {
            data[c].resize(frames);
            for (ULONG i = 0; i < frames; ++i)
                data[c][i] =
                    0.1f * std::sin(0.01f * float((c + 1) * (i + block * frames))) + 0.01f * c;
            pointers[c] = data[c].data();
        }
    }
};

class HeadphoneProcessingTest : public UacFunctionFixture {
protected:
    // The function has to be plugged and built before the unit, because the builder takes it as an
    // argument.
    void SetUp() override {
        UacFunctionFixture::SetUp();
        Plug(HxUsb::MakeHeadset("headphone-v1"));
        ASSERT_EQ(Build(), STATUS_SUCCESS);
        // The headphone headset's render unit, built as the headphone family builds it.
        const std::vector<uint8_t> fu = {10, 0x24, 6, 2, 1, 1, 0x03, 0x02, 0x02, 0};
        // The test calls the builder itself and so holds the unit's reference, which TearDown
        // gives back.
        ASSERT_EQ(BuildHeadphoneFeatureUnit(nullptr, function, fu.data(), 0, kTestTag, &unit),
                  STATUS_SUCCESS);
        CKernelList::Node* position = unit->GetControls()->GetHeadPosition();
        PVOID data = nullptr;
        // One pass over the list finds both controls by their dynamic type; their order in the
        // list does not matter here.
        while (unit->GetControls()->GetNext(&position, &data)) {
            auto* e = static_cast<IUacEntity*>(data);
            if (auto* r = dynamic_cast<CUacHeadphoneRoomUnit*>(e))
                room = r;
            if (auto* v = dynamic_cast<CUacVirtualHeadphoneUnit*>(e))
                virt = v;
        }
        ASSERT_TRUE(room && virt);
    }
    // The unit goes before the base class takes down the function it was built on. The pool counts
    // come last, when everything should be freed, so a block left under one of the three tags
    // fails the test that leaked it. The unit is still null if SetUp stopped early.
    void TearDown() override {
        if (unit)
            unit->Release();
        UacFunctionFixture::TearDown();
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("DoHP")), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("AURL")), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(HX_TAG("UFHP")), 0u);
    }
    CUacUnit* unit = nullptr;
    // Both controls are borrowed from the unit and are not released separately.
    CUacHeadphoneRoomUnit* room = nullptr;
    CUacVirtualHeadphoneUnit* virt = nullptr;
};

// Channel i holds the value i + 1, so each sum shows which channels went into it. Four channels
// give 1 - 3 = -2 and 2 + 4 = 6; six give 12.121 on the left, with the third channel weighted by
// 0.707 on both sides. A count without a rule, such as 3, stays as it was.
TEST(HeadphoneFold, MixChannelPairsByChannelCount) {
    struct Case {
        ULONG channels;
        float left, right;
    } cases[] = {
        {4, 1.0f - 3.0f, 2.0f + 4.0f},
        {6, 1.0f + 0.707f * 3.0f + 4.0f + 5.0f, 2.0f + 0.707f * 3.0f + 4.0f + 6.0f},
        {8, 1.0f + 0.707f * 3.0f + 4.0f + 5.0f + 7.0f, 2.0f + 0.707f * 3.0f + 4.0f + 6.0f + 8.0f},
        {3, 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> v(c.channels);
        std::vector<float*> p(c.channels);
        for (ULONG i = 0; i < c.channels; ++i) {
            v[i] = float(i + 1);
            p[i] = &v[i];
        }
        MixChannelPairs(p.data(), c.channels, 1);
        EXPECT_FLOAT_EQ(v[0], c.left) << c.channels;
        EXPECT_FLOAT_EQ(v[1], c.right) << c.channels;
        // The fold writes into the first two channels only; the others keep their input.
        for (ULONG i = 2; i < c.channels; ++i)
            EXPECT_EQ(v[i], float(i + 1));
    }
}

// What the room unit does to 8 channels at 48000 Hz, computed apart from it: the plain fold
// and the room engine, each through its own limiter of two float channels.
struct SRoomReference {
    // A limiter comes from Create and has to go back through Destroy, so the default deleter would
    // be wrong.
    struct Destroyer {
        void operator()(CStreamPeakLimiter* l) const { CStreamPeakLimiter::Destroy(l); }
    };
    std::unique_ptr<CStreamPeakLimiter, Destroyer> plainLimiter, processedLimiter;
    std::unique_ptr<HeadphoneRoomState> engine = std::make_unique<HeadphoneRoomState>();
    SRoomReference()
        : plainLimiter(CStreamPeakLimiter::Create(HX_TAG("TLim"), 1.0f, 1.0f)),
          processedLimiter(
              CStreamPeakLimiter::Create(HX_TAG("TLim"), kHeadphoneRoomMakeUpGain, 1.0f)) {
        // The limiters see the sound after it has become two float channels, hence a frame of 2 *
        // 4 = 8 bytes, whatever the client's format is.
        WAVEFORMATEXTENSIBLE two = Pcm(48000, 2);
        two.SubFormat.Data1 = 3;
        two.Format.wBitsPerSample = 32;
        two.Format.nBlockAlign = 8;
        plainLimiter->SetFormat(&two);
        processedLimiter->SetFormat(&two);
        // The state is cleared before the rate is set, so the rate is not wiped again.
        CHeadphoneRoom8to2::Clear(engine.get());
        CHeadphoneRoom8to2::SetRate(engine.get(), 48000, 7);
    }
    // Block `block` of the test signal through both paths.
    void Run(ULONG block, SBlock& plain, SBlock& processed) {
        // The limiters and the engine carry state from one call to the next, so blocks must be run
        // in order and without gaps to stay in step with the unit under test.
        const SBlock input(8, kFrames, block);
        // Each path works in place and needs its own copy. The added 1e-12 only matters for
        // samples at or very near zero and lies far below the tolerances used.
        for (SBlock* b : {&plain, &processed})
            for (ULONG c = 0; c < 8; ++c)
                for (ULONG i = 0; i < kFrames; ++i)
                    b->data[c][i] = input.data[c][i] + 1e-12f;
        MixChannelPairs(plain.pointers.data(), 8, kFrames);
        plainLimiter->Process(plain.pointers.data(), kFrames);
        // Input and output are the same pointers; the stereo result lands in the first two
        // channels, which are all that the limiter then handles.
        CHeadphoneRoom8to2::Process(engine.get(), processed.pointers.data(),
                                    processed.pointers.data(), INT(kFrames));
        processedLimiter->Process(processed.pointers.data(), kFrames);
    }
};

TEST_F(HeadphoneProcessingTest, TheRoomUnitOffFoldsEightChannelsThroughThePlainLimiter) {
    const WAVEFORMATEXTENSIBLE f = Pcm(48000, 8);
    room->OnStreamStart(&f);
    SRoomReference reference;
    std::vector<float> folded;  // the unlimited fold of both blocks, channel 0
    for (ULONG b = 0; b < 2; ++b) {
        // The blocks are new in each round, but the unit and the reference keep their state, so
        // the second round also checks the passage from one block to the next.
        SBlock in(8, kFrames, b), plain(8, kFrames), processed(8, kFrames), fold(8, kFrames, b);
        ASSERT_EQ(room->Process(&f, in.pointers.data(), kFrames), STATUS_SUCCESS);
        reference.Run(b, plain, processed);
        MixChannelPairs(fold.pointers.data(), 8, kFrames);
        folded.insert(folded.end(), fold.data[0].begin(), fold.data[0].end());
        const SBlock original(8, kFrames, b);
        for (ULONG i = 0; i < kFrames; ++i) {
            for (ULONG c = 0; c < 2; ++c)
                ASSERT_NEAR(in.data[c][i], plain.data[c][i], 1e-6f) << b << " " << c << " " << i;
            // Channels 2 to 7 are only read. The tolerance leaves room for a tiny offset but not
            // for audible change.
            for (ULONG c = 2; c < 8; ++c)
                ASSERT_NEAR(in.data[c][i], original.data[c][i], 1e-9f) << c << " " << i;
        }
        // The fold stays under full scale: the listener hears it at its own level, 256
        // samples late.
        for (ULONG i = 0; i < kFrames; ++i) {
            // Counts across both blocks, because the delay crosses their border: sample 0 of block
            // 1 is position 512 and must equal the fold at 256, from block 0.
            const ULONG at = b * kFrames + i;
            ASSERT_NEAR(in.data[0][i], at < 256 ? 0.0f : folded[at - 256], 1e-5f) << at;
        }
    }
    // The left fold peaks at no more than about 0.61 (0.47 of tones and 0.14 of offsets), so the
    // limiter has no reason to lower its gain. Any other gain would break the unscaled comparison
    // above.
    EXPECT_FLOAT_EQ(room->GetPlainLimiter()->CurrentGain(0), 1.0f);
    EXPECT_EQ(room->GetPlainLimiter()->ChannelCount(), 2u);
    EXPECT_EQ(room->GetProcessedLimiter()->ChannelCount(), 2u);
}

TEST_F(HeadphoneProcessingTest, SwitchingTheRoomOnFadesThePlainOutAndTheRoomIn) {
    const WAVEFORMATEXTENSIBLE f = Pcm(48000, 8);
    room->OnStreamStart(&f);
    SRoomReference reference;
    SBlock first(8, kFrames, 0), plain(8, kFrames), processed(8, kFrames);
    ASSERT_EQ(room->Process(&f, first.pointers.data(), kFrames), STATUS_SUCCESS);
    // The reference runs its room path on block 0 as well, although the switch is off. The match
    // on the next block therefore requires the unit to keep feeding the engine while only the fold
    // is heard.
    reference.Run(0, plain, processed);
    ASSERT_EQ(room->SetValue(1), STATUS_SUCCESS);
    SBlock in(8, kFrames, 1);
    ASSERT_EQ(room->Process(&f, in.pointers.data(), kFrames), STATUS_SUCCESS);
    // The change is picked up by the block after SetValue, and 96 + 96 samples of fading fit into
    // its 512, so the state is steady again on return.
    EXPECT_EQ(room->GetProcessingSwitch(), 1);
    EXPECT_EQ(room->GetFadeState(), kHeadphoneFadeSteady);
    reference.Run(1, plain, processed);
    for (ULONG c = 0; c < 2; ++c) {
        for (ULONG i = 0; i < kFrames; ++i) {
            // The two sounds never overlap. The fold has gain 1 at sample 0 and 0 at 95, the room
            // has gain 0 at 96 and 1 at 191, and from 192 on the room plays unscaled.
            float want = processed.data[c][i];
            if (i < 96)
                want = (1.0f - float(i) / 95.0f) * plain.data[c][i];
            else if (i < 192)
                want = processed.data[c][i] * float(i - 96) / 95.0f;
            ASSERT_NEAR(in.data[c][i], want, 1e-6f) << c << " " << i;
        }
    }
    // The next block is the room's limited sound alone, under full scale.
    SBlock next(8, kFrames, 2);
    ASSERT_EQ(room->Process(&f, next.pointers.data(), kFrames), STATUS_SUCCESS);
    reference.Run(2, plain, processed);
    double energy = 0;
    for (ULONG c = 0; c < 2; ++c)
        for (ULONG i = 0; i < kFrames; ++i) {
            ASSERT_NEAR(next.data[c][i], processed.data[c][i], 1e-6f) << c << " " << i;
            ASSERT_LE(std::fabs(next.data[c][i]), 1.0f);
            energy += std::fabs(next.data[c][i]);
        }
    // Over 1024 samples this asks for a mean level of only about 0.01, enough to rule out silence.
    EXPECT_GT(energy, 10.0);
}

TEST_F(HeadphoneProcessingTest, LoudBlocksStayUnderFullScaleOnBothPaths) {
    const WAVEFORMATEXTENSIBLE f = Pcm(48000, 8);
    // Both controls share this base class, so one loop puts them through the same sequence.
    for (CUacVendorByteControl* control :
         {static_cast<CUacVendorByteControl*>(room), static_cast<CUacVendorByteControl*>(virt)}) {
        // The first block after the switch is set counts towards the peak too, so fades have to
        // respect the limit as well as steady playing.
        for (UCHAR on : {UCHAR(0), UCHAR(1)}) {
            control->OnStreamStart(&f);
            ASSERT_EQ(control->SetValue(on), STATUS_SUCCESS);
            float peak = 0;
            for (ULONG b = 0; b < 6; ++b) {
                SBlock in(8, kFrames, b);
                // Nine times the test signal lets the left fold reach up to about 5.5, so output
                // that bypassed the limiter would exceed the bound.
                for (auto& channel : in.data)
                    for (float& x : channel)
                        x *= 9.0f;  // every channel near full scale: the fold is far above it
                control->Process(&f, in.pointers.data(), kFrames);
                for (ULONG c = 0; c < 2; ++c)
                    for (float x : in.data[c])
                        peak = std::max(peak, std::fabs(x));
            }
            EXPECT_LE(peak, 1.0f + 1e-6f) << int(on);
            // Without a lower bound, a unit that returned silence would pass.
            EXPECT_GT(peak, 0.5f) << int(on);
            control->OnStreamStop();
        }
    }
}

TEST_F(HeadphoneProcessingTest, AFlushOrAStopClearsTheLimitersDelay) {
    const WAVEFORMATEXTENSIBLE f = Pcm(48000, 8);
    for (bool stop : {false, true}) {
        room->OnStreamStart(&f);
        // After two blocks the limiter still holds the last 256 samples of the second; these would
        // be heard next if nothing cleared them.
        for (ULONG b = 0; b < 2; ++b) {
            SBlock in(8, kFrames, b);
            room->Process(&f, in.pointers.data(), kFrames);
        }
        if (stop)
            room->OnStreamStop();
        else
            room->Flush();
        // No new start is sent, not even after the stop, so the unit has to accept further blocks
        // with its limiters in place.
        SBlock in(8, kFrames, 2);
        room->Process(&f, in.pointers.data(), kFrames);
        // The limiter starts again from silence: 256 samples of it, then the fold.
        for (ULONG i = 0; i < 256; ++i)
            ASSERT_EQ(in.data[0][i], 0.0f) << stop << " " << i;
        // The first sample of this block's fold, delayed by 256.
        EXPECT_NE(in.data[0][256], 0.0f) << stop;
        // The processed limiter rests at the make-up gain, not at 1, so that is the value a
        // cleared one returns to.
        EXPECT_FLOAT_EQ(room->GetProcessedLimiter()->CurrentGain(0), kHeadphoneRoomMakeUpGain);
    }
}

TEST_F(HeadphoneProcessingTest, StereoAndFloatStreamsAreUntouched) {
    WAVEFORMATEXTENSIBLE stereo = Pcm(48000, 2);
    WAVEFORMATEXTENSIBLE floats = Pcm(48000, 8);
    floats.SubFormat.Data1 = 3;
    // With the switch on, only the format can be the reason for leaving a stream alone.
    ASSERT_EQ(room->SetValue(1), STATUS_SUCCESS);
    for (const WAVEFORMATEXTENSIBLE* f : {&stereo, &floats}) {
        room->OnStreamStart(f);
        SBlock in(f->Format.nChannels, kFrames), same(f->Format.nChannels, kFrames);
        ASSERT_EQ(room->Process(f, in.pointers.data(), kFrames), STATUS_SUCCESS);
        // The comparison is exact. The very first sample is 0, so even a tiny offset added to the
        // input would be noticed.
        EXPECT_EQ(in.data, same.data);
    }
}

TEST_F(HeadphoneProcessingTest, AFourChannelStreamStaysProcessedWhileTheRoomIsOn) {
    // The plain PCM tag also covers a stream whose header is not marked extensible.
    const WAVEFORMATEXTENSIBLE f = Pcm(44100, 4, false);
    room->OnStreamStart(&f);
    ASSERT_EQ(room->SetValue(1), STATUS_SUCCESS);
    // This block absorbs the fade that follows the switch, so only the second one is examined.
    SBlock first(4, kFrames);
    room->Process(&f, first.pointers.data(), kFrames);
    SBlock second(4, kFrames, 1), plain(4, kFrames, 1);
    room->Process(&f, second.pointers.data(), kFrames);
    MixChannelPairs(plain.pointers.data(), 4, kFrames);
    // The room's output is not the fold.
    double difference = 0;
    for (ULONG i = 0; i < kFrames; ++i)
        difference += std::fabs(second.data[0][i] - plain.data[0][i]);
    EXPECT_GT(difference, 1.0);
}

// The engine runs at 44100 or 48000 Hz and higher rates are brought down to the one that divides
// them: 88200 / 2 = 44100, 96000 / 2 = 48000 and 192000 / 4 = 48000.
TEST_F(HeadphoneProcessingTest, TheVirtualUnitsEngineRateFollowsTheStreamsRate) {
    struct Case {
        ULONG rate;
        ULONG engine;
        ULONG engineSide;
    } cases[] = {{96000, 48000, 48000},
                 {44100, 44100, 44100},
                 {88200, 44100, 44100},
                 {48000, 48000, 48000},
                 {192000, 48000, 48000}};
    for (const Case& c : cases) {
        const WAVEFORMATEXTENSIBLE f = Pcm(c.rate, 8);
        // Streams start one after another with no stop between them, so each start has to replace
        // what the previous rate set up.
        ASSERT_EQ(virt->OnStreamStart(&f), STATUS_SUCCESS);
        EXPECT_FALSE(virt->IsPassingThrough()) << c.rate;
        EXPECT_EQ(virt->GetEngineRate(), c.engine) << c.rate;
        EXPECT_EQ(virt->GetEngineSideFormat().Format.nSamplesPerSec, c.engineSide) << c.rate;
        EXPECT_EQ(virt->GetEngineSideFormat().Format.nChannels, 8);
    }
}

TEST_F(HeadphoneProcessingTest, RatesTheChainsRefusePassThroughAndTheLoopEnds) {
    ASSERT_EQ(virt->SetValue(1), STATUS_SUCCESS);
    for (ULONG rate : {32000u, 22050u, 8000u}) {
        const WAVEFORMATEXTENSIBLE f = Pcm(rate, 8);
        // A rate that cannot be converted is no error for the stream: the start succeeds and the
        // unit passes blocks through instead.
        ASSERT_EQ(virt->OnStreamStart(&f), STATUS_SUCCESS);
        EXPECT_TRUE(virt->IsPassingThrough()) << rate;
        SBlock in(8, kFrames), same(8, kFrames);
        ASSERT_EQ(virt->Process(&f, in.pointers.data(), kFrames), STATUS_SUCCESS);
        EXPECT_EQ(in.data, same.data) << rate;
        UCHAR on = 0;
        // Passing through is kept apart from the switch, which still reads 1.
        virt->GetValue(&on);
        EXPECT_EQ(on, 1);  // the switch keeps its value
    }
}

TEST_F(HeadphoneProcessingTest, TheVirtualUnitLeavesStereoAndFloatStreamsAlone) {
    WAVEFORMATEXTENSIBLE stereo = Pcm(48000, 2);
    WAVEFORMATEXTENSIBLE floats = Pcm(48000, 8);
    floats.SubFormat.Data1 = 3;
    // As for the room unit, the switch is on so that the format alone decides.
    ASSERT_EQ(virt->SetValue(1), STATUS_SUCCESS);
    for (const WAVEFORMATEXTENSIBLE* f : {&stereo, &floats}) {
        virt->OnStreamStart(f);
        SBlock in(f->Format.nChannels, kFrames), same(f->Format.nChannels, kFrames);
        ASSERT_EQ(virt->Process(f, in.pointers.data(), kFrames), STATUS_SUCCESS);
        EXPECT_EQ(in.data, same.data);
    }
}

TEST_F(HeadphoneProcessingTest, TheVirtualUnitStreamsBlocksAndKeepsFourChannelsProcessed) {
    for (ULONG rate : {48000u, 96000u, 44100u, 88200u}) {
        for (WORD channels : {WORD(4), WORD(8)}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            // The switch is still on from the round before. Turning it off and playing a warm-up
            // block gives each round a real change from off to on.
            ASSERT_EQ(virt->SetValue(0), STATUS_SUCCESS);
            const WAVEFORMATEXTENSIBLE f = Pcm(rate, channels);
            virt->OnStreamStart(&f);
            SBlock warm(channels, kFrames);
            virt->Process(&f, warm.pointers.data(), kFrames);
            ASSERT_EQ(virt->SetValue(1), STATUS_SUCCESS);
            double difference = 0, energy = 0;
            for (ULONG b = 1; b <= 4; ++b) {
                SBlock in(channels, kFrames, b), plain(channels, kFrames, b);
                ASSERT_EQ(virt->Process(&f, in.pointers.data(), kFrames), STATUS_SUCCESS);
                // Samples left over between calls must not pile up, so the carry is held to one
                // block at every rate.
                EXPECT_LE(virt->GetCarryCount(), kFrames);
                MixChannelPairs(plain.pointers.data(), channels, kFrames);
                for (ULONG i = 0; i < kFrames; ++i) {
                    ASSERT_TRUE(std::isfinite(in.data[0][i]));
                    // The first block contains the fade from the fold, so it is checked for finite
                    // samples but left out of both sums.
                    if (b > 1) {
                        difference += std::fabs(in.data[0][i] - plain.data[0][i]);
                        energy += std::fabs(in.data[0][i]);
                    }
                }
            }
            // Switched on, the output is the engine's sound, not the fold and not silence.
            EXPECT_GT(difference, 1.0);
            EXPECT_GT(energy, 10.0);
        }
    }
}

TEST_F(HeadphoneProcessingTest, TheFormatChainLoopStopsWhenNothingMoves) {
    WAVEFORMATEXTENSIBLE f = Pcm(48000, 2);
    f.SubFormat.Data1 = 3;
    f.Format.wBitsPerSample = 32;
    f.Format.nBlockAlign = 8;
    CDspNonInterleaveSrc* chain = new CDspNonInterleaveSrc();
    ASSERT_TRUE(chain->Init());
    // With the same format on both sides there is no rate to convert, so output samples can be
    // compared directly with input samples.
    ASSERT_TRUE(chain->SetFormat(&f, &f));
    SBlock in(2, kFrames), out(2, kFrames);
    ULONG produced = 7;
    // The last argument is the output's capacity in bytes; with 0 no frame fits and the call is
    // refused.
    EXPECT_EQ(CUacVirtualHeadphoneUnit::RunFormatChain(chain, kFrames, &produced, &f, &f,
                                                       in.pointers.data(), out.pointers.data(), 0),
              STATUS_INVALID_PARAMETER);
    // Room for 16 frames: the loop ends at the capacity instead of wrapping over them.
    ASSERT_EQ(
        CUacVirtualHeadphoneUnit::RunFormatChain(chain, kFrames, &produced, &f, &f,
                                                 in.pointers.data(), out.pointers.data(), 16 * 8),
        STATUS_SUCCESS);
    // A capacity of 16 * 8 = 128 bytes at 8 bytes per frame holds 16 frames, although 512 were
    // offered.
    EXPECT_EQ(produced, 16u);
    EXPECT_EQ(out.data[0][5], in.data[0][5]);
    delete chain;
}

}  // namespace

namespace {

using namespace uactest;

// On one stream the room unit runs first: the virtual unit after it works on the client's
// block, so an 8-channel stream is folded once, and it writes only while on or fading.
TEST_F(HeadphoneProcessingTest, TheVirtualUnitAfterTheRoomUnitFoldsOnce) {
    // The order matters because both units work on the same buffers, and the room unit has already
    // replaced the first two channels when the virtual unit gets them.
    ASSERT_TRUE(virt->FollowsRoomUnit());
    const WAVEFORMATEXTENSIBLE f = Pcm(48000, 8);
    ASSERT_EQ(room->SetValue(0), STATUS_SUCCESS);
    ASSERT_EQ(virt->SetValue(0), STATUS_SUCCESS);
    room->OnStreamStart(&f);
    virt->OnStreamStart(&f);
    for (ULONG b = 0; b < 3; ++b) {
        SBlock in(8, kFrames, b), roomAlone(8, kFrames, b);
        room->Process(&f, in.pointers.data(), kFrames);
        // Taken between the two calls, this is the room unit's result, against which the virtual
        // unit's effect is measured.
        roomAlone.data = in.data;
        virt->Process(&f, in.pointers.data(), kFrames);
        // The picked-up change of the first block is a fade inside the virtual unit; after it
        // the room unit's fold is what goes on.
        if (b > 0) {
            // The comparison is exact and covers all eight channels, so while off and steady the
            // virtual unit may not write a single changed sample. Folding again would alter the
            // first two.
            EXPECT_EQ(in.data, roomAlone.data) << b;
        }
    }
    // Switched on, the virtual unit's engine runs on the client's channels, not on the fold.
    ASSERT_EQ(virt->SetValue(1), STATUS_SUCCESS);
    double difference = 0;
    // The numbering goes on from the loop above, so the tones continue without a break.
    for (ULONG b = 3; b < 6; ++b) {
        SBlock in(8, kFrames, b);
        room->Process(&f, in.pointers.data(), kFrames);
        // A copy is needed because the virtual unit overwrites this channel in place.
        const std::vector<float> folded = in.data[0];
        virt->Process(&f, in.pointers.data(), kFrames);
        for (ULONG i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(std::isfinite(in.data[0][i]));
            difference += std::fabs(in.data[0][i] - folded[i]);
        }
    }
    EXPECT_GT(difference, 1.0);
}

}  // namespace
