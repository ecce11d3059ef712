// The reverb parameter objects: presets reaching the engine, environment-size rescaling,
// deferred commits, the listener clamps and buffer ranges (non-finite values included), the
// EAX 1.0 view and the global reverb node's I3DL2 commits.
#include <cmath>
#include <limits>

#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/Eax2Listener.h"
#include "driver/fx/engines/reverb/EaxPresets.h"
#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/tests/ReverbTestSupport.h"

namespace reverb_params_test {

// Non-finite inputs for the setters. NaN fails every ordered comparison, so a range check written
// as "below low or above high" would let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Record flags the engine leaves: room HF, HF decay limit, air absorption, HF reference, flags.
constexpr ULONG kUnconsumed = 0x2 | 0x20 | 0x1000 | 0x2000 | 0x10000;

// Gives each test a listener already attached to an initialised engine, with the defaults applied,
// so a test only has to set, commit and read back.
class ListenerTest : public ReverbFilterTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the listener is built from the context. If Init
        // fails, the assertion leaves early, but TearDown still runs and frees both objects.
        ReverbFilterTest::SetUp();
        listener = new CEax2Listener(context);
        engine = new CFftReverb;
        ASSERT_EQ(engine->Init(44100, 128), 0);
        listener->Attach(engine);
        listener->SetDefaults();
        listener->Apply();
    }
    void TearDown() override {
        // The listener goes first because it is attached to the engine, and both go before the
        // base fixture is torn down.
        delete listener;
        delete engine;
        ReverbFilterTest::TearDown();
    }
    // Runs both stages: CommitDeferredSettings releases the deferred values, and Apply then writes
    // them to the record and the engine. Tests that look between the stages call them separately.
    void Commit() {
        listener->CommitDeferredSettings();
        listener->Apply();
    }

    // Null until SetUp assigns them, so TearDown can delete both even if SetUp stopped before
    // creating one.
    CEax2Listener* listener = nullptr;
    CFftReverb* engine = nullptr;
};

TEST_F(ListenerTest, EveryPresetReachesTheEngine) {
    // Runs past the last row on purpose: 26 to 30 must all select row 25.
    for (ULONG env = 0; env <= 30; ++env) {
        SCOPED_TRACE(env);
        const ReverbRecord& row = kEax2Environments[env < 26 ? env : 25];
        listener->SetEnvironment(env);
        Commit();
        const ReverbRecord& r = listener->Record();
        EXPECT_EQ(r.lRoom, row.lRoom);
        EXPECT_EQ(r.lReverb, row.lReverb);
        EXPECT_FLOAT_EQ(r.flDecayTime, row.flDecayTime);
        EXPECT_FLOAT_EQ(r.flEnvironmentSize, row.flEnvironmentSize);
        // The engine clears the bits it uses, so exactly the ones it does not handle may remain
        // after the commit.
        EXPECT_EQ(listener->RecordFlags(), kUnconsumed);
        // The engine took the row: tail, late input and per-line feedback.
        const double longest =
            row.flDecayHFRatio >= 1 ? row.flDecayTime * row.flDecayHFRatio : row.flDecayTime;
        // The tail follows the slower of the two decays. With an HF ratio of 1 or more the high
        // frequencies ring longer, so the decay time is multiplied by the ratio first.
        EXPECT_EQ(engine->TailBlocks(), ULONG(std::lround(longest * 1.25 * 44100 / 128)));
        // Room and reverb levels add in hundredths of a decibel before conversion to a gain; a sum
        // of -800 gives 10^-0.4 = 0.398.
        EXPECT_NEAR(engine->LineOf(0).fLateInput,
                    std::pow(10.0, (row.lReverb + row.lRoom) / 2000.0), 1e-6);
        EXPECT_LT(engine->LineOf(1).fLateInput, 0.0f);
        for (ULONG i = 0; i < 4; ++i) {
            // The gain per pass is set so that the line falls 60 dB in one decay time. A loop of
            // 4410 samples with a 1 s decay takes 10 passes, hence 10^-0.3 = 0.501 each.
            EXPECT_NEAR(engine->LineOf(i).fFeedback,
                        std::pow(10.0, -3.0 * engine->LoopDelay(i) / 44100 / row.flDecayTime),
                        1e-5);
        }
    }
    // The last value set was 30, so the limited number is what gets stored and read back, not the
    // caller's.
    EXPECT_EQ(listener->GetAllParameters().dwEnvironment, 25u);
    EXPECT_EQ(listener->Mode(), kReverbModeEax2);
}

TEST_F(ListenerTest, EnvironmentSizeRescalesFromTheSnapshot) {
    // 15 is twice the default size of 7.5, so times double (1.49 to 2.98, 0.007 to 0.014) and
    // levels drop by 2000 * log10(2) = 602, taking the reverb from 200 to -402. These values can
    // be read before any commit.
    listener->SetEnvironmentSize(15.0f);
    const EAXLISTENERPROPERTIES& p = listener->GetAllParameters();
    EXPECT_NEAR(p.flDecayTime, 2.98f, 1e-5);
    EXPECT_EQ(p.lReflections, -3204);
    EXPECT_EQ(p.lReverb, -402);
    EXPECT_NEAR(p.flReflectionsDelay, 0.014f, 1e-6);
    EXPECT_NEAR(p.flReverbDelay, 0.022f, 1e-6);
    // From the same snapshot again, not from the rescaled values; a non-number is 7.5.
    listener->SetEnvironmentSize(kNaN);
    EXPECT_NEAR(listener->GetAllParameters().flDecayTime, 1.49f, 1e-5);
    // Setting 15 again must give 2.98 once more; scaling values that were already scaled would
    // make the result depend on the calls before it.
    listener->SetEnvironmentSize(15.0f);
    Commit();
    EXPECT_NEAR(listener->Record().flDecayTime, 2.98f, 1e-5);
    EXPECT_FLOAT_EQ(listener->Record().flEnvironmentSize, 15.0f);
    EXPECT_EQ(listener->CurrentRecord().lReverb, -402) << "the node mirrors the record";
}

TEST_F(ListenerTest, DeferredSettingsWaitForTheCommit) {
    listener->SetDecayTime(3.0f);
    listener->SetReverb(-500);
    // Apply without a commit must leave the record alone, since the two values are still deferred.
    listener->Apply();
    EXPECT_FLOAT_EQ(listener->Record().flDecayTime, 1.49f);
    EXPECT_EQ(listener->Record().lReverb, 200);
    // Taken before the commit so that the longer decay can be seen reaching the engine as a longer
    // tail, not only the record.
    const ULONG tail = engine->TailBlocks();
    listener->CommitDeferredSettings();
    EXPECT_FLOAT_EQ(listener->Record().flDecayTime, 1.49f) << "committed, not yet applied";
    listener->Apply();
    EXPECT_FLOAT_EQ(listener->Record().flDecayTime, 3.0f);
    EXPECT_EQ(listener->Record().lReverb, -500);
    EXPECT_GT(engine->TailBlocks(), tail);
    // While locked the committed bits wait for the first Apply after unlocking.
    listener->SetLocked(TRUE);
    listener->SetDecayTime(5.0f);
    // This runs Apply as well, but the lock holds the record at 3.0. After unlocking, Apply alone
    // is enough; the commit is not repeated.
    Commit();
    EXPECT_FLOAT_EQ(listener->Record().flDecayTime, 3.0f);
    listener->SetLocked(FALSE);
    listener->Apply();
    EXPECT_FLOAT_EQ(listener->Record().flDecayTime, 5.0f);
}

// One listener value set and committed: what the record then holds.
struct ListenerCase {
    const char* name;
    // Lambdas without captures convert to plain function pointers, so the table needs no objects
    // of its own.
    void (*set)(CEax2Listener*);
    // Integer levels are returned as float too; values down to -10000 are represented exactly, so
    // one comparison serves every row.
    float (*read)(const ReverbRecord&);
    float expected;
};

const ListenerCase kListenerCases[] = {
    {"rolloff 12 -> 10", [](CEax2Listener* l) { l->SetRoomRolloffFactor(12.0f); },
     [](const ReverbRecord& r) { return r.flRoomRolloffFactor; }, 10.0f},
    {"rolloff NaN keeps 0", [](CEax2Listener* l) { l->SetRoomRolloffFactor(kNaN); },
     [](const ReverbRecord& r) { return r.flRoomRolloffFactor; }, 0.0f},
    {"decay 0.01 -> 0.1", [](CEax2Listener* l) { l->SetDecayTime(0.01f); },
     [](const ReverbRecord& r) { return r.flDecayTime; }, 0.1f},
    {"decay inf keeps 1.49", [](CEax2Listener* l) { l->SetDecayTime(kInf); },
     [](const ReverbRecord& r) { return r.flDecayTime; }, 1.49f},
    {"decay NaN keeps 1.49", [](CEax2Listener* l) { l->SetDecayTime(kNaN); },
     [](const ReverbRecord& r) { return r.flDecayTime; }, 1.49f},
    {"room 500 -> 0", [](CEax2Listener* l) { l->SetRoom(500); },
     [](const ReverbRecord& r) { return float(r.lRoom); }, 0.0f},
    {"reflections -20000 -> -10000", [](CEax2Listener* l) { l->SetReflections(-20000); },
     [](const ReverbRecord& r) { return float(r.lReflections); }, -10000.0f},
    {"reverb delay 1 -> 0.1", [](CEax2Listener* l) { l->SetReverbDelay(1.0f); },
     [](const ReverbRecord& r) { return r.flReverbDelay; }, 0.1f},
    {"reflections delay -inf keeps 0.007", [](CEax2Listener* l) { l->SetReflectionsDelay(-kInf); },
     [](const ReverbRecord& r) { return r.flReflectionsDelay; }, 0.007f},
    {"size 500 -> 100", [](CEax2Listener* l) { l->SetEnvironmentSize(500.0f); },
     [](const ReverbRecord& r) { return r.flEnvironmentSize; }, 100.0f},
    {"diffusion NaN keeps 1", [](CEax2Listener* l) { l->SetEnvironmentDiffusion(kNaN); },
     [](const ReverbRecord& r) { return r.flEnvironmentDiffusion; }, 1.0f},
    {"air absorption -200 -> -100", [](CEax2Listener* l) { l->SetAirAbsorptionHF(-200.0f); },
     [](const ReverbRecord& r) { return r.flAirAbsorptionHF; }, -100.0f},
    {"HF decay limit at air -100", [](CEax2Listener* l) { l->SetAirAbsorptionHF(-200.0f); },
     [](const ReverbRecord& r) { return r.flDecayHFLimit; }, 20e-10f},
    {"air absorption NaN keeps -5", [](CEax2Listener* l) { l->SetAirAbsorptionHF(kNaN); },
     [](const ReverbRecord& r) { return r.flAirAbsorptionHF; }, -5.0f},
};

TEST_F(ListenerTest, CommitClampsAndKeepsNonNumbersOut) {
    for (const ListenerCase& c : kListenerCases) {
        SCOPED_TRACE(c.name);
        // The listener is shared by all rows, so each starts from committed defaults; otherwise
        // "keeps" rows would see the value left by the row before.
        listener->SetDefaults();
        Commit();
        c.set(listener);
        Commit();
        // The comparison tolerance is relative to the value, so it still means something for the
        // 20e-10 row.
        EXPECT_FLOAT_EQ(c.read(listener->Record()), c.expected);
        EXPECT_TRUE(std::isfinite(listener->CurrentRecord().flDecayTime));
    }
}

// One buffer property set with a value: the answer, and whether it was stored.
struct BufferCase {
    const char* name;
    HRESULT (*set)(CEax2Buffer*);
    HRESULT expected;
};

// Unlike the listener, which clamps, the buffer refuses: 1000 is accepted for the direct level and
// 1001 gets E_INVALIDARG. Non-finite values are refused the same way.
const BufferCase kBufferCases[] = {
    {"direct 1000", [](CEax2Buffer* b) { return b->SetDirect(1000); }, S_OK},
    {"direct 1001", [](CEax2Buffer* b) { return b->SetDirect(1001); }, E_INVALIDARG},
    {"direct HF 1", [](CEax2Buffer* b) { return b->SetDirectHF(1); }, E_INVALIDARG},
    {"room -10001", [](CEax2Buffer* b) { return b->SetRoom(-10001); }, E_INVALIDARG},
    {"rolloff 10", [](CEax2Buffer* b) { return b->SetRoomRolloffFactor(10.0f); }, S_OK},
    {"rolloff NaN", [](CEax2Buffer* b) { return b->SetRoomRolloffFactor(kNaN); }, E_INVALIDARG},
    {"obstruction LF 1.5", [](CEax2Buffer* b) { return b->SetObstructionLFRatio(1.5f); },
     E_INVALIDARG},
    {"occlusion LF inf", [](CEax2Buffer* b) { return b->SetOcclusionLFRatio(kInf); }, E_INVALIDARG},
    {"occlusion room NaN", [](CEax2Buffer* b) { return b->SetOcclusionRoomRatio(kNaN); },
     E_INVALIDARG},
    {"outside HF 0", [](CEax2Buffer* b) { return b->SetOutsideVolumeHF(0); }, S_OK},
    {"air factor -0.1", [](CEax2Buffer* b) { return b->SetAirAbsorptionFactor(-0.1f); },
     E_INVALIDARG},
    {"air factor NaN", [](CEax2Buffer* b) { return b->SetAirAbsorptionFactor(kNaN); },
     E_INVALIDARG},
};

TEST_F(ListenerTest, BufferSettersRefuseOutOfRangeAndNonFinite) {
    for (const BufferCase& c : kBufferCases) {
        SCOPED_TRACE(c.name);
        // A new buffer per row keeps a stored value or pending bit from one row out of the next.
        CEax2Buffer buffer(listener);
        ASSERT_EQ(buffer.SetDefaults(), S_OK);
        // Held as a copy, because the comparison below needs the state from before the setter ran.
        const EAXBUFFERPROPERTIES before = buffer.Pending();
        EXPECT_EQ(c.set(&buffer), c.expected);
        if (c.expected != S_OK) {
            EXPECT_EQ(memcmp(&before, &buffer.Pending(), sizeof(before)), 0);
            // A refused value must not mark anything as pending either, or a later commit would
            // act on a call that failed.
            EXPECT_EQ(buffer.PendingBits(), 0u);
        }
    }
    // All parameters stop at the first bad value; the values before it stay stored.
    CEax2Buffer buffer(listener);
    EAXBUFFERPROPERTIES bad = kEax2BufferDefaults;
    bad.lDirect = -100;
    bad.lDirectHF = -200;
    // The first value out of range. The room HF level after it is valid, yet must stay at 0
    // because checking stops here.
    bad.lRoom = 2000;
    bad.lRoomHF = -300;
    EXPECT_EQ(buffer.SetAllParameters(&bad), E_INVALIDARG);
    EXPECT_EQ(buffer.Pending().lDirect, -100);
    EXPECT_EQ(buffer.Pending().lDirectHF, -200);
    EXPECT_EQ(buffer.Pending().lRoom, 0);
    EXPECT_EQ(buffer.Pending().lRoomHF, 0);
    EXPECT_EQ(buffer.SetAllParameters(nullptr), E_INVALIDARG);
    // Only the buffer declared after the loop still counts; the ones made inside the loop left the
    // listener when they were destroyed.
    EXPECT_EQ(listener->ClientCount(), 1u);
}

TEST_F(ReverbFilterTest, Eax1ViewFollowsTheRecord) {
    CEax1Reverb reverb(context);
    CFftReverb engine;
    ASSERT_EQ(engine.Init(44100, 128), 0);
    reverb.Attach(&engine);
    // The environment replaces the caller's volume: 10^(-760 / 2000).
    const EAX_REVERBPROPERTIES room = {2, 0.9f, 1.0f, 0.5f};
    // Along with the volume, the environment also replaces the caller's decay time: 1.0 is passed
    // and 0.4 is read back.
    ASSERT_EQ(reverb.SetAllParameters(&room), S_OK);
    reverb.Apply();
    EXPECT_NEAR(reverb.GetVolume(), 0.417, 1e-3);
    EXPECT_EQ(reverb.Record().lRoom, -760);
    EXPECT_FLOAT_EQ(reverb.GetDecayTime(), 0.4f);
    EXPECT_EQ(reverb.Eax1Pending(), 0u);
    // Volume to room level and back.
    reverb.SetVolume(0.5f);
    reverb.Apply();
    // 2000 * log10(0.5) = -602.06, stored as the whole number -602.
    EXPECT_EQ(reverb.Record().lRoom, -602);
    reverb.DeriveFromRecord();
    // The rounded level converts back to 0.500035, not 0.5. The tolerance of 1e-6 is tight enough
    // to show that the volume was recomputed from the record and not merely kept.
    EXPECT_NEAR(reverb.GetVolume(), std::pow(10.0, -602 / 2000.0), 1e-6);
    // The logarithm of zero has no finite value, so zero volume has to map to the floor of -10000.
    reverb.SetVolume(0.0f);
    reverb.Apply();
    EXPECT_EQ(reverb.Record().lRoom, -10000);
    // Out of range clamps, a non-number leaves the record.
    reverb.SetDamping(5.0f);
    reverb.SetDecayTime(kNaN);
    reverb.Apply();
    EXPECT_FLOAT_EQ(reverb.Record().flDecayHFRatio, 2.0f);
    EXPECT_FLOAT_EQ(reverb.Record().flDecayTime, 0.4f);
    // An environment past the table takes row 25, and the getter reports 25, not 99.
    reverb.SetEnvironment(99);
    reverb.Apply();
    EXPECT_EQ(reverb.Record().lRoom, kEax1Environments[25].lRoom);
    EXPECT_EQ(reverb.GetEnvironment(), 25u);
}

TEST_F(ReverbFilterTest, GlobalNodeCommitsI3dl2Records) {
    CGlobalReverbNode node(context);
    CFftReverb engine;
    ASSERT_EQ(engine.Init(48000, 139), 0);
    node.Attach(&engine);
    EXPECT_EQ(node.ChannelMode(), kReverbModeGlobal2);

    // Starts from the defaults and spoils chosen fields, so each check below traces back to one
    // assignment.
    I3dl2ListenerRecord r = kI3dl2DefaultListener;
    r.lRoom = -1000;
    r.flRoomRolloffFactor = 12.0f;
    r.flDecayTime = 20.0f;
    r.flDensity = 0.0f;
    r.flReverbDelay = kNaN;
    node.SetParams(&r, FALSE);
    node.Commit();
    EXPECT_FALSE(node.IsPending());
    EXPECT_FLOAT_EQ(node.Record().flRoomRolloffFactor, 10.0f);
    // The size is not set by this test; the commit derives it and limits the result, here 190 to
    // 60 and further down 0 to 1.
    EXPECT_FLOAT_EQ(node.Record().flEnvironmentSize, 60.0f) << "190 clamped";
    // This differs from the EAX listener, where a NaN leaves the value already held.
    EXPECT_FLOAT_EQ(node.Record().flReverbDelay, 0.04f) << "NaN takes the default";
    EXPECT_FLOAT_EQ(node.Record().flEnvironmentDiffusion, 1.0f);
    // The context's copy must hold the values after clamping: the rolloff is 10 there, not the 12
    // passed in.
    EXPECT_EQ(context->GlobalReverbCopy()->lRoom, -1000);
    EXPECT_FLOAT_EQ(context->GlobalReverbCopy()->flRoomRolloffFactor, 10.0f);
    EXPECT_EQ(node.RecordFlags(), kUnconsumed);

    // Current-record commits by dirty bit: density -5 -> 0 leaves the diffusion.
    I3dl2ListenerRecord c = node.CurrentRecord();
    c.flDecayTime = 1.0f;
    c.flDensity = 100.0f;
    node.SetCurrent(&c);
    node.Commit();
    EXPECT_FLOAT_EQ(node.Record().flEnvironmentSize, 1.0f) << "0 clamped";
    c = node.CurrentRecord();
    c.flDensity = -5.0f;
    // Diffusion is a percentage in this record and a fraction in the engine's, so 40 becomes 0.4.
    c.flDiffusion = 40.0f;
    node.SetCurrent(&c);
    node.Commit();
    EXPECT_FLOAT_EQ(node.CurrentRecord().flDensity, 0.0f);
    EXPECT_FLOAT_EQ(node.Record().flEnvironmentDiffusion, 0.4f);
    EXPECT_FLOAT_EQ(node.Record().flEnvironmentSize, 1.0f);

    // Locked: the current record waits, a pending one still commits.
    node.SetParams(&kI3dl2DefaultListener, TRUE);
    // TRUE locks the node, yet the record passed in the same call is pending and is still
    // committed, which brings the room to the default of -10000.
    node.Commit();
    EXPECT_EQ(node.Record().lRoom, -10000);
    c.lRoom = -200;
    node.SetCurrent(&c);
    node.Commit();
    // The -200 set through the current record must not arrive while the lock holds.
    EXPECT_EQ(node.Record().lRoom, -10000);
    node.ResetMode4();
    EXPECT_EQ(node.ChannelMode(), kReverbModeGlobal4);
}

TEST_F(ReverbFilterTest, SendLevels) {
    CGlobalReverbNode node(context);
    node.ResetMode2();
    I3dl2ListenerRecord current = kI3dl2DefaultListener;
    // The rolloff of 1.0 enters the distance cases below, and 4000 is an HF reference that the
    // last check of each can recognise. No Commit follows, so the sends must see both without one.
    current.flRoomRolloffFactor = 1.0f;
    current.flHFReference = 4000.0f;
    node.SetCurrent(&current);

    // EAX 1.0 mix, automatic and fixed.
    struct MixCase {
        // A mix of -1 means automatic, where distance sets the room level: 4 gives -1000 *
        // log10(4) = -602, and 0.5, nearer than 1, gives no boost. A fixed mix ignores that: 0.75
        // gives a room level of 2000 * log10(0.75) = -250, and a direct level matching sqrt(0.25),
        // which is -602. A zero gain on either side becomes -10000.
        float mix, distance;
        LONG direct, room;
    } mixCases[] = {{-1.0f, 4.0f, 0, -602},
                    {-1.0f, 0.5f, 0, 0},
                    {0.75f, 0.0f, -602, -250},
                    {0.0f, 0.0f, 0, -10000},
                    {1.0f, 0.0f, -10000, 0}};
    for (const MixCase& m : mixCases) {
        SCOPED_TRACE(m.mix);
        CEax2Buffer send(&node);
        ASSERT_EQ(send.SetMix(m.mix), S_OK);
        // SetDistance answers 1 when it takes the value and 0 when it refuses, unlike the setters
        // that return an HRESULT.
        ASSERT_EQ(send.SetDistance(m.distance), 1u);
        send.UpdateLevels();
        EXPECT_EQ(send.m_lDirect, m.direct);
        EXPECT_EQ(send.m_lRoom, m.room);
    }

    // EAX 2.0 occlusion.
    CEax2Buffer eax2(&node);
    ASSERT_EQ(eax2.SetDefaults(), S_OK);
    // The flags are cleared so that the expected levels come from the occlusion with no flag set.
    ASSERT_EQ(eax2.SetFlags(0), S_OK);
    ASSERT_EQ(eax2.SetOcclusion(-1000), S_OK);
    // The setters only store pending values; the commit has to come before UpdateLevels for the
    // occlusion to count.
    eax2.Commit();
    eax2.UpdateLevels();
    // The -1000 is split a quarter to the overall level and three quarters to the HF level, so the
    // high frequencies lose the full 1000. The room path has the same split of a larger total,
    // -1500: -375 and -1125.
    EXPECT_EQ(eax2.m_lDirect, -250);
    EXPECT_EQ(eax2.m_lDirectHF, -750);
    EXPECT_EQ(eax2.m_lRoom, -375);
    EXPECT_EQ(eax2.m_lRoomHF, -1125);

    // Global modes: the node's form, with the distance rolloff of listener and source.
    struct GlobalCase {
        // The room level is the occlusion's -250 less rolloff * 2000 * log10(distance), with the
        // listener's factor at 1.0. Distance 10 with rolloff 0.5 loses 1000 and gives -1250;
        // distance 100 with rolloff 2 loses 8000 and gives -8250. Nearer than 1 nothing is lost,
        // so 0.5 stays at -250.
        float distance, rolloff;
        LONG room;
    } globalCases[] = {
        {0.5f, 1.0f, -250}, {10.0f, 1.0f, -2250}, {10.0f, 0.5f, -1250}, {100.0f, 2.0f, -8250}};
    for (const GlobalCase& g : globalCases) {
        SCOPED_TRACE(g.distance);
        CEax2Buffer send(&node);
        I3dl2SourceRecord source = kI3dl2DefaultSource;
        source.lOcclusion = -1000;
        source.flRoomRolloffFactor = g.rolloff;
        ASSERT_EQ(CGlobalReverbNode::SetSourceParams(&send, &source), S_OK);
        // Set by hand, since it is the mode that makes UpdateLevels use the global form with
        // distance rolloff in place of the EAX ones tested above.
        send.m_nMode = kReverbModeGlobal2;
        ASSERT_EQ(send.SetDistance(g.distance), 1u);
        send.UpdateLevels();
        EXPECT_EQ(send.m_lDirect, -250);
        EXPECT_EQ(send.m_lRoom, g.room);
        EXPECT_EQ(send.m_lRoomHF, -750);
        EXPECT_FLOAT_EQ(send.m_fHFReference, 4000.0f);
    }

    // Source fields are checked in order; the first eight stay stored.
    CEax2Buffer send(&node);
    // Only the ninth value, the occlusion LF ratio of 1.5, is out of range; the eight before it
    // are valid.
    I3dl2SourceRecord source = {-100, -200, -300, -400, 1.0f, -500, 0.5f, -600, 1.5f};
    EXPECT_EQ(CGlobalReverbNode::SetSourceParams(&send, &source), E_INVALIDARG);
    // Source values land in the committed set directly, with no Commit call in between.
    EXPECT_EQ(send.Committed().lOcclusion, -600);
    // This send never received defaults, so the refused ratio still reads as the 0 it was
    // constructed with.
    EXPECT_FLOAT_EQ(send.Committed().flOcclusionLFRatio, 0.0f);
    source.flOcclusionLFRatio = kNaN;
    EXPECT_EQ(CGlobalReverbNode::SetSourceParams(&send, &source), E_INVALIDARG);
    // A negative distance and a NaN are both refused with 0, and a NaN mix with an error code, so
    // none of them can reach the logarithms in the level calculation.
    EXPECT_EQ(send.SetDistance(-1.0f), 0u);
    EXPECT_EQ(send.SetDistance(kNaN), 0u);
    EXPECT_EQ(send.SetMix(kNaN), E_INVALIDARG);
}

}  // namespace reverb_params_test
