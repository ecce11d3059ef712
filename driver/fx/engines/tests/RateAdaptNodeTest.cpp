// The mixing node: its interfaces, the pair-valid protocol of its buses and reads, the block
// passes, the downstream forwarding and the enhancement engines' fade-in and switch-off.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/fx/engines/tests/MixTestSupport.h"

namespace rate_adapt_node_test {

using namespace mixtest;
using mixtest::Signal;

using RateAdaptNodeTest = MixTest;

TEST_F(RateAdaptNodeTest, AnswersItsInterfacesAndRefusesWhatItCannotBe) {
    CRateAdaptNode* node = MakeNode(48000, 8, 0);
    void* graph = nullptr;
    void* mixer = nullptr;
    void* unknown = nullptr;
    ASSERT_EQ(node->QueryInterface(IID_IDspGraph, &graph), S_OK);
    ASSERT_EQ(node->QueryInterface(IID_IDspMixer, &mixer), S_OK);
    ASSERT_EQ(static_cast<IDspGraph*>(graph)->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(graph, static_cast<IDspGraph*>(node));
    EXPECT_EQ(mixer, static_cast<IDspMixer*>(node));
    EXPECT_EQ(node->RefCount(), 4u);
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IDspMixer*>(mixer)->Release();
    static_cast<IDspGraph*>(graph)->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(node->QueryInterface(IID_IDspNode, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    const struct {
        CWdmDriverContext* filter;
        ULONG rate, channels, type;
    } kBad[] = {{m_pContext, 22050, 2, 0},
                {m_pContext, 88200, 2, 0},
                {m_pContext, 48000, 4, 0},
                {m_pContext, 48000, 2, 7},
                {nullptr, 48000, 2, 0}};
    for (const auto& row : kBad) {
        CRateAdaptNode* bad = new CRateAdaptNode;
        EXPECT_EQ(bad->Init(row.filter, row.rate, row.channels, 0, row.type), E_INVALIDARG);
        delete bad;
    }

    // Rate groups: three for the voice and reverb-input nodes, else the block's rate class,
    // never without the node's own group.
    const struct {
        ULONG rate, type;
        LONG rateClass;
        ULONG groups;
    } kGroups[] = {{44100, 1, 6, 3}, {44100, 6, 6, 3}, {48000, 0, 4, 4},
                   {48000, 0, 6, 6}, {96000, 5, 4, 5}, {192000, 5, 4, 6}};
    for (const auto& row : kGroups) {
        m_pBlock->m_nRateClass = row.rateClass;
        EXPECT_EQ(MakeNode(row.rate, 2, row.type)->GroupCount(), row.groups)
            << row.rate << " type " << row.type;
    }
}

TEST_F(RateAdaptNodeTest, AFailedBusAllocationAnswersOutOfMemoryAndLeavesNothing) {
    const size_t before = HxPoolBlocksByTag(kFxPoolTag);
    // 6 groups x 3 pairs, one block each; fail each allocation in turn.
    for (ULONG failAt = 0; failAt < 36; failAt += 5) {
        CRateAdaptNode* node = new CRateAdaptNode;
        HxPoolFailTag(kFxPoolTag, failAt, 1);
        const HRESULT hr = node->Init(m_pContext, 48000, 6, 0, 2);
        HxPoolFailNone();
        EXPECT_EQ(hr, E_OUTOFMEMORY) << failAt;
        delete node;
        EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), before) << failAt;
    }
}

TEST_F(RateAdaptNodeTest, TwoSourcesMixUnderThePairValidProtocol) {
    CRateAdaptNode* node = MakeNode(48000, 8, 5);
    // A: front only. B: front and centre/LFE; caller pair order front, centre/LFE, surround,
    // back.
    CTestSource* a = MakeSource(node, 48000, Constant(1.0f));
    CTestSource* b = MakeSource(node, 48000, Constant(2.0f));
    b->m_abPair[1] = true;
    ASSERT_EQ(node->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
    EXPECT_EQ(a->m_nLastPairs, 4u);
    EXPECT_EQ(a->m_nLastFrames, 128u);

    // Into a caller whose front already holds sound and whose back is marked: front added,
    // centre copied, surround (silent) left alone with its flag, back left alone.
    std::vector<std::vector<float>> ch(8, std::vector<float>(128, 100.0f));
    LONG valid[4] = {1, 0, 0, 1};
    ASSERT_EQ(node->Read8(ch[0].data(), ch[1].data(), &valid[0], ch[2].data(), ch[3].data(),
                          &valid[1], ch[4].data(), ch[5].data(), &valid[2], ch[6].data(),
                          ch[7].data(), &valid[3], 128, 0),
              S_OK);
    const float expected[8] = {103, 103, 2, 2, 100, 100, 100, 100};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(ch[c][0], expected[c]) << c;
        EXPECT_EQ(ch[c][127], expected[c]) << c;
    }
    EXPECT_EQ(valid[0], 1);
    EXPECT_EQ(valid[1], 1);
    EXPECT_EQ(valid[2], 0);
    EXPECT_EQ(valid[3], 1);

    // The planar copy (front, surround, centre/LFE, back) gives zeros for the silent pairs.
    float* planar[8];
    for (int c = 0; c < 8; ++c) {
        planar[c] = ch[c].data();
    }
    ASSERT_EQ(node->Copy8(planar, 128), S_OK);
    const float copied[8] = {3, 3, 0, 0, 2, 2, 0, 0};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(ch[c][64], copied[c]) << c;
    }

    // A source that delivers nothing leaves the pair silent: the next block's front is A's.
    b->m_bSilent = true;
    ASSERT_EQ(node->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
    LONG front = 0;
    ASSERT_EQ(node->ReadStereo(ch[0].data(), ch[1].data(), &front, 128, 0), S_OK);
    EXPECT_EQ(front, 1);
    EXPECT_EQ(ch[0][5], 1.0f);
    LONG centre[4] = {0, 0, 0, 0};
    ch[2].assign(128, 7.0f);
    ASSERT_EQ(node->Read6(ch[0].data(), ch[1].data(), &centre[0], ch[2].data(), ch[3].data(),
                          &centre[1], ch[4].data(), ch[5].data(), &centre[2], 128, 0),
              S_OK);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(ch[2][0], 7.0f);
}

TEST_F(RateAdaptNodeTest, TheBlockFlagsAndPassFlagsChooseWhichSourcesRender) {
    const struct {
        ULONG type, flags, pass1, pass2;
        bool rendered;
        ULONG passArgument;
    } kRows[] = {
        {1, kBlockStart | kBlockMixAll, 0, 1, true, 1},
        {1, kBlockStart | kBlockMixAll, 1, 0, true, 1},
        {0, kBlockStart | kBlockTwoPasses, 0, 0, true, 0},
        {0, kBlockStart | kBlockTwoPasses, 0, 1, true, 0},
        {0, kBlockStart | kBlockTwoPasses, 1, 0, false, 0},
        {0, kBlockStart | kBlockTwoPasses, 1, 1, false, 0},
        {0, kBlockLastPass, 1, 0, true, 0},
        {0, kBlockLastPass, 1, 1, true, 0},
        {0, kBlockLastPass, 0, 1, false, 0},
        {0, kBlockLastPass, 0, 0, false, 0},
        {5, kBlockStart | kBlockLastPass, 0, 0, true, 0},
        {5, kBlockStart | kBlockLastPass, 1, 1, true, 0},
    };
    for (const auto& row : kRows) {
        CRateAdaptNode* node = MakeNode(44100, 2, row.type);
        CTestSource* source = MakeSource(node, 44100, Constant(1.0f), row.pass1, row.pass2);
        ASSERT_EQ(node->ProcessBlock(row.flags, 128), S_OK);
        EXPECT_EQ(source->m_nRenders, row.rendered ? 1 : 0)
            << "type " << row.type << " flags " << row.flags << " pass " << row.pass1 << row.pass2;
        if (row.rendered) {
            EXPECT_EQ(source->m_nLastPass, row.passArgument);
        }
        // Only the last pass tells the node downstream; the two-pass run stops at the buses.
        EXPECT_EQ(DownstreamOf(node)->m_nBlocks, (row.flags & kBlockLastPass) ? 1 : 0);
        LONG valid = 0;
        float l[128], r[128];
        node->ReadStereo(l, r, &valid, 128, 0);
        EXPECT_EQ(valid, row.rendered && !(row.flags & kBlockTwoPasses) ? 1 : 0);
    }
    // Without a node downstream nothing runs.
    CRateAdaptNode* alone = MakeNode(44100, 2, 5);
    alone->Connect(nullptr);
    CTestSource* source = MakeSource(alone, 44100, Constant(1.0f));
    ASSERT_EQ(alone->ProcessBlock(kBlockStart | kBlockMixAll, 128), S_OK);
    EXPECT_EQ(source->m_nRenders, 0);
    // A block larger than the buses hold is refused before anything runs.
    CRateAdaptNode* node = MakeNode(48000, 2, 5);
    CTestSource* big = MakeSource(node, 44100, Constant(1.0f));
    EXPECT_EQ(node->ProcessBlock(kBlockStart | kBlockMixAll, 256), E_INVALIDARG);
    EXPECT_EQ(big->m_nRenders, 0);
}

TEST_F(RateAdaptNodeTest, ConnectionsGoToTheGroupOfTheirRateOrAreRefused) {
    m_pBlock->m_nRateClass = 4;
    CRateAdaptNode* node = MakeNode(48000, 2, 0);
    CTestSource* source = Keep(new CTestSource(Constant(1.0f)));
    EXPECT_EQ(node->ConnectForRate(source, 8000, 0, 1), HX_E_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(node->ConnectForRate(source, 96000, 0, 1), HX_E_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(node->ConnectForRate(nullptr, 48000, 0, 1), E_INVALIDARG);
    // A refused connection does not stay in the bus's list.
    source->m_ConnectResult = E_FAIL;
    EXPECT_EQ(node->ConnectForRate(source, 22050, 0, 1), E_FAIL);
    source->Connect(nullptr);
    EXPECT_EQ(node->StageForRate(22050)->Sources().Count(), 0u);
    source->m_ConnectResult = S_OK;
    EXPECT_EQ(node->ConnectForRate(source, 22050, 0, 1), S_OK);
    EXPECT_EQ(node->StageForRate(22050)->Sources().Count(), 1u);
    // The connection starts disabled: nothing renders until the source starts it.
    ASSERT_EQ(node->ProcessBlock(kBlockStart | kBlockTwoPasses, 128), S_OK);
    EXPECT_EQ(source->m_nRenders, 0);
    source->Start();
    ASSERT_EQ(node->ProcessBlock(kBlockStart | kBlockTwoPasses, 128), S_OK);
    EXPECT_EQ(source->m_nRenders, 1);
    // Releasing it unlinks it.
    source->Connect(nullptr);
    EXPECT_EQ(node->StageForRate(22050)->Sources().Count(), 0u);
}

TEST_F(RateAdaptNodeTest, TheDownstreamNodeIsDrivenAndFilledToTheLatency) {
    CRateAdaptNode* node = MakeNode(48000, 2, 0);
    CTestDownstream* sink = DownstreamOf(node);
    EXPECT_EQ(node->ForwardOpen(), S_OK);
    EXPECT_EQ(node->ForwardSetRate(441), S_OK);
    EXPECT_EQ(node->ForwardClose(), S_OK);
    EXPECT_EQ(sink->m_nStarts, 1);
    EXPECT_EQ(sink->m_nStops, 1);
    EXPECT_EQ(sink->m_nLatency, 441u);

    // Latency 10 ms at the filter's output rate (44100 Hz): 441 frames.
    EXPECT_EQ(node->LatencyMs(), 10u);
    const struct {
        ULONG fill;
        HRESULT render;
        HRESULT result;
        int renders;
    } kRows[] = {{0, 1, 1, 1},
                 {440, 1, 1, 1},
                 {441, 1, 0, 0},
                 {5000, 1, 0, 0},
                 {0, 0, 0, 1},
                 {0, E_FAIL, 0, 1}};
    for (const auto& row : kRows) {
        sink->m_nFill = row.fill;
        sink->m_RenderResult = row.render;
        sink->m_nRenders = 0;
        EXPECT_EQ(node->ReadWhenFilled(128), row.result) << row.fill;
        EXPECT_EQ(sink->m_nRenders, row.renders) << row.fill;
        EXPECT_EQ(node->ForwardStatus(), row.fill);
    }
    node->Connect(nullptr);
    EXPECT_EQ(node->ReadWhenFilled(128), 0);
    EXPECT_EQ(node->ForwardOpen(), E_OUTOFMEMORY);
    EXPECT_EQ(node->ForwardClose(), E_OUTOFMEMORY);
    EXPECT_EQ(node->ForwardSetRate(441), E_OUTOFMEMORY);
    EXPECT_EQ(node->ForwardStatus(), 0u);
}

// One block of a node's engine channels: front left, and the first channel after the front.
struct Heard {
    std::vector<float> front;
    std::vector<float> third;
};

Heard RunBlock(CRateAdaptNode* node) {
    EXPECT_EQ(node->ProcessBlock(kBlockStart | kBlockLastPass, 128), S_OK);
    std::vector<std::vector<float>> ch(8, std::vector<float>(128, 0.0f));
    float* planar[8];
    for (int c = 0; c < 8; ++c) {
        planar[c] = ch[c].data();
    }
    node->Copy8(planar, 128);
    return {ch[0], ch[4]};  // centre, the engines' third channel
}

TEST_F(RateAdaptNodeTest, AnEngineIsHeardFromItsFifthBlockAndRampsOutOverOne) {
    m_pBlock->m_nVoiceClarityA = 7;
    m_pBlock->m_nVoiceClarityB = 3;
    for (ULONG channels : {2u, 6u}) {
        CRateAdaptNode* node = MakeNode(48000, channels, channels == 2 ? 2 : 3);
        CTestSource* source = MakeSource(node, 48000, Constant(1000.0f));
        source->m_abPair[1] = source->m_abPair[2] = true;
        m_pBlock->m_bVoiceClarityEnable = 1;
        for (int block = 1; block <= 6; ++block) {
            const Heard h = RunBlock(node);
            for (ULONG i = 0; i < 128; i += 16) {
                const float t = float(i) / 128.0f;
                const float want = block <= 4   ? 1000.0f
                                   : block == 5 ? (1.0f - t) * 1000.0f + t * 2000.0f
                                                : 2000.0f;
                ASSERT_NEAR(h.front[i], want, 1e-3) << channels << " block " << block << " " << i;
                if (channels == 6) {
                    ASSERT_NEAR(h.third[i], want, 1e-3) << "block " << block << " " << i;
                }
            }
        }
        ASSERT_NE(g_Engines.voiceClarity, nullptr);
        EXPECT_EQ(g_Engines.voiceClarity->m_nBlocks, 6);  // it runs while not yet heard
        EXPECT_EQ(g_Engines.voiceClarity->m_nLevel, 7);
        EXPECT_EQ(g_Engines.voiceClarity->m_nNoise, 3);
        EXPECT_EQ(g_Engines.voiceClarity->m_nSets, 2);  // set once, then in step
        EXPECT_EQ(g_Engines.rate, 48000);
        EXPECT_EQ(g_Engines.channels, INT(channels));

        // Off: the front pair ramps from where the engine's output was heading to the dry
        // signal; the other channels switch at once.
        m_pBlock->m_bVoiceClarityEnable = 0;
        const Heard off = RunBlock(node);
        for (ULONG i = 0; i < 128; i += 16) {
            const float t = float(i) / 128.0f;
            EXPECT_NEAR(off.front[i], (1.0f - t) * 2000.0f + t * 1000.0f, 1e-3) << i;
            if (channels == 6) {
                EXPECT_EQ(off.third[i], 1000.0f) << i;
            }
        }
        EXPECT_EQ(RunBlock(node).front[0], 1000.0f);

        // On again: the counter starts over with the same engine.
        m_pBlock->m_bVoiceClarityEnable = 1;
        EXPECT_EQ(RunBlock(node).front[100], 1000.0f);
        EXPECT_EQ(g_Engines.voiceClarityCalls, 1);
        m_pBlock->m_bVoiceClarityEnable = 0;
        RunBlock(node);
        g_Engines = EngineLog();
    }
}

TEST_F(RateAdaptNodeTest, BothEnginesRunVorozEvovaruFirstAndFailuresPassTheBlockDry) {
    CRateAdaptNode* node = MakeNode(48000, 2, 4);
    MakeSource(node, 48000, Constant(1000.0f));
    m_pBlock->m_bVoiceClarityEnable = 1;
    m_pBlock->m_bAudioBrilliantEnable = 1;
    m_pBlock->m_nAudioBrilliant = 4;
    g_Engines.fail = true;
    EXPECT_EQ(RunBlock(node).front[64], 1000.0f);
    EXPECT_EQ(RunBlock(node).front[64], 1000.0f);
    EXPECT_EQ(g_Engines.voiceClarityCalls, 2);  // asked again at every block
    EXPECT_EQ(g_Engines.brilliantCalls, 2);
    g_Engines.fail = false;
    for (int block = 1; block <= 5; ++block) {
        RunBlock(node);
    }
    // (1000 x 2) + 500, not (1000 + 500) x 2.
    EXPECT_EQ(RunBlock(node).front[64], 2500.0f);
    ASSERT_NE(g_Engines.brilliant, nullptr);
    EXPECT_EQ(g_Engines.brilliant->m_nLevel, 4);

    // The voice and master nodes never run the engines.
    for (ULONG type : {0u, 1u}) {
        g_Engines = EngineLog();
        CRateAdaptNode* plain = MakeNode(44100, 2, type);
        MakeSource(plain, 44100, Constant(1000.0f), 1, 1);
        EXPECT_EQ(RunBlock(plain).front[64], 1000.0f);
        EXPECT_EQ(g_Engines.voiceClarityCalls + g_Engines.brilliantCalls, 0);
    }
}

TEST_F(RateAdaptNodeTest, TheRealEnginesRunUnderTheSameRule) {
    CRateAdaptNode* node = new CRateAdaptNode;  // the engines' own factories
    ASSERT_EQ(node->Init(m_pContext, 48000, 2, 0, 2), S_OK);
    m_Nodes.push_back(node);
    node->Connect(Keep(new CTestDownstream));
    MakeSource(node, 48000, Sine(1000.0, 48000.0, 8000.0));
    m_pBlock->m_bVoiceClarityEnable = 1;
    m_pBlock->m_bAudioBrilliantEnable = 1;
    m_pBlock->m_nAudioBrilliant = 5;
    const Signal dry = Sine(1000.0, 48000.0, 8000.0);
    bool changed = false;
    for (int block = 0; block < 12; ++block) {
        const Heard h = RunBlock(node);
        for (ULONG i = 0; i < 128; ++i) {
            ASSERT_TRUE(std::isfinite(h.front[i]));
            const float d = dry(0, ULONG64(block) * 128 + i);
            if (block < 4) {
                ASSERT_NEAR(h.front[i], d, 1e-3) << block << " " << i;
            } else if (std::fabs(h.front[i] - d) > 1.0f) {
                changed = true;
            }
        }
    }
    EXPECT_TRUE(changed);
}

}  // namespace rate_adapt_node_test
