/*
 * Answers audio-device COM calls from a graph of plain structs. A caller gets a device by id from
 * the enumerator, activates a topology or an IKsControl on it, and walks between connectors along
 * the links that AddFilter and AddEndpoint set. Property requests end in KsControl::KsProperty,
 * which logs them in World::requests and picks the answer by the filter's build. The switches in
 * World are read at call time, so a test can set them after building. Pointers to the fakes die
 * with the World, and a filter must be added before an endpoint that joins it.
 */
#include "cplext/tests/FakeAudioWorld.h"

#include <cstring>

#include <objbase.h>
#include <propsys.h>

namespace fake {
namespace {

// Copies a string into CoTaskMemAlloc memory, because callers of GetId, GetName and the like free
// the result with CoTaskMemFree. The size counts two bytes per character and the terminator:
// "part" takes (4 + 1) * 2 = 10 bytes.
LPWSTR Task(const std::u16string& s) {
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * 2));
    std::memcpy(p, s.c_str(), (s.size() + 1) * 2);
    return p;
}

// The world owns every object; COM references are not counted.
#define FAKE_UNCOUNTED         \
    ULONG AddRef() override {  \
        return 1;              \
    }                          \
    ULONG Release() override { \
        return 1;              \
    }

constexpr HRESULT kInvalidDeviceRequest = HRESULT(0x80070001);  // ERROR_INVALID_FUNCTION
constexpr HRESULT kNotFound = HRESULT(0x80070492);  // ERROR_SET_NOT_FOUND: no such property set
// The answer to a KsProperty call while World::notReady is set, whatever the filter's build.
constexpr HRESULT kNotReady = HRESULT(0x80070015);

struct Filter;
struct Part;

struct PartsList final : IPartsList {
    std::vector<Part*> parts;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    FAKE_UNCOUNTED
    HRESULT GetCount(UINT* n) override {
        *n = UINT(parts.size());
        return S_OK;
    }
    // Defined after Part, since turning a Part* into an IPart* needs the complete type.
    HRESULT GetPart(UINT i, IPart** out) override;
};

// Serves both a filter and an endpoint. A null filter pointer marks the endpoint's own topology,
// and the breakAt checks use that to fail on one side of the road only.
struct Topology final : IDeviceTopology {
    World* world;
    Filter* filter = nullptr;  // a filter's topology
    std::u16string deviceId;
    std::vector<Part*> connectors;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDeviceTopology) {
            *out = static_cast<IDeviceTopology*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_UNCOUNTED
    HRESULT GetConnectorCount(UINT* n) override {
        *n = UINT(connectors.size());
        return S_OK;
    }
    HRESULT GetConnector(UINT i, IConnector** out) override;
    HRESULT GetSubunitCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetDeviceId(LPWSTR* out) override {
        // Only a filter's topology fails here; an endpoint's still gives its id.
        if (filter && world->breakAt == "filter-id") {
            *out = nullptr;
            return E_FAIL;
        }
        *out = Task(deviceId);
        return S_OK;
    }
    HRESULT GetPartById(UINT, IPart** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

// One object is both IPart and IConnector, so each cast below picks the base whose vtable the
// caller expects. IUnknown is answered through IPart whichever interface is asked, which keeps the
// COM identity of the object stable.
struct Part final : IPart, IConnector {
    World* world;
    Topology* topology;
    PartSpec spec;
    PartsList incoming, outgoing;
    Part* linked = nullptr;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPart) {
            *out = static_cast<IPart*>(this);
            return S_OK;
        }
        // Subunits refuse IConnector, so a walker can tell a node from a pin by this query.
        if (iid == IID_IConnector && spec.type == Connector) {
            *out = static_cast<IConnector*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_UNCOUNTED
    // IPart
    HRESULT GetName(LPWSTR* out) override {
        *out = Task(u"part");
        return S_OK;
    }
    HRESULT GetLocalId(UINT* id) override {
        *id = spec.localId;
        return S_OK;
    }
    HRESULT GetGlobalId(LPWSTR* out) override {
        *out = Task(u"global");
        return S_OK;
    }
    HRESULT GetPartType(PartType* t) override {
        *t = spec.type;
        return S_OK;
    }
    HRESULT GetSubType(GUID* g) override {
        *g = GUID{};
        return S_OK;
    }
    HRESULT GetControlInterfaceCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTopologyObject(IDeviceTopology** out) override {
        // The check on topology->filter spares the endpoint's own connector, so the break lies on
        // the filter's side of the link.
        if (world->breakAt == "filter-topology" && topology->filter) {
            *out = nullptr;
            return E_FAIL;
        }
        *out = topology;
        return S_OK;
    }
    // A part with no incoming neighbours gives a failure and a null list, not an empty list. A
    // walk towards the source therefore ends on a failed call. EnumPartsOutgoing does the same for
    // the other direction.
    HRESULT EnumPartsIncoming(IPartsList** out) override {
        *out = incoming.parts.empty() ? nullptr : &incoming;
        return incoming.parts.empty() ? HRESULT(0x80070490) : S_OK;
    }
    HRESULT EnumPartsOutgoing(IPartsList** out) override {
        *out = outgoing.parts.empty() ? nullptr : &outgoing;
        return outgoing.parts.empty() ? HRESULT(0x80070490) : S_OK;
    }
    // IConnector
    HRESULT GetType(ConnectorType* t) override {
        *t = spec.connector;
        return S_OK;
    }
    HRESULT GetDataFlow(DataFlow* f) override {
        *f = spec.flow;
        return S_OK;
    }
    HRESULT ConnectTo(IConnector*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    // Looks at the link alone and not at breakAt: with "connected" set, an endpoint's connector
    // still reports that it is joined while GetConnectedTo fails.
    HRESULT IsConnected(BOOL* b) override {
        *b = linked != nullptr;
        return S_OK;
    }
    HRESULT GetConnectedTo(IConnector** out) override {
        // An unlinked connector fails in the same way as the "connected" break, which applies to
        // the endpoint's connector and leaves the links between filters working.
        if (!linked || (world->breakAt == "connected" && !topology->filter)) {
            *out = nullptr;
            return HRESULT(0x80070490);
        }
        *out = static_cast<IConnector*>(linked);
        return S_OK;
    }
    HRESULT GetConnectorIdConnectedTo(LPWSTR* out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDeviceIdConnectedTo(LPWSTR* out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

HRESULT PartsList::GetPart(UINT i, IPart** out) {
    if (i >= parts.size())
        return E_INVALIDARG;
    *out = parts[i];
    return S_OK;
}

HRESULT Topology::GetConnector(UINT i, IConnector** out) {
    // Fails for the endpoint's topology only, and before the range check, so even connector 0
    // can't be had.
    if (world->breakAt == "connector" && !filter) {
        *out = nullptr;
        return E_FAIL;
    }
    if (i >= connectors.size())
        return E_INVALIDARG;
    *out = static_cast<IConnector*>(connectors[i]);
    return S_OK;
}

// The property end of a filter. It keeps no state of its own: the build comes from the filter, the
// version, record and switches from the world.
struct KsControl final : IKsControl {
    World* world;
    Filter* filter;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IKsControl) {
            *out = static_cast<IKsControl*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_UNCOUNTED
    HRESULT KsProperty(PKSPROPERTY p, ULONG length, LPVOID data, ULONG dataLength,
                       ULONG* returned) override;
    HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
};

// Owns its parts through unique_ptr, so the raw Part pointers held by the connector list, the
// neighbour lists and the links stay valid when the vector grows or the Filter's own unique_ptr is
// moved.
struct Filter {
    FilterSpec spec;
    Topology topology;
    KsControl ks;
    std::vector<std::unique_ptr<Part>> parts;
};

HRESULT KsControl::KsProperty(PKSPROPERTY p, ULONG length, LPVOID data, ULONG dataLength,
                              ULONG* returned) {
    // The node id starts as 0xFFFFFFFF and is replaced only when the caller's buffer is long
    // enough for a KSP_NODE; reading it from a plain KSPROPERTY would run past the buffer.
    KsRequest r{filter->spec.deviceId, p->Set, p->Id, 0xFFFFFFFF};
    if (length >= sizeof(KSP_NODE))
        r.nodeId = reinterpret_cast<const KSP_NODE*>(p)->NodeId;
    // Logged before any answer is chosen, so refused requests and those to a device that is not
    // ready appear in the log too.
    world->requests.push_back(r);
    if (world->notReady)
        return kNotReady;
    const Build b = filter->spec.build;
    // Copies a value out only if the caller's buffer can hold all of it. On a short buffer neither
    // the data nor the returned size is written.
    auto reply = [&](const void* value, ULONG size) {
        if (dataLength < size)
            return HRESULT(0x8007007A);
        std::memcpy(data, value, size);
        *returned = size;
        return S_OK;
    };
    const bool topology =
        b == Build::Win8Topology || b == Build::LegacyTopology || b == Build::NoVersionTopology;
    // Item 2 is the version (4 bytes) and item 1 the filter's record (32 bytes). Win8Topology and
    // LegacyTopology answer item 2 and refuse item 1; NoVersionTopology does the reverse. Win8Wave
    // answers item 1 alone.
    if (p->Set == KSPROPSETID_DeviceFeatures) {
        if (topology && p->Id == 2)
            return b == Build::NoVersionTopology ? kInvalidDeviceRequest
                                                 : reply(&world->version, 4);
        if (p->Id == 1 && (b == Build::Win8Wave || b == Build::NoVersionTopology))
            return reply(&world->record, 32);
        // The two errors differ on purpose of the build: a topology build has the set but refuses
        // the item, while a wave build or None reports the whole set as absent.
        return topology ? kInvalidDeviceRequest : kNotFound;
    }
    // The record of a single pin. The node must be 1, which is the low word of the default
    // bridgeLocalId 0x00010001. A Win8Topology then answers, a LegacyTopology only when
    // legacyPinHoldsRecord is set.
    if (p->Set == KSPROPSETID_NodeFeatures && topology && p->Id == 1) {
        if (r.nodeId != 1)
            return kInvalidDeviceRequest;  // only the bridge pin has a terminal
        if (b == Build::LegacyTopology && !world->legacyPinHoldsRecord)
            return kInvalidDeviceRequest;  // STATUS_NOT_IMPLEMENTED through the Win32 error
        return reply(&world->record, 32);
    }
    return kNotFound;
}

// Stands for an endpoint or for a filter's device. With filter set, Activate hands out the
// filter's topology and endpointTopology is not used; with filter null, the device is an endpoint
// and offers no IKsControl.
struct FakeDevice final : IMMDevice {
    World* world;
    std::u16string id;
    Filter* filter = nullptr;  // a filter's device
    Topology endpointTopology;
    IPropertyStore* properties = nullptr;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMMDevice) {
            *out = static_cast<IMMDevice*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_UNCOUNTED
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        *out = nullptr;
        if (iid == IID_IDeviceTopology) {
            // This break is for endpoints alone, whereas "kscontrol" below fails on each filter,
            // so a fallback to another filter meets it as well.
            if (!filter && world->breakAt == "topology")
                return E_NOINTERFACE;
            *out = filter ? static_cast<IDeviceTopology*>(&filter->topology) : &endpointTopology;
            return S_OK;
        }
        if (iid == IID_IKsControl && filter) {
            if (world->breakAt == "kscontrol")
                return E_NOINTERFACE;
            *out = static_cast<IKsControl*>(&filter->ks);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT OpenPropertyStore(DWORD, IPropertyStore** out) override {
        if (world->failPropertyStore || !properties) {
            *out = nullptr;
            return E_FAIL;
        }
        // Unlike the fakes, the property store is a real counted COM object, so the caller gets a
        // reference of its own to release.
        properties->AddRef();
        *out = properties;
        return S_OK;
    }
    HRESULT GetId(LPWSTR* out) override {
        *out = Task(id);
        return S_OK;
    }
    HRESULT GetState(DWORD* s) override {
        *s = DEVICE_STATE_ACTIVE;
        return S_OK;
    }
};

// Plays both the class factory and the object it creates: CreateInstance returns this same
// enumerator, so each CoCreateInstance reaches the one world.
struct Enumerator final : IMMDeviceEnumerator, IClassFactory {
    World* world;
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMMDeviceEnumerator) {
            *out = static_cast<IMMDeviceEnumerator*>(this);
            return S_OK;
        }
        if (iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    FAKE_UNCOUNTED
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return QueryInterface(iid, out);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    HRESULT EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** out) override;
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return S_OK; }
};

}  // namespace

// Both maps are keyed by device id. The filters map also holds the holders of endpoint connectors,
// under a prefixed key and with no device, so GetDevice can't find them.
struct World::Impl {
    Enumerator enumerator;
    std::map<std::u16string, std::unique_ptr<Filter>> filters;
    std::map<std::u16string, std::unique_ptr<FakeDevice>> devices;
};

namespace {
HRESULT Enumerator::GetDevice(LPCWSTR id, IMMDevice** out) {
    *out = nullptr;
    auto it = world->impl->devices.find(id ? std::u16string(id) : u"");
    if (it == world->impl->devices.end())
        return HRESULT(0x80070490);
    // Endpoints are still found under this break; only the step from a filter's id to its device
    // fails.
    if (it->second->filter && world->breakAt == "device")
        return HRESULT(0x80070490);
    *out = it->second.get();
    return S_OK;
}
}  // namespace

World::World() : impl(std::make_unique<Impl>()) {
    impl->enumerator.world = this;
    // COM must be initialised on this thread. An in-process registration is looked up ahead of the
    // registry, so CoCreateInstance for the enumerator's class comes here. The cast chooses one of
    // the two IUnknown bases, as a direct conversion would be ambiguous.
    CoRegisterClassObject(CLSID_MMDeviceEnumerator,
                          static_cast<IMMDeviceEnumerator*>(&impl->enumerator),
                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

World::~World() {
    // Revoked first, while the enumerator still exists, since COM holds a pointer to it until
    // then. The stores need an explicit Release because the devices keep them as raw pointers.
    CoRevokeClassObject(m_cookie);
    for (auto& [id, d] : impl->devices)
        if (d->properties)
            d->properties->Release();
}

void World::AddFilter(const FilterSpec& spec) {
    auto f = std::make_unique<Filter>();
    f->spec = spec;
    f->topology.world = this;
    f->topology.filter = f.get();
    f->topology.deviceId = spec.deviceId;
    f->ks.world = this;
    f->ks.filter = f.get();
    for (const PartSpec& ps : spec.parts) {
        auto p = std::make_unique<Part>();
        p->world = this;
        p->topology = &f->topology;
        p->spec = ps;
        if (ps.type == Connector)
            f->topology.connectors.push_back(p.get());
        f->parts.push_back(std::move(p));
    }
    // A second pass, since a part may name neighbours that come later in the list: in AddPair's
    // topology filter, part 0 points to part 2. The indices must lie within this filter's parts.
    for (auto& p : f->parts) {
        for (int i : p->spec.incoming)
            p->incoming.parts.push_back(f->parts[i].get());
        for (int i : p->spec.outgoing)
            p->outgoing.parts.push_back(f->parts[i].get());
    }
    auto d = std::make_unique<FakeDevice>();
    d->world = this;
    d->id = spec.deviceId;
    d->filter = f.get();
    Filter* raw = f.get();
    impl->filters[spec.deviceId] = std::move(f);
    impl->devices[spec.deviceId] = std::move(d);
    // Links to filters already present, both ways.
    for (auto& [id, other] : impl->filters)
        for (auto& p : other->parts)
            if (!p->spec.linkFilter.empty() && !p->linked) {
                auto it = impl->filters.find(p->spec.linkFilter);
                if (it != impl->filters.end() && p->spec.linkPart >= 0 &&
                    p->spec.linkPart < int(it->second->parts.size()))
                    p->linked = it->second->parts[p->spec.linkPart].get();
            }
    (void)raw;
}

// The link is resolved here and not retried later, so the filter must already be present and part
// must be a valid index in it. With an unknown filter the endpoint is still made, but its
// connector stays unlinked.
void World::AddEndpoint(const std::u16string& id, const std::u16string& filter, int part) {
    auto d = std::make_unique<FakeDevice>();
    d->world = this;
    d->id = id;
    d->endpointTopology.world = this;
    d->endpointTopology.deviceId = id;
    PSCreateMemoryPropertyStore(IID_IPropertyStore, reinterpret_cast<void**>(&d->properties));
    // The endpoint's own connector 0, joined to the filter's part.
    auto filterIt = impl->filters.find(filter);
    // A Filter used merely to own the connector. The part's topology is the device's
    // endpointTopology, whose null filter makes the endpoint breaks apply to it.
    auto connector = std::make_unique<Filter>();
    connector->topology.world = this;
    auto p = std::make_unique<Part>();
    p->world = this;
    p->topology = &d->endpointTopology;
    p->spec.type = Connector;
    p->spec.connector = Software_IO;
    if (filterIt != impl->filters.end())
        p->linked = filterIt->second->parts[part].get();
    d->endpointTopology.connectors.push_back(p.get());
    connector->parts.push_back(std::move(p));
    impl->filters[u"endpoint-parts:" + id] = std::move(connector);
    impl->devices[id] = std::move(d);
}

void World::AddPair(const std::u16string& endpointId, const PairOptions& options) {
    FilterSpec wave;
    wave.deviceId = u"\\\\?\\root#hx70#0000#{wave}";
    wave.build = options.wave;
    wave.parts = {
        {0x00010000, Connector, Software_IO, In, {}, {1}, u"", -1},
        {0x00010001,
         Connector,
         Software_Fixed,
         Out,
         {0},
         {},
         u"\\\\?\\root#hx70#0000#{topology}",
         0},
    };
    FilterSpec topology;
    topology.deviceId = u"\\\\?\\root#hx70#0000#{topology}";
    topology.build = options.topology;
    // Listed as wave side, bridge, node, while the audio runs 0 to 2 to 1. Going back from the
    // bridge (1) leads to node 2, then pin 0, then the wave filter's pin 1.
    topology.parts = {
        {0x00010000, Connector, Software_Fixed, In, {}, {2}, u"\\\\?\\root#hx70#0000#{wave}", 1},
        {options.bridgeLocalId, Connector, Physical_External, Out, {2}, {}, u"", -1},
        {0x00020000, Subunit, Unknown_Connector, In, {0}, {1}, u"", -1},
    };
    AddFilter(wave);
    AddFilter(topology);
    // The 1 is the bridge's index in the parts list, not its local id, so another bridgeLocalId
    // does not change it.
    AddEndpoint(endpointId, topology.deviceId, 1);
}

IPropertyStore* World::Properties(const std::u16string& endpointId) {
    auto it = impl->devices.find(endpointId);
    return it == impl->devices.end() ? nullptr : it->second->properties;
}

IMMDevice* World::Device(const std::u16string& id) {
    auto it = impl->devices.find(id);
    return it == impl->devices.end() ? nullptr : it->second.get();
}

void SetUi4(IPropertyStore* store, const PROPERTYKEY& key, ULONG value) {
    PROPVARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    store->SetValue(key, v);
}

void SetI4(IPropertyStore* store, const PROPERTYKEY& key, LONG value) {
    PROPVARIANT v{};
    v.vt = VT_I4;
    v.lVal = value;
    store->SetValue(key, v);
}

// The variant only borrows the text, hence the const_cast, and must not be cleared:
// PropVariantClear would try to free the caller's memory. SetBlob borrows its bytes in the same
// way.
void SetText(IPropertyStore* store, const PROPERTYKEY& key, const char16_t* text) {
    PROPVARIANT v{};
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(text);
    store->SetValue(key, v);
}

void SetBlob(IPropertyStore* store, const PROPERTYKEY& key, const std::vector<BYTE>& bytes) {
    PROPVARIANT v{};
    v.vt = VT_BLOB;
    v.blob.cbSize = ULONG(bytes.size());
    v.blob.pBlobData = const_cast<BYTE*>(bytes.data());
    store->SetValue(key, v);
}

// Gives 18 bytes for a plain WAVEFORMATEX and 40 for the extensible form, with unset fields zero.
// cbSize is stored as given but only chooses between the two sizes: 10 still gives 18 bytes and 30
// still gives 40.
std::vector<BYTE> Format(WORD tag, WORD channels, WORD cbSize, ULONG channelMask, const GUID& sub) {
    std::vector<BYTE> b(cbSize >= 22 ? 40 : 18, 0);
    std::memcpy(&b[0], &tag, 2);
    std::memcpy(&b[2], &channels, 2);
    std::memcpy(&b[16], &cbSize, 2);
    if (cbSize >= 22) {
        std::memcpy(&b[20], &channelMask, 4);
        std::memcpy(&b[24], &sub, 16);
    }
    return b;
}

ULONG ReadUi4(IPropertyStore* store, const PROPERTYKEY& key, VARTYPE* type) {
    PROPVARIANT v;
    PropVariantInit(&v);
    store->GetValue(key, &v);
    // A value of another type, or a property that is absent (VT_EMPTY), reads as 0xDEADBEEF, so it
    // can't be mistaken for a stored 0.
    const ULONG value = v.vt == VT_UI4 ? v.ulVal : 0xDEADBEEF;
    // Taken before PropVariantClear, which resets the type to VT_EMPTY.
    if (type)
        *type = v.vt;
    PropVariantClear(&v);
    return value;
}

}  // namespace fake
