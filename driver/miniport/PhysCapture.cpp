#include "driver/miniport/PhysCapture.h"

#include <new>

#include "driver/core/stream/StreamEngine.h"
#include "driver/fx/DspInterleaveSrc.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace phys_capture_detail {

// Releases the queried client interface on every way out.
class CaptureClientRef {
public:
    explicit CaptureClientRef(PSTREAMENGINE engine) {
        if (engine)
            m_Status =
                engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
        if (NT_SUCCESS(m_Status) && !m_pClient)
            m_Status = STATUS_UNSUCCESSFUL;
    }
    ~CaptureClientRef() {
        if (m_pClient)
            m_pClient->Release();
    }
    CaptureClientRef(const CaptureClientRef&) = delete;
    CaptureClientRef& operator=(const CaptureClientRef&) = delete;
    NTSTATUS Status() const { return m_Status; }
    PSTREAMCLIENT operator->() const { return m_pClient; }

private:
    PSTREAMCLIENT m_pClient = nullptr;
    NTSTATUS m_Status = STATUS_UNSUCCESSFUL;
};

CDspInterleaveSrc* NewCaptureConverter() {
    void* memory =
        ExAllocatePoolWithTag(NonPagedPool, sizeof(CDspInterleaveSrc), CPhysCapture::kBufferTag);
    if (!memory)
        return nullptr;
    RtlZeroMemory(memory, sizeof(CDspInterleaveSrc));
    return ::new (memory) CDspInterleaveSrc();
}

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

}  // namespace phys_capture_detail

CPhysCapture::CPhysCapture(PUNKNOWN OuterUnknown, CKernelLibWaveCyclic* Miniport,
                           PUSBAUDIOADAPTER Adapter, PSTREAMENGINE Engine)
    : CUnknown(OuterUnknown), m_pMiniport(Miniport), m_pAdapter(Adapter), m_pEngine(Engine) {
    if (m_pAdapter)
        m_pAdapter->AddRef();
    if (m_pEngine)
        m_pEngine->AddRef();
    KeInitializeSpinLock(&m_RingLock);
    KeInitializeDpc(&m_Dpc, &CPhysCapture::TimerDpc, this);
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
}

CPhysCapture::~CPhysCapture() {
    if (m_bRunning)
        Stop();
    m_bRunning = 0;
    Unregister();
    KeCancelTimer(&m_Timer);
    KeFlushQueuedDpcs();
    if (m_pSelector) {
        m_pSelector->Release();
        m_pSelector = nullptr;
    }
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
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

ULONG CPhysCapture::RingSizeOf(const WAVEFORMATEX& Format) {
    if (Format.nSamplesPerSec <= 11025)
        return 512u * Format.nBlockAlign;
    return (Format.nSamplesPerSec / 11025) * Format.nBlockAlign * 512u;
}

WAVEFORMATEXTENSIBLE CPhysCapture::WorkingFormatOf(const WAVEFORMATEXTENSIBLE& Device) {
    WAVEFORMATEXTENSIBLE w = Device;
    w.Format.nSamplesPerSec =
        Device.Format.nSamplesPerSec && Device.Format.nSamplesPerSec % 44100 == 0 ? 44100 : 48000;
    w.Format.wBitsPerSample = 16;
    w.Format.nBlockAlign = WORD(Device.Format.nChannels * 2);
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
    m_pToWorking = d::NewCaptureConverter();
    m_pFromWorking = d::NewCaptureConverter();
    if (!m_pToWorking || !m_pFromWorking || !m_pToWorking->Init() || !m_pFromWorking->Init())
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pScratch = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, kScratchBytes, kBufferTag));
    if (!m_pScratch)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pScratch, kScratchBytes);
    // The stream's selector unit, when it has one.
    const ULONG count = m_pEngine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (!NT_SUCCESS(m_pEngine->GetTerminal(i, &entity)) || !entity)
            continue;
        if (entity->GetKind() != kEntityKindSelector)
            continue;
        NTSTATUS status =
            entity->QueryInterface(IID_IUacSelector, reinterpret_cast<void**>(&m_pSelector));
        if (!NT_SUCCESS(status))
            return status;
        break;
    }
    return FindMicrophoneInput();
}

PUACENTITY CPhysCapture::FindEntity(ULONG Id) {
    const ULONG count = m_pEngine->GetTerminalCount();
    for (ULONG i = 0; i < count; ++i) {
        PUACENTITY entity = nullptr;
        if (NT_SUCCESS(m_pEngine->GetTerminal(i, &entity)) && entity && entity->GetId() == Id)
            return entity;
    }
    return nullptr;
}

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
        if (entity->GetKind() == kEntityKindSum)
            return d::kMixerCode;
        ULONG sources[16] = {};
        ULONG n = 16;
        if (entity->GetSourceCount() == 0 || !NT_SUCCESS(entity->GetSourceIds(&n, sources)) ||
            n == 0)
            return 0;
        id = sources[0];
    }
    return 0;
}

NTSTATUS CPhysCapture::FindMicrophoneInput() {
    namespace d = phys_capture_detail;
    if (!m_pSelector) {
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
        if (n > 32)
            n = 32;
        if (inputs > n)
            inputs = n;
        for (ULONG i = 0; i < inputs; ++i) {
            const ULONG code = CodeOfSource(sources[i]);
            if (code == d::kMicrophoneCode || code == d::kHeadsetMicrophoneCode) {
                m_ulMicrophoneInput = i + 1;
                break;
            }
        }
    }
    entity->Release();
    return STATUS_SUCCESS;
}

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
    KeAcquireSpinLock(&m_RingLock, &irql);
    m_pRecord = record;
    m_pHandle = record->RegistrationHandle;
    KeReleaseSpinLock(&m_RingLock, irql);
    return STATUS_SUCCESS;
}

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
    WAVEFORMATEXTENSIBLE format = *DeviceFormat;
    if (slot == kMaxDestinations)
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status))
        status = m_pEngine->MatchFormat(&format);
    if (NT_SUCCESS(status) && (format.Format.nBlockAlign == 0 || format.Format.nChannels == 0))
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        // A new registration replaces what an earlier one had.
        Unregister();
        FreeRing();
        m_DeviceFormat = format;
        const ULONG ring = RingSizeOf(format.Format);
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
            m_ulPipeValue = 5;
            status = Register();
        }
    }
    if (NT_SUCCESS(status)) {
        KIRQL irql;
        KeAcquireSpinLock(&m_RingLock, &irql);
        m_pDestinations[slot] = Sink;
        KeReleaseSpinLock(&m_RingLock, irql);
        m_WorkingFormat = WorkingFormatOf(m_DeviceFormat);
        if (m_pToWorking)
            m_pToWorking->SetFormat(&m_DeviceFormat, &m_WorkingFormat);
        if (m_pFromWorking)
            m_pFromWorking->SetFormat(&m_WorkingFormat, &m_DeviceFormat);
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::RemoveDestination(ICaptureSink* Sink) {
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
    if (!left) {
        Unregister();
        FreeRing();
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::NotifyFormatChange(ULONG) {
    m_Lock.Lock();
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
    if (m_bRunning && !m_ulActiveMask) {
        status = Stop();
        if (NT_SUCCESS(status))
            m_bRunning = 0;
    }
    m_Lock.Unlock();
    return status;
}

NTSTATUS CPhysCapture::PowerChange(ULONG State) {
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    if (State != 1 && m_bRunning && !m_bSuspended) {
        Stop();
        Unregister();
        m_bSuspended = 1;
    } else if (State == 1 && m_bRunning && m_bSuspended) {
        status = Register();
        if (NT_SUCCESS(status))
            status = Start();
        m_bSuspended = 0;
    }
    m_Lock.Unlock();
    return status;
}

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
    m_ulPosition = m_ulWriteIndex = m_ulServiceIndex = m_ulLastDelta = 0;
    RtlZeroMemory(m_pRing, m_ulRingSize);
    m_ulCurrentInput = input;
    KeReleaseSpinLock(&m_RingLock, irql);
    ULONG value = m_ulPipeValue;
    ULONG latency = 0;
    NTSTATUS status = client->OpenClient(m_pHandle, &value, &latency);
    if (NT_SUCCESS(status)) {
        status = client->StartClient(m_pHandle, latency + 2, &value, nullptr);
        if (!NT_SUCCESS(status))
            client->CloseClient(m_pHandle);
    }
    if (!NT_SUCCESS(status)) {
        Unregister();
        return status;
    }
    LARGE_INTEGER due;
    due.QuadPart = -1;
    KeAcquireSpinLock(&m_RingLock, &irql);
    m_ullLastCompletion = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_RingLock, irql);
    KeSetTimerEx(&m_Timer, due, kServicePeriodMs, &m_Dpc);
    return STATUS_SUCCESS;
}

NTSTATUS CPhysCapture::Stop() {
    KeCancelTimer(&m_Timer);
    // A service already queued finishes before the pipe and the ring change under it.
    KeFlushQueuedDpcs();
    phys_capture_detail::CaptureClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()) || !m_pHandle)
        return NT_SUCCESS(client.Status()) ? STATUS_SUCCESS : client.Status();
    NTSTATUS status = client->StopClient(m_pHandle, nullptr);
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
                m_ulPipeValue = Note->Format.MsPerTransfer & ~kStreamFormatSwitched;
                break;
            case kStreamNotifyCaptured: {
                if (!own->Started)
                    break;
                const ULONG length = Note->Data.Length;
                const auto* data = static_cast<const BYTE*>(Note->Data.Buffer);
                if (!data || length == 0 || length >= m_ulRingSize)
                    break;  // longer data are dropped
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

void CPhysCapture::DeliverSegment(BYTE* Segment, ULONG Length) {
    for (ICaptureSink* sink : m_pDestinations)
        if (sink)
            sink->Write(Segment, Length);
}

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
    const ULONGLONG elapsed = since / 1000 * m_DeviceFormat.Format.nAvgBytesPerSec / 10000;
    const ULONG played = elapsed < m_ulLastDelta ? ULONG(elapsed) : m_ulLastDelta;
    const ULONG held = align * ((m_ulLastDelta - played) / align) % m_ulRingSize;
    const ULONG end = (m_ulRingSize + m_ulPosition - held) % m_ulRingSize;
    if (m_pSelector) {
        ULONG input = m_ulCurrentInput;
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
    // The microphone effect nodes process the segments in place here once the filter has them;
    // without them the device data go to the streams as they came.
    if (end > start) {
        DeliverSegment(m_pRing + start, end - start);
    } else if (end < start) {
        DeliverSegment(m_pRing + start, m_ulRingSize - start);
        if (end)
            DeliverSegment(m_pRing, end);
    }
    KeReleaseSpinLock(&m_RingLock, irql);
}
