// The wave filter as Init describes it: pins, nodes, connections and categories by engine, the
// data ranges merged from the engine's formats, the subdevice name, the terminal id, and the
// small rules of the miniport (power, speaker codes, node lookup).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/miniport/FilterHost.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/WaveFixtures.h"

namespace wave_filter_descriptor_test {

using namespace wave_fixtures;
// In a connection this stands for the filter itself, and the pin beside it is then a filter pin
// and not a node pin.
constexpr ULONG F = PCFILTER_NODE;

// Same field order as the driver's connection record. {F, 0, 0, 1} leads from filter pin 0 into
// node 0 at its pin 1; in these tables pin 0 of a node is its output and the higher pins are
// inputs.
struct SConnection {
    ULONG FromNode, FromPin, ToNode, ToPin;
};

// The fixture is a function, so each case builds its engine when the test runs. The category must
// be the address of the GUID itself, because the test compares that pointer to tell capture from
// render.
struct SDescriptorCase {
    const char* name;
    SEngineFixture (*fixture)();
    ULONG pins;
    std::vector<const GUID*> nodeTypes;
    std::vector<SConnection> connections;
    const GUID* category;  // RENDER or CAPTURE
};

// The position is the node number used in the connections: 0 is the first volume and 6 the DAC.
const GUID* const kRenderNodes[] = {
    &KSNODETYPE_VOLUME, &KSNODETYPE_3D_EFFECTS, &KSNODETYPE_SUPERMIX, &KSNODETYPE_VOLUME,
    &KSNODETYPE_SRC,    &KSNODETYPE_SUM,        &KSNODETYPE_DAC};

std::vector<const GUID*> RenderNodes(bool spdif) {
    std::vector<const GUID*> v(std::begin(kRenderNodes), std::end(kRenderNodes));
    // Appended at the end, so the S/PDIF interface becomes node 7, the second sum node 8, and
    // nodes 0 to 6 keep their numbers.
    if (spdif) {
        v.push_back(&KSNODETYPE_SPDIF_INTERFACE);
        v.push_back(&KSNODETYPE_SUM);
    }
    return v;
}

// Runs from filter pin 0 through nodes 0 to 6 and stops at the DAC, as the way out differs between
// cases. It must stay above kDescriptors, which copies it during static initialization.
const std::vector<SConnection> kChain = {{F, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, 3, 1},
                                         {3, 0, 4, 1}, {4, 0, 5, 1}, {5, 0, 6, 1}};

// The first list is taken by value, so adding to it leaves kChain unchanged for the next case.
std::vector<SConnection> With(std::vector<SConnection> a, const std::vector<SConnection>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

SEngineFixture SpdifPcmOnly() {
    SEngineFixture f = SpdifOut();
    // Only the first two formats stay, which leaves the engine without AC-3 and so without the
    // third pin and the extra nodes.
    f.Formats.resize(2);
    return f;
}

// With AC-3, sum node 8 joins two paths before filter pin 1: the DAC at its pin 1 and, from filter
// pin 2 through node 7, the S/PDIF stream at its pin 2. Capture runs the other way, from filter
// pin 1 through the ADC to pin 0.
const SDescriptorCase kDescriptors[] = {
    {"render type 2, PCM", HeadphoneOut, 2, RenderNodes(false), With(kChain, {{6, 0, F, 1}}),
     &KSCATEGORY_RENDER},
    {"render type 3, PCM only", SpdifPcmOnly, 2, RenderNodes(false), With(kChain, {{6, 0, F, 1}}),
     &KSCATEGORY_RENDER},
    {"render type 3 with AC-3", SpdifOut, 3, RenderNodes(true),
     With(kChain, {{6, 0, 8, 1}, {F, 2, 7, 1}, {7, 0, 8, 2}, {8, 0, F, 1}}), &KSCATEGORY_RENDER},
    {"capture",
     MicrophoneIn,
     2,
     {&KSNODETYPE_ADC},
     {{F, 1, 0, 1}, {0, 0, F, 0}},
     &KSCATEGORY_CAPTURE},
};

const PCPIN_DESCRIPTOR& Pin(const PCFILTER_DESCRIPTOR* d, ULONG i) {
    return d->Pins[i];
}

TEST(WaveFilterDescriptor, PinsNodesConnectionsAndCategoriesFollowTheEngine) {
    for (const SDescriptorCase& c : kDescriptors) {
        SCOPED_TRACE(c.name);
        CWaveRig rig(c.fixture());
        ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
        PPCFILTER_DESCRIPTOR d = nullptr;
        ASSERT_EQ(rig.Miniport()->GetDescription(&d), STATUS_SUCCESS);
        EXPECT_EQ(d->Version, 0u);
        // These two sizes are the strides with which the port driver steps through the pin and
        // node arrays, so they have to equal the sizes of the 64-bit structures.
        EXPECT_EQ(d->PinSize, 112u);
        EXPECT_EQ(d->NodeSize, 32u);
        // The counts are asserted and not just expected, because the loops and the pin checks
        // below index arrays of that length.
        ASSERT_EQ(d->PinCount, c.pins);
        ASSERT_EQ(d->NodeCount, c.nodeTypes.size());
        for (ULONG n = 0; n < d->NodeCount; ++n)
            EXPECT_TRUE(IsEqualGUID(*d->Nodes[n].Type, *c.nodeTypes[n])) << "node " << n;
        ASSERT_EQ(d->ConnectionCount, c.connections.size());
        // Compared position by position, so the order of the connections matters as well as their
        // content.
        for (ULONG i = 0; i < d->ConnectionCount; ++i) {
            const PCCONNECTION_DESCRIPTOR& k = d->Connections[i];
            const SConnection& e = c.connections[i];
            EXPECT_TRUE(k.FromNode == e.FromNode && k.FromNodePin == e.FromPin &&
                        k.ToNode == e.ToNode && k.ToNodePin == e.ToPin)
                << "connection " << i;
        }
        ASSERT_EQ(d->CategoryCount, 3u);
        EXPECT_TRUE(IsEqualGUID(d->Categories[0], KSCATEGORY_AUDIO));
        EXPECT_TRUE(IsEqualGUID(d->Categories[1], *c.category));
        EXPECT_TRUE(IsEqualGUID(d->Categories[2], KSCATEGORY_HX_ENUM));
        EXPECT_NE(d->AutomationTable, nullptr);
        // The bridge pin: analog, no communication, the opposite flow of the streaming pin.
        const KSPIN_DESCRIPTOR& bridge = Pin(d, 1).KsPinDescriptor;
        EXPECT_EQ(bridge.Communication, KSPIN_COMMUNICATION_NONE);
        ASSERT_EQ(bridge.DataRangesCount, 1u);
        // 64 bytes is the bare KSDATARANGE; the audio ranges of the streaming pins are 88 because
        // channel, bit and rate limits follow it.
        EXPECT_EQ(bridge.DataRanges[0]->FormatSize, 64u);
        EXPECT_TRUE(IsEqualGUID(bridge.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
        const KSPIN_DESCRIPTOR& stream = Pin(d, 0).KsPinDescriptor;
        EXPECT_EQ(stream.Communication, KSPIN_COMMUNICATION_SINK);
        EXPECT_NE(stream.DataFlow, bridge.DataFlow);
        // Works by address, so a case must name KSCATEGORY_CAPTURE itself and not a copy with
        // equal bytes.
        const bool capture = c.category == &KSCATEGORY_CAPTURE;
        // A render filter accepts many streams at once and mixes them, while capture and the
        // S/PDIF pin allow one instance each.
        EXPECT_EQ(Pin(d, 0).MaxFilterInstanceCount, capture ? 1u : 65u);
        EXPECT_EQ(stream.DataFlow, capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
        if (capture)
            EXPECT_TRUE(stream.Name && IsEqualGUID(*stream.Name, PINNAME_CAPTURE));
        else
            EXPECT_EQ(stream.Name, nullptr);
        if (c.pins == 3) {
            const KSPIN_DESCRIPTOR& spdif = Pin(d, 2).KsPinDescriptor;
            EXPECT_EQ(Pin(d, 2).MaxFilterInstanceCount, 1u);
            EXPECT_TRUE(spdif.Name && IsEqualGUID(*spdif.Name, KSNODETYPE_SPDIF_INTERFACE));
            ASSERT_EQ(spdif.DataRangesCount, 2u);  // AC-3 and WMA Pro
            // A subformat made from a wave format tag carries that tag in Data1, so this one field
            // tells the two entries apart.
            EXPECT_EQ(spdif.DataRanges[0]->SubFormat.Data1, 0x92u);
            EXPECT_EQ(spdif.DataRanges[1]->SubFormat.Data1, 0x164u);
        }
    }
}

// The render pin has one wide range of its own, unlike the capture pin, whose limits come from the
// engine's formats.
TEST(WaveFilterDescriptor, TheRenderPinTakesAnyPcmTheFilterMixes) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = nullptr;
    ASSERT_EQ(rig.Miniport()->GetDescription(&d), STATUS_SUCCESS);
    const KSPIN_DESCRIPTOR& pin = d->Pins[0].KsPinDescriptor;
    ASSERT_EQ(pin.DataRangesCount, 1u);
    // The pin lists its ranges as plain KSDATARANGE pointers. FormatSize 88 confirms that the
    // audio limits read below are part of the entry.
    const auto* r = reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.DataRanges[0]);
    EXPECT_EQ(r->DataRange.FormatSize, 88u);
    EXPECT_TRUE(IsEqualGUID(r->DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
    EXPECT_EQ(r->MaximumChannels, 8u);
    EXPECT_EQ(r->MinimumBitsPerSample, 8u);
    EXPECT_EQ(r->MaximumBitsPerSample, 24u);
    EXPECT_EQ(r->MinimumSampleFrequency, 100u);
    EXPECT_EQ(r->MaximumSampleFrequency, 192000u);
}

// The capture pin's ranges are the engine's: merged by subformat, PCM first.
struct SRangeCase {
    // A row that expects Init to fail names only its formats and status; the remaining numbers
    // become 0 and are not looked at.
    const char* name;
    std::vector<WAVEFORMATEXTENSIBLE> formats;
    NTSTATUS init;
    ULONG pcmChannels, pcmMinBits, pcmMaxBits, pcmMinRate, pcmMaxRate;
    ULONG spdifCount;
};

// Each PCM format can only widen the entry. Bits of 24, 16 and 32 give 16 to 32, and rates of
// 96000, 8000 and 48000 give 8000 to 96000. In the third row the two 0x92 formats share one entry
// and 0x164 makes the second, and their rates of 44100 and 32000 leave the PCM limits at 48000.
const SRangeCase kRanges[] = {
    {"two PCM formats widen one entry",
     {Format(2, 44100, 16), Format(6, 96000, 24)},
     STATUS_SUCCESS,
     6,
     16,
     24,
     44100,
     96000,
     0},
    {"a narrower second format leaves the bounds",
     {Format(6, 96000, 24), Format(1, 8000, 16), Format(2, 48000, 32)},
     STATUS_SUCCESS,
     6,
     16,
     32,
     8000,
     96000,
     0},
    {"PCM moves to entry 0 and the others are the S/PDIF list",
     {Format(2, 48000, 16, 0x92), Format(2, 48000, 16), Format(2, 44100, 16, 0x164),
      Format(2, 32000, 16, 0x92)},
     STATUS_SUCCESS,
     2,
     16,
     16,
     48000,
     48000,
     2},
    {"no PCM format", {Format(2, 48000, 16, 0x92)}, STATUS_INSUFFICIENT_RESOURCES},
    {"no format at all", {}, STATUS_INVALID_PARAMETER},  // engine format 0 cannot be read
};

TEST(WaveFilterDescriptor, DataRangesMergeTheEngineFormatsBySubformat) {
    for (const SRangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        SEngineFixture f = MicrophoneIn();
        // Only the formats are replaced; the rest of the microphone fixture stays, so the rows
        // differ in nothing else.
        f.Formats = c.formats;
        CWaveRig rig(f);
        ASSERT_EQ(rig.InitStatus(), c.init);
        // After a failed Init there is no description to examine.
        if (!NT_SUCCESS(c.init))
            continue;
        EXPECT_EQ(rig.Miniport()->GetPcmRangeCount(), 1u);
        // The other subformats are counted here, yet the capture pin checked below still offers
        // the PCM range alone.
        EXPECT_EQ(rig.Miniport()->GetSpdifRangeCount(), c.spdifCount);
        PPCFILTER_DESCRIPTOR d = nullptr;
        ASSERT_EQ(rig.Miniport()->GetDescription(&d), STATUS_SUCCESS);
        const KSPIN_DESCRIPTOR& pin = d->Pins[0].KsPinDescriptor;
        ASSERT_EQ(pin.DataRangesCount, 1u);
        const auto* r = reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.DataRanges[0]);
        EXPECT_TRUE(IsEqualGUID(r->DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
        EXPECT_EQ(r->DataRange.FormatSize, 88u);
        EXPECT_EQ(r->MaximumChannels, c.pcmChannels);
        EXPECT_EQ(r->MinimumBitsPerSample, c.pcmMinBits);
        EXPECT_EQ(r->MaximumBitsPerSample, c.pcmMaxBits);
        EXPECT_EQ(r->MinimumSampleFrequency, c.pcmMinRate);
        EXPECT_EQ(r->MaximumSampleFrequency, c.pcmMaxRate);
    }
}

// The PCM entry is required even of an engine that can play AC-3. The miniport object outlives the
// failed Init, and GetDescription then reports an error instead of handing out a half-built
// description.
TEST(WaveFilterDescriptor, AnEngineWithoutPcmFailsARenderInitToo) {
    SEngineFixture f = SpdifOut();
    f.Formats = {Format(2, 48000, 16, 0x92)};
    CWaveRig rig(f);
    EXPECT_EQ(rig.InitStatus(), STATUS_INSUFFICIENT_RESOURCES);
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(rig.Miniport()->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
}

// --- Terminal id, name, power, speaker codes, nodes -----------------------------------------
TEST(WaveFilterMiniport, TheLastStreamingTerminalOfTheEnginesDirectionGivesTheId) {
    // Terminals are given as id, kind and type, with an optional flag for the terminal interface.
    // A match needs type 0 and a kind equal to the engine's direction. In the second case ids 4
    // and 9 both match and the later one wins, while 12 is of the other kind.
    struct Case {
        const char* name;
        ULONG direction;
        std::vector<STerminal> terminals;
        ULONG expected;  // 99: unchanged
    } cases[] = {
        {"render: kind 0 with type 0", 0, {{7, 1, 2}, {4, 0, 0}, {5, 0, 3}}, 4},
        {"render: the last one wins", 0, {{4, 0, 0}, {9, 0, 0}, {12, 1, 0}}, 9},
        {"capture: kind 1 with type 0", 1, {{16, 1, 0}, {14, 0, 0}, {17, 1, 7}}, 16},
        {"an entity without the terminal interface", 0, {{4, 0, 0, false}}, 99},
        {"none", 1, {{3, 0, 0}}, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has to run in the direction the case names, since that decides which kind of
        // terminal counts.
        SEngineFixture f = c.direction ? MicrophoneIn() : HeadphoneOut();
        f.Terminals = c.terminals;
        CWaveRig rig(f);
        ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
        // Preset so that an untouched value can be seen: with no matching terminal the call still
        // succeeds and 99 remains.
        ULONG id = 99;
        EXPECT_EQ(rig.Miniport()->GetTerminalId(&id), STATUS_SUCCESS);
        EXPECT_EQ(id, c.expected);
    }
}

TEST(WaveFilterMiniport, TheSubdeviceNameIsTheEngineNameAndWaveCutToFiftyCharacters) {
    // The limit covers the engine name and the suffix together. 46 characters plus Wave make
    // exactly 50, 47 leave room for Wav only, and 50 leave no room for the suffix.
    struct Case {
        const char* engine;
        std::u16string expected;
    } cases[] = {
        {"HPOut00", u"HPOut00Wave"},
        {"0123456789012345678901234567890123456789012345",
         u"0123456789012345678901234567890123456789012345Wave"},
        {"01234567890123456789012345678901234567890123456",
         u"01234567890123456789012345678901234567890123456Wav"},
        {"01234567890123456789012345678901234567890123456789",
         u"01234567890123456789012345678901234567890123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        SEngineFixture f = HeadphoneOut();
        f.Name = c.engine;
        CWaveRig rig(f);
        ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
        // The test does not free the name and copies it for the comparison while the rig still
        // exists.
        PWSTR name = nullptr;
        ASSERT_EQ(rig.Miniport()->GetSubdeviceName(&name), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(name), c.expected);
        EXPECT_EQ(rig.Miniport()->GetSubdeviceName(nullptr), STATUS_INVALID_PARAMETER);
    }
}

// The device states D0 to D3 have the values 1 to 4, so 0 and 5 lie just outside the range on
// either side.
TEST(WaveFilterMiniport, PowerChangesOutsideD0ToD3OrToTheSameStateAreIgnored) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    CKernelLibWaveCyclic* m = rig.Miniport();
    EXPECT_EQ(m->GetPowerState(), ULONG(PowerDeviceD0));
    // The steps build on one another: 0 and 5 must leave the 3 set by the first step, and 3 is
    // then sent again. The last steps go through 4, 1 and 2, so moves in both directions are
    // accepted.
    const struct {
        ULONG state, after;
    } steps[] = {{3, 3}, {0, 3}, {5, 3}, {3, 3}, {4, 4}, {1, 1}, {2, 2}};
    for (const auto& s : steps) {
        POWER_STATE p;
        p.DeviceState = DEVICE_POWER_STATE(s.state);
        m->PowerChangeNotify(p);
        EXPECT_EQ(m->GetPowerState(), s.after) << s.state;
    }
}

TEST(WaveFilterMiniport, SpeakerCodesOfTheCurrentFormat) {
    // Four, six and eight channels have codes of their own; the other counts tried, 0 among them,
    // get the stereo code 4.
    const struct {
        ULONG channels, code;
    } cases[] = {{4, 3}, {6, 6}, {8, 7}, {2, 4}, {1, 4}, {5, 4}, {0, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(CKernelLibWaveCyclic::SpeakerCodeOfChannels(c.channels), c.code) << c.channels;
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    EXPECT_EQ(rig.Miniport()->GetSpeakerCode(), 4u);  // the 44.1 kHz stereo default
}

// A node interface that counts its references.
struct CCountedNode final : public IUnknown {
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return STATUS_NOT_IMPLEMENTED;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Starts at 1 for the reference the test holds at first; the miniport's teardown is expected
    // to give it up.
    ULONG refs = 1;
};

TEST(WaveFilterMiniport, NodeLookupFindsTheLastEntryOfAnIdAndTeardownReleasesEveryNode) {
    // Declared outside the inner block so that they outlive the rig, whose teardown still calls
    // Release on them.
    CCountedNode a, b, c;
    {
        CWaveRig rig(HeadphoneOut());
        ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
        CKernelLibWaveCyclic* m = rig.Miniport();
        EXPECT_EQ(m->FindNode(5), nullptr);
        ASSERT_EQ(m->AddNode(5, &a), STATUS_SUCCESS);
        ASSERT_EQ(m->AddNode(6, &b), STATUS_SUCCESS);
        ASSERT_EQ(m->AddNode(5, &c), STATUS_SUCCESS);
        // Both entries with id 5 stay in the list. The lookup returns the later one, and the
        // earlier one is still released at teardown.
        EXPECT_EQ(m->FindNode(5), &c);
        EXPECT_EQ(m->FindNode(6), &b);
        EXPECT_EQ(m->FindNode(7), nullptr);
        HxPoolFailTag(CKernelLibWaveCyclic::kTag);
        // A failed AddNode must leave both the list and the count of a as they were; an extra
        // AddRef or Release would show in the sum at the end.
        EXPECT_EQ(m->AddNode(8, &a), STATUS_INSUFFICIENT_RESOURCES);
        HxPoolFailNone();
        EXPECT_EQ(m->FindNode(8), nullptr);
    }
    // Each count starts at 1, so the sum falls from 3 to 0 only if every node loses exactly that
    // one reference.
    EXPECT_EQ(a.refs + b.refs + c.refs, 0u);
}

TEST(WaveFilterMiniport, InterfacesAndTheForwardedHostQuery) {
    CWaveRig rig(HeadphoneOut());
    ASSERT_EQ(rig.InitStatus(), STATUS_SUCCESS);
    // The same pointer that property requests carry as their target, so these are the interfaces a
    // property handler can reach.
    PUNKNOWN unknown = rig.MajorTarget();
    for (const GUID* iid : {&IID_IUnknown, &IID_IMiniport, &IID_IMiniportWaveCyclic,
                            &IID_IMiniportSubdevice, &IID_IPowerNotify}) {
        PVOID out = nullptr;
        EXPECT_EQ(unknown->QueryInterface(*iid, &out), STATUS_SUCCESS);
        ASSERT_NE(out, nullptr);
        // A successful query adds a reference, which has to be given back or the miniport would
        // outlive the rig.
        static_cast<IUnknown*>(out)->Release();
    }
    PVOID host = nullptr;
    ASSERT_EQ(unknown->QueryInterface(HX_GUID("F0D71141-33B5-11D3-8120-0050046069C0"), &host),
              STATUS_SUCCESS);
    // This query is answered by another object: the pointer is the filter host's, not the
    // miniport's. The cast to IFilterHost makes sure that the same interface address is compared.
    EXPECT_EQ(host, static_cast<IFilterHost*>(rig.Miniport()->GetFilterHost()));
    static_cast<IUnknown*>(host)->Release();
    // Starts as a non-null value, so the null check at the end proves that the refused query
    // cleared it.
    PVOID other = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(unknown->QueryInterface(IID_IPortWaveCyclic, &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
}

}  // namespace wave_filter_descriptor_test
