// The PortCls test driver (see TestDriver.h).
#include "platform/portcls/tests/TestDriver.h"

#include <new>

namespace testdriver {
namespace {

// Pool tag of the adapter, miniport and stream objects, which keeps them apart from the blocks
// PortCls allocates.
constexpr ULONG kTag = HX_TAG("Test");

// The single record that the driver writes and the tests read through State(). Besides results it
// holds the live ports and the Fdo, which the unregister functions work on, and the switches that
// tests set. Its Lock is taken around the lists that callbacks append to.
Record g_Record;

// --- Descriptors -----------------------------------------------------------------------------
KSDATARANGE_AUDIO MakePcmRange() {
    KSDATARANGE_AUDIO r{};
    // FormatSize covers the whole audio structure, which tells a reader that the channel, sample
    // size and frequency fields follow the common header.
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = kChannels;
    // Minimum and maximum are equal here and for the frequency, so the range describes exactly one
    // sample size and one rate.
    r.MinimumBitsPerSample = r.MaximumBitsPerSample = 16;
    r.MinimumSampleFrequency = r.MaximumSampleFrequency = kRate;
    return r;
}
KSDATARANGE MakeBridgeRange() {
    KSDATARANGE r{};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}
// The pin descriptors keep pointers to these ranges, so they live at namespace scope and not
// inside the functions that build them.
KSDATARANGE_AUDIO kPcmRange = MakePcmRange();
KSDATARANGE kBridgeRange = MakeBridgeRange();
// KSDATARANGE_AUDIO begins with a KSDATARANGE, so its address can stand in a list of plain ranges.
const PKSDATARANGE kPcmRanges[] = {PKSDATARANGE(&kPcmRange)};
const PKSDATARANGE kBridgeRanges[] = {PKSDATARANGE(&kBridgeRange)};

// Builds one pin with a single data range; ranges must therefore point to at least one entry. The
// one instance count serves as both the global and the per-filter limit, and 0 marks a bridge pin
// that cannot be opened. Fields not set here stay zero.
PCPIN_DESCRIPTOR Pin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                     KSPIN_COMMUNICATION communication, const GUID* category) {
    PCPIN_DESCRIPTOR p{};
    p.MaxGlobalInstanceCount = p.MaxFilterInstanceCount = instances;
    p.KsPinDescriptor.DataRangesCount = 1;
    p.KsPinDescriptor.DataRanges = ranges;
    p.KsPinDescriptor.DataFlow = flow;
    p.KsPinDescriptor.Communication = communication;
    p.KsPinDescriptor.Category = category;
    return p;
}

// Topology: volume and component id properties, the control-change event.
LONG g_Volume[2] = {};

// Serves the get, set and basic-support verbs of the volume property. The channel comes in as the
// instance data and the level as the value, and ValueSize is both the input size and the reported
// result size.
NTSTATUS VolumeHandler(PPCPROPERTY_REQUEST r) {
    ++g_Record.HandlerCalls;
    // Answered before the channel is looked at, because asking which verbs are supported concerns
    // no particular channel.
    if (r->Verb == KSPROPERTY_TYPE_BASICSUPPORT) {
        if (r->ValueSize < sizeof(ULONG))
            return STATUS_BUFFER_TOO_SMALL;
        *static_cast<ULONG*>(r->Value) = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
        r->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // The size is checked before the instance pointer is read.
    if (r->InstanceSize < sizeof(LONG))
        return STATUS_INVALID_PARAMETER;
    const LONG channel = *static_cast<const LONG*>(r->Instance);
    // g_Volume has two entries, so channels 0 and 1 pass, while 2 or -1 is refused before it can
    // be used as an index.
    if (channel < 0 || channel > 1)
        return STATUS_INVALID_PARAMETER;
    // A value size of zero is a question about the size: the answer is the four bytes of a LONG
    // together with STATUS_BUFFER_OVERFLOW. A size of 1 to 3 is an error instead.
    if (r->ValueSize == 0) {
        r->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r->ValueSize < sizeof(LONG))
        return STATUS_BUFFER_TOO_SMALL;
    // The property item admits get, set and basic support, and basic support has returned above,
    // so the else branch is the set.
    if (r->Verb == KSPROPERTY_TYPE_GET)
        *static_cast<LONG*>(r->Value) = g_Volume[channel];
    else
        g_Volume[channel] = *static_cast<const LONG*>(r->Value);
    // Reports the bytes really used, so a caller with a 16-byte buffer learns that 4 of them
    // count.
    r->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

// Follows the same size rules as VolumeHandler: zero asks for the size, too little is an error,
// and a larger buffer is reported back as the size of the structure.
NTSTATUS ComponentIdHandler(PPCPROPERTY_REQUEST r) {
    ++g_Record.HandlerCalls;
    if (r->ValueSize == 0) {
        r->ValueSize = sizeof(KSCOMPONENTID);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (r->ValueSize < sizeof(KSCOMPONENTID))
        return STATUS_BUFFER_TOO_SMALL;
    // Zeroed first, so the identifiers that are not set below go out as null GUIDs and not as
    // stack contents.
    KSCOMPONENTID id{};
    id.Component = KSCOMPONENTID_USBAUDIO;
    id.Version = 1;
    RtlCopyMemory(r->Value, &id, sizeof(id));
    r->ValueSize = sizeof(id);
    return STATUS_SUCCESS;
}

// Handles the control-change event of the volume node. Adding an event passes the entry to the
// topology port's event list; removing it and asking for support need no work from the miniport.
NTSTATUS ControlChangeHandler(PPCEVENT_REQUEST r) {
    ++g_Record.HandlerCalls;
    if (r->Node != kVolumeNode)
        return STATUS_INVALID_PARAMETER;
    switch (r->Verb) {
        case PCEVENT_VERB_ADD:
            // TopologyEvents is set by CTestTopology::Init and cleared by UnregisterAll, so
            // outside that span there is no list to add to.
            if (!r->EventEntry || !g_Record.TopologyEvents)
                return STATUS_UNSUCCESSFUL;
            g_Record.TopologyEvents->AddEventToEventList(r->EventEntry);
            return STATUS_SUCCESS;
        case PCEVENT_VERB_REMOVE:
        case PCEVENT_VERB_SUPPORT:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

// The flags decide which verbs reach VolumeHandler, and the handler relies on them when it treats
// whatever is left over as a set.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, VolumeHandler},
};
const PCEVENT_ITEM kVolumeEvents[] = {
    {&KSEVENTSETID_AudioControlChange, KSEVENT_CONTROL_CHANGE,
     KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT | KSEVENT_TYPE_BASICSUPPORT, ControlChangeHandler},
};
// The table holds an item size, a count and a pointer for properties, then for methods, then for
// events. The counts are written by hand and must follow the arrays when an entry is added.
const PCAUTOMATION_TABLE kVolumeTable = {sizeof(PCPROPERTY_ITEM),
                                         1,
                                         kVolumeProperties,
                                         sizeof(PCMETHOD_ITEM),
                                         0,
                                         nullptr,
                                         sizeof(PCEVENT_ITEM),
                                         1,
                                         kVolumeEvents,
                                         0};
const PCPROPERTY_ITEM kTopologyFilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET, ComponentIdHandler},
};
// Has the same layout as the volume table, but with one property and no methods or events.
const PCAUTOMATION_TABLE kTopologyFilterTable = {sizeof(PCPROPERTY_ITEM),
                                                 1,
                                                 kTopologyFilterProperties,
                                                 sizeof(PCMETHOD_ITEM),
                                                 0,
                                                 nullptr,
                                                 sizeof(PCEVENT_ITEM),
                                                 0,
                                                 nullptr,
                                                 0};

// A pin's id is its index in this array, so the order must agree with kTopologyBridgePin and
// kTopologyLinePin.
const PCPIN_DESCRIPTOR kTopologyPins[] = {
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER),
};
// The node's id is likewise its index, which kVolumeNode must match.
const PCNODE_DESCRIPTOR kTopologyNodes[] = {{0, &kVolumeTable, &KSNODETYPE_VOLUME, nullptr}};
// Read as from node and pin, to node and pin. The signal enters at the bridge pin, goes into the
// volume node at its pin 1, leaves at its pin 0 and ends at the line pin.
const PCCONNECTION_DESCRIPTOR kTopologyConnections[] = {
    {PCFILTER_NODE, kTopologyBridgePin, kVolumeNode, 1},
    {kVolumeNode, 0, PCFILTER_NODE, kTopologyLinePin},
};
const GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};
// The counts of two pins, one node, two connections and two categories repeat the lengths of the
// arrays above and have to change with them.
const PCFILTER_DESCRIPTOR kTopologyDescriptor = {0,
                                                 &kTopologyFilterTable,
                                                 sizeof(PCPIN_DESCRIPTOR),
                                                 2,
                                                 kTopologyPins,
                                                 sizeof(PCNODE_DESCRIPTOR),
                                                 1,
                                                 kTopologyNodes,
                                                 2,
                                                 kTopologyConnections,
                                                 2,
                                                 kTopologyCategories};

// The order is the render pin, its bridge, the capture pin and its bridge, and it must agree with
// the pin constants. The count of 1 lets one stream per direction be open, so a second open of the
// render pin fails.
const PCPIN_DESCRIPTOR kWavePins[] = {
    Pin(1, kPcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
    Pin(1, kPcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE),
    Pin(0, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO),
};
// The subdevice appears under each of these categories, which is why a test can look up its link
// under KSCATEGORY_RENDER.
const GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
// The wave filter has four pins and three categories, but no automation table, nodes or internal
// connections.
const PCFILTER_DESCRIPTOR kWaveDescriptor = {0,       nullptr,   sizeof(PCPIN_DESCRIPTOR),
                                             4,       kWavePins, sizeof(PCNODE_DESCRIPTOR),
                                             0,       nullptr,   0,
                                             nullptr, 3,         kWaveCategories};

// --- Objects -----------------------------------------------------------------------------------
class CTestAdapter final : public CUnknown, public IAdapterPowerManagement {
public:
    CTestAdapter() : CUnknown(nullptr) {}
    // The macro supplies the IUnknown methods, which forward to the outer unknown, and declares
    // NonDelegatingQueryInterface, defined after the class. With a null outer passed to CUnknown,
    // the object is its own outer unknown.
    DECLARE_STD_UNKNOWN()
    void PowerChangeState(POWER_STATE s) override {
        std::lock_guard<std::mutex> lock(g_Record.Lock);
        g_Record.AdapterPower.push_back(s.DeviceState);
    }
    // Agrees to the change and counts the call, so a test can tell that the driver was asked
    // first.
    NTSTATUS QueryPowerChangeState(POWER_STATE) override {
        ++g_Record.QueryPowerCalls;
        return STATUS_SUCCESS;
    }
    // Changes a single field of the caller's structure, enough for a test to see that the answer
    // passed through the adapter.
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES caps) override {
        ++g_Record.CapabilityCalls;
        caps->SurpriseRemovalOK = 1;
        return STATUS_SUCCESS;
    }
};
// Hands out the power interface and leaves the rest to CUnknown. The cast matters because the
// class has several bases, and each interface sits at its own address within the object.
NTSTATUS CTestAdapter::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IAdapterPowerManagement)) {
        *out = static_cast<IAdapterPowerManagement*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, out);
}

class CTestTopology final : public CUnknown, public IMiniportTopology, public IPowerNotify {
public:
    CTestTopology() : CUnknown(nullptr) {}
    // Init may have failed or never run, so the pointer can still be null.
    ~CTestTopology() override {
        if (m_pEvents)
            m_pEvents->Release();
    }
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = const_cast<PPCFILTER_DESCRIPTOR>(&kTopologyDescriptor);
        return STATUS_SUCCESS;
    }
    // STATUS_NOT_IMPLEMENTED leaves the choice of a common format to the port's own default
    // handling.
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY port) override {
        if (!port)
            return STATUS_INVALID_PARAMETER;
        // QueryInterface adds the reference that m_pEvents owns until the destructor. The copy in
        // g_Record has no reference of its own, so it must be cleared when the port goes away, as
        // UnregisterAll does.
        NTSTATUS status =
            port->QueryInterface(IID_IPortEvents, reinterpret_cast<void**>(&m_pEvents));
        g_Record.TopologyEvents = m_pEvents;
        return status;
    }
    void PowerChangeNotify(POWER_STATE s) override {
        std::lock_guard<std::mutex> lock(g_Record.Lock);
        g_Record.TopologyPower.push_back(s.DeviceState);
    }

private:
    PPORTEVENTS m_pEvents = nullptr;
};
// IMiniportTopology derives from IMiniport, so one pointer answers both ids. The fallback returns
// early because CUnknown counts its own reference; the two branches here share the AddRef below.
NTSTATUS CTestTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportTopology)) {
        *out = static_cast<IMiniportTopology*>(this);
    } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
        *out = static_cast<IPowerNotify*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    AddRef();
    return STATUS_SUCCESS;
}

// Plays the part of the sound hardware for one pin. A periodic timer queues TimerDpc, which moves
// bytes through the DMA buffer and notifies the port. SetState starts and stops the timer, and
// m_Lock guards the position that the DPC and the port share.
class CTestStream final : public CUnknown,
                          public IMiniportWaveCyclicStream,
                          public IDrmAudioStream {
public:
    // Takes a reference on the port and prepares the timer without starting it. Steps that can
    // fail are left to Init, and the DPC receives this object as its context.
    CTestStream(PPORTWAVECYCLIC port, bool capture)
        : CUnknown(nullptr), m_pPort(port), m_bCapture(capture) {
        m_pPort->AddRef();
        KeInitializeDpc(&m_Dpc, TimerDpc, this);
        KeInitializeTimerEx(&m_Timer, NotificationTimer);
        KeInitializeSpinLock(&m_Lock);
        ++g_Record.Streams;
    }
    ~CTestStream() override {
        // The order matters: cancelling stops new ticks, removing drops a DPC that is queued, and
        // flushing waits for one that is running. After that the channel, group and port that
        // TimerDpc uses can be released.
        KeCancelTimer(&m_Timer);
        KeRemoveQueueDpc(&m_Dpc);
        KeFlushQueuedDpcs();
        // The group and the channel are null when Init stopped early, so both are checked.
        if (m_pGroup)
            m_pGroup->Release();
        if (m_pDma)
            m_pDma->Release();
        m_pPort->Release();
        --g_Record.Streams;
    }
    // Each step runs if the one before it succeeded. Nothing is undone here on failure: the caller
    // releases the stream, and the destructor frees what was created.
    NTSTATUS Init() {
        NTSTATUS status = m_pPort->NewMasterDmaChannel(&m_pDma, nullptr, nullptr, kBufferBytes,
                                                       TRUE, FALSE, 0, 0);
        if (NT_SUCCESS(status))
            status = m_pDma->AllocateBuffer(kBufferBytes, nullptr);
        if (NT_SUCCESS(status))
            status = PcNewServiceGroup(&m_pGroup, nullptr);
        return status;
    }
    // Both getters lend the pointer without a new reference; NewStream adds one for its caller.
    PDMACHANNEL Dma() { return m_pDma; }
    PSERVICEGROUP Group() { return m_pGroup; }

    DECLARE_STD_UNKNOWN()
    NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
    // The requested interval is ignored. A frame is five ticks of 2 ms, which gives the 10 ms
    // returned.
    ULONG SetNotificationFreq(ULONG, PULONG framing) override {
        *framing = kTickBytes * 5;
        return 10;
    }
    NTSTATUS SetState(KSSTATE state) override {
        {
            // The lock is held for this one append. TimerDpc takes the same lock, so holding it
            // across KeFlushQueuedDpcs below would leave both sides waiting for each other.
            std::lock_guard<std::mutex> lock(g_Record.Lock);
            g_Record.States.push_back(state);
        }
        if (state == KSSTATE_RUN) {
            LARGE_INTEGER due;
            // A negative due time is relative and counted in units of 100 ns, so 20000 units make
            // 2 ms. The period passed below is in milliseconds, so the ticks go on at the same
            // pace.
            due.QuadPart = -20000;  // 2 ms
            KeSetTimerEx(&m_Timer, due, 2, &m_Dpc);
        } else if (m_State == KSSTATE_RUN) {
            // On leaving RUN the timer is cancelled and a DPC already on its way is waited for, so
            // no tick moves the position or notifies the port once SetState has returned.
            KeCancelTimer(&m_Timer);
            KeFlushQueuedDpcs();
        }
        // STOP alone rewinds; a pause keeps the position, so a later RUN carries on from the same
        // byte.
        if (state == KSSTATE_STOP) {
            KIRQL irql;
            KeAcquireSpinLock(&m_Lock, &irql);
            m_ulPosition = 0;
            KeReleaseSpinLock(&m_Lock, irql);
        }
        // Stored last, because the test for leaving RUN above needs the previous state.
        m_State = state;
        return STATUS_SUCCESS;
    }
    // The position is a byte offset into the DMA buffer, read under the lock that TimerDpc holds
    // while it advances.
    NTSTATUS GetPosition(PULONG position) override {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        *position = m_ulPosition;
        KeReleaseSpinLock(&m_Lock, irql);
        return STATUS_SUCCESS;
    }
    // Turns a byte count into units of 100 ns: kRate * kBlockAlign bytes are one second and become
    // 10000000. Multiplying before dividing keeps fractions of a second from being lost.
    NTSTATUS NormalizePhysicalPosition(LONGLONG* position) override {
        *position = *position * 10000000 / (kRate * kBlockAlign);
        return STATUS_SUCCESS;
    }
    // Zero bytes are silence for the signed 16-bit PCM that the pins carry.
    void Silence(PVOID buffer, ULONG bytes) override { RtlZeroMemory(buffer, bytes); }
    NTSTATUS SetContentId(ULONG id, PCDRMRIGHTS) override {
        g_Record.ContentId = id;
        return STATUS_SUCCESS;
    }

private:
    // Every 2 ms: take (or write) one tick of bytes at the position, then notify the port.
    static void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<CTestStream*>(context);
        auto* buffer = static_cast<uint8_t*>(self->m_pDma->SystemAddress());
        KIRQL irql;
        KeAcquireSpinLock(&self->m_Lock, &irql);
        // The loop works on a local copy, and the member is written once at the end while m_Lock
        // is still held.
        ULONG at = self->m_ulPosition;
        {
            // The locks nest as m_Lock first and g_Record.Lock inside it. Code that needs both
            // must keep this order, or it can deadlock with a tick.
            std::lock_guard<std::mutex> lock(g_Record.Lock);
            for (ULONG i = 0; i < kTickBytes; ++i) {
                // Capture fills the buffer with a running count cut to a byte, so 255 is followed
                // by 0, and since the count carries on between ticks a test can spot a gap. Render
                // appends the buffer's bytes to Rendered for comparison.
                if (self->m_bCapture)
                    buffer[at] = uint8_t(g_Record.CaptureCounter++);
                else
                    g_Record.Rendered.push_back(buffer[at]);
                // The buffer is a ring: after offset kBufferBytes - 1 the next one is 0.
                at = (at + 1) % kBufferBytes;
            }
        }
        self->m_ulPosition = at;
        KeReleaseSpinLock(&self->m_Lock, irql);
        // Called after m_Lock is released, because a port that asks for the position from within
        // Notify would otherwise wait for a lock this thread already holds.
        self->m_pPort->Notify(self->m_pGroup);
        // Wakes waiting tests last, when the bytes are recorded and the port has been told.
        g_Record.Ticked.notify_all();
    }

    // Referenced from the constructor to the destructor, so the port outlives its streams.
    PPORTWAVECYCLIC m_pPort;
    bool m_bCapture;
    PDMACHANNEL m_pDma = nullptr;
    PSERVICEGROUP m_pGroup = nullptr;
    KDPC m_Dpc;
    KTIMER m_Timer;
    KSPIN_LOCK m_Lock;
    // Byte offset of the next tick, from 0 to kBufferBytes - 1, guarded by m_Lock.
    ULONG m_ulPosition = 0;
    // The last state set; SetState uses it to tell whether the timer is running.
    KSSTATE m_State = KSSTATE_STOP;
};
// The DRM interface is what lets a content id set on the pin reach SetContentId.
NTSTATUS CTestStream::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniportWaveCyclicStream)) {
        *out = static_cast<IMiniportWaveCyclicStream*>(this);
    } else if (IsEqualGUID(iid, IID_IDrmAudioStream)) {
        *out = static_cast<IDrmAudioStream*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    AddRef();
    return STATUS_SUCCESS;
}

// The wave miniport: it describes the four pins and creates a CTestStream for each data pin that
// is opened. It holds a reference on its port from Init until it is destroyed.
class CTestWave final : public CUnknown, public IMiniportWaveCyclic, public IPowerNotify {
public:
    CTestWave() : CUnknown(nullptr) {}
    ~CTestWave() override {
        if (m_pPort)
            m_pPort->Release();
    }
    DECLARE_STD_UNKNOWN()
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* d) override {
        *d = const_cast<PPCFILTER_DESCRIPTOR>(&kWaveDescriptor);
        return STATUS_SUCCESS;
    }
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                   PULONG) override {
        return STATUS_NOT_IMPLEMENTED;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTWAVECYCLIC port) override {
        if (!port)
            return STATUS_INVALID_PARAMETER;
        m_pPort = port;
        m_pPort->AddRef();
        return STATUS_SUCCESS;
    }
    // On success the caller receives three references: the stream's first one, and an added one
    // each on the channel and the group, which the stream goes on using. On failure none of the
    // outputs is written.
    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE pool, ULONG pin,
                       BOOLEAN capture, PKSDATAFORMAT, PDMACHANNEL* dma,
                       PSERVICEGROUP* group) override {
        // Bridge pins carry no stream, so the two data pins are the only ones accepted.
        if (pin != kRenderPin && pin != kCapturePin)
            return STATUS_INVALID_PARAMETER;
        auto* s = new (pool, kTag) CTestStream(m_pPort, capture != 0);
        if (!s)
            return STATUS_INSUFFICIENT_RESOURCES;
        // CUnknown starts with a count of zero, so this is the stream's first reference. The
        // release after a failed Init brings it back to zero, and the destructor then cleans up a
        // half-built stream.
        s->NonDelegatingAddRef();
        NTSTATUS status = s->Init();
        if (!NT_SUCCESS(status)) {
            s->NonDelegatingRelease();
            return status;
        }
        *stream = s;
        *dma = s->Dma();
        (*dma)->AddRef();
        *group = s->Group();
        (*group)->AddRef();
        return STATUS_SUCCESS;
    }
    void PowerChangeNotify(POWER_STATE s) override {
        std::lock_guard<std::mutex> lock(g_Record.Lock);
        g_Record.WavePower.push_back(s.DeviceState);
    }

private:
    PPORTWAVECYCLIC m_pPort = nullptr;
};
// One pointer answers for IMiniport and IMiniportWaveCyclic, as the second derives from the first;
// IPowerNotify needs its own base pointer.
NTSTATUS CTestWave::NonDelegatingQueryInterface(REFIID iid, PVOID* out) {
    if (IsEqualGUID(iid, IID_IMiniport) || IsEqualGUID(iid, IID_IMiniportWaveCyclic)) {
        *out = static_cast<IMiniportWaveCyclic*>(this);
    } else if (IsEqualGUID(iid, IID_IPowerNotify)) {
        *out = static_cast<IPowerNotify*>(this);
    } else {
        return CUnknown::NonDelegatingQueryInterface(iid, out);
    }
    AddRef();
    return STATUS_SUCCESS;
}

// --- The driver --------------------------------------------------------------------------------
PDRIVER_DISPATCH g_PortClsPnp = nullptr;

// Creates a port, binds the miniport to it and registers the pair under name. It uses up the
// caller's reference to the miniport on every path, so the caller must not release it again, and
// it writes *portOut on success alone.
NTSTATUS InstallSubdevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources, REFCLSID cls,
                          CUnknown* miniport, PUNKNOWN adapter, PCWSTR name, PUNKNOWN* portOut) {
    PPORT port = nullptr;
    NTSTATUS status = PcNewPort(&port, cls);
    if (!NT_SUCCESS(status)) {
        miniport->NonDelegatingRelease();
        return status;
    }
    // The port is initialised before it is registered, because registration makes the subdevice
    // open to clients.
    status = port->Init(fdo, irp, miniport->NonDelegatingUnknown(), adapter, resources);
    // Dropped whether or not Init succeeded; a port that keeps the miniport holds a reference of
    // its own.
    miniport->NonDelegatingRelease();
    if (NT_SUCCESS(status))
        status = PcRegisterSubdevice(fdo, const_cast<PWSTR>(name), port);
    if (!NT_SUCCESS(status)) {
        port->Release();
        return status;
    }
    *portOut = port;
    return STATUS_SUCCESS;
}

// Unregisters one subdevice and drops the driver's reference. The pointer is cleared even if
// unregistering failed, so a second call finds null and returns success, as when the device is
// removed after UnregisterWave.
NTSTATUS Unregister(PUNKNOWN* port) {
    if (!*port)
        return STATUS_SUCCESS;
    PUNREGISTERSUBDEVICE unregister = nullptr;
    NTSTATUS status =
        (*port)->QueryInterface(IID_IUnregisterSubdevice, reinterpret_cast<void**>(&unregister));
    if (NT_SUCCESS(status)) {
        status = unregister->UnregisterSubdevice(g_Record.Fdo, *port);
        unregister->Release();
    }
    (*port)->Release();
    *port = nullptr;
    return status;
}

// Takes down the physical connection first, while both ports still exist, and then the wave and
// topology subdevices. One missing port is enough to skip the connection step, which covers a
// start that failed halfway.
NTSTATUS UnregisterAll() {
    if (g_Record.WavePort && g_Record.TopologyPort) {
        PUNREGISTERPHYSICALCONNECTION connection = nullptr;
        if (NT_SUCCESS(g_Record.WavePort->QueryInterface(IID_IUnregisterPhysicalConnection,
                                                         reinterpret_cast<void**>(&connection)))) {
            connection->UnregisterPhysicalConnection(g_Record.Fdo, g_Record.WavePort,
                                                     kRenderBridgePin, g_Record.TopologyPort,
                                                     kTopologyBridgePin);
            connection->Release();
        }
    }
    NTSTATUS status = Unregister(&g_Record.WavePort);
    NTSTATUS topology = Unregister(&g_Record.TopologyPort);
    // This pointer was borrowed from the topology miniport and may dangle once the port is
    // released.
    g_Record.TopologyEvents = nullptr;
    // Both subdevices are tried in either case, and the wave's error wins if both fail.
    return NT_SUCCESS(status) ? topology : status;
}

// Records the PortCls version, registers the adapter for power management, installs the topology
// and wave subdevices and connects them. After the adapter exists, errors travel in status to one
// shared clean-up at the end.
NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
    g_Record.Fdo = fdo;
    PPORT probe = nullptr;
    // This port is created just to be asked for IPortClsVersion, and it is never initialised or
    // registered.
    NTSTATUS status = PcNewPort(&probe, CLSID_PortWaveCyclic);
    if (!NT_SUCCESS(status))
        return status;
    PPORTCLSVERSION version = nullptr;
    status = probe->QueryInterface(IID_IPortClsVersion, reinterpret_cast<void**>(&version));
    probe->Release();
    if (!NT_SUCCESS(status))
        return STATUS_UNSUCCESSFUL;
    g_Record.VersionSeen = version->GetVersion();
    version->Release();

    auto* adapter = new (NonPagedPool, kTag) CTestAdapter();
    if (!adapter)
        return STATUS_INSUFFICIENT_RESOURCES;
    adapter->NonDelegatingAddRef();
    PUNKNOWN adapterUnknown = adapter->NonDelegatingUnknown();
    status = PcRegisterAdapterPowerManagement(adapterUnknown, fdo);
    // Both miniports are created before status is looked at, so that the clean-up below can treat
    // them alike.
    auto* topology = new (NonPagedPool, kTag) CTestTopology();
    auto* wave = new (NonPagedPool, kTag) CTestWave();
    if (topology)
        topology->NonDelegatingAddRef();
    if (wave)
        wave->NonDelegatingAddRef();
    // An error from the power registration is kept and not replaced by the memory error.
    if (NT_SUCCESS(status) && (!topology || !wave))
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) {
        status = InstallSubdevice(fdo, irp, resources, CLSID_PortTopology, topology, adapterUnknown,
                                  u"Topology", &g_Record.TopologyPort);
        // InstallSubdevice has used up the reference, even if it failed, so the pointer is cleared
        // to keep the clean-up from releasing it twice.
        topology = nullptr;
    }
    // If this step fails, the topology subdevice is already registered, and UnregisterAll below
    // takes it back.
    if (NT_SUCCESS(status)) {
        status =
            InstallSubdevice(fdo, irp, resources, CLSID_PortWaveCyclic, wave, adapterUnknown,
                             g_Record.FailWaveRegistration ? u"" : u"Wave", &g_Record.WavePort);
        wave = nullptr;
    }
    if (NT_SUCCESS(status))
        status = PcRegisterPhysicalConnection(fdo, g_Record.WavePort, kRenderBridgePin,
                                              g_Record.TopologyPort, kTopologyBridgePin);
    // Still set only if the miniport was never handed to InstallSubdevice.
    if (topology)
        topology->NonDelegatingRelease();
    if (wave)
        wave->NonDelegatingRelease();
    if (!NT_SUCCESS(status))
        UnregisterAll();
    adapter->NonDelegatingRelease();  // PortCls holds it for power management
    return status;
}

// Runs ahead of PortCls for PnP requests. The subdevices are unregistered before the IRP is passed
// on, while the Fdo is still there to unregister them from.
NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    // A surprise removal is followed by a remove request; if the first has already unregistered
    // everything, the second finds null ports and has nothing left to do.
    if (minor == IRP_MN_REMOVE_DEVICE ||
        (minor == IRP_MN_SURPRISE_REMOVAL && g_Record.UnregisterOnSurpriseRemoval))
        UnregisterAll();
    // Cleared after UnregisterAll, which still passes the Fdo to PortCls.
    if (minor == IRP_MN_REMOVE_DEVICE)
        g_Record.Fdo = nullptr;
    return g_PortClsPnp(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // Allows up to four subdevices, of which StartDevice registers two. The device extension
    // begins with the part PortCls needs, and 16 more bytes are left for the driver.
    return PcAddAdapterDevice(driver, pdo, StartDevice, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE + 16);
}

}  // namespace

// Returns the live record and not a copy, so a test that reads the lists while ticks run has to
// hold its Lock.
Record& State() {
    return g_Record;
}

// Clears results and puts the switches back to their defaults between tests. The ports, the Fdo,
// the event pointer and the stream count are left alone, because they follow the life of the
// device and its streams.
void Reset() {
    std::lock_guard<std::mutex> lock(g_Record.Lock);
    g_Record.Rendered.clear();
    g_Record.CaptureCounter = 0;
    g_Record.VersionSeen = 0;
    g_Record.AdapterPower.clear();
    g_Record.WavePower.clear();
    g_Record.TopologyPower.clear();
    g_Record.QueryPowerCalls = g_Record.CapabilityCalls = g_Record.HandlerCalls = 0;
    g_Record.States.clear();
    g_Record.ContentId = 0;
    g_Record.UnregisterOnSurpriseRemoval = true;
    g_Record.FailWaveRegistration = false;
    g_Volume[0] = g_Volume[1] = 0;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    NTSTATUS status = PcInitializeAdapterDriver(driver, registryPath, AddDevice);
    if (NT_SUCCESS(status)) {
        // PortCls has just filled the dispatch table, so its PnP entry is saved before DispatchPnp
        // replaces it. Doing this earlier would save the wrong routine and lose the replacement.
        g_PortClsPnp = driver->MajorFunction[IRP_MJ_PNP];
        driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    }
    return status;
}

// Removes the wave subdevice and its connection and leaves the topology registered, so a test can
// do this while the device runs. As in UnregisterAll, the connection goes first because it needs
// both ports.
NTSTATUS UnregisterWave() {
    if (g_Record.WavePort && g_Record.TopologyPort) {
        PUNREGISTERPHYSICALCONNECTION connection = nullptr;
        if (NT_SUCCESS(g_Record.WavePort->QueryInterface(IID_IUnregisterPhysicalConnection,
                                                         reinterpret_cast<void**>(&connection)))) {
            connection->UnregisterPhysicalConnection(g_Record.Fdo, g_Record.WavePort,
                                                     kRenderBridgePin, g_Record.TopologyPort,
                                                     kTopologyBridgePin);
            connection->Release();
        }
    }
    return Unregister(&g_Record.WavePort);
}

}  // namespace testdriver
