/*
 * Checks the node host through its public calls: how array values become engine settings, how
 * switches replace the engine, when the mirror applies and what a failed creation leaves behind.
 * Engines are built with RecordingFactory, and the settings that reached a module are read back
 * from the global g_Module log.
 */
#include <vector>

#include <gtest/gtest.h>

#include "MicNodeHost.h"
#include "VoiceTestSupport.h"

using namespace voicetest;

namespace mic_node_host_test {

class MicNode : public testing::Test {
protected:
    // The log is global, so without this reset a test could pass on values left by the one before.
    void SetUp() override { g_Module = ModuleLog(); }
};

TEST_F(MicNode, ConfiguresTheEngineFromTheArrayValues) {
    // The values follow the member order of MicArrayValues. In the last row type 3 is not 1, so it
    // counts as end-fire, and spacing 43 is above 42 and becomes 40.
    struct Case {
        MicArrayValues values;
        int arrayType;
        float spacing;
        int halfRate;
        int criteria;
    } cases[] = {
        {{}, 0, 40.0f, 0, 0},
        {{1, {}, 55, {}, 0, {}}, 1, 55.0f, 0, 1},
        {{1, {}, 120, {}, 1, {}}, 1, 70.0f, 0, 2},
        {{1, {}, 39, {}, 2, {}}, 1, 70.0f, 1, 2},
        {{1, {}, 100, {}, {}, {}}, 1, 100.0f, 0, 2},
        {{0, 21, 90, 2, 2, {}}, 0, 21.0f, 0, 2},
        {{3, 43, {}, 1, {}, {}}, 0, 40.0f, 0, 1},
    };
    for (const Case& c : cases) {
        g_Module = ModuleLog();
        CMicNodeHost node(c.values, RecordingFactory);
        CVoiceEngine* e = node.Engine();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetArrayType(), c.arrayType);
        EXPECT_EQ(e->GetMicSpacing(), c.spacing);
        EXPECT_EQ(e->GetHalfRate(), c.halfRate);
        // The criterion reaches the beamformer made by the next switch.
        node.SetSwitch(CMicNodeHost::kBeamFormingProperty, 1);
        SHORT frame[2] = {};
        node.Capture(frame, 1);
        EXPECT_EQ(g_Module.Criteria, c.criteria);
        EXPECT_EQ(g_Module.Last.MicSpacingMm, c.spacing);
        EXPECT_EQ(g_Module.Last.HalfRate, c.halfRate);
    }
}

TEST_F(MicNode, EverySwitchBuildsANewEngineBeforeTheOldOneGoes) {
    CMicNodeHost node({1, {}, 60, {}, {}, 1}, RecordingFactory);
    CVoiceEngine* first = node.Engine();
    EXPECT_EQ(first->GetAecMode(), 1);
    // Counted while one engine is alive, so an equal count after the switch means one was added
    // and one freed.
    const size_t engines = HxPoolBlocksByTag(kVoiceTagEngine);
    EXPECT_EQ(node.SetSwitch(CMicNodeHost::kBeamFormingProperty, 1), STATUS_SUCCESS);
    CVoiceEngine* second = node.Engine();
    // Both engines exist together during the swap, so their addresses must differ.
    EXPECT_NE(second, first);
    EXPECT_EQ(HxPoolBlocksByTag(kVoiceTagEngine), engines);  // the old one is gone
    std::vector<SHORT> frames = Noise(2 * 1024, 1);
    node.Capture(frames.data(), 1024);
    EXPECT_EQ(second->GetMode(), 2);

    // Noise cancellation on turns beam forming off; noise reduction stays as stored.
    node.SetSwitch(CMicNodeHost::kNoiseReductionProperty, 1);
    node.SetSwitch(CMicNodeHost::kEncProperty, 1);
    node.Capture(frames.data(), 1024);
    EXPECT_EQ(node.Engine()->GetMode(), 5);
    // Beam forming was cleared when noise cancellation went on and is not restored, so only noise
    // reduction remains, giving mode 3.
    node.SetSwitch(CMicNodeHost::kEncProperty, 0);
    node.Capture(frames.data(), 1024);
    EXPECT_EQ(node.Engine()->GetMode(), 3);
    // Property 7 matches no case, so the call returns before any rebuild.
    EXPECT_EQ(node.SetSwitch(7, 1), STATUS_INVALID_PARAMETER);

    // The settings re-application reaches the running module.
    node.ReapplySettings(0, 0);
    EXPECT_EQ(node.Engine()->GetModule(EVoiceModuleKind::NoiseReducer)->GetPreFilter(), 0);
}

TEST_F(MicNode, MirrorCopiesTheFirstChannelUnlessTheVoiceIsProcessed) {
    CMicNodeHost node({}, RecordingFactory);
    node.SetMirror(true);
    std::vector<SHORT> frames = Noise(2 * 300, 2);
    node.Capture(frames.data(), 300);
    for (size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(frames[2 * i + 1], frames[2 * i]);
    }
    node.SetSwitch(CMicNodeHost::kBeamFormingProperty, 1);
    frames = Noise(2 * 3000, 3);
    node.Capture(frames.data(), 3000);
    int differ = 0;
    for (size_t i = 0; i < 3000; ++i) {
        differ += frames[2 * i + 1] != frames[2 * i];
    }
    // If the mirror still ran with beam forming on, the count would be 0; the margin below 3000
    // allows for samples that happen to match.
    EXPECT_GT(differ, 2000);
}

TEST_F(MicNode, FailedReplacementKeepsTheRunningEngine) {
    CMicNodeHost node({}, RecordingFactory);
    CVoiceEngine* running = node.Engine();
    // Set after the node is constructed, because its first engine must succeed. The replacement
    // then fails, and Configure returns before it touches the current pointer.
    HxPoolFailTag(kVoiceTagEngine);
    EXPECT_EQ(node.SetSwitch(CMicNodeHost::kNoiseReductionProperty, 1), STATUS_NOT_SUPPORTED);
    HxPoolFailNone();
    EXPECT_EQ(node.Engine(), running);
}

}  // namespace mic_node_host_test
