// Registration of the WaveCyclic subdevice by jack state, through PortCls with the test
// miniports: the device interfaces appear and go, and a failure part-way keeps no port.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hxportcls.h>

#include "driver/core/stream/tests/support/StreamTestSupport.h"

namespace {

using namespace streamtest;

constexpr ULONG kStreamingTerminal = 20;  // the wave miniport's terminal, topology pin 1

// PortCls calls StartDevice with nothing that leads back to the fixture, so the objects it makes
// are handed over through this one record. The port and the miniport each carry a reference that
// TearDown releases.
struct Machine {
    PDEVICE_OBJECT Fdo = nullptr;
    PPORT TopologyPort = nullptr;
    CTestTopologyMiniport* Topology = nullptr;
};
Machine g_Machine;

// Runs while SetUp enumerates the device. Each object goes into g_Machine as soon as it exists, so
// TearDown can release it even when a later step here fails.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
    g_Machine.Fdo = fdo;
    // The position of an id in this list is the pin number the miniport reports for it: 20 is at
    // index 1 and so resolves to pin 1, while an id that is not listed resolves to no pin.
    g_Machine.Topology = CTestTopologyMiniport::Create({10, kStreamingTerminal});
    if (!g_Machine.Topology)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = PcNewPort(&g_Machine.TopologyPort, CLSID_PortTopology);
    if (NT_SUCCESS(status))
        status = g_Machine.TopologyPort->Init(fdo, irp, g_Machine.Topology->NonDelegatingUnknown(),
                                              nullptr, resources);
    // The topology is registered at device start because a wave registration later connects to it,
    // and a physical connection joins two subdevices that are already registered.
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(u"Topology"), g_Machine.TopologyPort);
    return status;
}

// The 8 is the most subdevices PortCls will hold for this device. The extension has the size
// PortCls needs for itself, with no room added for driver data.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 8, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
    return PcInitializeAdapterDriver(driver, path, AddDevice);
}

// The records differ in IsConnected alone, so a change in the outcome of a registration comes from
// the connection state.
JackRecord Jack(bool connected) {
    JackRecord r{};
    r.ChannelMapping = 3;
    r.ConnectionType = 1;
    r.IsConnected = connected ? 1 : 0;
    return r;
}

class SubdeviceRegistration : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(HxRegistryOpen(":memory:"), STATUS_SUCCESS);
        HxClockSetManual(true);
        // Both records outlive a test, so they are cleared here; otherwise Created would carry on
        // counting from the test before.
        g_Machine = {};
        WaveMiniport() = {};
        WaveMiniport().TerminalId = kStreamingTerminal;
        // The hardware id must equal the one on the device below. That match is what makes the
        // enumeration load this driver and run AddDevice and then StartDevice.
        ASSERT_EQ(HxRegisterDriver(u"HXSTREAMTEST", {u"ROOT\\HXSTREAMTEST"}, DriverEntry),
                  STATUS_SUCCESS);
        HxRootDevice d;
        d.HardwareIds = {u"ROOT\\HXSTREAMTEST"};
        HxDeviceId id = 0;
        ASSERT_EQ(HxRootEnumerateDevice(d, &id), STATUS_SUCCESS);
        ASSERT_NE(g_Machine.Fdo, nullptr);

        adapter_ = CTestAdapter::Create();
        other_ = CTestPipe::Create(1);
        pipe_ = CTestPipe::Create(0);
        ASSERT_TRUE(adapter_ && other_ && pipe_);
        // The tested pipe stands second, so its stream index is 1 and a test can tell an index
        // that was looked up from a plain zero.
        adapter_->Streams = {other_, pipe_};
        ASSERT_EQ(pipe_->SetMiniportFactory(CreateTestWaveMiniport, CLSID_PortWaveCyclic),
                  STATUS_SUCCESS);
        ASSERT_EQ(
            pipe_->SetTopology(g_Machine.TopologyPort, g_Machine.Topology->NonDelegatingUnknown()),
            STATUS_SUCCESS);
        // The fixture keeps its own reference to the terminal, which lets a test change the jacks
        // after the pipe has taken it.
        terminal_ = new CTestTerminal(kStreamingTerminal, kEntityKindTerminalTypeList, 2);
        ASSERT_EQ(pipe_->AddTerminal(terminal_), STATUS_SUCCESS);
    }
    // GoogleTest runs this even after a failed assertion in SetUp, hence the null checks. The wave
    // is unregistered before the topology because its connection refers to both.
    void TearDown() override {
        if (pipe_) {
            EXPECT_EQ(pipe_->UnregisterSubdevice(g_Machine.Fdo, nullptr, Adapter()),
                      STATUS_SUCCESS);
            pipe_->Destroy();
        }
        if (other_)
            other_->Destroy();
        if (adapter_)
            adapter_->NonDelegatingRelease();
        if (terminal_)
            terminal_->Release();
        if (g_Machine.TopologyPort) {
            // A port offers removal through a separate interface that has to be queried for, and
            // that query adds a reference of its own to release.
            PUNREGISTERSUBDEVICE unregister = nullptr;
            if (NT_SUCCESS(g_Machine.TopologyPort->QueryInterface(
                    IID_IUnregisterSubdevice, reinterpret_cast<void**>(&unregister)))) {
                unregister->UnregisterSubdevice(g_Machine.Fdo, g_Machine.TopologyPort);
                unregister->Release();
            }
            g_Machine.TopologyPort->Release();
        }
        if (g_Machine.Topology)
            g_Machine.Topology->NonDelegatingRelease();
        HxMachineReset();
        HxRegistryClose();
        HxClockSetManual(false);
    }

    PUNKNOWN Adapter() { return adapter_->NonDelegatingUnknown(); }
    // The same call works in both directions: it registers when a terminal counts as connected and
    // unregisters when none does.
    NTSTATUS Register() { return pipe_->RegisterSubdevice(g_Machine.Fdo, nullptr, Adapter()); }
    // Looks for a link whose last five characters are the backslash and the name. The size check
    // comes first because size() - 5 would wrap round for a shorter link.
    static bool WaveListed() {
        for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_RENDER)) {
            if (link.size() >= 5 && link.compare(link.size() - 5, 5, u"\\Wave") == 0)
                return true;
        }
        return false;
    }

    // Null in any of these marks something SetUp did not reach. The pipes end through Destroy, the
    // adapter and the terminal through their reference counts.
    CTestAdapter* adapter_ = nullptr;
    CTestPipe* other_ = nullptr;
    CTestPipe* pipe_ = nullptr;
    CTestTerminal* terminal_ = nullptr;
};

TEST_F(SubdeviceRegistration, OneConnectedJackRegistersOnceAndNoneUnregisters) {
    terminal_->Jacks = {Jack(false), Jack(false), Jack(true)};
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    EXPECT_TRUE(WaveListed());
    EXPECT_EQ(WaveMiniport().Created, 1u);
    EXPECT_EQ(WaveMiniport().StreamIndex, 1u);  // its place in the adapter's stream list
    // Nothing has changed, so the second call must keep the existing miniport; Created would be 2
    // if it had built another.
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    EXPECT_EQ(WaveMiniport().Created, 1u);

    terminal_->Jacks[2].IsConnected = 0;
    ASSERT_EQ(Register(), STATUS_SUCCESS);  // the physical connection and the subdevice go
    EXPECT_FALSE(WaveListed());
    // Registering again after a removal builds a new miniport instead of reviving the old one,
    // which is why Created reaches 2.
    terminal_->Jacks = {Jack(true)};
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    EXPECT_TRUE(WaveListed());
    EXPECT_EQ(WaveMiniport().Created, 2u);
}

// With no jacks set, GetJackRecords fails, and the wave must register all the same.
TEST_F(SubdeviceRegistration, ATerminalWithoutJacksCountsAsConnected) {
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    EXPECT_TRUE(WaveListed());
}

TEST_F(SubdeviceRegistration, AnUntypedTerminalCountsForNothing) {
    terminal_->Value = 0;
    // Having nothing to register is a success, not an error, so the proof lies in the missing
    // interface and in Created staying at 0.
    ASSERT_EQ(Register(), STATUS_SUCCESS);
    EXPECT_FALSE(WaveListed());
    EXPECT_EQ(WaveMiniport().Created, 0u);
}

// Fails in turn at the miniport, at the topology pin and at the adapter's list, all on one pipe.
// The last registration can succeed only if none of the earlier attempts left something behind.
TEST_F(SubdeviceRegistration, AFailurePartWayKeepsNoPort) {
    WaveMiniport().FailCreate = true;
    EXPECT_EQ(Register(), STATUS_INSUFFICIENT_RESOURCES);
    WaveMiniport().FailCreate = false;
    WaveMiniport().TerminalId = 99;  // the topology has no pin for it
    EXPECT_EQ(Register(), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(WaveListed());
    WaveMiniport().TerminalId = kStreamingTerminal;
    adapter_->Streams = {other_};  // not listed by the adapter
    EXPECT_EQ(Register(), STATUS_UNSUCCESSFUL);
    adapter_->Streams = {other_, pipe_};
    ASSERT_EQ(Register(), STATUS_SUCCESS);  // a later call tries again
    EXPECT_TRUE(WaveListed());
}

TEST_F(SubdeviceRegistration, ACaptureEngineConnectsFromTheTopology) {
    CTestPipe* capture = CTestPipe::Create(1);
    ASSERT_NE(capture, nullptr);
    adapter_->Streams.push_back(capture);
    // The miniport copies these settings when it is created, so they must be in place before
    // RegisterSubdevice.
    WaveMiniport().Capture = true;
    WaveMiniport().Name = u"Capture";
    ASSERT_EQ(capture->SetMiniportFactory(CreateTestWaveMiniport, CLSID_PortWaveCyclic),
              STATUS_SUCCESS);
    ASSERT_EQ(
        capture->SetTopology(g_Machine.TopologyPort, g_Machine.Topology->NonDelegatingUnknown()),
        STATUS_SUCCESS);
    auto* input = new CTestTerminal(kStreamingTerminal, kEntityKindPlain, 7);
    ASSERT_EQ(capture->AddTerminal(input), STATUS_SUCCESS);
    input->Release();
    ASSERT_EQ(capture->RegisterSubdevice(g_Machine.Fdo, nullptr, Adapter()), STATUS_SUCCESS);
    // The list now holds other_, pipe_ and this pipe, which puts it at index 2.
    EXPECT_EQ(WaveMiniport().StreamIndex, 2u);
    bool listed = false;
    for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_CAPTURE))
        listed =
            listed || (link.size() >= 8 && link.compare(link.size() - 8, 8, u"\\Capture") == 0);
    EXPECT_TRUE(listed);
    // PortCls finds the connection only as it was registered: topology pin 1 to wave pin 1.
    EXPECT_EQ(capture->UnregisterSubdevice(g_Machine.Fdo, nullptr, Adapter()), STATUS_SUCCESS);
    EXPECT_TRUE(HxActiveDeviceInterfaces(KSCATEGORY_CAPTURE).empty());
    capture->Destroy();
}

TEST_F(SubdeviceRegistration, NoFactoryNoRegistration) {
    CTestPipe* bare = CTestPipe::Create(0);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->RegisterSubdevice(g_Machine.Fdo, nullptr, Adapter()), STATUS_UNSUCCESSFUL);
    // Unregistering a pipe that never registered succeeds, which is why TearDown can call it after
    // every test.
    EXPECT_EQ(bare->UnregisterSubdevice(g_Machine.Fdo, nullptr, Adapter()), STATUS_SUCCESS);
    EXPECT_EQ(bare->SetMiniportFactory(nullptr, CLSID_PortWaveCyclic), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(bare->SetTopology(nullptr, nullptr), STATUS_NO_SUCH_DEVICE);
    bare->Destroy();
}

}  // namespace
