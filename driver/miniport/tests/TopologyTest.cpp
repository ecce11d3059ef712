// The topology miniport over small entity fixtures: the descriptor it builds (pins, nodes,
// connections, categories, names), its failures, the terminal-pin lookup, the control-change
// event and the unit-change callback.
#include <string>

#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "driver/miniport/tests/TopologyFakes.h"

// Tests a topology miniport by building it over fake adapters and ports and reading back its
// descriptor. Entities added to an adapter form a graph by naming their source ids; building turns
// terminals into filter pins, units into nodes and source links into connections, which the tests
// compare with tables. Later tests use the built object live, calling its event handler and
// sending it unit changes, and look at what the port recorded. The fixture owns one adapter, port
// and topology and checks at teardown that references and registrations are back at zero, while
// table tests make fresh ones per case and free them themselves.
inline bool operator==(const KSTOPOLOGY_CONNECTION& a, const KSTOPOLOGY_CONNECTION& b) {
    return a.FromNode == b.FromNode && a.FromNodePin == b.FromNodePin && a.ToNode == b.ToNode &&
           a.ToNodePin == b.ToNodePin;
}

namespace {

using namespace topology_test;

constexpr const char16_t* kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\"
    u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0038";

// Holds the shared fakes plus an in-memory registry and a device whose node points at the driver
// key. Tests that loop over cases often leave the fixture's topology unbuilt and use local
// objects, so the teardown checks then say little about those locals and the loops must check
// them.
class Topology : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        node_.HardwareId = u"USB\\VID_2F70&PID_0038";
        node_.DriverKeyPath = kDriverKey;
        node_.DeviceKeyPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum\\USB\\T\\1";
        device_.HxNode = &node_;
        // The version is global state that the category test changes, so it is saved here and put
        // back at teardown; otherwise a later test could run under the wrong Windows version.
        version_ = HxWindowsVersion();
    }
    void TearDown() override {
        // Must come before the counts are checked, because a built topology still holds references
        // and its registration. It also runs when the fixture's topology was never built, so Free
        // has to accept an empty one.
        topology.Free();
        for (auto& e : adapter.Entities)
            EXPECT_EQ(e->Refs, 0) << "entity " << e->Id;
        EXPECT_EQ(adapter.Refs, 0);
        EXPECT_EQ(port.Refs, 0);
        EXPECT_EQ(adapter.Registrations, 0);
        HxSetWindowsVersion(version_);
        HxRegistryClose();
    }
    // Stores a REG_BINARY value under the device's "Settings".
    void Store(const char16_t* name, const void* data, ULONG size) {
        PREGISTRYKEY driver = nullptr, settings = nullptr;
        // The key is resolved through device_, so SetUp must have linked node_ and opened the
        // registry first. An ASSERT in this helper only returns from the helper; the calling test
        // goes on with its failure recorded.
        ASSERT_EQ(PcNewRegistryKey(&driver, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, &device_,
                                   nullptr, nullptr, 0, nullptr),
                  STATUS_SUCCESS);
        UNICODE_STRING sub, value;
        RtlInitUnicodeString(&sub, u"Settings");
        // Opens the subkey when it already exists, so repeated calls add values to the same key
        // instead of replacing it.
        ASSERT_EQ(driver->NewSubKey(&settings, nullptr, KEY_ALL_ACCESS, &sub, 0, nullptr),
                  STATUS_SUCCESS);
        RtlInitUnicodeString(&value, name);
        EXPECT_EQ(settings->SetValueKey(&value, REG_BINARY, const_cast<void*>(data), size),
                  STATUS_SUCCESS);
        settings->Release();
        driver->Release();
    }
    // A streaming input terminal (1), a unit of the kind (2) and a speaker (3).
    void OneUnit(LONG kind, ULONG faces, std::vector<ULONG> unitSources = {1}) {
        // With one streaming input, one unit and one speaker the numbering is fixed: terminal 1 is
        // pin 0, unit 2 is node 0 and terminal 3 is pin 1. Several tests rely on these numbers.
        adapter.AddTerminal(1, 0, 0);
        adapter.Add(2, kind, std::move(unitSources), faces);
        adapter.AddTerminal(3, 1, 1, {2});
    }
    // The lookup uses one variable both ways: the entity id goes in and the pin index comes out. A
    // failed lookup can leave 0, which is also a real pin, so the status check is what tells the
    // two apart.
    ULONG PinOf(ULONG entityId) {
        ULONG id = entityId;
        EXPECT_EQ(topology.Miniport->GetTerminalPin(&id), STATUS_SUCCESS);
        return id;
    }

    HxDeviceNode node_;
    DEVICE_OBJECT device_{};
    ULONG version_ = 0;
    CFakeAdapter adapter;
    CFakePort port;
    // Declared after the adapter and port, so it is destroyed before the objects it was built
    // over.
    STopology topology;
};

// Copies the array into a vector so that whole lists, order included, can be compared with one
// EXPECT_EQ. The vector comparison finds the element operator== by argument-dependent lookup,
// which is why that operator sits in the global namespace beside its type and not in the anonymous
// one.
std::vector<KSTOPOLOGY_CONNECTION> ConnectionsOf(const PCFILTER_DESCRIPTOR* d) {
    return std::vector<KSTOPOLOGY_CONNECTION>(d->Connections, d->Connections + d->ConnectionCount);
}

// Marks a connection end as the filter itself, so the pin number next to it is a filter pin and
// not a node pin. {F, 0, 0, 1} runs from filter pin 0 to pin 1 of node 0.
constexpr ULONG F = PCFILTER_NODE;

TEST_F(Topology, AStreamingTerminalAFeatureUnitAndASpeakerGiveTwoPinsOneNodeTwoConnections) {
    OneUnit(kEntityKindVolume, kLevel);
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    const PCFILTER_DESCRIPTOR* d = topology.Descriptor();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->PinCount, 2u);
    // Port code steps through the pin and node arrays by these sizes, so they must equal the real
    // element sizes or every entry after the first would be misread.
    EXPECT_EQ(d->PinSize, sizeof(PCPIN_DESCRIPTOR));
    EXPECT_EQ(d->NodeSize, sizeof(PCNODE_DESCRIPTOR));
    const KSPIN_DESCRIPTOR& in = d->Pins[0].KsPinDescriptor;
    EXPECT_EQ(in.DataFlow, KSPIN_DATAFLOW_IN);
    EXPECT_TRUE(IsEqualGUID(*in.Category, KSCATEGORY_AUDIO));
    EXPECT_EQ(in.Name, nullptr);
    EXPECT_EQ(in.Communication, KSPIN_COMMUNICATION_NONE);
    ASSERT_EQ(in.DataRangesCount, 1u);
    // 64 is the size of a plain KSDATARANGE: four ULONGs (16 bytes) and three GUIDs (48 bytes),
    // with no audio-specific fields after it.
    EXPECT_EQ(in.DataRanges[0]->FormatSize, 64u);
    EXPECT_TRUE(IsEqualGUID(in.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG));
    EXPECT_EQ(d->Pins[0].MaxFilterInstanceCount, 0u);
    const KSPIN_DESCRIPTOR& out = d->Pins[1].KsPinDescriptor;
    EXPECT_EQ(out.DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_TRUE(IsEqualGUID(*out.Category, KSNODETYPE_SPEAKER));
    ASSERT_EQ(d->NodeCount, 1u);
    EXPECT_TRUE(IsEqualGUID(*d->Nodes[0].Type, KSNODETYPE_VOLUME));
    // Node pin 0 is the output and inputs count from 1, so the signal enters node 0 at pin 1 and
    // leaves it at pin 0 for filter pin 1.
    EXPECT_EQ(ConnectionsOf(d), (std::vector<KSTOPOLOGY_CONNECTION>{{F, 0, 0, 1}, {0, 0, F, 1}}));
    ASSERT_EQ(d->CategoryCount, 3u);
    EXPECT_TRUE(IsEqualGUID(d->Categories[1], KSCATEGORY_TOPOLOGY));
    PWSTR name = nullptr;
    ASSERT_EQ(topology.Miniport->GetSubdeviceName(&name), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"GlobalTopo");
    EXPECT_EQ(adapter.Registrations, 1);
}

// Checks the connection list as a depth-first walk back from the outputs: a unit's own inputs are
// listed before the link that leaves it, and a unit reached by two paths has its inputs listed
// once. In the mixer case units 5, 4, 3, 2 are nodes 0, 1, 2, 3. Node 3 feeds both nodes 2 and 1,
// yet {F, 0, 3, 1} appears a single time, and the mixer takes its two sources on pins 1 and 2.
TEST_F(Topology, ConnectionsFollowTheSourceGraphInnerSourcesFirstAndOnce) {
    struct Case {
        const char* what;
        std::vector<std::tuple<ULONG, LONG, ULONG, std::vector<ULONG>>>
            entities;  // id kind cat src
        std::vector<KSTOPOLOGY_CONNECTION> connections;
    };
    // Units are numbered in reverse entity order; pins streaming first.
    const Case cases[] = {
        {"two chained feature units",
         {{1, 0, 0, {}}, {2, 2, 0, {1}}, {3, 3, 0, {2}}, {4, 1, 1, {3}}},
         {{F, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, F, 1}}},
        {"a unit that feeds two outputs",
         {{1, 0, 0, {}}, {2, 3, 0, {1}}, {3, 1, 1, {2}}, {4, 1, 2, {2}}},
         {{F, 0, 0, 1}, {0, 0, F, 1}, {0, 0, F, 2}}},
        {"a mixer of two paths sharing a unit",
         {{1, 0, 0, {}},
          {2, 3, 0, {1}},
          {3, 2, 0, {2}},
          {4, 6, 0, {2}},
          {5, 5, 0, {3, 4}},
          {6, 1, 1, {5}}},
         {{F, 0, 3, 1}, {3, 0, 2, 1}, {2, 0, 0, 1}, {3, 0, 1, 1}, {1, 0, 0, 2}, {0, 0, F, 1}}},
        {"an output fed by a pin directly", {{1, 0, 0, {}}, {2, 1, 1, {1}}}, {{F, 0, F, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        for (const auto& [id, kind, cat, src] : c.entities) {
            // Kinds 0 and 1 are input and output terminals and use the category column; for units
            // that column is ignored. Units get both level and switch interfaces, which covers the
            // needs of the unit kinds in this table.
            if (kind == 0 || kind == 1)
                a.AddTerminal(id, kind, cat, src);
            else
                a.Add(id, kind, src, kLevel | kSwitch);
        }
        ASSERT_EQ(t.Build(a, p), STATUS_SUCCESS);
        EXPECT_EQ(ConnectionsOf(t.Descriptor()), c.connections);
        // Teardown knows nothing of the locals, so each case must free its topology while its
        // adapter and port still exist.
        t.Free();
    }
}

// Streaming terminals, those of category 0, take the first pins whatever their direction, last
// added first: 14, 12, 11 become pins 0, 1, 2. The others follow in the order they were added, so
// 10 and 13 become pins 3 and 4.
TEST_F(Topology, StreamingTerminalsComeFirstInReverseOrder) {
    adapter.AddTerminal(10, 0, 7);  // microphone
    adapter.AddTerminal(11, 0, 0);
    adapter.AddTerminal(12, 0, 0);
    adapter.AddTerminal(13, 1, 2, {11});
    adapter.AddTerminal(14, 1, 0, {12});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    EXPECT_EQ(PinOf(14), 0u);
    EXPECT_EQ(PinOf(12), 1u);
    EXPECT_EQ(PinOf(11), 2u);
    EXPECT_EQ(PinOf(10), 3u);
    EXPECT_EQ(PinOf(13), 4u);
}

TEST_F(Topology, EveryCategoryIndexHasItsCategoryAndName) {
    struct Case {
        ULONG category;
        bool output;
        bool vista;
        GUID expected;
        const GUID* name;
    };
    // The direction and the Windows version are part of the key. Category 3 keeps its type but
    // changes its name between out and in, category 8 has a name on Vista and none on XP, and
    // category 16 changes its type as well.
    const Case cases[] = {
        {0, true, true, KSCATEGORY_AUDIO, nullptr},
        {1, true, true, KSNODETYPE_SPEAKER, nullptr},
        {2, true, true, KSNODETYPE_HEADPHONES, nullptr},
        {17, true, true, KSNODETYPE_HEADPHONES, nullptr},
        {3, true, true, KSNODETYPE_SPDIF_INTERFACE, &GUID_HX_PINNAME_SPDIF_OUT},
        {3, false, true, KSNODETYPE_SPDIF_INTERFACE, &GUID_HX_PINNAME_SPDIF_IN},
        {4, true, true, KSNODETYPE_HDMI_INTERFACE, &GUID_HX_PINNAME_HDMI},
        {5, true, true, KSNODETYPE_DISPLAYPORT_INTERFACE, &GUID_HX_PINNAME_DISPLAYPORT},
        {6, true, true, KSNODETYPE_LINE_CONNECTOR, nullptr},
        {6, false, true, KSNODETYPE_LINE_CONNECTOR, nullptr},
        {7, false, true, KSNODETYPE_MICROPHONE, nullptr},
        {8, false, true, KSNODETYPE_ANALOG_CONNECTOR, &GUID_HX_PINNAME_ANALOG},
        {8, false, false, KSNODETYPE_ANALOG_CONNECTOR, nullptr},
        {9, false, true, KSNODETYPE_CD_PLAYER, nullptr},
        {10, false, true, KSNODETYPE_VIDEO_DISC_AUDIO, nullptr},
        {11, false, true, KSNODETYPE_DESKTOP_MICROPHONE, nullptr},
        {12, false, true, KSNODETYPE_TELEPHONE, nullptr},
        {13, true, true, KSNODETYPE_HANDSET, nullptr},
        {14, true, true, KSNODETYPE_HEADSET, nullptr},
        {15, true, true, KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, nullptr},
        {16, false, true, KSNODETYPE_ANALOG_CONNECTOR, &GUID_HX_PINNAME_CATEGORY16},
        {16, false, false, GUID_HX_PINCATEGORY_LEGACY16, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "category " << c.category << (c.output ? " out" : " in")
                                        << (c.vista ? " vista" : " xp"));
        // Has to be set before Build, since the version decides which category and name the pins
        // get.
        HxSetWindowsVersion(c.vista ? NTDDI_VISTA : NTDDI_WINXP);
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        a.AddTerminal(1, 0, 0);
        a.AddTerminal(2, c.output ? 1 : 0, c.category, {1});
        // An input under test feeds nothing by itself, and a graph without an output terminal
        // fails to build, so a speaker is added to complete it.
        if (!c.output)
            a.AddTerminal(3, 1, 1, {2});
        ASSERT_EQ(t.Build(a, p), STATUS_SUCCESS);
        // The pin is looked up and not assumed, because its index varies: in the category 0 row
        // terminal 2 is also streaming and, being added last, takes pin 0 ahead of terminal 1.
        ULONG id = 2;
        ASSERT_EQ(t.Miniport->GetTerminalPin(&id), STATUS_SUCCESS);
        const KSPIN_DESCRIPTOR& pin = t.Descriptor()->Pins[id].KsPinDescriptor;
        EXPECT_TRUE(IsEqualGUID(*pin.Category, c.expected));
        if (c.name) {
            ASSERT_NE(pin.Name, nullptr);
            EXPECT_TRUE(IsEqualGUID(*pin.Name, *c.name));
        } else {
            EXPECT_EQ(pin.Name, nullptr);
        }
        t.Free();
    }
    // The last table row leaves XP selected, so a newer version is set to show that the failure
    // comes from the category. 18 is one past the highest index in the table.
    HxSetWindowsVersion(NTDDI_WIN8);
    adapter.AddTerminal(1, 0, 0);
    adapter.AddTerminal(2, 1, 18, {1});
    EXPECT_EQ(topology.Build(adapter, port), STATUS_INVALID_PARAMETER);
}

// Input names are looked up by a value name ending in the two-digit pin index, so two S/PDIF
// inputs can differ, while the output's value has no suffix. The expected indexes depend on
// terminal 1 being the one streaming pin, which puts entities 2 to 6 on pins 1 to 5.
TEST_F(Topology, PinNamesAreReadPerPinAndAWrongSizedValueKeepsTheDefault) {
    const GUID first{0xA0000001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID second{0xA0000002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID line{0xA0000003, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID out{0xA0000004, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // Gives the adapter the device whose driver key Store writes to, linking the build to the
    // stored names.
    adapter.Device = &device_;
    adapter.AddTerminal(1, 0, 0);
    adapter.AddTerminal(2, 0, 3);       // pin 1: S/PDIF in
    adapter.AddTerminal(3, 0, 3);       // pin 2: S/PDIF in
    adapter.AddTerminal(4, 0, 6);       // pin 3: line in, wrong-sized name
    adapter.AddTerminal(5, 0, 6);       // pin 4: line in
    adapter.AddTerminal(6, 1, 3, {1});  // pin 5: S/PDIF out
    Store(u"SpdifInName_01", &first, sizeof first);
    Store(u"SpdifInName_02", &second, sizeof second);
    // One byte short of the 16 of a GUID. The value must be ignored whole, leaving a line input
    // with its default of no name.
    Store(u"LineInName_03", &line, 15);
    Store(u"LineInName_04", &line, sizeof line);
    Store(u"SpdifOutName", &out, sizeof out);
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    const PCFILTER_DESCRIPTOR* d = topology.Descriptor();
    ASSERT_EQ(d->PinCount, 6u);
    auto nameOf = [&](ULONG pin) { return d->Pins[pin].KsPinDescriptor.Name; };
    ASSERT_NE(nameOf(1), nullptr);
    ASSERT_NE(nameOf(2), nullptr);
    EXPECT_TRUE(IsEqualGUID(*nameOf(1), first));
    EXPECT_TRUE(IsEqualGUID(*nameOf(2), second));
    EXPECT_EQ(nameOf(3), nullptr);
    ASSERT_NE(nameOf(4), nullptr);
    EXPECT_TRUE(IsEqualGUID(*nameOf(4), line));
    ASSERT_NE(nameOf(5), nullptr);
    EXPECT_TRUE(IsEqualGUID(*nameOf(5), out));
}

// Builds one unit of each accepted kind and checks the node it becomes. The kind alone does not
// always decide: kind 4 is a MUX with two sources but a device-specific node with one. Kind 5 is
// the row without an automation table.
TEST_F(Topology, EveryUnitKindHasItsNodeTypeNameAndTable) {
    struct Case {
        LONG kind;
        ULONG faces;
        std::vector<ULONG> sources;
        GUID type;
        const GUID* name;
        bool table;
    };
    const GUID vendorName{
        0xAC02E636, 0xCB62, 0x42EF, {0xA9, 0x7C, 0x5F, 0x4C, 0x1C, 0xDF, 0xEC, 0x13}};
    const Case cases[] = {
        {2, kSwitch, {1}, KSNODETYPE_MUTE, nullptr, true},
        {3, kLevel, {1}, KSNODETYPE_VOLUME, nullptr, true},
        {16, kLevel, {1}, KSNODETYPE_VOLUME, &GUID_HX_NODENAME_VOLUME2, true},
        {4, kSelector, {1, 1}, KSNODETYPE_MUX, nullptr, true},
        {4, kSelector, {1}, KSNODETYPE_DEV_SPECIFIC, &KSNODETYPE_DEV_SPECIFIC, true},
        {5, 0, {1}, KSNODETYPE_SUM, nullptr, false},
        {6, kSwitch, {1}, KSNODETYPE_AGC, nullptr, true},
        {7, kSwitch, {1}, KSNODETYPE_LOUDNESS, nullptr, true},
        {9, kLevel, {1}, KSNODETYPE_TONE, &KSAUDFNAME_BASS, true},
        {10, kLevel, {1}, KSNODETYPE_TONE, &GUID_HX_NODENAME_MID, true},
        {11, kLevel, {1}, KSNODETYPE_TONE, &KSAUDFNAME_TREBLE, true},
        {8, kLevel, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_LEVEL, true},
        {15, kFlagA, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_FLAGA, true},
        {17, kValue, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_VALUE, true},
        {18, kSwitch, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_SWITCH, true},
        {19, kFlagB, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_SWITCH, true},
        {22, kSwitch, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_CHANNEL_SWITCH, true},
        {13, kList, {1}, KSNODETYPE_DEV_SPECIFIC, &GUID_HX_DEVSPECIFIC_LIST, true},
        {20, kData, {1}, KSNODETYPE_DEV_SPECIFIC, &KSPROPSETID_DevSpecificData, true},
        {23, kVendor, {1}, KSNODETYPE_DEV_SPECIFIC, &vendorName, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " sources " << c.sources.size());
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        a.AddTerminal(1, 0, 0);
        // The vendor name is set on every unit whatever its kind, so the other rows also show that
        // it is used for kind 23 alone.
        a.Add(2, c.kind, c.sources, c.faces)->Vendor.Name = vendorName;
        a.AddTerminal(3, 1, 1, {2});
        ASSERT_EQ(t.Build(a, p), STATUS_SUCCESS);
        const PCNODE_DESCRIPTOR& n = t.Descriptor()->Nodes[0];
        EXPECT_TRUE(IsEqualGUID(*n.Type, c.type));
        if (c.name) {
            ASSERT_NE(n.Name, nullptr);
            EXPECT_TRUE(IsEqualGUID(*n.Name, *c.name));
        } else {
            EXPECT_EQ(n.Name, nullptr);
        }
        EXPECT_EQ(n.AutomationTable != nullptr, c.table);
        EXPECT_EQ(n.Flags, 0u);
        t.Free();
    }
}

// Two kind 23 units in one filter must not share a place for their names, or both nodes would show
// the same one. Reverse numbering puts unit 3 at node 0 and unit 2 at node 1.
TEST_F(Topology, KindTwentyThreeNodesKeepTheirOwnNames) {
    const GUID room{0xAC02E636, 0xCB62, 0x42EF, {0xA9, 0x7C, 0x5F, 0x4C, 0x1C, 0xDF, 0xEC, 0x13}};
    const GUID virt{0xC7600B33, 0x1AA6, 0x4383, {0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E}};
    adapter.AddTerminal(1, 0, 0);
    adapter.Add(2, 23, {1}, kVendor)->Vendor.Name = room;
    adapter.Add(3, 23, {2}, kVendor)->Vendor.Name = virt;
    adapter.AddTerminal(4, 1, 1, {3});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    const PCFILTER_DESCRIPTOR* d = topology.Descriptor();
    ASSERT_EQ(d->NodeCount, 2u);
    EXPECT_TRUE(IsEqualGUID(*d->Nodes[0].Name, virt));
    EXPECT_TRUE(IsEqualGUID(*d->Nodes[1].Name, room));
}

TEST_F(Topology, BadGraphsAndKindsFailInitAndLeaveNothing) {
    struct Case {
        const char* what;
        std::vector<std::tuple<ULONG, LONG, ULONG, std::vector<ULONG>>> entities;
        NTSTATUS status;
    };
    // A kind that is not accepted, or a unit lacking the interface its kind needs, gives
    // STATUS_INVALID_PARAMETER; a fault in the graph gives STATUS_UNSUCCESSFUL. In the cycle case
    // the walk back from the output goes 2, 3 and to 2 again, so it has to notice a unit it is
    // still working on instead of recursing without end.
    const Case cases[] = {
        {"kind 14", {{1, 0, 0, {}}, {2, 14, 0, {1}}, {3, 1, 1, {2}}}, STATUS_INVALID_PARAMETER},
        {"kind 21", {{1, 0, 0, {}}, {2, 21, 0, {1}}, {3, 1, 1, {2}}}, STATUS_INVALID_PARAMETER},
        {"kind 24", {{1, 0, 0, {}}, {2, 24, 0, {1}}, {3, 1, 1, {2}}}, STATUS_INVALID_PARAMETER},
        {"a cycle",
         {{1, 0, 0, {}}, {2, 3, 0, {3}}, {3, 2, 0, {2}}, {4, 1, 1, {2}}},
         STATUS_UNSUCCESSFUL},
        {"a unit that feeds itself",
         {{1, 0, 0, {}}, {2, 3, 0, {1, 2}}, {3, 1, 1, {2}}},
         STATUS_UNSUCCESSFUL},
        {"an unknown source deep inside",
         {{1, 0, 0, {}}, {2, 3, 0, {9}}, {3, 2, 0, {2}}, {4, 1, 1, {3}}},
         STATUS_UNSUCCESSFUL},
        {"an output with an unknown source", {{1, 0, 0, {}}, {2, 1, 1, {7}}}, STATUS_UNSUCCESSFUL},
        {"no output terminal", {{1, 0, 0, {}}, {2, 3, 0, {1}}}, STATUS_UNSUCCESSFUL},
        {"a kind-23 unit without its interface",
         {{1, 0, 0, {}}, {2, 23, 0, {1}}, {3, 1, 1, {2}}},
         STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeAdapter a;
        CFakePort p;
        STopology t;
        for (const auto& [id, kind, cat, src] : c.entities) {
            if (kind == 0 || kind == 1)
                a.AddTerminal(id, kind, cat, src);
            else
                a.Add(id, kind, src, kLevel | kSwitch);
        }
        EXPECT_EQ(t.Build(a, p), c.status);
        PPCFILTER_DESCRIPTOR d = nullptr;
        // A failed Init leaves the object alive but without a descriptor, so callers get an error
        // and not a half-built table.
        EXPECT_EQ(t.Miniport->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
        // Checked before Free: a failed Init must give back its adapter and port references
        // itself, not wait for the object to be destroyed.
        EXPECT_EQ(a.Refs, 0);
        EXPECT_EQ(p.Refs, 0);
        t.Free();
        for (auto& e : a.Entities)
            EXPECT_EQ(e->Refs, 0);
        EXPECT_EQ(a.Registrations, 0);
    }
}

// Runs Build under two patterns of pool failure. The first fails every nth allocation of any tag;
// the second lets a growing number of tagged allocations through and then fails one, which reaches
// each cleanup point in turn. The fixture's adapter is shared by all rounds, so a reference leaked
// in any of them shows up at teardown, while the port is new each round and checked at once.
TEST_F(Topology, FailingAllocationsFailInitWithoutLeaks) {
    OneUnit(kEntityKindVolume, kLevel);
    for (ULONG n = 1; n < 12; ++n) {
        SCOPED_TRACE(n);
        STopology t;
        CFakePort p;
        HxPoolFailEveryNth(n);
        const NTSTATUS status = t.Build(adapter, p);
        // Switched off before any check or Free, so that only Build runs with failing allocations.
        HxPoolFailEveryNth(0);
        // With n = 1 even the object cannot be allocated, and then there is no miniport to free.
        if (t.Miniport) {
            EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_INSUFFICIENT_RESOURCES)
                << std::hex << status;
            t.Free();
        }
        EXPECT_EQ(p.Refs, 0);
    }
    // Each "TOPO" allocation of Init in turn.
    ULONG refused = 0;
    for (ULONG skip = 0; skip < 24; ++skip) {
        SCOPED_TRACE(skip);
        STopology t;
        CFakePort p;
        // With skip = 0 one tagged allocation passes and the second fails. Once skip goes beyond
        // the last allocation nothing fails and Build succeeds, which is why both results are
        // accepted.
        HxPoolFailTag(kTopologyTag, skip + 1, 1);  // the object itself comes first
        const NTSTATUS status = t.Build(adapter, p);
        HxPoolFailNone();
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_INSUFFICIENT_RESOURCES)
            << std::hex << status;
        if (status == STATUS_SUCCESS) {
            EXPECT_NE(t.Descriptor(), nullptr);
        } else {
            ++refused;
        }
        t.Free();
        EXPECT_EQ(p.Refs, 0);
    }
    // Keeps the loop honest: if the tag no longer matched, every round would succeed and the test
    // would prove nothing.
    EXPECT_GE(refused, 8u);
}

TEST_F(Topology, TheTerminalPinLookupAndTheInterfaces) {
    // Created directly and not through Build, to see the object as it is before Init.
    ASSERT_EQ(CreateKernelLibTopology(&topology.Unknown, CLSID_PortTopology, nullptr, NonPagedPool),
              STATUS_SUCCESS);
    PMINIPORTTOPOLOGY typed = nullptr;
    ASSERT_EQ(
        topology.Unknown->QueryInterface(IID_IMiniportTopology, reinterpret_cast<void**>(&typed)),
        STATUS_SUCCESS);
    topology.Miniport = static_cast<CKernelLibTopology*>(typed);
    // Miniport is now a borrowed pointer; the reference held in topology.Unknown keeps the object
    // alive until Free.
    typed->Release();
    ULONG id = 3;
    EXPECT_EQ(topology.Miniport->GetTerminalPin(&id), STATUS_UNSUCCESSFUL);  // no pins yet
    // Before Init the id is left alone, while a miss on a built topology sets it to 0. Since 0 is
    // a valid pin, callers must go by the status.
    EXPECT_EQ(id, 3u);
    PPCFILTER_DESCRIPTOR d = nullptr;
    EXPECT_EQ(topology.Miniport->GetDescription(&d), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(topology.Miniport->Init(&adapter, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    // Starts as a non-null value so the check can see that a refused QueryInterface clears the
    // output pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(topology.Unknown->QueryInterface(IID_IPortEvents, &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
    for (const GUID* iid :
         {&IID_IUnknown, &IID_IMiniport, &IID_IMiniportSubdevice, &IID_IPowerNotify}) {
        PUNKNOWN face = nullptr;
        ASSERT_EQ(topology.Unknown->QueryInterface(*iid, reinterpret_cast<void**>(&face)),
                  STATUS_SUCCESS);
        face->Release();
    }
    EXPECT_EQ(topology.Miniport->PowerState(), PowerDeviceD0);
    POWER_STATE state;
    state.DeviceState = PowerDeviceD3;
    topology.Miniport->PowerChangeNotify(state);
    EXPECT_EQ(topology.Miniport->PowerState(), PowerDeviceD3);
    // 7 lies outside the device power states, so the notification must leave the stored D3
    // unchanged.
    state.DeviceState = DEVICE_POWER_STATE(7);
    topology.Miniport->PowerChangeNotify(state);
    EXPECT_EQ(topology.Miniport->PowerState(), PowerDeviceD3);
    topology.Free();

    OneUnit(kEntityKindVolume, kLevel);
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    EXPECT_EQ(PinOf(3), 1u);
    id = 2;  // a unit, not a pin
    EXPECT_EQ(topology.Miniport->GetTerminalPin(&id), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(id, 0u);
    // Init works once per object; a second call on a built one is refused before it can replace
    // the live tables.
    EXPECT_EQ(topology.Miniport->Init(&adapter, nullptr, &port), STATUS_INVALID_DEVICE_REQUEST);
}

// The exact status is left open. What matters is that Init fails and that teardown still finds all
// references and registrations given back.
TEST_F(Topology, APortWithoutEventsFailsInit) {
    OneUnit(kEntityKindVolume, kLevel);
    port.AnswerEvents = false;
    EXPECT_NE(topology.Build(adapter, port), STATUS_SUCCESS);
}

TEST_F(Topology, TheControlChangeEventIsAddedOnlyForANodeOfTheFilter) {
    OneUnit(kEntityKindVolume, kLevel);
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    const PCAUTOMATION_TABLE* table = topology.Descriptor()->Nodes[0].AutomationTable;
    ASSERT_EQ(table->EventCount, 1u);
    // Points into the descriptor's own table, so it can be used only until the topology is freed.
    const PCEVENT_ITEM& item = table->Events[0];
    EXPECT_TRUE(IsEqualGUID(*item.Set, KSEVENTSETID_AudioControlChange));
    EXPECT_EQ(item.Flags, ULONG(PCEVENT_ITEM_FLAG_ENABLE | PCEVENT_ITEM_FLAG_BASICSUPPORT));
    PCEVENT_ENTRY entry{};
    struct Case {
        ULONG node;
        ULONG verb;
        bool withEntry;
        NTSTATUS status;
        size_t added;
    };
    // The rows share one port, so the last column is a running total: the first row adds an entry
    // and the rest must leave it at 1. Adding needs an entry, but a support query does not. The
    // node is checked for support queries too: with one node, index 1 is the first bad one, and -1
    // names the filter itself.
    const Case cases[] = {
        {0, PCEVENT_VERB_ADD, true, STATUS_SUCCESS, 1},
        {0, PCEVENT_VERB_ADD, false, STATUS_UNSUCCESSFUL, 1},
        {0, PCEVENT_VERB_REMOVE, true, STATUS_SUCCESS, 1},
        {0, PCEVENT_VERB_SUPPORT, false, STATUS_SUCCESS, 1},
        {0, 7, true, STATUS_INVALID_PARAMETER, 1},
        {1, PCEVENT_VERB_ADD, true, STATUS_INVALID_PARAMETER, 1},  // the node count
        {ULONG(-1), PCEVENT_VERB_SUPPORT, true, STATUS_INVALID_PARAMETER, 1},
    };
    for (const Case& c : cases) {
        PCEVENT_REQUEST r{};
        r.MajorTarget = topology.Target();
        r.Node = c.node;
        r.EventItem = &item;
        r.EventEntry = c.withEntry ? &entry : nullptr;
        r.Verb = c.verb;
        EXPECT_EQ(item.Handler(&r), c.status) << c.node << " " << c.verb;
        EXPECT_EQ(port.Added.size(), c.added);
    }
    EXPECT_EQ(port.Added[0], &entry);
}

// Checks the path from an adapter notification through the registered callback to the port, with
// the entity id translated to a node index on the way. Nothing was added through the event
// handler, so raising does not depend on it.
TEST_F(Topology, AUnitChangeRaisesOneEventForItsNodeAndNoneOtherwise) {
    adapter.AddTerminal(1, 0, 0);
    adapter.Add(5, kEntityKindMute, {1}, kSwitch);
    adapter.Add(6, kEntityKindVolume, {5}, kLevel);
    adapter.AddTerminal(3, 1, 1, {6});
    ASSERT_EQ(topology.Build(adapter, port), STATUS_SUCCESS);
    adapter.SendUnitChange(5);
    ASSERT_EQ(port.Raised.size(), 1u);
    const SRaised& e = port.Raised[0];
    EXPECT_TRUE(IsEqualGUID(e.Set, KSEVENTSETID_AudioControlChange));
    EXPECT_EQ(e.Id, ULONG(KSEVENT_CONTROL_CHANGE));
    EXPECT_FALSE(e.PinEvent);
    // The event is aimed at a node, so the pin field carries -1, which is no pin, and its flag is
    // off.
    EXPECT_EQ(e.Pin, ULONG(-1));
    EXPECT_TRUE(e.NodeEvent);
    EXPECT_EQ(e.Node, 1u);      // unit 5 is the second node (reverse order)
    adapter.SendUnitChange(3);  // a terminal, not a node
    adapter.SendUnitChange(42);
    StreamNotification other{};
    other.Code = 2;
    // Calls the registered callback directly, since a different code or a null notification must
    // be ignored without raising anything.
    adapter.Callback(adapter.Context, &other, nullptr);
    adapter.Callback(adapter.Context, nullptr, nullptr);
    EXPECT_EQ(port.Raised.size(), 1u);
}

}  // namespace
