// The microphone-effect stream: index refusals, gain words, presets reaching echo and key
// shift, the 128-frame delay of the interleaved paths, and Enable(0) waiting for the block in
// progress before the engines go.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/graph/EchoDelay.h"
#include "driver/fx/graph/EffectStream16Lite.h"
#include "driver/fx/graph/StreamEffectMixer.h"
#include "driver/fx/graph/StreamEventTriple.h"
#include "driver/fx/tests/FilterTestSupport.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace {

// Whole decibels go into the upper 16 bits, so Db(12) is 0x000C0000. The shift is done on ULONG,
// which keeps a negative db away from a signed left shift.
constexpr LONG Db(LONG db) {
    return LONG(ULONG(db) << 16);
}

class StreamLiteTest : public FilterTest {
protected:
    // QueryInterface adds a reference of its own, so after unk is released the fixture holds the
    // single reference that TearDown expects to bring to 0. The void pointer has to be cast back
    // to IEffectStream16Lite before the downcast, because a cast straight to the class would skip
    // any base offset.
    void SetUp() override {
        FilterTest::SetUp();
        IUnknown* unk = nullptr;
        ASSERT_EQ(filter->CreateEffectStream16Lite(&unk), S_OK);
        ASSERT_NE(unk, nullptr);
        void* p = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IEffectStream16Lite, &p), S_OK);
        unk->Release();
        stream = static_cast<CEffectStream16Lite*>(static_cast<IEffectStream16Lite*>(p));
    }
    void TearDown() override {
        // An ASSERT that fails in SetUp returns early and leaves stream null.
        if (stream) {
            EXPECT_EQ(stream->Release(), 0u);
        }
        FilterTest::TearDown();
    }
    CEffectStream16Lite* stream = nullptr;
};

TEST_F(StreamLiteTest, ModeAndPresetOutsideTheirTablesAreRefused) {
    // Modes 0 and 1 are accepted elsewhere, so 2 is the first value past the end; the most
    // negative LONG catches a range check that tests only the upper bound.
    for (LONG mode : {2, -1, -2, LONG(0x80000000)}) {
        EXPECT_EQ(stream->SetMode(mode), E_INVALIDARG) << mode;
    }
    for (LONG index : {6, -1, -6, LONG(0x80000000)}) {
        EXPECT_EQ(stream->SetPreset(index), E_INVALIDARG) << index;
    }
    // A refused call must store nothing: both getters still give -1, the value before any accepted
    // choice.
    EXPECT_EQ(stream->Mode(), -1);
    EXPECT_EQ(stream->PresetIndex(), -1);
    EXPECT_EQ(stream->MixEnable(), 0u);
}

TEST_F(StreamLiteTest, GainWordsAndKeyShiftClamps) {
    const struct {
        LONG db;
        // 0 dB is 16384. 12 dB is a factor of about 3.98 and still fits in 16 bits; 13 dB would be
        // about 4.47 * 16384 = 73200, above 0xFFFF, so the word saturates instead of wrapping.
        ULONG word;
    } gains[] = {{Db(0), 16384}, {Db(12), 65216}, {Db(13), 0xFFFF}};
    for (const auto& g : gains) {
        EXPECT_EQ(stream->SetGain(g.db), S_OK);
        EXPECT_EQ(stream->GainWord(), g.word) << (g.db >> 16);
    }
    // Unlike modes and presets, a key shift outside -12 to 12 is pulled to the nearer limit rather
    // than refused.
    stream->SetKeyShiftLevel(13);
    EXPECT_EQ(stream->KeyShiftLevel(), 12);
    stream->SetKeyShiftLevel(-20);
    EXPECT_EQ(stream->KeyShiftLevel(), -12);
}

TEST_F(StreamLiteTest, PresetsReachEchoAndKeyShift) {
    ASSERT_EQ(stream->Enable(1), S_OK);
    ASSERT_NE(stream->Mixer(), nullptr);
    ASSERT_NE(stream->KeyShift(), nullptr);
    EXPECT_EQ(stream->KeyShift()->OutputCount(), 1412u);
    // Borrowed from the mixer, so it is good only while the stream stays enabled. Reading both
    // presets through this one pointer also shows that a preset changes the existing echo in
    // place.
    const CEchoDelay* echo = stream->Mixer()->Echo();

    ASSERT_EQ(stream->SetPreset(5), S_OK);
    EXPECT_FLOAT_EQ(echo->Gain(), 1.6f);
    EXPECT_FLOAT_EQ(echo->Feedback(), 0.69f);
    EXPECT_EQ(echo->DelayMs(), 20u);
    EXPECT_EQ(stream->KeyShift()->RequestedLevel(), -5);
    EXPECT_EQ(stream->GainWord(), 16384u);

    ASSERT_EQ(stream->SetPreset(1), S_OK);
    EXPECT_FLOAT_EQ(echo->Gain(), 0.0f);
    EXPECT_FLOAT_EQ(echo->Feedback(), 0.1f);
    EXPECT_EQ(echo->DelayMs(), 20u);
    EXPECT_EQ(stream->KeyShift()->RequestedLevel(), -6);

    // Mode 1 switches both effects on; mode 0 keeps mixing only.
    ASSERT_EQ(stream->SetMode(1), S_OK);
    EXPECT_EQ(stream->MixEnable(), 1u);
    EXPECT_EQ(stream->KeyShiftEnable(), 1u);
    ASSERT_EQ(stream->SetMode(0), S_OK);
    EXPECT_EQ(stream->KeyShiftEnable(), 0u);

    // A block through both effects stays bounded.
    ASSERT_EQ(stream->SetMode(1), S_OK);
    std::vector<SHORT> l(128), r(128);
    for (int b = 0; b < 40; ++b) {
        for (int i = 0; i < 128; ++i) {
            // A ramp from -15000 to 14700 that repeats every 100 frames. Blocks are 128 frames, so
            // each one starts 28 steps further on: block 1 begins at 28 * 300 - 15000 = -6600.
            l[i] = r[i] = SHORT((b * 128 + i) % 100 * 300 - 15000);
        }
        EXPECT_EQ(stream->Process(l.data(), r.data(), 1), S_OK);
    }
}

// With neither effect on, the interleaved paths are a plain 128-frame delay; the 32-bit path
// carries the sample in the upper half of each word.
TEST_F(StreamLiteTest, InterleavedPathsDelayByOneBlock) {
    // Before Enable(1) the call succeeds and changes nothing; the fill of 5 would expose both
    // silence and a delay.
    std::vector<SHORT> untouched(2 * 64, 5);
    std::vector<SHORT> buf = untouched;
    EXPECT_EQ(stream->ProcessInterleaved16(buf.data(), 64, 1), S_OK);
    EXPECT_EQ(buf, untouched) << "inactive";

    ASSERT_EQ(stream->Enable(1), S_OK);
    std::vector<SHORT> in(2 * 1000), out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The values climb from -3000 to 10993, so no two samples are equal and a slip of one
        // sample or a channel swap shows. None is 0, so input cannot pass for the leading silence.
        in[i] = SHORT(i * 7 - 3000);
    }
    for (size_t f = 0; f < 1000;) {
        // The chunk sizes alternate 64, 77, 64, 77 (f = 0, 64, 141, 205) and end with 13 at f =
        // 987. Block boundaries therefore fall inside chunks, and the delay must not depend on how
        // the caller splits the data.
        const ULONG n = ULONG(std::min<size_t>(f % 3 == 0 ? 64 : 77, 1000 - f));
        std::vector<SHORT> chunk(in.begin() + 2 * f, in.begin() + 2 * (f + n));
        EXPECT_EQ(stream->ProcessInterleaved16(chunk.data(), n, 1), S_OK);
        out.insert(out.end(), chunk.begin(), chunk.end());
        f += n;
    }
    for (size_t i = 0; i < 2 * 128; ++i) {
        ASSERT_EQ(out[i], 0) << i;
    }
    for (size_t i = 2 * 128; i < out.size(); ++i) {
        ASSERT_EQ(out[i], in[i - 2 * 128]) << i;
    }

    ASSERT_EQ(stream->Enable(0), S_OK);
    ASSERT_EQ(stream->Enable(1), S_OK);
    std::vector<LONG> words(2 * 256);
    for (size_t i = 0; i < words.size(); ++i) {
        // Word 0 is SHORT(-100) over 0x1234, that is 0xFF9C1234, and must come back as 0xFF9C0000:
        // the lower half is dropped, not carried through.
        words[i] = LONG(ULONG(USHORT(SHORT(i - 100))) << 16 | 0x1234);
    }
    const std::vector<LONG> sent = words;
    EXPECT_EQ(stream->ProcessInterleaved32(words.data(), 256, 1), S_OK);
    for (size_t i = 2 * 128; i < words.size(); ++i) {
        ASSERT_EQ(words[i], LONG(ULONG(sent[i - 2 * 128]) & 0xFFFF0000u)) << i;
    }
}

TEST_F(StreamLiteTest, DisableWaitsForTheBlockInProgress) {
    ASSERT_EQ(stream->Enable(1), S_OK);
    PKEVENT idle = context->EventTriple()->Event(CStreamEventTriple::kEffectStreams);
    ASSERT_NE(idle, nullptr);
    KeClearEvent(idle);  // a block of another stream is being processed
    std::atomic<bool> returned{false};
    // Enable(0) blocks until the event is set, so it needs a thread of its own. Up to the join
    // only EXPECT is used, since an early return would destroy a joinable thread and end the
    // process.
    std::thread t([&] {
        EXPECT_EQ(stream->Enable(0), S_OK);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load());
    EXPECT_NE(stream->Mixer(), nullptr);
    // Must come before the join, or the two threads would wait for each other.
    KeSetEvent(idle, IO_NO_INCREMENT, FALSE);
    t.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(stream->IsActive());
    EXPECT_EQ(stream->Mixer(), nullptr);
    EXPECT_EQ(stream->KeyShift(), nullptr);
}

TEST_F(StreamLiteTest, EnableWithoutMemoryLeavesNoEngines) {
    // With nth = 1 the first allocation already fails; larger values let more of them succeed
    // first, so the cleanup is tried from different depths. The same stream is used throughout, so
    // a failed Enable must leave it fit for the next one.
    for (ULONG nth = 1; nth <= 12; ++nth) {
        HxPoolFailEveryNth(nth);
        const HRESULT hr = stream->Enable(1);
        HxPoolFailNone();
        if (hr == S_OK) {
            // Without this the next round would start from an enabled stream.
            EXPECT_EQ(stream->Enable(0), S_OK);
            continue;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY) << nth;
        EXPECT_FALSE(stream->IsActive());
        EXPECT_EQ(stream->Mixer(), nullptr);
    }
}

}  // namespace
