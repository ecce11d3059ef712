// The Windows 8 build's topology filter: the standard jack properties of its pins beside the
// private jack list, and the version and feature-record road the extension takes there.
#include <cstring>

#include <gtest/gtest.h>

#include "driver/miniport/tests/TopologyFakes.h"

namespace {

using namespace topology_test;

constexpr ULONG GET = KSPROPERTY_TYPE_GET;

class Win8TopologyJacks : public testing::Test {
protected:
    void TearDown() override {
        // The topology holds references on the entities behind its pins and nodes, so their counts
        // can be back at zero only after it has been freed.
        topology.Free();
        for (auto& e : adapter.Entities)
            EXPECT_EQ(e->Refs, 0) << "entity " << e->Id;
    }
    // Pin 0 the streaming input, pin 1 the speaker with the jacks given.
    void Build(std::vector<JackRecord> jacks) {
        // Category 0 goes to the head of the pin list and the speaker to its tail, which fixes the
        // numbers 0 and 1 that the tests use.
        adapter.AddTerminal(1, 0, 0);
        speaker = adapter.AddTerminal(3, 1, 1, {1});
        speaker->Terminal.Jacks = std::move(jacks);
        // Bytes 0x40 to 0x5F, each different, so that a record read from the wrong offset does not
        // compare equal.
        for (UCHAR i = 0; i < 32; ++i)
            speaker->Terminal.Record[i] = UCHAR(0x40 + i);
        speaker->Terminal.RecordStatus = STATUS_SUCCESS;
        ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    }
    // Members are destroyed in reverse order, so the adapter and the port outlive the topology
    // that uses them.
    CFakeAdapter adapter;
    CFakePort port;
    STopology topology;
    CFakeEntity* speaker = nullptr;
};

// The two jacks differ in all fields but the last, so an answer that mixes them up is noticed.
const JackRecord kDetected = {3, 0x00FF00, 1, 1, 0, 0, 0, 1, 0};
const JackRecord kUndetected = {0x30, 0x0000FF, 2, 3, 1, 1, 1, 0, 0};

TEST_F(Win8TopologyJacks, DescriptionTwoTellsPresenceDetectionFromTheFlags) {
    Build({kDetected, kUndetected});
    // An empty buffer asks for the size: an 8-byte header with size and count, then 8 bytes for
    // each of the two jacks, 24 in all. A buffer of 23 bytes is no size query but an error.
    SRequest r =
        Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, GET, {1}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.ValueSize, 8u + 2 * 8);
    EXPECT_EQ(
        Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, GET, {1}, 23)
            .Status,
        STATUS_BUFFER_TOO_SMALL);
    r = Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, GET, {1}, 24);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    // Words 0 and 1 are the header, 2 and 3 the first jack, 4 and 5 the second. Only the first has
    // the presence capability.
    EXPECT_EQ(Word(r, 0), 24u);
    EXPECT_EQ(Word(r, 1), 2u);
    EXPECT_EQ(Word(r, 2), 0u);  // DeviceStateInfo
    EXPECT_EQ(Word(r, 3), ULONG(JACKDESC2_PRESENCE_DETECT_CAPABILITY));
    EXPECT_EQ(Word(r, 4), 0u);
    EXPECT_EQ(Word(r, 5), 0u);

    // The full descriptions are the private list's.
    r = Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, {1}, 64);
    // 64 bytes fit both jacks exactly: 8 for the header and 2 * 28 for the full descriptions.
    SRequest list = Send(topology, ULONG(-1), KSPROPSETID_DeviceFeatures, 4, GET, {1}, 64);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.Value, list.Value);
    // A pin without jacks.
    EXPECT_EQ(
        Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, GET, {0}, 24)
            .Status,
        STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Win8TopologyJacks, AZeroLengthBufferLearnsTheSizeOfOneJack) {
    Build({kDetected});
    SRequest r =
        Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, {1}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    // The header's 8 bytes and one description of 28.
    EXPECT_EQ(r.ValueSize, 36u);
    r = Send(topology, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, GET, {1}, 36);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r, 1), 1u);
    EXPECT_EQ(Word(r, 2), 3u);         // channel mapping
    EXPECT_EQ(Word(r, 3), 0x00FF00u);  // colour
    EXPECT_EQ(Word(r, 8), 1u);         // connected
}

TEST_F(Win8TopologyJacks, OtherIdsAndSetsAreRefused) {
    Build({kDetected});
    // The items are made by hand because the filter's table has no such entries; the handler
    // itself must turn them down.
    const PCPROPERTY_ITEM third = {&KSPROPSETID_Jack, 3, GET,
                                   CKernelLibTopology::PropertyHandler_Jack};
    const PCPROPERTY_ITEM other = {&KSPROPSETID_DeviceFeatures, 1, GET,
                                   CKernelLibTopology::PropertyHandler_Jack};
    for (const PCPROPERTY_ITEM* item : {&third, &other}) {
        // The pin has a jack and the buffer is ample, so the refusal can come from nothing but the
        // item.
        ULONG pin = 1;
        UCHAR value[64] = {};
        PCPROPERTY_REQUEST r = {};
        r.PropertyItem = item;
        r.Verb = GET;
        r.Instance = &pin;
        r.InstanceSize = sizeof pin;
        r.Value = value;
        r.ValueSize = sizeof value;
        EXPECT_EQ(CKernelLibTopology::PropertyHandler_Jack(&r), STATUS_INVALID_DEVICE_REQUEST);
    }
}

TEST_F(Win8TopologyJacks, TheTopologyIsTheExtensionsRoadToTheRecord) {
    Build({kDetected});
    SRequest r = Send(topology, ULONG(-1), KSPROPSETID_DeviceFeatures, 2, GET, {}, 4);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r, 0), 0x30000u);
    // Asks by way of pin 1, whose entity is the speaker that Build gave the 32-byte record.
    r = Send(topology, ULONG(-1), KSPROPSETID_NodeFeatures, 1, GET, {1}, 32);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(r.Value.data(), speaker->Terminal.Record, 32), 0);
    // The table's order: the three items of the legacy build, then the two jack items.
    const PCAUTOMATION_TABLE* table = topology.Descriptor()->AutomationTable;
    ASSERT_EQ(table->PropertyCount, 5u);
    EXPECT_TRUE(IsEqualGUID(*table->Properties[3].Set, KSPROPSETID_Jack));
    EXPECT_EQ(table->Properties[3].Id, ULONG(KSPROPERTY_JACK_DESCRIPTION));
    EXPECT_EQ(table->Properties[4].Id, ULONG(KSPROPERTY_JACK_DESCRIPTION2));
}

}  // namespace
