/*
 * Feeds captured audio from a stream engine pipe to sinks through one ring buffer. OnNotification
 * copies data into the ring and moves the position, while a periodic timer DPC runs Service, which
 * takes the bytes due since its last run, lets the effect nodes change them in place and hands
 * them to the sinks. m_Lock serialises adding, removing, starting, stopping and power changes;
 * m_RingLock guards the ring, its indices and the client record against the DPC and the pipe
 * callback. Init comes first, then AddDestination, which allocates the ring and registers the
 * client, then StartDestination.
 */
#include "driver/miniport/PhysCapture.h"

#include <new>

#include "driver/core/stream/StreamEngine.h"
#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/VoiceProcessingNode.h"

namespace phys_capture_detail {

// Releases the queried client interface on every way out.
class CaptureClientRef {
public:
    explicit CaptureClientRef(PSTREAMENGINE engine) {
        // With a null engine the status keeps its initial STATUS_UNSUCCESSFUL, so callers need no
        // engine check of their own.
        if (engine)
            m_Status =
                engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
        // A query that succeeds but yields no pointer counts as a failure, so a successful
        // Status() means operator-> has a real pointer.
        if (NT_SUCCESS(m_Status) && !m_pClient)
            m_Status = STATUS_UNSUCCESSFUL;
    }
    ~CaptureClientRef() {
        if (m_pClient)
            m_pClient->Release();
    }
    // A copy would release the same reference twice.
    CaptureClientRef(const CaptureClientRef&) = delete;
    CaptureClientRef& operator=(const CaptureClientRef&) = delete;
    NTSTATUS Status() const { return m_Status; }
    PSTREAMCLIENT operator->() const { return m_pClient; }

private:
    PSTREAMCLIENT m_pClient = nullptr;
    NTSTATUS m_Status = STATUS_UNSUCCESSFUL;
};

// The object is built with placement new in tagged nonpaged pool, so it must go back through
// DeleteCaptureConverter, not through delete. Null means the pool had no memory; the caller still
// has to call Init on the result.
CDspInterleaveSrc* NewCaptureConverter() {
    void* memory =
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CDspInterleaveSrc), CPhysCapture::kBufferTag);
    if (!memory)
        return nullptr;
    RtlZeroMemory(memory, sizeof(CDspInterleaveSrc));
    return ::new (memory) CDspInterleaveSrc();
}

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
void DeleteCaptureConverter(CDspInterleaveSrc*& converter) {
    if (!converter)
        return;
    converter->~CDspInterleaveSrc();
    ExFreePoolWithTag(converter, CPhysCapture::kBufferTag);
    converter = nullptr;
}

constexpr ULONG kMicrophoneCode = 7;
constexpr ULONG kHeadsetMicrophoneCode = 11;
constexpr ULONG kMixerCode = 16;
constexpr ULONG kMicEffectFlags = 0x20000 | 0x8000;
constexpr ULONG kVoiceFlags = 0x1000 | 0x400 | 0x200;
constexpr ULONG kDeviceEventCode = 3;
constexpr ULONG kDeviceEventMicFeature = 2;
// 10 ms at 48000 Hz, which fits the 10 ms limit ProcessSegment puts on a converted segment. The
// scratch must hold this many 16-bit pairs, 480 * 4 = 1920 bytes.
constexpr ULONG kScratchFrames = 480;

// 16-bit at 44100 or 48000 Hz, mono or stereo: the format the effects run at as it is.
bool IsWorkingRate16(const WAVEFORMATEX& f) {
    // Only the byte rate is compared: 44100 * 2 = 88200 for mono, 48000 * 4 = 192000 for stereo.
    // The sample width is not looked at here, so ProcessSegment tests it separately before its
    // mono path.
    if (f.nChannels == 1)
        return f.nAvgBytesPerSec == 88200 || f.nAvgBytesPerSec == 96000;
    return f.nAvgBytesPerSec == 176400 || f.nAvgBytesPerSec == 192000;
}

}  // namespace phys_capture_detail

CPhysCapture::CPhysCapture(PUNKNOWN OuterUnknown, CKernelLibWaveCyclic* Miniport,
                           PUSBAUDIOADAPTER Adapter, PSTREAMENGINE Engine)
    : CUnknown(OuterUnknown), m_pMiniport(Miniport), m_pAdapter(Adapter), m_pEngine(Engine) {
    // The adapter and the engine are referenced here and released in the destructor. The miniport
    // is stored without a reference and must still be alive when Init calls CreateNodes.
    if (m_pAdapter)
        m_pAdapter->AddRef();
    if (m_pEngine)
        m_pEngine->AddRef();
    KeInitializeSpinLock(&m_RingLock);
    // The DPC carries a raw pointer to this object, so the timer has to be cancelled and the DPC
    // flushed before the memory goes away.
    KeInitializeDpc(&m_Dpc, &CPhysCapture::TimerDpc, this);
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
}

// Tears down in dependency order: event and pipe first, then the timer, then what Service uses,
// and the ring last. It must run at PASSIVE_LEVEL because KeFlushQueuedDpcs requires that.
CPhysCapture::~CPhysCapture() {
    // Comes before ReleaseNodes because DeviceEventHandler uses m_pVoiceNode.
    if (m_pDeviceEvent && m_pAdapter)
        m_pAdapter->UnregisterDeviceEvent(m_pDeviceEvent);
    m_pDeviceEvent = nullptr;
    // Stop needs the registration handle and the engine, so it runs before Unregister clears the
    // one and before the other is released.
    if (m_bRunning)
        Stop();
    m_bRunning = 0;
    Unregister();
    // Cancelling the timer does not withdraw a DPC that is already queued. The flush waits for it,
    // so Service cannot run on the members freed below.
    KeCancelTimer(&m_Timer);
    KeFlushQueuedDpcs();
    if (m_pSelector) {
        m_pSelector->Release();
        m_pSelector = nullptr;
    }
    ReleaseNodes();
    if (m_pScratch) {
        ExFreePoolWithTag(m_pScratch, kBufferTag);
        m_pScratch = nullptr;
    }
    phys_capture_detail::DeleteCaptureConverter(m_pToWorking);
    phys_capture_detail::DeleteCaptureConverter(m_pFromWorking);
    if (m_pEngine) {
        m_pEngine->Release();
        m_pEngine = nullptr;
    }
    if (m_pAdapter) {
        m_pAdapter->Release();
        m_pAdapter = nullptr;
    }
    FreeRing();
}

NTSTATUS CPhysCapture::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IPhysCapture)) {
        *Object = static_cast<IPhysCapture*>(this);
    } else if (IsEqualGUID(Interface, IID_IPhysCaptureControl)) {
        *Object = static_cast<IPhysCaptureControl*>(this);
    } else {
        *Object = nullptr;
        // An unknown interface also clears the caller's pointer, so no stale value is left behind.
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// Gives 512 frames for each whole multiple of 11025 Hz. For 48000 Hz stereo 16-bit, 48000 / 11025
// is 4, so the ring is 4 * 4 * 512 = 8192 bytes. Rates up to 11025 are handled apart because at
// 8000 Hz the division would give 0 and an empty ring.
ULONG CPhysCapture::RingSizeOf(const WAVEFORMATEX& Format) {
    if (Format.nSamplesPerSec <= 11025)
        return 512u * Format.nBlockAlign;
    return (Format.nSamplesPerSec / 11025) * Format.nBlockAlign * 512u;
}

// Keeps the channel count and picks the rate by family: 88200 goes to 44100, while 96000, 22050
// and 0 go to 48000. Zero is tested explicitly because 0 % 44100 is also 0.
WAVEFORMATEXTENSIBLE CPhysCapture::WorkingFormatOf(const WAVEFORMATEXTENSIBLE& Device) {
    WAVEFORMATEXTENSIBLE w = Device;
    w.Format.nSamplesPerSec =
        Device.Format.nSamplesPerSec && Device.Format.nSamplesPerSec % 44100 == 0 ? 44100 : 48000;
    w.Format.wBitsPerSample = 16;
    w.Format.nBlockAlign = WORD(Device.Format.nChannels * 2);
    // Derived from the fields set just above, so it has to follow them: 48000 Hz stereo gives
    // 48000 * 4 = 192000.
    w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
    if (w.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        w.Samples.wValidBitsPerSample = 16;
    return w;
}

// --- IPhysCapture
// ---------------------------------------------------------------------------------

NTSTATUS CPhysCapture::Init() {
    namespace d = phys_capture_detail;
    if (!m_pEngine)
        return STATUS_INVALID_PARAMETER;
    // The early returns below free nothing themselves; whatever was already stored in a member is
    // released by the destructor.
    m_pToWorking = d::NewCaptureConverter();
    m_pFromWorking = d::NewCaptureConverter();
    if (!m_pToWorking || !m_pFromWorking || !m_pToWorking->Init() || !m_pFromWorking->Init())
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pScratch = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, kScratchBytes, kBufferTag));
    if (!m_pScratch)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pScratch, kScratchBytes);
    const NTSTATUS nodes = CreateNodes();
    // A device power failure does not end the setup: the selector and the microphone input are
    // still looked up, and the code is returned further down.
    if (!NT_SUCCESS(nodes) && nodes != STATUS_DEVICE_POWER_FAILURE)
        return nodes;
    // The stream's selector unit, when it has one.
    const ULONG count = m_pEngine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(m_pEngine->GetTerminal(i, &entity)) || !entity)
            continue;
        // The first selector found is the one used. The reference from QueryInterface is kept in
        // m_pSelector until the destructor.
        if (entity->GetKind() != kEntityKindSelector)
            continue;
        NTSTATUS status =
            entity->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&m_pSelector));
        if (!NT_SUCCESS(status))
            return status;
        break;
    }
    NTSTATUS status = FindMicrophoneInput();
    if (!NT_SUCCESS(status))
        return status;
    // The caller gets the power failure code at this point, and no device event is registered in
    // that case.
    if (nodes == STATUS_DEVICE_POWER_FAILURE)
        return nodes;
    if (!m_pAdapter)
        return STATUS_SUCCESS;
    return m_pAdapter->RegisterDeviceEvent(&CPhysCapture::DeviceEventHandler, this,
                                           &m_pDeviceEvent);
}

// Reads a word of feature flags from the adapter's stream record and creates a node for each flag
// group that has a bit set. Without a miniport or an adapter there are no nodes, which counts as
// success.
NTSTATUS CPhysCapture::CreateNodes() {
    namespace d = phys_capture_detail;
    if (!m_pMiniport || !m_pAdapter)
        return STATUS_SUCCESS;
    // Starts as zeros, so if a power failure leaves the record unfilled, the flag word is 0 and no
    // node is created.
    UCHAR record[32] = {};
    const NTSTATUS recordStatus =
        m_pAdapter->GetStreamInformation(m_pMiniport->GetStreamIndex(), record);
    if (!NT_SUCCESS(recordStatus) && recordStatus != STATUS_DEVICE_POWER_FAILURE)
        return recordStatus;
    ULONG word = 0;
    RtlCopyMemory(&word, record, sizeof word);
    NTSTATUS status = STATUS_SUCCESS;
    // The list holds one reference and this object another, for the service.
    auto add = [this](LONG id, IEffectSettingNode* node, IEffectSettingNode** keep) {
        // The node arrives with the creator's reference; this adds the second one before the list
        // gets the node.
        node->AddRef();
        NTSTATUS added = m_pMiniport->AddNode(id, static_cast<PUNKNOWN>(node));
        if (!NT_SUCCESS(added)) {
            // Neither the list nor this object keeps the node, so both references are dropped.
            node->Release();
            node->Release();
            return added;
        }
        *keep = node;
        return STATUS_SUCCESS;
    };
    if (word & d::kMicEffectFlags) {
        IEffectSettingNode* node = nullptr;
        status = CreateMicEffectNode(m_pMiniport, word, &node);
        if (NT_SUCCESS(status))
            status = add(kNodeMicEffect, node, &m_pMicEffectNode);
    }
    if (NT_SUCCESS(status) && (word & d::kVoiceFlags)) {
        IEffectSettingNode* node = nullptr;
        status = CreateVoiceProcessingNode(m_pMiniport, word, &node);
        if (NT_SUCCESS(status))
            status = add(kNodeVoiceProcessing, node, &m_pVoiceNode);
    }
    if (!NT_SUCCESS(status)) {
        // Drops this object's reference to a node that was added before the failure, so Service
        // will find no half-built set.
        ReleaseNodes();
        return status;
    }
    return recordStatus == STATUS_DEVICE_POWER_FAILURE ? recordStatus : STATUS_SUCCESS;
}

void CPhysCapture::ReleaseNodes() {
    if (m_pMicEffectNode) {
        m_pMicEffectNode->Release();
        // Cleared because CreateNodes calls this on failure and the destructor calls it again.
        m_pMicEffectNode = nullptr;
    }
    if (m_pVoiceNode) {
        m_pVoiceNode->Release();
        m_pVoiceNode = nullptr;
    }
}

// Switches one voice setting off in answer to a device event. A nonzero event value selects
// setting 18 and zero selects setting 12; with value 1 and setting 18 currently 1, it writes 0 to
// setting 18.
void CPhysCapture::DeviceEventHandler(PVOID Context, PVOID EventRecord) {
    namespace d = phys_capture_detail;
    auto* self = static_cast<CPhysCapture*>(Context);
    const auto* event = static_cast<const SDeviceEventRecord*>(EventRecord);
    if (!self || !event || event->Code != d::kDeviceEventCode ||
        event->Subcode != d::kDeviceEventMicFeature || !self->m_pVoiceNode)
        return;
    // The node writes the registry and builds a new voice engine: not at raised IRQL.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        return;
    IEffectSettingNode* node = self->m_pVoiceNode;
    // Both start at 0, so a read that leaves them untouched counts as already off.
    LONG noiseCancel = 0;
    LONG beamForming = 0;
    EffectSettingRequest get12 = {12, &noiseCancel};
    EffectSettingRequest get18 = {18, &beamForming};
    node->GetValue(&get12, sizeof(LONG));
    node->GetValue(&get18, sizeof(LONG));
    // SetValue is expensive, so a setting that already reads 0 is left alone.
    const LONG id = event->Value ? 18 : 12;
    if ((id == 18 ? beamForming : noiseCancel) == 0)
        return;
    LONG off = 0;
    EffectSettingRequest set = {id, &off};
    node->SetValue(&set, sizeof(LONG));
}

// A linear search through the engine's terminals, giving null when no id matches. The pointer is
// passed on as GetTerminal gave it, without a further AddRef, and CodeOfSource does not release
// it.
PUACENTITY CPhysCapture::FindEntity(ULONG Id) {
    const ULONG count = m_pEngine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (NT_SUCCESS(m_pEngine->GetTerminal(i, &entity)) && entity && entity->GetId() == Id)
            return entity;
    }
    return nullptr;
}

// Follows the first source of each entity upstream until it reaches a terminal, whose code is the
// result. If source 5 is no terminal and is fed by 2, and terminal 2 reports 7, the answer is 7. A
// dead end or a failed query gives 0, which matches no microphone code.
ULONG CPhysCapture::CodeOfSource(ULONG SourceId) {
    namespace d = phys_capture_detail;
    // Device-reported source ids may form a cycle: a path longer than the entity list is not
    // the microphone.
    const ULONG steps = m_pEngine->GetTerminalCount();
    ULONG id = SourceId;
    for (ULONG step = 0; step < steps; ++step) {
        PUACENTITY entity = FindEntity(id);
        if (!entity)
            return 0;
        PUACTERMINAL terminal = nullptr;
        if (NT_SUCCESS(
                entity->QueryInterface(IID_IUacTerminal, reinterpret_cast<void**>(&terminal))) &&
            terminal) {
            ULONG code = 0;
            if (!NT_SUCCESS(terminal->GetValue(&code)))
                code = 0;
            terminal->Release();
            return code;
        }
        // The walk ends at a mixer with a code of its own, so a selector input fed by a mix is not
        // taken for a microphone.
        if (entity->GetKind() == kEntityKindSum)
            return d::kMixerCode;
        ULONG sources[16] = {};
        // In: room in the array. Out: how many ids were given.
        ULONG n = 16;
        if (entity->GetSourceCount() == 0 || !NT_SUCCESS(entity->GetSourceIds(&n, sources)) ||
            n == 0)
            return 0;
        id = sources[0];
    }
    return 0;
}

// Finds which selector input carries the microphone and stores it counted from 1; 0 means none was
// found. ProcessSegment runs the nodes only while the current input equals this number. With
// inputs whose codes are 16 and 7, the second matches and the result is 2.
NTSTATUS CPhysCapture::FindMicrophoneInput() {
    namespace d = phys_capture_detail;
    if (!m_pSelector) {
        // Without a selector Start also sets the current input to 1, so the two agree and the
        // nodes run.
        m_ulMicrophoneInput = 1;
        return STATUS_SUCCESS;
    }
    m_ulMicrophoneInput = 0;
    PUACENTITY entity = nullptr;
    if (!NT_SUCCESS(
            m_pSelector->QueryInterface(IID_IUacEntity, reinterpret_cast<void**>(&entity))) ||
        !entity)
        return STATUS_SUCCESS;
    ULONG inputs = 0;
    m_pSelector->GetCount(&inputs);
    ULONG sources[32] = {};
    ULONG n = 32;
    if (NT_SUCCESS(entity->GetSourceIds(&n, sources))) {
        // The reported count may exceed the array, so it is cut to what sources can hold.
        if (n > 32)
            n = 32;
        if (inputs > n)
            inputs = n;
        for (ULONG i = 0; i < inputs; ++i) {
            const ULONG code = CodeOfSource(sources[i]);
            if (code == d::kMicrophoneCode || code == d::kHeadsetMicrophoneCode) {
                m_ulMicrophoneInput = i + 1;
                // The first matching input wins when several are microphones.
                break;
            }
        }
    }
    entity->Release();
    return STATUS_SUCCESS;
}

// Detaches both buffers under the lock and frees them after it. Service and OnNotification test
// m_pRing under the same lock, so they see either a whole ring or none.
void CPhysCapture::FreeRing() {
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    BYTE* ring = m_pRing;
    BYTE* work = m_pWork;
    m_pRing = m_pWork = nullptr;
    m_ulRingSize = m_ulWorkSize = 0;
    KeReleaseSpinLock(&m_RingLock, irql);
    if (ring)
        ExFreePoolWithTag(ring, kBufferTag);
    if (work)
        ExFreePoolWithTag(work, kBufferTag);
}

// Registers this object as a wave client of the engine in m_DeviceFormat, with PipeCallback as its
// entry point. The format and m_ulPipeValue must be set beforehand.
NTSTATUS CPhysCapture::Register() {
    phys_capture_detail::CaptureClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    StreamClientRecord* record = nullptr;
    NTSTATUS status = client->RegisterClient(kStreamClientWave, &m_DeviceFormat, m_ulPipeValue, 3,
                                             &CPhysCapture::PipeCallback, this, &record);
    if (!NT_SUCCESS(status))
        return status;
    if (!record)
        return STATUS_UNSUCCESSFUL;
    KIRQL irql;
    // OnNotification reads the record under this lock; a notification that arrives before the
    // record is stored is ignored.
    KeAcquireSpinLock(&m_RingLock, &irql);
    m_pRecord = record;
    m_pHandle = record->RegistrationHandle;
    KeReleaseSpinLock(&m_RingLock, irql);
    return STATUS_SUCCESS;
}

// Clears the record before telling the engine, so notifications that still come in find no client
// and are ignored. Without a handle it does nothing, which lets AddDestination call it on the
// first add too.
void CPhysCapture::Unregister() {
    PVOID handle = m_pHandle;
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    m_pRecord = nullptr;
    m_pHandle = nullptr;
    KeReleaseSpinLock(&m_RingLock, irql);
    if (!handle)
        return;
    phys_capture_detail::CaptureClientRef client(m_pEngine);
    if (NT_SUCCESS(client.Status()))
        client->UnregisterClient(handle);
}

// Each add renegotiates the format and replaces the ring and the registration for all
// destinations. The sink is stored without a reference, so it must be removed before it is
// destroyed. A sink added twice takes two slots, and RemoveDestination clears both.
NTSTATUS CPhysCapture::AddDestination(ICaptureSink* Sink,
                                      const WAVEFORMATEXTENSIBLE* DeviceFormat) {
    if (!Sink || !DeviceFormat || !m_pEngine)
        return STATUS_INVALID_PARAMETER;
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    ULONG slot = kMaxDestinations;
    for (ULONG i = 0; i < kMaxDestinations; ++i) {
        if (!m_pDestinations[i]) {
            slot = i;
            break;
        }
    }
    // MatchFormat works on a copy, so the caller's format stays as it was and the matched one
    // becomes m_DeviceFormat.
    WAVEFORMATEXTENSIBLE format = *DeviceFormat;
    if (slot == kMaxDestinations)
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status))
        status = m_pEngine->MatchFormat(&format);
    // Zero alignment would give a zero-sized ring, and Service rounds to whole frames by dividing
    // by it.
    if (NT_SUCCESS(status) && (format.Format.nBlockAlign == 0 || format.Format.nChannels == 0))
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        // A new registration replaces what an earlier one had.
        Unregister();
        FreeRing();
        m_DeviceFormat = format;
        const ULONG ring = RingSizeOf(format.Format);
        // The mono path widens each 16-bit sample to a pair, doubling its bytes: a 4096-byte ring
        // needs 8192 bytes of work space.
        const ULONG work = format.Format.nChannels == 1 ? 2 * ring : ring;
        auto* r = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, ring, kBufferTag));
        auto* w = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, work, kBufferTag));
        if (!r || !w) {
            if (r)
                ExFreePoolWithTag(r, kBufferTag);
            if (w)
                ExFreePoolWithTag(w, kBufferTag);
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            RtlZeroMemory(r, ring);
            RtlZeroMemory(w, work);
            KIRQL irql;
            KeAcquireSpinLock(&m_RingLock, &irql);
            m_pRing = r;
            m_pWork = w;
            m_ulRingSize = ring;
            m_ulWorkSize = work;
            m_ulPosition = m_ulWriteIndex = m_ulServiceIndex = m_ulLastDelta = 0;
            KeReleaseSpinLock(&m_RingLock, irql);
            // Has to precede Register, which passes it to the engine. Format notifications may
            // change it later.
            m_ulPipeValue = 5;
            status = Register();
        }
    }
    if (NT_SUCCESS(status)) {
        KIRQL irql;
        // Service walks the destinations under this lock, so the slot is filled under it as well.
        KeAcquireSpinLock(&m_RingLock, &irql);
        m_pDestinations[slot] = Sink;
        KeReleaseSpinLock(&m_RingLock, irql);
        m_WorkingFormat = WorkingFormatOf(m_DeviceFormat);
        // A format the converters refuse does not fail the add. ProcessSegment then leaves
        // segments that need conversion as they were captured.
        const bool to = m_pToWorking && m_pToWorking->SetFormat(&m_DeviceFormat, &m_WorkingFormat);
        const bool from =
            m_pFromWorking && m_pFromWorking->SetFormat(&m_WorkingFormat, &m_DeviceFormat);
        KeAcquireSpinLock(&m_RingLock, &irql);
        m_bToWorkingReady = to ? 1 : 0;
        m_bFromWorkingReady = from ? 1 : 0;
        KeReleaseSpinLock(&m_RingLock, irql);
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::RemoveDestination(ICaptureSink* Sink) {
    // Called before taking m_Lock because StopDestination takes that lock itself. It stops the
    // pipe if this was the last active sink.
    StopDestination(Sink);
    m_Lock.Lock();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    bool left = false;
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    for (ULONG i = 0; i < kMaxDestinations; ++i) {
        if (Sink && m_pDestinations[i] == Sink) {
            m_pDestinations[i] = nullptr;
            status = STATUS_SUCCESS;
        } else if (m_pDestinations[i]) {
            left = true;
        }
    }
    KeReleaseSpinLock(&m_RingLock, irql);
    // With no destination left the registration goes first and then the ring it was filling.
    if (!left) {
        Unregister();
        FreeRing();
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::NotifyFormatChange(ULONG) {
    m_Lock.Lock();
    // The pointers are copied so that the lock is free again before the sinks are called.
    ICaptureSink* sinks[kMaxDestinations] = {};
    const bool running = m_bRunning != 0;
    for (ULONG i = 0; i < kMaxDestinations; ++i)
        sinks[i] = m_pDestinations[i];
    m_Lock.Unlock();
    // The streams come back through this object's interfaces, which take the lock themselves.
    if (running) {
        for (ICaptureSink* sink : sinks)
            if (sink)
                sink->FormatChange(sink);
    }
    return STATUS_SUCCESS;
}

// --- IPhysCaptureControl
// --------------------------------------------------------------------------

NTSTATUS CPhysCapture::StartDestination(ICaptureSink* Sink) {
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < kMaxDestinations; ++i)
        if (Sink && m_pDestinations[i] == Sink)
            m_ulActiveMask |= 1u << i;
    if (!m_bRunning && m_ulActiveMask) {
        status = Start();
        // Set after Start has armed the timer; a tick that comes earlier is skipped by TimerDpc,
        // and the next period picks up the work.
        if (NT_SUCCESS(status))
            m_bRunning = 1;
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::StopDestination(ICaptureSink* Sink) {
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < kMaxDestinations; ++i)
        if (Sink && m_pDestinations[i] == Sink)
            m_ulActiveMask &= ~(1u << i);
    // The pipe stops when the last active bit is gone. If Stop fails, m_bRunning stays set.
    if (m_bRunning && !m_ulActiveMask) {
        status = Stop();
        if (NT_SUCCESS(status))
            m_bRunning = 0;
    }
    m_Lock.Unlock();
    return status;
}

// State 1 resumes and other values suspend. m_bRunning stays set while suspended, which is how the
// resume knows that the pipe has to be restarted; repeated calls for the same state do nothing.
NTSTATUS CPhysCapture::PowerChange(ULONG State) {
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    if (State != 1 && m_bRunning && !m_bSuspended) {
        Stop();
        Unregister();
        m_bSuspended = 1;
    } else if (State == 1 && m_bRunning && m_bSuspended) {
        // Suspending dropped the registration, and Start refuses to run without a handle, so
        // registering comes first.
        status = Register();
        if (NT_SUCCESS(status))
            status = Start();
        m_bSuspended = 0;
    }
    m_Lock.Unlock();
    return status;
}

// Resets the ring, opens and starts the client, and arms the service timer last. It needs the
// handle from Register and the ring from AddDestination.
NTSTATUS CPhysCapture::Start() {
    phys_capture_detail::CaptureClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    if (!m_pHandle || !m_pRing)
        return STATUS_UNSUCCESSFUL;
    ULONG input = 1;
    if (m_pSelector && !NT_SUCCESS(m_pSelector->GetValue(&input)))
        input = 1;
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    // The indices restart together and the ring is cleared, so no audio from an earlier run is
    // delivered.
    m_ulPosition = m_ulWriteIndex = m_ulServiceIndex = m_ulLastDelta = 0;
    RtlZeroMemory(m_pRing, m_ulRingSize);
    m_ulCurrentInput = input;
    KeReleaseSpinLock(&m_RingLock, irql);
    ULONG value = m_ulPipeValue;
    ULONG latency = 0;
    NTSTATUS status = client->OpenClient(m_pHandle, &value, &latency);
    if (NT_SUCCESS(status)) {
        status = client->StartClient(m_pHandle, latency + 2, &value, nullptr);
        // Undoes the OpenClient that succeeded just before.
        if (!NT_SUCCESS(status))
            client->CloseClient(m_pHandle);
    }
    if (!NT_SUCCESS(status)) {
        // A failed start also gives up the registration, so Register must succeed again before
        // another Start can.
        Unregister();
        return status;
    }
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units, so the first service is due almost at once
    // and later ones follow at the period.
    due.QuadPart = -1;
    KeAcquireSpinLock(&m_RingLock, &irql);
    // Service measures elapsed time from here until the first position notification arrives.
    m_ullLastCompletion = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_RingLock, irql);
    KeSetTimerEx(&m_Timer, due, kServicePeriodMs, &m_Dpc);
    return STATUS_SUCCESS;
}

// Must be called at PASSIVE_LEVEL and without m_RingLock, since the flush waits for a Service that
// takes this lock.
NTSTATUS CPhysCapture::Stop() {
    KeCancelTimer(&m_Timer);
    // A service already queued finishes before the pipe and the ring change under it.
    KeFlushQueuedDpcs();
    phys_capture_detail::CaptureClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()) || !m_pHandle)
        return NT_SUCCESS(client.Status()) ? STATUS_SUCCESS : client.Status();
    NTSTATUS status = client->StopClient(m_pHandle, nullptr);
    // The client is closed even when stopping it failed; the first failure is the one returned.
    const NTSTATUS closed = client->CloseClient(m_pHandle);
    return NT_SUCCESS(status) ? closed : status;
}

void CPhysCapture::TimerDpc(PKDPC, PVOID Context, PVOID, PVOID) {
    auto* self = static_cast<CPhysCapture*>(Context);
    if (self && self->m_bRunning)
        self->Service();
}

void CPhysCapture::PipeCallback(PVOID Context, PVOID Argument1, PVOID) {
    if (Context && Argument1)
        static_cast<CPhysCapture*>(Context)->OnNotification(
            static_cast<const StreamNotification*>(Argument1));
}

// Handles three kinds of pipe notification under m_RingLock: position moves m_ulPosition, captured
// data are stored at m_ulWriteIndex, and format changes update m_ulPipeValue. Service later reads
// up to the position, not up to the write index.
void CPhysCapture::OnNotification(const StreamNotification* Note) {
    // Completions of cancelled transfers arrive with no client record: nothing to count.
    if (!Note || !Note->Client)
        return;
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_RingLock);
    StreamClientRecord* own = m_pRecord;
    if (own && m_pRing && m_ulRingSize) {
        switch (Note->Code) {
            case kStreamNotifyPosition: {
                if (!own->Started)
                    break;
                const ULONG ownRate = m_DeviceFormat.Format.nAvgBytesPerSec;
                const ULONG pipeRate = Note->Client->Format.Format.nAvgBytesPerSec;
                ULONG advance = Note->Position.Bytes;
                // The advance is counted in the pipe's bytes and must be turned into this
                // client's. With 192000 bytes/s in the pipe and 96000 here, 384 bytes are 2 ms and
                // become 192.
                if (pipeRate != ownRate) {
                    // Through milliseconds; a pipe format below 1000 bytes/s has none.
                    const ULONG pipePerMs = pipeRate / 1000;
                    advance =
                        pipePerMs ? ULONG(ULONGLONG(advance / pipePerMs) * (ownRate / 1000)) : 0;
                }
                m_ulPosition = (m_ulPosition + advance) % m_ulRingSize;
                m_ulLastDelta = advance;
                m_ullLastCompletion = KeQueryInterruptTime();
                break;
            }
            case kStreamNotifyFormat:
                if (Note->Client == own && (Note->Format.MsPerTransfer & kStreamFormatSwitched)) {
                    m_ulPosition = m_ulWriteIndex = m_ulLastDelta = 0;
                }
                // The flag bit is removed so that the next OpenClient gets the plain value.
                m_ulPipeValue = Note->Format.MsPerTransfer & ~kStreamFormatSwitched;
                break;
            case kStreamNotifyCaptured: {
                if (!own->Started)
                    break;
                const ULONG length = Note->Data.Length;
                const auto* data = static_cast<const BYTE*>(Note->Data.Buffer);
                if (!data || length == 0 || length >= m_ulRingSize)
                    break;  // longer data are dropped
                // Splits a write that crosses the end of the ring. With 8192 bytes, index 8000 and
                // length 400, 192 bytes go to the end, 208 to the start, and the index becomes
                // 208.
                const ULONG first =
                    length < m_ulRingSize - m_ulWriteIndex ? length : m_ulRingSize - m_ulWriteIndex;
                RtlCopyMemory(m_pRing + m_ulWriteIndex, data, first);
                if (length > first)
                    RtlCopyMemory(m_pRing, data + first, length - first);
                m_ulWriteIndex = (m_ulWriteIndex + length) % m_ulRingSize;
                break;
            }
            default:
                break;
        }
    }
    KeReleaseSpinLock(&m_RingLock, irql);
}

// Runs from Service with m_RingLock held, so a sink's Write must not wait or call back into
// anything that takes this lock.
void CPhysCapture::DeliverSegment(BYTE* Segment, ULONG Length) {
    for (ICaptureSink* sink : m_pDestinations)
        if (sink)
            sink->Write(Segment, Length);
}

// Works out how far the stream has come, then processes and delivers the bytes between the last
// service index and that point. The whole run holds m_RingLock, so the ring cannot be replaced
// meanwhile.
void CPhysCapture::Service() {
    KIRQL irql;
    KeAcquireSpinLock(&m_RingLock, &irql);
    const ULONG align = m_DeviceFormat.Format.nBlockAlign;
    if (!m_pRing || !m_ulRingSize || !align) {
        KeReleaseSpinLock(&m_RingLock, irql);
        return;
    }
    const ULONGLONG now = KeQueryInterruptTime();
    const ULONGLONG since = now > m_ullLastCompletion ? now - m_ullLastCompletion : 0;
    // Interrupt time counts 100 ns units, so dividing by 1000 gives tenths of a millisecond. At
    // 192000 bytes/s, 5000 units become 5 * 192000 / 10000 = 96 bytes.
    const ULONGLONG elapsed = since / 1000 * m_DeviceFormat.Format.nAvgBytesPerSec / 10000;
    const ULONG played = elapsed < m_ulLastDelta ? ULONG(elapsed) : m_ulLastDelta;
    // The part of the last advance whose time has not yet passed is held back, in whole frames.
    // After an advance of 192 bytes with 96 elapsed, 96 are held, which spreads one large step
    // over several ticks.
    const ULONG held = align * ((m_ulLastDelta - played) / align) % m_ulRingSize;
    // Adding the ring size first keeps the unsigned subtraction from wrapping: position 40 less 96
    // in 8192 bytes gives 8136.
    const ULONG end = (m_ulRingSize + m_ulPosition - held) % m_ulRingSize;
    if (m_pSelector) {
        ULONG input = m_ulCurrentInput;
        // After an input switch the converters are reset, so samples of the old input do not carry
        // over into the new one.
        if (NT_SUCCESS(m_pSelector->GetValue(&input)) && input != m_ulCurrentInput) {
            m_ulCurrentInput = input;
            if (m_pToWorking)
                m_pToWorking->Reset();
            if (m_pFromWorking)
                m_pFromWorking->Reset();
        }
    }
    const ULONG start = m_ulServiceIndex;
    m_ulServiceIndex = end;
    // Processing comes before delivery because it changes the ring in place. Equal indices mean
    // there is nothing to do.
    if (end > start) {
        ProcessSegment(m_pRing + start, end - start);
        DeliverSegment(m_pRing + start, end - start);
    } else if (end < start) {
        // The span wraps: start 8000 and end 200 in 8192 bytes give a piece of 192 bytes and one
        // of 200.
        ProcessSegment(m_pRing + start, m_ulRingSize - start);
        DeliverSegment(m_pRing + start, m_ulRingSize - start);
        if (end) {
            ProcessSegment(m_pRing, end);
            DeliverSegment(m_pRing, end);
        }
    }
    KeReleaseSpinLock(&m_RingLock, irql);
}

// Expects interleaved 16-bit pairs, with FrameCount counting pairs. The voice node runs first, so
// the mic effect works on its output.
void CPhysCapture::RunNodes(SHORT* Frames, ULONG FrameCount) {
    if (m_pVoiceNode)
        m_pVoiceNode->ProcessCapture(Frames, FrameCount);
    if (m_pMicEffectNode)
        m_pMicEffectNode->ProcessCapture(Frames, FrameCount);
}

// Runs the effect nodes over one contiguous piece of the ring and writes the result back in place.
// Each early return leaves the segment as captured, and Service still delivers it.
void CPhysCapture::ProcessSegment(BYTE* Segment, ULONG Length) {
    namespace d = phys_capture_detail;
    const WAVEFORMATEX& f = m_DeviceFormat.Format;
    const ULONG align = f.nBlockAlign;
    const ULONG frames = align ? Length / align : 0;
    if (!m_pWork || frames == 0 || (!m_pVoiceNode && !m_pMicEffectNode) ||
        m_ulCurrentInput != m_ulMicrophoneInput)
        return;
    const bool mono = f.nChannels == 1;
    // Only mono and stereo are converted; layouts with more channels take the direct path.
    const bool convert = (mono || f.nChannels == 2) && !d::IsWorkingRate16(f);
    auto* work = reinterpret_cast<SHORT*>(m_pWork);
    if (!convert) {
        if (mono && f.wBitsPerSample == 16) {
            // Mono 16-bit: each sample becomes a left/right pair, and the left comes back.
            const auto* in = reinterpret_cast<const SHORT*>(Segment);
            for (ULONG i = 0; i < frames; ++i)
                work[2 * SIZE_T(i)] = work[2 * SIZE_T(i) + 1] = in[i];
            RunNodes(work, frames);
            auto* out = reinterpret_cast<SHORT*>(Segment);
            for (ULONG i = 0; i < frames; ++i)
                out[i] = work[2 * SIZE_T(i)];
            return;
        }
        // Stereo 16-bit as it is; wider layouts hold at least as many bytes as the frames
        // taken as 16-bit pairs.
        const ULONG pairs = Length / 4 < frames ? Length / 4 : frames;
        RtlCopyMemory(m_pWork, Segment, Length);
        RunNodes(work, pairs);
        RtlCopyMemory(Segment, m_pWork, Length);
        return;
    }
    // 10 ms of device frames, 960 at 96000 Hz, which become 480 at 48000 Hz and just fill the
    // scratch. Longer segments are left unprocessed.
    const ULONG limit = f.nSamplesPerSec / 100;
    if (frames > limit) {
        DbgPrint("CPhysCapture::Service samps(%d) > 10ms(%d)\n", int(frames), int(limit));
        return;
    }
    if (!m_bToWorkingReady || !m_bFromWorkingReady)
        return;
    // Device -> working format in the scratch (mono working frames are widened to pairs there).
    ULONG consumed = frames;
    // In: room in the scratch. Out: frames written, cut to that room below.
    ULONG produced = d::kScratchFrames;
    m_pToWorking->Process(Segment, &consumed, m_pScratch, &produced);
    if (produced > d::kScratchFrames)
        produced = d::kScratchFrames;
    auto* scratch = reinterpret_cast<SHORT*>(m_pScratch);
    if (mono) {
        // Widens in place from the last sample down. Going forward, sample 1 would be written to 2
        // and 3 before sample 2 had been read.
        for (ULONG i = produced; i-- > 0;)
            scratch[2 * SIZE_T(i)] = scratch[2 * SIZE_T(i) + 1] = scratch[i];
    }
    RunNodes(scratch, produced);
    if (mono) {
        // Narrowing can go forward, since it reads at 2 * i and writes at i, never ahead of the
        // read.
        for (ULONG i = 0; i < produced; ++i)
            scratch[i] = scratch[2 * SIZE_T(i)];
    }
    // Working -> device format, back over the segment's start.
    ULONG taken = produced;
    ULONG back = frames;
    // The output goes to m_pWork first, and the count is capped at the segment's frames so that
    // the final copy stays inside it.
    m_pFromWorking->Process(m_pScratch, &taken, m_pWork, &back);
    if (back > frames)
        back = frames;
    RtlCopyMemory(Segment, m_pWork, SIZE_T(back) * align);
}
