/*
 * Carries a wave stream through its states as a client of the engine's pipe. InitCommon has to
 * come first, since it sets up the engine, format and buffer that the rest relies on. SetState
 * then enters RUN through the derived EnterRun and leaves it through LeaveRun, and in between the
 * pipe calls back into Notification, which passes the call to the derived stream. The registration
 * and the saved position are written here under m_Lock, and GetPosition fills the time between
 * completions from the performance counter.
 */
#include "driver/miniport/streams/PipeWaveStream.h"

#include "driver/core/stream/CyclicControl.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

CPipeWaveStream::ClientRef::ClientRef(PSTREAMENGINE Engine) {
    // A null engine leaves m_Status at its initial STATUS_UNSUCCESSFUL, so callers test Status()
    // alone.
    if (Engine)
        m_Status = Engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
    // Success without a pointer is turned into a failure, so operator-> can be used whenever
    // Status() succeeds.
    if (NT_SUCCESS(m_Status) && !m_pClient)
        m_Status = STATUS_UNSUCCESSFUL;
}

CPipeWaveStream::ClientRef::~ClientRef() {
    if (m_pClient)
        m_pClient->Release();
}

CPipeWaveStream::CPipeWaveStream(PUNKNOWN OuterUnknown, ULONG BufferTag)
    : CWaveCyclicStream(OuterUnknown, BufferTag) {}

// Shutdown has to run earlier, from a derived destructor: it reaches the pure virtual
// StoppedLocked through SetState, and the derived part is gone by now.
CPipeWaveStream::~CPipeWaveStream() {
    FreeBuffer();
    if (m_pEngine) {
        m_pEngine->Release();
        m_pEngine = nullptr;
    }
}

NTSTATUS CPipeWaveStream::InitCommon(CKernelLibWaveCyclic* Miniport, ULONG Pin,
                                     PKSDATAFORMAT DataFormat) {
    if (!Miniport)
        return STATUS_INVALID_PARAMETER;
    // Set before the format check, because CheckFormat calls through m_pMiniport. Unlike the
    // engine, the miniport gets no reference here.
    m_pMiniport = Miniport;
    m_pEngine = Miniport->GetStreamEngine();
    if (!m_pEngine)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_pEngine->AddRef();
    m_ulPin = Pin;
    m_ulState = KSSTATE_STOP;
    m_ulInterval = kNotificationMs;
    m_ulPipeValue = kDefaultPipeValue;
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckFormat(DataFormat, &wave);
    if (NT_SUCCESS(status)) {
        CopyClientFormat(&m_Format, wave);
        status = AllocateBufferFor(m_Format);
    }
    // The pointer is cleared along with the reference, or the destructor would release the engine
    // a second time.
    if (!NT_SUCCESS(status)) {
        m_pEngine->Release();
        m_pEngine = nullptr;
    }
    return status;
}

void CPipeWaveStream::Shutdown() {
    // From RUN the steps are PAUSE, ACQUIRE and STOP. A failed SetState leaves m_ulState
    // unchanged, so the state is forced down to keep the loop from running forever.
    while (m_ulState != KSSTATE_STOP) {
        const ULONG next = m_ulState - 1;
        if (!NT_SUCCESS(SetState(KSSTATE(next))))
            m_ulState = next;
    }
    // A handle is still here if SetState could not get the client interface and so never reached
    // LeaveRun.
    if (m_pHandle) {
        ClientRef client(m_pEngine);
        if (NT_SUCCESS(client.Status()))
            DropRegistration(client);
    }
}

void CPipeWaveStream::BufferReplacedLocked() {
    m_ulSavedPosition = m_ulReadOffset = 0;
}

ULONGLONG CPipeWaveStream::Now() {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    const ULONGLONG f = frequency.QuadPart > 0 ? ULONGLONG(frequency.QuadPart) : 1;
    const ULONGLONG c = counter.QuadPart > 0 ? ULONGLONG(counter.QuadPart) : 0;
    // Whole seconds and the rest are scaled apart so that the full counter is never multiplied by
    // 100000, which could overflow. With f = 10000000 and c = 25000123 this gives 200000 + 50001 =
    // 250001.
    return c / f * 100000 + c % f * 100000 / f;
}

void CPipeWaveStream::SetUpOwnRate() {
    m_ulOwnBytesPerMs = m_Format.Format.nAvgBytesPerSec / 1000;
    m_ulOwnRemainder = m_Format.Format.nAvgBytesPerSec % 1000;
    m_ulOwnFraction = 0;
}

void CPipeWaveStream::SetUpPipeRate(const WAVEFORMATEXTENSIBLE& Pipe) {
    m_ulPipeBytesPerMs = Pipe.Format.nAvgBytesPerSec / 1000;
    m_ulPipeRemainder = Pipe.Format.nAvgBytesPerSec % 1000;
    m_ulPipeFraction = 0;
    m_lPipeCarry = 0;
}

// Bytes short of a whole millisecond wait in m_lPipeCarry for the next call. With a pipe of 192000
// bytes/s and a stream of 176400, 1920 bytes are 10 ms and give 176 * 10 + 400 * 10 / 1000 = 1764.
// The carry is signed because taking off the pipe's own remainder bytes can bring it below zero.
ULONG CPipeWaveStream::ConvertPipeBytes(ULONG Bytes) {
    if (m_ulPipeBytesPerMs == 0)
        return 0;
    const LONGLONG total = LONGLONG(m_lPipeCarry) + Bytes;
    const LONGLONG ms = total > 0 ? total / m_ulPipeBytesPerMs : 0;
    const ULONGLONG fraction = ULONGLONG(m_ulPipeRemainder) * ULONGLONG(ms) + m_ulPipeFraction;
    m_lPipeCarry = LONG(total - LONGLONG(m_ulPipeBytesPerMs) * ms - LONGLONG(fraction / 1000));
    m_ulPipeFraction = ULONG(fraction % 1000);
    return ULONG(ULONGLONG(m_ulOwnBytesPerMs) * ULONGLONG(ms) +
                 ULONGLONG(m_ulOwnRemainder) * ULONGLONG(ms) / 1000);
}

// Takes no lock itself, although the buffer is swapped under m_Lock. With a size of 9600, 1000
// bytes at offset 9000 are copied as 600 up to the end and 400 from the start. A length above the
// size copies nothing and leaves Destination untouched.
void CPipeWaveStream::CopyOut(ULONG Offset, BYTE* Destination, ULONG Length) const {
    const ULONG size = m_ulAllocatedSize;
    if (!m_pBuffer || !Destination || !size || Length > size)
        return;
    Offset %= size;
    const ULONG first = Length < size - Offset ? Length : size - Offset;
    RtlCopyMemory(Destination, m_pBuffer + Offset, first);
    if (Length > first)
        RtlCopyMemory(Destination + first, m_pBuffer, Length - first);
}

void CPipeWaveStream::CopyIn(ULONG Offset, const BYTE* Source, ULONG Length) {
    const ULONG size = m_ulAllocatedSize;
    if (!m_pBuffer || !Source || !size || Length > size)
        return;
    Offset %= size;
    const ULONG first = Length < size - Offset ? Length : size - Offset;
    RtlCopyMemory(m_pBuffer + Offset, Source, first);
    if (Length > first)
        RtlCopyMemory(m_pBuffer, Source + first, Length - first);
}

// The handle is taken out under the lock and unregistered after its release. A second call finds
// it null and does nothing.
void CPipeWaveStream::DropRegistration(const ClientRef& Client) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    PVOID handle = m_pHandle;
    m_pRecord = nullptr;
    m_pHandle = nullptr;
    KeReleaseSpinLock(&m_Lock, irql);
    if (handle)
        Client->UnregisterClient(handle);
}

NTSTATUS CPipeWaveStream::JoinPipe(ULONG Kind, ULONG PipeValue, ULONG ClientWord) {
    if (!m_pBuffer)
        return STATUS_UNSUCCESSFUL;
    ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    // Done before registering, so that the rate is ready for ConvertPipeBytes once notifications
    // can arrive.
    SetUpOwnRate();
    KeReleaseSpinLock(&m_Lock, irql);
    StreamClientRecord* record = nullptr;
    NTSTATUS status = client->RegisterClient(Kind, &m_Format, PipeValue, ClientWord,
                                             &CPipeWaveStream::Notification, this, &record);
    if (!NT_SUCCESS(status))
        return status;
    if (!record)
        return STATUS_UNSUCCESSFUL;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_pRecord = record;
    m_pHandle = record->RegistrationHandle;
    KeReleaseSpinLock(&m_Lock, irql);
    ULONG value = m_ulPipeValue;
    ULONG latency = 0;
    status = client->OpenClient(m_pHandle, &value, &latency);
    if (!NT_SUCCESS(status)) {
        DropRegistration(client);
        return status;
    }
    status = client->StartClient(m_pHandle, latency + 2, &value, nullptr);
    if (!NT_SUCCESS(status)) {
        // The client is already open at this point, so it is closed before it is unregistered.
        client->CloseClient(m_pHandle);
        DropRegistration(client);
        return status;
    }
    KeAcquireSpinLock(&m_Lock, &irql);
    // GetPosition measures from this time, so before the first completion it counts from the start
    // of the pipe.
    m_ullLastCompletion = Now();
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS CPipeWaveStream::LeaveRun(const ClientRef& Client) {
    // No handle means there is nothing to leave, which counts as success. Otherwise only the
    // result of UnregisterClient is reported.
    PVOID handle = m_pHandle;
    if (!handle)
        return STATUS_SUCCESS;
    Client->StopClient(handle, nullptr);
    Client->CloseClient(handle);
    // No notification may reach a record the pipe is about to free.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_pRecord = nullptr;
    m_pHandle = nullptr;
    KeReleaseSpinLock(&m_Lock, irql);
    return Client->UnregisterClient(handle);
}

void CPipeWaveStream::Notification(PVOID Context, PVOID Argument1, PVOID) {
    if (Context && Argument1)
        static_cast<CPipeWaveStream*>(Context)->OnNotification(
            static_cast<const StreamNotification*>(Argument1));
}

// Needs a nonzero allocated size, which GetPosition checks. With a size of 9600, position 480,
// 1920 bytes in flight, 962 elapsed and 4-byte frames, 958 bytes remain, cut to 956, and the
// result is 9124. Adding whole buffer sizes first keeps the unsigned subtraction from wrapping.
ULONG CPipeWaveStream::PositionBehindLocked(ULONG InFlight, ULONGLONG Elapsed) const {
    const ULONG played = Elapsed < InFlight ? ULONG(Elapsed) : InFlight;
    const ULONG align = m_Format.Format.nBlockAlign ? m_Format.Format.nBlockAlign : 1;
    const ULONGLONG behind = ULONGLONG(align) * ((InFlight - played) / align);
    const ULONGLONG size = m_ulAllocatedSize;
    return ULONG((size * (behind / size + 1) + m_ulPosition - behind) % size);
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

NTSTATUS CPipeWaveStream::SetFormat(PKSDATAFORMAT DataFormat) {
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckNewFormat(DataFormat, &wave);
    if (!NT_SUCCESS(status))
        return status;
    WAVEFORMATEXTENSIBLE format;
    CopyClientFormat(&format, wave);
    // The same rate, channels and sample size keep the present buffer and position.
    if (format.Format.nSamplesPerSec == m_Format.Format.nSamplesPerSec &&
        format.Format.nChannels == m_Format.Format.nChannels &&
        format.Format.wBitsPerSample == m_Format.Format.wBitsPerSample)
        return STATUS_SUCCESS;
    // The buffer comes before the format: if the allocation fails, the old buffer and the old
    // format both stay in place.
    status = AllocateBufferFor(format);
    if (!NT_SUCCESS(status))
        return status;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Format = format;
    KeReleaseSpinLock(&m_Lock, irql);
    FormatChanged();
    return STATUS_SUCCESS;
}

NTSTATUS CPipeWaveStream::SetState(KSSTATE State) {
    const ULONG next = ULONG(State);
    if (next > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    if (next == m_ulState)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    if (next == KSSTATE_RUN) {
        status = EnterRun();
    } else {
        // Leaving RUN, whatever the lower state, gives the pipe back first.
        const bool wasRunning = m_ulState == KSSTATE_RUN;
        if (wasRunning)
            status = LeaveRun(client);
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        if (wasRunning)
            LeftRunLocked();
        // PAUSE freezes the position for GetPosition to report, while ACQUIRE and STOP let the
        // derived stream reset its own.
        if (next == KSSTATE_PAUSE)
            m_ulSavedPosition = m_ulPosition;
        else
            StoppedLocked();
        KeReleaseSpinLock(&m_Lock, irql);
    }
    if (NT_SUCCESS(status))
        m_ulState = next;
    return status;
}

NTSTATUS CPipeWaveStream::GetPosition(PULONG Position) {
    if (!Position)
        return STATUS_INVALID_PARAMETER;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    if (m_ulState == KSSTATE_RUN && m_ulAllocatedSize) {
        const ULONGLONG now = Now();
        // Zero if the completion time is not in the past, since the unsigned difference would
        // wrap. 500 units are 5 ms, or 960 bytes at 192000 bytes/s.
        const ULONGLONG units = now > m_ullLastCompletion ? now - m_ullLastCompletion : 0;
        m_ulSavedPosition =
            InterpolatePositionLocked(units * m_Format.Format.nAvgBytesPerSec / 100000);
    }
    *Position = m_ulSavedPosition;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}
