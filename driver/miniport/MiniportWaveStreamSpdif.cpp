/*
 * Plays a cyclic buffer through a client registered with the stream engine. EnterRun registers,
 * opens and starts that client; from then on OnNotification copies out the data the pipe asks for
 * and advances the position, and GetPosition estimates the point between two notifications from
 * the time passed. Leaving RUN gives the client back. m_Lock guards the positions, rates and
 * registration shared by these paths, and is a spin lock, so it is released before calls to the
 * client or the port.
 */
#include "driver/miniport/MiniportWaveStreamSpdif.h"

#include "driver/miniport/KernelLibWaveCyclic.h"

CMiniportWaveStreamSpdif::CMiniportWaveStreamSpdif(PUNKNOWN OuterUnknown)
    : CPipeWaveStream(OuterUnknown, kBufferTag) {}

CMiniportWaveStreamSpdif::~CMiniportWaveStreamSpdif() {
    // One state at a time down to STOP; a step that fails does not hold up the rest.
    while (m_ulState != KSSTATE_STOP) {
        const ULONG next = m_ulState - 1;
        // The state is lowered even when SetState fails, or the loop would not end. From RUN the
        // steps are 3, 2, 1, 0.
        if (!NT_SUCCESS(SetState(KSSTATE(next))))
            m_ulState = next;
    }
    // A handle still present here means the registration outlived the state changes, so it is
    // dropped before the buffer is freed.
    if (m_pHandle) {
        ClientRef client(m_pEngine);
        if (NT_SUCCESS(client.Status()))
            DropRegistration(client);
    }
    FreeBuffer();
    if (m_pMiniport && m_bPresent) {
        m_pMiniport->StreamDestroyed();
        m_pMiniport->SetSpdifStreamPresent(false);
    }
}

NTSTATUS CMiniportWaveStreamSpdif::Init(CKernelLibWaveCyclic* Miniport, ULONG Pin,
                                        PKSDATAFORMAT DataFormat) {
    const NTSTATUS status = InitCommon(Miniport, Pin, DataFormat);
    if (!NT_SUCCESS(status))
        return status;
    Miniport->StreamCreated();
    // Set only after the common set-up succeeded, so the destructor reports the stream gone only
    // if it was reported present.
    m_bPresent = true;
    Miniport->SetSpdifStreamPresent(true);
    return STATUS_SUCCESS;
}

// Entering RUN starts the client; the other targets only adjust positions, after leaving RUN if
// need be. The new state is recorded only on success, so a failed start leaves the old one.
NTSTATUS CMiniportWaveStreamSpdif::SetState(KSSTATE State) {
    const ULONG next = ULONG(State);
    if (next > KSSTATE_RUN)
        return STATUS_INVALID_PARAMETER;
    ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    if (next == m_ulState)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    if (next == KSSTATE_RUN) {
        status = EnterRun();
    } else {
        // Leaving RUN, whatever the lower state, gives the pipe back first.
        if (m_ulState == KSSTATE_RUN) {
            status = LeaveRun(client);
            KeAcquireSpinLock(&m_Lock, &irql);
            m_ulPosition = 0;
            KeReleaseSpinLock(&m_Lock, irql);
        }
        KeAcquireSpinLock(&m_Lock, &irql);
        if (next == KSSTATE_PAUSE) {
            m_ulSavedPosition = m_ulPosition;
        } else {
            // STOP and ACQUIRE also clear the read offset, so the next run reads from the start of
            // the buffer. PAUSE leaves the read offset alone.
            m_ulPosition = m_ulBytesSinceNotification = m_ulLastDelta = 0;
            m_ulSavedPosition = m_ulReadOffset = 0;
        }
        KeReleaseSpinLock(&m_Lock, irql);
    }
    if (NT_SUCCESS(status))
        m_ulState = next;
    return status;
}

// Failures are undone in reverse order: a failed open drops the registration, a failed start
// closes the client first. A missing buffer is refused before anything is registered.
NTSTATUS CMiniportWaveStreamSpdif::EnterRun() {
    if (!m_pBuffer)
        return STATUS_UNSUCCESSFUL;
    ClientRef client(m_pEngine);
    if (!NT_SUCCESS(client.Status()))
        return client.Status();
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    SetUpOwnRate();
    KeReleaseSpinLock(&m_Lock, irql);
    StreamClientRecord* record = nullptr;
    // The context is cast to CPipeWaveStream because the callback belongs to that class, and a
    // base pointer can differ from the derived one.
    NTSTATUS status = client->RegisterClient(kStreamClientSpdif, &m_Format, m_ulPipeValue,
                                             kClientWord, &CPipeWaveStream::Notification,
                                             static_cast<CPipeWaveStream*>(this), &record);
    if (!NT_SUCCESS(status))
        return status;
    if (!record)
        return STATUS_UNSUCCESSFUL;
    // OnNotification reads both members under this lock and ignores notifications until the record
    // is set.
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
        client->CloseClient(m_pHandle);
        DropRegistration(client);
        return status;
    }
    KeAcquireSpinLock(&m_Lock, &irql);
    // Gives GetPosition a starting time, so that before the first notification it does not measure
    // from an earlier run.
    m_ullLastCompletion = Now();
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

// While running, the result trails m_ulPosition by the part of the last delta not yet played;
// otherwise the saved position is returned.
NTSTATUS CMiniportWaveStreamSpdif::GetPosition(PULONG Position) {
    if (!Position)
        return STATUS_INVALID_PARAMETER;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    if (m_ulState == KSSTATE_RUN && m_ulAllocatedSize) {
        const ULONGLONG now = Now();
        const ULONGLONG units = now > m_ullLastCompletion ? now - m_ullLastCompletion : 0;
        // The clock counts 100000 units per second. At 192000 bytes per second, 500 units are 960
        // bytes. The next line caps this at the last delta, so a late notification cannot push the
        // result past m_ulPosition.
        const ULONGLONG elapsed = units * m_Format.Format.nAvgBytesPerSec / 100000;
        const ULONG played = elapsed < m_ulLastDelta ? ULONG(elapsed) : m_ulLastDelta;
        const ULONG align = m_Format.Format.nBlockAlign ? m_Format.Format.nBlockAlign : 1;
        const ULONGLONG behind = ULONGLONG(align) * ((m_ulLastDelta - played) / align);
        const ULONGLONG size = m_ulAllocatedSize;
        // Whole buffer lengths are added first so the unsigned subtraction cannot go below zero.
        // With 9600 bytes, position 0 and 960 behind, the result is 8640.
        m_ulSavedPosition = ULONG((size * (behind / size + 1) + m_ulPosition - behind) % size);
    }
    *Position = m_ulSavedPosition;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
}

void CMiniportWaveStreamSpdif::OnNotification(const StreamNotification* Note) {
    // The pipe names no record while it has no started owner, and completions of cancelled
    // transfers arrive after the owner stopped: such notifications carry nothing to use.
    if (!Note || !Note->Client)
        return;
    bool notify = false;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    StreamClientRecord* own = m_pRecord;
    const ULONG size = m_ulAllocatedSize;
    if (!own || !size || !m_pBuffer) {
        KeReleaseSpinLock(&m_Lock, irql);
        return;
    }
    const ULONG ownRate = m_Format.Format.nAvgBytesPerSec;
    const ULONG pipeRate = Note->Client->Format.Format.nAvgBytesPerSec;
    switch (Note->Code) {
        case kStreamNotifyPosition: {
            if (!own->Started)
                break;
            const ULONG n = Note->Position.Bytes;
            ULONG delta = n;
            // Pipe bytes at another rate are converted first, because the positions count bytes of
            // the stream's own format.
            if (pipeRate != ownRate)
                delta = ConvertPipeBytes(n);
            m_ulPosition = ULONG((ULONGLONG(m_ulPosition) + delta) % size);
            m_ulLastDelta = delta;
            m_ullLastCompletion = Now();
            m_ulBytesSinceNotification += delta;
            if (m_ulState == KSSTATE_RUN) {
                // The bytes of one interval: 10 ms at 192000 bytes per second is 1920. It only
                // trims the counter; the port is notified on each position report in RUN. A zero
                // period is skipped to avoid dividing by zero.
                const ULONG period = ULONG(ULONGLONG(m_ulInterval) * ownRate / 1000);
                if (period)
                    m_ulBytesSinceNotification %= period;
                notify = true;
            }
            break;
        }
        case kStreamNotifyFormat: {
            const ULONG value = Note->Format.MsPerTransfer;
            // Positions restart only when the switch concerns this stream's own client; for
            // another client only the rates and the pipe value are refreshed.
            if (Note->Client == own && (value & kStreamFormatSwitched)) {
                m_ulPosition = m_ulSavedPosition = m_ulReadOffset = 0;
                m_ulLastDelta = m_ulBytesSinceNotification = 0;
            }
            SetUpOwnRate();
            if (pipeRate != ownRate)
                SetUpPipeRate(Note->Client->Format);
            m_ulPipeValue = value & ~kStreamFormatSwitched;
            break;
        }
        case kStreamNotifyRenderRequest: {
            if (!own->Started)
                break;
            const ULONG length = Note->Data.Length;
            if (pipeRate == ownRate) {
                // A request as long as the whole buffer or longer is ignored, and the read offset
                // stays.
                if (length >= size)
                    break;
                // Data is copied only for this stream's own registration, but the offset advances
                // either way, keeping pace with the pipe.
                if (Note->Client->RegistrationHandle == m_pHandle && Note->Data.Buffer)
                    CopyOut(m_ulReadOffset, static_cast<BYTE*>(Note->Data.Buffer), length);
                m_ulReadOffset = ULONG((ULONGLONG(m_ulReadOffset) + length) % size);
            } else {
                // The pipe runs another client's format: the stream's data of that time is
                // skipped, four times the pipe value in milliseconds, rounded up to a frame.
                const ULONG align = m_Format.Format.nBlockAlign;
                if (!align)
                    break;
                // The extra frame is added even when the division is exact: a pipe value of 10 at
                // 192000 bytes per second with 4-byte frames gives 1920 + 1 frames, or 7684 bytes.
                const ULONGLONG frames =
                    ULONGLONG(m_ulPipeValue) * ownRate * 4 / (ULONGLONG(align) * 1000) + 1;
                m_ulReadOffset = ULONG((m_ulReadOffset + frames * align) % size);
            }
            break;
        }
        default:
            break;
    }
    KeReleaseSpinLock(&m_Lock, irql);
    // Called after the lock is released: a port that asks for the position in return would
    // otherwise wait forever on m_Lock.
    if (notify && m_pMiniport && m_pMiniport->GetPort())
        m_pMiniport->GetPort()->Notify(m_pMiniport->GetServiceGroup(1));
}
