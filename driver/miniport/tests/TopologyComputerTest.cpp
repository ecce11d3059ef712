// The topology filter of catalogue headsets under the legacy driver, reached from user mode:
// its pins, nodes and connections, the volume and mute that reach the headset, the headphone
// family's vendor nodes, the feature records and the control-change event of a device change.

#include <chrono>
#include <thread>

#include "driver/miniport/tests/support/MiniportComputer.h"
#include "tools/wincomputer/TopologyListing.h"
#include "driver/miniport/tests/TopologyFakes.h"

#include "driver/core/DeviceExtension.h"
#include "driver/core/DriverEntry.h"
#include "driver/core/UsbAudioDevice.h"
#include "driver/miniport/topology/KernelLibTopology.h"

namespace {

using miniport_rig::CRig;
using namespace miniport_rig;
using namespace win_computer;

// Plugs a model headset in, opens its topology filter by link and reads the whole filter into a
// view, from which the tests look up node numbers by type or name instead of fixing them.
// Properties then go through the open handle, and the effect is checked in the device model, in
// the reply, or against a second topology object built over the same adapter. PlugKept and
// OpenTopology remember the ports and the handle in the fixture, so cleanup also happens when an
// assertion ends a test early. TearDown closes the handle before it unplugs, since an open handle
// would hold up the removal of the stack.
class TopologyComputer : public MiniportComputer {
protected:
    void TearDown() override {
        if (filter_)
            rig.Close(filter_);
        for (ULONG port : ports_)
            rig.Unplug(port);
        MiniportComputer::TearDown();
    }
    // The model is shared: a test that keeps its own pointer can read and turn the device's
    // controls while it is plugged in. Port 0 means the plug failed and is not remembered.
    ULONG PlugKept(std::shared_ptr<HxUsb::CUsbDeviceModel> model) {
        const ULONG port = rig.Plug(std::move(model));
        if (port)
            ports_.push_back(port);
        return port;
    }
    std::vector<ULONG> ports_;
    HANDLE filter_ = nullptr;
    // Meant for one call per test, because filter_ keeps a single handle for TearDown to close.
    // The checks are EXPECTs because an ASSERT can't be used in a function that returns a value.
    HANDLE OpenTopology() {
        const std::u16string link = TopologyFilterLink();
        EXPECT_FALSE(link.empty());
        HANDLE h = nullptr;
        EXPECT_EQ(rig.Open(link, &h), STATUS_SUCCESS);
        filter_ = h;
        return h;
    }
    // The node of a type nearest upstream of the first pin of a category.
    static ULONG NodeBefore(const STopologyView& v, const GUID& category, const GUID& type) {
        ULONG pin = ULONG(-1);
        for (ULONG i = 0; i < v.Pins.size() && pin == ULONG(-1); ++i)
            if (IsEqualGUID(v.Pins[i].Category, category))
                pin = i;
        // The search runs against the signal flow, starting with the nodes that feed the pin.
        // KSFILTER_NODE stands for the filter itself, so a connection from it comes from another
        // pin and ends that path.
        std::vector<ULONG> queue;
        for (const KSTOPOLOGY_CONNECTION& c : v.Connections)
            if (c.ToNode == KSFILTER_NODE && c.ToNodePin == pin && c.FromNode != KSFILTER_NODE)
                queue.push_back(c.FromNode);
        // Nodes are visited in order of distance, so the first match is the nearest. Visited nodes
        // are not marked: one reached by two paths is queued twice, and the limit of 64 ends the
        // walk even if the connections form a loop.
        for (size_t q = 0; q < queue.size() && q < 64; ++q) {
            const ULONG node = queue[q];
            if (IsEqualGUID(v.Nodes[node].Type, type))
                return node;
            for (const KSTOPOLOGY_CONNECTION& c : v.Connections)
                if (c.ToNode == node && c.FromNode != KSFILTER_NODE)
                    queue.push_back(c.FromNode);
        }
        // Also the result when no pin has the category; callers must check for it before using the
        // number as an index.
        return ULONG(-1);
    }
};

TEST_F(TopologyComputer, TheGenericHeadsetsVolumeAndMuteReachTheDevice) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    const ULONG port = PlugKept(model);
    ASSERT_NE(port, 0u);
    HANDLE filter = OpenTopology();
    STopologyView view;
    ASSERT_EQ(ReadTopology(rig.Process(), filter, &view), STATUS_SUCCESS);
    const std::string text = FormatTopology(view);
    EXPECT_NE(text.find("pin 0 out KSCATEGORY_AUDIO"), std::string::npos) << text;
    EXPECT_NE(text.find("out SPEAKER"), std::string::npos) << text;
    EXPECT_NE(text.find("jack channels 0x3"), std::string::npos) << text;
    const std::vector<std::string> physical = PhysicalConnections(rig.Process());
    ASSERT_FALSE(physical.empty());
    EXPECT_NE(physical[0].find("Wave pin 1 <-> GlobalTopo pin"), std::string::npos) << physical[0];
    EXPECT_EQ(view.Version, kDeviceFeaturesVersion);
    ASSERT_FALSE(view.Pins.empty());
    EXPECT_TRUE(IsEqualGUID(view.Pins[0].Category, KSCATEGORY_AUDIO));
    EXPECT_FALSE(view.Connections.empty());

    const ULONG mute = NodeBefore(view, KSNODETYPE_SPEAKER, KSNODETYPE_MUTE);
    const ULONG volume = NodeBefore(view, KSNODETYPE_SPEAKER, KSNODETYPE_VOLUME);
    ASSERT_NE(mute, ULONG(-1));
    ASSERT_NE(volume, ULONG(-1));
    // Combines the current values of all mute controls, so the result is non-zero as soon as one
    // channel is muted. Selector 1 is mute and 2 is volume in a USB audio feature unit; endpoint
    // controls number their selectors differently and are left out.
    auto muted = [&] {
        int64_t any = 0;
        for (const auto& [key, control] : model->controls)
            if (!key.endpoint && key.selector == 1)
                any |= control.cur;
        return any;
    };
    // The device starts unmuted, so a non-zero value later must come from the write.
    EXPECT_EQ(muted(), 0);
    std::string out;
    ASSERT_EQ(RunControl(rig.Process(), filter, std::to_string(mute) + ":mute=1", &out),
              STATUS_SUCCESS)
        << out;
    EXPECT_NE(out.find("= 1"), std::string::npos) << out;
    EXPECT_NE(muted(), 0);
    // Kernel streaming counts volume in 1/65536 dB, so -655360 is -10 dB. The device counts in
    // 1/256 dB and must therefore receive -10 * 256 = -2560.
    ASSERT_EQ(RunControl(rig.Process(), filter, std::to_string(volume) + ":volume=-655360", &out),
              STATUS_SUCCESS)
        << out;
    EXPECT_NE(out.find("= -655360"), std::string::npos) << out;
    bool volumeSet = false;
    for (const auto& [key, control] : model->controls)
        if (!key.endpoint && key.selector == 2 && control.cur == -10 * 256)
            volumeSet = true;
    EXPECT_TRUE(volumeSet);
}

TEST_F(TopologyComputer, TheHeadphoneFamilysVendorNodesCarryTheirOwnNamesAndBlocks) {
    // The topology alone: the family's wave filters are not what this test is about.
    CRig::UseMiniportFactories(CreateKernelLibTopology, nullptr);
    // The plug has to follow the change of factories, because the device's filters are created
    // when it starts.
    const ULONG port = PlugKept(HxUsb::MakeHeadset("headphone-v1"));
    ASSERT_NE(port, 0u);
    HANDLE filter = OpenTopology();
    STopologyView view;
    ASSERT_EQ(ReadTopology(rig.Process(), filter, &view), STATUS_SUCCESS);
    const std::string room = "{AC02E636-CB62-42EF-A97C-5F4C1CDFEC13}";
    const std::string virt = "{C7600B33-1AA6-4383-918D-30D848BBAD3E}";
    ULONG roomNode = ULONG(-1), virtNode = ULONG(-1);
    // The vendor nodes are recognised by name, which here is the text form of a GUID.
    for (ULONG i = 0; i < view.Nodes.size(); ++i) {
        const std::string name = Narrow(view.Nodes[i].Name);
        if (name == room)
            roomNode = i;
        if (name == virt)
            virtNode = i;
    }
    ASSERT_NE(roomNode, ULONG(-1));
    ASSERT_NE(virtNode, ULONG(-1));
    ULONG returned = 0;
    ULONG words = 0;
    ASSERT_EQ(NodeProperty(rig.Process(), filter, virtNode, KSPROPSETID_DevSpecificSwitchData, 2,
                           KSPROPERTY_TYPE_GET, -1, &words, sizeof words, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(words, 2u);
    // Block writes travel in the instance after the node header.
    auto blockWrite = [&](std::vector<ULONG> instance) {
        // The instance words are offset, count and then the values, copied right behind the node
        // header. The data buffer of the call carries none of them.
        std::vector<UCHAR> request(sizeof(KSNODEPROPERTY) + instance.size() * 4);
        KSNODEPROPERTY p{};
        p.Property.Set = KSPROPSETID_DevSpecificSwitchData;
        p.Property.Id = 4;
        // The topology flag marks the request as addressed to a node, so that NodeId is taken into
        // account.
        p.Property.Flags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
        p.NodeId = virtNode;
        std::memcpy(request.data(), &p, sizeof p);
        std::memcpy(request.data() + sizeof p, instance.data(), instance.size() * 4);
        CHxKsControl control(rig.Process(), filter);
        ULONG none = 0;
        return control.KsProperty(reinterpret_cast<KSPROPERTY*>(request.data()),
                                  ULONG(request.size()), &none, sizeof none, &returned);
    };
    EXPECT_EQ(blockWrite({0, 1, 3}), STATUS_INVALID_PARAMETER);
    // Writes one word, the value 5, at offset 1. The reads below expect to find it there.
    EXPECT_EQ(blockWrite({1, 1, 5}), STATUS_SUCCESS);
    auto blockRead = [&](ULONG offset, ULONG count, std::vector<ULONG>* words) {
        // Room for the header and two more words, the offset and the count.
        std::vector<UCHAR> request(sizeof(KSNODEPROPERTY) + 8);
        KSNODEPROPERTY p{};
        p.Property.Set = KSPROPSETID_DevSpecificSwitchData;
        p.Property.Id = 4;
        p.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
        p.NodeId = virtNode;
        std::memcpy(request.data(), &p, sizeof p);
        std::memcpy(request.data() + sizeof p, &offset, 4);
        std::memcpy(request.data() + sizeof p + 4, &count, 4);
        // Cleared before each read so that values left from an earlier reply can't satisfy a
        // check. Eight words match the 32 bytes passed as the buffer size.
        words->assign(8, 0);
        CHxKsControl control(rig.Process(), filter);
        return control.KsProperty(reinterpret_cast<KSPROPERTY*>(request.data()),
                                  ULONG(request.size()), words->data(), 32, &returned);
    };
    std::vector<ULONG> reply;
    // Offset 1 plus 2 words would end at 3, beyond the 2 words reported above.
    EXPECT_EQ(blockRead(1, 2, &reply), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(blockRead(1, 1, &reply), STATUS_SUCCESS);
    // The reply is laid out like a write: the count is in word 1 and the first value in word 2.
    EXPECT_EQ(reply[1], 1u);
    EXPECT_EQ(reply[2], 5u);
}

TEST_F(TopologyComputer, ALegacyPinsFeatureRecordIsWhatTheFamilyFilledForItsTerminal) {
    const ULONG port = PlugKept(HxUsb::MakeHeadset("uac1-generic"));
    ASSERT_NE(port, 0u);
    HANDLE filter = OpenTopology();
    STopologyView view;
    ASSERT_EQ(ReadTopology(rig.Process(), filter, &view), STATUS_SUCCESS);
    // A second topology over the same adapter gives each pin's entity.
    SDeviceExtension* e = GetDeviceExtension(CRig::Fdo(port));
    ASSERT_TRUE(e && e->pAdapter);
    topology_test::CFakePort fakePort;
    PUNKNOWN unknown = nullptr;
    ASSERT_EQ(CreateKernelLibTopology(&unknown, CLSID_PortTopology, nullptr, NonPagedPool),
              STATUS_SUCCESS);
    PMINIPORTTOPOLOGY typed = nullptr;
    unknown->QueryInterface(IID_IMiniportTopology, reinterpret_cast<void**>(&typed));
    auto* mirror = static_cast<CKernelLibTopology*>(typed);
    // The query added a reference of its own. The one held through unknown keeps the object alive,
    // so mirror stays usable until unknown is released.
    typed->Release();
    ASSERT_EQ(mirror->Init(e->pAdapter, nullptr, &fakePort), STATUS_SUCCESS);
    // The same number of pins on both sides is needed before pins can be compared by number.
    ASSERT_EQ(mirror->PinCount(), view.Pins.size());
    ULONG checked = 0;
    for (ULONG pin = 0; pin < view.Pins.size(); ++pin) {
        TopologyPinEntry entry{};
        ASSERT_TRUE(mirror->FindPinByNumber(pin, &entry));
        PUACTERMINAL terminal = nullptr;
        ASSERT_EQ(
            entry.Entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal)),
            STATUS_SUCCESS);
        UCHAR record[32] = {};
        const NTSTATUS status = terminal->GetDeviceFeatureRecord(record);
        terminal->Release();
        // The status must agree even where there is no record; the 32 bytes are compared only when
        // reading them succeeded.
        EXPECT_EQ(view.Pins[pin].RecordStatus, status) << pin;
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(std::memcmp(view.Pins[pin].Record, record, 32), 0) << pin;
            ++checked;
        }
    }
    unknown->Release();
    // Once the second topology is gone, every reference it took on the fake port must have been
    // given back.
    EXPECT_EQ(fakePort.Refs, 0);
    // Without this the test would also pass if no pin had a record at all.
    EXPECT_GT(checked, 0u);
}

TEST_F(TopologyComputer, ADeviceReportedChangeReachesAControlChangeRegistration) {
    auto model = HxUsb::MakeHeadset("uac1-generic");
    const ULONG port = PlugKept(model);
    ASSERT_NE(port, 0u);
    HANDLE filter = OpenTopology();
    STopologyView view;
    ASSERT_EQ(ReadTopology(rig.Process(), filter, &view), STATUS_SUCCESS);
    {
        // The inner block ends the registrations while the filter handle is still open; TearDown
        // closes it later.
        CControlEvents events(rig.Process(), filter);
        ASSERT_GT(events.Enable(ULONG(view.Nodes.size())), 0u);
        // The start-up refresh of every unit announces itself too; let it pass.
        for (int i = 0; i < 20; ++i)
            HxClockAdvance(10 * 10000);
        // The events collected so far are thrown away, so that what is raised later can be put
        // down to the control turned below.
        events.Take();
        // The headset's own mute: the unit's mute changes on the device and its status word is
        // queued on the interrupt endpoint.
        bool turned = false;
        for (const auto& [key, control] : model->controls) {
            // Only the first mute control found is turned, one change on the device.
            if (!key.endpoint && key.selector == 1) {
                model->TurnControl(key, 1);
                turned = true;
                break;
            }
        }
        ASSERT_TRUE(turned);
        // The family's worker thread takes the status word on its own time: look until its
        // event arrives, within a bound of real time that only a lost event reaches.
        std::vector<ULONG> raised;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each pass advances the simulated clock and then looks. The deadline is in real time
        // because the worker is a real thread, and yielding gives it a chance to run.
        while (raised.empty() && std::chrono::steady_clock::now() < deadline) {
            HxClockAdvance(10 * 10000);
            raised = events.Take();
            if (raised.empty())
                std::this_thread::yield();
        }
        ASSERT_FALSE(raised.empty());
        // The function announces the refreshed controls of the unit; each is a node.
        for (ULONG node : raised)
            EXPECT_LT(node, view.Nodes.size());
    }
}

}  // namespace
