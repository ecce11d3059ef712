// Core Audio's device topology over the filters' KS descriptors (pins are connectors, nodes are
// subunits, the KS connections the links between them, physical connections the links between
// filters, and an endpoint's one connector meets its topology filter's bridge pin), and
// IKsControl to a filter through the user-mode boundary.
#include <cstring>

#include <hxportcls.h>
#include <objbase.h>

#include "platform/win32/com/ComInternal.h"
#include "platform/win32/com/CoreAudioInternal.h"
#include "platform/win32/kernel32/DeviceIoInternal.h"

namespace hx::win32::audio {

// Presents audio filters and endpoints as a graph of parts that clients can walk, and passes KS
// requests through to a filter. CTopology and CPart carry an Owner, which is either a shared
// filter description or a copied endpoint, plus a local id for a part. MakePart checks that id and
// builds the part; Neighbours follows links inside a filter, while Other crosses to another filter
// or endpoint through the service's current view. CKsControl instead uses an open handle, guarded
// by the filter's ioLock. Once a filter is marked gone, its parts and controls answer
// AUDCLNT_E_DEVICE_INVALIDATED.
NTSTATUS QueryFilterProperty(HXPROCESS process, HANDLE filter, const void* request,
                             ULONG requestBytes, std::vector<BYTE>* value, ULONG maximum) {
    value->clear();
    CHxKsControl control(process, filter);
    auto* property = static_cast<const KSPROPERTY*>(request);
    ULONG returned = 0;
    // Asks without a buffer first, so that the filter can report the size it needs.
    NTSTATUS s = control.KsProperty(property, requestBytes, nullptr, 0, &returned);
    ULONG size = 0;
    // A reported size is used as it is. A filter that gives no size gets a guess of 4096 bytes, or
    // the maximum if that is smaller: a maximum of 1000 gives a 1000-byte buffer.
    if (s == STATUS_BUFFER_OVERFLOW && returned > 0)
        size = returned;
    else if (s == STATUS_SUCCESS)
        return s;  // nothing to read
    else if (s == STATUS_BUFFER_TOO_SMALL || s == STATUS_BUFFER_OVERFLOW)
        size = std::min<ULONG>(maximum, 4096);
    else
        return s;
    // The value is still empty here, so an answer above the limit is refused before anything is
    // allocated.
    if (size > maximum)
        return STATUS_BUFFER_OVERFLOW;
    value->resize(size);
    s = control.KsProperty(property, requestBytes, value->data(), size, &returned);
    // The second read must succeed outright. If the property grew since the first call, the
    // overflow status goes back to the caller with an empty value, and there is no retry.
    if (s != STATUS_SUCCESS) {
        value->clear();
        return s;
    }
    // Cuts the buffer to what was written: 120 bytes returned into the 4096-byte guess leave 120.
    // The minimum keeps a larger reported count from growing the value with zeros.
    value->resize(std::min(returned, size));
    return s;
}

namespace device_topology_detail {

// Gives a class its reference count, starting at 1 for whoever calls new. In CPart this one pair
// of methods overrides those of both base interfaces, so IPart and IConnector pointers share a
// single count.
#define HX_TOPOLOGY_REFCOUNT                              \
    ULONG AddRef() override { return ULONG(++m_refs); }  \
    ULONG Release() override {                            \
        const LONG n = --m_refs;                          \
        if (n == 0)                                       \
            delete this;                                  \
        return ULONG(n);                                  \
    }                                                     \
    std::atomic<LONG> m_refs{1};

// Local ids carry the part type in the upper 16 bits and the pin or node number in the lower 16.
// Subunit is 1, so node 3 has the id 0x00010003 and pin 3 simply 3.
constexpr UINT kSubunitBit = UINT(Subunit) << 16;

// Fills the digits from the right, one per four bits, and keeps the leading zeros: 0x10003 becomes
// "00010003".
std::u16string Hex8(UINT v) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string s(8, u'0');
    for (int i = 7; i >= 0; --i, v >>= 4)
        s[size_t(i)] = digits[v & 15];
    return s;
}

// Takes over the creator's reference to a new object. If the query succeeds, the caller's
// reference is the one left; if it fails, the release destroys the object, so callers need no
// clean-up.
HRESULT Answer(IUnknown* object, REFIID iid, void** out) {
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// What a part belongs to: a filter, or an endpoint (whose one part is its connector).
struct Owner {
    std::shared_ptr<FilterInfo> filter;  // null for an endpoint
    EndpointInfo endpoint;
    // An endpoint has no such flag and is not reported as gone here; its copied state is looked at
    // in CPart::Other instead.
    bool Gone() const { return filter ? filter->gone.load() : false; }
    std::u16string DeviceId() const { return filter ? FilterDeviceId(*filter) : endpoint.id; }
};

// Declared early because CTopology creates parts, while a CPart can create a CTopology.
HRESULT MakePart(const Owner& owner, UINT localId, REFIID iid, void** out);

class CPartsList final : public IPartsList {
public:
    // Takes over the references in the vector without adding its own; the destructor releases
    // them.
    explicit CPartsList(std::vector<IPart*> parts) : m_parts(std::move(parts)) {}
    ~CPartsList() {
        for (IPart* p : m_parts)
            p->Release();
    }
    HX_TOPOLOGY_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPartsList) {
            *ppv = static_cast<IPartsList*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetCount(UINT* pCount) override {
        if (!pCount)
            return E_POINTER;
        *pCount = UINT(m_parts.size());
        return S_OK;
    }
    HRESULT GetPart(UINT nIndex, IPart** ppPart) override {
        if (!ppPart)
            return E_POINTER;
        *ppPart = nullptr;
        // The index is zero-based, so a list of 2 parts accepts 0 and 1. The part returned carries
        // a new reference that the caller releases, independent of the list's own.
        if (nIndex >= m_parts.size())
            return E_INVALIDARG;
        *ppPart = m_parts[nIndex];
        (*ppPart)->AddRef();
        return S_OK;
    }

private:
    std::vector<IPart*> m_parts;
};

class CTopology final : public IDeviceTopology {
public:
    // A filter owner is a shared pointer, so the description stays readable after the device goes;
    // the methods check its flag before using it.
    explicit CTopology(Owner owner) : m_owner(std::move(owner)) {}
    HX_TOPOLOGY_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDeviceTopology) {
            *ppv = static_cast<IDeviceTopology*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetConnectorCount(UINT* pCount) override {
        if (!pCount)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *pCount = m_owner.filter ? UINT(m_owner.filter->pins.size()) : 1;
        return S_OK;
    }
    HRESULT GetConnector(UINT nIndex, IConnector** ppConnector) override {
        if (!ppConnector)
            return E_POINTER;
        *ppConnector = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // An endpoint has exactly one connector and, in GetSubunitCount, no subunits.
        const UINT count = m_owner.filter ? UINT(m_owner.filter->pins.size()) : 1;
        if (nIndex >= count)
            return E_INVALIDARG;
        // A connector's index is also its local id, since the type bits of a connector are zero.
        return MakePart(m_owner, nIndex, IID_IConnector, reinterpret_cast<void**>(ppConnector));
    }
    HRESULT GetSubunitCount(UINT* pCount) override {
        if (!pCount)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *pCount = m_owner.filter ? UINT(m_owner.filter->nodes.size()) : 0;
        return S_OK;
    }
    // The string is task memory that the caller frees with CoTaskMemFree; the other methods here
    // that return strings do the same.
    HRESULT GetDeviceId(LPWSTR* ppwstrDeviceId) override {
        if (!ppwstrDeviceId)
            return E_POINTER;
        *ppwstrDeviceId = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *ppwstrDeviceId = TaskString(m_owner.DeviceId());
        return *ppwstrDeviceId ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetPartById(UINT nId, IPart** ppPart) override {
        if (!ppPart)
            return E_POINTER;
        *ppPart = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The id is not checked here: MakePart refuses one whose type or number does not exist in
        // this owner.
        return MakePart(m_owner, nId, IID_IPart, reinterpret_cast<void**>(ppPart));
    }

private:
    Owner m_owner;
};

// A connector (pin) or subunit (node) of a filter, or an endpoint's connector.
class CPart final : public IPart, public IConnector {
public:
    CPart(Owner owner, UINT localId) : m_owner(std::move(owner)), m_localId(localId) {}
    HX_TOPOLOGY_REFCOUNT
    bool IsConnector() const { return (m_localId & kSubunitBit) == 0; }
    UINT Number() const { return m_localId & 0xFFFF; }
    // Null for a subunit and for an endpoint's connector. Callers use that to tell a filter pin
    // from the rest, so they must handle null.
    const PinInfo* Pin() const {
        return m_owner.filter && IsConnector() && Number() < m_owner.filter->pins.size()
                   ? &m_owner.filter->pins[Number()]
                   : nullptr;
    }

    // IUnknown is answered with the IPart base whichever interface the query came through, which
    // keeps the object's identity pointer the same. A subunit refuses IConnector.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IPart)
            *ppv = static_cast<IPart*>(this);
        else if (riid == IID_IConnector && IsConnector())
            *ppv = static_cast<IConnector*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    // --- IPart ---
    HRESULT GetName(LPWSTR* ppwstrName) override {
        if (!ppwstrName)
            return E_POINTER;
        *ppwstrName = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // A subunit leaves the name empty and still succeeds, so clients get an empty string
        // rather than an error.
        std::u16string name;
        if (!m_owner.filter)
            name = m_owner.endpoint.name;
        else if (const PinInfo* p = Pin())
            name = p->name;
        *ppwstrName = TaskString(name);
        return *ppwstrName ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetLocalId(UINT* pnId) override {
        if (!pnId)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *pnId = m_localId;
        return S_OK;
    }
    HRESULT GetGlobalId(LPWSTR* ppwstrGlobalId) override {
        if (!ppwstrGlobalId)
            return E_POINTER;
        *ppwstrGlobalId = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The global id is the device id, a slash and the eight-digit local id, so node 3 of a
        // filter ends in "/00010003". GetConnectorIdConnectedTo builds the same form for the far
        // end.
        std::u16string id = m_owner.DeviceId();
        id += u"/";
        id += Hex8(m_localId);
        *ppwstrGlobalId = TaskString(id);
        return *ppwstrGlobalId ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetPartType(PartType* pPartType) override {
        if (!pPartType)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *pPartType = IsConnector() ? Connector : Subunit;
        return S_OK;
    }
    // A pin answers with its category and a node with its own type GUID. An endpoint's connector
    // has neither and gets the zero GUID with S_OK.
    HRESULT GetSubType(GUID* pSubType) override {
        if (!pSubType)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *pSubType = GUID{};
        if (const PinInfo* p = Pin())
            *pSubType = p->category;
        else if (m_owner.filter && !IsConnector() && Number() < m_owner.filter->nodes.size())
            *pSubType = m_owner.filter->nodes[Number()];
        return S_OK;
    }
    HRESULT GetControlInterfaceCount(UINT* pCount) override {
        if (!pCount)
            return E_POINTER;
        *pCount = 0;
        return m_owner.Gone() ? AUDCLNT_E_DEVICE_INVALIDATED : S_OK;
    }
    // The new topology shares this part's owner. Its initial reference goes straight to the
    // caller, so no query or release is needed.
    HRESULT GetTopologyObject(IDeviceTopology** ppTopology) override {
        if (!ppTopology)
            return E_POINTER;
        *ppTopology = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *ppTopology = new CTopology(m_owner);
        return S_OK;
    }
    HRESULT EnumPartsIncoming(IPartsList** ppParts) override { return Neighbours(false, ppParts); }
    HRESULT EnumPartsOutgoing(IPartsList** ppParts) override { return Neighbours(true, ppParts); }

    // --- IConnector ---
    HRESULT GetType(ConnectorType* pType) override {
        if (!pType)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The communication kind is tested before the physical link, so a streaming pin counts as
        // Software_IO even when it also has a physical connection. A pin with neither is taken as
        // an external jack.
        const PinInfo* p = Pin();
        if (!p)
            *pType = Software_IO;  // the endpoint's
        else if (p->communication == KSPIN_COMMUNICATION_SINK || p->communication == KSPIN_COMMUNICATION_BOTH ||
                 p->communication == KSPIN_COMMUNICATION_SOURCE)
            *pType = Software_IO;
        else if (p->hasPhysical)
            *pType = Software_Fixed;
        else
            *pType = Physical_External;
        return S_OK;
    }
    HRESULT GetDataFlow(DataFlow* pFlow) override {
        if (!pFlow)
            return E_POINTER;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Direction is seen from the part itself: data flowing into a filter pin is In, and a
        // render endpoint's connector also receives data, so it is In too.
        if (const PinInfo* p = Pin())
            *pFlow = p->dataFlow == KSPIN_DATAFLOW_IN ? In : Out;
        else
            *pFlow = m_owner.endpoint.flow == eRender ? In : Out;
        return S_OK;
    }
    HRESULT ConnectTo(IConnector*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT IsConnected(BOOL* pbConnected) override {
        if (!pbConnected)
            return E_POINTER;
        *pbConnected = FALSE;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // The far end is looked up anew on each call and not cached, so the answer can change when
        // a device comes or goes.
        Owner other;
        UINT otherId;
        *pbConnected = Other(&other, &otherId) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT GetConnectedTo(IConnector** ppConTo) override {
        if (!ppConTo)
            return E_POINTER;
        *ppConTo = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        Owner other;
        UINT otherId;
        // An unconnected connector gives E_NOTFOUND here, while IsConnected reports FALSE with
        // S_OK for the same case.
        if (!Other(&other, &otherId))
            return E_NOTFOUND;
        return MakePart(other, otherId, IID_IConnector, reinterpret_cast<void**>(ppConTo));
    }
    HRESULT GetConnectorIdConnectedTo(LPWSTR* ppwstrConnectorId) override {
        if (!ppwstrConnectorId)
            return E_POINTER;
        *ppwstrConnectorId = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        Owner other;
        UINT otherId;
        if (!Other(&other, &otherId))
            return E_NOTFOUND;
        std::u16string id = other.DeviceId();
        id += u"/";
        id += Hex8(otherId);
        *ppwstrConnectorId = TaskString(id);
        return *ppwstrConnectorId ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDeviceIdConnectedTo(LPWSTR* ppwstrDeviceId) override {
        if (!ppwstrDeviceId)
            return E_POINTER;
        *ppwstrDeviceId = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        Owner other;
        UINT otherId;
        if (!Other(&other, &otherId))
            return E_NOTFOUND;
        *ppwstrDeviceId = TaskString(other.DeviceId());
        return *ppwstrDeviceId ? S_OK : E_OUTOFMEMORY;
    }

private:
    // The connector at the other end: the topology filter's bridge pin for an endpoint, the
    // endpoint for that bridge pin, the other filter's pin for a physical connection.
    bool Other(Owner* other, UINT* otherId) const {
        if (!m_owner.filter) {
            auto topo = FindFilterByKey(m_owner.endpoint.topologyKey);
            // The state is the one copied when the topology was created, whereas the filter is
            // looked up now; both must say the device is there.
            if (!topo || m_owner.endpoint.state == DEVICE_STATE_NOTPRESENT)
                return false;
            other->filter = topo;
            *otherId = m_owner.endpoint.bridgePin;
            return true;
        }
        const PinInfo* p = Pin();
        if (!p)
            return false;
        // A physical link that cannot be resolved, because the other filter is missing or has too
        // few pins, counts as unconnected. The endpoint lookup below is not tried for such a pin.
        if (p->hasPhysical) {
            auto f = FindFilterByKey(p->physicalKey);
            if (!f || p->physicalPin >= f->pins.size())
                return false;
            other->filter = f;
            *otherId = p->physicalPin;
            return true;
        }
        EndpointInfo ep;
        // Succeeds just for a pin that is some endpoint's bridge pin. The far end is then that
        // endpoint, whose single connector has the local id 0.
        if (FindEndpointByBridge(m_owner.filter->key, Number(), &ep)) {
            other->filter = nullptr;
            other->endpoint = ep;
            *otherId = 0;
            return true;
        }
        return false;
    }

    HRESULT Neighbours(bool outgoing, IPartsList** ppParts) {
        if (!ppParts)
            return E_POINTER;
        *ppParts = nullptr;
        if (m_owner.Gone())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // An endpoint has no links inside it; its way to the filter goes through GetConnectedTo.
        if (!m_owner.filter)
            return E_NOTFOUND;
        const FilterInfo& f = *m_owner.filter;
        // KS connections name the filter itself as KSFILTER_NODE, with the pin number beside it,
        // so a connector searches under that value and a subunit under its node number.
        const ULONG node = IsConnector() ? KSFILTER_NODE : Number();
        std::vector<IPart*> parts;
        for (const KSTOPOLOGY_CONNECTION& c : f.connections) {
            // For incoming parts the two ends are swapped, so one loop serves both directions.
            // With a connection from filter pin 0 to node 2, connector 0 finds 0x00010002 as
            // outgoing, and subunit 2 finds connector 0 as incoming.
            const ULONG fromNode = outgoing ? c.FromNode : c.ToNode;
            const ULONG fromPin = outgoing ? c.FromNodePin : c.ToNodePin;
            const ULONG toNode = outgoing ? c.ToNode : c.FromNode;
            const ULONG toPin = outgoing ? c.ToNodePin : c.FromNodePin;
            // The pin has to match for a connector, but a subunit accepts links on any of its node
            // pins. Two links to the same neighbour therefore list it twice.
            if (fromNode != node || (node == KSFILTER_NODE && fromPin != Number()))
                continue;
            UINT id;
            if (toNode == KSFILTER_NODE) {
                // A connection to a pin or node that the description does not hold is skipped, and
                // the rest of the list is still returned.
                if (toPin >= f.pins.size())
                    continue;
                id = toPin;
            } else {
                if (toNode >= f.nodes.size())
                    continue;
                id = kSubunitBit | toNode;
            }
            IPart* part = nullptr;
            if (SUCCEEDED(MakePart(m_owner, id, IID_IPart, reinterpret_cast<void**>(&part))))
                parts.push_back(part);
        }
        // No neighbours is reported as E_NOTFOUND, not as an empty list.
        if (parts.empty())
            return E_NOTFOUND;
        *ppParts = new CPartsList(std::move(parts));
        return S_OK;
    }

    Owner m_owner;
    UINT m_localId;
};

HRESULT MakePart(const Owner& owner, UINT localId, REFIID iid, void** out) {
    *out = nullptr;
    // Refuses type values other than 0 and 1, so 0x00020000 fails here. Without this test it would
    // pass as connector 0, since the test below looks at a single bit.
    if (localId >> 16 > UINT(Subunit))
        return E_INVALIDARG;
    const bool connector = (localId & kSubunitBit) == 0;
    const UINT n = localId & 0xFFFF;
    if (owner.filter) {
        if (connector ? n >= owner.filter->pins.size() : n >= owner.filter->nodes.size())
            return E_INVALIDARG;
    } else if (localId != 0) {
        return E_INVALIDARG;
    }
    // The cast picks one base: CPart inherits IUnknown twice, and a direct conversion would be
    // ambiguous.
    return Answer(static_cast<IPart*>(new CPart(owner, localId)), iid, out);
}

// IKsControl on a handle of the service's kernel process to the filter; once the device is gone
// (the service closed the handle) every call answers the device-removed error.
class CKsControl final : public IKsControl {
public:
    // Expects a handle that is already in the filter's openHandles, as CreateKsControl arranges;
    // the destructor closes a handle only if it finds it there.
    CKsControl(std::shared_ptr<FilterInfo> filter, HXPROCESS process, HANDLE handle, ULONG generation)
        : m_filter(std::move(filter)), m_process(process), m_handle(handle), m_generation(generation) {}
    ~CKsControl() {
        std::lock_guard io(m_filter->ioLock);
        auto& open = m_filter->openHandles;
        auto it = std::find(open.begin(), open.end(), m_handle);
        // A handle missing from the list is no longer this object's to close, and closing it again
        // could hit a reused value. One from an earlier machine generation is taken off the list
        // but not closed.
        if (it != open.end()) {
            open.erase(it);
            if (m_generation == HxMachineGeneration())
                HxCloseHandle(m_process, m_handle);
        }
    }
    HX_TOPOLOGY_REFCOUNT
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKsControl) {
            *ppv = static_cast<IKsControl*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                       ULONG DataLength, ULONG* BytesReturned) override {
        return Send(IOCTL_KS_PROPERTY, Property, PropertyLength, PropertyData, DataLength, BytesReturned);
    }
    HRESULT KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                     ULONG* BytesReturned) override {
        return Send(IOCTL_KS_METHOD, Method, MethodLength, MethodData, DataLength, BytesReturned);
    }
    HRESULT KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                    ULONG* BytesReturned) override {
        // The event data becomes the input of the request here, and there is no output buffer.
        if (!Event)  // disables the event whose KSEVENTDATA is EventData
            return Send(IOCTL_KS_DISABLE_EVENT, EventData, DataLength, nullptr, 0, BytesReturned);
        return Send(IOCTL_KS_ENABLE_EVENT, Event, EventLength, EventData, DataLength, BytesReturned);
    }

private:
    HRESULT Send(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, ULONG* returned) {
        if (returned)
            *returned = 0;
        // A KSIDENTIFIER is 24 bytes, the least a property, method or event request may have.
        // Disabling an event needs 16, since its input is event data and not an identifier.
        if (!in || inLength < sizeof(KSIDENTIFIER) - (code == IOCTL_KS_DISABLE_EVENT ? 8 : 0))
            return E_INVALIDARG;
        // Held across the whole request, so the handle cannot be closed under ioLock while in use.
        // The flag is tested after locking because it may change during the wait.
        std::lock_guard io(m_filter->ioLock);
        if (m_filter->gone || m_generation != HxMachineGeneration())
            return AUDCLNT_E_DEVICE_INVALIDATED;
        ULONG done = 0;
        const NTSTATUS s = HxDeviceIoControl(m_process, m_handle, code, in, inLength, out, outLength, &done);
        // Filled in on failure too, so a caller that passed too small a buffer can still read the
        // size reported with the error.
        if (returned)
            *returned = done;
        return NtStatusToHResult(s);
    }

    std::shared_ptr<FilterInfo> m_filter;
    HXPROCESS m_process;
    HANDLE m_handle;
    ULONG m_generation;
};

}  // namespace device_topology_detail

using namespace device_topology_detail;

// The filter must not be null, because an Owner without one is treated as an endpoint.
HRESULT CreateFilterTopology(std::shared_ptr<FilterInfo> filter, REFIID iid, void** out) {
    Owner owner;
    owner.filter = std::move(filter);
    return Answer(new CTopology(owner), iid, out);
}

// Works on a copy, so later changes to the endpoint do not show in this topology or in parts made
// from it.
HRESULT CreateEndpointTopology(const EndpointInfo& endpoint, REFIID iid, void** out) {
    Owner owner;
    owner.endpoint = endpoint;
    return Answer(new CTopology(owner), iid, out);
}

HRESULT CreateKsControl(std::shared_ptr<FilterInfo> filter, REFIID iid, void** out) {
    ULONG generation = 0;
    HXPROCESS process = ServiceProcess(&generation);
    if (filter->gone || generation != HxMachineGeneration())
        return AUDCLNT_E_DEVICE_INVALIDATED;
    HANDLE h = nullptr;
    const NTSTATUS s = HxCreateFile(process, filter->link, GENERIC_READ | GENERIC_WRITE, &h);
    // A link that no longer exists means the device went away after the caller found the filter,
    // so it gets the same answer as a filter marked gone.
    if (s != STATUS_SUCCESS)
        return s == STATUS_OBJECT_NAME_NOT_FOUND ? AUDCLNT_E_DEVICE_INVALIDATED : NtStatusToHResult(s);
    {
        std::lock_guard io(filter->ioLock);
        // Checked again because the device may have gone while the file was being opened. The
        // handle is not yet in the list that the service closes, so it is closed here.
        if (filter->gone) {
            HxCloseHandle(process, h);
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        filter->openHandles.push_back(h);
    }
    // The lock has been released by now, which matters when the interface is not supported: Answer
    // then destroys the object, and its destructor takes ioLock to close the handle.
    return Answer(new CKsControl(std::move(filter), process, h, generation), iid, out);
}

}  // namespace hx::win32::audio
