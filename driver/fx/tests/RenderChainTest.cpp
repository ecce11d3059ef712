// The render chain over a stand-in master node: construction by speaker code and rates, the
// device formats, the split write and its refusals, the output order, the folds, the
// output-rate stages, dither, the warm-up and switch-off of the surround-headphone, Virtual
// Bass and Adaptive Volume stages, the channel levels and the direct stereo input; and the chain
// in the stream manager's graph with both stereo inputs.
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <ipp.h>

#include "driver/fx/render/RenderChain.h"
#include "driver/fx/virtualizers/output/Dither.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"
#include "driver/fx/graph/StereoStream.h"
#include "driver/fx/tests/FilterTestSupport.h"
#include "driver/fx/tests/StreamTestSupport.h"
#include "driver/fx/virtualizers/output/Upsampler4x.h"

namespace {

// The master node's part the chain sees: Copy6/Copy8 deliver `signal(channel, frame)` for the
// next 128 frames of a running frame count, or fail with `failWith`.
class CStandInMaster : public CFilterUnknown, public IDspGraph {
public:
    // Both identities are answered with the IDspGraph base, so a pointer obtained here compares
    // equal to the one Build passes to Init.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspGraph)) {
            *ppv = static_cast<IDspGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The two bases share the one count in CFilterUnknown. Build, Drop and the allocation test
    // read that count to see who still holds the master.
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Takes the new reference before dropping the old one, so connecting the same sink again
    // cannot destroy it in between. A null sink just disconnects. The reference held here and the
    // chain's own reference to the master form a cycle, which is why Drop and the allocation test
    // call Connect(nullptr).
    HRESULT Connect(IDspNode* sink) override {
        if (sink) {
            sink->AddRef();
        }
        if (m_pSink) {
            m_pSink->Release();
        }
        m_pSink = sink;
        return S_OK;
    }
    // Which of the two copies was called ends up in lastChannels, so a test can tell whether the
    // chain pulled six or eight mix channels.
    HRESULT Copy6(float* const* channels, ULONG frames) override {
        return Fill(channels, 6, frames);
    }
    HRESULT Copy8(float* const* channels, ULONG frames) override {
        return Fill(channels, 8, frames);
    }

    std::function<float(ULONG, ULONGLONG)> signal = [](ULONG, ULONGLONG) { return 0.0f; };
    HRESULT failWith = S_OK;
    ULONG pulls = 0;
    ULONG lastChannels = 0;
    ULONGLONG frame = 0;
    IDspNode* m_pSink = nullptr;

private:
    // Counts the pull before looking at failWith, so a failed pull is still counted while the
    // frame position stays put. On success each channel is filled from the same starting frame and
    // the position moves once, after the loops; moving it inside them would give the channels
    // different times.
    HRESULT Fill(float* const* channels, ULONG n, ULONG frames) {
        ++pulls;
        lastChannels = n;
        if (failWith != S_OK) {
            return failWith;
        }
        for (ULONG c = 0; c < n; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                channels[c][i] = signal(c, frame + i);
            }
        }
        frame += frames;
        return S_OK;
    }
};

class RenderChainTest : public FilterTest {
protected:
    // The chain goes first because it was initialised with the filter's context; the base class
    // then releases the filter and the host.
    void TearDown() override {
        Drop();
        FilterTest::TearDown();
    }

    // Replaces any earlier chain and master, so a test may build several times. Both objects start
    // with a count of zero: the fixture takes one reference to each, and the master gets a second
    // one that Init keeps on success. Settings in the parameter block are written before this
    // call, while signal and failWith are set after it, because the master is new each time.
    HRESULT Build(ULONG code, ULONG internalRate, ULONG outputRate, ULONG mix = 8) {
        Drop();
        master = new CStandInMaster;
        master->AddRef();
        chain = new CRenderChain;
        chain->AddRef();
        master->AddRef();  // the reference Init takes over
        const HRESULT hr = chain->Init(context, static_cast<IDspGraph*>(master), code, internalRate,
                                       outputRate, mix);
        // A failed Init leaves the extra reference with its caller, so it is given back here and
        // the master ends with a count of 1. The chain stays in place for the next Drop.
        if (FAILED(hr)) {
            master->Release();
        }
        return hr;
    }

    // Cuts both directions before releasing: the chain lets go of its neighbours, then the master
    // gives up its reference to the chain. Without the second step the two would keep each other
    // alive. Safe to call twice, since the pointers are cleared.
    void Drop() {
        if (chain) {
            chain->Disconnect();
            if (master) {
                master->Connect(nullptr);
            }
            chain->Release();
            chain = nullptr;
        }
        if (master) {
            master->Release();
            master = nullptr;
        }
    }

    // Constant levels per channel.
    void Constant(std::vector<float> levels) {
        // The lambda keeps its own copy of the levels, because the argument is gone by the time
        // the chain pulls. Channels past the end of the list are silent, so Constant({}) means
        // silence everywhere.
        master->signal = [levels](ULONG c, ULONGLONG) {
            return c < levels.size() ? levels[c] : 0.0f;
        };
    }

    // One block into `device`; returns the Render result.
    HRESULT RenderInto(std::vector<BYTE>& device, ULONG* offset) {
        return chain->Render(device.data(), ULONG(device.size()), offset);
    }

    // Renders one block into a scratch buffer big enough for any block.
    void Block() {
        // The longest block in these tests is 512 frames, from 48000 to 192000 Hz, so 1024 frames
        // hold any of them. The offset restarts at 0 on each call, so a block never wraps; the
        // tests then look at the chain's own channels rather than at these bytes.
        scratch.assign(1024 * chain->BytesPerFrame(), 0);
        ULONG offset = 0;
        ASSERT_EQ(RenderInto(scratch, &offset), S_OK);
    }

    CStandInMaster* master = nullptr;
    CRenderChain* chain = nullptr;
    std::vector<BYTE> scratch;
};

// ---- Construction ---------------------------------------------------------------------------

TEST_F(RenderChainTest, InitBuildsTheChainOfTheCodeAndRates) {
    struct Row {
        ULONG code, internal, output, mix;
        HRESULT result;
        ULONG chainCode, channels, layout;
        bool up4, down6;
    };
    // The valid rows cover equal rates, two times, four times and one sixth. Code 2 comes out as
    // chain code 4, and 0x00030003 as 3. The two upsampler rows are the four-times ones only: a
    // two-times build reports no upsamplers. Rows that are refused leave the remaining fields at
    // zero, and these are not compared.
    const Row rows[] = {
        {1, 48000, 48000, 8, S_OK, 1, 2, 2, false, false},
        {2, 44100, 44100, 8, S_OK, 4, 2, 2, false, false},
        {0x00030003, 48000, 96000, 8, S_OK, 3, 4, 4, false, false},
        {5, 44100, 88200, 6, S_OK, 5, 4, 4, false, false},
        {6, 48000, 192000, 8, S_OK, 6, 6, 5, true, false},
        {7, 44100, 176400, 8, S_OK, 7, 8, 7, true, false},
        {19, 48000, 8000, 8, S_OK, 19, 6, 4, false, true},
        {20, 48000, 48000, 8, S_OK, 20, 6, 2, false, false},
        {96000, 96000, 96000, 8, E_INVALIDARG},  // code 0
        {8, 48000, 48000, 8, E_INVALIDARG},
        {2, 48000, 44100, 8, E_INVALIDARG},  // no stage between these rates
        {2, 96000, 48000, 8, E_INVALIDARG},
        {2, 44100, 8000, 8, E_INVALIDARG},
        {2, 48000, 48000, 0, E_INVALIDARG},
        {2, 48000, 48000, 9, E_INVALIDARG},
    };
    for (const Row& r : rows) {
        const HRESULT hr = Build(r.code, r.internal, r.output, r.mix);
        EXPECT_EQ(hr, r.result) << r.code << " " << r.internal << " " << r.output;
        if (hr != S_OK) {
            // Build has already returned the reference meant for Init, so a count of 1 shows that
            // Init neither kept nor released it.
            EXPECT_EQ(master->RefCount(), 1u) << "the caller keeps its reference";
            continue;
        }
        EXPECT_EQ(chain->ChainCode(), r.chainCode) << r.code;
        EXPECT_EQ(chain->OutputChannels(), r.channels) << r.code;
        EXPECT_EQ(chain->SpeakerLayout(), r.layout) << r.code;
        EXPECT_EQ(chain->HasUpsamplers(), r.up4) << r.code;
        EXPECT_EQ(chain->HasDecimators(), r.down6) << r.code;
        // The link has to exist in both directions: the chain pulls from the master, and the
        // master knows the chain as its sink.
        EXPECT_EQ(chain->Upstream(), static_cast<IDspGraph*>(master));
        EXPECT_EQ(master->m_pSink, static_cast<IDspNode*>(chain));
        // Every one of the eight work channels exists, whatever N and M.
        for (ULONG c = 0; c < 8; ++c) {
            EXPECT_NE(chain->WorkChannel(c), nullptr);
        }
        Block();
        // A mix of 6 must pull through Copy6 and a mix of 8 through Copy8; the speaker code plays
        // no part in that choice.
        EXPECT_EQ(master->lastChannels, r.mix == 6 ? 6u : 8u);
    }
}

// Key shift runs on the mix channels with the chain's set-up: 140-frame blocks and the wider
// lag range, so its latency is 1780 frames; switched off, the engine goes.
TEST_F(RenderChainTest, KeyShiftEngineComesAndGoesWithTheSwitch) {
    // The karaoke switch and the key shift switch are both set before Init, so the engine already
    // exists after the build. The level of 20 is beyond the range and is expected back as 12.
    block->m_bKaraoke = 1;
    block->m_bKeyShift = 1;
    block->m_nKeyShiftLevel = 20;
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    ASSERT_TRUE(chain->IsKeyShiftActive());
    ASSERT_NE(chain->KeyShift(), nullptr);
    EXPECT_EQ(chain->KeyShift()->Channels(), chain->MixChannels());
    EXPECT_EQ(chain->KeyShift()->OutputCount(), 1780u);
    EXPECT_EQ(chain->KeyShift()->RequestedLevel(), 12);
    Block();
    EXPECT_EQ(chain->SetKeyShiftActive(0), S_OK);
    EXPECT_EQ(chain->KeyShift(), nullptr);
}

// Fails one allocation of Init at a time, moving on by one per round, until a round passes in
// which nothing was left to fail. Each round must end with the same number of pool blocks it began
// with, whether Init refused or succeeded.
TEST_F(RenderChainTest, AFailedAllocationAtInitLeavesNothing) {
    block->m_bDitherEnable = 1;
    // The buffers, the stages a build may go without (speaker shifter, equaliser, smart volume,
    // virtual speaker), then one upsampler per channel and one dither per channel: a failure
    // anywhere either fails Init with nothing kept or drops just that stage.
    ULONG refused = 0;
    for (ULONG failAt = 0;; ++failAt) {
        const size_t before = HxPoolBlocksByTag(kFxPoolTag);
        CRenderChain* c = new CRenderChain;
        CStandInMaster* m = new CStandInMaster;
        ASSERT_TRUE(c && m);
        c->AddRef();
        m->AddRef();
        // The injection is armed only after the chain and the master exist, so failAt counts
        // allocations made within Init.
        HxPoolFailTag(kFxPoolTag, failAt, 1);
        const HRESULT hr = c->Init(context, static_cast<IDspGraph*>(m), 7, 48000, 192000, 8);
        // Read before HxPoolFailNone ends the injection; it tells whether this round reached an
        // allocation to fail and so decides about another round.
        const bool injected = HxPoolFailuresInjected() != 0;
        HxPoolFailNone();
        if (hr == E_OUTOFMEMORY) {
            // After a refusal the test still owns the master's only reference, so its last Release
            // must return 0. A count of 1 would mean that Init had kept something, and a sink
            // still set would mean that it had connected before it was sure to succeed.
            ++refused;
            EXPECT_EQ(m->m_pSink, nullptr) << failAt;
            c->Release();
            EXPECT_EQ(m->Release(), 0u) << failAt;
        } else {
            // Init took the caller's reference over.
            ASSERT_EQ(hr, S_OK) << failAt;
            // The very first allocation is not optional, so the round with failAt 0 may not end in
            // success.
            EXPECT_NE(failAt, 0u);
            // Here the chain owns the master's only reference. The test therefore drops the
            // master's hold on the chain, disconnects, and releases the chain alone; releasing the
            // master as well would be one release too many.
            m->Connect(nullptr);
            c->Disconnect();
            c->Release();
        }
        EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), before) << failAt;
        // No allocation was left at this index, so this round was a complete, undisturbed Init and
        // the search is over.
        if (!injected) {
            break;
        }
    }
    EXPECT_EQ(refused, 1u + 8u + 8u);  // the buffers, eight upsamplers, eight dithers
}

// ---- Device formats and the write -----------------------------------------------------------

TEST_F(RenderChainTest, WriteOutputConvertsToEveryDeviceFormat) {
    struct Row {
        ULONG format;
        float x;
        std::vector<BYTE> bytes;  // the first sample; the rest of the frame is a zero sample
    };
    // Samples are in 16-bit units. Format 1 stores them times 256 in three bytes: 1.5 becomes 384,
    // or 0x000180. Format 2 uses times 65536 in four bytes, format 3 times 256 in four bytes, and
    // format 5 divides by 32768, so 16384 becomes 0.5. Format 0 rounds halves away from zero,
    // while format 1 drops the fraction: 32767.99 is held as 32767.990234375, which times 256 is
    // 8388605.5 and is written as 8388605 (0x7FFFFD).
    const Row rows[] = {
        {0, 32767.6f, {0xFF, 0x7F}},
        {0, -32768.4f, {0x00, 0x80}},
        {0, 1.5f, {0x02, 0x00}},
        {0, -1.5f, {0xFE, 0xFF}},
        {0, 0.49f, {0x00, 0x00}},
        {0, 1e9f, {0xFF, 0x7F}},
        {1, 1.5f, {0x80, 0x01, 0x00}},
        {1, -1.0f, {0x00, 0xFF, 0xFF}},
        {1, 32767.99f, {0xFD, 0xFF, 0x7F}},
        {1, 40000.0f, {0xFF, 0xFF, 0x7F}},
        {1, -40000.0f, {0x00, 0x00, 0x80}},
        {2, 1.5f, {0x00, 0x80, 0x01, 0x00}},
        {2, -1.0f, {0x00, 0x00, 0xFF, 0xFF}},
        {3, 1.5f, {0x80, 0x01, 0x00, 0x00}},
        {3, -1.0f, {0x00, 0xFF, 0xFF, 0xFF}},
        {5, 16384.0f, {0x00, 0x00, 0x00, 0x3F}},
        {5, -16384.0f, {0x00, 0x00, 0x00, 0xBF}},
        {5, 40000.0f, {0x00, 0x00, 0x80, 0x3F}},
        {5, -32768.0f, {0x00, 0x00, 0x80, 0xBF}},
        {4, 1000.0f, {}},  // an unknown code writes nothing
    };
    for (const Row& r : rows) {
        block->m_nOutputSampleFormat = LONG(r.format);
        ASSERT_EQ(Build(2, 48000, 48000), S_OK);
        // The values go straight into the output channels and WriteOutput is called on its own, so
        // nothing but the conversion affects the bytes.
        chain->OutputChannel(0)[0] = r.x;
        chain->OutputChannel(1)[0] = 0.0f;
        // The 0xAA filling shows what was left untouched: the longest frame here is 8 bytes, so at
        // least half of the buffer has to keep it.
        std::vector<BYTE> out(16, 0xAA);
        chain->WriteOutput(0, 1, out.data());
        const size_t sample = r.format == 0 ? 2 : r.format == 1 ? 3 : 4;
        if (r.bytes.empty()) {
            EXPECT_EQ(out, std::vector<BYTE>(16, 0xAA));
            continue;
        }
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + sample), r.bytes)
            << r.format << " " << r.x;
        for (size_t i = sample; i < 2 * sample; ++i) {
            EXPECT_EQ(out[i], 0) << r.format << " " << r.x;
        }
        // Nothing past the frame: the 24-bit packed form writes exactly three bytes a sample.
        EXPECT_EQ(out[2 * sample], 0xAA) << r.format;
    }
}

TEST_F(RenderChainTest, StereoSixteenBitFramesRoundAndClampAlikeInEveryPosition) {
    // Twenty-three frames: on the widest path two groups of eight, one of four and three left
    // over, on the plain one five groups of four and three; each value is put at every frame in
    // turn, in both channels, so every value meets every form of the conversion.
    const struct {
        // Besides rounding and clamping, the rows fix the special values: NaN becomes 0 and minus
        // infinity the lowest sample. Halves go away from zero, so -0.5 gives -1 and 2.5 gives 3,
        // where rounding to even would give 0 and 2.
        float x;
        SHORT v;
    } rows[] = {{32767.6f, 32767}, {-32768.4f, -32768}, {1.5f, 2},          {-1.5f, -2},
                {0.49f, 0},        {1e9f, 32767},       {NAN, 0},           {-INFINITY, -32768},
                {-0.5f, -1},       {2.5f, 3},           {-32767.5f, -32768}};
    constexpr ULONG kN = sizeof(rows) / sizeof(rows[0]);
    constexpr ULONG kFrames = 23;
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    // The destructor also runs when a failed ASSERT leaves the test early, so later tests do not
    // stay on the restricted instruction set.
    struct Restore {
        ~Restore() { ippSetCpuFeatures(~0ULL); }
    } restore;
    for (Ipp64u path : {Ipp64u(ippCPUID_SSE2), all}) {
        // Set before the build, so the chain is both constructed and run under the same feature
        // mask.
        ASSERT_EQ(ippSetCpuFeatures(path), ippStsNoErr);
        block->m_nOutputSampleFormat = 0;
        ASSERT_EQ(Build(2, 48000, 48000), S_OK);
        for (ULONG shift = 0; shift < kN; ++shift) {
            for (ULONG f = 0; f < kFrames; ++f) {
                chain->OutputChannel(0)[f] = rows[(f + shift) % kN].x;
                // The right channel is five rows ahead of the left, so the two samples of a frame
                // come from different rows and an exchange of the channels shows up.
                chain->OutputChannel(1)[f] = rows[(f + shift + 5) % kN].x;
            }
            // Four more bytes than the frames need: a vector store that runs past the last of the
            // 23 frames would overwrite them.
            std::vector<BYTE> out(4 * kFrames + 4, 0xAA);
            chain->WriteOutput(0, kFrames, out.data());
            for (ULONG f = 0; f < kFrames; ++f) {
                SHORT got[2];
                std::memcpy(got, &out[4 * f], sizeof(got));
                EXPECT_EQ(got[0], rows[(f + shift) % kN].v)
                    << "path " << path << " frame " << f << " left " << rows[(f + shift) % kN].x;
                EXPECT_EQ(got[1], rows[(f + shift + 5) % kN].v)
                    << "path " << path << " frame " << f << " right";
            }
            EXPECT_EQ(std::vector<BYTE>(out.end() - 4, out.end()), std::vector<BYTE>(4, 0xAA));
        }
    }
}

TEST_F(RenderChainTest, TheWriteSplitsAtTheBufferEndOnAFrameBoundary) {
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    // Left carries the frame number, right its negative.
    master->signal = [](ULONG c, ULONGLONG f) {
        return c == 0 ? float(f) : c == 1 ? -float(f) : 0;
    };
    std::vector<BYTE> device(1000, 0);  // 250 frames
    ULONG offset = 0;
    ASSERT_EQ(RenderInto(device, &offset), S_OK);
    // A block is 128 frames of 4 bytes. The second one starts at byte 512, where 488 bytes are
    // left, which is 122 frames; the other 6 frames take 24 bytes at the start.
    EXPECT_EQ(offset, 512u);
    ASSERT_EQ(RenderInto(device, &offset), S_OK);
    EXPECT_EQ(offset, 24u);  // 122 frames to the end, 6 from the start
    auto frameAt = [&](ULONG slot) {
        SHORT l, r;
        std::memcpy(&l, &device[slot * 4], 2);
        std::memcpy(&r, &device[slot * 4 + 2], 2);
        // Left and right must cancel in each slot, so a split in the middle of a frame or swapped
        // channels would be noticed even where the left value happened to fit.
        EXPECT_EQ(l, -r);
        return l;
    };
    for (ULONG slot = 0; slot < 250; ++slot) {
        // Slots 0 to 5 were written twice and hold frames 250 to 255 of the second block. The
        // others still show their own number, so no frame was lost or repeated at the seam.
        const SHORT expected = SHORT(slot < 6 ? 250 + slot : slot);
        ASSERT_EQ(frameAt(slot), expected) << slot;
    }

    // A block that ends exactly at the end leaves the offset at 0 and counts one wrap.
    std::vector<BYTE> exact(1024, 0);
    offset = 512;
    // ProcessBlock returns the number of wraps. From 512 the block fills the remaining 512 bytes
    // and the offset becomes 0 rather than 1024, which would be an offset at the length and so
    // refused next time. The following block ends at 512 without a wrap.
    EXPECT_EQ(chain->ProcessBlock(exact.data(), ULONG(exact.size()), &offset), 1u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(chain->ProcessBlock(exact.data(), ULONG(exact.size()), &offset), 0u);
    EXPECT_EQ(offset, 512u);
}

TEST_F(RenderChainTest, BuffersAndOffsetsTheWriteCannotTakeAreRefused) {
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);  // 4 bytes a frame, 512 bytes a block
    struct Row {
        ULONG length, offset;
    };
    // Each row breaks one rule. 508 bytes are 127 whole frames, one short of a block, and 1002
    // bytes are 250 and a half frames. The last offset is a multiple of 4, but adding 512 to it in
    // 32 bits wraps to 508, so a check on the sum alone would let it through.
    const Row rows[] = {
        {508, 0},      // smaller than one block
        {1002, 0},     // not a whole number of frames
        {1000, 1000},  // the offset at the length
        {1000, 4000},  // past it
        {1000, 2},     // inside a frame
        {1000, 0xFFFFFFFC},
    };
    for (const Row& r : rows) {
        std::vector<BYTE> device(r.length, 0x5C);
        ULONG offset = r.offset;
        const ULONG pulls = master->pulls;
        EXPECT_EQ(chain->Render(device.data(), r.length, &offset), E_INVALIDARG)
            << r.length << " " << r.offset;
        EXPECT_EQ(offset, r.offset);
        EXPECT_EQ(master->pulls, pulls) << "nothing pulled";
        EXPECT_EQ(device, std::vector<BYTE>(r.length, 0x5C));
    }
    ULONG offset = 0;
    EXPECT_EQ(chain->Render(nullptr, 1024, &offset), E_INVALIDARG);
    std::vector<BYTE> device(1024, 0);
    EXPECT_EQ(chain->Render(device.data(), 1024, nullptr), E_INVALIDARG);
    // A failed pull returns its result and leaves buffer and offset alone.
    master->failWith = E_FAIL;
    // The device bytes are written only after the pull has succeeded, so the filling must survive
    // here, and the offset stays where the next attempt can use it.
    std::vector<BYTE> untouched(1024, 0x33);
    EXPECT_EQ(RenderInto(untouched, &offset), E_FAIL);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(untouched, std::vector<BYTE>(1024, 0x33));
}

TEST_F(RenderChainTest, OutputOrderFollowsTheChannelMap) {
    const ULONG swapped[8] = {1, 0, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(filter->SetChannelMap(swapped), S_OK);
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    // OutputOrder answers which internal channel goes to a device position. With the swapped map
    // position 0 takes channel 1, so the first sample in the buffer is 2000 although channel 0
    // carries 1000.
    EXPECT_EQ(chain->OutputOrder(0), 1u);
    EXPECT_EQ(chain->OutputOrder(1), 0u);
    Constant({1000, 2000});
    std::vector<BYTE> device(512, 0);
    ULONG offset = 0;
    ASSERT_EQ(RenderInto(device, &offset), S_OK);
    SHORT first, second;
    std::memcpy(&first, &device[0], 2);
    std::memcpy(&second, &device[2], 2);
    EXPECT_EQ(first, 2000);
    EXPECT_EQ(second, 1000);

    // The default map on six channels: front, centre, LFE, then the side pair.
    const ULONG byDefault[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    ASSERT_EQ(filter->SetChannelMap(byDefault), S_OK);
    ASSERT_EQ(Build(6, 48000, 48000), S_OK);
    // Internally the order is L R SL SR C LFE BL BR, so entries 4 and 5 put the centre and LFE at
    // device positions 2 and 3, ahead of the side pair.
    const ULONG expected6[6] = {0, 1, 4, 5, 2, 3};
    for (ULONG p = 0; p < 6; ++p) {
        EXPECT_EQ(chain->OutputOrder(p), expected6[p]);
    }
    // Four channels skip the centre, LFE and back entries.
    ASSERT_EQ(Build(3, 48000, 48000), S_OK);
    // Taking the entries from 4 upwards out of 0 1 4 5 2 3 6 7 leaves 0 1 2 3, so each position
    // maps to itself.
    for (ULONG p = 0; p < 4; ++p) {
        EXPECT_EQ(chain->OutputOrder(p), p);
    }
}

// ---- Folds ----------------------------------------------------------------------------------

TEST_F(RenderChainTest, FoldsFollowTheChainCodeAndTheUpmixWords) {
    // As gains these are about -3 dB (g), -1.2 dB (a) and -6.2 dB (b). The squares of a and b add
    // up to about 1, so a back channel spread over two outputs with them keeps its power.
    constexpr float g = 0.70795f, a = 0.87096f, b = 0.48978f;
    // Inputs L R SL SR C LFE BL BR; each row the weights of one output channel.
    using Matrix = std::vector<std::vector<float>>;
    struct Case {
        const char* what;
        ULONG code, mix;
        LONG upmixFlags, upmixOption;
        Matrix m;
    };
    // Rows are outputs and columns are inputs. In the plain folds a source is added at full
    // weight, with the centre at g where it has no speaker. The headphone upmix matrix is the only
    // one with negative weights: side and back channels enter the left output with a minus and the
    // right one with a plus, with the pairs mirrored.
    const Case cases[] = {
        {"headphones plain", 1, 8, 0, 0, {{1, 0, 1, 0, g, g, 1, 0}, {0, 1, 0, 1, g, g, 0, 1}}},
        {"headphones plain, six", 1, 6, 0, 0, {{1, 0, 1, 0, g, g, 0, 0}, {0, 1, 0, 1, g, g, 0, 0}}},
        {"two speakers weighted", 4, 8, 0, 1, {{1, 0, a, b, g, g, a, b}, {0, 1, b, a, g, g, b, a}}},
        {"quad plain",
         3,
         8,
         0,
         0,
         {{1, 0, 0, 0, g, g, 0, 0},
          {0, 1, 0, 0, g, g, 0, 0},
          {0, 0, 1, 0, 0, 0, 1, 0},
          {0, 0, 0, 1, 0, 0, 0, 1}}},
        {"code 19 plain",
         19,
         8,
         0,
         0,
         {{1, 0, 0, 0, g, 0, 0, 0},
          {0, 1, 0, 0, g, 0, 0, 0},
          {0, 0, 1, 0, 0, 0, 1, 0},
          {0, 0, 0, 1, 0, 0, 0, 1},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0}}},
        {"code 20 plain",
         20,
         8,
         0,
         0,
         {{1, 0, 1, 0, g, 0, 1, 0},
          {0, 1, 0, 1, g, 0, 0, 1},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0}}},
        {"code 20 weighted",
         20,
         8,
         0,
         1,
         {{1, 0, g, 0, g, 0, g, 0},
          {0, 1, 0, g, g, 0, 0, g},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0}}},
        {"5.1 plain",
         6,
         8,
         0,
         0,
         {{1, 0, 0, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 0, 0, 0, 1, 0},
          {0, 0, 0, 1, 0, 0, 0, 1},
          {0, 0, 0, 0, 1, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0}}},
        {"5.1 weighted",
         6,
         8,
         0,
         1,
         {{1, 0, 0, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 0, 0, 0, a, b},
          {0, 0, 0, 1, 0, 0, b, a},
          {0, 0, 0, 0, 1, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0}}},
        {"7.1 untouched",
         7,
         8,
         0,
         1,
         {{1, 0, 0, 0, 0, 0, 0, 0},
          {0, 1, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 0, 0, 0, 0, 0},
          {0, 0, 0, 1, 0, 0, 0, 0},
          {0, 0, 0, 0, 1, 0, 0, 0},
          {0, 0, 0, 0, 0, 1, 0, 0},
          {0, 0, 0, 0, 0, 0, 1, 0},
          {0, 0, 0, 0, 0, 0, 0, 1}}},
        {"headphones upmix matrix",
         1,
         8,
         1,
         1,
         {{0.376f, 0, -0.1388583f, -0.07811776f, 0.265832f, 0, -0.15922329f, -0.13608114f},
          {0, 0.376f, 0.07811776f, 0.1388583f, 0.265832f, 0, 0.13608114f, 0.15922329f}}},
        {"quad upmix matrix",
         3,
         8,
         1,
         1,
         {{0.586f, 0, 0, 0, 0.414302f, 0, 0, 0},
          {0, 0.586f, 0, 0, 0.414302f, 0, 0, 0},
          {0, 0, 0.248464f, 0, 0, 0, 0.21641214f, 0.12174736f},
          {0, 0, 0, 0.248464f, 0, 0, 0.12174736f, 0.21641214f}}},
        {"headphones half fold",
         1,
         8,
         8,
         0,
         {{0.5f, 0, 0.5f, 0, 0.5f * 0.707107f, 0.5f, 0.5f * 0.871f, 0.5f * 0.49f},
          {0, 0.5f, 0, 0.5f, 0.5f * 0.707107f, 0.5f, 0.5f * 0.49f, 0.5f * 0.871f}}},
    };
    for (const Case& c : cases) {
        // The upmix words are written before the build of each case, so every chain starts with
        // the words its matrix belongs to.
        block->m_nUpmixFlags = c.upmixFlags;
        block->m_nUpmixOption = c.upmixOption;
        ASSERT_EQ(Build(c.code, 48000, 48000, c.mix), S_OK) << c.what;
        for (ULONG in = 0; in < c.mix; ++in) {
            std::vector<float> levels(8, 0.0f);
            // Only one input sounds at a time, so each output shows one weight directly. For plain
            // headphones and the centre, 1000 must come out as 707.95 on both sides. The tolerance
            // of 0.002 on 1000 checks a weight to two parts in a million.
            levels[in] = 1000.0f;
            Constant(levels);
            Block();
            for (ULONG out = 0; out < c.m.size(); ++out) {
                EXPECT_NEAR(chain->OutputChannel(out)[64], 1000.0f * c.m[out][in], 2e-3)
                    << c.what << ": input " << in << " output " << out;
            }
        }
    }
}

// ---- Output-rate stages and dither ----------------------------------------------------------

TEST_F(RenderChainTest, TwoTimesStageDelaysByHalfItsLength) {
    ASSERT_EQ(Build(2, 48000, 96000), S_OK);
    // A single sample at frame 0 of the left channel, so the block shows the filter's own
    // response.
    master->signal = [](ULONG c, ULONGLONG f) { return c == 0 && f == 0 ? 1000.0f : 0.0f; };
    Block();
    EXPECT_EQ(chain->LastBlockFrames(), 256u);
    const float* y = chain->OutputChannel(0);
    // Odd outputs are copies of input samples, and input 0 comes out at 35, the middle of a
    // response that runs from 0 to 70. That is a delay of 17.5 input frames; the value is exact
    // because no tap is applied.
    EXPECT_EQ(y[35], 1000.0f);
    for (ULONG i = 1; i < 256; i += 2) {
        if (i != 35) {
            EXPECT_EQ(y[i], 0.0f) << i;
        }
    }
    // The even outputs around it carry the taps, symmetric about 35.
    for (ULONG j = 0; j < 18; ++j) {
        // Eighteen taps describe the whole even phase: tap j sits at output 2j and again at 70 -
        // 2j, so tap 0 is at 0 and 70, and tap 17 at 34 and 36.
        EXPECT_NEAR(y[2 * j], 1000.0f * CRenderChain::kUpsample2xTaps[j], 1e-3) << j;
        EXPECT_NEAR(y[70 - 2 * j], y[2 * j], 1e-4) << j;
    }
    // Both phases pass a constant unchanged once the history is full.
    Constant({3000.0f});
    // The response is shorter than one 128-frame input block, so after two blocks neither the
    // impulse nor the silence before the constant is left in the history.
    Block();
    Block();
    for (ULONG i = 0; i < 256; ++i) {
        EXPECT_NEAR(chain->OutputChannel(0)[i], 3000.0f, 0.02f) << i;
    }
}

TEST_F(RenderChainTest, FourTimesStagePassesInputSamplesThrough64OutputsLater) {
    ASSERT_EQ(Build(2, 48000, 192000), S_OK);
    // Input p must appear at output 4p + 64, a delay of 16 input frames. For p = 5 that is 84,
    // inside the same block of 512. For p = 120 it is 544, which is output 32 of the next block,
    // so this one also checks the history carried between blocks.
    for (ULONG p : {5u, 120u}) {
        master->frame = 0;
        const ULONGLONG start = master->frame;
        master->signal = [p, start](ULONG c, ULONGLONG f) {
            return c == 1 && f == start + p ? 1000.0f : 0.0f;
        };
        Block();
        EXPECT_EQ(chain->LastBlockFrames(), 512u);
        if (p < 112) {
            EXPECT_EQ(chain->OutputChannel(1)[4 * p + 64], 1000.0f);
        } else {
            Block();
            EXPECT_EQ(chain->OutputChannel(1)[4 * (p - 112)], 1000.0f);
        }
        // Silence flushes the impulse out of the filter history, so the next round begins from a
        // quiet stage.
        Constant({});
        Block();
        Block();
    }
}

TEST_F(RenderChainTest, DecimatorBlocksAreTwentyOneOrTwentyTwoFrames) {
    ASSERT_EQ(Build(2, 48000, 8000), S_OK);
    std::vector<BYTE> device(1024 * 4, 0);
    ULONG offset = 0;
    // One frame in six is kept, and 128 is not a multiple of 6. Three blocks hold 384 input frames
    // and must give 64 outputs, here as 21 + 21 + 22, so the stage has to carry its phase from
    // block to block. Restarting it each time would make the blocks equally long and the rate
    // wrong.
    const ULONG expected[] = {21, 21, 22, 21, 21, 22};
    for (ULONG k : expected) {
        const ULONG before = offset;
        ASSERT_EQ(RenderInto(device, &offset), S_OK);
        EXPECT_EQ(chain->LastBlockFrames(), k);
        EXPECT_EQ(offset - before, k * 4);
    }
}

TEST_F(RenderChainTest, DitherRunsOnTheBlockItsOwnLength) {
    // Two draws of a channel's generator per sample: a block of K frames takes 2 K draws on
    // each of the N channels.
    struct Row {
        ULONG output;
        LONG format;
        ULONG draws;  // per channel
    };
    // The draws follow the block length after the rate stages: 21 frames at 8000 Hz, 128 at 48000
    // and 256 at 96000. Float output still has dither objects but takes no draws from them.
    const Row rows[] = {{8000, 0, 2 * 21}, {48000, 0, 2 * 128}, {96000, 0, 2 * 256}, {48000, 5, 0}};
    for (const Row& r : rows) {
        block->m_bDitherEnable = 1;
        block->m_nOutputSampleFormat = r.format;
        ASSERT_EQ(Build(2, 48000, r.output), S_OK);
        EXPECT_TRUE(chain->HasDither());
        Constant({100.25f, -7.5f});
        ULONG before[2];
        for (ULONG c = 0; c < 2; ++c) {
            ASSERT_NE(chain->DitherOf(c), nullptr);
            // Read after the build and before the block, because each draw moves the seed on.
            before[c] = chain->DitherOf(c)->Seed();
        }
        EXPECT_NE(before[0], before[1]) << "the channels' dithers start alike";
        Block();
        for (ULONG c = 0; c < 2; ++c) {
            // Steps of the generator from the seed before to the one after.
            ULONG seed = before[c], steps = 0;
            // Replays the generator from the old seed until it meets the new one, which counts the
            // draws without a counter in the chain. The limit lies just above the largest expected
            // count of 512, so a seed that is never met ends at 514 and fails instead of looping
            // on.
            while (seed != chain->DitherOf(c)->Seed() && steps <= 2 * 256 + 1) {
                seed = seed * 214013u + 2531011u;
                ++steps;
            }
            EXPECT_EQ(steps, r.draws) << r.output << " " << r.format << " channel " << c;
        }
        // The dithered output is whole 16-bit steps (at 48000 Hz no stage before it).
        if (r.format == 0 && r.output == 48000) {
            for (ULONG i = 0; i < chain->LastBlockFrames(); ++i) {
                const float v = chain->OutputChannel(0)[i];
                EXPECT_EQ(v, std::floor(v));
                EXPECT_NEAR(v, 100.25f, 2.0f);
            }
        }
    }
    block->m_bDitherEnable = 0;
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    EXPECT_FALSE(chain->HasDither());
}

// ---- Warm-up and switch-off -----------------------------------------------------------------

TEST_F(RenderChainTest, SurroundHeadphoneWarmsUpOverTwelveDryBlocksAndOneCrossfade) {
    block->m_nSpeakerConfigCode = kSpeakerHeadphones;
    ASSERT_EQ(Build(1, 48000, 48000), S_OK);
    // The mode is chosen before the effect is switched on, and the wrapper must exist as soon as
    // EnableSfx returns, before any block is rendered.
    ASSERT_EQ(context->SetSFXMode(1), S_OK);
    ASSERT_EQ(context->EnableSfx(1), S_OK);
    ASSERT_NE(block->m_pSfxWrapper, nullptr);
    // A tone on each channel, so the engine's output differs from the plain fold.
    const float level[8] = {3000, 2000, 1500, 1200, 2500, 800, 700, 600};
    // Each channel gets its own level and its own frequency, 0.05 (c + 1) radians per frame, so a
    // channel that is swapped or left out changes the sum.
    master->signal = [level](ULONG c, ULONGLONG f) {
        return level[c] * float(std::sin(0.05 * double(f) * (c + 1)));
    };
    // The plain headphone fold written out: centre and LFE at 0.70795 on both sides, and the
    // front, side and back channels of the ear's own side at full weight.
    auto dry = [&](ULONG ch, ULONGLONG f) {
        const float d = 0.70795f * (master->signal(4, f) + master->signal(5, f));
        return ch == 0 ? d + master->signal(0, f) + master->signal(2, f) + master->signal(6, f)
                       : d + master->signal(1, f) + master->signal(3, f) + master->signal(7, f);
    };
    for (int b = 0; b < 12; ++b) {
        // The frame number is taken before Block, because the render moves the master on by 128
        // frames.
        const ULONGLONG f0 = master->frame;
        Block();
        for (ULONG i = 0; i < 128; ++i) {
            ASSERT_NEAR(chain->OutputChannel(0)[i], dry(0, f0 + i), 0.05f) << b << " " << i;
            ASSERT_NEAR(chain->OutputChannel(1)[i], dry(1, f0 + i), 0.05f) << b << " " << i;
        }
        // The counter in the parameter block moves once per rendered block, so it reads 12 when
        // the dry blocks are over and 13 after the crossfade.
        EXPECT_EQ(block->m_nSfxFadeCounter, b + 1);
    }
    // The crossfade starts from the dry signal and leaves it.
    ULONGLONG f0 = master->frame;
    // The thirteenth block begins with the dry signal at full weight, so the change to the
    // engine's output makes no step at the block boundary.
    Block();
    EXPECT_NEAR(chain->OutputChannel(0)[0], dry(0, f0), 0.05f);
    EXPECT_EQ(block->m_nSfxFadeCounter, 13);
    // Wet from then on; the counter stops.
    double differs = 0;
    // Averages the distance from the dry fold over four blocks, 512 samples. An engine that was
    // switched in but passed its input through would stay near 0.
    for (int b = 0; b < 4; ++b) {
        f0 = master->frame;
        Block();
        for (ULONG i = 0; i < 128; ++i) {
            differs += std::fabs(chain->OutputChannel(0)[i] - dry(0, f0 + i));
        }
    }
    EXPECT_GT(differs / 512, 10.0);
    EXPECT_EQ(block->m_nSfxFadeCounter, 13);

    // Switching off ramps over one block from the last output, extrapolated one sample.
    const float* y = chain->OutputChannel(0);
    // Continues the last two outputs in a straight line by one sample: had they been 90 and 100,
    // the ramp would begin at 110. It is read here because y points into the chain's own channel,
    // which the next block overwrites.
    const float tail = 2 * y[127] - y[126];
    ASSERT_EQ(context->EnableSfx(0), S_OK);
    f0 = master->frame;
    Block();
    EXPECT_NEAR(y[0], tail, 1e-2f);
    // Frame 64 is the middle of a 128-frame ramp, so the held tail and the live dry signal each
    // count half there.
    EXPECT_NEAR(y[64], 0.5f * tail + 0.5f * dry(0, f0 + 64), 1e-2f);
    f0 = master->frame;
    Block();
    for (ULONG i = 0; i < 128; ++i) {
        ASSERT_NEAR(y[i], dry(0, f0 + i), 0.05f) << i;
    }
    // Switching on again restarts the warm-up.
    ASSERT_EQ(context->EnableSfx(1), S_OK);
    // The counter goes back to 0 in the switching call itself, before a block is rendered, so no
    // output of the restarted engine is heard ahead of its dry blocks.
    EXPECT_EQ(block->m_nSfxFadeCounter, 0);
}

// An engine that doubles (Virtual Bass) or halves (Adaptive Volume) its channels and records
// how it was made and set.
struct EngineLog {
    INT rate = 0, channels = 0, sets = 0, frames = 0, destroyed = 0;
};
// The logs are globals because the factories are plain functions without state and the engines
// delete themselves in Destroy. A test clears the log it uses before it builds its chain.
EngineLog g_bass, g_adaptive;

// Doubling makes the mix easy to read: with a constant input of 1000, an output of 1000 is dry,
// 2000 is wet and 1500 is halfway between. The setters count their calls, so a test can see how
// often the chain pushes a value.
class CDoubler final : public IVirtualBass {
public:
    INT Init(INT, INT, INT, INT) override { return 1; }
    void SetMode(INT m) override { ++g_bass.sets, mode = m; }
    void SetLevel(INT l) override { ++g_bass.sets, level = l; }
    void SetFrequency(INT f) override { ++g_bass.sets, cutoff = f; }
    void SetLevelF(float) override {}
    void SetMixGain(float) override {}
    INT GetMode() override { return mode; }
    INT GetLevel() override { return level; }
    INT GetFrequency() override { return cutoff; }
    float GetLevelF() override { return 0; }
    void Process(float* const* out, INT nOut, float* const* in, INT, INT frames) override {
        g_bass.frames = frames;
        for (INT c = 0; c < nOut; ++c) {
            for (INT i = 0; i < frames; ++i) {
                out[c][i] = 2.0f * in[c][i];
            }
        }
    }
    // The factory made the object with new and the engine ends its own life here, so it may not be
    // touched after Destroy.
    void Destroy() override {
        ++g_bass.destroyed;
        delete this;
    }
    // These starting values are part of the test: a setting equal to the engine's own value is
    // expected not to be pushed again.
    INT mode = 0, level = 5, cutoff = 150;
};

// The same idea with a factor of one half: 1000 is dry, 500 is wet and 750 is the middle of a
// crossfade.
class CHalver final : public IAdaptiveVolume {
public:
    INT Init(INT, INT, INT, INT) override { return 1; }
    void SetLevel(float l) override { ++g_adaptive.sets, level = l; }
    void SetMode(INT m) override { ++g_adaptive.sets, mode = m; }
    float GetLevel() override { return level; }
    INT GetMode() override { return mode; }
    void Process(float* const* out, INT nOut, float* const* in, INT, INT frames) override {
        g_adaptive.frames = frames;
        for (INT c = 0; c < nOut; ++c) {
            for (INT i = 0; i < frames; ++i) {
                out[c][i] = 0.5f * in[c][i];
            }
        }
    }
    void Destroy() override {
        ++g_adaptive.destroyed;
        delete this;
    }
    float level = 37.0f;
    INT mode = 0;
};

// Notes the rate and channel count the chain asks for, which shows on which side of the rate
// stages the engine sits.
INT MakeDoubler(INT rate, INT channels, IVirtualBass** out) {
    g_bass.rate = rate;
    g_bass.channels = channels;
    *out = new CDoubler;
    return 1;
}

INT MakeHalver(INT rate, INT channels, IAdaptiveVolume** out) {
    g_adaptive.rate = rate;
    g_adaptive.channels = channels;
    *out = new CHalver;
    return 1;
}

// Reports the same result as the working factories but hands out no engine, so the chain has to
// look at the pointer and not only at the return value.
INT MakeNothing(INT, INT, IVirtualBass** out) {
    *out = nullptr;
    return 1;
}

TEST_F(RenderChainTest, VirtualBassIsMadeAtTheInternalRateAndWarmsUpOverFourBlocks) {
    g_bass = {};
    ASSERT_EQ(Build(2, 48000, 96000), S_OK);
    // The factories are replaced after the build and before the switch-on. That is early enough,
    // because the engine is first asked for when a block is rendered with the effect on.
    chain->SetEngineFactories(MakeDoubler, MakeHalver);
    Constant({1000.0f, -500.0f});
    ASSERT_EQ(context->SetVirtualBassB(120), S_OK);
    ASSERT_EQ(context->EnableVirtualBass(1), S_OK);
    // Reads the work channels, which run at the internal rate. The output channels would show the
    // signal after the two-times stage, with its delay.
    auto at = [&](ULONG c, ULONG i) { return chain->WorkChannel(c)[i]; };
    for (int b = 0; b < 4; ++b) {
        Block();
        EXPECT_EQ(at(0, 0), 1000.0f) << b;
        EXPECT_EQ(at(1, 127), -500.0f) << b;
    }
    // The engine runs on the 48000 Hz work channels, not at the 96000 Hz device rate.
    EXPECT_EQ(g_bass.rate, 48000);
    EXPECT_EQ(g_bass.channels, 2);
    // Only dry blocks have been heard so far, yet the engine has already processed 128 frames: it
    // is fed during the warm-up so that its state has settled when it is faded in.
    EXPECT_EQ(g_bass.frames, 128);
    // Mode 0 and level 5 were the engine's already: only the cut-off was pushed, once.
    EXPECT_EQ(g_bass.sets, 1);
    Block();
    EXPECT_EQ(at(0, 0), 1000.0f);
    // The fifth block is the crossfade. At frame 64 of 128 it holds half of the dry 1000 and half
    // of the doubled 2000.
    EXPECT_NEAR(at(0, 64), 1500.0f, 1e-3);
    Block();
    EXPECT_EQ(at(0, 10), 2000.0f);
    EXPECT_EQ(block->m_nVirtualBassFadeCounter, 5);
    EXPECT_EQ(g_bass.sets, 1);

    // Off: one block from the tail (2000) back to the dry signal.
    ASSERT_EQ(context->EnableVirtualBass(0), S_OK);
    // The wet signal was a constant 2000, so its extrapolated tail is 2000 as well and the ramp
    // passes 0.5 * 2000 + 0.5 * 1000 = 1500 at its middle.
    Block();
    EXPECT_NEAR(at(0, 0), 2000.0f, 1e-3);
    EXPECT_NEAR(at(0, 64), 1500.0f, 1e-3);
    Block();
    EXPECT_EQ(at(0, 64), 1000.0f);

    // A factory that cannot make the engine leaves the stage out and is asked again.
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    // The new build starts without an engine, so the first block asks MakeNothing and has to pass
    // its input through unchanged. The later block finds the working factory.
    chain->SetEngineFactories(MakeNothing, MakeHalver);
    Constant({1000.0f});
    ASSERT_EQ(context->EnableVirtualBass(1), S_OK);
    Block();
    EXPECT_EQ(chain->VirtualBass(), nullptr);
    EXPECT_EQ(at(0, 5), 1000.0f);
    chain->SetEngineFactories(MakeDoubler, MakeHalver);
    Block();
    EXPECT_NE(chain->VirtualBass(), nullptr);
    ASSERT_EQ(context->EnableVirtualBass(0), S_OK);
}

TEST_F(RenderChainTest, AdaptiveVolumeRunsAtTheOutputRateAfterTwelveDryBlocks) {
    g_adaptive = {};
    ASSERT_EQ(Build(2, 48000, 96000), S_OK);
    chain->SetEngineFactories(MakeDoubler, MakeHalver);
    Constant({1000.0f, 1000.0f});
    ASSERT_EQ(context->EnableAdaptiveVolume(1), S_OK);
    for (int b = 0; b < 12; ++b) {
        Block();
        // Index 200 exists only because the block has grown to 256 frames at 96000 Hz; the small
        // tolerance is for the two-times stage ahead of this one.
        EXPECT_NEAR(chain->OutputChannel(0)[200], 1000.0f, 0.02f) << b;
    }
    // Both figures belong to the device side: 96000 Hz and 256 frames a block, where Virtual Bass
    // in the same kind of chain sees 48000 and 128. The engine has already been fed, although only
    // dry blocks have come out.
    EXPECT_EQ(g_adaptive.rate, 96000);
    EXPECT_EQ(g_adaptive.frames, 256);
    Block();  // crossfade over 256 frames
    // The crossfade is as long as the block at the output rate, so its middle is frame 128, with
    // 0.5 * 1000 + 0.5 * 500 = 750.
    EXPECT_NEAR(chain->OutputChannel(0)[128], 750.0f, 0.02f);
    Block();
    EXPECT_NEAR(chain->OutputChannel(0)[128], 500.0f, 0.02f);
    EXPECT_EQ(block->m_nAdaptiveVolumeFadeCounter, 13);
    ASSERT_EQ(context->EnableAdaptiveVolume(0), S_OK);
    Block();
    // Switching off starts from the wet level of 500 and is back at 1000 one block later, passing
    // 750 in the middle.
    EXPECT_NEAR(chain->OutputChannel(0)[0], 500.0f, 0.02f);
    EXPECT_NEAR(chain->OutputChannel(0)[128], 750.0f, 0.02f);
    Block();
    EXPECT_NEAR(chain->OutputChannel(0)[128], 1000.0f, 0.02f);
}

// ---- Levels and the direct input ------------------------------------------------------------

TEST_F(RenderChainTest, ChannelLevelsAreWrittenInOutputOrderAndNeverPastTheCount) {
    // Distinct values from 10 to 17 name the internal channel, so an expected list can be read as
    // an order: 14 at position 2 of the six-channel row means that channel 4, the centre, is
    // written there.
    for (ULONG i = 0; i < 8; ++i) {
        block->m_aChannelLevel[i] = SHORT(10 + i);
    }
    struct Row {
        ULONG code, count;
        std::vector<SHORT> expected;
    };
    const Row rows[] = {
        {2, 2, {10, 11}},
        {3, 4, {10, 11, 12, 13}},
        {6, 6, {10, 11, 14, 15, 12, 13}},
        {7, 8, {10, 11, 14, 15, 12, 13, 16, 17}},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(Build(r.code, 48000, 48000), S_OK);
        SHORT out[10];
        std::fill(std::begin(out), std::end(out), SHORT(0x5A5A));
        EXPECT_EQ(chain->GetChannelLevels(out, r.count), S_OK);
        EXPECT_EQ(std::vector<SHORT>(out, out + r.count), r.expected) << r.code;
        // The positions past the count must keep the filling, so the call writes exactly one level
        // per output channel.
        for (ULONG i = r.count; i < 10; ++i) {
            EXPECT_EQ(out[i], 0x5A5A) << r.code << " position " << i;
        }
        std::fill(std::begin(out), std::end(out), SHORT(0x5A5A));
        // The count has to match the chain's output channels exactly. One more and one fewer are
        // both refused, and nothing is written in either case.
        EXPECT_EQ(chain->GetChannelLevels(out, r.count + 1), E_INVALIDARG);
        EXPECT_EQ(chain->GetChannelLevels(out, r.count - 1), E_INVALIDARG);
        EXPECT_EQ(out[0], 0x5A5A);
    }
}

TEST_F(RenderChainTest, ChannelLevelRecordBecomesTheSmartVolumeGains) {
    // Levels are decibels times 65536. -6 dB is a factor of about 0.5 and +6 dB about 1.9953; in
    // steps of 1/1024 the latter becomes 2043, hence the 2043 / 1024 below. -100 dB is less than
    // one such step and comes out as exactly 0.
    const LONG levels[8] = {0, -6 << 16, 6 << 16, -100 << 16, 0, 0, 0, 0};
    ASSERT_EQ(filter->SetChannelLevels(levels), S_OK);
    ASSERT_EQ(Build(3, 48000, 48000), S_OK);
    EXPECT_FLOAT_EQ(chain->ChannelGain(0), 1.0f);
    EXPECT_NEAR(chain->ChannelGain(1), 0.5f, 0.01f);
    EXPECT_NEAR(chain->ChannelGain(2), 2043.0f / 1024, 1e-6);
    EXPECT_EQ(chain->ChannelGain(3), 0.0f);
}

// Goes through the optional stages one after another, each with a fresh build, and puts the block
// settings back in between so that one stage does not colour the next.
TEST_F(RenderChainTest, ShifterEqualiserVirtualSpeakerAndSmartVolumeRunInTheirPlaces) {
    // The speaker shifter takes the fold's place: front left moved to the front-right speaker
    // arrives there after the crossfade block.
    block->SetPlacementMode(1);
    ASSERT_EQ(Build(7, 48000, 48000), S_OK);
    ASSERT_NE(chain->SpeakerShifter(), nullptr);
    ASSERT_EQ(chain->SetShifterChannel(0, 45.0f, 1.0f), S_OK);
    // An angle that is not a number is refused and must leave the earlier setting in force: the
    // blocks below still move the channel to 45 degrees.
    EXPECT_EQ(chain->SetShifterChannel(0, NAN, 1.0f), E_INVALIDARG);
    Constant({1000, 0, 0, 0, 0, 0, 0, 0});
    // The first block fades from the old placement to the new one, so only the second shows the
    // settled result.
    Block();
    Block();
    EXPECT_NEAR(chain->OutputChannel(0)[64], 0.0f, 1e-3);
    EXPECT_NEAR(chain->OutputChannel(1)[64], 1000.0f, 1e-3);
    block->SetPlacementMode(0);

    // The band meter measures the block after the layout stage.
    block->m_bBandMeterEnable = 1;
    ASSERT_EQ(Build(4, 48000, 48000), S_OK);
    // A steady 905 Hz tone on the front left channel; after four blocks band 5 must show it and
    // band 0 must read lower.
    master->signal = [](ULONG c, ULONGLONG n) {
        return c == 0 ? float(10000 * std::sin(2 * M_PI * 905 * double(n) / 48000)) : 0.0f;
    };
    for (int i = 0; i < 4; ++i) {
        Block();
    }
    EXPECT_GT(block->m_aBandPeak[5], -20 << 16);
    EXPECT_LT(block->m_aBandPeak[0], block->m_aBandPeak[5]);

    // Smart volume holds the output under the level ceiling from the second block on and
    // publishes its gain.
    block->m_nLevelCeiling = 5000;
    ASSERT_EQ(Build(4, 48000, 96000), S_OK);
    Constant({16384, 0, 0, 0, 0, 0, 0, 0});
    Block();
    // The first block may still exceed the ceiling, so the peak is taken from the second. The
    // lower bound of 4000 makes sure the output is limited and not simply muted; holding 16384
    // under 5000 needs a gain of about 0.31.
    Block();
    float peak = 0;
    for (ULONG i = 0; i < chain->LastBlockFrames(); ++i) {
        peak = std::fmax(peak, std::fabs(chain->OutputChannel(0)[i]));
    }
    EXPECT_LE(peak, 5000.5f);
    EXPECT_GT(peak, 4000.0f);
    EXPECT_LT(block->m_afChannelGain[0], 0.51f);
    // Sets the ceiling back to 32768, the full scale of a 16-bit sample, so the virtual speaker
    // section runs without limiting.
    block->m_nLevelCeiling = 0x8000;

    // Virtual speaker placement delays the nearer front pair of a quad layout by 279 samples
    // and attenuates it to a third; its bypass leaves the block alone.
    for (LONG bypass : {0, 1}) {
        block->m_bVSpeakerBypass = bypass;
        block->m_nVSpeakerDistance = 1;
        // The front pair stands at distance 1 and the rear pair at 3. The time sound needs for a
        // difference of about 2 metres is 5.8 ms, or 279 frames at 48000 Hz, and the ratio 1 to 3
        // turns 900 into 300.
        const float d[4] = {1, 1, 3, 3}, az[4] = {-45, 45, -135, 135};
        for (int i = 0; i < 4; ++i) {
            block->m_afVSpeakerPosA[i] = d[i] * std::sin(az[i] * float(M_PI) / 180);
            block->m_afVSpeakerPosB[i] = d[i] * std::cos(az[i] * float(M_PI) / 180);
        }
        // The positions were written straight into the block and not through a setter, so the
        // matching dirty flags are raised by hand.
        block->MarkVSpeakerDirty(kVSpeakerDistanceDirty | kVSpeakerPositionsDirty);
        ASSERT_EQ(Build(3, 48000, 48000), S_OK);
        ASSERT_NE(chain->VirtualSpeaker(), nullptr);
        master->signal = [](ULONG c, ULONGLONG n) { return c == 0 && n == 0 ? 900.0f : 0.0f; };
        std::vector<float> front;
        // Three blocks make 384 frames, enough to contain the delayed click at 279; a single block
        // would end before it.
        for (int i = 0; i < 3; ++i) {
            Block();
            front.insert(front.end(), chain->OutputChannel(0), chain->OutputChannel(0) + 128);
        }
        EXPECT_NEAR(front[bypass ? 0 : 279], bypass ? 900.0f : 300.0f, 1.0f) << bypass;
    }
    block->m_bVSpeakerBypass = 0;
}

// A direct stereo input: 16-bit values into the chain's two arrays.
class CDirectInput : public CFilterUnknown, public IDspGraph {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspGraph)) {
            *ppv = static_cast<IDspGraph*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }
    // Keeps the plain pointer without a reference, so this input and the chain do not hold each
    // other. The test uses it to see the connection being made and taken away.
    HRESULT Connect(IDspNode* node) override {
        connected = node;
        return S_OK;
    }
    // The chain passes float arrays, but this input fills them with 16-bit values, so the samples
    // take up only the first half of each array. The frame counts are recorded to show how the
    // chain divides its block.
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG) override {
        asked.push_back(frames);
        for (ULONG i = 0; i < frames; ++i) {
            reinterpret_cast<SHORT*>(left)[i] = 20000;
            reinterpret_cast<SHORT*>(right)[i] = -300;
        }
        *valid = 1;
        return S_OK;
    }
    IDspNode* connected = nullptr;
    std::vector<ULONG> asked;
};

TEST_F(RenderChainTest, DirectInputIsAddedIntoBothPartsOfTheWrite) {
    ASSERT_EQ(Build(2, 48000, 48000), S_OK);
    CDirectInput* input = new CDirectInput;
    input->AddRef();
    ASSERT_EQ(chain->AttachDirectInput(static_cast<IDspGraph*>(input)), S_OK);
    EXPECT_EQ(input->connected, static_cast<IDspNode*>(chain));
    Constant({20000.0f, 100.0f});
    std::vector<BYTE> device(1000, 0);
    ULONG offset = 512;
    ASSERT_EQ(RenderInto(device, &offset), S_OK);
    // Starting at byte 512 of 1000, the write falls into 122 frames up to the end and 6 from the
    // start. The input is asked once for each part, in the order in which they are written, so its
    // samples stay in step with the block.
    EXPECT_EQ(input->asked, (std::vector<ULONG>{122, 6}));
    // Slots 128 and 249 are the first and last frame of the part before the wrap, 0 and 5 those of
    // the part after it.
    for (ULONG slot : {0u, 5u, 128u, 249u}) {
        SHORT l, r;
        std::memcpy(&l, &device[slot * 4], 2);
        std::memcpy(&r, &device[slot * 4 + 2], 2);
        EXPECT_EQ(l, 32767) << slot;  // 20000 + 20000, saturated
        EXPECT_EQ(r, -200) << slot;
    }
    EXPECT_EQ(chain->DetachDirectInput(), S_OK);
    EXPECT_EQ(input->connected, nullptr);
    // A count of 0 shows that detaching gave back the reference the chain had taken.
    EXPECT_EQ(input->Release(), 0u);
}

}  // namespace

// ---- Through the stream manager -------------------------------------------------------------

namespace {

class RenderChainGraphTest : public StreamManagerFixture {
protected:
    // The role decides which creation call is used: the mixed input goes through the master and
    // the effects, the direct one is added at the device write. The caller gets a reference to the
    // new input and has to release it.
    IUnknown* MakeInput(ULONG role, CTestDataSource** source) {
        const WAVEFORMATEXTENSIBLE f = PcmFormat(2, 48000, 16);
        *source = new CTestDataSource(f.Format.nBlockAlign);
        m_Sources.push_back(*source);
        IUnknown* out = nullptr;
        const HRESULT hr = role == kStereoRoleMixed
                               ? filter->CreateStereoInputA(&out, *source, &f.Format)
                               : filter->CreateStereoInputB(&out, *source, &f.Format);
        EXPECT_EQ(hr, S_OK);
        return out;
    }
    // Runs the render at DISPATCH_LEVEL, where waiting and page faults are not allowed, and
    // returns to the former level afterwards.
    void RenderPass() {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
    }
};

TEST_F(RenderChainGraphTest, StereoInputsReachTheDeviceThroughTheChain) {
    ASSERT_EQ(filter->OpenStreamManager(48000, 2, 0), S_OK);
    CRenderChain* chain = context->RenderChain();
    ASSERT_NE(chain, nullptr);
    CTestRenderSink* sink = host->Sink();
    ASSERT_NE(sink, nullptr);
    // The chain is both a graph and a node, so the cast to IUnknown goes through IDspGraph to pick
    // the same base the sink was given.
    EXPECT_EQ(sink->Source(), static_cast<IUnknown*>(static_cast<IDspGraph*>(chain)));
    EXPECT_EQ(chain->Sink(), static_cast<IDspNode*>(sink));

    CTestDataSource* mixed = nullptr;
    CTestDataSource* direct = nullptr;
    IUnknown* a = MakeInput(kStereoRoleMixed, &mixed);
    IUnknown* b = MakeInput(kStereoRoleDirect, &direct);
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 4000; ++i) {
        // Each source carries its own constant pair, so the sum tells whether both arrived: 1000 +
        // 100 on the left and -2000 + 200 on the right. Neither sum could come from one input
        // alone.
        mixed->Push16({1000, -2000});
        direct->Push16({100, 200});
    }
    RenderPass();
    ASSERT_GT(sink->QueuedFrames(), 1024u);
    // The device format is stereo with 16 bits, so a queued frame takes 4 bytes.
    std::vector<BYTE> played(sink->QueuedFrames() * 4);
    sink->Play(played.data(), sink->QueuedFrames());
    // The mixed input goes through the effects, the direct one is added into the device buffer.
    for (size_t frame : {size_t(0), size_t(500), size_t(1000)}) {
        SHORT l, r;
        std::memcpy(&l, &played[frame * 4], 2);
        std::memcpy(&r, &played[frame * 4 + 2], 2);
        EXPECT_EQ(l, 1100) << frame;
        EXPECT_EQ(r, -1800) << frame;
    }

    // The last release of an input takes it out of its slot and out of the chain.
    a->Release();
    b->Release();
    EXPECT_EQ(context->StereoInput(0), nullptr);
    EXPECT_EQ(context->StereoInput(1), nullptr);
    // The queue is emptied first, so the frames counted below come from a pass without inputs: the
    // chain has to keep feeding the device even then.
    sink->Drain(~0u);
    RenderPass();
    EXPECT_GT(sink->QueuedFrames(), 0u);
}

}  // namespace
