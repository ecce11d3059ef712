// The topology's node properties (standard audio and device-specific, with their private sets)
// and its filter properties (interface version, jack list, feature record), sent to fixtures
// as PortCls sends them.
#include <wdk/hxkernel.h>

#include "driver/miniport/tests/TopologyFakes.h"

namespace topology_properties_test {

using namespace topology_test;
using topology_test::SRequest;

constexpr ULONG GET = KSPROPERTY_TYPE_GET;
constexpr ULONG SET = KSPROPERTY_TYPE_SET;
constexpr ULONG SUPPORT = KSPROPERTY_TYPE_BASICSUPPORT;

// Collects a fake adapter, a fake port and one topology per test. A test fills the adapter first
// and builds afterwards, because the topology takes its graph from the adapter at that time.
class TopologyProperties : public testing::Test {
protected:
    void TearDown() override {
        // The topology must go first, since it may hold references until then. Only afterwards
        // does a count other than 0 mean that a reference was leaked or released twice.
        topology.Free();
        for (auto& e : adapter.Entities)
            EXPECT_EQ(e->Refs, 0) << "entity " << e->Id;
        EXPECT_EQ(port.Refs, 0);
    }
    // A streaming input (1), one unit (2) and a speaker (3); node 0 is the unit.
    CFakeEntity* OneUnit(LONG kind, ULONG faces) {
        adapter.AddTerminal(1, 0, 0);
        CFakeEntity* unit = adapter.Add(2, kind, {1}, faces);
        adapter.AddTerminal(3, 1, 1, {2});
        // A method that returns a value cannot use ASSERT, which returns without one, so a failed
        // build is recorded and the test carries on.
        EXPECT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
        return unit;
    }
    CFakeAdapter adapter;
    CFakePort port;
    STopology topology;
};

// The handler answers in three stages: under 4 bytes it fails with the full size, from 4 bytes it
// gives the access flags, from 40 the description, and from 88 also the ranges. The total is 40
// for the description, 16 for the members header and 16 for each of two channels.
TEST_F(TopologyProperties, VolumeBasicSupportFollowsTheBufferSize) {
    CFakeEntity* unit = OneUnit(kEntityKindVolume, kLevel);
    // Chosen to differ from the face's defaults: +6 dB, -48 dB and a step of half a decibel. The
    // ranges read below must therefore come from the unit.
    unit->Level.Maximum = 6 * 65536;
    unit->Level.Minimum = -48 * 65536;
    unit->Level.Step = 32768;
    const GUID& set = KSPROPSETID_Audio;
    const ULONG id = KSPROPERTY_AUDIO_VOLUMELEVEL;

    SRequest r = Send(topology, 0, set, id, SUPPORT, {0}, 2);
    EXPECT_EQ(r.Status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(r.ValueSize, 88u);

    r = Send(topology, 0, set, id, SUPPORT, {0}, 8);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.ValueSize, 4u);
    // 0x203 combines get (1), set (2) and basic support (0x200).
    EXPECT_EQ(Word(r, 0), 0x203u);

    r = Send(topology, 0, set, id, SUPPORT, {0}, 40);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.ValueSize, 40u);
    KSPROPERTY_DESCRIPTION d;
    std::memcpy(&d, r.Value.data(), sizeof d);
    EXPECT_EQ(d.AccessFlags, 0x203u);
    // The description names the size of the complete answer even though only 40 bytes were
    // returned, so a caller can come back with a larger buffer.
    EXPECT_EQ(d.DescriptionSize, 88u);
    EXPECT_EQ(d.MembersListCount, 1u);
    EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(d.PropTypeSet.Id, 3u);  // VT_I4

    r = Send(topology, 0, set, id, SUPPORT, {0}, 88);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.ValueSize, 88u);
    // Word 10 starts the members header at byte 40. The next words are the size of one member
    // (16), the number of members (2) and the header's flags.
    EXPECT_EQ(Word(r, 10), ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
    EXPECT_EQ(Word(r, 11), 16u);
    EXPECT_EQ(Word(r, 12), 2u);
    EXPECT_EQ(Word(r, 13), 2u);
    // Each range takes four words: step, reserved, minimum, maximum. Channel 0 begins at word 14
    // and channel 1 at word 18, so its minimum is word 20 and its maximum word 21.
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(Word(r, 14 + 4 * c), 32768u);
        EXPECT_EQ(LONG(Word(r, 16 + 4 * c)), -48 * 65536);
        EXPECT_EQ(LONG(Word(r, 17 + 4 * c)), 6 * 65536);
    }
}

TEST_F(TopologyProperties, SwitchesAndLevelsGetAndSetPerChannel) {
    adapter.AddTerminal(1, 0, 0);
    CFakeEntity* mute = adapter.Add(2, kEntityKindMute, {1}, kSwitch);
    CFakeEntity* volume = adapter.Add(3, kEntityKindVolume, {2}, kLevel);
    adapter.AddTerminal(4, 1, 1, {3});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    // Node 0 is the volume, node 1 the mute.
    const GUID& a = KSPROPSETID_Audio;
    EXPECT_EQ(Send(topology, 1, a, KSPROPERTY_AUDIO_MUTE, SET, {1}, 4, 0, Bytes(7)).Status,
              STATUS_SUCCESS);
    // The 7 that was sent arrives as 1: the miniport reduces a boolean to 0 or 1 before it calls
    // the unit.
    EXPECT_EQ(mute->Switch.Values[1], 1);
    // The buffer is filled with 0xAA beforehand, so reading exactly 1 shows that all four bytes
    // were written and not just the unit's single byte.
    SRequest r = Send(topology, 1, a, KSPROPERTY_AUDIO_MUTE, GET, {1}, 4, 0xAA);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r, 0), 1u);
    EXPECT_EQ(Send(topology, 1, a, KSPROPERTY_AUDIO_MUTE, GET, {2}, 4).Status,
              STATUS_INVALID_PARAMETER);  // the unit's channel check
    EXPECT_EQ(Send(topology, 1, a, KSPROPERTY_AUDIO_MUTE, GET, {}, 4).Status,
              STATUS_INVALID_PARAMETER);
    r = Send(topology, 1, a, KSPROPERTY_AUDIO_MUTE, SUPPORT, {0}, 200);
    // A buffer larger than needed is fine, and the reported size is what was written, not the 200
    // bytes offered.
    EXPECT_EQ(r.ValueSize, 88u);
    EXPECT_EQ(Word(r, 6), 11u);  // VT_BOOL
    EXPECT_EQ(Word(r, 17), 1u);  // maximum of channel 0

    // A negative level travels as its 32-bit pattern. Casting it back to LONG below restores the
    // sign.
    EXPECT_EQ(Send(topology, 0, a, KSPROPERTY_AUDIO_VOLUMELEVEL, SET, {0}, 4, 0,
                   Bytes(ULONG(-10 * 65536)))
                  .Status,
              STATUS_SUCCESS);
    EXPECT_EQ(volume->Level.Values[0], -10 * 65536);
    r = Send(topology, 0, a, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, {0}, 4);
    EXPECT_EQ(LONG(Word(r, 0)), -10 * 65536);
    EXPECT_EQ(Send(topology, 0, a, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, {0}, 3).Status,
              STATUS_INVALID_PARAMETER);
    // The sets made above through the standard audio set raise no event; the next test shows which
    // set does.
    EXPECT_TRUE(port.Raised.empty());
}

TEST_F(TopologyProperties, ADeviceFeaturesSetOnABassNodeAnnouncesItselfAndTheAudioSetDoesNot) {
    CFakeEntity* bass = OneUnit(kEntityKindBass, kLevel);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, SET, {0}, 4, 0, Bytes(3 << 16))
            .Status,
        STATUS_SUCCESS);
    EXPECT_TRUE(port.Raised.empty());
    // Property 3 of the device-features set reaches the same level interface as the bass property
    // of the audio set, here on channel 1. The difference is the node event that follows a
    // successful set.
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_DeviceFeatures, 3, SET, {1}, 4, 0, Bytes(5 << 16)).Status,
        STATUS_SUCCESS);
    EXPECT_EQ(bass->Level.Values[1], 5 << 16);
    // Exactly one entry, because the earlier set through the audio set left the list empty.
    ASSERT_EQ(port.Raised.size(), 1u);
    EXPECT_EQ(port.Raised[0].Node, 0u);
    EXPECT_TRUE(port.Raised[0].NodeEvent);
    // A tone table also lists mid and treble; the unit's kind decides.
    EXPECT_EQ(Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, GET, {0}, 4).Status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyProperties, ATonePropertyOnAVolumeNodeAndANodeBeyondTheCountAreRefused) {
    OneUnit(kEntityKindVolume, kLevel);
    // The volume table has no bass item; the handler refuses the pair itself.
    PCPROPERTY_ITEM bass{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, KSPROPERTY_TYPE_GET,
                         CKernelLibTopology::LevelProperty};
    // The request is built by hand because Send would stop at the table lookup, and the handler's
    // own check of property against node kind would not be reached.
    ULONG channel = 0, value = 0;
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = topology.Target();
    r.Node = 0;
    r.PropertyItem = &bass;
    r.Verb = GET;
    r.InstanceSize = 4;
    r.Instance = &channel;
    r.ValueSize = 4;
    r.Value = &value;
    EXPECT_EQ(bass.Handler(&r), STATUS_INVALID_PARAMETER);
    // There is one node, so 1 is the first number out of range. Send borrows the table of node 0
    // for it, which leaves the refusal to the handler.
    EXPECT_EQ(
        Send(topology, 1, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, {0}, 4).Status,
        STATUS_INVALID_PARAMETER);
    // 0xFFFFFFFE is the largest number that is not the filter marker, which tests the bound at its
    // far end.
    EXPECT_EQ(
        Send(topology, ULONG(-1) - 1, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, GET, {0}, 4)
            .Status,
        STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyProperties, TheMuxSourceIsTheSelectorsInput) {
    adapter.AddTerminal(1, 0, 0);
    adapter.AddTerminal(5, 0, 7);
    // Two sources are what makes this selector a mux; one with a single source becomes a plain
    // device-specific node, as a later test shows.
    CFakeEntity* mux = adapter.Add(2, kEntityKindSelector, {1, 5}, kSelector);
    adapter.AddTerminal(3, 1, 1, {2});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, 4, 0, Bytes(2))
            .Status,
        STATUS_SUCCESS);
    // The value is the number of the input, counted from 1, and not the id of the source: the
    // second input is entity 5, but the selector holds 2.
    EXPECT_EQ(mux->Selector.Value, 2u);
    SRequest r = Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, GET, {}, 4);
    EXPECT_EQ(Word(r, 0), 2u);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, SET, {}, 4, 0, Bytes(3))
            .Status,
        STATUS_INVALID_PARAMETER);
    EXPECT_EQ(topology.Descriptor()->Nodes[0].AutomationTable->EventCount, 0u);
}

TEST_F(TopologyProperties, DeviceSpecificBasicSupportSizesByKind) {
    // The field full is the size of the complete basic-support answer for the kind. 40 is a bare
    // description, 64 adds a 16-byte header and one 8-byte range, and 80 adds the header and a
    // 24-byte member.
    struct Case {
        LONG kind;
        ULONG faces;
        ULONG access;
        ULONG type;
        ULONG full;
    };
    const Case cases[] = {
        {8, kLevel, 0x203, 3, 92},    {17, kValue, 0x203, 19, 64}, {18, kSwitch, 0x203, 11, 40},
        {22, kSwitch, 0x203, 11, 40}, {15, kFlagA, 0x202, 11, 80}, {19, kFlagB, 0x202, 11, 80},
        {13, kList, 0x202, 3, 80},    {20, kData, 0x202, 3, 80},   {23, kVendor, 0x202, 11, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case gets its own graph, so nothing carries over. The fixture's members stay
        // unused, and its TearDown finds nothing to free.
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        a.AddTerminal(1, 0, 0);
        a.Add(2, c.kind, {1}, c.faces);
        a.AddTerminal(3, 1, 1, {2});
        ASSERT_EQ(t.Build(a, p), STATUS_SUCCESS);
        const GUID& s = KSPROPSETID_Audio;
        const ULONG id = KSPROPERTY_AUDIO_DEV_SPECIFIC;
        SRequest r = Send(t, 0, s, id, SUPPORT, {0}, 3);
        EXPECT_EQ(r.Status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(r.ValueSize, c.full);
        // 39 bytes is one short of a description, so the answer falls back to the access flags
        // alone.
        r = Send(t, 0, s, id, SUPPORT, {0}, 39);
        EXPECT_EQ(r.ValueSize, 4u);
        EXPECT_EQ(Word(r, 0), c.access);
        // One byte less than the full answer must still give the plain description: 91 bytes for
        // the kind that needs 92. A kind whose full answer is 40 gets exactly 40, since 39 would
        // fall back further.
        r = Send(t, 0, s, id, SUPPORT, {0}, c.full == 40 ? 40 : c.full - 1);
        EXPECT_EQ(r.Status, STATUS_SUCCESS);
        EXPECT_EQ(r.ValueSize, 40u);
        EXPECT_EQ(Word(r, 1), c.full);
        EXPECT_EQ(Word(r, 6), c.type);
        EXPECT_EQ(Word(r, 8), 0u);  // bare: no members
        r = Send(t, 0, s, id, SUPPORT, {0}, 200);
        EXPECT_EQ(r.ValueSize, c.full);
        EXPECT_EQ(Word(r, 8), c.full > 40 ? 1u : 0u);
        if (c.full == 80) {
            EXPECT_EQ(Word(r, 10), ULONG(KSPROPERTY_MEMBER_VALUES));
            EXPECT_EQ(Word(r, 11), 24u);
            EXPECT_EQ(Word(r, 14), 24u);  // DevSpecificInfo.Size
            // The member starts at byte 56 with its own size, so the GUID follows at byte 60. It
            // has to equal the one reported by the kind property, which callers can query
            // separately.
            GUID kind;
            std::memcpy(&kind, r.Value.data() + 60, 16);
            SRequest k = Send(t, 0, KSPROPSETID_DevSpecificKind, 1, GET, {}, 16);
            EXPECT_EQ(k.ValueSize, 16u);
            EXPECT_EQ(std::memcmp(&kind, k.Value.data(), 16), 0);
        }
        // Freed inside the loop because TearDown only knows the fixture's topology, and a and p
        // end with this iteration.
        t.Free();
    }
}

TEST_F(TopologyProperties, TheDefaultDeviceSpecificNodeAcceptsSetsAndRefusesGets) {
    OneUnit(kEntityKindSelector, kSelector);  // one source: a plain device-specific node
    const GUID& s = KSPROPSETID_Audio;
    const ULONG id = KSPROPERTY_AUDIO_DEV_SPECIFIC;
    // The status is not STATUS_NOT_FOUND, so the item does offer get and the refusal comes from
    // the handler itself.
    EXPECT_EQ(Send(topology, 0, s, id, GET, {}, 4).Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Send(topology, 0, s, id, SET, {}, 4).Status, STATUS_SUCCESS);
    EXPECT_EQ(Send(topology, 0, s, id, SET, {}, 3).Status, STATUS_INVALID_PARAMETER);
    SRequest r = Send(topology, 0, s, id, SUPPORT, {}, 64);
    EXPECT_EQ(r.ValueSize, 64u);
    EXPECT_EQ(Word(r, 0), 0x202u);
    EXPECT_EQ(Word(r, 6), 19u);
    EXPECT_EQ(Word(r, 10), ULONG(KSPROPERTY_MEMBER_RANGES));
    // The range spans all 32-bit values, from 0 to 0xFFFFFFFF, so it sets no real limit.
    EXPECT_EQ(Word(r, 14), 0u);
    EXPECT_EQ(Word(r, 15), 0xFFFFFFFFu);
    EXPECT_FALSE(Send(topology, 0, KSPROPSETID_DevSpecificKind, 1, GET, {}, 16).Found);
}

TEST_F(TopologyProperties, TheListSetReportsItsSizeAndValues) {
    CFakeEntity* list = OneUnit(13, kList);
    const GUID& s = KSPROPSETID_DevSpecificList;
    // A buffer of size 0 is a question about the size and gets STATUS_BUFFER_OVERFLOW with the
    // answer. A buffer that is present but short gets STATUS_BUFFER_TOO_SMALL. The 20 bytes are a
    // size word, a count word and three values.
    SRequest r = Send(topology, 0, s, 1, GET, {}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.ValueSize, 20u);
    EXPECT_EQ(Send(topology, 0, s, 1, GET, {}, 19).Status, STATUS_BUFFER_TOO_SMALL);
    r = Send(topology, 0, s, 1, GET, {}, 20);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r, 0), 20u);
    EXPECT_EQ(Word(r, 1), 3u);
    EXPECT_EQ(Word(r, 4), 6u);
    r = Send(topology, 0, s, 2, GET, {}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.ValueSize, 4u);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, SET, {}, 4, 0, Bytes(6))
            .Status,
        STATUS_SUCCESS);
    EXPECT_EQ(list->List.Value, 6u);
    // Property 2 of the list set returns the current choice, here the 6 just stored through the
    // audio set.
    EXPECT_EQ(Word(Send(topology, 0, s, 2, GET, {}, 4), 0), 6u);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, 4).Status,
        STATUS_NOT_FOUND);  // not offered
}

TEST_F(TopologyProperties, BlockWritesAndReadsAreCheckedWithoutOverflowForBothBlockKinds) {
    // A write carries Offset, Count and the data in the instance, so its length must be 8 + 4 x
    // Count bytes. A read carries only Offset and Count. Both kinds of unit must accept and refuse
    // the same cases.
    struct Case {
        std::vector<ULONG> instance;
        bool accepted;
    };
    const Case writes[] = {
        {{0, 1, 5}, true},
        {{1, 3, 5, 6, 7}, true},
        {{1, 2, 5}, false},           // the length does not match the count
        {{2, 3, 5, 6, 7}, false},     // ends beyond the block of 4
        {{0, 0x40000001, 5}, false},  // 8 + 4 x Count wraps to 12
        {{0xFFFFFFFF, 1, 5}, false},  // Offset + Count wraps
        {{0, 0}, false},              // shorter than 12 bytes
    };
    const Case reads[] = {
        {{1, 3}, true},           {{3, 2}, false}, {{0xFFFFFFFF, 2}, false},
        {{0, 0x40000001}, false}, {{0}, false},
    };
    for (LONG kind : {20, 23}) {
        SCOPED_TRACE(kind);
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        a.AddTerminal(1, 0, 0);
        CFakeEntity* unit = a.Add(2, kind, {1}, kind == 20 ? kData : kVendor);
        // The vendor block starts empty, so it is given the same four words as the data block to
        // make the cases apply to both.
        unit->Vendor.Block.assign(4, 0);
        a.AddTerminal(3, 1, 1, {2});
        ASSERT_EQ(t.Build(a, p), STATUS_SUCCESS);
        const GUID& s =
            kind == 20 ? KSPROPSETID_DevSpecificData : KSPROPSETID_DevSpecificSwitchData;
        // The set for kind 20 writes through id 3 and the one for kind 23 through id 4. Reading is
        // id 4 in both, so for kind 23 the verb tells a read from a write.
        const ULONG writeId = kind == 20 ? 3 : 4;
        for (const Case& c : writes) {
            SRequest r = Send(t, 0, s, writeId, SET, c.instance, 0);
            EXPECT_EQ(NT_SUCCESS(r.Status), c.accepted)
                << c.instance[0] << " " << c.instance.size();
            if (!c.accepted) {
                EXPECT_EQ(r.Status, STATUS_INVALID_PARAMETER);
            }
        }
        std::vector<ULONG>& block = kind == 20 ? unit->Data.Block : unit->Vendor.Block;
        // The first write puts 5 at word 0 and the second puts 5, 6, 7 at words 1 to 3. Any trace
        // of a refused write would change this result.
        EXPECT_EQ(block, (std::vector<ULONG>{5, 5, 6, 7}));
        for (const Case& c : reads) {
            SRequest r = Send(t, 0, s, 4, GET, c.instance, 64);
            EXPECT_EQ(NT_SUCCESS(r.Status), c.accepted) << c.instance[0];
            if (c.accepted) {
                // The reply has a size word, the count and three data words: 8 + 12 = 20 bytes,
                // although 64 were offered. Reading from offset 1 gives 5, 6, 7.
                EXPECT_EQ(r.ValueSize, 20u);
                EXPECT_EQ(Word(r, 1), 3u);
                EXPECT_EQ(Word(r, 2), 5u);
                EXPECT_EQ(Word(r, 4), 7u);
            }
        }
        EXPECT_EQ(Send(t, 0, s, 4, GET, {1, 3}, 19).Status, STATUS_INVALID_PARAMETER);
        SRequest n = Send(t, 0, s, 2, GET, {}, 4);
        EXPECT_EQ(Word(n, 0), 4u);
        t.Free();
    }
}

TEST_F(TopologyProperties, AVendorByteIsReturnedWidenedNotOverTheCallersBytes) {
    CFakeEntity* unit = OneUnit(23, kVendor);
    unit->Vendor.Byte = 0x01;
    SRequest r =
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, 4, 0xAA);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    // Copying only the unit's byte into the filled buffer would have given 0xAAAAAA01.
    EXPECT_EQ(Word(r, 0), 1u);
    EXPECT_EQ(Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, SET, {}, 4, 0,
                   Bytes(0x0102))
                  .Status,
              STATUS_SUCCESS);
    // Of 0x0102 only the low byte reaches the unit; the upper bytes are dropped without an error.
    EXPECT_EQ(unit->Vendor.Byte, 0x02);
    EXPECT_EQ(
        Send(topology, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, GET, {}, 3).Status,
        STATUS_INVALID_PARAMETER);
    // The item operation answers STATUS_INVALID_PARAMETER in every vendor control.
    EXPECT_EQ(Send(topology, 0, KSPROPSETID_DevSpecificSwitchData, 3, GET, {0}, 12).Status,
              STATUS_INVALID_PARAMETER);
    // The kind of a vendor node is the GUID of its private set, which tells a caller where to send
    // the block requests.
    SRequest kind = Send(topology, 0, KSPROPSETID_DevSpecificKind, 1, GET, {}, 16);
    EXPECT_EQ(std::memcmp(kind.Value.data(), &KSPROPSETID_DevSpecificSwitchData, 16), 0);
}

TEST_F(TopologyProperties, TheTestUnitsOfTheReservedKindsAnswerThroughTheirInterfaces) {
    adapter.AddTerminal(1, 0, 0);
    CFakeEntity* a = adapter.Add(2, 15, {1}, kFlagA);
    CFakeEntity* v = adapter.Add(3, 17, {2}, kValue);
    CFakeEntity* b = adapter.Add(4, 19, {3}, kFlagB);
    CFakeEntity* data = adapter.Add(5, 20, {4}, kData);
    adapter.AddTerminal(6, 1, 1, {5});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    // Nodes in reverse order: 20, 19, 17, 15.
    const GUID& s = KSPROPSETID_Audio;
    const ULONG id = KSPROPERTY_AUDIO_DEV_SPECIFIC;
    // A flag unit gets 9 unchanged, unlike a mute switch, whose values are reduced to 0 or 1.
    EXPECT_EQ(Send(topology, 3, s, id, SET, {}, 4, 0, Bytes(9)).Status, STATUS_SUCCESS);
    EXPECT_EQ(a->FlagA.Value, 9u);
    EXPECT_EQ(Word(Send(topology, 3, s, id, GET, {}, 4), 0), 9u);
    EXPECT_EQ(Send(topology, 1, s, id, SET, {}, 4, 0, Bytes(4)).Status, STATUS_SUCCESS);
    EXPECT_EQ(b->FlagB.Value, 4u);
    EXPECT_EQ(Send(topology, 2, s, id, SET, {}, 4, 0, Bytes(50)).Status, STATUS_SUCCESS);
    EXPECT_EQ(v->Value.Value, 50u);
    SRequest r = Send(topology, 2, s, id, SUPPORT, {}, 64);
    // The limits come from the unit's GetRange, minimum first in the reply although the interface
    // returns the maximum first.
    EXPECT_EQ(Word(r, 14), 10u);
    EXPECT_EQ(Word(r, 15), 100u);
    // The data block: identity, length, an item; GET of the audio set is not offered.
    EXPECT_EQ(Send(topology, 0, s, id, SET, {}, 4).Status, STATUS_SUCCESS);
    r = Send(topology, 0, KSPROPSETID_DevSpecificData, 1, GET, {}, 16);
    EXPECT_EQ(std::memcmp(r.Value.data(), &data->Data.Identity, 16), 0);
    EXPECT_EQ(Send(topology, 0, KSPROPSETID_DevSpecificData, 1, GET, {}, 15).Status,
              STATUS_INVALID_PARAMETER);
    // The index goes in the instance and three words come back. For index 7 they are 7, 8 and 9,
    // so word 2 is 9.
    r = Send(topology, 0, KSPROPSETID_DevSpecificData, 5, GET, {7}, 12);
    EXPECT_EQ(r.ValueSize, 12u);
    EXPECT_EQ(Word(r, 2), 9u);
    EXPECT_EQ(Send(topology, 0, KSPROPSETID_DevSpecificData, 5, GET, {7}, 11).Status,
              STATUS_INVALID_PARAMETER);
}

// --- Filter properties ------------------------------------------------------------------------

class TopologyFilterProperties : public TopologyProperties {
protected:
    void SetUp() override {
        adapter.AddTerminal(1, 0, 0);
        speaker = adapter.AddTerminal(3, 1, 1, {1});
        // The two jacks differ in every field before the last one, and fields 6 and 7 are swapped
        // between them. A reply that passed field 6 in place of field 7 would therefore be caught.
        speaker->Terminal.Jacks = {{3, 0x00FF00, 1, 1, 0, 0, 0, 1, 0},
                                   {0x30, 0x0000FF, 2, 3, 1, 1, 1, 0, 0}};
        // The bytes run from 0x40 to 0x5F, so a shifted or partly copied record does not compare
        // equal.
        for (UCHAR i = 0; i < 32; ++i)
            speaker->Terminal.Record[i] = UCHAR(0x40 + i);
        speaker->Terminal.RecordStatus = STATUS_SUCCESS;
        ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    }
    CFakeEntity* speaker = nullptr;
};

TEST_F(TopologyFilterProperties, TheVersionIsThreeZeroZeroZeroZero) {
    SRequest r = Send(topology, ULONG(-1), KSPROPSETID_DeviceFeatures, 2, GET, {}, 4);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(Word(r, 0), 0x30000u);
    EXPECT_EQ(Send(topology, ULONG(-1), KSPROPSETID_DeviceFeatures, 2, GET, {}, 3).Status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyFilterProperties, TheJackListOfAPin) {
    const GUID& s = KSPROPSETID_DeviceFeatures;
    SRequest r = Send(topology, ULONG(-1), s, 4, GET, {1}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    // A size word and a count word, then seven words for each of two jacks: 8 + 2 x 28 = 64.
    EXPECT_EQ(r.ValueSize, 64u);
    EXPECT_EQ(Send(topology, ULONG(-1), s, 4, GET, {1}, 63).Status, STATUS_BUFFER_TOO_SMALL);
    r = Send(topology, ULONG(-1), s, 4, GET, {1}, 64);
    ASSERT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.ValueSize, 64u);
    EXPECT_EQ(Word(r, 0), 64u);
    EXPECT_EQ(Word(r, 1), 2u);
    const std::vector<ULONG> second{0x30, 0x0000FF, 2, 3, 1, 1, 0};  // word 6 is not passed
    // The index skips the two header words and the seven words of the first jack, so the second
    // jack starts at word 9.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(Word(r, 2 + 7 + i), second[i]) << i;
    EXPECT_EQ(Word(r, 2 + 6), 1u);  // the first jack is connected
    // No jacks, a pin beyond the count, a short instance, a wrong verb.
    EXPECT_EQ(Send(topology, ULONG(-1), s, 4, GET, {0}, 64).Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Send(topology, ULONG(-1), s, 4, GET, {2}, 64).Status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Send(topology, ULONG(-1), s, 4, GET, {}, 64).Status, STATUS_INVALID_DEVICE_REQUEST);
    // The item does not offer set, so the request ends before the handler and the status is the
    // initial one of SRequest.
    EXPECT_EQ(Send(topology, ULONG(-1), s, 4, SET, {1}, 64).Status, STATUS_NOT_FOUND);
}

TEST_F(TopologyFilterProperties, BasicSupportOfThePinProperties) {
    for (const auto& [set, id] :
         {std::pair{KSPROPSETID_DeviceFeatures, 4u}, std::pair{KSPROPSETID_NodeFeatures, 1u}}) {
        SRequest r = Send(topology, ULONG(-1), set, id, SUPPORT, {1}, 3, 0xAA);
        EXPECT_EQ(r.Status, STATUS_BUFFER_TOO_SMALL);
        // Unlike the node properties, these report 0 and not the needed size when even the access
        // flags do not fit.
        EXPECT_EQ(r.ValueSize, 0u);
        r = Send(topology, ULONG(-1), set, id, SUPPORT, {1}, 4);
        EXPECT_EQ(Word(r, 0), 0x201u);
        // The 0xAA fill would show in any word left unwritten, so the zeros in words 2 to 9 prove
        // that the whole 40-byte description was set.
        r = Send(topology, ULONG(-1), set, id, SUPPORT, {1}, 48, 0xAA);
        EXPECT_EQ(r.ValueSize, 40u);
        EXPECT_EQ(Word(r, 0), 0x201u);
        EXPECT_EQ(Word(r, 1), 40u);
        for (size_t w = 2; w < 10; ++w)
            EXPECT_EQ(Word(r, w), 0u);
    }
}

TEST_F(TopologyFilterProperties, TheFeatureRecordOfAPinIsItsTerminals) {
    const GUID& s = KSPROPSETID_NodeFeatures;
    SRequest r = Send(topology, ULONG(-1), s, 1, GET, {1}, 0);
    EXPECT_EQ(r.Status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.ValueSize, 32u);
    EXPECT_EQ(Send(topology, ULONG(-1), s, 1, GET, {1}, 16).Status, STATUS_BUFFER_TOO_SMALL);
    // A larger buffer is accepted, and the size is cut to the record's 32 bytes.
    r = Send(topology, ULONG(-1), s, 1, GET, {1}, 40);
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_EQ(r.ValueSize, 32u);
    EXPECT_EQ(std::memcmp(r.Value.data(), speaker->Terminal.Record, 32), 0);
    // A terminal without a record says so after the size checks.
    r = Send(topology, ULONG(-1), s, 1, GET, {0}, 32);
    EXPECT_EQ(r.Status, STATUS_NOT_IMPLEMENTED);
    // An entity that stopped answering IUacTerminal.
    speaker->Faces = 0;
    // The pin still exists but its entity now refuses the terminal interface. The request fails
    // and reports 0 bytes, so the caller does not take the buffer for a record.
    r = Send(topology, ULONG(-1), s, 1, GET, {1}, 32);
    EXPECT_EQ(r.Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(r.ValueSize, 0u);
}

}  // namespace topology_properties_test
