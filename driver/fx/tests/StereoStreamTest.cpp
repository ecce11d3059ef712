/*
 * Checks the sample values that stereo inputs and the channel splitter deliver. The first tests
 * push 16- or 24-bit frames into a test source and read them through CStereoStream, which adds
 * them to float outputs in the mixed role and writes them in the device's own width in the direct
 * role. The later ones run a CChannelSplitStream on a fake voice of constant levels and one click,
 * so that gain, routing and delay can be read from the recorded numbers. Speaker and upmix
 * settings go into the shared parameter block before the splitter's Init.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/graph/ChannelSplitStream.h"
#include "driver/fx/graph/StereoStream.h"
#include "driver/fx/tests/StreamTestSupport.h"

namespace {

// Makes stereo inputs through the filter and notes them in the fixture's lists. The source is
// noted before the filter is asked, so it stays in m_Sources even when the format is refused; the
// input is noted on success alone.
class StereoStreamTest : public StreamManagerFixture {
protected:
    // A stereo input through the filter; null when refused (result in *hr).
    CStereoStream* MakeInput(ULONG role, const WAVEFORMATEXTENSIBLE& f, HRESULT* hr = nullptr,
                             CTestDataSource** sourceOut = nullptr) {
        CTestDataSource* source = new CTestDataSource(f.Format.nBlockAlign);
        m_Sources.push_back(source);
        IUnknown* out = nullptr;
        const HRESULT r = role == kStereoRoleMixed
                              ? filter->CreateStereoInputA(&out, source, &f.Format)
                              : filter->CreateStereoInputB(&out, source, &f.Format);
        if (hr) {
            *hr = r;
        }
        if (sourceOut) {
            *sourceOut = source;
        }
        if (FAILED(r) || !out) {
            return nullptr;
        }
        m_Voices.push_back(out);
        // The pointer is taken as the IUnknown of the IVoiceControl base, so the cast goes down
        // through that base. With several interfaces in one object, another route could give a
        // wrong address.
        return static_cast<CStereoStream*>(static_cast<IVoiceControl*>(out));
    }
};

TEST_F(StereoStreamTest, CreationChecksTheFormatAndTheSlot) {
    HRESULT hr;
    // For the mixed role both the 24-bit width and the 32000 Hz rate are refused, with the same
    // code that a taken slot gives below.
    EXPECT_EQ(MakeInput(kStereoRoleMixed, PcmFormat(2, 44100, 24), &hr), nullptr);
    EXPECT_EQ(hr, HX_E_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(MakeInput(kStereoRoleMixed, PcmFormat(2, 32000, 16), &hr), nullptr);
    EXPECT_EQ(hr, HX_E_RESOURCE_UNAVAILABLE);
    CStereoStream* a = MakeInput(kStereoRoleMixed, PcmFormat(2, 48000, 16), &hr);
    ASSERT_NE(a, nullptr) << hr;
    EXPECT_EQ(context->StereoInput(0), a);
    // 128 frames of two 16-bit samples take 512 bytes, and 8 bytes come on top: 520.
    EXPECT_EQ(a->BufferBytes(), 128u * 4 + 8);
    // The slot holds one input.
    EXPECT_EQ(MakeInput(kStereoRoleMixed, PcmFormat(2, 44100, 16), &hr), nullptr);
    EXPECT_EQ(hr, HX_E_RESOURCE_UNAVAILABLE);

    // The direct role: the output rate, and a sample size the device format agrees with.
    EXPECT_EQ(MakeInput(kStereoRoleDirect, PcmFormat(2, 48000, 16), &hr), nullptr);
    // The same role and width pass or fail with the filter's output settings, so the order of
    // these calls matters: the rate is set first, and 24 bits are still refused until the sample
    // format is changed as well.
    ASSERT_EQ(filter->SetOutputFormatAndRate(2, 96000), S_OK);
    EXPECT_EQ(MakeInput(kStereoRoleDirect, PcmFormat(2, 96000, 24), &hr), nullptr);
    ASSERT_EQ(filter->SetOutputSampleFormat(2), S_OK);
    CStereoStream* b = MakeInput(kStereoRoleDirect, PcmFormat(2, 96000, 24), &hr);
    ASSERT_NE(b, nullptr) << hr;
    // At 96000 Hz the buffer has 256 frames, and a 24-bit stereo frame takes 8 bytes, four for
    // each sample: 2048 + 8 = 2056.
    EXPECT_EQ(b->BufferBytes(), 256u * 8 + 8);
    EXPECT_EQ(context->StereoInput(1), b);

    // The last release takes the input out of its slot.
    m_Voices.pop_back();
    // The pointer has left m_Voices just before, so the list keeps no entry for an input whose
    // last reference goes here.
    static_cast<IVoiceControl*>(b)->Release();
    EXPECT_EQ(context->StereoInput(1), nullptr);
}

TEST_F(StereoStreamTest, MixedRolePullsAddTheStereoPairIntoTheOutputs) {
    CTestDataSource* src = nullptr;
    CStereoStream* s = MakeInput(kStereoRoleMixed, PcmFormat(2, 48000, 16), nullptr, &src);
    ASSERT_NE(s, nullptr);
    // Three stereo frames, one for each of the reads below; each read takes one frame, so their
    // order decides which values are expected.
    src->Push16({-32768, 100, 3, -4, 1000, 2000});
    float l[3] = {1, 1, 1}, r[3] = {1, 1, 1};
    LONG valid = 1;
    ASSERT_EQ(s->ReadStereo(l, r, &valid, 1, 0), S_OK);
    // The outputs held 1 and their flag was set, so the samples are added to what is there: 1 -
    // 32768 = -32767 on the left and 1 + 100 = 101 on the right.
    EXPECT_EQ(l[0], 1.0f - 32768.0f);
    EXPECT_EQ(r[0], 101.0f);

    // Six outputs: fronts and surrounds get the pair, the centre (L + R) >> 1, the LFE nothing.
    float fl = 0, fr = 0, c = 10, lfe = 7, sl = 0, sr = 0;
    LONG v[3] = {1, 1, 1};
    ASSERT_EQ(s->Read6(&fl, &fr, &v[0], &c, &lfe, &v[1], &sl, &sr, &v[2], 1, 0), S_OK);
    // The shift rounds down: (3 - 4) >> 1 is -1, where a division by two would truncate to 0. The
    // centre therefore goes from 10 to 9.
    EXPECT_EQ(c, 10.0f - 1.0f);
    EXPECT_EQ(lfe, 7.0f);
    EXPECT_EQ(sl, 3.0f);
    EXPECT_EQ(sr, -4.0f);

    // Eight outputs: -3 dB copies of each side in the further pairs.
    float o[8] = {};
    LONG w[4] = {0, 0, 0, 0};
    // The centre and LFE pair is passed second, which puts it at o[4] and o[5]; the two further
    // pairs are o[2], o[3] and o[6], o[7].
    ASSERT_EQ(s->Read8(&o[0], &o[1], &w[0], &o[4], &o[5], &w[1], &o[2], &o[3], &w[2], &o[6], &o[7],
                       &w[3], 1, 0),
              S_OK);
    EXPECT_EQ(o[0], 1000.0f);
    EXPECT_FLOAT_EQ(o[2], 0.7079f * 1000);
    EXPECT_FLOAT_EQ(o[6], 0.7079f * 1000);
    EXPECT_FLOAT_EQ(o[7], 0.7079f * 2000);
    // The centre is again half the sum, (1000 + 2000) >> 1 = 1500, without the -3 dB factor of the
    // further pairs.
    EXPECT_EQ(o[4], 1500.0f);
    EXPECT_EQ(o[5], 0.0f);
}

TEST_F(StereoStreamTest, DirectRoleSplitsWithTheGainsAndMasterLevels) {
    ASSERT_EQ(filter->SetOutputFormatAndRate(2, 48000), S_OK);
    CTestDataSource* src = nullptr;
    CStereoStream* s = MakeInput(kStereoRoleDirect, PcmFormat(2, 48000, 16), nullptr, &src);
    ASSERT_NE(s, nullptr);
    src->Push16({-32768, 32767, 12345, -7, 301, -301});
    // In the direct role the float pointers are mere addresses: 16-bit samples are written through
    // them, so the buffers are SHORT arrays and no flag is passed.
    SHORT l[2], r[2];
    ASSERT_EQ(
        s->ReadStereo(reinterpret_cast<float*>(l), reinterpret_cast<float*>(r), nullptr, 2, 0),
        S_OK);
    EXPECT_EQ(l[0], -32768);
    EXPECT_EQ(r[0], 32767);
    EXPECT_EQ(l[1], 12345);
    EXPECT_EQ(r[1], -7);

    ASSERT_EQ(s->SetChannelVolume(0, 32767), S_OK);
    EXPECT_NEAR(s->LeftGain(), 32767.0 / 65535.0, 1e-12);
    // Channels are 0 and 1 and the highest volume is 65535. The two refused calls leave the gains
    // alone: the right sample below still comes out whole as -301.
    EXPECT_EQ(s->SetChannelVolume(2, 100), E_INVALIDARG);
    EXPECT_EQ(s->SetChannelVolume(1, 65536), E_INVALIDARG);
    ASSERT_EQ(
        s->ReadStereo(reinterpret_cast<float*>(l), reinterpret_cast<float*>(r), nullptr, 1, 0),
        S_OK);
    EXPECT_EQ(l[0], 150);  // 301 x 0.49999, truncated
    EXPECT_EQ(r[0], -301);
}

TEST_F(StereoStreamTest, DirectRoleWideSamplesKeepTheDeviceLayout) {
    ASSERT_EQ(filter->SetOutputSampleFormat(2), S_OK);
    ASSERT_EQ(filter->SetOutputFormatAndRate(2, 48000), S_OK);
    CTestDataSource* src = nullptr;
    CStereoStream* s = MakeInput(kStereoRoleDirect, PcmFormat(2, 48000, 24), nullptr, &src);
    ASSERT_NE(s, nullptr);
    // One 24-bit frame, low byte first. Each sample goes to the top of a 32-bit word with a zero
    // low byte: 01 02 83 becomes 0x83020100, and FF FF 7F becomes 0x7FFFFF00.
    src->bytes = {0x01, 0x02, 0x83, 0xFF, 0xFF, 0x7F};
    LONG l = 0, r = 0;
    ASSERT_EQ(
        s->ReadStereo(reinterpret_cast<float*>(&l), reinterpret_cast<float*>(&r), nullptr, 1, 0),
        S_OK);
    EXPECT_EQ(ULONG(l), 0x83020100u);
    EXPECT_EQ(ULONG(r), 0x7FFFFF00u);
}

// The voice side of a splitter: each pull writes `value(channel, frame)` in the splitter's
// width and counts the attaches.
class CFakeVoice : public IMixSource {
public:
    explicit CFakeVoice(ULONG bytes) : m_nBytes(bytes) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The voice lives on the test's stack, so references are not counted and Release destroys
    // nothing. It has to outlive the splitter that pulls from it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Pull(float* const* outputs, ULONG frames) override {
        for (ULONG c = 0; c < channels; ++c) {
            for (ULONG i = 0; i < frames; ++i) {
                // Frame numbers jump by 1000 from block to block. With blocks shorter than that,
                // number 10 occurs in the first block alone, so a run of several blocks holds a
                // single click.
                const float v = Value(c, block * 1000 + i);
                if (m_nBytes == 4) {
                    outputs[c][i] = v;
                } else {
                    // Narrow samples are packed as SHORTs from the start of the same buffer, so
                    // they fill half of the space a float block would take.
                    reinterpret_cast<SHORT*>(outputs[c])[i] = SHORT(v);
                }
            }
        }
        ++block;
        return S_OK;
    }
    HRESULT Attach(IVoiceControl* consumer) override {
        attached = consumer;
        return S_OK;
    }
    HRESULT MixSourceUnused5() override { return E_NOTIMPL; }
    HRESULT MixSourceUnused6() override { return E_NOTIMPL; }
    HRESULT MixSourceUnused7() override { return E_NOTIMPL; }
    HRESULT PullStereo(float*, float*, float*, ULONG) override { return E_NOTIMPL; }

    // A click at frame 10 of the first block in channel 2, a constant elsewhere.
    float Value(ULONG c, ULONG n) const {
        if (c == 2) {
            return n == 10 ? 10000.0f : 0.0f;
        }
        // The level tells the channel: channel 0 gives 1000, channel 1 gives 2000, channel 3 gives
        // 4000. A swapped route shows as a wrong number.
        return float(1000 * (c + 1));
    }
    // Pull writes this many outputs, so the caller must pass at least as many pointers.
    ULONG channels = 6;
    ULONG block = 0;
    IVoiceControl* attached = nullptr;

private:
    ULONG m_nBytes;
};

// A node behind the splitter: counts its references and the plays passed on.
class CRecordingConsumer : public IVoiceControl {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    HRESULT Play() override {
        ++plays;
        return S_OK;
    }
    HRESULT Stop() override { return S_OK; }
    HRESULT Start(ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT SetFrequency(ULONG) override { return S_OK; }
    HRESULT SetVolume(ULONG, ULONG) override { return S_OK; }
    HRESULT GetPlayPosition(ULONG*) override { return S_OK; }
    HRESULT ControlUnused9() override { return E_NOTIMPL; }
    HRESULT ControlUnused10() override { return E_NOTIMPL; }
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override { return 1; }
    HRESULT SetChannelVolume(LONG, ULONG) override { return S_OK; }
    HRESULT Update(ULONG) override { return S_OK; }
    // Starts at 0, not 1: the node is on the stack and the test's own hold is not counted. What
    // remains here is what the splitter holds.
    int refs = 0;
    int plays = 0;
};

// What a splitter put out over a run, as float values in both widths. RunSplitter fills the first
// six of the rear channels; the last two stay empty.
struct SplitRun {
    std::vector<float> front[2];
    std::vector<float> rear[8];
};

// Pulls the front pair and then the other outputs for the same block, and appends both to the run.
// The buffers are made anew and zeroed for each block, so an output that the splitter leaves alone
// is recorded as 0.
SplitRun RunSplitter(CChannelSplitStream* s, ULONG blocks, ULONG frames, bool wide) {
    SplitRun run;
    for (ULONG b = 0; b < blocks; ++b) {
        std::vector<float> third(frames), l(frames), r(frames);
        std::vector<std::vector<float>> rear(6, std::vector<float>(frames));
        s->PullStereo(third.data(), l.data(), r.data(), frames);
        float* ptrs[6];
        for (int c = 0; c < 6; ++c) {
            ptrs[c] = rear[size_t(c)].data();
        }
        s->Pull(ptrs, frames);
        for (ULONG i = 0; i < frames; ++i) {
            if (wide) {
                run.front[0].push_back(l[i]);
                run.front[1].push_back(r[i]);
                for (int c = 0; c < 6; ++c) {
                    run.rear[c].push_back(rear[size_t(c)][i]);
                }
            } else {
                // The 16-bit samples lie packed in the float buffer, so index i counts SHORTs
                // here; reading the floats instead would give two samples' bits as one value.
                run.front[0].push_back(reinterpret_cast<SHORT*>(l.data())[i]);
                run.front[1].push_back(reinterpret_cast<SHORT*>(r.data())[i]);
                for (int c = 0; c < 6; ++c) {
                    run.rear[c].push_back(reinterpret_cast<SHORT*>(rear[size_t(c)].data())[i]);
                }
            }
        }
    }
    return run;
}

TEST_F(StereoStreamTest, SplitterSizesAndAttaches) {
    CFakeVoice voice(2);
    CChannelSplitStream* s = new CChannelSplitStream(block);
    s->AddRef();
    ASSERT_EQ(s->Init(&voice, 48000, 6, 16, 6), 1u);
    // Six channels of 2-byte samples, each with 256 + 240 frames: 5952 bytes. The 240 frames are 5
    // ms at 48000 Hz; at 96000 Hz both figures double.
    EXPECT_EQ(s->MemoryBytes(), 6u * 2 * (256 + 240));
    EXPECT_EQ(voice.attached, static_cast<IVoiceControl*>(s));
    CFakeVoice wide(4);
    CChannelSplitStream* w = new CChannelSplitStream(block);
    w->AddRef();
    ASSERT_EQ(w->Init(&wide, 96000, 8, 32, 7), 1u);
    EXPECT_EQ(w->MemoryBytes(), 8u * 4 * (512 + 480));
    EXPECT_EQ(w->Init(&wide, 48000, 8, 24, 7), 0u);

    // Two nodes at most.
    CRecordingConsumer a, b, c;
    EXPECT_EQ(s->Attach(&a), S_OK);
    EXPECT_EQ(s->Attach(&b), S_OK);
    EXPECT_EQ(s->Attach(&c), HX_E_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(s->Play(), S_OK);
    // The sum runs over all three nodes, so a Play that also reached the refused one would give 3.
    EXPECT_EQ(a.plays + b.plays + c.plays, 2);
    s->Release();
    // Releasing the splitter must give back the references it took on its nodes.
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);
    w->Release();
}

TEST_F(StereoStreamTest, SplitterFoldLevels) {
    // Two speakers with the upmix on and the front attenuation word set.
    block->m_nSpeakerConfigCode = kSpeakerTwoSpeakers;
    block->m_nUpmixFlags = kUpmixOn;
    block->m_nUpmixOption = 1;
    const LONG off[3] = {0, 7, 3};
    ASSERT_EQ(filter->SetEnvironmentTriple(off), S_OK);
    for (const bool wide : {true, false}) {
        CFakeVoice voice(wide ? 4 : 2);
        CChannelSplitStream* s = new CChannelSplitStream(block);
        s->AddRef();
        ASSERT_EQ(s->Init(&voice, 48000, 6, wide ? 32 : 16, kSpeakerTwoSpeakers), 1u);
        const SplitRun run = RunSplitter(s, 1, 64, wide);
        if (wide) {
            EXPECT_FLOAT_EQ(run.front[0][5], 0.376f * 1000);
            EXPECT_FLOAT_EQ(run.front[1][5], 0.376f * 2000);
        } else {
            // The 16-bit path uses a weight in 1/32768 and adds half a unit to round: 12321000 +
            // 16384 = 12337384, shifted right by 15 gives 376, the same level as 0.376 x 1000.
            EXPECT_EQ(run.front[0][5], float((1000 * 12321 + 16384) >> 15));
        }
        s->Release();
    }

    // Upmix required (5.1 speakers): the surrounds are lowered by the fold weight, undelayed.
    block->m_nSpeakerConfigCode = kSpeaker51;
    CFakeVoice voice(4);
    CChannelSplitStream* s = new CChannelSplitStream(block);
    s->AddRef();
    ASSERT_EQ(s->Init(&voice, 48000, 6, 32, kSpeaker51), 1u);
    const SplitRun run = RunSplitter(s, 1, 64, true);
    EXPECT_FLOAT_EQ(run.front[0][5], 1000.0f);
    // The click is still at frame 10, which shows that nothing was delayed, and its height is
    // 4240. Channel 4 below keeps its full 5000, so the weight applies to channels 2 and 3.
    EXPECT_FLOAT_EQ(run.rear[2][10], 0.424f * 10000);
    EXPECT_FLOAT_EQ(run.rear[3][5], 0.424f * 4000);
    EXPECT_FLOAT_EQ(run.rear[4][5], 5000.0f);
    EXPECT_EQ(run.rear[0][5], 0.0f);
    s->Release();
}

TEST_F(StereoStreamTest, SplitterDelaysTheRearUnderProLogic) {
    ULONG pl[5] = {1, 2, 7, 3, 0};
    block->SetProLogicParams(pl);
    block->m_nSpeakerConfigCode = kSpeaker51;
    // Without this the loop below would measure a splitter that has no reason to delay.
    ASSERT_TRUE(block->IsProLogicActive());
    for (const ULONG code : {ULONG(kSpeaker51), ULONG(kSpeaker71)}) {
        CFakeVoice voice(4);
        CChannelSplitStream* s = new CChannelSplitStream(block);
        s->AddRef();
        ASSERT_EQ(s->Init(&voice, 48000, 6, 32, code), 1u);
        const SplitRun run = RunSplitter(s, 3, 256, true);
        // The click enters at frame 10. For the 5.1 code it comes out 240 frames later, 5 ms at
        // 48000 Hz, so at 250; for the 7.1 code it stays at 10. The code given to Init decides
        // this, since the block's own code is the same in both rounds.
        const size_t at = code == ULONG(kSpeaker71) ? 10 : 250;
        for (size_t i = 0; i < run.rear[2].size(); ++i) {
            if (i == at) {
                // The delayed path also lowers the click by about 3 dB, 10000 x 0.70794576. Three
                // blocks are run so that a click repeated from the delay buffer would be seen.
                EXPECT_NEAR(run.rear[2][i], code == ULONG(kSpeaker71) ? 10000.0 : 7079.4576, 1e-2);
            } else {
                ASSERT_EQ(run.rear[2][i], 0.0f) << code << " " << i;
            }
        }
        s->Release();
    }
}

}  // namespace
