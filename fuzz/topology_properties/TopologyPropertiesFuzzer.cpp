// Node and filter property requests with fuzzed sets, ids, verbs, node numbers, instance and
// value bytes against two topologies: the headphone family's, reached from user mode through
// kernel streaming as a program would (its two vendor nodes, standard audio nodes, terminal
// selector), and one over test entities of the device-specific kinds no builder makes (15, 16,
// 17, 19, 20), whose handlers are called as PortCls calls them. Value buffers are exactly the
// requested length; nothing may read or write past them, hang, crash or leave pool.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include <hxportcls.h>
#include <wdk/hxmachine.h>

#include "driver/core/DriverEntry.h"
#include "driver/miniport/topology/KernelLibTopology.h"
#include "driver/miniport/tests/TopologyFakes.h"
#include "driver/uac/UacFamilyWalks.h"
#include "fuzz/common/FuzzSupport.h"
#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/usb/include/hxusb.h"

namespace {

using namespace topology_test;

// Every set and id the topology's tables list, and a few they do not.
struct SSetId {
    const GUID* Set;
    ULONG Id;
};
const SSetId kRequests[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC},
    {&KSPROPSETID_DeviceFeatures, 2},
    {&KSPROPSETID_DeviceFeatures, 3},
    {&KSPROPSETID_DeviceFeatures, 4},
    {&KSPROPSETID_NodeFeatures, 1},
    {&KSPROPSETID_DevSpecificKind, 1},
    {&KSPROPSETID_DevSpecificList, 1},
    {&KSPROPSETID_DevSpecificList, 2},
    {&KSPROPSETID_DevSpecificData, 1},
    {&KSPROPSETID_DevSpecificData, 2},
    {&KSPROPSETID_DevSpecificData, 3},
    {&KSPROPSETID_DevSpecificData, 4},
    {&KSPROPSETID_DevSpecificData, 5},
    {&KSPROPSETID_DevSpecificSwitchData, 1},
    {&KSPROPSETID_DevSpecificSwitchData, 2},
    {&KSPROPSETID_DevSpecificSwitchData, 3},
    {&KSPROPSETID_DevSpecificSwitchData, 4},
    {&KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES},
    {&KSPROPSETID_Pin, KSPROPERTY_PIN_NAME},
};
constexpr size_t kRequestCount = sizeof kRequests / sizeof kRequests[0];
const ULONG kVerbs[] = {KSPROPERTY_TYPE_GET,
                        KSPROPERTY_TYPE_SET,
                        KSPROPERTY_TYPE_BASICSUPPORT,
                        0,
                        KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                        0x400};

class CReader {
public:
    CReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint8_t Byte() { return m_Pos < m_Size ? m_Data[m_Pos++] : 0; }
    ULONG Word() {
        ULONG v = 0;
        for (int i = 0; i < 4; ++i)
            v |= ULONG(Byte()) << (8 * i);
        return v;
    }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        while (n-- && m_Pos < m_Size)
            out.push_back(m_Data[m_Pos++]);
        return out;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
};

// The headphone headset in the simulated computer with the topology alone, once per process.
struct SComputer {
    HXPROCESS Process = nullptr;
    HANDLE Filter = nullptr;
};
SComputer& Computer() {
    static SComputer computer;
    static bool started = false;
    if (started)
        return computer;
    started = true;
    HxRegistryOpen(":memory:");
    HxClockSetManual(true);
    InstallUac10Walks();
    SetMiniportFactories(CreateKernelLibTopology, nullptr);
    std::vector<std::u16string> ids;
    auto model = HxUsb::MakeHeadset("headphone-v1");
    char16_t id[32] = u"USB\\VID_2F70&PID_";
    const USHORT product = model->ProductId();
    for (int i = 0; i < 4; ++i)
        id[17 + i] = u"0123456789ABCDEF"[(product >> (12 - 4 * i)) & 15];
    ids.push_back(id);
    HxRegisterDriver(u"HX_70", ids, DriverEntry);
    HxUsbStartBus();
    HxUsbPlug(model);
    // The family's status thread refreshes every unit once it runs; let that settle before any
    // input counts pool.
    for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
        const ULONG mark = HxPoolMark();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        quiet = HxPoolOutstanding(mark).empty() ? quiet + 1 : 0;
    }
    computer.Process = HxCreateProcess(false, u"fuzz.exe");
    for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_TOPOLOGY))
        if (link.size() > 11 && link.compare(link.size() - 11, 11, u"\\GlobalTopo") == 0)
            HxCreateFile(computer.Process, link, GENERIC_READ | GENERIC_WRITE, &computer.Filter);
    if (!computer.Filter) {
        std::fprintf(stderr, "the headphone headset has no topology filter\n");
        std::abort();
    }
    return computer;
}

// The test entities of the kinds no builder makes, behind a topology built once.
struct SFakes {
    CFakeAdapter Adapter;
    CFakePort Port;
    STopology Topology;
};
SFakes& Fakes() {
    static SFakes* fakes = nullptr;
    if (fakes)
        return *fakes;
    fakes = new SFakes;
    CFakeAdapter& a = fakes->Adapter;
    a.AddTerminal(1, 0, 0);
    a.Add(2, 15, {1}, kFlagA);
    a.Add(3, 16, {2}, kLevel);
    a.Add(4, 17, {3}, kValue);
    a.Add(5, 19, {4}, kFlagB);
    a.Add(6, 20, {5}, kData);
    a.Add(7, 13, {6}, kList);
    CFakeEntity* out = a.AddTerminal(8, 1, 1, {7});
    out->Terminal.Jacks = {{3, 0xFF, 1, 1, 0, 0, 0, 1, 0}};
    out->Terminal.RecordStatus = STATUS_SUCCESS;
    fakes->Topology.Build(a, fakes->Port);
    return *fakes;
}

void FuzzFakes(CReader& in) {
    SFakes& f = Fakes();
    const PCFILTER_DESCRIPTOR* d = f.Topology.Descriptor();
    if (!d)
        return;
    const uint8_t nodeByte = in.Byte();
    // Node numbers: the nodes, one past them, or the filter.
    const ULONG node = nodeByte == 0xFF ? ULONG(-1) : ULONG(nodeByte % (d->NodeCount + 2));
    const PCAUTOMATION_TABLE* table =
        node == ULONG(-1) ? d->AutomationTable
                          : d->Nodes[node < d->NodeCount ? node : 0].AutomationTable;
    if (!table || !table->PropertyCount)
        return;
    const PCPROPERTY_ITEM& item = table->Properties[in.Byte() % table->PropertyCount];
    PCPROPERTY_REQUEST r{};
    r.MajorTarget = f.Topology.Target();
    r.Node = node;
    r.PropertyItem = &item;
    r.Verb = kVerbs[in.Byte() % (sizeof kVerbs / sizeof kVerbs[0])];
    const size_t valueSize = in.Byte();
    std::vector<uint8_t> instance = in.Bytes(in.Byte());
    std::vector<uint8_t> bytes = in.Bytes(valueSize);
    std::unique_ptr<uint8_t[]> value(valueSize ? new uint8_t[valueSize] : nullptr);
    if (valueSize) {
        std::memset(value.get(), 0xA5, valueSize);
        if (!bytes.empty())
            std::memcpy(value.get(), bytes.data(), bytes.size());
    }
    std::unique_ptr<uint8_t[]> inst(instance.empty() ? nullptr : new uint8_t[instance.size()]);
    if (!instance.empty())
        std::memcpy(inst.get(), instance.data(), instance.size());
    r.InstanceSize = ULONG(instance.size());
    r.Instance = inst.get();
    r.ValueSize = ULONG(valueSize);
    r.Value = value.get();
    item.Handler(&r);
    // A unit change for any id, and an event request for any node.
    f.Adapter.SendUnitChange(in.Byte());
    f.Port.Raised.clear();
    if (table->EventCount) {
        PCEVENT_ENTRY entry{};
        PCEVENT_REQUEST e{};
        e.MajorTarget = r.MajorTarget;
        e.Node = node;
        e.EventItem = &table->Events[0];
        e.EventEntry = &entry;
        e.Verb = in.Byte() & 7;
        table->Events[0].Handler(&e);
        f.Port.Added.clear();
    }
}

void FuzzComputer(CReader& in) {
    SComputer& c = Computer();
    if (!c.Filter)
        return;
    const uint8_t choice = in.Byte();
    GUID set = *kRequests[choice % kRequestCount].Set;
    ULONG id = kRequests[choice % kRequestCount].Id;
    if (choice >= 0xF0) {  // anything at all
        set.Data1 = in.Word();
        id = in.Word();
    }
    const uint8_t nodeByte = in.Byte();
    const bool nodeRequest = (nodeByte & 0x80) == 0;
    const ULONG verb = kVerbs[in.Byte() % (sizeof kVerbs / sizeof kVerbs[0])];
    const size_t valueSize = in.Byte();
    std::vector<uint8_t> instance = in.Bytes(in.Byte() & 63);
    std::vector<uint8_t> bytes = in.Bytes(valueSize);
    const size_t header = nodeRequest ? sizeof(KSNODEPROPERTY) : sizeof(KSPROPERTY);
    std::vector<uint8_t> request(header + instance.size());
    KSNODEPROPERTY p{};
    p.Property.Set = set;
    p.Property.Id = id;
    p.Property.Flags = verb | (nodeRequest ? KSPROPERTY_TYPE_TOPOLOGY : 0);
    p.NodeId = nodeByte & 0x3F;
    std::memcpy(request.data(), &p, header);
    if (!instance.empty())
        std::memcpy(request.data() + header, instance.data(), instance.size());
    std::vector<uint8_t> value(valueSize, 0xA5);
    if (!bytes.empty())
        std::memcpy(value.data(), bytes.data(), bytes.size());
    CHxKsControl control(c.Process, c.Filter);
    ULONG returned = 0;
    control.KsProperty(reinterpret_cast<const KSPROPERTY*>(request.data()), ULONG(request.size()),
                       valueSize ? value.data() : nullptr, ULONG(valueSize), &returned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // Both set-ups stay for the process; their pool is taken before the scope.
    Computer();
    Fakes();
    hxfuzz::VerifierScope scope;
    CReader in(data + 1, size - 1);
    for (int i = 0; i < 4 && i <= (data[0] >> 6); ++i) {
        if (data[0] & (1 << i))
            FuzzComputer(in);
        else
            FuzzFakes(in);
    }
    scope.Check();
    return 0;
}
