/*
 * Runs one wave stream, playback or capture, as a pipe client that shares the pipe's format
 * changes. Init prepares the service group and the converter before the common setup, and EnterRun
 * joins the pipe. OnNotification then works under m_Lock: render requests copy data out and log
 * their lengths in a ring, completions advance the position and step through that ring, and
 * captured data is copied in. The length left pending lets InterpolatePositionLocked estimate the
 * position between completions. A new pipe format rebuilds the converter and restarts all
 * counters.
 */
#include "driver/miniport/streams/MiniportWaveStreamWin8.h"

#include <new>

#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace miniport_wave_stream_win8_detail {

// The converter's pool block ("CCST"): the chain's own operator new uses its own tag.
CDspInterleaveSrc* NewConverter() {
    // The block is allocated by hand and built with global placement new, so the destructor must
    // pair it with an explicit destructor call and ExFreePoolWithTag under the same tag; a plain
    // delete would not match.
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CDspInterleaveSrc),
                                         CMiniportWaveStreamWin8::kBufferTag);
    if (!memory)
        return nullptr;
    RtlZeroMemory(memory, sizeof(CDspInterleaveSrc));
    return ::new (memory) CDspInterleaveSrc();
}

}  // namespace miniport_wave_stream_win8_detail

CMiniportWaveStreamWin8::CMiniportWaveStreamWin8(PUNKNOWN OuterUnknown)
    : CPipeWaveStream(OuterUnknown, kBufferTag) {}

// Shutdown goes first because notifications use the converter, the service group and the buffer
// released after it. The Release drops only the stream's own reference; the one Init gave its
// caller is separate.
CMiniportWaveStreamWin8::~CMiniportWaveStreamWin8() {
    Shutdown();
    if (m_pServiceGroup) {
        m_pServiceGroup->Release();
        m_pServiceGroup = nullptr;
    }
    if (m_pConverter) {
        m_pConverter->~CDspInterleaveSrc();
        ExFreePoolWithTag(m_pConverter, kBufferTag);
        m_pConverter = nullptr;
    }
    FreeBuffer();
    if (m_pMiniport && m_bCounted) {
        m_pMiniport->StreamDestroyed();
        m_pMiniport->SetStreamPresent(false);
    }
}

NTSTATUS CMiniportWaveStreamWin8::Init(CKernelLibWaveCyclic* Miniport, ULONG Pin, bool Capture,
                                       PKSDATAFORMAT DataFormat, PSERVICEGROUP* ServiceGroup) {
    if (!Miniport || !ServiceGroup)
        return STATUS_INVALID_PARAMETER;
    *ServiceGroup = nullptr;
    // Each step runs only if the ones before it succeeded. On failure the objects already made
    // stay in their members for the destructor, the caller's pointer stays null and the miniport's
    // count is untouched.
    NTSTATUS status = PcNewServiceGroup(&m_pServiceGroup, nullptr);
    if (NT_SUCCESS(status) && !m_pServiceGroup)
        status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(status)) {
        m_pConverter = miniport_wave_stream_win8_detail::NewConverter();
        if (!m_pConverter || !m_pConverter->Init())
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    m_bCapture = Capture ? 1 : 0;
    m_ulClientWord = kClientWord;
    m_ulPipeWord = kClientWord;
    if (NT_SUCCESS(status))
        status = InitCommon(Miniport, Pin, DataFormat);
    if (!NT_SUCCESS(status))
        return status;
    // This second reference belongs to the caller; the stream keeps the first for its own Notify
    // calls.
    m_pServiceGroup->AddRef();
    *ServiceGroup = m_pServiceGroup;
    Miniport->StreamCreated();
    m_bCounted = true;
    Miniport->SetStreamPresent(true);
    // Starting from the stream's own format means a first format notification that carries the
    // same bytes is not taken as a change by the comparison in OnNotification.
    m_PipeFormat = m_Format;
    return STATUS_SUCCESS;
}

void CMiniportWaveStreamWin8::FormatChanged() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ulReadOffset = 0;
    KeReleaseSpinLock(&m_Lock, irql);
}

// Equal read and write indexes mean an empty ring. The read offset is cleared too, so a caller
// that wants another start must set it afterwards.
void CMiniportWaveStreamWin8::ResetCountersLocked() {
    m_ulPosition = m_ulSavedPosition = m_ulTotal = m_ulPending = 0;
    RtlZeroMemory(m_History, sizeof m_History);
    m_ulHistoryRead = m_ulHistoryWrite = 0;
    m_ulReadOffset = 0;
}

// In an empty ring the new request is the next to play, so it becomes pending at once. With
// requests of 100 and then 200 bytes, pending is 100; the first completion moves the read index to
// 1 and takes 200 from there.
void CMiniportWaveStreamWin8::RecordRequestLocked(ULONG Length) {
    if (m_ulHistoryRead == m_ulHistoryWrite)
        m_ulPending = Length;
    m_History[m_ulHistoryWrite] = Length;
    m_ulHistoryWrite = (m_ulHistoryWrite + 1) % kHistorySize;
}

// The ready flag drops first, so a missing converter or a refused format leaves it false.
void CMiniportWaveStreamWin8::SetUpConverterLocked() {
    m_bConverterReady = false;
    if (!m_pConverter)
        return;
    m_pConverter->Reset();
    m_bConverterReady = m_pConverter->SetFormat(&m_PipeFormat, &m_Format);
}

NTSTATUS CMiniportWaveStreamWin8::EnterRun() {
    // Joins with the default value rather than m_ulPipeValue; the format notification stores the
    // value the pipe really uses.
    return JoinPipe(kStreamClientWave, kDefaultPipeValue, m_ulClientWord);
}

ULONG CMiniportWaveStreamWin8::InterpolatePositionLocked(ULONGLONG Elapsed) {
    if (m_bCapture)
        return PositionBehindLocked(m_ulPending, Elapsed);
    // Playback moves forward from the last completion, but never past the pending request. With
    // position 900, pending 400, 250 bytes elapsed and a buffer of 1000, the result is 150.
    // Capture instead steps back from the position. The allocated size must not be zero.
    const ULONG played = Elapsed < m_ulPending ? ULONG(Elapsed) : m_ulPending;
    return ULONG((ULONGLONG(m_ulPosition) + played) % m_ulAllocatedSize);
}

void CMiniportWaveStreamWin8::OnNotification(const StreamNotification* Note) {
    // No record: the pipe has no started owner, or a cancelled transfer completed after its
    // owner stopped. Nothing to read a format or handle from.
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
    // Only byte rates are compared. The record may belong to another client that currently owns
    // the pipe, so its rate can differ from this stream's.
    const bool sameRate =
        Note->Client->Format.Format.nAvgBytesPerSec == m_Format.Format.nAvgBytesPerSec;
    switch (Note->Code) {
        case kStreamNotifyRenderRequest: {
            if (!own->Started || m_bCapture)
                break;
            const ULONG length = Note->Data.Length;
            if (sameRate) {
                // A request as long as the buffer or longer is dropped whole: neither the offset
                // nor the history moves.
                if (length >= size)
                    break;
                if (Note->Client->RegistrationHandle == m_pHandle && Note->Data.Buffer)
                    CopyOut(m_ulReadOffset, static_cast<BYTE*>(Note->Data.Buffer), length);
                m_ulReadOffset = ULONG((ULONGLONG(m_ulReadOffset) + length) % size);
                RecordRequestLocked(length);
            } else {
                // At another rate nothing is copied and the read offset stays; only the converted
                // length is logged, so completions still find their matching entry.
                RecordRequestLocked(ConvertPipeBytes(length));
            }
            break;
        }
        case kStreamNotifyCaptured: {
            if (!own->Started || !m_bCapture)
                break;
            const ULONG length = Note->Data.Length;
            if (length >= size || !Note->Data.Buffer)
                break;  // longer than the buffer: dropped
            // For capture m_ulReadOffset serves as the write cursor into the cyclic buffer.
            CopyIn(m_ulReadOffset, static_cast<const BYTE*>(Note->Data.Buffer), length);
            m_ulReadOffset = ULONG((ULONGLONG(m_ulReadOffset) + length) % size);
            break;
        }
        case kStreamNotifyPosition: {
            if (!own->Started)
                break;
            const ULONG n = Note->Position.Bytes;
            const ULONG amount = sameRate ? n : ConvertPipeBytes(n);
            m_ulPosition = ULONG((ULONGLONG(m_ulPosition) + amount) % size);
            m_ullLastCompletion = Now();
            if (m_bCapture) {
                // The capture total trails by one completion: after completions of 100 and 120
                // bytes from a reset, the total is 100 and 120 is pending.
                m_ulTotal += m_ulPending;
                m_ulPending = amount;
            } else {
                m_ulTotal += amount;
                if (m_ulHistoryRead == m_ulHistoryWrite) {
                    // With no request outstanding, a pending length of zero holds the interpolated
                    // position still.
                    m_ulPending = 0;
                } else {
                    m_ulHistoryRead = (m_ulHistoryRead + 1) % kHistorySize;
                    m_ulPending = m_History[m_ulHistoryRead];
                }
            }
            notify = true;
            break;
        }
        case kStreamNotifyFormat: {
            ULONG value = Note->Format.MsPerTransfer;
            const ULONG word = Note->Format.TransfersInFlight;
            // A format the pipe did not mark as new is still new when it differs.
            if (RtlCompareMemory(&Note->Client->Format, &m_PipeFormat, sizeof m_PipeFormat) !=
                sizeof m_PipeFormat) {
                // The copy must be current before SetUpConverterLocked and SetUpPipeRate read it
                // below.
                m_PipeFormat = Note->Client->Format;
                value |= kStreamFormatSwitched;
            }
            const ULONG pipeValue = value & ~kStreamFormatSwitched;
            if (value & kStreamFormatSwitched) {
                SetUpConverterLocked();
                // This clears the read offset, so the playback start is worked out after it.
                ResetCountersLocked();
                if (!m_bCapture) {
                    // The pipe first reads the buffer's last milliseconds, then reaches what
                    // PortCls writes from the buffer's start. Its word transfers of value ms
                    // are in flight; when one completes, the position has counted it while
                    // only word - 1 stay fetched ahead, and the next request comes after the
                    // completion. Starting word - 1 transfers back keeps every byte the
                    // position has passed fetched, so PortCls never refills data the pipe has
                    // still to read.
                    const ULONG transfers = word > 1 ? word - 1 : 0;
                    // At 48000 Hz with 4-byte frames, value 10 and word 3, back is 48 * 4 * 10 * 2
                    // = 3840 bytes, so a 19200-byte buffer starts at 15360. If back reaches the
                    // buffer size, reading starts at 0.
                    const ULONGLONG back = ULONGLONG(m_Format.Format.nSamplesPerSec / 1000) *
                                           m_Format.Format.nBlockAlign * pipeValue * transfers;
                    m_ulReadOffset = back < size ? ULONG(size - back) : 0;
                }
            }
            // Both rates are set up on every format notification, even when the format itself did
            // not change.
            SetUpOwnRate();
            SetUpPipeRate(m_PipeFormat);
            m_ulPipeValue = pipeValue;
            m_ulPipeWord = word;
            break;
        }
        default:
            break;
    }
    KeReleaseSpinLock(&m_Lock, irql);
    // Notify uses the group Init handed out, and waits until the lock is released so that port
    // code never runs under it.
    if (notify && m_pMiniport && m_pMiniport->GetPort())
        m_pMiniport->GetPort()->Notify(m_pServiceGroup);
}
