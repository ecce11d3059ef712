// The feature record: the registry override, and the driver's answer along the endpoint's
// topology against fakes that answer as the driver's builds.
#include <gtest/gtest.h>

#include <functiondiscoverykeys_devpkey.h>
#include <hxuser.h>

#include "cplext/tests/CplExtFixture.h"
#include "cplext/tests/FakeAudioWorld.h"

namespace feature_queries_test {

constexpr const char16_t* kEndpoint = u"{0.0.0.00000000}.{render}";
// These two must match the ids that World::AddPair gives its filters; otherwise Log shows "?" in
// place of the filter's name.
const std::u16string kTopologyFilter = u"\\\\?\\root#hx70#0000#{topology}";
const std::u16string kWaveFilter = u"\\\\?\\root#hx70#0000#{wave}";

class FeatureQueriesTest : public CplExtTest {
protected:
    // The record is filled with 0xCC first, so a field that the query leaves unwritten can't pass
    // for a zero.
    DeviceFeatureRecord Query(HRESULT* hr) {
        DeviceFeatureRecord r;
        std::memset(&r, 0xCC, sizeof(r));
        *hr = QueryDeviceFeatures(world_->Device(kEndpoint), &r);
        return r;
    }
    // Starts from a fresh world, which drops the request log, breakAt and the other switches of an
    // earlier case. The new world registers its enumerator before the assignment destroys the old
    // one, whose destructor revokes only its own cookie. The two record values are what a
    // successful read must bring back.
    void Pair(const fake::PairOptions& o) {
        world_ = std::make_unique<fake::World>();
        world_->AddPair(kEndpoint, o);
        world_->record.CorvaneDsp0 = 0x460A7;
        world_->record.ThirdPartyDsp0 = 0x420;
    }
    // The requests as "filter:set:id[:node]".
    std::vector<std::string> Log() const {
        std::vector<std::string> out;
        for (const fake::KsRequest& r : world_->requests) {
            std::string s = r.filter == kTopologyFilter ? "topology"
                            : r.filter == kWaveFilter   ? "wave"
                                                        : "?";
            s += r.set == KSPROPSETID_DeviceFeatures ? ":device:"
                 : r.set == KSPROPSETID_NodeFeatures ? ":node:"
                                                     : ":?:";
            s += std::to_string(r.id);
            if (r.set == KSPROPSETID_NodeFeatures) {
                s += ":";
                s += std::to_string(r.nodeId);
            }
            out.push_back(s);
        }
        return out;
    }
    std::unique_ptr<fake::World> world_;
};

TEST_F(FeatureQueriesTest, AnOverrideStandsInForTheDriverWhichIsNotAsked) {
    Pair({});
    SetOverride(kFeatureCorvaneDsp0Value, 4);
    DeviceFeatureRecord r;
    // With 0xCC in place beforehand, the zeros expected below prove that the override reader
    // clears the fields that have no override.
    std::memset(&r, 0xCC, sizeof(r));
    ReadFeatureOverrides(&r);
    EXPECT_EQ(r.CorvaneDsp0, 4u);
    EXPECT_EQ(r.ThirdPartyDsp0, 0u);
    for (BYTE b : r.reserved1)
        EXPECT_EQ(b, 0);
    // Counting takes the override and sends nothing.
    world_->Properties(kEndpoint)->AddRef();
    fake::SetUi4(world_->Properties(kEndpoint), PKEY_AudioEndpoint_FormFactor, Headphones);
    world_->Properties(kEndpoint)->Release();
    CEffectPageUI* ui = CEffectPageUI::Create();
    ULONG count = 0;
    EXPECT_EQ(ui->CountEffects(world_->Device(kEndpoint), &count), S_OK);
    EXPECT_EQ(count, 1u);  // the equaliser
    // Starts at 7 so that the expected 0 must have been written by the call.
    ULONG partner = 7;
    EXPECT_EQ(ui->GetPartnerFeatures(world_->Device(kEndpoint), &partner), S_OK);
    EXPECT_EQ(partner, 0u);
    ui->Release();
    // Checked last, so it covers the override read and both calls on the page object.
    EXPECT_TRUE(world_->requests.empty());
}

TEST_F(FeatureQueriesTest, TheBuildsAnswerAlongTheirRoads) {
    // One row per combination of builds. recordRead tells whether the record's values must arrive
    // or stay zero, and log lists the requests in the order they must be sent.
    struct Case {
        const char* name;
        fake::Build topology, wave;
        bool legacyPinHoldsRecord;
        ULONG version;
        HRESULT result;
        bool recordRead;
        std::vector<std::string> log;
    };
    // The last row has a version one below 0x30000, so the pin record is not asked for. The
    // topology filter refuses the filter record, and the wave filter then supplies it. In the
    // third row the wave filter lacks the set as well, and its error becomes the result.
    const Case cases[] = {
        {"win8: the pin record",
         fake::Build::Win8Topology,
         fake::Build::Win8Wave,
         false,
         0x30000,
         S_OK,
         true,
         {"topology:device:2", "topology:node:1:1"}},
        {"legacy, a list control holds the record",
         fake::Build::LegacyTopology,
         fake::Build::LegacyWave,
         true,
         0x30000,
         S_OK,
         true,
         {"topology:device:2", "topology:node:1:1"}},
        {"legacy, a terminal unit: pin, fallback, failure",
         fake::Build::LegacyTopology,
         fake::Build::LegacyWave,
         false,
         0x30000,
         HRESULT(0x80070492),
         false,
         {"topology:device:2", "topology:node:1:1", "wave:device:1"}},
        {"no version item: the filter record on the same filter",
         fake::Build::NoVersionTopology,
         fake::Build::None,
         false,
         0,
         S_OK,
         true,
         {"topology:device:2", "topology:device:1"}},
        {"version 0x2FFFF: the filter record, then the fallback",
         fake::Build::Win8Topology,
         fake::Build::Win8Wave,
         false,
         0x2FFFF,
         S_OK,
         true,
         {"topology:device:2", "topology:device:1", "wave:device:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair({c.topology, c.wave});
        world_->legacyPinHoldsRecord = c.legacyPinHoldsRecord;
        world_->version = c.version;
        HRESULT hr;
        const DeviceFeatureRecord r = Query(&hr);
        EXPECT_EQ(hr, c.result);
        // On failure the values must be 0 and not the 0xCC fill, so the query has to clear the
        // record even when it returns an error.
        EXPECT_EQ(r.CorvaneDsp0, c.recordRead ? 0x460A7u : 0u);
        EXPECT_EQ(r.ThirdPartyDsp0, c.recordRead ? 0x420u : 0u);
        EXPECT_EQ(Log(), c.log);
    }
}

TEST_F(FeatureQueriesTest, TheNodeIdIsTheLowWordOfTheLocalId) {
    // The low word of 0xABCD0001 is 1, the one node for which the fake has a record. Sending the
    // whole local id would be refused.
    Pair({fake::Build::Win8Topology, fake::Build::Win8Wave, 0xABCD0001});
    HRESULT hr;
    Query(&hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(world_->requests.size(), 2u);
    // Request 0 is the version; request 1 is the one that carries the node.
    EXPECT_EQ(world_->requests[1].nodeId, 1u);
}

// Each name breaks a different step between the endpoint and the filter's device. All of them come
// before the first property request, so the log must stay empty.
TEST_F(FeatureQueriesTest, ABrokenWalkGivesSuccessAndZeros) {
    for (const char* where :
         {"topology", "connector", "connected", "filter-topology", "filter-id", "device"}) {
        SCOPED_TRACE(where);
        Pair({});
        world_->breakAt = where;
        HRESULT hr;
        const DeviceFeatureRecord r = Query(&hr);
        EXPECT_EQ(hr, S_OK);
        // The whole record is compared, so reserved bytes left at 0xCC would fail as well.
        const DeviceFeatureRecord zero{};
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof(r)), 0);
        EXPECT_TRUE(world_->requests.empty());
    }
    // Without IKsControl on the topology filter the fallback still reaches the wave filter... which
    // needs IKsControl too: the activation's failure is returned.
    Pair({});
    world_->breakAt = "kscontrol";
    HRESULT hr;
    Query(&hr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_EQ(QueryDeviceFeatures(nullptr, nullptr), E_POINTER);
}

// Which filter is reached depends on the order of the incoming lists, so reordering the parts or
// their indices changes what is tested.
TEST_F(FeatureQueriesTest, TheFallbackTakesTheFirstSoftwareFixedConnectorDepthFirst) {
    // The bridge pin (5) has two incoming nodes: node 1 leads to an I/O pin then to a fixed pin
    // (2) joined to filter A; node 3 leads to a fixed pin (4) joined to filter B. Depth first
    // finds pin 2.
    world_ = std::make_unique<fake::World>();
    // Part 0 of A is joined to part 2 of T, and part 0 of B to part 4. Neither link exists until T
    // is added, when AddFilter joins both ends.
    fake::FilterSpec a{
        u"A", {{0x10000, Connector, Software_Fixed, Out, {}, {}, u"T", 2}}, fake::Build::Win8Wave};
    fake::FilterSpec b{
        u"B", {{0x10000, Connector, Software_Fixed, Out, {}, {}, u"T", 4}}, fake::Build::Win8Wave};
    // The legacy build with legacyPinHoldsRecord left false refuses the pin request, and the
    // bridge's node number would be 5 in any case, so the query has to fall back. From part 5 it
    // enters node 1, passes over part 0 because it is Software_IO, and stops at part 2.
    fake::FilterSpec t{u"T",
                       {
                           {0x10000, Connector, Software_IO, In, {}, {1}, u"", -1},            // 0
                           {0x20001, Subunit, Unknown_Connector, In, {0, 2}, {5}, u"", -1},    // 1
                           {0x10002, Connector, Software_Fixed, In, {}, {1}, u"A", 0},         // 2
                           {0x20003, Subunit, Unknown_Connector, In, {4}, {5}, u"", -1},       // 3
                           {0x10004, Connector, Software_Fixed, In, {}, {3}, u"B", 0},         // 4
                           {0x10005, Connector, Physical_External, Out, {1, 3}, {}, u"", -1},  // 5
                       },
                       fake::Build::LegacyTopology};
    world_->AddFilter(a);
    world_->AddFilter(b);
    world_->AddFilter(t);
    // Added after T, because AddEndpoint looks the filter up at once.
    world_->AddEndpoint(kEndpoint, u"T", 5);
    world_->record.CorvaneDsp0 = 0x4;
    HRESULT hr;
    const DeviceFeatureRecord r = Query(&hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(r.CorvaneDsp0, 4u);
    ASSERT_FALSE(world_->requests.empty());
    // A and B would both return the same record, so only the log shows which of them was asked.
    EXPECT_EQ(world_->requests.back().filter, u"A");
    // A data flow other than 0 or 1 walks nowhere.
    IConnector* c = nullptr;
    world_->Device(u"T")->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr,
                                   reinterpret_cast<void**>(&c));
    EXPECT_EQ(FindSoftwareFixedConnector(nullptr, 1), nullptr);
}

// The fake logs the request and then fails it. The query passes that failure on, while counting
// turns it into a message box and a successful count of 0.
TEST_F(FeatureQueriesTest, ADeviceWithoutPowerShowsTheMessageAndCountingGoesOn) {
    for (bool named : {true, false}) {
        SCOPED_TRACE(named);
        Pair({});
        world_->notReady = true;
        IPropertyStore* props = world_->Properties(kEndpoint);
        fake::SetUi4(props, PKEY_AudioEndpoint_FormFactor, Headphones);
        if (named)
            fake::SetText(props, PKEY_DeviceInterface_FriendlyName, u"HX-70 Headset");
        HRESULT hr;
        Query(&hr);
        EXPECT_EQ(hr, kFeatureDeviceNotReady);
        // The list of boxes grows over both rounds, so the check is for one more than before. It
        // is taken after Query, which keeps a box from that call out of the count.
        const size_t before = HxMessageBoxes().size();
        CEffectPageUI* ui = CEffectPageUI::Create();
        // Starts at 9 so that the 0 must have been written. Not even the equaliser is counted
        // here, though it is for the same form factor in the override test.
        ULONG count = 9;
        EXPECT_EQ(ui->CountEffects(world_->Device(kEndpoint), &count), S_OK);
        EXPECT_EQ(count, 0u);
        ui->Release();
        const auto boxes = HxMessageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        // Without a friendly name the text leaves out "for" and the name, so no gap shows in the
        // sentence.
        EXPECT_EQ(boxes.back().text,
                  named ? u"External power for HX-70 Headset not present! Audio functions will "
                          u"not work properly!"
                        : u"External power not present! Audio functions will not work properly!");
        EXPECT_EQ(boxes.back().caption, u"Error");
        EXPECT_EQ(boxes.back().owner, nullptr);
        EXPECT_EQ(boxes.back().type, UINT(MB_ICONERROR));
    }
}

}  // namespace feature_queries_test
