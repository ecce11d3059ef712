// The endpoint service over a scripted pair of KS filters: endpoints, ids, states, defaults,
// the topology walk to the driver's filter, the stores and the notifications.
#include <thread>

#include <devicetopology.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>
#include <hxcoreaudio.h>
#include <ksmedia.h>
#include <objbase.h>
#include <setupapi.h>
#include <windows.h>
#include <wdk/hxmachine.h>

#include "platform/win32/tests/ScriptedFilters.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

using hx::test::Narrow;

// Owns one COM reference and releases it when the scope ends. Both ways of taking the slot's
// address hand it out as it is, without releasing what it holds, so a holder must be empty, or
// reset first, before it is passed as an output argument.
template <typename T>
struct Ptr {
    T* p = nullptr;
    ~Ptr() { reset(); }
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // QueryInterface, Activate and CoCreateInstance return their object through an untyped void**,
    // while calls such as GetDevice take a typed T** and use operator& instead.
    void** out() { return reinterpret_cast<void**>(&p); }
};

// Takes over a string that the callee allocated with the COM task allocator: copies it, then frees
// it, so the caller must not use the pointer again. Null gives an empty string, and freeing null
// does nothing.
std::u16string Take(LPWSTR s) {
    std::u16string out = s ? s : u"";
    CoTaskMemFree(s);
    return out;
}

// Records every notification with the thread it came on.
class RecordingClient final : public IMMNotificationClient {
public:
    // Hands out the pointer without counting a reference, which fits the fixed counts of AddRef
    // and Release below.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on a test's stack and is never deleted
    // through Release. Its lifetime is the test's scope, so a test has to unregister it before it
    // returns.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The state goes in as a decimal number: an endpoint that becomes unplugged gives "state <id>
    // 8", an active one "state <id> 1".
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return Add("state " + Narrow(id) + " " + std::to_string(state));
    }
    HRESULT OnDeviceAdded(LPCWSTR id) override { return Add("added " + Narrow(id)); }
    HRESULT OnDeviceRemoved(LPCWSTR id) override { return Add("removed " + Narrow(id)); }
    // Flow and role are written as enum numbers, so the render default for communications reads
    // "default 0 2 <id>". A null id means that no endpoint is left for the role and is written as
    // "none".
    HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
        return Add("default " + std::to_string(flow) + " " + std::to_string(role) + " " +
                   (id ? Narrow(id) : std::string("none")));
    }
    // Only the pid of the key is recorded, not its format GUID, so two keys with the same pid
    // would look alike here.
    HRESULT OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        return Add("property " + Narrow(id) + " " + std::to_string(key.pid));
    }
    // Empties the event list while returning it, so each call gives what arrived since the one
    // before. The thread list is left alone.
    std::vector<std::string> Take() {
        std::lock_guard hold(lock);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Guards both lists, because the notifications come on another thread than the one that reads
    // them in the test.
    std::mutex lock;
    std::vector<std::string> events;
    // Grows by one id for each event, but Take does not clear it, so it covers every notification
    // since the client was made.
    std::vector<std::thread::id> threads;

private:
    HRESULT Add(std::string e) {
        std::lock_guard hold(lock);
        events.push_back(std::move(e));
        threads.push_back(std::this_thread::get_id());
        return S_OK;
    }
};

// Looks for one event with exactly this text, wherever it stands in the list, and ignores the
// others. Tests that must rule out extra events compare the whole list instead.
bool Has(const std::vector<std::string>& events, const std::string& e) {
    return std::find(events.begin(), events.end(), e) != events.end();
}

class CoreAudioTest : public Win32Test {
protected:
    // The registry is opened before the driver is registered, and the script is put back to its
    // defaults before the driver can run, so nothing set by an earlier test reaches this one.
    void SetUp() override {
        Win32Test::SetUp();
        // The path is kept because the restart test closes the registry and opens the same file
        // again.
        registry_ = Host("registry.sqlite");
        ASSERT_EQ(HxRegistryOpen(registry_), STATUS_SUCCESS);
        scripted::Reset();
        ASSERT_EQ(HxRegisterDriver(u"HXKSPAIR", {scripted::kHardwareId}, scripted::DriverEntry),
                  STATUS_SUCCESS);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    // The enumerator must be released while COM is still initialized. The machine is reset before
    // the registry it works with is closed, and the base fixture goes last, in the reverse order
    // of SetUp.
    void TearDown() override {
        enumerator_.reset();
        CoUninitialize();
        HxMachineReset();
        HxRegistryClose();
        Win32Test::TearDown();
    }

    // Adds a root device whose hardware id matches the registered driver, then waits for the
    // endpoint service, so a test can query endpoints right after the call. Two devices present at
    // the same time need different instance names.
    HxDeviceId Plug(const std::u16string& instance = u"0000") {
        HxRootDevice d;
        d.HardwareIds = {scripted::kHardwareId};
        d.InstanceId = instance;
        d.DeviceDescription = u"HX-70 Test Headset";
        HxDeviceId id = 0;
        EXPECT_EQ(HxRootEnumerateDevice(d, &id), STATUS_SUCCESS);
        // Endpoints are made on the service's own thread. Without this wait a query could run
        // before the new device has been read.
        HxAudioEndpointsSettle();
        return id;
    }

    // Created at the first use and then shared by the test. After a test resets enumerator_, the
    // next call makes a new one. The returned pointer is borrowed and must not be released by the
    // caller.
    IMMDeviceEnumerator* Enumerator() {
        if (!enumerator_) {
            EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                       IID_IMMDeviceEnumerator, enumerator_.out()),
                      S_OK);
        }
        return enumerator_.p;
    }

    // Returns the ids in the order of the collection. Tests compare whole lists or index into them
    // after checking the size.
    std::vector<std::u16string> Endpoints(EDataFlow flow, DWORD mask) {
        Ptr<IMMDeviceCollection> c;
        EXPECT_EQ(Enumerator()->EnumAudioEndpoints(flow, mask, &c), S_OK);
        std::vector<std::u16string> ids;
        UINT n = 0;
        c->GetCount(&n);
        for (UINT i = 0; i < n; ++i) {
            Ptr<IMMDevice> d;
            EXPECT_EQ(c->Item(i, &d), S_OK);
            LPWSTR id = nullptr;
            d->GetId(&id);
            ids.push_back(Take(id));
        }
        return ids;
    }

    // GetDevice must succeed even for an endpoint whose device is gone, since its id stays known.
    // The result 0 is none of the DEVICE_STATE values, so a failed lookup cannot pass for a real
    // state.
    DWORD StateOf(const std::u16string& id) {
        Ptr<IMMDevice> d;
        EXPECT_EQ(Enumerator()->GetDevice(id.c_str(), &d), S_OK);
        DWORD state = 0;
        if (d)
            d->GetState(&state);
        return state;
    }

    std::string registry_;
    Ptr<IMMDeviceEnumerator> enumerator_;
};

TEST_F(CoreAudioTest, OneHeadphoneEndpointWithItsFormatAndAnIdThatSurvivesARestart) {
    Plug();
    const auto render = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(render.size(), 1u);
    // The mask takes in every state, so this also rules out a capture endpoint that is disabled,
    // unplugged or not present.
    EXPECT_TRUE(Endpoints(eCapture, DEVICE_STATEMASK_ALL).empty());
    const std::u16string id = render[0];
    // The prefix "{0.0.0.00000000}." has 17 characters and a GUID in braces has 38, which makes
    // 55.
    EXPECT_EQ(id.size(), 17u + 38u) << Narrow(id);
    // The 18th character is the opening brace of the endpoint's GUID, where the fixed part of the
    // id ends.
    EXPECT_EQ(id.substr(0, 18), u"{0.0.0.00000000}.{");

    Ptr<IMMDevice> device;
    ASSERT_EQ(Enumerator()->GetDevice(id.c_str(), &device), S_OK);
    Ptr<IMMEndpoint> endpoint;
    ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, endpoint.out()), S_OK);
    EDataFlow flow = eAll;
    EXPECT_EQ(endpoint->GetDataFlow(&flow), S_OK);
    EXPECT_EQ(flow, eRender);

    Ptr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_FormFactor, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, ULONG(Headphones));
    ASSERT_EQ(store->GetValue(PKEY_AudioEndpoint_PhysicalSpeakers, &v), S_OK);
    EXPECT_EQ(v.ulVal, ULONG(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT));
    ASSERT_EQ(store->GetValue(PKEY_AudioEngine_DeviceFormat, &v), S_OK);
    ASSERT_EQ(v.vt, VT_BLOB);
    // The size is checked before the copy below, which reads exactly this many bytes from the
    // blob.
    ASSERT_EQ(v.blob.cbSize, sizeof(WAVEFORMATEXTENSIBLE));
    WAVEFORMATEXTENSIBLE w;
    // Copied out because a blob is a plain byte buffer that does not promise the alignment of the
    // structure.
    std::memcpy(&w, v.blob.pBlobData, sizeof(w));
    EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(w.Format.nChannels, 2);
    EXPECT_EQ(w.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.Format.wBitsPerSample, 24);
    // Two channels of 24 bits take 2 * 24 / 8 = 6 bytes for a frame.
    EXPECT_EQ(w.Format.nBlockAlign, 6);
    EXPECT_EQ(w.Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    // Frees the blob's memory before v is used again. The VT_UI4 values read above own no memory
    // and need no clearing.
    PropVariantClear(&v);
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    // The name is put together from the bridge pin's name and, in parentheses, the device
    // description given in Plug.
    EXPECT_EQ(std::u16string(v.pwszVal), u"Headset Earphone (HX-70 Test Headset)");
    PropVariantClear(&v);
    ASSERT_EQ(store->GetValue(PKEY_DeviceInterface_FriendlyName, &v), S_OK);
    EXPECT_EQ(std::u16string(v.pwszVal), u"HX-70 Test Headset");
    PropVariantClear(&v);
    // A well-formed value, so the refusal comes from the store having been opened with STGM_READ
    // and not from the argument.
    PROPVARIANT one{};
    one.vt = VT_UI4;
    one.ulVal = 1;
    EXPECT_EQ(store->SetValue(PKEY_AudioEndpoint_Disable_SysFx, one), STG_E_ACCESSDENIED);
    // All objects of the old run are let go before the machine is reset, the enumerator included,
    // so that the next call of Enumerator() starts with a new one.
    store.reset();
    device.reset();
    endpoint.reset();

    // The simulated computer restarts with the same registry file.
    enumerator_.reset();
    HxMachineReset();
    HxRegistryClose();
    // At this point no driver is registered and no device is plugged in, so the endpoint listed
    // next can come only from what the registry file kept.
    ASSERT_EQ(HxRegistryOpen(registry_), STATUS_SUCCESS);
    EXPECT_EQ(Endpoints(eRender, DEVICE_STATE_NOTPRESENT), render);  // known, not here
    ASSERT_EQ(HxRegisterDriver(u"HXKSPAIR", {scripted::kHardwareId}, scripted::DriverEntry),
              STATUS_SUCCESS);
    Plug();
    // Comparing with the list from before the restart shows that the device got its old id back
    // and that no second endpoint was made beside it.
    EXPECT_EQ(Endpoints(eRender, DEVICE_STATE_ACTIVE), render);
}

// A bridge pin whose name is only its category's GUID text (as a port answers a pin without a
// registered name) gives the endpoint its form factor's name, not the GUID.
TEST_F(CoreAudioTest, APinNamedByAGuidNamesItsEndpointByTheFormFactor) {
    // Has to be set before Plug, because the service has already read the pins and named the
    // endpoint when Plug returns.
    scripted::State().bridgeName = u"{DFF21CE2-F70F-11D0-B917-00A0C9223196}";
    Plug();
    const auto render = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(render.size(), 1u);
    Ptr<IMMDevice> device;
    ASSERT_EQ(Enumerator()->GetDevice(render[0].c_str(), &device), S_OK);
    Ptr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    // With the default script the first part is "Headset Earphone", the pin's own name. Here the
    // form factor's name takes its place and the device part stays.
    EXPECT_EQ(std::u16string(v.pwszVal), u"Headphones (HX-70 Test Headset)");
    PropVariantClear(&v);
}

// The form factor's name by the flow: a digital interface is an input on the capture side.
TEST_F(CoreAudioTest, AGuidNamedPinsEndpointIsNamedByFormFactorAndFlow) {
    static const GUID kLine = HX_GUID("DFF21FE3-F70F-11D0-B917-00A0C9223196");
    const struct {
        bool capture;
        const GUID* category;
        const char16_t* name;
    } cases[] = {
        {false, &KSNODETYPE_SPDIF_INTERFACE, u"Digital Output"},
        {true, &KSNODETYPE_SPDIF_INTERFACE, u"Digital Input"},
        {false, &kLine, u"Line Out"},
        {true, &kLine, u"Line In"},
        {true, &KSNODETYPE_MICROPHONE, u"Microphone"},
    };
    // Each case plugs in and removes its own device. The name differs by flow for the same
    // category: the S/PDIF node type gives "Digital Output" for render and "Digital Input" for
    // capture.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.capture ? "capture " : "render ") + Narrow(c.name));
        // Drops the settings of the case before, which would otherwise carry over to this one.
        scripted::Reset();
        scripted::State().capture = c.capture;
        scripted::State().bridgeName = u"{DFF21CE2-F70F-11D0-B917-00A0C9223196}";
        scripted::State().bridgeCategory = c.category;
        const HxDeviceId device = Plug();
        // Queried by the flow of the case, so an endpoint made on the wrong side fails the size
        // check below.
        const auto ids = Endpoints(c.capture ? eCapture : eRender, DEVICE_STATE_ACTIVE);
        ASSERT_EQ(ids.size(), 1u);
        Ptr<IMMDevice> endpoint;
        ASSERT_EQ(Enumerator()->GetDevice(ids[0].c_str(), &endpoint), S_OK);
        Ptr<IPropertyStore> store;
        ASSERT_EQ(endpoint->OpenPropertyStore(STGM_READ, &store), S_OK);
        PROPVARIANT v;
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &v), S_OK);
        ASSERT_EQ(v.vt, VT_LPWSTR);
        EXPECT_EQ(std::u16string(v.pwszVal), std::u16string(c.name) + u" (HX-70 Test Headset)");
        PropVariantClear(&v);
        // The device must be gone before the next case: that one plugs in the same instance name
        // and expects exactly one active endpoint.
        ASSERT_EQ(HxRemoveDevice(device, HxRemoval::Surprise), STATUS_SUCCESS);
        HxAudioEndpointsSettle();
    }
}

TEST_F(CoreAudioTest, TheTopologyWalkReachesTheTopologyFilterWithThePartsPinAsNode) {
    Plug();
    {
        // The driver's side may read the record on another thread, so it is changed under the
        // script's lock. The two bytes are markers that the property request further down has to
        // bring back.
        std::lock_guard hold(scripted::State().lock);
        scripted::State().record[0] = 0x44;
        scripted::State().record[16] = 0x20;
    }
    Ptr<IMMDevice> endpoint;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), S_OK);
    Ptr<IDeviceTopology> topology;
    ASSERT_EQ(endpoint->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.out()), S_OK);
    UINT count = 0;
    EXPECT_EQ(topology->GetConnectorCount(&count), S_OK);
    // An endpoint's own topology has a single connector. The walk starts there and crosses to the
    // driver's filter with GetConnectedTo.
    EXPECT_EQ(count, 1u);
    Ptr<IConnector> own, other;
    ASSERT_EQ(topology->GetConnector(0, &own), S_OK);
    ASSERT_EQ(own->GetConnectedTo(&other), S_OK);
    Ptr<IPart> part;
    ASSERT_EQ(other->QueryInterface(IID_IPart, part.out()), S_OK);
    UINT localId = 0;
    ASSERT_EQ(part->GetLocalId(&localId), S_OK);
    // The low 16 bits of the local id are the pin number in the filter. The mask cuts off the
    // upper bits, which are not part of it.
    EXPECT_EQ(localId & 0xFFFF, scripted::kTopologyHeadphonePin);
    PartType type = Subunit;
    part->GetPartType(&type);
    EXPECT_EQ(type, Connector);
    GUID sub{};
    part->GetSubType(&sub);
    EXPECT_EQ(sub, KSNODETYPE_HEADPHONES);
    ConnectorType ctype = Unknown_Connector;
    other->GetType(&ctype);
    EXPECT_EQ(ctype, Physical_External);

    Ptr<IDeviceTopology> filterTopology;
    ASSERT_EQ(part->GetTopologyObject(&filterTopology), S_OK);
    LPWSTR raw = nullptr;
    ASSERT_EQ(filterTopology->GetDeviceId(&raw), S_OK);
    const std::u16string filterId = Take(raw);
    EXPECT_EQ(filterId.substr(0, 8), u"{2}.\\\\?\\") << Narrow(filterId);
    Ptr<IMMDevice> filter;
    ASSERT_EQ(Enumerator()->GetDevice(filterId.c_str(), &filter), S_OK);
    Ptr<IKsControl> control;
    ASSERT_EQ(filter->Activate(IID_IKsControl, CLSCTX_ALL, nullptr, control.out()), S_OK);

    // A property of the filter as a whole, so a plain KSPROPERTY is enough. The request below also
    // names a node and needs the longer KSP_NODE.
    KSPROPERTY version{};
    version.Set = scripted::KSPROPSETID_DeviceFeatures;
    version.Id = 2;
    version.Flags = KSPROPERTY_TYPE_GET;
    ULONG value = 0, returned = 0;
    ASSERT_EQ(control->KsProperty(&version, sizeof(version), &value, sizeof(value), &returned), S_OK);
    EXPECT_EQ(value, 0x30000u);
    KSP_NODE node{};
    node.Property.Set = scripted::KSPROPSETID_NodeFeatures;
    node.Property.Id = 1;
    node.Property.Flags = KSPROPERTY_TYPE_GET;
    // The pin number from the walk is sent in the node field, since this property set addresses
    // its targets by pin.
    node.NodeId = localId & 0xFFFF;
    BYTE record[32] = {};
    // The address of the inner Property is passed with the size of the whole KSP_NODE, so that the
    // node id behind it is sent along.
    ASSERT_EQ(control->KsProperty(&node.Property, sizeof(node), record, sizeof(record), &returned), S_OK);
    EXPECT_EQ(returned, 32u);
    EXPECT_EQ(record[0], 0x44);
    EXPECT_EQ(record[16], 0x20);
    // Shows that the number reached the filter unchanged, and not only that some record came back.
    EXPECT_EQ(scripted::State().lastNodeId.load(), scripted::kTopologyHeadphonePin);

    // Inside the topology filter: the headphone pin's incoming parts lead through the volume
    // node to the pin the wave filter is connected to, a fixed software connector.
    Ptr<IPartsList> incoming;
    ASSERT_EQ(part->EnumPartsIncoming(&incoming), S_OK);
    Ptr<IPart> volume;
    ASSERT_EQ(incoming->GetPart(0, &volume), S_OK);
    volume->GetPartType(&type);
    // A volume node is a subunit, while the pins at both ends of the filter are connectors.
    EXPECT_EQ(type, Subunit);
    Ptr<IPartsList> before;
    ASSERT_EQ(volume->EnumPartsIncoming(&before), S_OK);
    Ptr<IPart> entry;
    ASSERT_EQ(before->GetPart(0, &entry), S_OK);
    Ptr<IConnector> entryConnector, waveBridge;
    ASSERT_EQ(entry->QueryInterface(IID_IConnector, entryConnector.out()), S_OK);
    entryConnector->GetType(&ctype);
    EXPECT_EQ(ctype, Software_Fixed);
    ASSERT_EQ(entryConnector->GetConnectedTo(&waveBridge), S_OK);
    raw = nullptr;
    ASSERT_EQ(entryConnector->GetDeviceIdConnectedTo(&raw), S_OK);
    const std::u16string waveId = Take(raw);
    EXPECT_NE(waveId, filterId);
    // The connection leads out of the topology filter to the other filter of the pair, whose
    // interface path names it as the wave side.
    EXPECT_NE(waveId.find(u"\\Wave"), std::u16string::npos) << Narrow(waveId);
    Ptr<IPartsList> none;
    EXPECT_EQ(volume->EnumPartsOutgoing(&none), S_OK);
    Ptr<IPartsList> nothing;
    // The headphone pin is the last part on the render path, so nothing follows it inside the
    // filter. The enumeration then fails with E_NOTFOUND and does not return an empty list.
    EXPECT_EQ(part->EnumPartsOutgoing(&nothing), E_NOTFOUND);
}

TEST_F(CoreAudioTest, FilterStatusesArriveAsTheSystemMapsThem) {
    Plug();
    Ptr<IMMDevice> endpoint;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eMultimedia, &endpoint), S_OK);
    Ptr<IDeviceTopology> topology;
    ASSERT_EQ(endpoint->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.out()), S_OK);
    Ptr<IConnector> own, other;
    ASSERT_EQ(topology->GetConnector(0, &own), S_OK);
    ASSERT_EQ(own->GetConnectedTo(&other), S_OK);
    LPWSTR raw = nullptr;
    ASSERT_EQ(own->GetDeviceIdConnectedTo(&raw), S_OK);
    Ptr<IMMDevice> filter;
    // Goes straight from the endpoint's connector to the filter by its id, a shorter way than
    // asking the part for its topology object.
    ASSERT_EQ(Enumerator()->GetDevice(Take(raw).c_str(), &filter), S_OK);
    Ptr<IKsControl> control;
    ASSERT_EQ(filter->Activate(IID_IKsControl, CLSCTX_ALL, nullptr, control.out()), S_OK);

    // One property request with what varies in it. A byte count of 0 stands for a null buffer,
    // which asks for the size only.
    struct Case {
        const char* what;
        ULONG nodeId;
        ULONG bytes;
        bool notReady;
        HRESULT expected;
    } cases[] = {
        {"a record", scripted::kTopologyHeadphonePin, 32, false, S_OK},
        {"the size asked", scripted::kTopologyHeadphonePin, 0, false, HRESULT_FROM_WIN32(ERROR_MORE_DATA)},
        {"a short buffer", scripted::kTopologyHeadphonePin, 8, false, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        {"a pin without terminal", 0, 32, false, HRESULT_FROM_WIN32(ERROR_INVALID_FUNCTION)},
        {"a device without power", scripted::kTopologyHeadphonePin, 32, true, HX_HRESULT(0x80070015)},
    };
    for (const Case& c : cases) {
        // Set in each round, so the case without power does not depend on its place in the table.
        scripted::State().notReady = c.notReady;
        KSP_NODE node{};
        node.Property.Set = scripted::KSPROPSETID_NodeFeatures;
        node.Property.Id = 1;
        node.Property.Flags = KSPROPERTY_TYPE_GET;
        node.NodeId = c.nodeId;
        BYTE record[32] = {};
        // A value the call would not produce, so the 32 expected after the size query proves that
        // the output was written.
        ULONG returned = 99;
        EXPECT_EQ(control->KsProperty(&node.Property, sizeof(node), c.bytes ? record : nullptr, c.bytes, &returned),
                  c.expected)
            << c.what;
        // ERROR_MORE_DATA here is the normal answer to a size query, and the needed size comes
        // with it. A buffer that is given but too short gets ERROR_INSUFFICIENT_BUFFER instead.
        if (c.bytes == 0) {
            EXPECT_EQ(returned, 32u) << c.what;
        }
    }
    // ERROR_NOT_READY is 21, or 0x15, and the Win32 facility puts 0x8007 in front of it. This ties
    // the literal in the table to its name.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_READY), HX_HRESULT(0x80070015));
}

TEST_F(CoreAudioTest, AnUnpluggedJackIsAnnouncedOnTheServiceThread) {
    RecordingClient client;
    ASSERT_EQ(Enumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
    Plug();
    const auto ids = Endpoints(eRender, DEVICE_STATEMASK_ALL);
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = Narrow(ids[0]);
    auto events = client.Take();
    EXPECT_TRUE(Has(events, "added " + id));
    // Flow 0 is eRender and role 0 is eConsole: the first active render endpoint becomes the
    // default without anyone choosing it.
    EXPECT_TRUE(Has(events, "default 0 0 " + id));

    scripted::State().jackConnected = false;
    // A change in the script alone is not noticed. The rescan makes the service read the jack
    // again, and the checks that follow rely on the new state and its events being there when it
    // returns.
    HxAudioEndpointsRescan();
    EXPECT_EQ(StateOf(ids[0]), DWORD(DEVICE_STATE_UNPLUGGED));
    events = client.Take();
    EXPECT_TRUE(Has(events, "state " + id + " 8"));
    EXPECT_TRUE(Has(events, "default 0 0 none"));  // no active render endpoint is left
    // The list still holds the threads of the events from the arrival, so those are checked here
    // too.
    for (const std::thread::id& t : client.threads)
        EXPECT_NE(t, std::this_thread::get_id());

    scripted::State().jackConnected = true;
    HxAudioEndpointsRescan();
    EXPECT_EQ(StateOf(ids[0]), DWORD(DEVICE_STATE_ACTIVE));
    EXPECT_TRUE(Has(client.Take(), "state " + id + " 1"));

    // Disabled is kept in the registry and wins over the jack.
    ASSERT_EQ(HxSetAudioEndpointEnabled(ids[0].c_str(), false), S_OK);
    HxAudioEndpointsSettle();
    EXPECT_EQ(StateOf(ids[0]), DWORD(DEVICE_STATE_DISABLED));
    EXPECT_TRUE(Has(client.Take(), "state " + id + " 2"));
    EXPECT_TRUE(Endpoints(eRender, DEVICE_STATE_ACTIVE).empty());
    ASSERT_EQ(HxSetAudioEndpointEnabled(ids[0].c_str(), true), S_OK);
    HxAudioEndpointsSettle();
    EXPECT_EQ(StateOf(ids[0]), DWORD(DEVICE_STATE_ACTIVE));
    // Throws away the events of the enabling, which are not under test.
    client.Take();
    ASSERT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), S_OK);
    // The first call removed the client, so a second one finds nothing. The client must be
    // unregistered before it leaves the stack.
    EXPECT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
}

// A driver that registers a subdevice again while the device runs enables its interfaces before
// it registers the physical connection: the filters read at the arrival have none, and the
// endpoint comes when the connection's update makes the service read them again.
TEST_F(CoreAudioTest, AConnectionRegisteredAfterTheArrivalMakesTheEndpoint) {
    RecordingClient client;
    ASSERT_EQ(Enumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
    scripted::State().unconnected = true;
    Plug();
    EXPECT_TRUE(Endpoints(eRender, DEVICE_STATE_ACTIVE).empty());
    const std::vector<std::u16string> links = HxActiveDeviceInterfaces(KSCATEGORY_AUDIO);
    // Both filters have active interfaces although no endpoint exists yet, so it is the connection
    // that is missing and not the device.
    ASSERT_EQ(links.size(), 2u);
    // Reports both interfaces as updated and waits once afterwards, so the checks see the result
    // of the two updates together.
    auto update = [&] {
        for (const std::u16string& link : links) {
            // The lengths of a UNICODE_STRING count bytes without a terminator, hence two for each
            // character. The cast is needed because its buffer pointer is not const.
            UNICODE_STRING u{USHORT(link.size() * 2), USHORT(link.size() * 2),
                             const_cast<PWSTR>(link.c_str())};
            HxDeviceInterfaceUpdated(&u);
        }
        HxAudioEndpointsSettle();
    };
    update();  // nothing changed: no endpoint, no news
    EXPECT_TRUE(Endpoints(eRender, DEVICE_STATE_ACTIVE).empty());
    client.Take();

    // From here on the driver's filters report the physical connection, but nothing changes in the
    // service until the next update.
    scripted::State().unconnected = false;
    update();
    const auto ids = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(Has(client.Take(), "added " + Narrow(ids[0])));
    update();  // read again, unchanged: no news
    // The whole list must be empty: reading the filters again announces differences only, so
    // repeated updates cost the clients nothing.
    EXPECT_TRUE(client.Take().empty());
    ASSERT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(CoreAudioTest, ObjectsHeldAcrossARemovalAnswerTheDeviceRemovedError) {
    RecordingClient client;
    ASSERT_EQ(Enumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
    const HxDeviceId device = Plug();
    const auto ids = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(ids.size(), 1u);
    Ptr<IMMDevice> endpoint;
    ASSERT_EQ(Enumerator()->GetDevice(ids[0].c_str(), &endpoint), S_OK);
    Ptr<IKsControl> control;
    ASSERT_EQ(endpoint->Activate(IID_IKsControl, CLSCTX_ALL, nullptr, control.out()), S_OK);
    Ptr<IDeviceTopology> topology;
    ASSERT_EQ(endpoint->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.out()), S_OK);
    Ptr<IConnector> own, bridge;
    ASSERT_EQ(topology->GetConnector(0, &own), S_OK);
    ASSERT_EQ(own->GetConnectedTo(&bridge), S_OK);
    // Clears the events of the arrival, so that the list read after the removal holds only what
    // the removal caused.
    client.Take();

    ASSERT_EQ(HxRemoveDevice(device, HxRemoval::Surprise), STATUS_SUCCESS);
    HxAudioEndpointsSettle();
    // The endpoint is not forgotten with its device: its id can still be looked up and answers as
    // not present.
    EXPECT_EQ(StateOf(ids[0]), DWORD(DEVICE_STATE_NOTPRESENT));
    const auto events = client.Take();
    const std::string id = Narrow(ids[0]);
    // State 4 is DEVICE_STATE_NOTPRESENT. Clients get both this change and the removal, so one
    // that listens to either of them learns of it.
    EXPECT_TRUE(Has(events, "state " + id + " 4"));
    EXPECT_TRUE(Has(events, "removed " + id));
    // The service closed its handles: the removal finishes although the objects are still held.
    EXPECT_EQ(HxGetDeviceState(device), HxDeviceState::Removed);

    KSPROPERTY p{};
    p.Set = KSPROPSETID_Pin;
    p.Id = KSPROPERTY_PIN_CTYPES;
    p.Flags = KSPROPERTY_TYPE_GET;
    ULONG value = 0, returned = 0;
    // Remembers how many requests the driver has seen. The same count at the end proves that the
    // calls in between were answered without reaching it.
    const ULONG before = scripted::State().requests;
    EXPECT_EQ(control->KsProperty(&p, sizeof(p), &value, sizeof(value), &returned), AUDCLNT_E_DEVICE_INVALIDATED);
    UINT count = 0;
    // The argument check comes before the check for a removed device, so a null pointer gets
    // E_POINTER even here.
    EXPECT_EQ(bridge->GetType(nullptr), E_POINTER);
    ConnectorType type;
    EXPECT_EQ(bridge->GetType(&type), AUDCLNT_E_DEVICE_INVALIDATED);
    Ptr<IConnector> again;
    // Only a failure is required, so the exact error code is left open for this call.
    EXPECT_NE(own->GetConnectedTo(&again), S_OK);
    EXPECT_EQ(topology->GetConnectorCount(&count), S_OK);  // the endpoint's own topology stays
    Ptr<IKsControl> late;
    // The device object held from before cannot be used to open a new way to the filter either.
    EXPECT_EQ(endpoint->Activate(IID_IKsControl, CLSCTX_ALL, nullptr, late.out()), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(scripted::State().requests.load(), before);
    ASSERT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(CoreAudioTest, ANewDefaultEndpointIsAnnouncedAndKept) {
    Plug(u"0000");
    Plug(u"0001");
    const auto ids = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(ids.size(), 2u);
    Ptr<IMMDevice> first;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, &first), S_OK);
    LPWSTR raw = nullptr;
    first->GetId(&raw);
    const std::u16string was = Take(raw);
    // Picks whichever endpoint is not the console default, so the test does not depend on which of
    // the two devices the service chose first.
    const std::u16string other = was == ids[0] ? ids[1] : ids[0];

    RecordingClient client;
    // Registered after both devices have arrived, so no arrival event gets into the list compared
    // below.
    ASSERT_EQ(Enumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
    ASSERT_EQ(HxSetDefaultAudioEndpoint(other.c_str(), eCommunications), S_OK);
    HxAudioEndpointsSettle();
    // Role 2 is eCommunications. The whole list is compared: one event for the role that was set,
    // and none for the console or multimedia roles.
    EXPECT_EQ(client.Take(), std::vector<std::string>{"default 0 2 " + Narrow(other)});
    Ptr<IMMDevice> now;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eCommunications, &now), S_OK);
    raw = nullptr;
    now->GetId(&raw);
    EXPECT_EQ(Take(raw), other);
    Ptr<IMMDevice> console;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, &console), S_OK);
    raw = nullptr;
    console->GetId(&raw);
    // The roles are kept apart, so the console default stays where it was.
    EXPECT_EQ(Take(raw), was);
    Ptr<IMMDevice> capture;
    EXPECT_EQ(Enumerator()->GetDefaultAudioEndpoint(eCapture, eConsole, &capture), E_NOTFOUND);
    ASSERT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), S_OK);
}

// Records volume callbacks in the same way as RecordingClient: it lives on the test's stack with
// constant reference counts and has to be unregistered before the test ends.
class VolumeClient final : public IAudioEndpointVolumeCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = riid == IID_IUnknown || riid == IID_IAudioEndpointVolumeCallback ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The data is valid only during the callback, so the fields are copied and the pointer is not
    // kept. Of the channel volumes only the first is taken.
    HRESULT OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA d) override {
        std::lock_guard hold(lock);
        seen.push_back({d->guidEventContext, d->bMuted, d->fMasterVolume, d->nChannels, d->afChannelVolumes[0]});
        thread = std::this_thread::get_id();
        return S_OK;
    }
    struct Seen {
        GUID context;
        BOOL muted;
        float master;
        UINT channels;
        float first;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    // Holds the thread of the latest callback only, since each one overwrites it.
    std::thread::id thread;
};

TEST_F(CoreAudioTest, TheEndpointVolumeDrivesTheTopologyFiltersVolumeNode) {
    Plug();
    Ptr<IMMDevice> endpoint;
    ASSERT_EQ(Enumerator()->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), S_OK);
    Ptr<IAudioEndpointVolume> volume;
    ASSERT_EQ(endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.out()), S_OK);
    float lo = 0, hi = 0, step = 0, db = 0, scalar = 0;
    ASSERT_EQ(volume->GetVolumeRange(&lo, &hi, &step), S_OK);
    // The range is -48 dB to 0 dB in steps of 0.5 dB. The scalar values and step counts further
    // down follow from these three numbers.
    EXPECT_EQ(lo, -48.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(step, 0.5f);
    DWORD hardware = 0;
    volume->QueryHardwareSupport(&hardware);
    EXPECT_EQ(hardware, DWORD(ENDPOINT_HARDWARE_SUPPORT_VOLUME));  // no mute node: the system mutes
    UINT channels = 0;
    volume->GetChannelCount(&channels);
    EXPECT_EQ(channels, 2u);
    ASSERT_EQ(volume->GetMasterVolumeLevel(&db), S_OK);
    EXPECT_EQ(db, -6.0f);  // as the driver reported it

    VolumeClient client;
    ASSERT_EQ(volume->RegisterControlChangeNotify(&client), S_OK);
    const GUID context = HX_GUID("11111111-2222-3333-4444-555555555555");
    ASSERT_EQ(volume->SetMasterVolumeLevel(-12.0f, &context), S_OK);
    // The driver's levels are in 1/65536 dB, so -12 dB is -786432. Setting the master level writes
    // both channels.
    EXPECT_EQ(scripted::State().volume[0], -12 * 65536);
    EXPECT_EQ(scripted::State().volume[1], -12 * 65536);
    // The scalar runs evenly over the dB range: 0.5 lies halfway between -48 and 0, which is -24
    // dB.
    ASSERT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
    EXPECT_EQ(scripted::State().volume[0], -24 * 65536);
    ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&scalar), S_OK);
    EXPECT_EQ(scalar, 0.5f);
    // A level above the range is refused, not cut down to 0 dB.
    EXPECT_EQ(volume->SetMasterVolumeLevel(6.0f, nullptr), E_INVALIDARG);
    // The channels are 0 and 1, so index 2 is one past the end.
    EXPECT_EQ(volume->SetChannelVolumeLevel(2, -3.0f, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->SetMute(TRUE, &context), S_OK);
    // Muting again changes nothing. The call still counts as a success, but S_FALSE tells the
    // caller that the state was already so.
    EXPECT_EQ(volume->SetMute(TRUE, &context), S_FALSE);
    // The callbacks come from the service's thread. Without this wait the count below could be
    // read too early.
    HxAudioEndpointsSettle();
    {
        std::lock_guard hold(client.lock);
        // Three events for the three calls that changed something: the level, the scalar and the
        // first mute. The two refused calls and the repeated mute send none.
        ASSERT_EQ(client.seen.size(), 3u);
        EXPECT_EQ(client.seen[0].context, context);
        // The notification carries the scalar, not decibels: -12 dB lies 36 dB above the bottom of
        // a 48 dB range, and 36 / 48 = 0.75.
        EXPECT_NEAR(client.seen[0].master, 0.75f, 1e-6);
        EXPECT_EQ(client.seen[0].channels, 2u);
        // A null context reaches the clients as a GUID of zeros.
        EXPECT_EQ(client.seen[1].context, GUID{});
        EXPECT_TRUE(client.seen[2].muted);
        EXPECT_NE(client.thread, std::this_thread::get_id());
    }
    // Another object of the same endpoint sees the same state.
    Ptr<IAudioEndpointVolume> other;
    ASSERT_EQ(endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, other.out()), S_OK);
    BOOL muted = FALSE;
    other->GetMute(&muted);
    EXPECT_TRUE(muted);
    UINT at = 0, count = 0;
    ASSERT_EQ(other->GetVolumeStepInfo(&at, &count), S_OK);
    // 48 dB in steps of 0.5 dB make 96 intervals and so 97 positions, counted from 0 at the
    // bottom. The current -24 dB is 24 / 0.5 = position 48.
    EXPECT_EQ(count, 97u);
    EXPECT_EQ(at, 48u);
    ASSERT_EQ(other->VolumeStepUp(nullptr), S_OK);
    // One step up from -24 dB is -23.5 dB, written as -47 / 2 to stay in whole numbers: -1540096
    // in the driver's units.
    EXPECT_EQ(scripted::State().volume[1], -47 * 65536 / 2);
    // Lets the notification of the last step reach the client while it is still registered.
    HxAudioEndpointsSettle();
    EXPECT_EQ(volume->UnregisterControlChangeNotify(&client), S_OK);
    EXPECT_EQ(volume->UnregisterControlChangeNotify(&client), E_NOTFOUND);
}

// The pid 7 is what the recorded property event ends with in the test below.
DEFINE_PROPERTYKEY_HX(kTestSwitch, "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", 7);

TEST_F(CoreAudioTest, AnFxStoreWriteOfAnotherProgramIsSeenAndAnnounced) {
    Plug();
    const auto ids = Endpoints(eRender, DEVICE_STATE_ACTIVE);
    ASSERT_EQ(ids.size(), 1u);
    RecordingClient client;
    ASSERT_EQ(Enumerator()->RegisterEndpointNotificationCallback(&client), S_OK);
    Ptr<IPropertyStore> mine;
    // Opened before the other program writes, so the later read through the same object shows
    // whether it follows changes or keeps an old copy.
    ASSERT_EQ(HxOpenEndpointFxStore(ids[0].c_str(), STGM_READ, &mine), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(mine->GetValue(kTestSwitch, &v), S_OK);
    // A missing key is not an error: the call succeeds and the value is empty, so callers have to
    // look at vt.
    EXPECT_EQ(v.vt, VT_EMPTY);  // a missing key

    const std::u16string id = ids[0];
    // The body runs as a simulated program of its own and takes the id by value. The exit code
    // tells the failures apart: 1 if the store cannot be opened, 2 if the write fails.
    HANDLE program = HxStartProgram(u"C:\\Program Files\\Other\\Other.exe", u"", [id]() -> DWORD {
        IPropertyStore* store = nullptr;
        if (HxOpenEndpointFxStore(id.c_str(), STGM_READWRITE, &store) != S_OK)
            return 1;
        PROPVARIANT on{};
        on.vt = VT_UI4;
        on.ulVal = 1;
        const HRESULT hr = store->SetValue(kTestSwitch, on);
        store->Release();
        return hr == S_OK ? 0 : 2;
    });
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(WaitForSingleObject(program, INFINITE), WAIT_OBJECT_0);
    // Starts with a value that the program does not return, so a failed GetExitCodeProcess would
    // show up in the check.
    DWORD code = 9;
    GetExitCodeProcess(program, &code);
    CloseHandle(program);
    EXPECT_EQ(code, 0u);
    HxAudioEndpointsSettle();
    // One write gives exactly one event, although the writer was another program.
    EXPECT_EQ(client.Take(), std::vector<std::string>{"property " + Narrow(id) + " 7"});
    ASSERT_EQ(mine->GetValue(kTestSwitch, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 1u);
    PROPVARIANT on{};
    on.vt = VT_UI4;
    // The other program's access to the store gives this object no more rights: it was opened with
    // STGM_READ and stays read-only.
    EXPECT_EQ(mine->SetValue(kTestSwitch, on), STG_E_ACCESSDENIED);
    DWORD count = 0;
    EXPECT_EQ(mine->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(Enumerator()->UnregisterEndpointNotificationCallback(&client), S_OK);
}

TEST_F(CoreAudioTest, SetupApiListsTheFiltersAndDeviceIoControlReachesThem) {
    Plug();
    HDEVINFO set = SetupDiGetClassDevsW(&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        // The structure's size must be filled in before the call, because the function checks it
        // to know the layout the caller uses.
        data.cbSize = sizeof(data);
        // The end of the list shows as a failure with ERROR_NO_MORE_ITEMS. Any other error would
        // also end the loop but fail the check.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_AUDIO, i, &data)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
            break;
        }
        DWORD needed = 0;
        // The first call passes no buffer and is meant to fail: it gives the size in bytes that
        // the path needs.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(needed);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
        // This is the size of the fixed structure, not of the buffer, although the path runs on
        // behind it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // Two bytes less is one UTF-16 character too few, so the function has to refuse and not
        // cut the path short.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed - 2, nullptr, nullptr));
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
        paths.emplace_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call ended the handle's life, so destroying it again has to fail.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    ASSERT_EQ(paths.size(), 2u);
    for (const std::u16string& path : paths) {
        EXPECT_EQ(path.substr(0, 4), u"\\\\?\\");
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << Narrow(path);
        KSPROPERTY p{};
        p.Set = KSPROPSETID_Pin;
        p.Id = KSPROPERTY_PIN_CTYPES;
        p.Flags = KSPROPERTY_TYPE_GET;
        ULONG pins = 0;
        DWORD returned = 0;
        // The same kind of request that goes through IKsControl elsewhere, here sent directly to
        // the opened filter. Each of the two filters has two pins.
        EXPECT_TRUE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &p, sizeof(p), &pins, sizeof(pins), &returned, nullptr));
        EXPECT_EQ(pins, 2u);
        p.Set = scripted::KSPROPSETID_DeviceFeatures;
        // An id that the topology filter does not have in this set. The filter without the set
        // answers "set not found", while the one that knows the set answers "invalid function", so
        // the error tells which part was unknown.
        p.Id = 9;
        const bool topology = path.find(u"Topology") != std::u16string::npos;
        EXPECT_FALSE(DeviceIoControl(h, IOCTL_KS_PROPERTY, &p, sizeof(p), &pins, sizeof(pins), &returned, nullptr));
        EXPECT_EQ(GetLastError(), topology ? DWORD(ERROR_INVALID_FUNCTION) : DWORD(ERROR_SET_NOT_FOUND));
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(CreateFileW(u"\\\\?\\root#nothing#0000#{00000000-0000-0000-0000-000000000000}", GENERIC_READ, 0,
                          nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // Read right after the failed open, before another call can replace the thread's last error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

}  // namespace
