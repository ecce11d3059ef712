// The effect-settings property set of a wave filter: the nodes a feature record builds, the
// dispatch of the set's ids, the nodes' persistence in the device's registry and their SET and
// GET rules, and the device format and environment ids.
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/GlobalReverbPresetTable.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace {

using namespace wave_fixtures;
using EffectSettingsRegistry = miniport_rig::MiniportComputer;
// Short names for the two verbs, which are also joined as the access flags of each request's
// property item.
constexpr ULONG kGet = KSPROPERTY_TYPE_GET, kSet = KSPROPERTY_TYPE_SET;
// Nodes() probes just these twelve ids, so a node with a new id goes unseen until it is added
// here. The power-failure test counts on the same twelve.
constexpr LONG kAllNodeIds[] = {5, 6, 7, 8, 10, 13, 14, 15, 16, 17, 3000, 0x8BB9};

// A feature record from its word 0, word 4 and byte 24.
void SetRecord(CWaveRig& rig, ULONG word0, ULONG word4 = 0, UCHAR byte24 = 0) {
    // Init builds the nodes from this record, so a test has to fill it before it calls RunInit.
    UCHAR* r = rig.Adapter()->FeatureRecord;
    // The whole record is cleared first, so a feature the caller does not name is absent.
    memset(r, 0, 32);
    memcpy(r, &word0, 4);
    // Word 4 counts in 32-bit words, so it starts at byte 4 * 4 = 16 and ends before byte 24.
    memcpy(r + 16, &word4, 4);
    r[24] = byte24;
}

// Every node this code builds: word 0 bits 0, 2, 3, 4, 5, 13, 14, 18; word 4 bits 2, 3, 6;
// byte 24 bits 0 and 2.
void SetEveryNode(CWaveRig& rig) {
    // 0x4603D is 0x40000 (bit 18) + 0x6000 (bits 13 and 14) + 0x3D (bits 0, 2, 3, 4 and 5).
    SetRecord(rig, 0x4603D, 0x4C, 5);
}

// Gives the ids FindNode knows as a set, so a comparison does not depend on the order in which the
// nodes were built.
std::set<LONG> Nodes(CWaveRig& rig) {
    std::set<LONG> ids;
    for (LONG id : kAllNodeIds)
        if (rig.Miniport()->FindNode(id))
            ids.insert(id);
    return ids;
}

// One effect-settings request as PortCls builds it.
struct SEffectRequest {
    // The request below points at this item and at the bytes of `value`. A copied or moved
    // SEffectRequest would still point into the old object, so build it where it is used and do
    // not grow `value` before Run().
    PCPROPERTY_ITEM item;
    PCPROPERTY_REQUEST r = {};
    std::vector<UCHAR> value;

    // The item offers both verbs whatever `verb` is, so a refusal seen by a test comes from the
    // handler. `set` is a parameter only so that a test can send a foreign property set.
    SEffectRequest(CWaveRig& rig, ULONG id, ULONG verb, std::vector<UCHAR> bytes,
                   const GUID* set = &KSPROPSETID_EffectSettings)
        : item{set, id, kGet | kSet, PropertyHandler_EffectSettings}, value(std::move(bytes)) {
        r.MajorTarget = rig.MajorTarget();
        r.PropertyItem = &item;
        r.Verb = verb;
        // Goes in as the length offered and comes out as the length the handler reports, which
        // Get() uses to trim its answer.
        r.ValueSize = ULONG(value.size());
        // data() of an empty vector may or may not be null; the explicit null makes each
        // zero-length request the same.
        r.Value = value.empty() ? nullptr : value.data();
    }
    // Calls the handler directly, so no port driver stands between a test and the status it sees.
    NTSTATUS Run() { return PropertyHandler_EffectSettings(&r); }
};

// Lays the arguments out as 32-bit little-endian words. A signed value has to be cast by the
// caller or fit the cast here: LONG(-600) becomes 0xFFFFFDA8 and is stored as A8 FD FF FF.
template <class... T>
std::vector<UCHAR> Words(T... words) {
    std::vector<UCHAR> bytes;
    for (auto w : {ULONG(words)...}) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(UCHAR(w >> (8 * i)));
    }
    return bytes;
}

// Copies the raw bits of the floats, so the result can be appended to Words() for records that mix
// integers and floats.
std::vector<UCHAR> Floats(std::initializer_list<float> values) {
    std::vector<UCHAR> bytes(values.size() * 4);
    memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// The bytes are taken by value, so whatever the handler writes into its buffer does not reach the
// caller's copy.
NTSTATUS Set(CWaveRig& rig, ULONG id, std::vector<UCHAR> bytes) {
    SEffectRequest s(rig, id, kSet, std::move(bytes));
    return s.Run();
}

// A GET of `size` bytes; the returned bytes (empty on failure).
std::vector<UCHAR> Get(CWaveRig& rig, ULONG id, ULONG size, NTSTATUS* status = nullptr,
                       std::vector<UCHAR> in = {}) {
    // One buffer serves as input and output. Missing bytes are filled with zeros, which matters
    // for node 16, where the GET reads the item number from the buffer; an `in` longer than `size`
    // is cut.
    in.resize(size);
    SEffectRequest g(rig, id, kGet, in);
    const NTSTATUS s = g.Run();
    if (status)
        *status = s;
    // Trimmed to the length the handler reported, so a test that checks size() checks that length
    // too.
    g.value.resize(g.r.ValueSize);
    return NT_SUCCESS(s) ? g.value : std::vector<UCHAR>{};
}

// A buffer too short for the read gives 0, and so does a failed GET. Where 0 is the expected
// value, the size or the status needs its own check. memcpy keeps the read valid at any alignment.
LONG LongAt(const std::vector<UCHAR>& bytes, size_t at) {
    LONG v = 0;
    if (bytes.size() >= at + 4)
        memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Reads the device's registry directly, past the filter, to show what was really written. A failed
// read gives an empty vector, which cannot equal a non-empty expectation.
std::vector<UCHAR> Stored(PDEVICE_OBJECT device, PCWSTR name, LONG index, ULONG size) {
    std::vector<UCHAR> buffer(size);
    if (!NT_SUCCESS(
            RegistryIndexedValueAccess(device, RegistryRead, buffer.data(), size, name, index)))
        return {};
    return buffer;
}

// Each row starts a filter from one record, compares the nodes found, then checks that the ids
// left out refuse both verbs.
TEST(EffectSettingNodes, TheFeatureRecordChoosesTheNodes) {
    // Nodes 10 and 17 come as a pair from bit 5 or bit 6. Node 3000 needs bits 0 and 2 of byte 24
    // together: 1 and 4 give nothing, 5 gives the node. 0x3C0000 is bits 18 to 21, which all lead
    // to the one node 0x8BB9.
    const struct {
        ULONG word0, word4;
        UCHAR byte24;
        std::set<LONG> nodes;
    } cases[] = {
        {0, 0, 0, {}},
        {1u << 0, 0, 0, {6}},
        {1u << 2, 0, 0, {5}},
        {1u << 3, 0, 0, {7}},
        {1u << 4, 0, 0, {8}},
        {1u << 5, 0, 0, {10, 17}},
        {1u << 6, 0, 0, {10, 17}},
        {(1u << 5) | (1u << 6), 0, 0, {10, 17}},
        {0, 1u << 2, 0, {13}},
        {0, 1u << 3, 0, {14}},
        {0, 1u << 6, 0, {15}},
        {0, 0, 1, {}},
        {0, 0, 4, {}},
        {0, 0, 5, {3000}},
        {1u << 18, 0, 0, {0x8BB9}},
        {1u << 21, 0, 0, {0x8BB9}},
        {0x3C0000, 0, 0, {0x8BB9}},
        {1u << 13, 0, 0, {16}},
        {1u << 14, 0, 0, {16}},
        {0x4603D, 0x4C, 5, {5, 6, 7, 8, 10, 13, 14, 15, 16, 17, 3000, 0x8BB9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.word0 << " " << c.word4 << " " << int(c.byte24));
        // A new filter for each row, so no node is left over from the row before.
        CWaveRig rig(HeadphoneOut(), nullptr, false);
        SetRecord(rig, c.word0, c.word4, c.byte24);
        ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
        EXPECT_EQ(Nodes(rig), c.nodes);
        for (LONG id : kAllNodeIds) {
            if (c.nodes.count(id))
                continue;
            NTSTATUS status = STATUS_SUCCESS;
            // 40 bytes is no shorter than the node records used in these tests, so the refusal is
            // due to the missing node and not to the length.
            Get(rig, ULONG(id), 40, &status);
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << id;
            EXPECT_EQ(Set(rig, ULONG(id), std::vector<UCHAR>(40)), STATUS_INVALID_PARAMETER);
        }
    }
}

// A record with every bit set still gives a capture filter no nodes. On a render filter Init
// passes over a power failure of the feature read, but not over another error.
TEST(EffectSettingNodes, ACaptureFilterBuildsNoneAndAPowerFailureStillBuilds) {
    {
        CWaveRig rig(MicrophoneIn(), nullptr, false);
        SetEveryNode(rig);
        ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
        EXPECT_TRUE(Nodes(rig).empty());
    }
    {
        CWaveRig rig(HeadphoneOut(), nullptr, false);
        SetEveryNode(rig);
        rig.Adapter()->FeatureStatus = STATUS_DEVICE_POWER_FAILURE;
        ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
        EXPECT_EQ(Nodes(rig).size(), 12u);
        // Called directly, the builder still returns the power failure, so the success above is
        // Init's decision. A change to the builder's status would change what Init has to let
        // through.
        EXPECT_EQ(BuildEffectSettingNodes(rig.Miniport()), STATUS_DEVICE_POWER_FAILURE);
    }
    {
        CWaveRig rig(HeadphoneOut(), nullptr, false);
        SetEveryNode(rig);
        rig.Adapter()->FeatureStatus = STATUS_IO_DEVICE_ERROR;
        // An I/O error from the same read has to come out of Init unchanged.
        EXPECT_EQ(rig.RunInit(), STATUS_IO_DEVICE_ERROR);
    }
}

// Fails the allocations of each tag one at a time. `skip` is the number let through first, so a
// tag with three allocations fails at 0, 1 and 2, and at 3 nothing is injected and Init must
// succeed.
TEST(EffectSettingNodes, AFailedNodeAllocationFailsInitAndLeavesNoNode) {
    for (ULONG tag : {HX_TAG("Livi"), HX_TAG("SURR"), HX_TAG("ASon"), HX_TAG("SING")}) {
        // Ten is the limit of the walk: a tag with ten or more allocations would end the loop
        // before the success case is reached.
        for (ULONG skip = 0; skip < 10; ++skip) {
            CWaveRig rig(HeadphoneOut(), nullptr, false);
            SetEveryNode(rig);
            // Counted after the rig is built and before Init, so the comparison below covers only
            // what Init itself allocates.
            const size_t before = HxPoolBlocksByTag(tag);
            HxPoolFailTag(tag, skip, 1);
            const NTSTATUS status = rig.RunInit();
            // Read before the injection is switched off, and switched off before any check, so
            // that the rig's destructor and the next round run with normal allocation.
            const size_t injected = HxPoolFailuresInjected();
            HxPoolFailNone();
            if (injected == 0) {
                EXPECT_EQ(status, STATUS_SUCCESS);
                break;
            }
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << HxTagText(tag) << " " << skip;
            // The rig is still alive here, so a match means that the failing Init freed its nodes
            // itself and did not leave them to the destructor.
            EXPECT_EQ(HxPoolBlocksByTag(tag), before);
        }
    }
}

// All nodes are built, so each refusal comes from the property set, the length, the id or the
// missing arming and not from a missing feature.
TEST(EffectSettingsDispatch, RefusalsOfTheFixedIdsAndOfMissingNodes) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    SetEveryNode(rig);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    {
        // Id 5 exists and 8 bytes is its right length; only the property set is wrong, and that
        // has a status of its own.
        SEffectRequest wrong(rig, 5, kGet, std::vector<UCHAR>(8), &KSPROPSETID_Audio);
        EXPECT_EQ(wrong.Run(), STATUS_INVALID_DEVICE_REQUEST);
    }
    // For the fixed ids each size is one byte below what is needed: 31 of 32, 39 of 40, 7 of 8 and
    // 2 of 3. Id 1 answers a short buffer with a different status from the others.
    const struct {
        ULONG id, verb, size;
        NTSTATUS expected;
    } cases[] = {
        {1, kGet, 31, STATUS_INVALID_DEVICE_REQUEST},
        {2, kGet, 39, STATUS_INVALID_PARAMETER},
        {2, kSet, 39, STATUS_INVALID_PARAMETER},
        {3, kSet, 39, STATUS_INVALID_PARAMETER},
        {4, kGet, 7, STATUS_INVALID_PARAMETER},
        {4, kSet, 7, STATUS_INVALID_PARAMETER},
        {11, kGet, 2, STATUS_INVALID_PARAMETER},
        {11, kSet, 2, STATUS_INVALID_PARAMETER},
        {9, kGet, 8, STATUS_INVALID_PARAMETER},  // the capture side's node
        {12, kGet, 8, STATUS_INVALID_PARAMETER},
        {5, kGet, 8, STATUS_UNSUCCESSFUL},  // not armed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.verb << " " << c.size);
        SEffectRequest q(rig, c.id, c.verb, std::vector<UCHAR>(c.size));
        EXPECT_EQ(q.Run(), c.expected);
        // A refused GET reports no bytes. Ids 1, 2 and 11 are left out, so the test fixes no
        // returned length for them.
        if (c.verb == kGet && c.id != 1 && c.id != 2 && c.id != 11) {
            EXPECT_EQ(q.r.ValueSize, 0u);
        }
    }
    // Id 1 serves the stream's feature record.
    const std::vector<UCHAR> record = Get(rig, 1, 32);
    ASSERT_EQ(record.size(), 32u);
    EXPECT_EQ(memcmp(record.data(), rig.Adapter()->FeatureRecord, 32), 0);
}

TEST(EffectSettingsDispatch, TheEnhancementNodeAnswersOnlyItsEffectIds) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    SetEveryNode(rig);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    // A value shaped as the node's own request record, its pointer to the caller's memory: by
    // the node's id it is refused both ways and nothing is read or written through it.
    LONG record[4] = {1, 7, 0, 0};
    // The effect id is one that the node serves, so only the route by the node's own id is left to
    // cause the refusal.
    const EffectSettingRequest forged = {kEffectIdVoiceClarity, record};
    std::vector<UCHAR> bytes(sizeof forged);
    memcpy(bytes.data(), &forged, sizeof forged);
    for (ULONG verb : {kGet, kSet}) {
        // The node's id is sent as a property id; callers reach its records by the effect ids
        // instead.
        SEffectRequest q(rig, ULONG(kNodeEnhancement), verb, bytes);
        EXPECT_EQ(q.Run(), STATUS_INVALID_PARAMETER) << verb;
        if (verb == kGet) {
            EXPECT_EQ(q.r.ValueSize, 0u);
        }
    }
    // The words start as 1 and 7, so clearing the record through the pointer would show here.
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 7);
}

TEST(EffectSettingNodes, SetAndGetRulesOfTheValueNodes) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    SetEveryNode(rig);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);

    // Equaliser: an arming SET answers one GET.
    EXPECT_EQ(Set(rig, 5, Words(3, LONG(-600))), STATUS_SUCCESS);
    // The top bit turns a SET into an arming one: 0x80000003 stores nothing and selects item 3 for
    // the next GET, which then answers the -600 stored just before.
    EXPECT_EQ(Set(rig, 5, Words(0x80000003u, 0)), STATUS_SUCCESS);
    std::vector<UCHAR> eq = Get(rig, 5, 8);
    EXPECT_EQ(LongAt(eq, 0), 3);
    EXPECT_EQ(LongAt(eq, 4), -600);
    NTSTATUS status = STATUS_SUCCESS;
    // The arm was used up by the GET above, so this second GET has no item to answer.
    Get(rig, 5, 8, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    // Item 11 is refused, while the registry test uses item 10 with success. The next line sends 4
    // of the 8 bytes and gets the same status.
    EXPECT_EQ(Set(rig, 5, Words(11, 0)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Set(rig, 5, Words(3)), STATUS_UNSUCCESSFUL);

    // GX starts from its defaults.
    const std::vector<UCHAR> gx = Get(rig, 3000, 24);
    // Stops the test before the memcpy below could read from an empty vector.
    ASSERT_EQ(gx.size(), 24u);
    float factor = 0;
    memcpy(&factor, gx.data(), 4);
    EXPECT_EQ(factor, 1.0f);
    // Words 3 and 4 of the record, at bytes 12 and 16, are integers, while word 0 is a float.
    EXPECT_EQ(LongAt(gx, 12), 2000);
    EXPECT_EQ(LongAt(gx, 16), 60);

    // Dolby Headphone answers zeros before its first SET.
    EXPECT_EQ(Get(rig, 13, 8), std::vector<UCHAR>(8, 0));
    // Switched off and on again in the room it already has, it reads back as on.
    EXPECT_EQ(Set(rig, 13, Words(1, 2)), STATUS_SUCCESS);
    EXPECT_EQ(Set(rig, 13, Words(0, 2)), STATUS_SUCCESS);
    EXPECT_EQ(Set(rig, 13, Words(1, 2)), STATUS_SUCCESS);
    EXPECT_EQ(Get(rig, 13, 8), Words(1, 2));

    // SFX extended: a 24-byte SET keeps the switches and the level.
    std::vector<UCHAR> whole = Words(1, 1, 2, 2, 3, 2, 1, 1);
    const std::vector<UCHAR> level = Floats({3.0f});
    whole.insert(whole.end(), level.begin(), level.end());
    ASSERT_EQ(Set(rig, 17, whole), STATUS_SUCCESS);
    // 24 bytes replace words 0 to 5 only. So word 1 (byte 4) turns from 1 to 0 and word 4 (byte
    // 16) from 3 to 4, while word 6 (byte 24) keeps its 1 and the float at byte 32 its 3.0.
    EXPECT_EQ(Set(rig, 17, Words(1, 0, 1, 1, 4, 0)), STATUS_SUCCESS);
    std::vector<UCHAR> back = Get(rig, 17, 36);
    ASSERT_EQ(back.size(), 36u);
    EXPECT_EQ(LongAt(back, 4), 0);
    EXPECT_EQ(LongAt(back, 16), 4);
    EXPECT_EQ(LongAt(back, 24), 1);
    EXPECT_EQ(memcmp(back.data() + 32, level.data(), 4), 0);
    // A headphone room of 3 is refused and nothing changes.
    EXPECT_LT(Set(rig, 17, Words(1, 1, 2, 3, 4, 0)), 0);
    // Comparing the whole record shows that the valid fields of the refused SET were not stored
    // either.
    EXPECT_EQ(Get(rig, 17, 36), back);
    // 12 bytes is neither the short form of 24 nor the full 36.
    EXPECT_EQ(Set(rig, 17, Words(1, 0, 1)), STATUS_UNSUCCESSFUL);

    // Smart volume, Pro Logic IIx and Neo give back what they took.
    EXPECT_EQ(Set(rig, 8, Words(1)), STATUS_SUCCESS);
    EXPECT_EQ(LongAt(Get(rig, 8, 4), 0), 1);
    // Node 14 has had no SET in this test, so these five words are its starting values.
    EXPECT_EQ(Get(rig, 14, 20), Words(0, 2, 7, 3, 0));
}

TEST(EffectSettingNodes, TheEnhancementRecordsGoThroughTheirIds) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    // Bit 19 alone is enough for all four records to answer.
    SetRecord(rig, 1u << 19);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    const struct {
        ULONG id, bytes;
        std::vector<UCHAR> defaults;
    } cases[] = {
        {3001, 12, Words(0, 7, 0)},
        {3002, 16, Words(0, 1, 5, 200)},
        {3003, 12, Words(0, 0, 70)},
        {3004, 8, Words(0, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Read before any SET, so these are the starting values of each record.
        EXPECT_EQ(Get(rig, c.id, c.bytes), c.defaults);
        NTSTATUS status = STATUS_SUCCESS;
        // One byte less than the record is refused, here for the GET and at the end of the loop
        // for the SET.
        Get(rig, c.id, c.bytes - 1, &status);
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
        // The first word becomes 1 and the rest 0, which differs from every row's defaults: {0, 7,
        // 0} turns into {1, 0, 0}. An ignored SET would therefore be noticed.
        std::vector<UCHAR> value(c.bytes, 0);
        value[0] = 1;
        EXPECT_EQ(Set(rig, c.id, value), STATUS_SUCCESS);
        EXPECT_EQ(Get(rig, c.id, c.bytes), value);
        EXPECT_EQ(Set(rig, c.id, std::vector<UCHAR>(c.bytes - 1)), STATUS_UNSUCCESSFUL);
    }
}

// An arming SET, then the GET it answers.
std::vector<UCHAR> ArmedGet(CWaveRig& rig, ULONG id, ULONG item, ULONG sub,
                            NTSTATUS* status = nullptr) {
    // The arming SET has the full 20 bytes: item, sub-index and three unused words. Item 8 goes
    // out as 0x80000008. A failed arm is reported, but the GET still runs.
    EXPECT_EQ(Set(rig, id, Words(item | 0x80000000u, sub, 0, 0, 0)), STATUS_SUCCESS);
    return Get(rig, id, 20, status);
}

// Like LongAt(), it gives 0 when the buffer is too short, so an expected 0.0f alone does not prove
// that the GET succeeded.
float FloatAt(const std::vector<UCHAR>& bytes, size_t at) {
    float v = 0;
    if (bytes.size() >= at + 4)
        memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(EffectSettingNodes, SpeakerPositionAndSetupItems) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    // 0x9 is bits 0 and 3, which build nodes 6 and 7 and nothing else.
    SetRecord(rig, 0x9);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    NTSTATUS status = STATUS_SUCCESS;
    // Without an arming SET a GET fails; one arm answers one GET.
    for (ULONG id : {6u, 7u}) {
        Get(rig, id, 20, &status);
        EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << id;
    }
    // The answer keeps item and sub-index in its first 8 bytes, so the payload starts at byte 8.
    EXPECT_EQ(LongAt(ArmedGet(rig, 6, 8, 5), 8), 8);
    Get(rig, 6, 20, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    std::vector<UCHAR> speaker = ArmedGet(rig, 6, 4, 0);
    EXPECT_EQ(FloatAt(speaker, 8), -0.7180703f);
    EXPECT_EQ(FloatAt(speaker, 12), 0.5f);
    // The head moves; the room positions answered stay.
    std::vector<UCHAR> head = Words(9, 0);
    const std::vector<UCHAR> xyz = Floats({0.1f, 0.0f, 0.0f});
    head.insert(head.end(), xyz.begin(), xyz.end());
    EXPECT_EQ(Set(rig, 6, head), STATUS_UNSUCCESSFUL);  // no registry: the write fails
    // The node takes the new value before the registry write fails, so 0.1 is read back although
    // the SET reported an error. A failed status does not always mean that nothing changed.
    EXPECT_EQ(FloatAt(ArmedGet(rig, 6, 9, 0), 8), 0.1f);
    EXPECT_EQ(FloatAt(ArmedGet(rig, 6, 4, 0), 8), -0.7180703f);
    std::vector<UCHAR> distance = Words(8, 4);
    const std::vector<UCHAR> tiny = Floats({0.0f, 0.0f, 0.0f});
    distance.insert(distance.end(), tiny.begin(), tiny.end());
    // A distance of zero is refused before it is stored.
    EXPECT_LT(Set(rig, 6, distance), 0);
    // Compared as raw bits and so exactly: the node still holds its own distance and not the zero
    // just sent.
    EXPECT_EQ(LongAt(ArmedGet(rig, 6, 8, 4), 8), LONG(0x3EDB6DB6));

    // Node 7: delays by group, sizes by item, the bass group's three steps.
    EXPECT_EQ(Set(rig, 7, Words(5, 1, 20, 0, 0)), STATUS_SUCCESS);
    EXPECT_EQ(LongAt(ArmedGet(rig, 7, 2, 1), 8), 5);
    EXPECT_EQ(LongAt(ArmedGet(rig, 7, 4, 1), 8), 20);
    EXPECT_EQ(LongAt(ArmedGet(rig, 7, 6, 1), 8), 15);
    // These three carry the value 1, which item 4 accepts below, so they are refused for their
    // item and sub-index and not for the value.
    EXPECT_EQ(Set(rig, 7, Words(3, 0, 1, 0, 0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(rig, 7, Words(0, 1, 1, 0, 0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(rig, 7, Words(0, 2, 1, 0, 0)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Set(rig, 7, Words(4, 0, 1, 0, 0)), STATUS_SUCCESS);
    EXPECT_EQ(LongAt(ArmedGet(rig, 7, 4, 0), 8), 1);
    EXPECT_EQ(LongAt(ArmedGet(rig, 7, 5, 0), 8), 0);
    // Four words and a float fill the 20 bytes; the three fields are applied one after the other.
    std::vector<UCHAR> bass = Words(8, 0, 1, 80);
    const std::vector<UCHAR> loud = Floats({20.0f});
    bass.insert(bass.end(), loud.begin(), loud.end());
    EXPECT_LT(Set(rig, 7, bass), 0);  // the gain is refused and that is the answer
    // The refused gain does not undo the steps before it: 1 and 80 are stored and the gain stays
    // 0.0. Node 17 differs, since a refusal there changes nothing.
    const std::vector<UCHAR> group = ArmedGet(rig, 7, 8, 0);
    EXPECT_EQ(LongAt(group, 8), 1);
    EXPECT_EQ(LongAt(group, 12), 80);
    EXPECT_EQ(FloatAt(group, 16), 0.0f);
    EXPECT_EQ(Set(rig, 7, Words(8, 0, 1, 80)), STATUS_UNSUCCESSFUL);  // 16 bytes
}

TEST(EffectSettingNodes, KaraokeItemsFollowTheCapabilities) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    // Node 16 is built from bit 13 or bit 14, but which of its items can be set depends on which
    // of the two is present.
    SetRecord(rig, 1u << 14);  // vocal fading only
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    const struct {
        ULONG item;
        LONG value;
        NTSTATUS set;
    } cases[] = {
        {0, 1, STATUS_SUCCESS}, {1, 1, STATUS_INVALID_PARAMETER}, {2, 3, STATUS_INVALID_PARAMETER},
        {3, 1, STATUS_SUCCESS}, {4, 70, STATUS_SUCCESS},          {5, 1, STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(Set(rig, 16, Words(c.item, c.value)), c.set);
    }
    // The item comes from the buffer; an arming SET is used once.
    EXPECT_EQ(Get(rig, 16, 8, nullptr, Words(4, 0)), Words(4, 70));
    // Item 2 can be read although its SET was refused, and it still holds 0 and not the 3 that was
    // sent.
    EXPECT_EQ(Get(rig, 16, 8, nullptr, Words(2, 0)), Words(2, 0));
    EXPECT_EQ(Set(rig, 16, Words(0x80000000u, 0)), STATUS_SUCCESS);
    // The armed item 0 wins over the 4 in the buffer, so the answer is {0, 1}. The arm is then
    // gone, and the next GET follows its buffer again.
    EXPECT_EQ(Get(rig, 16, 8, nullptr, Words(4, 0)), Words(0, 1));
    EXPECT_EQ(Get(rig, 16, 8, nullptr, Words(3, 0)), Words(3, 1));
    NTSTATUS status = STATUS_SUCCESS;
    // Unlike item 2, item 5 is refused for GET as well as for SET.
    Get(rig, 16, 8, &status, Words(5, 0));
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

TEST(WaveEffectSettings, ChannelMapOfTheEnvironmentBytes) {
    // Byte 1 swaps map entries 2 and 3, so 4, 5 becomes 5, 4. Byte 2 moves the pair 2, 3 ahead of
    // 6, 7. The last row has both changes at once, which shows that they are independent. Byte 0
    // is 0 in all rows.
    const struct {
        UCHAR env[3];
        LONG map[8];
    } cases[] = {
        {{0, 0, 0}, {0, 1, 4, 5, 6, 7, 2, 3}},
        {{0, 1, 0}, {0, 1, 5, 4, 6, 7, 2, 3}},
        {{0, 0, 1}, {0, 1, 4, 5, 2, 3, 6, 7}},
        {{0, 1, 1}, {0, 1, 5, 4, 2, 3, 6, 7}},
    };
    for (const auto& c : cases) {
        LONG map[8] = {};
        CKernelLibWaveCyclic::BuildChannelMapOf(c.env, map);
        EXPECT_EQ(memcmp(map, c.map, sizeof map), 0) << int(c.env[1]) << int(c.env[2]);
    }
}

TEST_F(EffectSettingsRegistry, ValuesPersistUnderTheirIndexedNames) {
    const ULONG port = rig.Plug("uac1-generic");
    PDEVICE_OBJECT device = miniport_rig::CRig::Fdo(port);
    ASSERT_NE(device, nullptr);
    // The filter stores its values under this index, so direct registry access has to use the same
    // one; a type of 3 would give 768.
    const LONG index = LONG(HeadphoneOut().Type * 256);
    {
        // A 36-byte record of the extended node is longer than node 10's: node 10 starts
        // from its defaults, and its SET keeps the record's tail.
        std::vector<UCHAR> stored = Words(1, 1, 2, 2, 3, 2, 1, 1, 0);
        ASSERT_EQ(RegistryIndexedValueAccess(device, RegistryWrite, stored.data(), 36, u"SfxEffect",
                                             index),
                  STATUS_SUCCESS);
        CWaveRig rig1(HeadphoneOut(), device, false);
        SetEveryNode(rig1);
        ASSERT_EQ(rig1.RunInit(), STATUS_SUCCESS);
        // The 36 stored bytes are refused as a whole, so none of the words 1, 1, 2, 2 appear here.
        EXPECT_EQ(Get(rig1, 10, 16), Words(0, 0, 1, 1));
        EXPECT_EQ(Get(rig1, 17, 36), stored);
        EXPECT_EQ(Set(rig1, 10, Words(1, 1, 1, 1)), STATUS_SUCCESS);
        // The 16-byte SET replaces words 0 to 3 of the shared value, and words 4 to 8 (3, 2, 1, 1,
        // 0) stay. Writing only 16 bytes would cut off the tail that node 17 needs.
        std::vector<UCHAR> expected = Words(1, 1, 1, 1, 3, 2, 1, 1, 0);
        EXPECT_EQ(Stored(device, u"SfxEffect", index, 36), expected);

        // Item 10 of the equaliser is stored as a single byte under a name of its own.
        EXPECT_EQ(Set(rig1, 5, Words(10, 1)), STATUS_SUCCESS);
        EXPECT_EQ(Stored(device, u"EqEnable", index, 1), std::vector<UCHAR>{1});
        EXPECT_EQ(Set(rig1, 5, Words(4, LONG(-300))), STATUS_SUCCESS);
        EXPECT_EQ(Set(rig1, 13, Words(1, 2)), STATUS_SUCCESS);
        // 0x3F000000 is the bit pattern of 0.5f, as the first word of this record is a float.
        EXPECT_EQ(Set(rig1, 3000, Words(0x3F000000, 1, 2, 3, 4, 5)), STATUS_SUCCESS);
        EXPECT_EQ(Set(rig1, 8, Words(1)), STATUS_SUCCESS);
        // The environment: the same bytes again write nothing.
        EXPECT_EQ(Set(rig1, 11, {0, 1, 1}), STATUS_SUCCESS);
        EXPECT_EQ(Stored(device, u"Environment", index, 3), (std::vector<UCHAR>{0, 1, 1}));
        // Changes the stored bytes behind the filter's back. The repeated SET must leave these
        // zeros alone, since the filter already holds {0, 1, 1}; a write would bring the old bytes
        // back.
        RegistryIndexedValueAccess(device, RegistryWrite, std::vector<UCHAR>{0, 0, 0}.data(), 3,
                                   u"Environment", index);
        EXPECT_EQ(Set(rig1, 11, {0, 1, 1}), STATUS_SUCCESS);
        EXPECT_EQ(Stored(device, u"Environment", index, 3), (std::vector<UCHAR>{0, 0, 0}));
        // Puts the bytes back, because the second filter is expected to read {0, 1, 1} at its
        // start.
        RegistryIndexedValueAccess(device, RegistryWrite, std::vector<UCHAR>{0, 1, 1}.data(), 3,
                                   u"Environment", index);
        // The device format: stored while no output is open.
        const WAVEFORMATEXTENSIBLE f = Format(2, 48000, 24);
        // 40 bytes is the size of WAVEFORMATEXTENSIBLE: 18 for the basic record and 22 for the
        // extension.
        std::vector<UCHAR> bytes(40);
        memcpy(bytes.data(), &f, 40);
        EXPECT_EQ(Set(rig1, 2, bytes), STATUS_SUCCESS);
        EXPECT_EQ(Get(rig1, 2, 40), bytes);
        // cbSize lies at byte 16, after 2 + 2 + 4 + 4 + 2 + 2 bytes of earlier fields.
        bytes[16] = 21;  // cbSize of an extensible record must be 22
        EXPECT_EQ(Set(rig1, 2, bytes), STATUS_INVALID_PARAMETER);
        // Id 3 applies the same check to the record, so it refuses this one too.
        EXPECT_EQ(Set(rig1, 3, bytes), STATUS_INVALID_PARAMETER);
    }
    // "GXParam" is read back from what "GxParam" wrote; every value comes back.
    CWaveRig rig2(HeadphoneOut(), device, false);
    SetEveryNode(rig2);
    ASSERT_EQ(rig2.RunInit(), STATUS_SUCCESS);
    EXPECT_EQ(Get(rig2, 3000, 24), Words(0x3F000000, 1, 2, 3, 4, 5));
    EXPECT_EQ(Get(rig2, 13, 8), Words(1, 2));
    EXPECT_EQ(Get(rig2, 10, 16), Words(0, 0, 1, 1));  // 36 bytes stored: node 10 refuses them
    EXPECT_EQ(LongAt(Get(rig2, 17, 36), 0), 1);
    EXPECT_EQ(LongAt(Get(rig2, 8, 4), 0), 1);
    // 0x8000000A arms item 10 and 0x80000004 arms item 4; each arm serves the one GET that follows
    // it.
    EXPECT_EQ(Set(rig2, 5, Words(0x8000000Au, 0)), STATUS_SUCCESS);
    EXPECT_EQ(Get(rig2, 5, 8)[4], 1);
    EXPECT_EQ(Set(rig2, 5, Words(0x80000004u, 0)), STATUS_SUCCESS);
    EXPECT_EQ(LongAt(Get(rig2, 5, 8), 4), -300);
    EXPECT_EQ(Get(rig2, 11, 3), (std::vector<UCHAR>{0, 1, 1}));
    // The sample rate is at byte 4 of the format record.
    EXPECT_EQ(LongAt(Get(rig2, 2, 40), 4), 48000);
    rig.Unplug(port);
}

// The table is indexed by room size first and environment second. Fixed rows are checked for exact
// values, the rest for how they change with size and for their ranges.
TEST(GlobalReverbPresets, TheGivenRowsAndTheOrderingsHold) {
    for (ULONG t = 0; t < kGlobalReverbRoomSizes; ++t) {
        // Row 0 is the "off" row and is the same for each room size.
        const I3dl2ListenerRecord& off = GlobalReverbPresetTable[t][0];
        EXPECT_EQ(off.lRoom, -10000);
        EXPECT_EQ(off.lReverb, -10000);
        EXPECT_EQ(off.flDecayTime, 0.1f);
        EXPECT_EQ(off.flReverbDelay, 0.001f);
    }
    const I3dl2ListenerRecord& r1 = GlobalReverbPresetTable[1][1];
    EXPECT_EQ(r1.lRoomHF, -100);
    EXPECT_EQ(r1.flDecayTime, 1.49f);
    EXPECT_EQ(r1.lReflections, -1479);
    EXPECT_EQ(r1.lReverb, 200);
    const I3dl2ListenerRecord& r9 = GlobalReverbPresetTable[2][9];
    EXPECT_EQ(r9.flDecayTime, 14.84f);
    EXPECT_EQ(r9.flDiffusion, 25.0f);
    const I3dl2ListenerRecord& r27 = GlobalReverbPresetTable[0][27];
    EXPECT_EQ(r27.flDecayTime, 1.111f);
    EXPECT_EQ(r27.lReverb, 951);
    // Starts at 1 because row 0 has a decay time of 0.1 in all sizes and would fail the strict
    // comparison.
    for (ULONG row = 1; row < kGlobalReverbEnvironments; ++row) {
        SCOPED_TRACE(row);
        const I3dl2ListenerRecord& s = GlobalReverbPresetTable[0][row];
        const I3dl2ListenerRecord& m = GlobalReverbPresetTable[1][row];
        const I3dl2ListenerRecord& l = GlobalReverbPresetTable[2][row];
        // From small to large room the decay time must grow strictly. The delays may stay equal
        // but not shrink, and the two levels may stay equal but not rise.
        EXPECT_LT(s.flDecayTime, m.flDecayTime);
        EXPECT_LT(m.flDecayTime, l.flDecayTime);
        EXPECT_LE(s.flReflectionsDelay, m.flReflectionsDelay);
        EXPECT_LE(m.flReflectionsDelay, l.flReflectionsDelay);
        EXPECT_LE(s.flReverbDelay, m.flReverbDelay);
        EXPECT_LE(m.flReverbDelay, l.flReverbDelay);
        EXPECT_GE(s.lReflections, m.lReflections);
        EXPECT_GE(m.lReflections, l.lReflections);
        EXPECT_GE(s.lReverb, m.lReverb);
        EXPECT_GE(m.lReverb, l.lReverb);
        for (const I3dl2ListenerRecord* x : {&s, &m, &l}) {
            EXPECT_EQ(x->lRoom, -1000);
            EXPECT_EQ(x->flRoomRolloffFactor, 0.0f);
            EXPECT_EQ(x->flHFReference, 5000.0f);
            // Compared with the small room's record, so these fields must not depend on the room
            // size.
            EXPECT_EQ(x->lRoomHF, s.lRoomHF);
            EXPECT_EQ(x->flDecayHFRatio, s.flDecayHFRatio);
            EXPECT_EQ(x->flDiffusion, s.flDiffusion);
            // Rows 4 and 22 are the two exceptions in density.
            EXPECT_EQ(x->flDensity, (row == 4 || row == 22) ? 60.0f : 100.0f);
            EXPECT_TRUE(x->lRoomHF >= -4000 && x->lRoomHF <= 0);
            EXPECT_TRUE(x->flDecayTime >= 0.2f && x->flDecayTime <= 20.0f);
            EXPECT_TRUE(x->flDecayHFRatio >= 0.1f && x->flDecayHFRatio <= 1.5f);
            EXPECT_TRUE(x->lReflections >= -2315 && x->lReflections <= 1000);
            EXPECT_TRUE(x->flReflectionsDelay >= 0.002f && x->flReflectionsDelay <= 0.3f);
            EXPECT_TRUE(x->lReverb >= -2584 && x->lReverb <= 2000);
            EXPECT_TRUE(x->flReverbDelay >= 0.004f && x->flReverbDelay <= 0.1f);
            EXPECT_TRUE(x->flDiffusion >= 10.0f && x->flDiffusion <= 100.0f);
        }
    }
}

// {mode word, room} of a GET after each SET, in order, on one filter.
TEST(GlobalReverb, BothProtocolsAndTheRefusals) {
    CWaveRig rig(HeadphoneOut(), nullptr, false);
    ASSERT_EQ(rig.RunInit(), STATUS_SUCCESS);
    // The protocol flag is static and outlives the filter. It is cleared here and again at the
    // end, so that neither this test nor a later one starts in the new protocol.
    CKernelLibWaveCyclic::SetGlobalReverbNewMode(0);
    auto get = [&] {
        const std::vector<UCHAR> v = Get(rig, 4, 8);
        return std::pair<LONG, LONG>(LongAt(v, 0), LongAt(v, 4));
    };
    EXPECT_EQ(get(), (std::pair<LONG, LONG>(28, 0)));  // defaults: environment 1, off
    // Each row starts from the state the one before it left, so rows cannot be moved. Bit 0x100 or
    // 0x200 selects the new protocol; the low byte is the environment. A refusal falls back to the
    // old protocol but keeps the settings: stored 0x105 then reads as 5, and 0x205 as 28. 0x400
    // returns to the new protocol and ignores its room: it sends 0, and room 2 is still there.
    const struct {
        ULONG word;
        LONG room;
        NTSTATUS status;
        LONG getWord, getRoom;
        UCHAR newMode;
    } cases[] = {
        {0, 0, STATUS_SUCCESS, 1, 0, 0},    // 0 turns the reverb on with environment 1
        {28, 1, STATUS_SUCCESS, 28, 1, 0},  // 28 turns it off, keeps the environment
        {5, 2, STATUS_SUCCESS, 5, 2, 0},
        {0x105, 2, STATUS_SUCCESS, 0x105, 2, 1},
        {0x205, 1, STATUS_SUCCESS, 0x205, 1, 1},
        {0x301, 0, STATUS_INVALID_PARAMETER, 0x205, 1, 1},  // both bits: refused before anything
        // Any later refusal leaves the old protocol in force and the settings as they were.
        {0x11C, 0, STATUS_INVALID_PARAMETER, 28, 1, 0},  // environment 28 in the new protocol
        {0x105, 2, STATUS_SUCCESS, 0x105, 2, 1},
        {0x107, 3, STATUS_INVALID_PARAMETER, 5, 2, 0},  // no such room size
        {0x400, 0, STATUS_SUCCESS, 0x105, 2, 1},
        {0x107, -1, STATUS_INVALID_PARAMETER, 5, 2, 0},
        {0x80000001u, 0, STATUS_INVALID_PARAMETER, 5, 2, 0},  // negative environment
        {0x205, 1, STATUS_SUCCESS, 0x205, 1, 1},
        {6, 5, STATUS_INVALID_PARAMETER, 28, 1, 0},
        {0x400, 0, STATUS_SUCCESS, 0x205, 1, 1},
        {7, 0, STATUS_SUCCESS, 7, 0, 0},
        {29, 0, STATUS_SUCCESS, 28, 0, 0},  // beyond the tables: off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.room);
        EXPECT_EQ(Set(rig, 4, Words(c.word, c.room)), c.status);
        EXPECT_EQ(CKernelLibWaveCyclic::GlobalReverbNewMode(), c.newMode);
        // Read after refused SETs too, since the word a GET gives depends on the protocol now in
        // force.
        EXPECT_EQ(get(), (std::pair<LONG, LONG>(c.getWord, c.getRoom)));
    }
    CKernelLibWaveCyclic::SetGlobalReverbNewMode(0);
}

}  // namespace
