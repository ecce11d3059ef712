/*
 * Feeds a compressed stream's cyclic buffer straight to the pipe and follows how much of it has
 * played. Init builds the shared stream state before the miniport counts it, and EnterRun joins
 * the pipe. From then on OnNotification does the work under m_Lock: render requests move
 * m_ulReadOffset, completions move m_ulPosition, and format changes reset both. The two offsets
 * advance separately, so data is fetched before the position counts it.
 */
#include "driver/miniport/streams/MiniportWaveStreamSpdif.h"

#include "driver/miniport/KernelLibWaveCyclic.h"

CMiniportWaveStreamSpdif::CMiniportWaveStreamSpdif(PUNKNOWN OuterUnknown)
    : CPipeWaveStream(OuterUnknown, kBufferTag) {}

// Shutdown comes before FreeBuffer because OnNotification copies out of that buffer. The
// miniport's count and flag are undone only if Init got far enough to set them.
CMiniportWaveStreamSpdif::~CMiniportWaveStreamSpdif() {
    Shutdown();
    FreeBuffer();
    if (m_pMiniport && m_bCounted) {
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
    m_bCounted = true;
    Miniport->SetSpdifStreamPresent(true);
    return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveStreamSpdif::EnterRun() {
    // m_ulPipeValue is the value the last format notification stored, so a later run joins with
    // what the pipe last reported.
    return JoinPipe(kStreamClientSpdif, m_ulPipeValue, kClientWord);
}

void CMiniportWaveStreamSpdif::LeftRunLocked() {
    // Only the position restarts here; the read offset and the byte counters are left to
    // StoppedLocked.
    m_ulPosition = 0;
}

void CMiniportWaveStreamSpdif::StoppedLocked() {
    m_ulPosition = m_ulBytesSinceNotification = m_ulLastDelta = 0;
    m_ulSavedPosition = m_ulReadOffset = 0;
}

ULONG CMiniportWaveStreamSpdif::InterpolatePositionLocked(ULONGLONG Elapsed) {
    return PositionBehindLocked(m_ulLastDelta, Elapsed);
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
    // A zero size would make the modulo operations below divide by zero.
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
            // Completions count bytes at the pipe's rate, so they are converted before they can
            // move a position in this buffer.
            if (pipeRate != ownRate)
                delta = ConvertPipeBytes(n);
            m_ulPosition = ULONG((ULONGLONG(m_ulPosition) + delta) % size);
            m_ulLastDelta = delta;
            m_ullLastCompletion = Now();
            m_ulBytesSinceNotification += delta;
            if (m_ulState == KSSTATE_RUN) {
                // Bytes in one interval: 10 ms at 192000 bytes per second gives 1920. The counter
                // keeps the remainder, and a zero period skips the division.
                const ULONG period = ULONG(ULONGLONG(m_ulInterval) * ownRate / 1000);
                if (period)
                    m_ulBytesSinceNotification %= period;
                notify = true;
            }
            break;
        }
        case kStreamNotifyFormat: {
            const ULONG value = Note->Format.MsPerTransfer;
            // Offsets restart only when the new format is this stream's own; another client's
            // switch leaves them in place.
            if (Note->Client == own && (value & kStreamFormatSwitched)) {
                m_ulPosition = m_ulSavedPosition = m_ulReadOffset = 0;
                m_ulLastDelta = m_ulBytesSinceNotification = 0;
            }
            SetUpOwnRate();
            if (pipeRate != ownRate)
                SetUpPipeRate(Note->Client->Format);
            // The flag bit is stripped because the value is later multiplied as milliseconds and
            // passed to JoinPipe.
            m_ulPipeValue = value & ~kStreamFormatSwitched;
            break;
        }
        case kStreamNotifyRenderRequest: {
            if (!own->Started)
                break;
            const ULONG length = Note->Data.Length;
            if (pipeRate == ownRate) {
                if (length >= size)
                    break;
                // Data is copied only for this stream's own registration, yet the offset below
                // advances either way, keeping pace with the pipe.
                if (Note->Client->RegistrationHandle == m_pHandle && Note->Data.Buffer)
                    CopyOut(m_ulReadOffset, static_cast<BYTE*>(Note->Data.Buffer), length);
                m_ulReadOffset = ULONG((ULONGLONG(m_ulReadOffset) + length) % size);
            } else {
                // The pipe runs another client's format: the stream's data of that time is
                // skipped, four times the pipe value in milliseconds, rounded up to a frame.
                const ULONG align = m_Format.Format.nBlockAlign;
                if (!align)
                    break;
                // With pipe value 10, 192000 bytes per second and 4-byte frames this is 1920 + 1 =
                // 1921 frames, so the offset moves 7684 bytes.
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
    // The port is notified after the spin lock is released, so no port code runs while m_Lock is
    // held.
    if (notify && m_pMiniport && m_pMiniport->GetPort())
        m_pMiniport->GetPort()->Notify(m_pMiniport->GetServiceGroup(1));
}
