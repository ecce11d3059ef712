// The block frame: rates, latency, chunking, band split, refused formats, a failed Prepare,
// and the channel routines.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/support/FxMemory.h"
#include "driver/fx/engines/primitives/AudioApp.h"

namespace {

// An engine that hands its input blocks back unchanged.
class CPassEngine : public CAudioApp {
public:
    // Prepare runs inside the constructor, which cannot return a result, so the outcome is kept in
    // `prepared` for the tests to check.
    CPassEngine(int deviceRate, int internalRate, int block, int inputs, int outputs,
                bool bandSplit = false)
        : CAudioApp(internalRate, block, inputs, outputs, 1.0f) {
        // The device rate and the band split are not arguments of the base constructor; they have
        // to be in place before Prepare works out the factor and buffers from them.
        m_nDeviceRate = deviceRate;
        m_nInternalRate = internalRate;
        m_nDataLen = block;
        m_bBandSplit = bandSplit ? 1 : 0;
        prepared = Prepare();
    }
    void ProcessBlock(float* const* outputs, int outputCount, float* const* inputs, int,
                      int blockLength) override {
        ++blocks;
        for (int c = 0; c < outputCount; ++c) {
            for (int i = 0; i < blockLength; ++i) {
                // Indexing inputs by the output channel is within bounds because Prepare refuses
                // more outputs than inputs.
                outputs[c][i] = inputs[c][i];
            }
        }
    }
    HRESULT prepared;
    int blocks = 0;
};

// `ptrs` points into `data`. A move keeps the channel buffers and so the pointers, but a copy
// leaves `ptrs` aimed at the source's samples until it is set again.
struct Signal {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Signal(int channels, int frames) : data(channels, std::vector<float>(frames)), ptrs(channels) {
        for (int c = 0; c < channels; ++c) {
            ptrs[c] = data[c].data();
        }
    }
};

Signal Sine(int channels, int frames, double freq, double rate) {
    Signal s(channels, frames);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            // The channel number is added as a phase in radians, so channels differ and a swapped
            // pair would show up in the comparisons.
            s.data[c][i] = float(0.5 * std::sin(2.0 * M_PI * freq * i / rate + c));
        }
    }
    return s;
}

// Runs the frame over `in` in calls of the given lengths (cycled), into a new signal.
Signal Stream(CAudioApp& app, Signal& in, std::vector<int> calls) {
    const int channels = int(in.data.size());
    const int frames = int(in.data[0].size());
    Signal out(channels, frames);
    int pos = 0;
    for (size_t k = 0; pos < frames; ++k) {
        // The last call is cut to what is left: with {1000, 1, 333} over 8192 frames, six rounds
        // make 8004 and the next call gets 188. Zero lengths are allowed, but the list needs at
        // least one positive length or the loop would not end.
        const int n = std::min(calls[k % calls.size()], frames - pos);
        std::vector<float*> ip(channels), op(channels);
        for (int c = 0; c < channels; ++c) {
            ip[c] = in.ptrs[c] + pos;
            op[c] = out.ptrs[c] + pos;
        }
        app.Process(op.data(), channels, ip.data(), channels, n);
        pos += n;
    }
    return out;
}

TEST(AudioApp, RatesFactorsAndRefusals) {
    struct Case {
        int device;
        HRESULT result;
        int direction;
        int factor;
        int realLen;
    };
    // The factor is the whole part of the larger rate over the smaller: 96000 / 44100 gives 2 and
    // 44100 / 8000 gives 5. The device block is 512 times the factor above the internal rate and
    // 512 divided by it below, so 11025 Hz gives 128; a refused format reports 0.
    const Case cases[] = {
        {44100, S_OK, 0, 1, 512},        {88200, S_OK, 1, 2, 1024},
        {96000, S_OK, 1, 2, 1024},       {22050, S_OK, -1, 2, 256},
        {48000, S_OK, 1, 1, 512},        {32000, S_OK, -1, 1, 512},
        {11025, S_OK, -1, 4, 128},       {176400, E_INVALIDARG, 1, 4, 0},
        {192000, E_INVALIDARG, 1, 4, 0}, {8000, E_INVALIDARG, -1, 5, 0},
        {14700, E_INVALIDARG, -1, 3, 0}, {0, E_INVALIDARG, 0, 1, 0},
        {-44100, E_INVALIDARG, 0, 1, 0},
    };
    for (const Case& c : cases) {
        CPassEngine app(c.device, 44100, 512, 2, 2);
        EXPECT_EQ(app.prepared, c.result) << c.device;
        EXPECT_EQ(app.IsReady(), c.result == S_OK) << c.device;
        EXPECT_EQ(app.RealDataLen(), c.realLen) << c.device;
        // For zero and negative rates there is no ratio to form, so the direction and factor in
        // those rows are not compared.
        if (c.device > 0) {
            EXPECT_EQ(app.Direction(), c.direction) << c.device;
            EXPECT_EQ(app.SrcFactor(), c.factor) << c.device;
        }
    }
    // Channel counts: at most 8 inputs, no more outputs than inputs.
    EXPECT_EQ(CPassEngine(44100, 44100, 512, 9, 2).prepared, E_INVALIDARG);
    EXPECT_EQ(CPassEngine(44100, 44100, 512, 2, 3).prepared, E_INVALIDARG);
    // The block length is bounded too: 2048 is refused even at equal rates, where no conversion
    // enlarges it.
    EXPECT_EQ(CPassEngine(44100, 44100, 2048, 2, 2).prepared, E_INVALIDARG);
}

TEST(AudioApp, OutputLagsByOneBlockAtEqualRatesAndAtFactorOne) {
    // 48000 against 44100 has factor 1, so samples pass one for one without the rate filters and
    // the lag is the bare 512-sample block.
    for (int device : {44100, 48000}) {
        CPassEngine app(device, 44100, 512, 3, 2);
        ASSERT_EQ(app.prepared, S_OK);
        Signal in = Sine(3, 3000, 440.0, device);
        Signal out = Stream(app, in, {3000});
        // Stream passes three output arrays, but this engine has two outputs, so the comparison
        // stops at channel 1.
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 3000; ++i) {
                const float want = i < 512 ? 0.0f : in.data[c][i - 512];
                ASSERT_NEAR(out.data[c][i], want, 1e-7f) << device << " ch " << c << " " << i;
            }
        }
    }
}

TEST(AudioApp, RateConvertedPathAddsTheFiltersDelay) {
    // 96000 Hz against 48000: one 1024-sample block plus 64 + 64 of filter delay.
    CPassEngine app(96000, 48000, 512, 2, 2);
    ASSERT_EQ(app.prepared, S_OK);
    Signal in = Sine(2, 8192, 1000.0, 96000.0);
    Signal out = Stream(app, in, {1000, 1, 333});
    const int lag = 1024 + 128;
    // The comparison starts well after the 1152-sample lag to leave out the filters' start-up, and
    // the tolerance allows for their small passband error.
    for (int i = 3000; i < 8192; ++i) {
        ASSERT_NEAR(out.data[0][i], in.data[0][i - lag], 2e-3f) << i;
    }
    // 22050 Hz against 44100 Hz: the block is 256 at the device.
    CPassEngine up(22050, 44100, 512, 1, 1);
    ASSERT_EQ(up.prepared, S_OK);
    Signal in2 = Sine(1, 4096, 500.0, 22050.0);
    Signal out2 = Stream(up, in2, {4096});
    for (int i = 1500; i < 4096; ++i) {
        // The filter delay of 128 samples counts at the higher rate, here 44100 Hz, which makes 64
        // samples at the 22050 Hz device.
        ASSERT_NEAR(out2.data[0][i], in2.data[0][i - 256 - 64], 5e-3f) << i;
    }
}

TEST(AudioApp, ChunkingInPlaceAndZeroFramesChangeNothing) {
    Signal in = Sine(4, 5000, 997.0, 44100.0);
    CPassEngine whole(44100, 44100, 512, 4, 4);
    const Signal want = Stream(whole, in, {5000});
    CPassEngine pieces(44100, 44100, 512, 4, 4);
    // The lengths cover an empty call, a single frame, one call spanning several blocks, and 511
    // and 513 just either side of a block.
    Signal got = Stream(pieces, in, {0, 1, 700, 3000, 5, 511, 513});
    EXPECT_EQ(got.data, want.data);
    // Nine whole blocks take 4608 frames; the remaining 392 wait in the frame for more input.
    EXPECT_EQ(pieces.blocks, 5000 / 512);
    // In place: outputs are the input arrays.
    CPassEngine inPlace(44100, 44100, 512, 4, 4);
    Signal buf = in;
    for (int c = 0; c < 4; ++c) {
        // The copied pointers still refer to `in`; without this step the in-place run would
        // overwrite the source signal and leave `buf` untouched.
        buf.ptrs[c] = buf.data[c].data();
    }
    for (int pos = 0; pos < 5000; pos += 250) {
        std::vector<float*> p(4);
        for (int c = 0; c < 4; ++c) {
            p[c] = buf.ptrs[c] + pos;
        }
        inPlace.Process(p.data(), 4, p.data(), 4, 250);
    }
    EXPECT_EQ(buf.data, want.data);
}

TEST(AudioApp, ClearBuffersSilencesTheNextBlock) {
    CPassEngine app(96000, 48000, 512, 1, 1);
    Signal in = Sine(1, 4096, 1000.0, 96000.0);
    // This run is there for its side effect: it fills the block and filter history that
    // ClearBuffers then has to wipe. Its output is dropped.
    Stream(app, in, {4096});
    app.ClearBuffers();
    // 1024 frames are one whole device block, the stretch in which leftovers of the sine would
    // come out.
    Signal silence(1, 1024);
    Signal out = Stream(app, silence, {1024});
    for (float v : out.data[0]) {
        ASSERT_EQ(v, 0.0f);
    }
}

TEST(AudioApp, BandSplitPutsTheHighBandBackInStep) {
    // 96000 Hz against 48000 Hz: 2 kHz passes through the engine, 36 kHz around it; both come
    // out with the same delay.
    for (double freq : {2000.0, 36000.0}) {
        CPassEngine app(96000, 48000, 512, 1, 1, true);
        ASSERT_EQ(app.prepared, S_OK);
        EXPECT_EQ(app.CompensationDelay(), 64);
        Signal in = Sine(1, 16384, freq, 96000.0);
        Signal out = Stream(app, in, {777});
        const int lag = 1024 + 128;
        double err = 0.0;
        double ref = 0.0;
        // Measured over the second half, once the filters have settled. Below -20 dB the error
        // holds less than a hundredth of the signal's energy; at 36 kHz a slip of one sample is a
        // 135 degree phase error and would fail at about +5 dB.
        for (int i = 8192; i < 16384; ++i) {
            const double d = out.data[0][i] - in.data[0][i - lag];
            err += d * d;
            ref += double(in.data[0][i - lag]) * in.data[0][i - lag];
        }
        EXPECT_LT(10.0 * std::log10(err / ref), -20.0) << freq;
    }
    CPassEngine app(96000, 48000, 512, 2, 2, true);
    EXPECT_TRUE(app.SetEngineDelay(100));
    // The engine delay is given in internal samples, so 100 at 48000 Hz becomes 200 at the 96000
    // Hz device, on top of the 64 for the filters.
    EXPECT_EQ(app.CompensationDelay(), 64 + 200);
    EXPECT_TRUE(app.IsReady());
}

TEST(AudioApp, FailedPrepareIsReportedAndPassesTheSignalThrough) {
    // Each pass lets a further allocation succeed before the failure, so Prepare is stopped at a
    // different point each time.
    for (ULONG skip = 0; skip < 12; ++skip) {
        HxPoolFailTag(kFxMemoryTag, skip);
        CPassEngine app(96000, 48000, 512, 2, 2, true);
        HxPoolFailNone();
        if (app.prepared == S_OK) {
            continue;  // enough allocations went through
        }
        EXPECT_EQ(app.prepared, E_OUTOFMEMORY) << skip;
        EXPECT_FALSE(app.IsReady());
        Signal in = Sine(2, 1000, 100.0, 96000.0);
        Signal out = Stream(app, in, {300});
        // The pass-through is exact and has no lag, unlike a ready frame, which would start with
        // silence.
        EXPECT_EQ(out.data, in.data) << skip;
    }
    // A refused format passes the signal through too.
    CPassEngine refused(192000, 44100, 512, 2, 2);
    Signal in = Sine(2, 600, 100.0, 192000.0);
    Signal out = Stream(refused, in, {600});
    EXPECT_EQ(out.data, in.data);
    EXPECT_NE(HxDebugOutput().find("CAudioApp::Prepare()"), std::string::npos);
}

TEST(ChannelRoutines, FoldAndCopies) {
    Signal ones(8, 16);
    for (auto& ch : ones.data) {
        std::fill(ch.begin(), ch.end(), 1.0f);
    }
    Signal out(2, 16);
    DownmixChannels(out.ptrs.data(), 2, ones.ptrs.data(), 8, 16, 2.0f);
    for (int c = 0; c < 2; ++c) {
        for (float v : out.data[c]) {
            // The last argument divides the sum: (0.707 + 4 * 1) / 2 = 2.3535. With six inputs one
            // full-weight channel per side drops out, leaving (0.707 + 3) / 2.
            EXPECT_NEAR(v, 2.3535f, 1e-6f);
        }
    }
    DownmixChannels(out.ptrs.data(), 2, ones.ptrs.data(), 6, 16, 2.0f);
    EXPECT_NEAR(out.data[0][0], (0.707f + 3.0f) / 2.0f, 1e-6f);

    // Channels are told apart: left takes 0, 2, 3, 4, 6; right 1, 2, 3, 5, 7.
    Signal distinct(8, 1);
    // Distinct powers of ten make a missing or misplaced channel visible in the sum. The left side
    // comes to 70.7 + 1 + 1000 + 10000 + 1000000 = 1011071.7.
    const float v[8] = {1, 10, 100, 1000, 10000, 100000, 1e6f, 1e7f};
    for (int c = 0; c < 8; ++c) {
        distinct.data[c][0] = v[c];
    }
    DownmixToStereo(distinct.ptrs.data(), distinct.ptrs.data(), 8, 1, 1.0f);  // in place
    EXPECT_FLOAT_EQ(distinct.data[0][0], 0.707f * 100 + 1 + 1000 + 10000 + 1e6f);
    EXPECT_FLOAT_EQ(distinct.data[1][0], 0.707f * 100 + 10 + 1000 + 100000 + 1e7f);

    Signal two(2, 4);
    two.data[0] = {1, 2, 3, 4};
    two.data[1] = {5, 6, 7, 8};
    Signal dst(2, 4);
    dst.data[1] = {9, 9, 9, 9};
    DownmixChannels(dst.ptrs.data(), 2, two.ptrs.data(), 1, 4, 2.0f);
    EXPECT_EQ(dst.data[0], two.data[0]);
    EXPECT_EQ(dst.data[1], (std::vector<float>{9, 9, 9, 9}));  // one input: output 0 only
    // Two inputs are copied as they are; the divisor 2 is not applied, so the samples come out
    // unhalved.
    DownmixChannels(dst.ptrs.data(), 2, two.ptrs.data(), 2, 4, 2.0f);
    EXPECT_EQ(dst.data, two.data);

    Signal wide(3, 4);
    CopyChannels(wide.ptrs.data(), 3, two.ptrs.data(), 2, 4);
    EXPECT_EQ(wide.data[1], two.data[1]);
    EXPECT_EQ(wide.data[2], (std::vector<float>{0, 0, 0, 0}));

    std::vector<float> sum(4);
    AddVectors(two.ptrs[0], two.ptrs[1], sum.data(), 4);
    EXPECT_EQ(sum, (std::vector<float>{6, 8, 10, 12}));
}

}  // namespace
