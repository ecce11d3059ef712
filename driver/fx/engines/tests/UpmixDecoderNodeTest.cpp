/*
 * Feeds known samples to an upmix node and checks the channels, delays and decoder states that
 * come out. CUpstream hands out the samples, CUpmixDecoderNode turns them into a block on Process,
 * CCountingSink counts the notices, and the fixture's Read fetches the block through Read8.
 * Settings travel apart from the samples, through the filter or its parameter block, and a change
 * takes effect at the next Process. The usual order is therefore settings, Make, fill the
 * channels, Process, then Read. Many checks start at sample 1, because sample 0 of a block carries
 * a small denormal guard.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/decoders/NeoDecoder.h"
#include "driver/fx/engines/decoders/Pl2xDecoder.h"
#include "driver/fx/engines/decoders/UpmixDecoderNode.h"

namespace {

// The mixing node in front of the upmix node: it delivers the pairs a test gives it and keeps
// the sink the node attaches.
class CUpstream : public CFilterUnknown, public IDspGraph {
public:
    // The reads copy as many frames as the node asks for without a bounds check, so this count
    // must cover the node's largest block.
    explicit CUpstream(ULONG frames) : m_Pairs(8, std::vector<float>(frames, 0.0f)) {}
    // Gives back the reference Connect took, which may be the last one on the node.
    ~CUpstream() override { Connect(nullptr); }

    // IUnknown is answered with the IDspGraph pointer, and a refused query nulls the output as COM
    // requires.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IDspGraph) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IDspGraph*>(this);
            // The reference belongs to the caller of the query, who must release it.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Both bases lead to the one count in CFilterUnknown, so a reference taken through IDspGraph
    // can be released through the class pointer.
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Null detaches. The new sink is referenced before the old one is released, so connecting the
    // same sink again cannot drop its count to zero in between.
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
    // A missing front pair leaves the buffers and the flag untouched and still returns S_OK, so
    // the flag is the only sign that nothing was delivered.
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG) override {
        if (m_Present[0]) {
            Give(0, left, valid, frames);
            Give(1, right, nullptr, frames);
        }
        return S_OK;
    }
    HRESULT Read8(float* left, float* right, LONG* fv, float* centre, float* lfe, LONG* cv,
                  float* sl, float* sr, LONG* sv, float* bl, float* br, LONG* bv, ULONG frames,
                  ULONG) override {
        // The arguments come as front, centre/LFE, surround, back, while the channel numbers put
        // surround before centre. This array restores channel order, and kPairFirst gives each
        // pair's first channel: pair 1 is centre/LFE with flag cv and starts at channel 4, pair 2
        // is surround with flag sv and starts at channel 2.
        float* out[8] = {left, right, sl, sr, centre, lfe, bl, br};
        LONG* valid[4] = {fv, cv, sv, bv};
        static const int kPairFirst[4] = {0, 4, 2, 6};
        for (int p = 0; p < 4; ++p) {
            const int c = kPairFirst[p];
            if (m_Present[p]) {
                Give(c, out[c], valid[p], frames);
                // One flag serves both channels of a pair and was set with the first, so null is
                // passed here.
                Give(c + 1, out[c + 1], nullptr, frames);
            }
        }
        return S_OK;
    }

    // Channel i in the node's order (0 L, 1 R, 2 SL, 3 SR, 4 C, 5 LFE, 6 BL, 7 BR).
    std::vector<float>& Channel(int i) { return m_Pairs[size_t(i)]; }
    // Pairs front, centre/LFE, surround, back.
    bool m_Present[4] = {true, true, true, true};
    // Holds a reference while set; Connect is the only place that changes it.
    IDspNode* m_pSink = nullptr;

private:
    // Overwrites the buffer whatever the flag held before, unlike the node's own reads, which add
    // when the flag is set.
    void Give(int c, float* out, LONG* valid, ULONG frames) {
        for (ULONG i = 0; i < frames; ++i) {
            out[i] = m_Pairs[size_t(c)][i];
        }
        if (valid) {
            *valid = 1;
        }
    }
    // One vector per channel, eight in all, although the flags and m_Present go by pair.
    std::vector<std::vector<float>> m_Pairs;
};

// The node downstream: counts the blocks it is told about.
class CCountingSink : public CFilterUnknown, public IDspNode {
public:
    // Answers for IDspNode and IUnknown only. The Init test relies on the refusal of IDspGraph.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IDspNode) || IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = static_cast<IDspNode*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }
    HRESULT Process() override {
        ++m_nBlocks;
        return S_OK;
    }
    int m_nBlocks = 0;
};

// Owns the filter context for the whole test and, after Make, one reference each on the upstream,
// the node and the sink. A test that makes several nodes must call TearDownNode between them,
// since Make overwrites the pointers without releasing what they held.
class UpmixDecoderNodeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateWdmDriverContext(&m_pFilter, nullptr, nullptr), S_OK);
        // The context and its parameter block are further views of the object m_pFilter owns, so
        // neither is released separately.
        m_pContext = static_cast<CWdmDriverContext*>(m_pFilter);
        m_pBlock = m_pContext->ParamBlock();
    }
    // The null checks cover tests that never call Make or have already called TearDownNode. The
    // upstream still references the node as its sink, so the node can outlive its own Release here
    // until the upstream goes. The filter goes last because the node was initialised with its
    // context.
    void TearDown() override {
        if (m_pNode) {
            m_pNode->Release();
        }
        if (m_pUpstream) {
            m_pUpstream->Release();
        }
        if (m_pSink) {
            m_pSink->Release();
        }
        m_pFilter->Release();
    }

    // Releases the node of Make, so the next case can make another.
    void TearDownNode() {
        // No null checks here, so this may only follow a successful Make. Clearing the pointers
        // afterwards keeps TearDown from releasing them a second time.
        m_pNode->Release();
        m_pUpstream->Release();
        m_pSink->Release();
        m_pNode = nullptr;
        m_pUpstream = nullptr;
        m_pSink = nullptr;
    }

    // A node behind a fresh upstream, with a counting sink.
    void Make(ULONG code, ULONG rate, ULONG kind, ULONG channels = 8) {
        // 512 frames is the block size at 192 kHz, the largest the tests expect, so the upstream
        // can fill a block at any rate used here.
        m_pUpstream = new CUpstream(512);
        m_pUpstream->AddRef();
        m_pNode = new CUpmixDecoderNode;
        m_pNode->AddRef();
        // A failed ASSERT in a helper leaves only the helper, not the test, so m_pSink would still
        // be null when the test goes on.
        ASSERT_EQ(m_pNode->Init(m_pContext, static_cast<IDspGraph*>(m_pUpstream), code, rate,
                                channels, kind),
                  S_OK);
        // Init itself hooks the node to the upstream; the tests never call the upstream's Connect.
        ASSERT_EQ(m_pUpstream->m_pSink, static_cast<IDspNode*>(m_pNode));
        m_pSink = new CCountingSink;
        m_pSink->AddRef();
        m_pNode->Connect(m_pSink);
    }

    // Reads the node's block with every flag clear.
    std::vector<std::vector<float>> Read(ULONG frames) {
        // The flags start at 0, which asks the node to copy rather than add. The -99 fill exposes
        // a channel that was left unwritten or added to.
        std::vector<std::vector<float>> ch(8, std::vector<float>(frames, -99.0f));
        LONG v[4] = {0, 0, 0, 0};
        // Centre and LFE, channels 4 and 5, come second in the argument list, ahead of surround 2
        // and 3.
        m_pNode->Read8(ch[0].data(), ch[1].data(), &v[0], ch[4].data(), ch[5].data(), &v[1],
                       ch[2].data(), ch[3].data(), &v[2], ch[6].data(), ch[7].data(), &v[3], frames,
                       0);
        // The node must mark all four pairs as valid, even those that are silent.
        for (LONG f : v) {
            EXPECT_EQ(f, 1);
        }
        return ch;
    }

    IEffectFilter* m_pFilter = nullptr;
    CWdmDriverContext* m_pContext = nullptr;
    CEffectParamBlock* m_pBlock = nullptr;
    CUpstream* m_pUpstream = nullptr;
    CUpmixDecoderNode* m_pNode = nullptr;
    CCountingSink* m_pSink = nullptr;
};

// The expected blocks are 128 frames for each whole multiple of 48000 in the rate, and at least
// 128: 176400 holds three, giving 384. The delay is 5 ms rounded down, so 44100 gives 220 from
// 220.5, and it applies only to multichannel input with code 7. The 48000 row with code 6
// therefore expects 0.
TEST_F(UpmixDecoderNodeTest, BlockAndDelayFollowRateKindAndCode) {
    struct Case {
        ULONG rate, kind, code, frames, delay;
    };
    const Case cases[] = {
        {44100, kUpmixStereoInput, 7, 128, 0},
        {48000, kUpmixMultichannelInput, 7, 128, 240},
        {44100, kUpmixMultichannelInput, 7, 128, 220},
        {88200, kUpmixStereoInput, 7, 128, 0},
        {96000, kUpmixMultichannelInput, 7, 256, 480},
        {176400, kUpmixStereoInput, 6, 384, 0},
        {192000, kUpmixMultichannelInput, 7, 512, 960},
        {48000, kUpmixMultichannelInput, 6, 128, 0},
    };
    for (const Case& c : cases) {
        CUpstream* up = new CUpstream(512);
        up->AddRef();
        CUpmixDecoderNode* node = new CUpmixDecoderNode;
        node->AddRef();
        ASSERT_EQ(node->Init(m_pContext, static_cast<IDspGraph*>(up), c.code, c.rate, 8, c.kind),
                  S_OK);
        EXPECT_EQ(node->Frames(), c.frames) << c.rate;
        EXPECT_EQ(node->DelayFrames(), c.delay) << c.rate << " kind " << c.kind;
        node->Release();
        up->Release();  // drops the node it held as its sink
    }
}

// The last call has both a wrong channel count and an upstream without a graph, and E_INVALIDARG
// shows that the count is checked before the interface. The same node takes all three calls, so a
// refused Init must leave it fit for another.
TEST_F(UpmixDecoderNodeTest, InitRefusesAnUpstreamWithoutGraphAndBadCounts) {
    CCountingSink* notGraph = new CCountingSink;
    notGraph->AddRef();
    CUpmixDecoderNode* node = new CUpmixDecoderNode;
    node->AddRef();
    EXPECT_EQ(node->Init(m_pContext, static_cast<IDspNode*>(notGraph), 7, 48000, 8, 0),
              E_NOINTERFACE);
    EXPECT_EQ(node->Init(m_pContext, nullptr, 7, 48000, 8, 0), E_INVALIDARG);
    EXPECT_EQ(node->Init(m_pContext, static_cast<IDspNode*>(notGraph), 7, 48000, 5, 0),
              E_INVALIDARG);
    node->Release();
    notGraph->Release();
}

// With 1.0 on both inputs, each front channel shows its gain of 0.5976 directly, while the centre
// takes both sides: 2 x 0.5345 = 1.0690. The four surround and back channels each get 0.5006, and
// the LFE stays silent.
TEST_F(UpmixDecoderNodeTest, EnvironmentSpreadOfTheDefaults) {
    Make(7, 48000, kUpmixStereoInput);
    for (ULONG i = 0; i < 128; ++i) {
        m_pUpstream->Channel(0)[i] = 1.0f;
        m_pUpstream->Channel(1)[i] = 1.0f;
    }
    m_pNode->Process();
    EXPECT_EQ(m_pSink->m_nBlocks, 1);
    const auto ch = Read(128);
    // Sample 1: the denormal guard sits in sample 0.
    EXPECT_NEAR(ch[0][1], 0.5976, 1e-4);
    EXPECT_NEAR(ch[1][1], 0.5976, 1e-4);
    EXPECT_NEAR(ch[4][1], 1.0690, 1e-4);
    for (int c : {2, 3, 6, 7}) {
        EXPECT_NEAR(ch[size_t(c)][1], 0.5006, 1e-4) << c;
    }
    EXPECT_NEAR(ch[5][1], 0.0, 1e-9);
}

// The expected gains keep front squared plus half of centre squared equal to a/14, and b moves
// that share from centre to front. For a = 7, b = 3 this is 0.3571 + 0.1429 = 0.5. The surround
// gain is 0.7079 times the root of 1 - a/14, hence 0.5006 at 7 and 0 at 14.
TEST_F(UpmixDecoderNodeTest, EnvironmentGainsAtTheEndsOfTheLevels) {
    struct Case {
        LONG a, b;
        float front, centre, surround;
    };
    const float sqrtHalf = std::sqrt(0.5f);
    const Case cases[] = {
        {7, 3, 0.5976f, 0.5345f, 0.5006f},
        {14, 3, std::sqrt(1.0f - 2.0f / 7.0f), std::sqrt(4.0f / 7.0f), 0.0f},
        {0, 3, 0.0f, 0.0f, 0.7079f},
        {7, 7, sqrtHalf, 0.0f, 0.5006f},
        // Outside the ranges the nearer bound is taken: never a NaN.
        {-3, 3, 0.0f, 0.0f, 0.7079f},
        {99, 99, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float f, ce, s;
        CUpmixDecoderNode::EnvironmentGains(c.a, c.b, &f, &ce, &s);
        EXPECT_NEAR(f, c.front, 1e-4) << c.a << "," << c.b;
        EXPECT_NEAR(ce, c.centre, 1e-4) << c.a << "," << c.b;
        EXPECT_NEAR(s, c.surround, 1e-4) << c.a << "," << c.b;
    }
}

// The second word may run from 0 to 14 and the third from 0 to 7. The accepted triple sits on two
// of those bounds, and the bad ones step just past each end. Reading back 14 and 0 shows that a
// refused triple changes nothing.
TEST_F(UpmixDecoderNodeTest, OutOfRangeEnvironmentLevelsAreRefusedByTheFilter) {
    const LONG good[3] = {1, 14, 0};
    const LONG bad[][3] = {{1, 15, 3}, {1, -1, 3}, {1, 7, 8}, {1, 7, -1}};
    ASSERT_EQ(m_pFilter->SetEnvironmentTriple(good), S_OK);
    for (const auto& t : bad) {
        EXPECT_EQ(m_pFilter->SetEnvironmentTriple(t), E_INVALIDARG);
    }
    LONG now[3];
    m_pBlock->GetEnvironment(now, 0);
    EXPECT_EQ(now[1], 14);
    EXPECT_EQ(now[2], 0);
}

TEST_F(UpmixDecoderNodeTest, MissingFrontPairClearsTheBlockAndStillNotifies) {
    Make(7, 48000, kUpmixStereoInput);
    // The first block leaves a real sample behind, so stale output would show if the second
    // Process merely skipped its work.
    m_pUpstream->Channel(0)[5] = 3.0f;
    m_pNode->Process();
    m_pUpstream->m_Present[0] = false;
    m_pNode->Process();
    EXPECT_EQ(m_pSink->m_nBlocks, 2);
    const auto ch = Read(128);
    for (int c = 0; c < 8; ++c) {
        for (ULONG i = 1; i < 128; ++i) {
            ASSERT_EQ(ch[size_t(c)][i], 0.0f) << c << " " << i;
        }
    }
}

// Whatever rule wrote the other channels, the plain rule's next block leaves them silent but
// for the guard in their first sample.
TEST_F(UpmixDecoderNodeTest, ThePlainRuleAfterAnotherClearsWhatThatRuleWrote) {
    // Picks which one of the three rules is switched on in a pass; the other two are off.
    enum Rule { kEnvironment, kProLogic, kNeo };
    const LONG envOn[3] = {1, 7, 3}, envOff[3] = {0, 7, 3};
    m_pBlock->m_nSpeakerConfigCode = kSpeaker71;
    for (Rule rule : {kEnvironment, kProLogic, kNeo}) {
        ASSERT_EQ(m_pFilter->SetEnvironmentTriple(rule == kEnvironment ? envOn : envOff), S_OK);
        ULONG pl[5] = {rule == kProLogic ? 1u : 0u, 2, 7, 3, 0};
        m_pBlock->SetProLogicParams(pl);
        NeoParams neo{rule == kNeo ? 1 : 0, 1, 1.0f, 7};
        m_pBlock->SetNeoParams(&neo);
        Make(kSpeaker71, 48000, kUpmixStereoInput);
        std::fill(m_pUpstream->Channel(0).begin(), m_pUpstream->Channel(0).end(), 1.0f);
        std::fill(m_pUpstream->Channel(1).begin(), m_pUpstream->Channel(1).end(), 1.0f);
        // Eight blocks make 1024 frames, enough to get past a decoder's delay so that the block
        // read next holds real output.
        for (int b = 0; b < 8; ++b) {
            m_pNode->Process();
        }
        const auto before = Read(128);
        float written = 0.0f;
        for (int c = 2; c < 8; ++c) {
            for (ULONG i = 1; i < 128; ++i) {
                written = std::fmax(written, std::fabs(before[size_t(c)][i]));
            }
        }
        // Without this check the silence test below could pass for a rule that never wrote
        // anything.
        ASSERT_GT(written, 0.01f) << rule << ": the rule wrote the other channels";
        pl[0] = 0;
        m_pBlock->SetProLogicParams(pl);
        neo.lEnable = 0;
        m_pBlock->SetNeoParams(&neo);
        ASSERT_EQ(m_pFilter->SetEnvironmentTriple(envOff), S_OK);
        // The same node runs on with every rule off, so its buffers still hold the previous rule's
        // samples when this block starts.
        m_pNode->Process();
        const auto ch = Read(128);
        for (int c = 2; c < 8; ++c) {
            // The exact comparison shows that the guard stands alone in a cleared buffer, not on
            // top of a leftover sample.
            EXPECT_EQ(ch[size_t(c)][0], 1e-12f) << rule << " channel " << c;
            for (ULONG i = 1; i < 128; ++i) {
                ASSERT_EQ(ch[size_t(c)][i], 0.0f) << rule << " channel " << c << " " << i;
            }
        }
        TearDownNode();
    }
}

// The compensation scales the front pair by 1/0.376, so 0.376 becomes 1.0 and the sign is kept.
TEST_F(UpmixDecoderNodeTest, PlainFrontPairWithTheFoldCompensation) {
    const LONG off[3] = {0, 7, 3};
    ASSERT_EQ(m_pFilter->SetEnvironmentTriple(off), S_OK);
    m_pBlock->m_nUpmixFlags = kUpmixOn;
    m_pBlock->m_nUpmixOption = 1;
    m_pBlock->m_nSpeakerConfigCode = kSpeakerTwoSpeakers;
    Make(kSpeakerTwoSpeakers, 48000, kUpmixStereoInput);
    m_pUpstream->Channel(0)[3] = 0.376f;
    m_pUpstream->Channel(1)[3] = -0.376f;
    m_pNode->Process();
    auto ch = Read(128);
    EXPECT_NEAR(ch[0][3], 1.0, 1e-5);
    EXPECT_NEAR(ch[1][3], -1.0, 1e-5);
    for (int c = 2; c < 8; ++c) {
        EXPECT_EQ(ch[size_t(c)][3], 0.0f);
    }
    // Without the upmix option the front pair passes as it is.
    m_pBlock->m_nUpmixOption = 0;
    // The upstream still holds the same samples, so only the option differs, and the node must
    // read it anew for this block.
    m_pNode->Process();
    ch = Read(128);
    EXPECT_NEAR(ch[0][3], 0.376, 1e-6);
}

TEST_F(UpmixDecoderNodeTest, SevenOneUnderProLogicLeavesTheNode240FramesLate) {
    // The words are enable, mode, dimension, centre width and panorama.
    ULONG pl[5] = {1, 2, 7, 3, 0};
    m_pBlock->SetProLogicParams(pl);
    m_pBlock->m_nSpeakerConfigCode = kSpeaker71;
    ASSERT_TRUE(m_pBlock->IsProLogicActive());
    Make(kSpeaker71, 48000, kUpmixMultichannelInput);
    ASSERT_EQ(m_pNode->DelayFrames(), 240u);

    // A click in the front left channel at frame 10 of the first block.
    std::vector<float> out;
    // The upstream repeats its samples at every read, so they are cleared for each block;
    // otherwise the click would return every 128 frames.
    for (int block = 0; block < 4; ++block) {
        for (int c = 0; c < 8; ++c) {
            std::fill(m_pUpstream->Channel(c).begin(), m_pUpstream->Channel(c).end(), 0.0f);
        }
        if (block == 0) {
            m_pUpstream->Channel(0)[10] = 1.0f;
        }
        m_pNode->Process();
        const auto ch = Read(128);
        out.insert(out.end(), ch[0].begin(), ch[0].end());
    }
    for (size_t i = 0; i < out.size(); ++i) {
        // Frame 10 plus the 240 frames of delay is 250, which falls in the second block. The level
        // of about 0.708 is 3 dB down on the click.
        if (i == 250) {
            EXPECT_NEAR(out[i], 0.70794576, 1e-6);
        } else if (i % 128 != 0) {  // sample 0 of each block carries the guard
            ASSERT_NEAR(out[i], 0.0, 1e-9) << i;
        }
    }
}

TEST_F(UpmixDecoderNodeTest, ReadsAddOrCopyEachPairByItsFlag) {
    const LONG off[3] = {0, 7, 3};
    ASSERT_EQ(m_pFilter->SetEnvironmentTriple(off), S_OK);
    // Code 6 has no delay, so a sample put in at frame 7 is also read at frame 7.
    Make(6, 48000, kUpmixMultichannelInput);
    for (int c = 0; c < 8; ++c) {
        // A different value per channel exposes swapped channels as well as a wrong add or copy:
        // channel 0 must read 101 and channel 4 must read 5.
        m_pUpstream->Channel(c)[7] = float(c + 1);
    }
    m_pNode->Process();
    std::vector<std::vector<float>> ch(8, std::vector<float>(128, 100.0f));
    // Front and back already hold data; centre/LFE and surround do not.
    LONG v[4] = {1, 0, 0, 1};
    m_pNode->Read8(ch[0].data(), ch[1].data(), &v[0], ch[4].data(), ch[5].data(), &v[1],
                   ch[2].data(), ch[3].data(), &v[2], ch[6].data(), ch[7].data(), &v[3], 128, 0);
    for (int c = 0; c < 8; ++c) {
        const bool added = c == 0 || c == 1 || c == 6 || c == 7;
        EXPECT_FLOAT_EQ(ch[size_t(c)][7], (added ? 100.0f : 0.0f) + float(c + 1)) << c;
    }
    // A caller asking fewer frames than the block gets no more than it asked.
    std::vector<float> l(32 + 4, -1.0f), r(32 + 4, -1.0f), cc(36, -1.0f), lf(36, -1.0f),
        sl(36, -1.0f), sr(36, -1.0f);
    // The buffers are four samples longer than the 32 frames asked for, so sample 32 keeps its -1
    // only if the node respects the request rather than its own 128-frame block.
    LONG w[3] = {0, 0, 0};
    m_pNode->Read6(l.data(), r.data(), &w[0], cc.data(), lf.data(), &w[1], sl.data(), sr.data(),
                   &w[2], 32, 0);
    for (auto* buf : {&l, &r, &cc, &lf, &sl, &sr}) {
        EXPECT_EQ((*buf)[32], -1.0f);
    }
}

// The Pro Logic IIx group creates, configures and destroys the decoder, by mode and node kind.
TEST_F(UpmixDecoderNodeTest, ProLogicDecoderFollowsItsGroup) {
    // The three control words reach the decoder only in mode 2 with stereo input, as in the first
    // row. The other rows pass the same 9, 5, 1 and must end with the decoder's own values, so a
    // word leaking into the wrong mode shows up.
    struct Case {
        ULONG kind, code, mode;
        ULONG words[3];  // dimension, centre width, panorama
        // Expected centre width, dimension, panorama, record (swap, kind, Rs, fixed balance),
        // output configuration.
        ULONG cw, dim, pan, swap, sk, rs, fixed, config;
    };
    const Case cases[] = {
        {kUpmixStereoInput, 7, 2, {9, 5, 1}, 5, 9, 1, 0, 1, 1, 1, 9},
        {kUpmixStereoInput, 6, 3, {9, 5, 1}, 0, 3, 0, 0, 0, 0, 0, 9},
        {kUpmixMultichannelInput, 7, 2, {9, 5, 1}, 3, 3, 0, 1, 0, 0, 1, 6},
        {kUpmixMultichannelInput, 7, 3, {9, 5, 1}, 0, 3, 0, 1, 0, 0, 1, 6},
        {kUpmixStereoInput, kSpeakerTwoSpeakers, 0, {9, 5, 1}, 0, 3, 0, 1, 0, 1, 1, 9},
        {kUpmixStereoInput, kSpeakerHeadphones, 4, {9, 5, 1}, 0, 3, 0, 1, 0, 0, 1, 9},
        // Another code leaves the record of Setup: every flag 0 (automatic balance).
        {kUpmixStereoInput, 7, 1, {9, 5, 1}, 0, 3, 0, 0, 0, 0, 0, 9},
    };
    for (const Case& c : cases) {
        ULONG pl[5] = {1, c.mode, c.words[0], c.words[1], c.words[2]};
        m_pBlock->SetProLogicParams(pl);
        Make(c.code, 48000, c.kind);
        // The decoder is created by Process rather than by Init, so it can only be inspected after
        // a block has run.
        m_pNode->Process();
        ASSERT_TRUE(m_pNode->HasProLogicDecoder()) << c.mode;
        const auto s = m_pNode->ProLogicDecoder()->CurrentSettings();
        // The order must match that of the expected list below, as the two are compared by index
        // and a failure names only the index.
        const ULONG got[] = {s.nCentreWidth,  s.nDimension,          s.bPanorama,
                             s.bPolaritySwap, s.nSurroundKind,       s.bRsInversion,
                             s.bFixedBalance, s.nOutputConfiguration};
        const ULONG want[] = {c.cw, c.dim, c.pan, c.swap, c.sk, c.rs, c.fixed, c.config};
        for (size_t i = 0; i < std::size(want); ++i) {
            EXPECT_EQ(got[i], want[i]) << "mode " << c.mode << " kind " << c.kind << " field " << i;
        }
        EXPECT_EQ(s.nMode, c.mode);
        pl[0] = 0;
        m_pBlock->SetProLogicParams(pl);
        m_pNode->Process();
        // The decoder must go with the first block after its group is switched off.
        EXPECT_FALSE(m_pNode->HasProLogicDecoder());
        TearDownNode();
    }
    // The multichannel-input node decodes only for 7.1.
    ULONG pl[5] = {1, 2, 7, 3, 0};
    m_pBlock->SetProLogicParams(pl);
    Make(6, 48000, kUpmixMultichannelInput);
    m_pNode->Process();
    EXPECT_FALSE(m_pNode->HasProLogicDecoder());
}

// Neo: the decoder's type follows the chain; one without a mode yet is not run, and the block
// takes the next rule.
TEST_F(UpmixDecoderNodeTest, NeoDecoderRunsOnlyWithAMode) {
    const LONG env[3] = {1, 7, 3};
    ASSERT_EQ(m_pFilter->SetEnvironmentTriple(env), S_OK);
    m_pBlock->m_nSpeakerConfigCode = kSpeaker71;
    // Enabled but with mode 0: the node creates the decoder, yet it must not run, and the
    // environment rule fills the block instead.
    NeoParams neo{1, 0, 1.0f, 7};
    m_pBlock->SetNeoParams(&neo);
    Make(7, 48000, kUpmixStereoInput, 6);
    std::fill(m_pUpstream->Channel(0).begin(), m_pUpstream->Channel(0).end(), 1.0f);
    std::fill(m_pUpstream->Channel(1).begin(), m_pUpstream->Channel(1).end(), 1.0f);
    m_pNode->Process();
    ASSERT_TRUE(m_pNode->HasNeoDecoder());
    EXPECT_EQ(m_pNode->NeoDecoder()->Type(), CNeoDecoder::kTypeSix);
    EXPECT_FALSE(m_pNode->NeoDecoder()->IsSetUp());
    auto ch = Read(128);
    EXPECT_NEAR(ch[4][1], 1.0690, 1e-4) << "the environment spread ran";

    neo.lMode = 1;
    m_pBlock->SetNeoParams(&neo);
    // 1024 frames pass, well beyond the decoder's delay, so the block read below holds steady
    // output.
    for (int b = 0; b < 8; ++b) {
        m_pNode->Process();
    }
    EXPECT_TRUE(m_pNode->NeoDecoder()->IsSetUp());
    ch = Read(128);
    // The decoder's output is 480 frames late: the constant input has arrived, on the centre.
    EXPECT_GT(ch[4][64], 1.2f);
    EXPECT_GT(ch[4][64], 4.0f * std::fabs(ch[0][64]));
    TearDownNode();

    // The chain now has 8 channels instead of 6, and the decoder type must change with it although
    // the speaker code is still 7.
    Make(7, 96000, kUpmixStereoInput, 8);
    m_pNode->Process();
    EXPECT_EQ(m_pNode->NeoDecoder()->Type(), CNeoDecoder::kTypeEight);
    neo.lEnable = 0;
    m_pBlock->SetNeoParams(&neo);
    m_pNode->Process();
    EXPECT_FALSE(m_pNode->HasNeoDecoder());
}

// At every internal rate the multichannel-input node's delay matches the decoder's look-ahead:
// a click in the front pair and one in the surround pair leave the node together.
TEST_F(UpmixDecoderNodeTest, SevenOneDelayMatchesTheDecodersLookAhead) {
    for (ULONG rate : {44100u, 48000u, 96000u, 192000u}) {
        ULONG pl[5] = {1, 3, 7, 3, 0};
        m_pBlock->SetProLogicParams(pl);
        m_pBlock->m_nSpeakerConfigCode = kSpeaker71;
        Make(kSpeaker71, rate, kUpmixMultichannelInput);
        const ULONG frames = m_pNode->Frames();
        std::vector<std::vector<float>> out(8);
        for (int block = 0; block < 6; ++block) {
            for (int c = 0; c < 8; ++c) {
                std::fill(m_pUpstream->Channel(c).begin(), m_pUpstream->Channel(c).end(), 0.0f);
            }
            // Two silent blocks go first, so the click enters at frame 2 * frames + 10 of the
            // collected output. At 48 kHz that is 266, and with a delay of 240 it must leave at
            // 506.
            if (block == 2) {
                m_pUpstream->Channel(0)[10] = 1000.0f;
                m_pUpstream->Channel(2)[10] = 1000.0f;  // in phase: to the backs
                m_pUpstream->Channel(3)[10] = 1000.0f;
            }
            m_pNode->Process();
            const auto ch = Read(frames);
            for (int c = 0; c < 8; ++c) {
                out[size_t(c)].insert(out[size_t(c)].end(), ch[size_t(c)].begin(),
                                      ch[size_t(c)].end());
            }
        }
        // Returns how many frames after the click a channel first exceeds 1.0, a level far above
        // the guard and far below the click of 1000. If the channel stays quiet the result is -1,
        // which no expected delay can equal.
        auto arrival = [&](int c) {
            for (size_t i = 0; i < out[size_t(c)].size(); ++i) {
                if (std::fabs(out[size_t(c)][i]) > 1.0f) {
                    return long(i) - long(2 * frames + 10);
                }
            }
            return -1L;
        };
        const long delay = long(m_pNode->DelayFrames());
        EXPECT_EQ(arrival(0), delay) << rate;
        EXPECT_EQ(arrival(6), delay) << rate;
        EXPECT_EQ(arrival(2), delay) << rate;
        // The look-ahead counts two per frame, hence the halving. If it changes in the decoder's
        // rate table, the node's delay must change with it, or the front pair and the decoded
        // channels drift apart.
        EXPECT_EQ(long(m_pNode->ProLogicDecoder()->RateRow().nLookAhead / 2), delay) << rate;
        TearDownNode();
    }
}

// 96 kHz: 256-frame blocks through both decoders and both nodes, every frame decoded (the
// sanitizer build checks that no buffer is overrun).
TEST_F(UpmixDecoderNodeTest, UpmixAtNinetySixKilohertz) {
    m_pBlock->m_nSpeakerConfigCode = kSpeaker71;
    for (int which = 0; which < 2; ++which) {
        // The first pass enables Pro Logic and the second Neo, never both, so the output measured
        // comes from one known decoder.
        ULONG pl[5] = {ULONG(which == 0), 2, 7, 3, 0};
        m_pBlock->SetProLogicParams(pl);
        NeoParams neo{LONG(which == 1), 3, 1.0f, 7};
        m_pBlock->SetNeoParams(&neo);
        for (ULONG kind : {kUpmixStereoInput, kUpmixMultichannelInput}) {
            // Neo is tried with stereo input only, which leaves three combinations.
            if (which == 1 && kind == kUpmixMultichannelInput) {
                continue;
            }
            Make(kSpeaker71, 96000, kind);
            ASSERT_EQ(m_pNode->Frames(), 256u);
            for (int block = 0; block < 12; ++block) {
                for (int c = 0; c < 8; ++c) {
                    for (ULONG i = 0; i < 256; ++i) {
                        // The factor c + 1 gives each channel its own pitch, so left and right
                        // differ and the decoders have something to send to the surrounds.
                        m_pUpstream->Channel(c)[i] =
                            1000.0f * std::sin(0.01f * float(block * 256 + int(i) * (c + 1)));
                    }
                }
                m_pNode->Process();
            }
            const auto ch = Read(256);
            for (int c : {2, 3, 6, 7}) {
                double e = 0.0;
                // Only the second half of the 256-frame block is summed. A decoder run for just
                // the first 128 frames would leave it silent and fail here.
                for (ULONG i = 128; i < 256; ++i) {
                    e += double(ch[size_t(c)][i]) * ch[size_t(c)][i];
                }
                EXPECT_GT(e, 1.0) << "which " << which << " kind " << kind << " ch " << c;
            }
            TearDownNode();
        }
    }
}

}  // namespace
