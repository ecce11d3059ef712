// Position nodes: creation and its refusals, the output layout, 3D placement with per-ear
// delays and gains, the pan law, the gain-word rules and the crossfades at every rate.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/engines/nodes/PanLawGains.h"
#include "driver/fx/engines/nodes/PositionNode.h"
#include "driver/fx/engines/nodes/ReverbSendNode.h"
#include "driver/fx/engines/tests/MixTestSupport.h"

namespace {

using namespace mixtest;

WaveFormatRecord Format(ULONG rate, USHORT channels, USHORT bits = 16) {
    WaveFormatRecord f = {};
    f.Format.wFormatTag = WAVE_FORMAT_PCM;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = USHORT(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

Signal Impulse() {
    return [](ULONG, ULONG64 i) { return i == 0 ? 1.0f : 0.0f; };
}

class PositionNodeTest : public MixTest {
protected:
    // A position node for a stream of `channels` channels at `rate` on `mixer`.
    CPositionNode* Make(CRateAdaptNode* mixer, ULONG rate, USHORT channels, bool threeD,
                        ULONG speaker, Signal signal) {
        CTestStream* stream = Keep(new CTestStream(channels, std::move(signal)));
        const WaveFormatRecord format = Format(rate, channels);
        IUnknown* unknown = nullptr;
        EXPECT_EQ(CreatePositionNode(mixer, stream, &format, threeD, speaker, &unknown), S_OK);
        if (!unknown) {
            return nullptr;
        }
        m_Objects.push_back(unknown);
        return static_cast<CPositionNode*>(static_cast<CFilterUnknown*>(unknown));
    }
};

TEST_F(PositionNodeTest, CreationRefusesFormatsAndUndoesAFailedConnection) {
    CRateAdaptNode* voices = MakeNode(44100, 2, 1);  // groups 11025 to 44100 only
    CTestStream* stream = Keep(new CTestStream(2, Constant(1.0f)));
    const size_t pool = HxPoolBlocksByTag(kFxPoolTag);
    const WaveFormatRecord kBad[] = {Format(44100, 2, 8), Format(44100, 2, 24), Format(8000, 2),
                                     Format(32000, 2),    Format(88200, 2),     Format(44100, 0),
                                     Format(44100, 9),    Format(48000, 2)};
    for (const WaveFormatRecord& format : kBad) {
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(CreatePositionNode(voices, stream, &format, true, 1, &out),
                  HX_E_RESOURCE_UNAVAILABLE)
            << format.Format.nSamplesPerSec << " Hz " << format.Format.wBitsPerSample << " bits "
            << format.Format.nChannels << " channels";
        EXPECT_EQ(out, nullptr);
    }
    const WaveFormatRecord good = Format(44100, 2);
    EXPECT_EQ(CreatePositionNode(nullptr, stream, &good, true, 1), E_INVALIDARG);
    EXPECT_EQ(CreatePositionNode(voices, nullptr, &good, true, 1), E_INVALIDARG);
    EXPECT_EQ(stream->m_nAttachCalls, 0);
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), pool);

    // Allocations: the node, its buffers, the connection to the bus. A node that cannot have
    // its buffers is never connected; a failed bus connection detaches from the source again.
    const struct {
        ULONG failAt;
        int attachCalls;
    } kFail[] = {{0, 0}, {1, 0}, {2, 2}};
    for (const auto& row : kFail) {
        stream->m_nAttachCalls = 0;
        HxPoolFailTag(kFxPoolTag, row.failAt, 1);
        EXPECT_EQ(CreatePositionNode(voices, stream, &good, true, 1), E_OUTOFMEMORY);
        HxPoolFailNone();
        EXPECT_EQ(stream->m_nAttachCalls, row.attachCalls) << row.failAt;
        EXPECT_EQ(stream->m_pConsumer, nullptr);
        EXPECT_EQ(voices->StageForRate(44100)->Sources().Count(), 0u);
        EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), pool) << row.failAt;
    }

    // A node made without an out pointer belongs to its source.
    EXPECT_EQ(CreatePositionNode(voices, stream, &good, true, 1), S_OK);
    ASSERT_NE(stream->m_pConsumer, nullptr);
    CReverbSendNode* link = voices->StageForRate(44100)->Sources().Head();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Pass1(), 0u);
    EXPECT_EQ(link->Pass2(), 1u);
    stream->Attach(nullptr);
    EXPECT_EQ(voices->StageForRate(44100)->Sources().Count(), 0u);
    EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), pool);
}

TEST_F(PositionNodeTest, IsShapedByItsFormatAndItsMixingNode) {
    const struct {
        ULONG type;
        USHORT channels;
        bool threeD;
        ULONG speaker, rate, outputs, fade, extraDelay;
    } kRows[] = {
        {0, 6, false, 1, 48000, 6, 128, 32}, {3, 2, false, 7, 48000, 2, 128, 32},
        {2, 6, false, 7, 48000, 2, 128, 32}, {1, 2, false, 3, 44100, 4, 64, 32},
        {1, 1, false, 5, 22050, 4, 32, 16},  {1, 2, false, 19, 11025, 4, 16, 8},
        {1, 2, true, 6, 44100, 6, 64, 32},   {1, 1, true, 7, 44100, 8, 64, 32},
        {1, 1, true, 1, 44100, 4, 64, 32},   {1, 2, false, 1, 44100, 2, 64, 32},
        {5, 2, false, 1, 96000, 2, 256, 32}, {5, 2, false, 1, 192000, 2, 512, 32},
    };
    for (const auto& row : kRows) {
        CRateAdaptNode* mixer = MakeNode(row.type == 1 ? 44100 : 48000, 8, row.type);
        CPositionNode* node =
            Make(mixer, row.rate, row.channels, row.threeD, row.speaker, Constant(1.0f));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->OutputChannels(), row.outputs) << row.type << " " << row.speaker;
        EXPECT_EQ(node->CrossfadeFrames(), row.fade) << row.rate;
        EXPECT_EQ(node->ExtraDelay(), row.extraDelay) << row.rate;
        EXPECT_EQ(node->BlockFrames(), MixBlockFrames(row.rate));
    }
}

// Renders one block of a 3D node through Read8 and returns the eight outputs (front left,
// right, centre, LFE, surround left, right, back left, right).
std::vector<std::vector<float>> Render8(CPositionNode* node, ULONG frames, LONG* valid) {
    std::vector<std::vector<float>> ch(8, std::vector<float>(frames, 5.0f));
    EXPECT_EQ(node->Read8(ch[0].data(), ch[1].data(), &valid[0], ch[2].data(), ch[3].data(),
                          &valid[1], ch[4].data(), ch[5].data(), &valid[2], ch[6].data(),
                          ch[7].data(), &valid[3], frames, 1),
              S_OK);
    return ch;
}

TEST_F(PositionNodeTest, PlacesASourceWithPerEarDelaysAndGains) {
    // The nearer ear's share in 90ths of the level.
    const struct {
        LONG azimuth;
        ULONG leftShare, rightShare;
    } kRows[] = {{0, 45, 45},  {30, 15, 75},  {90, 0, 90},   {150, 15, 75},
                 {-60, 90, 0}, {-20, 65, 25}, {180, 45, 45}, {-180, 45, 45}};
    CRateAdaptNode* voices = MakeNode(44100, 8, 1);
    for (const auto& row : kRows) {
        CPositionNode* node = Make(voices, 44100, 1, true, 1, Impulse());
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->SetAzimuth(row.azimuth, 0, 3, 7, 65536, 65536, 65536, 32768), S_OK);
        ASSERT_EQ(node->Play(), S_OK);
        LONG valid[4] = {0, 0, 0, 0};
        const auto out = Render8(node, 128, valid);
        // Gain words: front level x ear level >> 16, rear level likewise.
        const ULONG64 leftWord = 65536ull * row.leftShare / 90;
        const ULONG64 rightWord = 65536ull * row.rightShare / 90;
        const float left = float(leftWord) / 65536.0f;
        const float right = float(rightWord) / 65536.0f;
        const float leftRear = float((32768 * leftWord) >> 16) / 65536.0f;
        const float rightRear = float((32768 * rightWord) >> 16) / 65536.0f;
        auto expectImpulse = [&](const std::vector<float>& x, ULONG at, float gain,
                                 const char* what) {
            for (ULONG i = 0; i < 16; ++i) {
                // A zero gain plays as 1e-10, not as no gain.
                const float want = i == at ? (gain == 0.0f ? 1e-10f : gain) : 0.0f;
                EXPECT_FLOAT_EQ(x[i], want) << what << " azimuth " << row.azimuth << " " << i;
            }
        };
        expectImpulse(out[0], 3, left, "left");
        expectImpulse(out[1], 7, right, "right");
        expectImpulse(out[4], 3, leftRear, "left rear");
        expectImpulse(out[5], 7, rightRear, "right rear");
        // Two pairs are rendered: front and surround (four outputs).
        EXPECT_EQ(valid[0], 1);
        EXPECT_EQ(valid[1], 0);
        EXPECT_EQ(valid[2], 1);
        EXPECT_EQ(valid[3], 0);
        EXPECT_EQ(out[2][0], 5.0f);
        node->Stop();
    }
}

TEST_F(PositionNodeTest, SixAndEightOutputsTakeTheirShareThroughThePanLaw) {
    CRateAdaptNode* voices = MakeNode(44100, 8, 1);
    // Ahead: fronts 32767 become 16383 and the centre 18100, delayed by 32 samples at
    // 44100 Hz and by 16 at 22050 Hz; the low-frequency output stays silent.
    for (ULONG rate : {44100u, 22050u}) {
        CPositionNode* node = Make(voices, rate, 1, true, 6, Impulse());
        ASSERT_EQ(node->SetAzimuth(0, 0, 0, 0, 65534, 65534, 65536, 65536), S_OK);
        EXPECT_EQ(node->NewGainWord(0), 16383u);
        EXPECT_EQ(node->NewGainWord(1), 16383u);
        EXPECT_EQ(node->NewGainWord(4), 18100u);
        node->Play();
        LONG valid[4] = {0, 0, 0, 0};
        const auto out = Render8(node, MixBlockFrames(rate), valid);
        const ULONG delay = rate == 44100 ? 32 : 16;
        EXPECT_FLOAT_EQ(out[2][delay], 18100.0f / 65536.0f) << rate;
        EXPECT_EQ(out[2][delay - 1], 0.0f);
        EXPECT_EQ(out[3][delay], 0.0f);
        EXPECT_FLOAT_EQ(out[0][0], 16383.0f / 65536.0f);
        EXPECT_EQ(valid[1], 1);
        EXPECT_EQ(valid[3], 0);
    }
    // Behind, with eight outputs: the back pair takes the rear share.
    CPositionNode* node = Make(voices, 44100, 1, true, 7, Impulse());
    ASSERT_EQ(node->SetAzimuth(180, 0, 0, 0, 65534, 65534, 65536, 65536), S_OK);
    ULONG fl = 0, fr = 0, c = 0, rl = 32767, rr = 32767, bl = 0, br = 0;
    PanLawGains6(180, 0, &fl, &fr, &c, &rl, &rr, &bl, &br);
    EXPECT_EQ(node->NewGainWord(2), rl);
    EXPECT_EQ(node->NewGainWord(6), bl);
    EXPECT_GT(bl, 0u);
    node->Play();
    LONG valid[4] = {0, 0, 0, 0};
    const auto out = Render8(node, 128, valid);
    EXPECT_FLOAT_EQ(out[6][32], float(bl) / 65536.0f);
    EXPECT_FLOAT_EQ(out[7][32], float(bl) / 65536.0f);
    EXPECT_EQ(valid[3], 1);
}

TEST_F(PositionNodeTest, OnlyRealGainChangesStartACrossfade) {
    CRateAdaptNode* master = MakeNode(48000, 8, 0);
    CPositionNode* node = Make(master, 48000, 2, false, 1, Constant(1.0f));
    // Stopped: words are stored, and Play takes them at once.
    ASSERT_EQ(node->SetVolume(1000, 2000), S_OK);
    EXPECT_EQ(node->GainWord(0), 0xFFFFu);
    node->Play();
    EXPECT_EQ(node->GainWord(0), 1000u);
    EXPECT_EQ(node->ParameterState(), CPanPositionNode::kApplyAtOnce);
    float l[256], r[256];
    LONG valid = 0;
    ASSERT_EQ(node->ReadStereo(l, r, &valid, 256, 0), S_OK);
    EXPECT_EQ(node->ParameterState(), CPanPositionNode::kSettled);

    const struct {
        LONG channel;
        ULONG volume;
        bool crossfade;
    } kSteps[] = {
        {0, 1001, false},  // within 1
        {0, 999, false},   // still within 1 of 1000
        {2, 0, true},      // 0xFFFF to 0
        {2, 1, true},      // 0 to 1 crosses zero
        {5, 77, false},    // word 5 alone waits
        {1, 2100, true},   // and travels with the next change
    };
    for (const auto& step : kSteps) {
        ASSERT_EQ(node->SetChannelVolume(step.channel, step.volume), S_OK);
        EXPECT_EQ(node->ParameterState(),
                  step.crossfade ? CPanPositionNode::kCrossfade : CPanPositionNode::kSettled)
            << step.channel << " " << step.volume;
        node->ReadStereo(l, r, &valid, 256, 0);
    }
    // Every real change takes all eight words over, the small ones too.
    EXPECT_EQ(node->GainWord(0), 999u);
    EXPECT_EQ(node->GainWord(5), 77u);
    EXPECT_EQ(node->SetChannelVolume(8, 1), E_INVALIDARG);
    EXPECT_EQ(node->SetChannelVolume(-2, 1), E_INVALIDARG);
    ASSERT_EQ(node->SetChannelVolume(-1, 4000), S_OK);
    for (ULONG i = 0; i < 8; ++i) {
        EXPECT_EQ(node->GainWord(i), 4000u);
    }
}

TEST_F(PositionNodeTest, CrossfadesSpanTheWholeRampAtEveryRate) {
    const struct {
        ULONG rate;
        bool threeD;
        ULONG fade;
    } kRows[] = {{11025, false, 16},  {22050, false, 32},  {44100, false, 64},  {44100, true, 64},
                 {48000, false, 128}, {96000, false, 256}, {192000, false, 512}};
    for (const auto& row : kRows) {
        CRateAdaptNode* mixer = MakeNode(48000, 2, row.threeD ? 1 : 0);
        if (row.threeD) {
            mixer = MakeNode(44100, 2, 1);
        }
        CPositionNode* node = Make(mixer, row.rate, 1, row.threeD, 1, Constant(1.0f));
        ASSERT_NE(node, nullptr);
        const ULONG n = node->BlockFrames();
        std::vector<float> l(n), r(n), rl(n), rr(n);
        LONG valid[2] = {0, 0};
        const ULONG pass = row.threeD ? 1 : 0;
        node->Play();
        node->Read4(l.data(), r.data(), &valid[0], rl.data(), rr.data(), &valid[1], n, pass);
        const float from = l[n - 1];
        ASSERT_NEAR(from, 1.0f, 1e-4);
        // Half the level: the change fades over the crossfade length, then holds.
        if (row.threeD) {
            ASSERT_EQ(node->SetAzimuth(0, 0, 0, 0, 32768, 32768, 65536, 65536), S_OK);
        } else {
            ASSERT_EQ(node->SetVolume(0x8000, 0x8000), S_OK);
        }
        valid[0] = valid[1] = 0;
        node->Read4(l.data(), r.data(), &valid[0], rl.data(), rr.data(), &valid[1], n, pass);
        const float to = row.threeD ? 0.25f : 0.5f;
        const float delta = from - to;
        float largestStep = from - l[0];
        for (ULONG i = 1; i < n; ++i) {
            ASSERT_LE(l[i], l[i - 1] + 1e-6f) << row.rate << " " << i;
            largestStep = std::max(largestStep, l[i - 1] - l[i]);
        }
        // One ramp entry per frame at most, and never a jump at the end of the crossfade.
        const float ramp = float(row.fade < 128 ? row.fade : 128);
        EXPECT_LE(largestStep, delta / ramp + 1e-6f) << row.rate;
        EXPECT_GT(l[row.fade - 1], to) << row.rate;  // still fading
        EXPECT_FLOAT_EQ(l[row.fade], to) << row.rate;
        EXPECT_FLOAT_EQ(l[n - 1], to) << row.rate;
    }
}

TEST_F(PositionNodeTest, RendersInItsOwnPassIntoTheCallersPairs) {
    // A 3D node renders in the mix-all pass only; through its voice node it reaches the mix.
    CRateAdaptNode* voices = MakeNode(44100, 2, 1);
    CPositionNode* placed = Make(voices, 44100, 1, true, 1, Constant(100.0f));
    placed->SetAzimuth(90, 0, 0, 0, 65536, 65536, 65536, 65536);
    float l[128], r[128];
    LONG valid = 0;
    placed->ReadStereo(l, r, &valid, 128, 1);
    EXPECT_EQ(valid, 0);  // not started
    placed->Play();
    placed->ReadStereo(l, r, &valid, 128, 0);
    EXPECT_EQ(valid, 0);  // wrong pass
    ASSERT_EQ(voices->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
    voices->CopyStereo(l, r, 128);
    EXPECT_FLOAT_EQ(r[50], 100.0f);
    EXPECT_NEAR(l[50], 0.0f, 1e-6f);
    EXPECT_EQ(placed->Stop(), S_OK);
    ASSERT_EQ(voices->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
    voices->CopyStereo(l, r, 128);
    EXPECT_EQ(r[50], 0.0f);

    // A plain node renders in the other passes: six channels into two, three and four pairs.
    CRateAdaptNode* master = MakeNode(48000, 8, 0);
    CPositionNode* plain =
        Make(master, 48000, 6, false, 1, [](ULONG ch, ULONG64) { return float(ch + 1); });
    plain->SetChannelVolume(-1, 65536);
    plain->Play();
    std::vector<std::vector<float>> ch(8, std::vector<float>(256, -1.0f));
    LONG v[4] = {0, 0, 0, 0};
    plain->Read8(ch[0].data(), ch[1].data(), &v[0], ch[2].data(), ch[3].data(), &v[1], ch[4].data(),
                 ch[5].data(), &v[2], ch[6].data(), ch[7].data(), &v[3], 256, 1);
    EXPECT_EQ(v[0], 0);  // the mix-all pass is not a plain node's
    plain->Read6(ch[0].data(), ch[1].data(), &v[0], ch[2].data(), ch[3].data(), &v[1], ch[4].data(),
                 ch[5].data(), &v[2], 256, 0);
    // Front: outputs 1-2; centre/LFE: outputs 5-6; surround: outputs 3-4.
    const float want[6] = {1, 2, 5, 6, 3, 4};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(ch[c][10], want[c]) << c;
    }
    EXPECT_EQ(v[0] + v[1] + v[2], 3);
    // Two pairs: outputs 3-4 go to the second; outputs 5-6 have nowhere to go. Added, as
    // the flags say.
    plain->Read4(ch[0].data(), ch[1].data(), &v[0], ch[2].data(), ch[3].data(), &v[1], 256, 0);
    EXPECT_EQ(ch[0][10], 2.0f);
    EXPECT_EQ(ch[2][10], 8.0f);
    EXPECT_EQ(ch[3][10], 10.0f);
    // More frames than a block is refused.
    EXPECT_EQ(plain->ReadStereo(ch[0].data(), ch[1].data(), &v[0], 257, 0), E_INVALIDARG);
}

TEST_F(PositionNodeTest, AnswersItsControlAndPanInterfaces) {
    CRateAdaptNode* voices = MakeNode(44100, 2, 1);
    CPositionNode* node = Make(voices, 44100, 1, true, 1, Constant(1.0f));
    void* control = nullptr;
    void* nodeItf = nullptr;
    void* pan = nullptr;
    ASSERT_EQ(node->QueryInterface(IID_IVoiceControl, &control), S_OK);
    ASSERT_EQ(node->QueryInterface(IID_IDspNode, &nodeItf), S_OK);
    ASSERT_EQ(node->QueryInterface(IID_IDspPanner, &pan), S_OK);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(node->QueryInterface(IID_IDspGraph, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    IVoiceControl* vc = static_cast<IVoiceControl*>(control);
    EXPECT_EQ(vc->IsAttached(), 1);
    // Start and stop through the node interface reach the bus connection.
    CReverbSendNode* link = voices->StageForRate(44100)->Sources().Head();
    ASSERT_NE(link, nullptr);
    EXPECT_FALSE(link->IsEnabled());
    static_cast<IDspNode*>(nodeItf)->Reset();
    EXPECT_TRUE(link->IsEnabled());
    EXPECT_TRUE(node->IsActive());
    vc->Stop();
    EXPECT_FALSE(link->IsEnabled());
    // The position is the mixing node's downstream fill.
    DownstreamOf(voices)->m_nFill = 321;
    ULONG position = 0;
    EXPECT_EQ(vc->GetPlayPosition(&position), S_OK);
    EXPECT_EQ(position, 321u);
    EXPECT_EQ(vc->ControlUnused9(), S_OK);
    EXPECT_TRUE(node->IsPaused());
    EXPECT_EQ(vc->ControlUnused10(), S_OK);
    EXPECT_FALSE(node->IsPaused());
    // Delays past the input history are held at its length.
    static_cast<IDspPanner*>(pan)->SetAzimuth(0, 0, 500, 64, 65536, 65536, 65536, 65536);
    node->Play();
    EXPECT_EQ(node->Delay(0), CPanPositionNode::kMaxDelay);
    EXPECT_EQ(node->Delay(1), 64u);
    static_cast<IUnknown*>(pan)->Release();
    static_cast<IUnknown*>(nodeItf)->Release();
    vc->Release();
}

}  // namespace
