// The microphone nodes of a capture filter, built by its capture pipe client from the stream's
// feature word: the voice-processing node (ids 12, 18, 19, the microphone-array values, the
// engine swap under capture), the microphone effect node (id 9) and the device events that
// switch microphone features off.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/GlobalReverbPresetTable.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/PhysCapture.h"
#include "driver/miniport/VoiceProcessingNode.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/WaveFixtures.h"
#include "driver/voice/VoiceEngine.h"

namespace voice_processing_node_test {

using namespace wave_fixtures;
using MicNodes = miniport_rig::MiniportComputer;
// Both words serve two purposes: each is a request's verb, and together they are the access mask
// of the property item Request builds.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET, kSet = KSPROPERTY_TYPE_SET;

// A capture filter on the fixture microphone whose feature word is Word0, with the registry of
// a plugged headset; values may be stored before Init.
class CCaptureFilter {
public:
    // Plugs the device and builds the wave rig but does not run Init, so a test can still put
    // values in the registry that Init is to read.
    CCaptureFilter(miniport_rig::CRig& rig, ULONG Word0) {
        m_Port = rig.Plug("uac1-generic");
        m_pDevice = miniport_rig::CRig::Fdo(m_Port);
        m_pWave = std::make_unique<CWaveRig>(MicrophoneIn(), m_pDevice, false);
        // The nodes are chosen from this word during Init, so it has to be in the adapter's record
        // before Init is called.
        memcpy(m_pWave->Adapter()->FeatureRecord, &Word0, 4);
    }
    NTSTATUS Init() { return m_pWave->RunInit(); }
    // Returns void because ASSERT_EQ needs it; a failed write ends this helper only, and the
    // calling test goes on. Values meant to be seen at start must be stored before Init.
    void StoreLong(PCWSTR name, LONG value) {
        ASSERT_EQ(RegistryIndexedValueAccess(m_pDevice, RegistryWrite, &value, sizeof value, name,
                                             Index()),
                  STATUS_SUCCESS);
    }
    // Gives false when the value cannot be read. Callers preset their variable to -1, which
    // differs from the 0, 1, 3 or 7 they expect.
    bool ReadLong(PCWSTR name, LONG* value) {
        return NT_SUCCESS(
            RegistryIndexedValueAccess(m_pDevice, RegistryRead, value, 4, name, Index()));
    }
    // 7 * 256 + 0 is 1792. Stored values are found only under this index, so the helpers that
    // write and read them share it with what the driver uses during Init.
    LONG Index() const { return LONG(7 * 256 + 0); }
    CKernelLibWaveCyclic* Miniport() const { return m_pWave->Miniport(); }
    CWaveRig& Wave() { return *m_pWave; }
    // The cast through PVOID adjusts no address, so it holds only while GetPhysCapture hands out
    // exactly the IPhysCapture part of the object. The last cast then steps down to the class,
    // unchecked.
    CPhysCapture* Capture() const {
        return static_cast<CPhysCapture*>(
            static_cast<IPhysCapture*>(static_cast<PVOID>(Miniport()->GetPhysCapture())));
    }
    // An unchecked downcast: use the result only when the feature word builds a voice node, as
    // 0x1000, 0x400 or 0x200 does.
    CVoiceProcessingNode* VoiceNode() const {
        return static_cast<CVoiceProcessingNode*>(Capture()->VoiceNode());
    }

    // One effect-settings request through the property handler.
    NTSTATUS Request(ULONG id, ULONG verb, std::vector<UCHAR>& value) {
        // The handler is called directly with a hand-made item, so no port driver sits between the
        // test and the status it checks.
        PCPROPERTY_ITEM item{&KSPROPSETID_EffectSettings, id, kGet | kSet,
                             PropertyHandler_EffectSettings};
        PCPROPERTY_REQUEST r = {};
        r.MajorTarget = m_pWave->MajorTarget();
        r.PropertyItem = &item;
        r.Verb = verb;
        r.ValueSize = ULONG(value.size());
        // An empty vector goes out as a null value of size 0.
        r.Value = value.empty() ? nullptr : value.data();
        const NTSTATUS status = PropertyHandler_EffectSettings(&r);
        // ValueSize works both ways: the handler leaves the reply's size in it. The vector
        // follows, so a refused GET that reports 0 comes back empty, and a caller must refill its
        // vector before using it again.
        value.resize(r.ValueSize);
        return status;
    }
    NTSTATUS SetLong(ULONG id, LONG v) {
        std::vector<UCHAR> b(4);
        memcpy(b.data(), &v, 4);
        return Request(id, kSet, b);
    }
    // Answers -1 when the request fails or the reply is not 4 bytes long. Pass status to learn
    // which refusal it was.
    LONG GetLong(ULONG id, NTSTATUS* status = nullptr) {
        std::vector<UCHAR> b(4);
        const NTSTATUS s = Request(id, kGet, b);
        if (status)
            *status = s;
        LONG v = -1;
        if (NT_SUCCESS(s) && b.size() == 4)
            memcpy(&v, b.data(), 4);
        return v;
    }
    // Item-addressed requests of the microphone effect node (8 bytes: item, value).
    NTSTATUS SetItem(ULONG item, LONG value) {
        // The item goes in bytes 0 to 3 and the value in bytes 4 to 7, so SetItem(4, 3) sends 04
        // 00 00 00 03 00 00 00.
        std::vector<UCHAR> b(8);
        memcpy(b.data(), &item, 4);
        memcpy(b.data() + 4, &value, 4);
        return Request(kNodeMicEffect, kSet, b);
    }
    // The item number travels in the same buffer the reply comes back in. In a full reply byte 0
    // is the low byte of the item answered and byte 4 the low byte of its value, which is enough
    // for the small numbers the tests use.
    std::vector<UCHAR> GetItem(ULONG item, NTSTATUS* status) {
        std::vector<UCHAR> b(8);
        memcpy(b.data(), &item, 4);
        *status = Request(kNodeMicEffect, kGet, b);
        return b;
    }

private:
    ULONG m_Port = 0;
    // Borrowed from the rig; this class never releases it.
    PDEVICE_OBJECT m_pDevice = nullptr;
    // Declared last, so it is destroyed first among the members.
    std::unique_ptr<CWaveRig> m_pWave;
};

// Either 0x8000 or 0x20000 brings the microphone effect node, and 0x1000, 0x400 or 0x200 the voice
// node. 0x3E10A0 contains both 0x20000 and 0x1000, so it gets both nodes, while 0x2000 alone gets
// neither. The mono copy is on for 0x1000 and 0x400 but off for 0x200.
TEST_F(MicNodes, TheFeatureWordChoosesTheCaptureNodes) {
    const struct {
        ULONG word0;
        bool micEffect, voice;
        UCHAR monoCopy;
    } cases[] = {
        {0, false, false, 0},      {0x8000, true, false, 0},  {0x20000, true, false, 0},
        {0x1000, false, true, 1},  {0x400, false, true, 1},   {0x200, false, true, 0},
        {0x3E10A0, true, true, 1}, {0x2000, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word0);
        // Each word gets a filter of its own, torn down at the end of the pass, so no node carries
        // over to the next case.
        CCaptureFilter filter(rig, c.word0);
        ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
        EXPECT_EQ(filter.Miniport()->FindNode(kNodeMicEffect) != nullptr, c.micEffect);
        EXPECT_EQ(filter.Miniport()->FindNode(kNodeVoiceProcessing) != nullptr, c.voice);
        // The capture object's own pointer and the miniport's node list must agree on whether the
        // node exists.
        EXPECT_EQ(filter.Capture()->MicEffectNode() != nullptr, c.micEffect);
        if (c.voice) {
            EXPECT_EQ(filter.VoiceNode()->Processor()->MonoCopy(), c.monoCopy);
            EXPECT_NE(filter.VoiceNode()->Processor()->Engine(), nullptr);
        } else {
            // No node: its ids answer nothing.
            NTSTATUS status = STATUS_SUCCESS;
            // Status starts as success, so the check below passes only if the request really was
            // refused.
            filter.GetLong(12, &status);
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
        }
        // The render-side nodes are never built on a capture filter.
        EXPECT_EQ(filter.Miniport()->FindNode(kNodeSfx), nullptr);
    }
}

// Only ids 12 and 18 exclude each other; 19 is independent. Written as (12, 18, 19), the switches
// go from (0, 1, 1) after the first two SETs to (1, 0, 1) once 12 is turned on.
TEST_F(MicNodes, TheSwitchesExcludeEachOtherAndAreStored) {
    CCaptureFilter filter(rig, 0x1000);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    EXPECT_EQ(filter.SetLong(19, 1), STATUS_SUCCESS);
    EXPECT_EQ(filter.SetLong(18, 1), STATUS_SUCCESS);
    EXPECT_EQ(filter.GetLong(18), 1);
    EXPECT_EQ(filter.GetLong(12), 0);
    EXPECT_EQ(filter.GetLong(19), 1);
    // Noise cancellation on while beam forming is on: beam forming goes off, both are written.
    EXPECT_EQ(filter.SetLong(12, 1), STATUS_SUCCESS);
    EXPECT_EQ(filter.GetLong(12), 1);
    EXPECT_EQ(filter.GetLong(18), 0);
    EXPECT_EQ(filter.GetLong(19), 1);
    // Each registry value pairs with one id: ENCPROP with 12, BEAMFORMINGPROP with 18 and
    // NOISEREDUCTIONPROP with 19. BEAMFORMINGPROP must be 0 although no request ever set 18 to 0.
    LONG stored = -1;
    ASSERT_TRUE(filter.ReadLong(u"ENCPROP", &stored));
    EXPECT_EQ(stored, 1);
    ASSERT_TRUE(filter.ReadLong(u"BEAMFORMINGPROP", &stored));
    EXPECT_EQ(stored, 0);
    ASSERT_TRUE(filter.ReadLong(u"NOISEREDUCTIONPROP", &stored));
    EXPECT_EQ(stored, 1);
    // The engine has the switches the node holds.
    const CVoiceEngine* engine = filter.VoiceNode()->Processor()->Engine();
    // The engine is fetched after the last SET because a SET may replace it; a pointer taken
    // earlier could be stale.
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->GetSwitchNoiseCancel(), 1);
    EXPECT_EQ(engine->GetSwitchBeamForming(), 0);
    EXPECT_EQ(engine->GetSwitchNoiseReduction(), 1);

    // Sizes other than 4 are refused both ways and change nothing.
    std::vector<UCHAR> two = {0, 0};
    EXPECT_EQ(filter.Request(12, kSet, two), STATUS_UNSUCCESSFUL);
    // Refilled because Request has resized the vector to whatever size the refused SET left.
    two = {0, 0};
    EXPECT_EQ(filter.Request(12, kGet, two), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(two.empty());
    std::vector<UCHAR> eight(8, 0);
    EXPECT_EQ(filter.Request(18, kSet, eight), STATUS_UNSUCCESSFUL);
    // The refused SETs carried zeros, so a 1 here shows that none of their bytes reached the
    // switch.
    EXPECT_EQ(filter.GetLong(12), 1);
}

TEST_F(MicNodes, TheVoiceNodeAnswersOnlyItsEffectIds) {
    CCaptureFilter filter(rig, 0x1000);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    // A value shaped as the node's request record: by the node's own id it is refused both
    // ways, and the switch the record names is left alone.
    LONG on = 1;
    // Were this record taken as the node's own, a SET would turn switch 12 on and a GET would
    // write the switch's 0 into the variable it points to.
    const EffectSettingRequest forged = {12, &on};
    for (ULONG verb : {kSet, kGet}) {
        // Built anew for each verb, since Request may shrink the vector.
        std::vector<UCHAR> bytes(sizeof forged);
        memcpy(bytes.data(), &forged, sizeof forged);
        EXPECT_EQ(filter.Request(ULONG(kNodeVoiceProcessing), verb, bytes),
                  STATUS_INVALID_PARAMETER);
    }
    // This check catches a SET that got through, the next one a GET that did.
    EXPECT_EQ(filter.GetLong(12), 0);
    EXPECT_EQ(on, 1);
}

// The stores come before Init because the node picks the switches up while it is built. With 12
// and 18 both stored as 1, 12 wins and 18 reads 0, the same exclusion a SET applies.
TEST_F(MicNodes, TheStoredSwitchesComeBackAtStart) {
    CCaptureFilter filter(rig, 0x1000);
    filter.StoreLong(u"ENCPROP", 1);
    filter.StoreLong(u"BEAMFORMINGPROP", 1);  // not read while noise cancellation is on
    filter.StoreLong(u"NOISEREDUCTIONPROP", 1);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    EXPECT_EQ(filter.GetLong(12), 1);
    EXPECT_EQ(filter.GetLong(18), 0);
    EXPECT_EQ(filter.GetLong(19), 1);
}

TEST_F(MicNodes, TheMicrophoneArrayValuesReachTheEngine) {
    // The type picks which pair of stored values counts: type 1 the BS pair, the others the EF
    // pair. An EF spacing of 50 gives 40 and a BS spacing of 101 gives 70; as the test below keeps
    // a BS spacing of 80, that 70 is a substitute and not an upper limit. BS criteria 0 becomes 1,
    // 1 becomes 2, 2 stays 2 with half rate on, and 5 stays 5.
    const struct {
        LONG type, efSpacing, bsSpacing, efCriteria, bsCriteria;
        int arrayType;
        float spacing;
        int criteria, halfRate;
    } cases[] = {
        {0, 50, 0, 3, 1, 0, 40.0f, 3, 0},           {0, 20, 0, 0, 1, 0, 20.0f, 0, 0},
        {0, 0x10000 + 30, 0, 0, 1, 0, 30.0f, 0, 0},  // the low 16 bits
        {1, 0, 101, 0, 1, 1, 70.0f, 2, 0},          {1, 0, 55, 0, 0, 1, 55.0f, 1, 0},
        {1, 0, 55, 0, 2, 1, 55.0f, 2, 1},           {1, 0, 55, 0, 5, 1, 55.0f, 5, 0},
        {2, 30, 60, 0, 1, 0, 30.0f, 0, 0},  // any type but 1 is end-fire
    };
    for (const auto& c : cases) {
        // The trace prints 1 for the first three rows, then 1001, 1000, 1002, 1005 and 2001.
        SCOPED_TRACE(c.type * 1000 + c.bsCriteria);
        CCaptureFilter filter(rig, 0x1000);
        filter.StoreLong(u"MicArrayType", c.type);
        filter.StoreLong(u"MicArrayEFInterSpaceInMM", c.efSpacing);
        filter.StoreLong(u"MicArrayBSInterSpaceInMM", c.bsSpacing);
        filter.StoreLong(u"MicArrayEFCriteria", c.efCriteria);
        filter.StoreLong(u"MicArrayBSCriteria", c.bsCriteria);
        // All five values have to be in the registry by now, since the engine is set up from them
        // during Init.
        ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
        const CVoiceEngine* engine = filter.VoiceNode()->Processor()->Engine();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->GetArrayType(), c.arrayType);
        EXPECT_FLOAT_EQ(engine->GetMicSpacing(), c.spacing);
        EXPECT_EQ(engine->GetArrayCriteria(), c.criteria);
        EXPECT_EQ(engine->GetHalfRate(), c.halfRate);
        EXPECT_EQ(engine->GetDiagnosticCopies().Count, 0u);
        // This variable belongs to the driver and not to one filter, so it is compared before the
        // next pass builds another engine.
        EXPECT_FLOAT_EQ(DriverMicSpacing, c.spacing);
    }
}

// MicArrayType is left out on purpose. The default type then follows the beam-forming switch, and
// the spacing follows the type: 25 from the EF value while the switch is on, 80 from the BS value
// once it is off.
TEST_F(MicNodes, WithoutAStoredTypeBeamFormingChoosesEndFire) {
    CCaptureFilter filter(rig, 0x1000);
    filter.StoreLong(u"BEAMFORMINGPROP", 1);
    filter.StoreLong(u"MicArrayEFInterSpaceInMM", 25);
    filter.StoreLong(u"MicArrayBSInterSpaceInMM", 80);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    EXPECT_EQ(filter.VoiceNode()->Processor()->Engine()->GetArrayType(), 0);
    EXPECT_FLOAT_EQ(filter.VoiceNode()->Processor()->Engine()->GetMicSpacing(), 25.0f);
    // Beam forming off again: the default becomes broadside.
    EXPECT_EQ(filter.SetLong(18, 0), STATUS_SUCCESS);
    // The engine is asked for again on each line, because the SET may have put a new one in place
    // of the engine checked above.
    EXPECT_EQ(filter.VoiceNode()->Processor()->Engine()->GetArrayType(), 1);
    EXPECT_FLOAT_EQ(filter.VoiceNode()->Processor()->Engine()->GetMicSpacing(), 80.0f);
}

// Makes interleaved stereo. Channel 0 is a square wave that changes sign every 24 frames, from
// -8000 in frames 0 to 23 to 8000 in frames 24 to 47; channel 1 stays at -3000. The two differ in
// every frame, so equal samples after processing must come from the driver.
std::vector<SHORT> TwoMicFrames(ULONG frames) {
    std::vector<SHORT> f(2 * frames);
    for (ULONG i = 0; i < frames; ++i) {
        f[2 * i] = SHORT(8000 * ((i / 24) % 2 ? 1 : -1));
        f[2 * i + 1] = SHORT(-3000);
    }
    return f;
}

TEST_F(MicNodes, WithEverySwitchOffTheMonoCopyRuleDecidesTheSecondChannel) {
    // The words differ only in 0x200, the bit that keeps the second channel from being overwritten
    // with a copy.
    for (ULONG word0 : {0x1000u, 0x1200u}) {
        SCOPED_TRACE(word0);
        CCaptureFilter filter(rig, word0);
        ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
        std::vector<SHORT> frames = TwoMicFrames(1024);
        // Works in place: the vector holds the processed frames afterwards.
        ASSERT_EQ(filter.VoiceNode()->ProcessCapture(frames.data(), 1024), STATUS_SUCCESS);
        ULONG copies = 0;
        for (ULONG i = 0; i < 1024; ++i)
            copies += frames[2 * i] == frames[2 * i + 1];
        // Without the copy a few processed samples may still coincide, so the check asks only that
        // not all 1024 frames match.
        if (word0 & 0x200)
            EXPECT_LT(copies, 1024u);
        else
            EXPECT_EQ(copies, 1024u);
    }
}

TEST_F(MicNodes, WithNoEngineTheFramesPassThrough) {
    // 0x200 is set as well, so the mono copy cannot alter the second channel and the frames can be
    // compared whole.
    CCaptureFilter filter(rig, 0x1200);
    // Allocations with this tag fail until HxPoolFailNone. That costs the node its engine but does
    // not fail Init.
    HxPoolFailTag(HX_TAG("VOIP"));
    const NTSTATUS init = filter.Init();
    // Lifted before the first ASSERT, so an early return cannot leave the failure switched on for
    // later tests.
    HxPoolFailNone();
    ASSERT_EQ(init, STATUS_SUCCESS);
    CVoiceProcessingNode* node = filter.VoiceNode();
    EXPECT_EQ(node->Processor()->Engine(), nullptr);
    std::vector<SHORT> frames = TwoMicFrames(256);
    // The copy is taken first because ProcessCapture writes into the buffer it is given.
    const std::vector<SHORT> sent = frames;
    EXPECT_EQ(node->ProcessCapture(frames.data(), 256), STATUS_SUCCESS);
    EXPECT_EQ(frames, sent);
    // A SET that cannot build an engine still stores the switch; an engine comes with the next.
    HxPoolFailTag(HX_TAG("VOIP"));
    EXPECT_EQ(filter.SetLong(19, 1), STATUS_SUCCESS);
    HxPoolFailNone();
    EXPECT_EQ(node->Processor()->Engine(), nullptr);
    // The node answers from its own switches, so the value reads back although there is no engine
    // to hold it.
    EXPECT_EQ(filter.GetLong(19), 1);
    EXPECT_EQ(filter.SetLong(19, 0), STATUS_SUCCESS);
    EXPECT_NE(node->Processor()->Engine(), nullptr);
}

TEST_F(MicNodes, NodeBuildFailuresFailInitAndLeaveNoPool) {
    // Unlike a missing engine, a failed allocation under either tag fails Init as a whole. The
    // feature word builds both microphone nodes, so both build paths are entered.
    for (ULONG tag : {HX_TAG("Quel"), HX_TAG("SING")}) {
        CCaptureFilter filter(rig, 0x3E10A0);
        HxPoolFailTag(tag);
        const NTSTATUS init = filter.Init();
        // Allocation works again before the filter is destroyed at the end of the pass, where the
        // partly built miniport is torn down.
        HxPoolFailNone();
        EXPECT_FALSE(NT_SUCCESS(init)) << std::hex << tag;
    }
}

// One thread switches the three features in a loop while the capture path runs on the node at
// DISPATCH_LEVEL: every engine swap must wait for the capture call on the old engine.
TEST_F(MicNodes, SwitchingWhileCaptureRunsIsSafe) {
    CCaptureFilter filter(rig, 0x1000);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    CVoiceProcessingNode* node = filter.VoiceNode();
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        // The thread owns its frames and runs them through the node again and again; only the node
        // is shared with the switching loop.
        std::vector<SHORT> frames = TwoMicFrames(96);
        while (!stop) {
            KIRQL irql;
            // ProcessCapture is called at DISPATCH_LEVEL here, so it may neither wait for the
            // switching thread nor touch paged memory.
            KeRaiseIrql(DISPATCH_LEVEL, &irql);
            node->ProcessCapture(frames.data(), 96);
            KeLowerIrql(irql);
        }
    });
    // Ids 12, 18 and 19 take turns while the value alternates, so six steps cover each id both
    // ways: 12 off, 18 on, 19 off, 12 on, 18 off, 19 on. Sixty steps make ten such rounds. The
    // check is EXPECT because an ASSERT would return with the thread still joinable, which ends
    // the process.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(filter.SetLong(12 + (i % 3 == 1   ? 6
                                       : i % 3 == 2 ? 7
                                                    : 0),
                                 i % 2),
                  STATUS_SUCCESS);
    }
    // The thread must be joined before the filter goes out of scope, since it is still using the
    // filter's node.
    stop = true;
    capture.join();
}

// In event (3, 2, x) the last number picks the feature: 1 turns beam forming off, 0 turns noise
// cancellation off. Each leaves the other feature alone, and neither turns anything on.
TEST_F(MicNodes, DeviceEventsSwitchMicrophoneFeaturesOff) {
    CCaptureFilter filter(rig, 0x1000);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    CWaveTestAdapter* adapter = filter.Wave().Adapter();
    // The handler is registered during Init; the deliveries below depend on it.
    ASSERT_NE(adapter->EventHandler, nullptr);
    ASSERT_EQ(filter.SetLong(18, 1), STATUS_SUCCESS);
    // Other events and the noise-cancellation event while it is off change nothing.
    adapter->DeliverDeviceEvent(3, 1, 1);
    adapter->DeliverDeviceEvent(3, 2, 0);
    EXPECT_EQ(filter.GetLong(18), 1);
    adapter->DeliverDeviceEvent(3, 2, 1);
    EXPECT_EQ(filter.GetLong(18), 0);
    LONG stored = -1;
    // The event also updates the registry, so beam forming stays off at the next start.
    ASSERT_TRUE(filter.ReadLong(u"BEAMFORMINGPROP", &stored));
    EXPECT_EQ(stored, 0);
    ASSERT_EQ(filter.SetLong(12, 1), STATUS_SUCCESS);
    // The beam-forming event comes again while noise cancellation is on, to show that it does not
    // touch switch 12.
    adapter->DeliverDeviceEvent(3, 2, 1);
    EXPECT_EQ(filter.GetLong(12), 1);
    adapter->DeliverDeviceEvent(3, 2, 0);
    EXPECT_EQ(filter.GetLong(12), 0);
}

// --- the microphone effect node -------------------------------------------------------------

TEST_F(MicNodes, MicEffectItemsFollowTheCapabilities) {
    // Magic voice only: the node starts in mode 1; the echo items are refused both ways.
    CCaptureFilter magic(rig, 0x20000);
    ASSERT_EQ(magic.Init(), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    // Two refusals are told apart here: STATUS_UNSUCCESSFUL for an item or mode the device lacks,
    // STATUS_INVALID_PARAMETER for an unknown item such as 6 or a preset out of range.
    EXPECT_EQ(magic.SetItem(1, 0), STATUS_UNSUCCESSFUL);
    magic.GetItem(1, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(magic.SetItem(2, 1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(magic.SetItem(3, 5), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(magic.SetItem(6, 0), STATUS_INVALID_PARAMETER);
    // The preset is checked before it is stored.
    EXPECT_EQ(magic.SetItem(4, 6), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(magic.SetItem(4, -1), STATUS_INVALID_PARAMETER);
    auto preset = magic.GetItem(4, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    // Byte 4 is the low byte of the value. It is still the starting preset 1, so neither refused
    // SET was kept.
    EXPECT_EQ(preset[4], 1);
    EXPECT_EQ(magic.SetItem(4, 3), STATUS_SUCCESS);
    LONG stored = -1;
    ASSERT_TRUE(magic.ReadLong(u"MagicVoiceMode", &stored));
    EXPECT_EQ(stored, 3);
    // The mic-effect switch with no sub-effect on is stored as off.
    EXPECT_EQ(magic.SetItem(0, 1), STATUS_SUCCESS);
    // The SET reports success even though the switch stays off, so only this GET shows the
    // outcome.
    auto sw = magic.GetItem(0, &status);
    EXPECT_EQ(sw[4], 0);
    // Item 5 is the sub-effect switch for magic voice. With it on, item 0 is sent again, because
    // the first request was stored as 0.
    EXPECT_EQ(magic.SetItem(5, 1), STATUS_SUCCESS);
    EXPECT_EQ(magic.SetItem(0, 1), STATUS_SUCCESS);
    sw = magic.GetItem(0, &status);
    EXPECT_EQ(sw[4], 1);
    // Short requests.
    std::vector<UCHAR> four(4, 0);
    // Four bytes hold an item number but no value.
    EXPECT_EQ(magic.Request(kNodeMicEffect, kSet, four), STATUS_UNSUCCESSFUL);
}

TEST_F(MicNodes, MicEchoGainWaitsForItsModeAndARefusedModeIsNotKept) {
    // 0x28000 is 0x8000 plus 0x20000, so the device has both echo and magic voice and accepts
    // either mode.
    CCaptureFilter both(rig, 0x28000);
    ASSERT_EQ(both.Init(), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(both.GetItem(1, &status)[4], 0);  // echo mode while the device has echo
    EXPECT_EQ(both.SetItem(1, 1), STATUS_SUCCESS);
    // The node is in mode 1 now, not echo mode. The gain is still accepted, stored and read back,
    // ready for when mode 0 returns.
    EXPECT_EQ(both.SetItem(3, 7), STATUS_SUCCESS);
    LONG stored = -1;
    ASSERT_TRUE(both.ReadLong(u"MicEchoGain", &stored));
    EXPECT_EQ(stored, 7);
    ASSERT_TRUE(both.ReadLong(u"MicEffectMode", &stored));
    EXPECT_EQ(stored, 1);
    auto gain = both.GetItem(3, &status);
    EXPECT_EQ(gain[4], 7);
    // An armed GET answers the stored item once.
    EXPECT_EQ(both.SetItem(0x80000003u, 0), STATUS_SUCCESS);
    auto armed = both.GetItem(0, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(armed[0], 3);
    EXPECT_EQ(armed[4], 7);
    auto plain = both.GetItem(0, &status);
    EXPECT_EQ(plain[0], 0);

    // Magic voice only: a refused mode 0 leaves mode 1 in force.
    CCaptureFilter magic(rig, 0x20000);
    ASSERT_EQ(magic.Init(), STATUS_SUCCESS);
    EXPECT_EQ(magic.SetItem(1, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(magic.SetItem(5, 1), STATUS_SUCCESS);
    EXPECT_EQ(magic.SetItem(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(magic.GetItem(0, &status)[4], 1);  // on: the magic-voice mode is still the mode
}

TEST_F(MicNodes, AStoredPresetOutsideTheTableLoadsAsTheDefault) {
    CCaptureFilter filter(rig, 0x20000);
    // A SET would refuse 9, but the registry can hold any number, so loading checks the range too
    // and falls back to preset 1.
    filter.StoreLong(u"MagicVoiceMode", 9);
    ASSERT_EQ(filter.Init(), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(filter.GetItem(4, &status)[4], 1);
}

// A plain TEST, since it compares constants and needs no device. The named fields fix the numbers
// themselves, and the byte comparison ties the whole record to the table, so changing either one
// alone is noticed.
TEST(MicEchoReverb, RecordIsTheGlobalReverbsMediumRow27) {
    EXPECT_EQ(MicEchoReverbRecord.lRoom, -1000);
    EXPECT_EQ(MicEchoReverbRecord.lReflections, -1219);
    EXPECT_EQ(MicEchoReverbRecord.lReverb, 441);
    EXPECT_FLOAT_EQ(MicEchoReverbRecord.flDecayTime, 2.0f);
    EXPECT_EQ(
        memcmp(&MicEchoReverbRecord, &GlobalReverbPresetTable[1][27], sizeof MicEchoReverbRecord),
        0);
}

}  // namespace voice_processing_node_test
