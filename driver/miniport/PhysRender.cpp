/*
 * Feeds one wave client of the stream engine's OUT pipe from a ring buffer. Open allocates the
 * ring and registers the client, Reset starts the stream and a periodic timer, and Stop and Close
 * undo these in turn. On a timer tick the DPC notifies the port and has the filter host process a
 * block, while Process pulls audio from the attached graph into the ring at the write offset. Pipe
 * notifications copy data out at the fetch offset and advance the played offset. The spin lock
 * guards the offsets and the client record against those notifications, which ignore a null
 * record.
 */
#include "driver/miniport/PhysRender.h"

#include "driver/core/stream/StreamEngine.h"
#include "driver/miniport/FilterHost.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace phys_render_detail {

// Releases the queried client interface on every way out.
class ClientRef {
public:
    // A null engine leaves the initial failure status in place, and a query that succeeds without
    // a pointer is turned into a failure. Callers can therefore use operator-> whenever Status()
    // reports success, with no null check of their own.
    explicit ClientRef(PSTREAMENGINE engine) {
        if (engine)
            m_Status =
                engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
        if (NT_SUCCESS(m_Status) && !m_pClient)
            m_Status = STATUS_UNSUCCESSFUL;
    }
    ~ClientRef() {
        if (m_pClient)
            m_pClient->Release();
    }
    // A copy would release the same reference twice.
    ClientRef(const ClientRef&) = delete;
    ClientRef& operator=(const ClientRef&) = delete;
    NTSTATUS Status() const { return m_Status; }
    PSTREAMCLIENT operator->() const { return m_pClient; }

private:
    PSTREAMCLIENT m_pClient = nullptr;
    NTSTATUS m_Status = STATUS_UNSUCCESSFUL;
};

}  // namespace phys_render_detail

// *Out is cleared before the allocation, so a failed call leaves the caller with null and not a
// stale pointer.
NTSTATUS CPhysRender::Create(CKernelLibWaveCyclic* Miniport, PUSBAUDIOADAPTER Adapter,
                             PSTREAMENGINE Engine, CPhysRender** Out) {
    if (!Out)
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    auto* object = new (NonPagedPool, kTag) CPhysRender(Miniport, Adapter, Engine);
    if (!object)
        return STATUS_INSUFFICIENT_RESOURCES;
    *Out = object;
    return STATUS_SUCCESS;
}

// The timer and DPC are only prepared here and nothing is queued until StartStreaming. They must
// be initialised even for an object that is never opened, because the destructor cancels the timer
// unconditionally.
CPhysRender::CPhysRender(CKernelLibWaveCyclic* Miniport, PUSBAUDIOADAPTER Adapter,
                         PSTREAMENGINE Engine)
    : CUnknown(nullptr), m_pMiniport(Miniport), m_pAdapter(Adapter), m_pEngine(Engine) {
    if (m_pAdapter)
        m_pAdapter->AddRef();
    if (m_pEngine)
        m_pEngine->AddRef();
    KeInitializeSpinLock(&m_Lock);
    KeInitializeTimerEx(&m_Timer, NotificationTimer);
    KeInitializeDpc(&m_Dpc, &CPhysRender::TimerDpc, this);
}

// The order matters: the client is unregistered while the engine reference is still held, since
// ClientRef queries the engine. The buffers go last, after the registration that lets
// notifications reach them.
CPhysRender::~CPhysRender() {
    // No DPC may run on a freed object or ring.
    CancelTimer();
    if (m_pHandle) {
        phys_render_detail::ClientRef client(m_pEngine);
        if (NT_SUCCESS(client.Status())) {
            if (m_bStarted && !m_bSuspended) {
                client->StopClient(m_pHandle, nullptr);
                client->CloseClient(m_pHandle);
            }
            client->UnregisterClient(m_pHandle);
        }
        m_pHandle = nullptr;
        m_pRecord = nullptr;
    }
    if (m_pEngine)
        m_pEngine->Release();
    if (m_pAdapter)
        m_pAdapter->Release();
    FreeBuffers();
}

// The cast to IPhysRender settles which of the several IUnknown bases is handed out for
// IID_IUnknown. IRenderTarget is a separate base with its own pointer value, so the two casts are
// not interchangeable. An unknown interface yields null and adds no reference.
NTSTATUS CPhysRender::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IPhysRender) ||
        IsEqualGUID(Interface, IID_IPhysRenderAlias1) ||
        IsEqualGUID(Interface, IID_IPhysRenderAlias2)) {
        *Object = static_cast<IPhysRender*>(this);
    } else if (IsEqualGUID(Interface, IID_IRenderTarget)) {
        *Object = static_cast<IRenderTarget*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// The division is in whole numbers, so 44100 and 48000 Hz both give a factor of 4 and 2048 frames.
// With 4-byte frames that is a ring of 8192 bytes. The result is always a whole number of frames,
// and it is 0 when nBlockAlign is 0, which Open rejects.
ULONG CPhysRender::RingSizeOf(const WAVEFORMATEX& Format) {
    const ULONG frames =
        Format.nSamplesPerSec > 11025 ? 512 * (Format.nSamplesPerSec / 11025) : 512;
    return ULONG(Format.nBlockAlign) * frames;
}

// Accepts either buffer being null and clears the pointers, so it can follow a partial allocation
// in Open and can run again in the destructor after Close.
void CPhysRender::FreeBuffers() {
    if (m_pRing) {
        ExFreePoolWithTag(m_pRing, kBufferTag);
        m_pRing = nullptr;
    }
    if (m_pScratch) {
        ExFreePoolWithTag(m_pScratch, kBufferTag);
        m_pScratch = nullptr;
    }
}

// Registers m_Format, so Open must fill that in first. The record and handle are published
// together under the lock once the call has returned; a notification that comes earlier finds no
// record and is dropped.
NTSTATUS CPhysRender::Register(ULONG Period) {
    phys_render_detail::ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    StreamClientRecord* record = nullptr;
    NTSTATUS status = client->RegisterClient(kStreamClientWave, &m_Format, Period, kTransfersWord,
                                             &CPhysRender::Notification, this, &record);
    if (!NT_SUCCESS(status))
        return status;
    if (!record)
        return STATUS_UNSUCCESSFUL;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_pRecord = record;
    m_pHandle = record->RegistrationHandle;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

// The record is cleared before the engine is told, so a notification arriving during
// UnregisterClient returns without touching the offsets. The ring is kept, which lets PowerChange
// register again without a new Open.
void CPhysRender::Unregister() {
    PVOID handle = m_pHandle;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_pRecord = nullptr;
    m_pHandle = nullptr;
    KeReleaseSpinLock(&m_Lock, irql);
    if (!handle)
        return;
    phys_render_detail::ClientRef client(m_pEngine);
    if (NT_SUCCESS(client.Status()))
        client->UnregisterClient(handle);
}

// Needs a closed object: an existing handle or ring makes it fail, so Close must come between two
// Opens. Success leaves the client registered but not streaming; Reset starts it.
NTSTATUS CPhysRender::Open(const WAVEFORMATEX* Format) {
    if (!Format || !m_pEngine)
        return STATUS_INVALID_PARAMETER;
    if (m_pHandle || m_pRing)
        return STATUS_INVALID_DEVICE_STATE;
    WAVEFORMATEXTENSIBLE format = {};
    // The copy is limited to the 22 bytes by which WAVEFORMATEXTENSIBLE exceeds WAVEFORMATEX, so a
    // larger cbSize cannot overrun the local structure. With a smaller cbSize the remaining fields
    // stay zero.
    const ULONG extra = Format->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)
                            ? Format->cbSize
                            : ULONG(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
    RtlCopyMemory(&format, Format, sizeof(WAVEFORMATEX) + extra);
    NTSTATUS status = m_pEngine->MatchFormat(&format);
    if (!NT_SUCCESS(status))
        return status;
    {
        // Checks that the client interface can be had before anything is allocated, so this
        // failure needs no cleanup.
        phys_render_detail::ClientRef client(m_pEngine);
        if (!NT_SUCCESS(client.Status()))
            return client.Status();
    }
    const ULONG ring = RingSizeOf(format.Format);
    if (ring == 0)
        return STATUS_INVALID_PARAMETER;
    m_pRing = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, ring, kBufferTag));
    // The scratch buffer is as large as the ring because Process offers the graph the full ring
    // size as its capacity.
    m_pScratch = static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPool, ring, kBufferTag));
    if (!m_pRing || !m_pScratch) {
        FreeBuffers();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(m_pRing, ring);
    RtlZeroMemory(m_pScratch, ring);
    m_Format = format;
    m_ulRingSize = ring;
    m_ulWriteOffset = m_ulFetchOffset = m_ulPlayedOffset = 0;
    m_lPeriodValue = kPeriodMs;
    // The rate is split into whole bytes per millisecond and a remainder in thousandths: 176400
    // bytes/s gives 176 and 400. OnNotification uses the pair to convert elapsed milliseconds into
    // bytes of this format.
    m_ulOwnBytesPerMs = format.Format.nAvgBytesPerSec / 1000;
    m_ulOwnRemainder = format.Format.nAvgBytesPerSec % 1000;
    status = Register(kPeriodMs);
    // Undoing the allocation here lets a later Open pass the check for an existing ring.
    if (!NT_SUCCESS(status)) {
        FreeBuffers();
        m_ulRingSize = 0;
    }
    return status;
}

NTSTATUS CPhysRender::Close() {
    // The timer goes first: its DPC must not outlive the buffers.
    CancelTimer();
    NTSTATUS status = STATUS_SUCCESS;
    PVOID handle = m_pHandle;
    KIRQL irql;
    // Detaching the record under the lock comes before the client is stopped and the ring freed.
    // From here on a notification finds no record and leaves the ring alone.
    KeAcquireSpinLock(&m_Lock, &irql);
    m_pRecord = nullptr;
    m_pHandle = nullptr;
    KeReleaseSpinLock(&m_Lock, irql);
    phys_render_detail::ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        status = client.Status();
    else if (handle) {
        // A suspended stream was already stopped and closed by PowerChange, so it is not stopped a
        // second time.
        if (m_bStarted && !m_bSuspended) {
            client->StopClient(handle, nullptr);
            client->CloseClient(handle);
        }
        status = client->UnregisterClient(handle);
    }
    m_bStarted = 0;
    m_bSuspended = 0;
    FreeBuffers();
    m_ulRingSize = 0;
    return status;
}

// Holds one graph at a time: linking a second fails until the first is unlinked with null, and
// unlinking with nothing linked fails too. The graph is not referenced, so it must be unlinked
// before it goes away.
NTSTATUS CPhysRender::Attach(REFIID Interface, IDspGraph* Graph) {
    if (!IsEqualGUID(Interface, IID_IDspGraph))
        return STATUS_UNSUCCESSFUL;
    if (Graph) {
        if (m_pGraph)
            return STATUS_UNSUCCESSFUL;
        m_pGraph = Graph;
        Graph->Connect(static_cast<IRenderTarget*>(this));
        return STATUS_SUCCESS;
    }
    if (!m_pGraph)
        return STATUS_UNSUCCESSFUL;
    IDspGraph* graph = m_pGraph;
    m_pGraph = nullptr;
    graph->Connect(nullptr);
    return STATUS_SUCCESS;
}

// KeFlushQueuedDpcs needs PASSIVE_LEVEL, so every path that comes through here (Stop, Close,
// power-down, the destructor) must run at that level and without holding m_Lock.
void CPhysRender::CancelTimer() {
    KeCancelTimer(&m_Timer);
    // A DPC already queued or running finishes before anything it reads goes; it only
    // try-locks the miniport's first lock, so waiting here cannot deadlock a holder of it.
    KeFlushQueuedDpcs();
    m_bTimerArmed = 0;
}

NTSTATUS CPhysRender::StartStreaming() {
    phys_render_detail::ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    if (!m_pHandle || !m_pRing)
        return STATUS_UNSUCCESSFUL;
    KIRQL irql;
    // Silence replaces whatever an earlier run left in the ring, so old audio is not played before
    // the first Process. The fetch and played offsets are not touched here; a switched-format
    // notification for this client resets them.
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ulWriteOffset = 0;
    RtlZeroMemory(m_pRing, m_ulRingSize);
    KeReleaseSpinLock(&m_Lock, irql);
    ULONG period = ULONG(m_lPeriodValue);
    ULONG latency = 0;
    // Both calls receive the period by pointer and may change it. The resulting value is kept
    // because PlayPositionLocked limits its estimate by it and PowerChange registers with it.
    NTSTATUS status = client->OpenClient(m_pHandle, &period, &latency);
    if (NT_SUCCESS(status)) {
        m_lPeriodValue = LONG(period);
        status = client->StartClient(m_pHandle, latency + 2, &period, nullptr);
        if (NT_SUCCESS(status))
            m_lPeriodValue = LONG(period);
        else
            client->CloseClient(m_pHandle);
    }
    // A failed start also gives up the registration. PowerChange can then register afresh on its
    // next attempt, whereas after a failed Reset the object has to be closed and opened again.
    if (!NT_SUCCESS(status)) {
        PVOID handle = m_pHandle;
        KeAcquireSpinLock(&m_Lock, &irql);
        m_pRecord = nullptr;
        m_pHandle = nullptr;
        KeReleaseSpinLock(&m_Lock, irql);
        client->UnregisterClient(handle);
        return status;
    }
    // Armed only once the client streams: at once, then every 2 ms.
    LARGE_INTEGER due;
    due.QuadPart = -1;
    m_bTimerArmed = 1;
    KeSetTimerEx(&m_Timer, due, kTimerPeriodMs, &m_Dpc);
    return status;
}

// The timer is cancelled before any check, so it stops even when the client interface cannot be
// had. CloseClient runs even if StopClient failed, and the first error is the one returned. The
// registration stays, so a later Reset can start the stream again.
NTSTATUS CPhysRender::StopStreaming() {
    phys_render_detail::ClientRef client(m_pEngine);
    CancelTimer();
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    if (!m_pHandle)
        return STATUS_SUCCESS;
    NTSTATUS status = client->StopClient(m_pHandle, nullptr);
    const NTSTATUS closed = client->CloseClient(m_pHandle);
    if (NT_SUCCESS(status))
        status = closed;
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

// The completion time is set to now so that the position estimate does not count time from before
// the start. The timer is already running at this point, but TimerWork processes no block until
// m_bStarted is set.
HRESULT CPhysRender::Reset() {
    if (m_bStarted)
        return STATUS_SUCCESS;
    const NTSTATUS status = StartStreaming();
    if (NT_SUCCESS(status)) {
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        m_ullLastCompletion = KeQueryInterruptTime();
        KeReleaseSpinLock(&m_Lock, irql);
        m_bStarted = 1;
    }
    return status;
}

HRESULT CPhysRender::Stop() {
    if (m_pHandle && m_bStarted) {
        StopStreaming();
        m_bStarted = 0;
    } else {
        // Not streaming (never started, or suspended by a power change): the timer still goes,
        // and a later return to D0 does not restart what was stopped.
        CancelTimer();
        m_bStarted = 0;
        m_bSuspended = 0;
    }
    return STATUS_SUCCESS;
}

// m_bStarted stays set during a suspension and records that the stream should come back, while
// m_bSuspended says that it has no running client. Leaving D0 drops the registration too, so the
// return has to register before it starts. Repeated notices of the same state do nothing.
NTSTATUS CPhysRender::PowerChange(ULONG Kind, ULONG State) {
    if (Kind != 1)
        return STATUS_SUCCESS;
    if (State != PowerDeviceD0) {
        if (m_bStarted && !m_bSuspended) {
            StopStreaming();
            Unregister();
            m_bSuspended = 1;
        }
        return STATUS_SUCCESS;
    }
    if (!m_bStarted || !m_bSuspended)
        return STATUS_SUCCESS;
    NTSTATUS status = Register(ULONG(m_lPeriodValue));
    if (!NT_SUCCESS(status)) {
        // Stays suspended without a client; the next return to D0 tries again.
        DbgPrint("CPhysRender: RegisterClient failed on the return to D0 (0x%08X)\n",
                 unsigned(status));
        return status;
    }
    status = StartStreaming();
    if (!NT_SUCCESS(status)) {
        DbgPrint("CPhysRender: streaming did not restart on the return to D0 (0x%08X)\n",
                 unsigned(status));
        return status;
    }
    // Without a fresh time the first estimate would count the whole suspension as played, up to
    // the cap.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ullLastCompletion = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_Lock, irql);
    m_bSuspended = 0;
    return STATUS_SUCCESS;
}

// Needs m_Lock, Offset below the ring size and Length no greater than it. With a ring of 8192, an
// offset of 8000 and a length of 400, 192 bytes go to the end and the other 208 to the start.
void CPhysRender::CopyIntoRing(ULONG Offset, const BYTE* Source, ULONG Length) {
    const ULONG first = Length < m_ulRingSize - Offset ? Length : m_ulRingSize - Offset;
    RtlCopyMemory(m_pRing + Offset, Source, first);
    if (Length > first)
        RtlCopyMemory(m_pRing, Source + first, Length - first);
}

void CPhysRender::CopyOutOfRing(ULONG Offset, BYTE* Destination, ULONG Length) const {
    const ULONG first = Length < m_ulRingSize - Offset ? Length : m_ulRingSize - Offset;
    RtlCopyMemory(Destination, m_pRing + Offset, first);
    if (Length > first)
        RtlCopyMemory(Destination + first, m_pRing, Length - first);
}

// The graph renders into the scratch buffer without the lock, so pipe notifications are held up
// only for the copy. The write offset is not compared with the play position here; HasRoom is the
// test for that.
HRESULT CPhysRender::Process() {
    if (!m_pRing || !m_pGraph || !m_pScratch)
        return STATUS_UNSUCCESSFUL;
    ULONG produced = 0;
    m_pGraph->Render(m_pScratch, m_ulRingSize, &produced);
    // A pull that produced nothing leaves the ring alone: the scratch holds no new audio.
    if (produced == 0 || produced > m_ulRingSize)
        return STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    CopyIntoRing(m_ulWriteOffset, m_pScratch, produced);
    m_ulWriteOffset = (m_ulWriteOffset + produced) % m_ulRingSize;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

// Interrupt time counts in 100 ns units, so dividing by 1000 gives tenths of a millisecond. At
// 192000 bytes/s, 2 ms is 20000 units, then 20 tenths, then 384 bytes. A Now that is not later
// than the last completion gives 0 instead of wrapping round.
ULONGLONG CPhysRender::ElapsedBytesLocked(ULONGLONG Now) const {
    const ULONGLONG units = Now > m_ullLastCompletion ? (Now - m_ullLastCompletion) / 1000 : 0;
    return units * m_Format.Format.nAvgBytesPerSec / 10000;
}

// Adds the estimated bytes to the last reported offset, rounds down to a whole frame and wraps at
// the ring's end.
ULONG CPhysRender::PlayPositionLocked(ULONGLONG Now) const {
    const ULONG align = m_Format.Format.nBlockAlign;
    if (!align || !m_ulRingSize)
        return 0;
    ULONGLONG elapsed = ElapsedBytesLocked(Now);
    // The estimate may run at most one millisecond short of the period, so it stands still if
    // completions stop coming. A period of 5 at 192000 bytes/s allows 4 ms, or 768 bytes. The
    // signed type keeps a period of 0 from becoming a huge cap; 0 and 1 both give a cap of 0.
    const LONGLONG periods = LONGLONG(m_lPeriodValue) - 1;
    const ULONGLONG cap =
        periods > 0 ? ULONGLONG(periods) * m_Format.Format.nAvgBytesPerSec / 1000 : 0;
    if (elapsed > cap)
        elapsed = cap;
    return ULONG((align * ((m_ulPlayedOffset + elapsed) / align)) % m_ulRingSize);
}

// Returns 1 or 0, not a status code, and 0 also when there is no client. Free space runs from the
// write offset forward to the play position: with a ring of 8192, write at 8000 and play at 1000
// it is 1192 bytes. Equal offsets count as no free space.
HRESULT CPhysRender::HasRoom(ULONG Frames) {
    if (!m_pHandle || !m_ulRingSize)
        return 0;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    const ULONG play = PlayPositionLocked(KeQueryInterruptTime());
    const ULONG free =
        play >= m_ulWriteOffset ? play - m_ulWriteOffset : m_ulRingSize - m_ulWriteOffset + play;
    const ULONGLONG needed = ULONGLONG(Frames) * m_Format.Format.nBlockAlign;
    KeReleaseSpinLock(&m_Lock, irql);
    return free >= needed ? 1 : 0;
}

// Adding the ring size before subtracting keeps the unsigned value from going below zero. With a
// ring of 8192, write at 1000 and play at 8000, 1192 bytes are queued, which is 298 frames of 4
// bytes.
NTSTATUS CPhysRender::GetQueuedFrames(PULONG Frames) {
    if (!Frames)
        return STATUS_INVALID_PARAMETER;
    *Frames = 0;
    if (!m_pHandle || !m_ulRingSize || !m_Format.Format.nBlockAlign)
        return STATUS_UNSUCCESSFUL;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    const ULONG play = PlayPositionLocked(KeQueryInterruptTime());
    *Frames =
        ((m_ulWriteOffset + m_ulRingSize - play) % m_ulRingSize) / m_Format.Format.nBlockAlign;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

// *Frames is zeroed before the state checks, so a failure reads as 0 frames.
ULONG CPhysRender::QueuedFrames() {
    ULONG frames = 0;
    GetQueuedFrames(&frames);
    return frames;
}

// Places the write offset the given number of frames ahead of the estimated play position. With
// played at 8000, 384 bytes elapsed, 4-byte frames and 480 frames asked for, the sum is 8000 + 4 *
// (480 + 96) = 10304, which wraps to 2112 in a ring of 8192. The elapsed time is not capped here,
// unlike in PlayPositionLocked.
HRESULT CPhysRender::SetWritePosition(ULONG Frames) {
    if (!m_pHandle || !m_ulRingSize || !m_Format.Format.nBlockAlign)
        return STATUS_UNSUCCESSFUL;
    const ULONG align = m_Format.Format.nBlockAlign;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    const ULONGLONG elapsed = ElapsedBytesLocked(KeQueryInterruptTime());
    m_ulWriteOffset =
        ULONG((m_ulPlayedOffset + ULONGLONG(align) * (Frames + elapsed / align)) % m_ulRingSize);
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

void CPhysRender::SetOffsetsForTest(ULONG Write, ULONG Fetch, ULONG Played) {
    m_ulWriteOffset = Write;
    m_ulFetchOffset = Fetch;
    m_ulPlayedOffset = Played;
}

void CPhysRender::Notification(PVOID Context, PVOID Argument1, PVOID) {
    if (Context && Argument1)
        static_cast<CPhysRender*>(Context)->OnNotification(
            static_cast<const StreamNotification*>(Argument1));
}

// Note->Client is the client the pipe is reporting for, which need not be this one; its format may
// have another byte rate. Offsets in this ring must then be worked out from the active client's
// byte counts.
void CPhysRender::OnNotification(const StreamNotification* Note) {
    // Completions of cancelled transfers arrive after the owner stopped: without a client
    // record in the notification there is nothing to count against.
    if (!Note || !Note->Client)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    StreamClientRecord* own = m_pRecord;
    if (!own || !m_ulRingSize) {
        KeReleaseSpinLock(&m_Lock, irql);
        return;
    }
    const ULONG ownRate = m_Format.Format.nAvgBytesPerSec;
    const ULONG activeRate = Note->Client->Format.Format.nAvgBytesPerSec;
    switch (Note->Code) {
        case kStreamNotifyPosition: {
            if (!own->Started)
                break;
            const ULONG n = Note->Position.Bytes;
            // At equal rates the byte count applies to this ring unchanged.
            if (activeRate == ownRate) {
                m_ulPlayedOffset = ULONG((ULONGLONG(m_ulPlayedOffset) + n) % m_ulRingSize);
            } else {
                // Through whole milliseconds of the active client's format; a rate below
                // 1000 bytes/s has none, so nothing moves.
                const ULONG perMs = activeRate / 1000;
                if (perMs == 0)
                    break;
                // Turns the active client's bytes into whole milliseconds and carries the rest
                // over. At 176400 bytes/s, 882 bytes give e = 5 (5 * 176 = 880), and the remainder
                // of 400 adds 2000 thousandths, or 2 bytes, so the carry is 0. A 192000 bytes/s
                // ring then advances 960 bytes. With 880 bytes the carry would be -2, which is why
                // it is signed and t is tested for being positive.
                const LONGLONG t = LONGLONG(m_lCarry) + n;
                const LONGLONG e = t > 0 ? t / perMs : 0;
                const ULONGLONG f = ULONGLONG(activeRate % 1000) * ULONGLONG(e) + m_ulThousandths;
                m_lCarry = LONG(t - LONGLONG(perMs) * e - LONGLONG(f / 1000));
                m_ulThousandths = ULONG(f % 1000);
                const ULONGLONG advance = ULONGLONG(m_ulOwnBytesPerMs) * ULONGLONG(e) +
                                          ULONGLONG(m_ulOwnRemainder) * ULONGLONG(e) / 1000;
                m_ulPlayedOffset = ULONG((m_ulPlayedOffset + advance) % m_ulRingSize);
            }
            m_ullLastCompletion = KeQueryInterruptTime();
            break;
        }
        case kStreamNotifyFormat: {
            // The word holds the period together with a flag bit. The flag is masked off before
            // the value is stored, as it would otherwise inflate the cap in PlayPositionLocked.
            const ULONG w = Note->Format.MsPerTransfer;
            if (Note->Client == own && (w & kStreamFormatSwitched)) {
                m_ulPlayedOffset = 0;
                m_ulFetchOffset = 0;
            }
            m_ulOwnBytesPerMs = ownRate / 1000;
            m_ulOwnRemainder = ownRate % 1000;
            // A carry measured in an earlier client's rate means nothing in the new one, so the
            // conversion starts from zero.
            if (activeRate != ownRate) {
                m_ulActiveBytesPerMs = activeRate / 1000;
                m_ulActiveRemainder = activeRate % 1000;
                m_lCarry = 0;
                m_ulThousandths = 0;
            }
            m_lPeriodValue = LONG(w & ~kStreamFormatSwitched);
            break;
        }
        case kStreamNotifyRenderRequest: {
            if (!own->Started)
                break;
            const ULONG length = Note->Data.Length;
            if (activeRate != ownRate || length >= m_ulRingSize)
                break;
            // Data are copied only when the request is for this client, but the fetch offset
            // advances for any active client with the same byte rate. That keeps this ring in step
            // while another client supplies the pipe.
            if (Note->Client == own && Note->Data.Buffer)
                CopyOutOfRing(m_ulFetchOffset, static_cast<BYTE*>(Note->Data.Buffer), length);
            m_ulFetchOffset = (m_ulFetchOffset + length) % m_ulRingSize;
            break;
        }
        default:
            break;
    }
    KeReleaseSpinLock(&m_Lock, irql);
}

void CPhysRender::TimerDpc(PKDPC, PVOID Context, PVOID, PVOID) {
    if (Context)
        static_cast<CPhysRender*>(Context)->TimerWork();
}

// Runs at DISPATCH_LEVEL when called from the DPC, so nothing on this path may wait. The port is
// notified before the host processes its block. The host is queried on each tick and released
// again, so no reference to it outlasts the call.
void CPhysRender::TimerWork() {
    ++m_ulTimerRuns;
    if (!m_pMiniport || !m_pMiniport->IsStreamManagerOpen())
        return;
    PPORTWAVECYCLIC port = m_pMiniport->GetPort();
    if (port)
        port->Notify(m_pMiniport->GetServiceGroup(0));
    IFilterHost* host = nullptr;
    if (NT_SUCCESS(m_pMiniport->QueryInterface(IID_IFilterHost, reinterpret_cast<void**>(&host))) &&
        host) {
        if (m_bStarted)
            host->ProcessBlock();
        host->Release();
    }
}
