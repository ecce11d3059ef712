// The library's devices: adapters by the enumeration interface, their filters, the endpoints
// of the endpoint service matched onto the filters' paths, the two lists, and the event thread.
#include <algorithm>
#include <cstring>

#include <functiondiscoverykeys_devpkey.h>
#include <hxcoreaudio.h>
#include <ksmedia.h>
#include <objbase.h>
#include <setupapi.h>
#include <winreg.h>
#include <wdk/hxkernel.h>
#include <wdk/hxmachine.h>

#include "platform/contract/EffectSettings.h"
#include "platform/vendor/cfglink/CfglinkLibrary.h"

namespace hx::vendor::cfglink {
namespace cfglink_devices_detail {

// Upper bound on the pins read from one filter. A higher count from the driver is cut to this, and
// the checks against pins.size() then drop connections that lead to the pins beyond it.
constexpr ULONG kMaxPins = 64;
// 10000 units are one millisecond, so the event thread wakes at least every 250 ms even when
// nothing signals it.
constexpr LONGLONG kPollInterval = 250 * 10000;  // 100 ns units

DEFINE_GUIDSTRUCT_HX(kDevSpecificKindSet, "00A34C4A-26E6-4095-98E9-77FAE2F11FB6");
DEFINE_GUIDSTRUCT_HX(kDevSpecificListSet, "ED76304D-B322-4ECB-9B9E-8E13C1465F04");
// The kinds a KSNODETYPE_DEV_SPECIFIC node may answer with. PollControls sorts a change by them:
// the level kind counts as boost on a capture path and as a level on a render path, the other four
// as a terminal change.
const GUID kLevelKind = HX_GUID("BAE3AD68-0CB6-4A9A-94B5-0BB628C41D7A");
const GUID kListKind = HX_GUID("0D18F5A4-5721-4A07-92E5-843099FA8FDB");
const GUID kFlagAKind = HX_GUID("97491449-E534-4A7E-B14F-941B207D586D");
const GUID kSwitchKind = HX_GUID("FDA49636-C86D-4E91-A707-A1252E3F19E6");
const GUID kChannelSwitchKind = HX_GUID("DB357A6F-C4B1-4390-8C07-CBDFA9D5C047");
const GUID kFxProperties = HX_GUID("D04E05A6-594B-4FB6-A80D-01AF5EED7D1D");
// The property sets of the endpoint store that the system itself writes; any other key is an
// effect's parameter, written by the sound control panel's effects page or another program.
const GUID kSystemProperties[] = {
    HX_GUID("A45C254E-DF1C-4EFD-8020-67D146A850E0"),  // device (friendly name, description)
    HX_GUID("1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E"),  // endpoint (form factor, speakers)
    HX_GUID("F19F064D-082C-4E27-BC73-6882A1BB8E4C"),  // audio engine (formats)
    HX_GUID("B3F8FA53-0004-438E-9003-51A46E139BFC"),  // device interface
    HX_GUID("026E516E-B814-414B-83CD-856D6FEF4822"),  // device interface name
    HX_GUID("233164C8-1B2C-4C7D-BC68-B671687A2567"),  // device class
    HX_GUID("E4870E26-3CC5-4CD2-BA46-CA0A9A70ED04"),  // audio engine (maker's format)
};
// A reply announced as larger than this is refused by Query, so a wrong size from a driver cannot
// make it allocate without limit.
constexpr ULONG kMaxReply = 16384;

// Folds ASCII letters and nothing else, which keeps the keys independent of the locale.
char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

// A property whose size the driver tells first (STATUS_BUFFER_OVERFLOW with the size).
NTSTATUS Query(CAdapter& adapter, KsFilter& filter, const void* request, ULONG requestBytes,
               std::vector<BYTE>* value) {
    // Cleared first, so a caller that reuses one buffer for several queries does not see the
    // previous answer after a failure.
    value->clear();
    ULONG returned = 0;
    NTSTATUS s = adapter.Property(filter, request, requestBytes, nullptr, 0, &returned);
    // Success without a buffer means the property has no data: the value stays empty and the call
    // still counts as successful.
    if (s == STATUS_SUCCESS)
        return s;
    if (s != STATUS_BUFFER_OVERFLOW || returned == 0 || returned > kMaxReply)
        return s == STATUS_BUFFER_OVERFLOW ? STATUS_INVALID_BUFFER_SIZE : s;
    value->resize(returned);
    s = adapter.Property(filter, request, requestBytes, value->data(), returned, &returned);
    if (s != STATUS_SUCCESS) {
        value->clear();
        return s;
    }
    // The second answer may be shorter than the announced size, so the tail that was not written
    // is cut off. The min keeps a larger returned count from growing the buffer with bytes the
    // driver did not supply.
    value->resize(std::min<size_t>(returned, value->size()));
    return s;
}

// The items of a KSMULTIPLE_ITEM reply whose count and size agree with its length.
template <typename T>
std::vector<T> Items(const std::vector<BYTE>& value) {
    std::vector<T> out;
    if (value.size() < sizeof(KSMULTIPLE_ITEM))
        return out;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, value.data(), sizeof(head));
    // The count is checked by division, so a huge one cannot overflow a product. With an 8-byte
    // head and 16-byte GUIDs, a reply of 40 bytes holds (40 - 8) / 16 = 2 items, and a count of 3
    // yields an empty list.
    if (head.Size > value.size() || head.Count > (value.size() - sizeof(head)) / sizeof(T))
        return out;
    out.resize(head.Count);
    if (head.Count)
        std::memcpy(out.data(), value.data() + sizeof(head), head.Count * sizeof(T));
    return out;
}

// Reads one fixed-size property of a pin. A successful answer of another length becomes an error,
// so callers need to test the status alone.
NTSTATUS PinValue(CAdapter& a, KsFilter& f, ULONG id, ULONG pin, void* value, ULONG bytes) {
    KSP_PIN q{};
    q.Property.Set = KSPROPSETID_Pin;
    q.Property.Id = id;
    q.Property.Flags = KSPROPERTY_TYPE_GET;
    q.PinId = pin;
    ULONG returned = 0;
    NTSTATUS s = a.Property(f, &q, sizeof(q), value, bytes, &returned);
    return (s == STATUS_SUCCESS && returned != bytes) ? STATUS_INVALID_BUFFER_SIZE : s;
}

// Fills the filter's description by separate requests. Only the categories and the pin count are
// essential; nodes, connections and pin details that cannot be read stay empty or at their
// defaults. Each request goes through CAdapter::Property, which takes the adapter's lock, so the
// caller must not hold it.
bool ReadFilter(CAdapter& a, KsFilter& f) {
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Topology;
    p.Flags = KSPROPERTY_TYPE_GET;
    std::vector<BYTE> value;
    p.Id = KSPROPERTY_TOPOLOGY_CATEGORIES;
    if (Query(a, f, &p, sizeof(p), &value) != STATUS_SUCCESS)
        return false;
    for (const GUID& c : Items<GUID>(value)) {
        if (IsEqualGUID(c, KSCATEGORY_RENDER) || IsEqualGUID(c, KSCATEGORY_CAPTURE))
            f.wave = true;
        if (IsEqualGUID(c, KSCATEGORY_TOPOLOGY))
            f.topology = true;
    }
    p.Id = KSPROPERTY_TOPOLOGY_NODES;
    if (Query(a, f, &p, sizeof(p), &value) == STATUS_SUCCESS)
        f.nodes = Items<GUID>(value);
    p.Id = KSPROPERTY_TOPOLOGY_CONNECTIONS;
    if (Query(a, f, &p, sizeof(p), &value) == STATUS_SUCCESS)
        f.connections = Items<KSTOPOLOGY_CONNECTION>(value);
    // Runs parallel to the nodes, one entry for each, so that a node number indexes both. A node
    // that is not device specific, or does not answer, keeps the zero GUID.
    f.devKinds.assign(f.nodes.size(), GUID{});
    for (ULONG node = 0; node < f.nodes.size(); ++node) {
        if (!IsEqualGUID(f.nodes[node], KSNODETYPE_DEV_SPECIFIC))
            continue;
        KSNODEPROPERTY q{};
        q.Property.Set = kDevSpecificKindSet;
        q.Property.Id = 1;
        q.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
        q.NodeId = node;
        GUID kind{};
        ULONG returned = 0;
        if (a.Property(f, &q, sizeof(q), &kind, sizeof(kind), &returned) == STATUS_SUCCESS &&
            returned == sizeof(kind))
            f.devKinds[node] = kind;
    }
    p.Set = KSPROPSETID_Pin;
    p.Id = KSPROPERTY_PIN_CTYPES;
    ULONG count = 0, returned = 0;
    if (a.Property(f, &p, sizeof(p), &count, sizeof(count), &returned) != STATUS_SUCCESS ||
        returned != sizeof(count))
        return false;
    count = std::min(count, kMaxPins);
    for (ULONG pin = 0; pin < count; ++pin) {
        // The entry is appended even if every request for it fails, because the position in f.pins
        // is the pin number used by connections and by other filters.
        FilterPin info;
        ULONG v = 0;
        if (PinValue(a, f, KSPROPERTY_PIN_DATAFLOW, pin, &v, sizeof(v)) == STATUS_SUCCESS &&
            (v == KSPIN_DATAFLOW_IN || v == KSPIN_DATAFLOW_OUT))
            info.flow = KSPIN_DATAFLOW(v);
        if (PinValue(a, f, KSPROPERTY_PIN_COMMUNICATION, pin, &v, sizeof(v)) == STATUS_SUCCESS &&
            v <= KSPIN_COMMUNICATION_BRIDGE)
            info.communication = KSPIN_COMMUNICATION(v);
        PinValue(a, f, KSPROPERTY_PIN_CATEGORY, pin, &info.category, sizeof(GUID));
        KSP_PIN q{};
        q.Property.Set = KSPROPSETID_Pin;
        q.Property.Flags = KSPROPERTY_TYPE_GET;
        q.PinId = pin;
        q.Property.Id = KSPROPERTY_PIN_PHYSICALCONNECTION;
        // The link name is a variable tail of the structure. Just the fixed fields before it are
        // copied into `pc`; the name is taken from the raw bytes, and a reply with no more than
        // one character of name is passed over.
        const size_t head = offsetof(KSPIN_PHYSICALCONNECTION, SymbolicLinkName);
        if (Query(a, f, &q, sizeof(q), &value) == STATUS_SUCCESS && value.size() > head + 2) {
            KSPIN_PHYSICALCONNECTION pc;
            std::memcpy(&pc, value.data(), head);
            std::u16string other((value.size() - head) / 2, u'\0');
            std::memcpy(other.data(), value.data() + head, other.size() * 2);
            // c_str() ends with a null even if the driver's text does not, so the length is found
            // inside the string in either case. Anything after the first null is dropped.
            other.resize(std::char_traits<char16_t>::length(other.c_str()));
            if (!other.empty()) {
                info.hasPhysical = true;
                info.physicalKey = KeyOfLink(other);
                info.physicalPin = pc.Pin;
            }
        }
        // Kept as the raw reply; nothing is parsed at this point.
        q.Property.Id = KSPROPERTY_PIN_DATARANGES;
        if (Query(a, f, &q, sizeof(q), &value) == STATUS_SUCCESS)
            info.dataRanges = value;
        f.pins.push_back(std::move(info));
    }
    return true;
}

// Pins reached from `pin` along (forward) or against the data flow, and the nodes passed.
std::vector<ULONG> Reach(const KsFilter& f, ULONG pin, bool forward, std::vector<ULONG>* nodes) {
    // Walks the connection list depth first from a filter pin. With connections pin 0 to node 0,
    // node 0 to node 1 and node 1 to pin 1, a forward walk from pin 0 returns {1} and passes nodes
    // {0, 1}; a backward walk from pin 1 returns {0} and passes {1, 0}. Nodes are appended to the
    // caller's list without clearing it, which PathBetween uses to gather several walks.
    std::vector<ULONG> pins;
    std::vector<ULONG> todo{KSFILTER_NODE};
    std::vector<bool> seen(f.nodes.size(), false);
    bool first = true;
    while (!todo.empty()) {
        const ULONG node = todo.back();
        todo.pop_back();
        for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
            const ULONG fromNode = forward ? c.FromNode : c.ToNode;
            const ULONG fromPin = forward ? c.FromNodePin : c.ToNodePin;
            const ULONG toNode = forward ? c.ToNode : c.FromNode;
            const ULONG toPin = forward ? c.ToNodePin : c.FromNodePin;
            // KSFILTER_NODE stands for the filter itself, so in the first round the pin number
            // must match as well. Later rounds start from a real node and follow all its
            // connections, whichever node pin they use.
            const bool match = (first && node == KSFILTER_NODE)
                                   ? (fromNode == KSFILTER_NODE && fromPin == pin)
                                   : (node != KSFILTER_NODE && fromNode == node);
            if (!match)
                continue;
            if (toNode == KSFILTER_NODE) {
                if (toPin < f.pins.size() &&
                    std::find(pins.begin(), pins.end(), toPin) == pins.end())
                    pins.push_back(toPin);
            } else if (toNode < seen.size() && !seen[toNode]) {
                // Marked when queued, not when visited: a node is listed once, and a loop in the
                // topology cannot keep the walk going.
                seen[toNode] = true;
                if (nodes)
                    nodes->push_back(toNode);
                todo.push_back(toNode);
            }
        }
        first = false;
    }
    return pins;
}

// The nodes of `reached` (in their order, the jack's nearest first) that also lie on the way
// between the bridge pin and a streaming pin of the topology filter: a monitor mix that joins
// the path is not the path.
std::vector<ULONG> PathBetween(const KsFilter& f, ULONG bridge, bool render,
                               const std::vector<ULONG>& reached) {
    // Intersects two walks: `reached` starts at the jack, `other` at each pin wired to another
    // filter, running the opposite way. If a playback jack is reached from a volume and from a
    // monitor mix, but the wired pin leads through the volume alone, just the volume remains.
    // `other` may hold duplicates, which does no harm since it is only searched.
    std::vector<ULONG> other;
    for (ULONG pin = 0; pin < f.pins.size(); ++pin) {
        const FilterPin& p = f.pins[pin];
        if (pin == bridge || !p.hasPhysical)
            continue;
        // Render paths run from a streaming input pin, capture paths to a streaming output pin.
        Reach(f, pin, render, &other);
    }
    std::vector<ULONG> out;
    for (ULONG node : reached)
        if (std::find(other.begin(), other.end(), node) != other.end())
            out.push_back(node);
    // With no node in common the full walk is returned, so the endpoint does not lose its controls
    // altogether.
    return out.empty() ? reached : out;
}

// A capture jack's analog (monitor) path: the nodes between its bridge pin and an output jack
// of the topology filter that are not on its capture path.
std::vector<ULONG> AnalogNodes(const KsFilter& f, ULONG bridge, const std::vector<ULONG>& path) {
    // Suppose the jack feeds node 0 on the way to an output jack and node 1 on the way to the wave
    // filter. The forward walk finds both, the backward walk from the output jack finds node 0,
    // and node 1 is in `path` anyway, so the result is {0}.
    std::vector<ULONG> forward, out;
    Reach(f, bridge, true, &forward);
    for (ULONG pin = 0; pin < f.pins.size(); ++pin) {
        const FilterPin& p = f.pins[pin];
        // A pin with a physical connection leads to another filter rather than to a jack, so it
        // cannot end a monitor path.
        if (pin == bridge || p.hasPhysical || p.flow != KSPIN_DATAFLOW_OUT)
            continue;
        // Fresh for each output pin, while `out` collects over all of them; the last test below
        // keeps a node shared by two outputs from being listed twice.
        std::vector<ULONG> backward;
        Reach(f, pin, false, &backward);
        for (ULONG node : forward)
            if (std::find(backward.begin(), backward.end(), node) != backward.end() &&
                std::find(path.begin(), path.end(), node) == path.end() &&
                std::find(out.begin(), out.end(), node) == out.end())
                out.push_back(node);
    }
    return out;
}

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

// Sink pins are the ones a client can open to stream; a bridge pin ends at a jack or at another
// filter.
bool IsStreaming(const FilterPin& p) {
    return p.communication == KSPIN_COMMUNICATION_SINK ||
           p.communication == KSPIN_COMMUNICATION_BOTH;
}

// The kind of an endpoint from its bridge pin's category and flow.
LONG KindOf(const GUID& category, bool render) {
    static const GUID kLine = HX_GUID("DFF21FE3-F70F-11D0-B917-00A0C9223196");
    static const GUID kDesktopSpeaker = HX_GUID("DFF21CE4-F70F-11D0-B917-00A0C9223196");
    static const GUID kDesktopMic = HX_GUID("DFF21BE2-F70F-11D0-B917-00A0C9223196");
    static const GUID kHdmi = HX_GUID("D1B9CC2A-F519-417F-91C9-55FA65481001");
    // Tested ahead of the split by direction, because the one category serves both: 4 for
    // playback, 104 for capture.
    if (IsEqualGUID(category, KSNODETYPE_SPDIF_INTERFACE))
        return render ? 4 : 104;
    if (render) {
        if (IsEqualGUID(category, KSNODETYPE_SPEAKER))
            return 1;
        if (IsEqualGUID(category, KSNODETYPE_HEADPHONES))
            return 7;
        if (IsEqualGUID(category, kHdmi))
            return 9;
        if (IsEqualGUID(category, kDesktopSpeaker))
            return 12;  // the quarter speaker
        // An unknown playback category counts as a speaker, whereas an unknown capture category
        // ends up as 8 below.
        return 1;
    }
    if (IsEqualGUID(category, KSNODETYPE_MICROPHONE))
        return 2;
    if (IsEqualGUID(category, kLine))
        return 3;
    if (IsEqualGUID(category, kDesktopMic))
        return 10;
    return 8;  // a capture path from no jack: the stereo mix
}

// The library's numbers are not the system's. DEVICE_STATE_UNPLUGGED is 8 there and becomes 4
// here, while DEVICE_STATE_NOTPRESENT is 4 there and falls to the default, 8. A state of 0, left
// by a failed GetState, also gives 8.
LONG StateOf(DWORD state) {
    switch (state) {
        case DEVICE_STATE_ACTIVE:
            return 1;
        case DEVICE_STATE_DISABLED:
            return 2;
        case DEVICE_STATE_UNPLUGGED:
            return 4;
        default:
            return 8;
    }
}

// Takes over a string allocated by COM: it copies the text and frees the original, so the caller
// must not use or free the pointer again. Null gives an empty string.
std::u16string TakeTask(LPWSTR s) {
    std::u16string out = s ? s : u"";
    CoTaskMemFree(s);
    return out;
}

// Finds the topology filter and bridge pin an endpoint meets.
bool EndpointBridge(IMMDevice* device, std::u16string* topologyKey, ULONG* pin) {
    // Goes from the endpoint's own topology through its first connector to the connector on the
    // other side, which belongs to the adapter's filter. The outputs are written only when every
    // step succeeds.
    IDeviceTopology* topology = nullptr;
    if (FAILED(device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&topology))) ||
        !topology)
        return false;
    bool ok = false;
    IConnector* connector = nullptr;
    if (SUCCEEDED(topology->GetConnector(0, &connector)) && connector) {
        LPWSTR id = nullptr;
        IConnector* other = nullptr;
        if (SUCCEEDED(connector->GetDeviceIdConnectedTo(&id)) &&
            SUCCEEDED(connector->GetConnectedTo(&other)) && other) {
            std::u16string path = TakeTask(id);
            // TakeTask has freed the string; the null makes the CoTaskMemFree at the end do
            // nothing. That later call is there for the case in which the id was returned but the
            // connected part was not.
            id = nullptr;
            // "{2}.\\?\..." names a filter.
            const size_t dot = path.find(u'.');
            // Everything up to the first dot is the prefix, and the rest is a device link that
            // KeyOfLink can bring into the form of the filters' keys.
            if (dot != std::u16string::npos)
                path = path.substr(dot + 1);
            IPart* part = nullptr;
            UINT local = 0;
            if (SUCCEEDED(other->QueryInterface(IID_IPart, reinterpret_cast<void**>(&part))) &&
                part) {
                // The low 16 bits of a connector's local id are the pin number on the KS filter,
                // which is what f.pins is indexed by.
                if (SUCCEEDED(part->GetLocalId(&local))) {
                    *topologyKey = KeyOfLink(path);
                    *pin = local & 0xFFFF;
                    ok = true;
                }
                part->Release();
            }
            other->Release();
        }
        CoTaskMemFree(id);
        connector->Release();
    }
    topology->Release();
    return ok;
}

std::u16string FriendlyName(IMMDevice* device) {
    std::u16string out;
    IPropertyStore* store = nullptr;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) && store) {
        PROPVARIANT v;
        PropVariantInit(&v);
        if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR &&
            v.pwszVal)
            out = v.pwszVal;
        // Frees the string the store allocated, so the text has to be copied out before this. A
        // missing name leaves the result empty.
        PropVariantClear(&v);
        store->Release();
    }
    return out;
}

}  // namespace cfglink_devices_detail

using namespace cfglink_devices_detail;

std::u16string KeyOfLink(std::u16string_view link) {
    std::u16string key(link);
    const size_t open = key.find(u"#{");
    if (open != std::u16string::npos) {
        const size_t close = key.find(u'}', open);
        if (close != std::u16string::npos)
            key.erase(open, close + 1 - open);
    }
    if (key.compare(0, 4, u"\\\\?\\") == 0)
        key.replace(0, 4, u"\\??\\");
    for (auto& c : key)
        c = Upper(c);
    return key;
}

// --- Adapters ---------------------------------------------------------------------------------
CAdapter::~CAdapter() {
    Close();
}

// Lists the present audio interfaces of the whole machine, opens those that belong to this
// adapter's device instance and then reads each one. Returns whether at least one filter could be
// opened.
bool CAdapter::Open() {
    HDEVINFO set = SetupDiGetClassDevsW(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    std::vector<std::u16string> paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_AUDIO, i, &data); ++i) {
        DWORD needed = 0;
        // This call is expected to fail; it is made for the size it leaves in `needed`.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > 8192)
            continue;
        std::vector<BYTE> buffer(needed + 2, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // cbSize is the size of the fixed structure, not of the buffer; the call fails with any
        // other value. The two spare zero bytes in the buffer guarantee an end to the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
            continue;
        const size_t chars = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / 2;
        std::u16string path(detail->DevicePath, chars);
        path.resize(std::char_traits<char16_t>::length(path.c_str()));
        paths.push_back(path);
    }
    SetupDiDestroyDeviceInfoList(set);
    std::lock_guard hold(m_Lock);
    for (const std::u16string& path : paths) {
        std::u16string key = KeyOfLink(path);
        // The instance must be followed by a backslash, otherwise an instance ending in "5&1"
        // would also claim the filters of "5&12". The length test comes first and makes the index
        // valid.
        if (key.size() <= m_InstanceKey.size() ||
            key.compare(0, m_InstanceKey.size(), m_InstanceKey) != 0 ||
            key[m_InstanceKey.size()] != u'\\')
            continue;  // another device's filter
        auto f = std::make_shared<KsFilter>();
        f->link = path;
        f->key = key;
        if (HxCreateFile(m_Process, path, GENERIC_READ | GENERIC_WRITE, &f->handle) !=
            STATUS_SUCCESS)
            continue;
        m_Filters.push_back(f);
    }
    // Reading takes the lock per request.
    const auto filters = m_Filters;
    // ReadFilter takes this lock again for each request, so it is released by hand here. It has to
    // be taken again afterwards, because the guard unlocks it at the end of the scope. The copied
    // list keeps the filters alive in between.
    m_Lock.unlock();
    for (const auto& f : filters)
        ReadFilter(*this, *f);
    m_Lock.lock();
    return !m_Filters.empty();
}

// May run more than once, as the destructor calls it too: handles are null and the event list is
// empty after the first pass. Since m_bGone is set under the lock, a later Property or
// EnableControlEvents finds the adapter gone.
void CAdapter::Close() {
    std::lock_guard hold(m_Lock);
    m_bGone = true;
    // The handles were opened under another machine generation than the current one, so they are
    // forgotten without being closed.
    if (HxMachineGeneration() != m_Generation) {
        m_Events.clear();
        for (auto& f : m_Filters)
            f->handle = nullptr;
        return;
    }
    // Events are disabled while their filter's handle is still open. The request names an event by
    // the address of its KSEVENTDATA, so the entries are freed only after this loop.
    for (EnabledEvent& e : m_Events) {
        ULONG returned = 0;
        if (e.filter->handle)
            CHxKsControl(m_Process, e.filter->handle)
                .KsEvent(nullptr, 0, e.data.get(), sizeof(KSEVENTDATA), &returned);
    }
    m_Events.clear();
    for (auto& f : m_Filters) {
        if (f->handle)
            HxCloseHandle(m_Process, f->handle);
        f->handle = nullptr;
    }
}

// Compares exactly, so the key must come from KeyOfLink. Null means that this adapter has no such
// filter.
std::shared_ptr<KsFilter> CAdapter::FindFilter(const std::u16string& key) const {
    for (const auto& f : m_Filters)
        if (f->key == key)
            return f;
    return nullptr;
}

NTSTATUS CAdapter::Property(KsFilter& filter, const void* request, ULONG requestBytes, void* value,
                            ULONG valueBytes, ULONG* returned) {
    *returned = 0;
    // Held for the whole request, so Close cannot close the handle while a request is using it.
    std::lock_guard hold(m_Lock);
    if (m_bGone || !filter.handle)
        return STATUS_DEVICE_REMOVED;
    // The cast is valid because the larger requests, such as KSP_PIN and KSNODEPROPERTY, begin
    // with a KSPROPERTY; requestBytes tells the driver how much follows.
    return CHxKsControl(m_Process, filter.handle)
        .KsProperty(static_cast<const KSPROPERTY*>(request), requestBytes, value, valueBytes,
                    returned);
}

// Can be called again for the same topology: nodes already in eventNodes are skipped. A node whose
// driver refuses the event is not noted there, so the next call tries it once more.
void CAdapter::EnableControlEvents(KsFilter& topology, const std::vector<ULONG>& nodes,
                                   HANDLE event) {
    std::lock_guard hold(m_Lock);
    if (m_bGone || !topology.handle)
        return;
    for (ULONG node : nodes) {
        if (node >= topology.nodes.size() ||
            std::find(topology.eventNodes.begin(), topology.eventNodes.end(), node) !=
                topology.eventNodes.end())
            continue;
        const GUID& type = topology.nodes[node];
        // Sums and mixes carry no event.
        if (IsEqualGUID(type, KSNODETYPE_SUM) || IsEqualGUID(type, KSNODETYPE_MUX))
            continue;
        KSE_NODE e{};
        e.Event.Set = KSEVENTSETID_AudioControlChange;
        e.Event.Id = KSEVENT_CONTROL_CHANGE;
        e.Event.Flags = KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_TOPOLOGY;
        e.NodeId = node;
        // Allocated on its own, because the driver side knows the event by this address. It must
        // stay put while m_Events grows and live until Close disables the event.
        auto data = std::make_unique<KSEVENTDATA>();
        std::memset(data.get(), 0, sizeof(KSEVENTDATA));
        data->NotificationType = KSEVENTF_EVENT_HANDLE;
        data->EventHandle.Event = event;
        ULONG returned = 0;
        if (CHxKsControl(m_Process, topology.handle)
                .KsEvent(&e.Event, sizeof(e), data.get(), sizeof(KSEVENTDATA), &returned) ==
            STATUS_SUCCESS) {
            m_Events.push_back({&topology, std::move(data)});
            topology.eventNodes.push_back(node);
        }
    }
}

// --- Endpoint notifications -------------------------------------------------------------------
class CNotificationClient final : public IMMNotificationClient {
public:
    // The reference count starts at 1, and that reference belongs to the library, which releases
    // it in UnInit after unregistering. The callbacks only post, so the work is done on the event
    // thread.
    explicit CNotificationClient(CLibrary* library) : m_pLibrary(library) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMMNotificationClient)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        ULONG mask = state == DEVICE_STATE_ACTIVE ? 16 : state == DEVICE_STATE_UNPLUGGED ? 4 : 0;
        if (id && std::u16string_view(id).compare(0, 8, u"{0.0.1.0") == 0)
            mask |= 512;
        if (mask)
            m_pLibrary->Post(3, mask);
        return S_OK;
    }
    HRESULT OnDeviceAdded(LPCWSTR) override {
        m_pLibrary->Post(3, 1);
        return S_OK;
    }
    HRESULT OnDeviceRemoved(LPCWSTR) override {
        m_pLibrary->Post(3, 2);
        return S_OK;
    }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole role, LPCWSTR) override {
        // The system reports a change for each role separately. Following a single role gives one
        // event when a device becomes the default for several.
        if (role == eConsole)
            m_pLibrary->Post(3, 64);
        return S_OK;
    }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY key) override {
        // The two single keys must be tested ahead of the general case: their sets are also in
        // kSystemProperties, where they would be passed over without an event.
        if (SameKey(key, PKEY_AudioEngine_DeviceFormat)) {
            m_pLibrary->Post(12, 0);
        } else if (SameKey(key, PKEY_AudioEndpoint_PhysicalSpeakers)) {
            m_pLibrary->Post(3, 256);
        } else if (IsEqualGUID(key.fmtid, kFxProperties)) {
            // The processing objects the system runs on the endpoint (the virtual-surround
            // engine among them); the page's own class is no engine.
            if (key.pid != PKEY_FX_UserInterfaceClsid.pid && key.pid != PKEY_FX_FriendlyName.pid)
                m_pLibrary->Post(3, 1024);
        } else {
            bool system = false;
            for (const GUID& set : kSystemProperties)
                system = system || IsEqualGUID(key.fmtid, set);
            if (!system)
                m_pLibrary->Post(3, 128);
        }
        return S_OK;
    }

private:
    CLibrary* m_pLibrary;
    std::atomic<LONG> m_refs{1};
};

// A change of an endpoint's volume through the system's endpoint volume (another program):
// code 0 for render, 1 for capture, on the library's thread.
class CVolumeClient final : public IAudioEndpointVolumeCallback {
public:
    CVolumeClient(CLibrary* library, int flow) : m_pLibrary(library), m_Flow(flow) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) ||
            IsEqualGUID(riid, IID_IAudioEndpointVolumeCallback)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override {
        // The flow doubles as the event code. The new volume in the notification is not used, as
        // listeners get the code alone.
        m_pLibrary->Post(m_Flow, 0);
        return S_OK;
    }

private:
    CLibrary* m_pLibrary;
    int m_Flow;
    std::atomic<LONG> m_refs{1};
};

// --- The library ------------------------------------------------------------------------------
CLibrary& CLibrary::Instance() {
    static CLibrary library;  // goes with the module
    return library;
}

int CLibrary::Init(const GUID& enumeration) {
    // Makes a second Init start over; without an earlier one it returns at once.
    UnInit();
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator));
    // Balances only a successful CoInitializeEx, which includes the case where COM was already up
    // on this thread. If the thread has another apartment model, that call fails and must not be
    // undone.
    if (SUCCEEDED(com))
        CoUninitialize();
    if (FAILED(hr) || !enumerator)
        return kNotInitialised;
    {
        // m_bInitialised has to be set before the first Scan, since Scan and Post return at once
        // without it.
        std::lock_guard hold(m_Lock);
        m_Enumeration = enumeration;
        m_Process = HxCreateProcess(false, u"cfglink.dll");
        m_pEnumerator = enumerator;
        HxCreateEvent(m_Process, false, false, &m_hWake);
        m_bStop = false;
        m_bInitialised = true;
    }
    Scan();
    // Adapters that come and go: the event thread reads them again.
    m_Watch = HxWatchDeviceInterfaces(&m_Enumeration,
                                      [this](REFGUID, const std::u16string& link, bool arrived) {
                                          OnAdapterInterface(link, arrived);
                                      });
    m_pClient = new CNotificationClient(this);
    m_pEnumerator->RegisterEndpointNotificationCallback(m_pClient);
    // The thread counts with the simulated computer's: a clock advance waits until it has
    // answered what the advance brought (a driver event) and waits again.
    HxCountHostThread();
    m_Thread = std::thread([this] {
        HxCountedHostThread counted;
        EventThread();
    });
    return kOk;
}

// On the thread that changed the interface: a gone adapter fails every request from now on,
// and the event thread's scan closes its handles.
void CLibrary::OnAdapterInterface(const std::u16string& link, bool arrived) {
    if (!arrived) {
        // Holds a reference so that the adapter can be marked after m_Lock is released, even if a
        // scan drops it from the map meanwhile.
        std::shared_ptr<CAdapter> gone;
        {
            std::lock_guard hold(m_Lock);
            auto it = m_Adapters.find(KeyOfLink(link));
            if (it != m_Adapters.end())
                gone = it->second;
        }
        if (gone)
            gone->MarkGone();
    }
    // A negative code stays inside the library: the event thread takes it as an order to scan
    // again and does not pass it to the callback.
    Post(-1, 0);
}

void CLibrary::UnInit() {
    IMMDeviceEnumerator* enumerator;
    IMMNotificationClient* client;
    {
        std::lock_guard hold(m_Lock);
        // The flag is cleared under the lock, so of two calls just one goes on. From here Post and
        // Scan do nothing, which stops new work while the rest is taken down.
        if (!m_bInitialised)
            return;
        m_bInitialised = false;
        enumerator = m_pEnumerator;
        client = m_pClient;
        m_pClient = nullptr;
    }
    // The sources of notifications go first, then the thread that serves them, then the adapters,
    // and last the wake event and the process that the handles belong to.
    if (m_Watch)
        HxUnwatchDeviceInterfaces(m_Watch);
    m_Watch = 0;
    enumerator->UnregisterEndpointNotificationCallback(client);
    client->Release();
    UnwatchVolumes();
    // Set before the event is signalled, so that the thread finds it when it wakes.
    m_bStop = true;
    HxSetEvent(m_Process, m_hWake);
    if (m_Thread.joinable()) {
        // Called from the event function itself: the thread ends when that call returns.
        if (m_Thread.get_id() == std::this_thread::get_id())
            m_Thread.detach();
        else
            m_Thread.join();
    }
    StopAllSound();
    // Moved out of the member so that closing, which sends requests to the drivers, runs without
    // m_Lock.
    std::map<std::u16string, std::shared_ptr<CAdapter>> adapters;
    {
        std::lock_guard hold(m_Lock);
        adapters.swap(m_Adapters);
        // The lists, the last control values and the callback are dropped, so a caller must
        // register its function and build the lists again after the next Init. m_Handles is kept,
        // and an endpoint therefore has the same handle afterwards.
        m_Lists[0].clear();
        m_Lists[1].clear();
        m_LastControls.clear();
        m_Queue.clear();
        m_pfnEvent = nullptr;
        m_pEnumerator = nullptr;
    }
    for (auto& [link, a] : adapters)
        a->Close();
    adapters.clear();
    enumerator->Release();
    HxCloseHandle(m_Process, m_hWake);
    m_hWake = nullptr;
    HxDestroyProcess(m_Process);
    m_Process = nullptr;
}

// Brings m_Adapters in line with the interfaces that are active now. An adapter that is still
// there keeps its object, and with it the open handles and enabled events that listed endpoints
// rely on; new ones are opened and vanished ones closed.
void CLibrary::Scan() {
    std::vector<std::u16string> links = HxActiveDeviceInterfaces(m_Enumeration);
    std::map<std::u16string, std::shared_ptr<CAdapter>> next;
    std::vector<std::shared_ptr<CAdapter>> fresh, dropped;
    {
        std::lock_guard hold(m_Lock);
        if (!m_bInitialised)
            return;
        for (const std::u16string& link : links) {
            const std::u16string key = KeyOfLink(link);
            auto it = m_Adapters.find(key);
            // A device that left and came back has the same key but a gone adapter. It gets a new
            // object, and the old one is closed below.
            if (it != m_Adapters.end() && !it->second->Gone()) {
                next[key] = it->second;
                continue;
            }
            // The device's instance: the link up to its reference string.
            std::u16string instance = key;
            const size_t slash = instance.find(u'\\', 4);
            if (slash != std::u16string::npos)
                instance.resize(slash);
            auto a = std::make_shared<CAdapter>(m_Process, link, instance);
            next[key] = a;
            fresh.push_back(a);
        }
        // m_Adapters still holds the previous set here. An adapter is dropped when its key is
        // absent from the new set or now belongs to another object.
        for (auto& [key, a] : m_Adapters)
            if (!next.count(key) || next[key] != a)
                dropped.push_back(a);
        m_Adapters.swap(next);
    }
    // Opening and closing send driver requests, so both run after m_Lock is released.
    for (auto& a : fresh)
        a->Open();
    for (auto& a : dropped)
        a->Close();
}

int CLibrary::CreateDeviceList() {
    IMMDeviceEnumerator* enumerator;
    {
        std::lock_guard hold(m_Lock);
        if (!m_bInitialised)
            return kNotInitialised;
        enumerator = m_pEnumerator;
        // Own reference, so that an UnInit on another thread cannot destroy the enumerator during
        // the listing.
        enumerator->AddRef();
    }
    // The adapters must be current before the endpoints are matched, because an endpoint whose
    // filter is not found is left out of the lists.
    Scan();
    HxAudioEndpointsSettle();
    std::map<std::u16string, std::shared_ptr<CAdapter>> adapters;
    {
        std::lock_guard hold(m_Lock);
        adapters = m_Adapters;
    }
    std::vector<std::shared_ptr<Endpoint>> lists[2];
    for (int flow = 0; flow < 2; ++flow) {
        IMMDeviceCollection* devices = nullptr;
        // Asks for endpoints in every state, so disabled and unplugged ones are listed too and
        // carry their state.
        if (FAILED(enumerator->EnumAudioEndpoints(flow ? eCapture : eRender, DEVICE_STATEMASK_ALL,
                                                  &devices)) ||
            !devices)
            continue;
        UINT count = 0;
        devices->GetCount(&count);
        for (UINT i = 0; i < count; ++i) {
            IMMDevice* device = nullptr;
            if (FAILED(devices->Item(i, &device)) || !device)
                continue;
            std::u16string topoKey;
            ULONG bridge = 0;
            DWORD state = 0;
            LPWSTR id = nullptr;
            device->GetState(&state);
            device->GetId(&id);
            auto ep = std::make_shared<Endpoint>();
            ep->id = TakeTask(id);
            if (EndpointBridge(device, &topoKey, &bridge)) {
                for (auto& [key, a] : adapters) {
                    if (a->Gone())
                        continue;
                    auto topo = a->FindFilter(topoKey);
                    if (!topo || !topo->topology || bridge >= topo->pins.size())
                        continue;
                    const bool render = flow == 0;
                    std::vector<ULONG> nodes;
                    // Starts at the jack and walks toward the streaming side: against the data
                    // flow for playback, with it for capture. The pins found lead to the wave
                    // filter through their physical connection, and the nodes passed are the raw
                    // material for the endpoint's path.
                    for (ULONG entry : Reach(*topo, bridge, !render, &nodes)) {
                        const FilterPin& ep2 = topo->pins[entry];
                        if (!ep2.hasPhysical)
                            continue;
                        auto wave = a->FindFilter(ep2.physicalKey);
                        if (!wave || ep2.physicalPin >= wave->pins.size())
                            continue;
                        // Carries on in the same direction inside the wave filter, entering at the
                        // pin the connection names, until it meets a pin that can stream. The
                        // first such pin is taken, and it ends the search.
                        for (ULONG s : Reach(*wave, ep2.physicalPin, !render, nullptr)) {
                            if (!IsStreaming(wave->pins[s]))
                                continue;
                            ep->adapter = a;
                            ep->wave = wave;
                            ep->wavePin = s;
                            break;
                        }
                        if (ep->wave)
                            break;
                    }
                    if (!ep->wave)
                        continue;
                    ep->topology = topo;
                    ep->bridgePin = bridge;
                    ep->pathNodes = PathBetween(*topo, bridge, render, nodes);
                    if (!render)
                        ep->analogNodes = AnalogNodes(*topo, bridge, ep->pathNodes);
                    ep->flow = flow;
                    ep->kind = KindOf(topo->pins[bridge].category, render);
                    ep->state = StateOf(state);
                    ep->friendlyName = FriendlyName(device);
                    break;
                }
            }
            device->Release();
            // An endpoint that met no adapter of this library's enumeration interface has no
            // adapter set and is not listed.
            if (ep->adapter)
                lists[flow].push_back(ep);
        }
        devices->Release();
    }
    enumerator->Release();
    std::vector<std::shared_ptr<Endpoint>> watch;
    {
        std::lock_guard hold(m_Lock);
        for (auto& list : lists)
            for (auto& ep : list) {
                // A handle belongs to the endpoint's id, not to its place in a list. A rebuilt
                // list therefore gives a known endpoint its old number, and identities that
                // callers kept still resolve in Find.
                auto it = m_Handles.find(ep->id);
                if (it == m_Handles.end())
                    it = m_Handles.emplace(ep->id, m_NextHandle++).first;
                ep->handle = it->second;
                watch.push_back(ep);
            }
        m_Lists[0] = lists[0];
        m_Lists[1] = lists[1];
    }
    // The control-change events signal the event thread: every node of the topology that has
    // one, so that levels on no listed path report too.
    for (auto& ep : watch) {
        std::vector<ULONG> all(ep->topology->nodes.size());
        for (ULONG n = 0; n < all.size(); ++n)
            all[n] = n;
        ep->adapter->EnableControlEvents(*ep->topology, all, m_hWake);
    }
    WatchVolumes(watch);
    std::vector<std::pair<int, ULONG>> ignored;
    // Stores the current values as the baseline for later polls. Whatever changed since an earlier
    // poll lands in `ignored` and is not reported.
    PollControls(&ignored);  // the levels as they are now, without events
    return kOk;
}

void CLibrary::WatchVolumes(const std::vector<std::shared_ptr<Endpoint>>& endpoints) {
    UnwatchVolumes();
    std::vector<VolumeWatch> watches;
    for (const auto& ep : endpoints) {
        // State 1 is active; endpoints in other states get no volume watch.
        if (ep->state != 1)
            continue;
        IMMDevice* device = nullptr;
        if (FAILED(m_pEnumerator->GetDevice(ep->id.c_str(), &device)) || !device)
            continue;
        IAudioEndpointVolume* volume = nullptr;
        if (SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(&volume))) &&
            volume) {
            auto* client = new CVolumeClient(this, int(ep->flow));
            if (SUCCEEDED(volume->RegisterControlChangeNotify(client))) {
                // The watch takes over both references, the volume interface and the client, and
                // UnwatchVolumes releases them. If registration fails, both are released here
                // instead.
                watches.push_back({volume, client});
            } else {
                client->Release();
                volume->Release();
            }
        }
        device->Release();
    }
    std::lock_guard hold(m_Lock);
    m_Volumes = std::move(watches);
}

void CLibrary::UnwatchVolumes() {
    std::vector<VolumeWatch> watches;
    {
        std::lock_guard hold(m_Lock);
        // Swapped out under the lock, so each watch is taken down once. The calls below run
        // without m_Lock, because a notification in progress needs it in Post.
        watches.swap(m_Volumes);
    }
    for (VolumeWatch& w : watches)
        w.volume->UnregisterControlChangeNotify(w.callback);
    // A notice already on its way reaches its client before the client goes.
    if (!watches.empty())
        HxAudioEndpointsSettle();
    for (VolumeWatch& w : watches) {
        w.callback->Release();
        w.volume->Release();
    }
}

int CLibrary::GetDeviceCount(int list, ULONG* count) {
    if (!count)
        return kBadArguments;
    std::lock_guard hold(m_Lock);
    // The null pointer is tested first, then initialisation, then the range. An invalid list
    // number thus gives kNotInitialised before Init and kBadArguments after it.
    if (!m_bInitialised)
        return kNotInitialised;
    if (list < 0 || list > 1)
        return kBadArguments;
    *count = ULONG(m_Lists[list].size());
    return kOk;
}

int CLibrary::GetDeviceById(int list, int index, DeviceIdentity* identity) {
    if (!identity)
        return kBadArguments;
    std::lock_guard hold(m_Lock);
    if (!m_bInitialised)
        return kNotInitialised;
    if (list < 0 || list > 1 || index < 0 || size_t(index) >= m_Lists[list].size())
        return kBadArguments;
    const Endpoint& ep = *m_Lists[list][size_t(index)];
    DeviceIdentity out{ep.handle, ep.kind, ep.flow, ep.state};
    std::memcpy(identity, &out, sizeof(out));  // exactly the 16 bytes
    return kOk;
}

// Goes by the handle alone, so an identity still matches after its kind or state has changed. The
// shared pointer keeps the endpoint usable if the lists are replaced meanwhile. Null means that it
// is not listed.
std::shared_ptr<Endpoint> CLibrary::Find(const DeviceIdentity& identity) {
    std::lock_guard hold(m_Lock);
    for (auto& list : m_Lists)
        for (auto& ep : list)
            if (ep->handle == identity.ulLibraryValue)
                return ep;
    return nullptr;
}

int CLibrary::RegisterCallback(PFN_CFGLINK_EVENT function) {
    std::lock_guard hold(m_Lock);
    if (!m_bInitialised)
        return kNotInitialised;
    // There is one callback; a new one replaces it and null turns delivery off.
    m_pfnEvent = function;
    return kOk;
}

// Can be called from any thread. Codes from 0 up go to the callback, -2 tells of ended sound, and
// other negative codes ask for a scan.
void CLibrary::Post(int code, ULONG mask) {
    {
        std::lock_guard hold(m_Lock);
        if (!m_bInitialised)
            return;
        m_Queue.push_back({code, mask});
    }
    Wake();
}

void CLibrary::Wake() {
    if (m_hWake)
        HxSetEvent(m_Process, m_hWake);
}

// Reads the controls of every listed path and notes what changed since the last read: the
// levels and mutes of the paths (codes 0 and 1), of the analog paths and of the nodes on no
// listed path (2, the master and monitor levels), a microphone's boost (5), output selectors
// and terminal lists (13), automatic gain (14); then the driver's own state.
void CLibrary::PollControls(std::vector<std::pair<int, ULONG>>* out) {
    std::vector<std::shared_ptr<Endpoint>> endpoints;
    {
        std::lock_guard hold(m_Lock);
        for (auto& list : m_Lists)
            endpoints.insert(endpoints.end(), list.begin(), list.end());
    }
    // The values read in this pass. They are merged into m_LastControls at the end, so every
    // comparison is made against the pass before.
    std::map<std::u16string, LONG> seen;
    bool changed[2] = {false, false}, agc = false, level = false, boost = false, terminal = false;
    // One control of a node: reads it and notes whether it changed since the last read.
    auto read = [&](Endpoint& ep, ULONG node, ULONG id, LONG channel,
                    const GUID& set = KSPROPSETID_Audio) {
        KSNODEPROPERTY_AUDIO_CHANNEL q{};
        q.NodeProperty.Property.Set = set;
        q.NodeProperty.Property.Id = id;
        q.NodeProperty.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
        q.NodeProperty.NodeId = node;
        q.Channel = channel;
        LONG v = 0;
        ULONG returned = 0;
        // A control that does not answer, or answers with another size, counts as unchanged and
        // keeps its last value, so a node without this property raises no event.
        if (ep.adapter->Property(*ep.topology, &q, sizeof(q), &v, sizeof(v), &returned) !=
                STATUS_SUCCESS ||
            returned != sizeof(v))
            return false;
        // Filter, property set, node, property and channel together identify a control, since the
        // same node is read under several properties and channels.
        std::u16string key = ep.topology->key;
        key += u'|';
        key += IntText(set.Data1);
        for (long long part : {(long long)node, (long long)id, (long long)channel}) {
            key += u'|';
            key += IntText(part);
        }
        if (seen.count(key))
            return false;  // read already for another endpoint of the same node
        seen[key] = v;
        std::lock_guard hold(m_Lock);
        auto it = m_LastControls.find(key);
        // A control without an earlier value is no change: the first read only sets the baseline.
        return it != m_LastControls.end() && it->second != v;
    };
    // The level and mute of a node, every channel the caller may name.
    auto levels = [&](Endpoint& ep, ULONG node) {
        const GUID& type = ep.topology->nodes[node];
        const bool volume = IsEqualGUID(type, KSNODETYPE_VOLUME);
        if (!volume && !IsEqualGUID(type, KSNODETYPE_MUTE))
            return false;
        bool any = false;
        // |= does not stop at the first hit, so all three channels are read and stored. Were the
        // rest skipped, their old values would remain and the same change would be reported again
        // on the next pass. Channel -1 means all channels.
        for (LONG channel : {-1, 0, 1})
            any |= read(ep, node, volume ? KSPROPERTY_AUDIO_VOLUMELEVEL : KSPROPERTY_AUDIO_MUTE,
                        channel);
        return any;
    };
    std::map<KsFilter*, std::vector<bool>> onPath;  // the nodes some listed path holds
    for (auto& ep : endpoints) {
        if (ep->adapter->Gone())
            continue;
        std::vector<bool>& mine = onPath[ep->topology.get()];
        // Endpoints of one filter share the vector; resizing it to the same length keeps the marks
        // earlier endpoints made.
        mine.resize(ep->topology->nodes.size(), false);
        for (ULONG node : ep->pathNodes) {
            if (node >= ep->topology->nodes.size())
                continue;
            mine[node] = true;
            const GUID& type = ep->topology->nodes[node];
            if (levels(*ep, node))
                changed[ep->flow & 1] = true;
            // A feature unit's automatic gain control, or an AGC node's.
            if ((IsEqualGUID(type, KSNODETYPE_VOLUME) || IsEqualGUID(type, KSNODETYPE_AGC)) &&
                read(*ep, node, KSPROPERTY_AUDIO_AGC, -1))
                agc = true;
            if (node < ep->topology->devKinds.size()) {
                const GUID& kind = ep->topology->devKinds[node];
                const bool isLevel = IsEqualGUID(kind, kLevelKind);
                const bool isTerminal =
                    IsEqualGUID(kind, kListKind) || IsEqualGUID(kind, kSwitchKind) ||
                    IsEqualGUID(kind, kChannelSwitchKind) || IsEqualGUID(kind, kFlagAKind);
                // A list unit answers its current value in its own set only.
                const bool isList = IsEqualGUID(kind, kListKind);
                // The list kind is read through its own property set with id 2 and channel -1; the
                // other kinds answer the general device-specific property on channel 0.
                if ((isLevel || isTerminal) &&
                    (isList ? read(*ep, node, 2, -1, kDevSpecificListSet)
                            : read(*ep, node, KSPROPERTY_AUDIO_DEV_SPECIFIC, 0))) {
                    if (isTerminal)
                        terminal = true;
                    else if (ep->flow == 1)
                        boost = true;
                    else
                        level = true;
                }
            }
        }
        for (ULONG node : ep->analogNodes) {
            if (node >= ep->topology->nodes.size())
                continue;
            mine[node] = true;
            if (levels(*ep, node))
                level = true;
        }
    }
    // The topology's levels on no listed path: a master or a monitor mix of its own.
    for (auto& ep : endpoints) {
        if (ep->adapter->Gone())
            continue;
        const std::vector<bool>& held = onPath[ep->topology.get()];
        for (ULONG node = 0; node < ep->topology->nodes.size() && node < held.size(); ++node)
            if (!held[node] && IsEqualGUID(ep->topology->nodes[node], KSNODETYPE_VOLUME) &&
                levels(*ep, node))
                level = true;
    }
    {
        // Written back in one go after all reads. The entries of controls that did not answer this
        // time are left as they were.
        std::lock_guard hold(m_Lock);
        for (auto& [k, v] : seen)
            m_LastControls[k] = v;
    }
    // However many controls changed, each code is reported once per pass.
    for (int flow = 0; flow < 2; ++flow)
        if (changed[flow])
            out->push_back({flow, 0});
    if (level)
        out->push_back({2, 0});
    if (boost)
        out->push_back({5, 0});
    if (terminal)
        out->push_back({13, 0});
    if (agc)
        out->push_back({14, 0});
    // OwnChange's callers hold this lock from their change until it has been read back. A poll
    // therefore sees the driver either before the change or after it has become the baseline.
    std::lock_guard own(m_OwnLock);
    PollDriverState(endpoints, nullptr, true, out);
}

namespace cfglink_devices_detail {

// The values of the driver's "Settings" key (its software key's), names and bytes in order:
// where the driver keeps every effect setting it was given.
bool DriverSettings(const std::u16string& instanceKey, std::vector<BYTE>* out) {
    std::u16string instance = instanceKey;
    if (instance.compare(0, 4, u"\\??\\") == 0)
        instance.erase(0, 4);
    for (auto& ch : instance)
        if (ch == u'#')
            ch = u'\\';
    const std::u16string enumKey = u"SYSTEM\\CurrentControlSet\\Enum\\" + instance;
    char16_t driver[256] = {};
    DWORD bytes = sizeof(driver) - 2;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, enumKey.c_str(), u"Driver", RRF_RT_REG_SZ, nullptr, driver,
                     &bytes) != ERROR_SUCCESS)
        return false;
    std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Class\\";
    path += driver;
    path += u"\\Settings";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The result is compared for equality and not parsed. A zero byte ends each name and 0xFF each
    // value, to keep neighbouring entries apart.
    out->clear();
    for (DWORD i = 0; i < 4096; ++i) {
        char16_t name[256];
        // Set again on each turn, because RegEnumValueW replaces the buffer sizes with the lengths
        // it found.
        DWORD chars = 256, type = 0;
        BYTE data[1024];
        DWORD size = sizeof(data);
        const LSTATUS e = RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &size);
        if (e == ERROR_MORE_DATA) {
            // A value too long to be a setting: its size stands for it.
            const BYTE* n = reinterpret_cast<const BYTE*>(&size);
            out->insert(out->end(), n, n + sizeof(size));
            out->push_back(0xFE);
            continue;
        }
        if (e != ERROR_SUCCESS)
            break;  // the end
        // The device format is kept there too; its change is an event of its own.
        static constexpr std::u16string_view kFormat = u"currentformat";
        // Matches any name that begins with the word, in either case. The length test comes first,
        // so no character beyond the name is compared.
        bool format = chars >= kFormat.size();
        for (size_t k = 0; format && k < kFormat.size(); ++k) {
            char16_t c = name[k];
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c - u'A' + u'a');
            format = c == kFormat[k];
        }
        if (format)
            continue;
        const BYTE* n = reinterpret_cast<const BYTE*>(name);
        out->insert(out->end(), n, n + std::min<DWORD>(chars, 255) * 2);
        out->push_back(0);
        out->insert(out->end(), data, data + std::min<DWORD>(size, sizeof(data)));
        out->push_back(0xFF);
    }
    RegCloseKey(key);
    return true;
}

}  // namespace cfglink_devices_detail

// Reads the driver's state of every listed endpoint (or of `only`) and reports, when `report`,
// what changed since the last read: the effect settings (code 3 with mask 128), a wave filter's
// device format (12) and channel configuration (mask 256).
void CLibrary::PollDriverState(const std::vector<std::shared_ptr<Endpoint>>& endpoints,
                               const std::shared_ptr<Endpoint>& only, bool report,
                               std::vector<std::pair<int, ULONG>>* out) {
    bool settings = false, format = false, channels = false;
    std::map<std::u16string, std::vector<BYTE>> now;
    // Records a value once per pass, so two endpoints on one adapter do not count a change twice.
    // A key with no earlier value is not a change. m_DriverState has no lock of its own here:
    // callers hold m_OwnLock.
    auto note = [&](const std::u16string& key, std::vector<BYTE> value) {
        if (now.count(key))
            return false;
        auto it = m_DriverState.find(key);
        const bool differs = it != m_DriverState.end() && it->second != value;
        now[key] = std::move(value);
        return differs;
    };
    std::vector<std::shared_ptr<Endpoint>> list = endpoints;
    if (only)
        list = {only};
    for (auto& ep : list) {
        if (ep->adapter->Gone())
            continue;
        std::vector<BYTE> value;
        if (DriverSettings(ep->adapter->InstanceKey(), &value) &&
            note(u"settings|" + ep->adapter->InstanceKey(), value))
            settings = true;
        KSPROPERTY p{};
        p.Set = KSPROPSETID_EffectSettings;
        p.Id = kEffectIdCurrentFormat;
        p.Flags = KSPROPERTY_TYPE_GET;
        value.assign(sizeof(WAVEFORMATEXTENSIBLE), 0);
        ULONG returned = 0;
        // An answer of any length but the full WAVEFORMATEXTENSIBLE is ignored.
        if (ep->adapter->Property(*ep->wave, &p, sizeof(p), value.data(), ULONG(value.size()),
                                  &returned) == STATUS_SUCCESS &&
            returned == value.size() && note(u"format|" + ep->wave->key, value))
            format = true;
        for (ULONG node = 0; node < ep->wave->nodes.size(); ++node) {
            if (!IsEqualGUID(ep->wave->nodes[node], KSNODETYPE_DAC))
                continue;
            KSNODEPROPERTY q{};
            q.Property.Set = KSPROPSETID_Audio;
            q.Property.Id = KSPROPERTY_AUDIO_CHANNEL_CONFIG;
            q.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
            q.NodeId = node;
            value.assign(4, 0);
            if (ep->adapter->Property(*ep->wave, &q, sizeof(q), value.data(), 4, &returned) ==
                    STATUS_SUCCESS &&
                returned == 4 && note(u"channels|" + ep->wave->key, value))
                channels = true;
            // The first DAC node speaks for the whole filter, whether or not it answered.
            break;
        }
    }
    // Merged rather than replaced: a read of one endpoint must not erase the baseline of the
    // others.
    for (auto& [k, v] : now)
        m_DriverState[k] = std::move(v);
    // OwnChange passes no event list, so `out` may be null and must not be touched past this point
    // unless reporting.
    if (!report)
        return;
    if (format)
        out->push_back({12, 0});
    if (settings)
        out->push_back({3, 128});
    if (channels)
        out->push_back({3, 256});
}

void CLibrary::OwnChange(const Endpoint& endpoint) {
    // The caller holds m_OwnLock across its change and this read.
    std::vector<std::shared_ptr<Endpoint>> none;
    auto copy = std::make_shared<Endpoint>(endpoint);
    // Makes the caller's own change the new baseline, so the next poll does not announce it as a
    // change from elsewhere.
    PollDriverState(none, copy, false, nullptr);
}

void CLibrary::EventThread() {
    for (;;) {
        // The driver announces levels only: its other state is read at every turn.
        HxWaitForEvent(m_Process, m_hWake, kPollInterval);
        if (m_bStop)
            return;
        std::vector<std::pair<int, ULONG>> events;
        bool rescan = false, ended = false;
        {
            // The queue is emptied under the lock and handled after it is released, because Scan
            // takes the same lock and the callback may call back into the library.
            std::lock_guard hold(m_Lock);
            while (!m_Queue.empty()) {
                if (m_Queue.front().first == -2)
                    ended = true;
                else if (m_Queue.front().first < 0)
                    rescan = true;
                else
                    events.push_back(m_Queue.front());
                m_Queue.pop_front();
            }
        }
        // Comes before the poll, so that adapters closed by the scan are already gone and their
        // endpoints are skipped.
        if (rescan)
            Scan();
        if (ended) {
            SoundEnded();
            events.push_back({8, 0});
        }
        PollControls(&events);
        PFN_CFGLINK_EVENT f;
        {
            std::lock_guard hold(m_Lock);
            f = m_pfnEvent;
        }
        // Without a callback this turn's events are discarded. The poll has already stored the new
        // values, so a function registered later hears of later changes only.
        if (!f || m_bStop)
            continue;
        // One call per event, in order; code 3 carries its mask as the details value itself.
        for (auto& [code, mask] : events)
            f(nullptr, nullptr, code, reinterpret_cast<void*>(ULONG_PTR(mask)));
    }
}

}  // namespace hx::vendor::cfglink
