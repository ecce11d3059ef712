// The processing hooks: the entry check, chunks of 512 frames, planar float for PCM, the order of
// sinks and listeners, a failing chunk left as the owner wrote it, and the SSE control word.
#include <xmmintrin.h>

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/stream/tests/support/StreamTestSupport.h"

namespace {

using namespace streamtest;

// Each test takes a fresh pipe, sets a format, attaches recording sinks or listeners and passes a
// buffer through the hooks. It then checks both what was recorded and what is left in the caller's
// buffer. The transfer buffers are allocated in SetUp because PCM is converted to planar float
// before a sink sees it. Pointers from AddSink are borrowed from the pipe, so they must not be
// used after TearDown destroys it.
class ProcessingHooks : public testing::Test {
protected:
    void SetUp() override {
        pipe_ = CTestPipe::Create(0);
        ASSERT_NE(pipe_, nullptr);
        ASSERT_EQ(pipe_->AllocateTransferBuffers(), STATUS_SUCCESS);
    }
    void TearDown() override { pipe_->Destroy(); }
    CTestSink* AddSink() {
        auto* sink = new CTestSink;
        EXPECT_EQ(pipe_->AddTerminalEventSink(sink), STATUS_SUCCESS);
        sink->Release();  // the engine's reference keeps it
        return sink;
    }
    // The fixed seed gives the same bytes on every run, so a failing comparison can be repeated.
    static std::vector<BYTE> Noise(size_t bytes, unsigned seed) {
        std::mt19937 rng(seed);
        std::vector<BYTE> v(bytes);
        for (BYTE& b : v)
            b = BYTE(rng());
        return v;
    }
    CTestPipe* pipe_ = nullptr;
};

// A stereo 16-bit frame is 4 bytes, and 1002 = 250 * 4 + 2. The two left over bytes must be caught
// before a sink is called.
TEST_F(ProcessingHooks, ALengthThatIsNoWholeFrameIsRefused) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* sink = AddSink();
    std::vector<BYTE> data(1002);
    // Clears earlier output so that the search below can only find text from this call.
    HxDebugClear();
    EXPECT_EQ(pipe_->ProcessBuffer(data.data(), 1002), STATUS_UNSUCCESSFUL);
    // The message is matched literally, including the space before the newline, so rewording it in
    // the engine breaks this test.
    EXPECT_NE(HxDebugOutput().find(
                  "0 != lBufSize(1002) Div m_CurrentWaveFormat.Format.nBlockAlign(4) \n"),
              std::string::npos);
    EXPECT_TRUE(sink->Calls.empty());
    EXPECT_EQ(pipe_->ProcessBuffer(data.data(), 1000), STATUS_SUCCESS);
    ASSERT_EQ(sink->Calls.size(), 1u);
    EXPECT_EQ(sink->Calls[0].Frames, 250u);
    // Called directly, these two hooks must refuse the length themselves, without ProcessBuffer in
    // front of them.
    EXPECT_EQ(pipe_->ProcessTerminalSinks(data.data(), 1002), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(pipe_->NotifySameDirectionListeners(data.data(), 1002), STATUS_UNSUCCESSFUL);
}

TEST_F(ProcessingHooks, FormatsTheBuffersCannotHoldAreRefused) {
    CTestSink* sink = AddSink();
    std::vector<BYTE> data(4096);
    WAVEFORMATEXTENSIBLE zeroAlign = MakeFormat(2, 48000, 16);
    zeroAlign.Format.nBlockAlign = 0;
    WAVEFORMATEXTENSIBLE nine = MakeFormat(9, 48000, 16);
    WAVEFORMATEXTENSIBLE shortFrame = MakeFormat(6, 48000, 24);
    shortFrame.Format.nBlockAlign = 4;  // would read 18 bytes per 4
    for (const auto& f : {zeroAlign, nine, shortFrame}) {
        pipe_->SetCurrentFormat(f);
        // 72 bytes is four frames of 18 for the nine-channel format and 18 frames of 4 for the
        // short one. The length check alone would let both through, so the refusal has to come
        // from the format. A zero alignment must be caught before it is used as a divisor.
        EXPECT_EQ(pipe_->ProcessBuffer(data.data(), 72), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(pipe_->ProcessTerminalSinks(data.data(), 72), STATUS_UNSUCCESSFUL);
    }
    EXPECT_TRUE(sink->Calls.empty());
}

TEST_F(ProcessingHooks, ChunksOfAtMost512Frames) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* sink = AddSink();
    // 1200 frames split into 512 + 512 + 176, so the last chunk is a short one.
    std::vector<BYTE> data(1200 * 4);
    ASSERT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size())), STATUS_SUCCESS);
    ASSERT_EQ(sink->Calls.size(), 3u);
    EXPECT_EQ(sink->Calls[0].Frames, 512u);
    EXPECT_EQ(sink->Calls[1].Frames, 512u);
    EXPECT_EQ(sink->Calls[2].Frames, 176u);
}

// A float has a 24-bit significand, so each 24-bit sample survives the trip to float and back
// without rounding. The 700 frames make one full chunk and one of 188.
TEST_F(ProcessingHooks, SixChannels24BitRoundTripBitExactly) {
    pipe_->SetCurrentFormat(MakeFormat(6, 48000, 24));
    CTestSink* sink = AddSink();
    const std::vector<BYTE> original = Noise(700 * 18, 7);
    std::vector<BYTE> data = original;
    ASSERT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size())), STATUS_SUCCESS);
    EXPECT_EQ(sink->Calls.size(), 2u);
    EXPECT_EQ(data, original);
    // The planar values are the samples divided by 2^23.
    int32_t first = int32_t(uint32_t(original[0]) << 8 | uint32_t(original[1]) << 16 |
                            uint32_t(original[2]) << 24) >>
                    8;
    // The three little-endian bytes were placed at the top of a 32-bit word and shifted down by 8,
    // which extends the sign: FF FF FF becomes -1. Dividing by a power of two is exact here, so
    // plain equality is enough.
    EXPECT_EQ(sink->Calls[0].FirstSample, float(first) / 8388608.0f);
}

TEST_F(ProcessingHooks, SinksChangeThePcmInPlanarFloat) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* sink = AddSink();
    // Only channel 1 is written, so channel 0 must come back as the original 1000. A mix-up in the
    // interleaving would show at once.
    sink->Touch = [](float* const* channels, ULONG count, ULONG frames) {
        for (ULONG i = 0; i < frames; ++i)
            channels[1][i] = 0.5f;
    };
    std::vector<int16_t> data(2 * 600, 1000);
    ASSERT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size() * 2)), STATUS_SUCCESS);
    for (size_t i = 0; i < 600; ++i) {
        ASSERT_EQ(data[2 * i], 1000);
        // 0.5 * 32768 = 16384. With 600 frames the loop also proves that the second chunk is
        // written back.
        ASSERT_EQ(data[2 * i + 1], 16384);
    }
}

TEST_F(ProcessingHooks, FloatStreamsGiveSinksTheInterleavedBufferAndSkipListeners) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT));
    CTestSink* sink = AddSink();
    auto* listener = new CTestListener;
    ASSERT_EQ(pipe_->AddSameDirectionListener(listener), STATUS_SUCCESS);
    std::vector<float> data(2 * 600, 0.25f);
    ASSERT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size() * 4)), STATUS_SUCCESS);
    ASSERT_EQ(sink->Calls.size(), 2u);
    EXPECT_EQ(sink->Calls[0].Buffers, data.data());
    // The sink gets a pointer into the caller's own memory, not a planar copy. The second chunk
    // starts 512 stereo frames, or 1024 floats, further on.
    EXPECT_EQ(sink->Calls[1].Buffers, data.data() + 2 * 512);
    EXPECT_TRUE(listener->Same.empty());
    // 8 bytes is one whole float stereo frame, so the call passes the length check and succeeds
    // without reaching the listener.
    EXPECT_EQ(pipe_->NotifySameDirectionListeners(data.data(), 8), STATUS_SUCCESS);
    EXPECT_TRUE(listener->Same.empty());
    listener->Release();
}

TEST_F(ProcessingHooks, SinksThenSameThenCrossListenersOnPcm) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* sink = AddSink();
    auto* same = new CTestListener;
    auto* cross = new CTestListener;
    ASSERT_EQ(pipe_->AddSameDirectionListener(same), STATUS_SUCCESS);
    ASSERT_EQ(pipe_->AddCrossDirectionListener(cross), STATUS_SUCCESS);
    std::vector<BYTE> data(600 * 4);
    ASSERT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size())), STATUS_SUCCESS);
    EXPECT_EQ(sink->Calls.size(), 2u);
    ASSERT_EQ(same->Same.size(), 2u);
    ASSERT_EQ(cross->Cross.size(), 2u);
    // Sinks and listeners share one table, so a listener sees the samples as the sinks left them.
    EXPECT_EQ(same->Same[0].Buffers, sink->Calls[0].Buffers);  // the planar table
    EXPECT_EQ(cross->Cross[1].Frames, 88u);
    EXPECT_EQ(pipe_->RemoveSameDirectionListener(same), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->RemoveSameDirectionListener(same), STATUS_UNSUCCESSFUL);
    // The test holds its own reference until here, so the second removal above was still given a
    // live object.
    same->Release();
    cross->Release();
}

TEST_F(ProcessingHooks, AFailingSinkStopsTheWalkAndLeavesTheChunkAsWritten) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* first = AddSink();
    CTestSink* second = AddSink();
    CTestSink* third = AddSink();
    // This sink succeeds and changes the planar samples, which gives the final comparison
    // something to detect.
    first->Touch = [](float* const* channels, ULONG, ULONG frames) {
        for (ULONG i = 0; i < frames; ++i)
            channels[0][i] = 0.0f;
    };
    // The failure comes on this sink's first call, in the first of two chunks. The counts below
    // show that neither the third sink nor the second chunk is reached.
    second->FailAt = 1;
    const std::vector<BYTE> original = Noise(600 * 4, 3);
    std::vector<BYTE> data = original;
    EXPECT_EQ(pipe_->ProcessBuffer(data.data(), ULONG(data.size())), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(first->Calls.size(), 1u);
    EXPECT_EQ(second->Calls.size(), 1u);
    EXPECT_TRUE(third->Calls.empty());
    // Samples go back to PCM only after the whole walk succeeds, so the first sink's zeros never
    // arrive here.
    EXPECT_EQ(data, original);
}

TEST_F(ProcessingHooks, TheCallersFloatControlWordComesBack) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    CTestSink* sink = AddSink();
    unsigned seen = 0;
    sink->Touch = [&seen](float* const*, ULONG, ULONG) { seen = _mm_getcsr(); };
    const unsigned saved = _mm_getcsr();
    // Bits 13 and 14 select the rounding mode and bit 15 is flush to zero. Both fields are set
    // differently from what the hooks use inside, so a missing restore cannot go unnoticed.
    const unsigned caller = (saved & ~0xE000u) | 0x4000u;  // round down, no flush-to-zero
    _mm_setcsr(caller);
    std::vector<BYTE> data(64);
    const NTSTATUS a = pipe_->ProcessBuffer(data.data(), 64);
    const unsigned afterBuffer = _mm_getcsr();
    const NTSTATUS b = pipe_->ProcessTerminalSinks(data.data(), 64);
    const unsigned afterSinks = _mm_getcsr();
    // The test's own control word is put back before any expectation runs, which is why the
    // results were first kept in locals.
    _mm_setcsr(saved);
    EXPECT_EQ(a, STATUS_SUCCESS);
    EXPECT_EQ(b, STATUS_SUCCESS);
    EXPECT_EQ(afterBuffer, caller);
    EXPECT_EQ(afterSinks, caller);
    EXPECT_EQ(seen & 0x6000u, 0u);       // round to nearest inside
    EXPECT_EQ(seen & 0x8000u, 0x8000u);  // flush to zero inside
}

TEST_F(ProcessingHooks, NothingToRunCostsOnlyTheCheck) {
    pipe_->SetCurrentFormat(MakeFormat(2, 48000, 16));
    // Random bytes rather than zeros, so that any stray write to the buffer is likely to show.
    std::vector<BYTE> data = Noise(400, 1);
    const std::vector<BYTE> original = data;
    EXPECT_EQ(pipe_->ProcessBuffer(data.data(), 400), STATUS_SUCCESS);
    EXPECT_EQ(pipe_->ProcessTerminalSinks(data.data(), 400), STATUS_SUCCESS);
    EXPECT_EQ(data, original);
}

}  // namespace
