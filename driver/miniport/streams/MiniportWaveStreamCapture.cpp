/*
 * Moves captured device data into the cyclic buffer that PortCls reads. Init registers the stream
 * as a destination of the capture client; SetState starts and stops delivery, and each Write
 * copies or converts a segment, advances the position and notifies the port. A mutex serialises
 * Init, state, format and framing changes and teardown, while the spin lock m_Lock guards what
 * Write shares with them: the buffer position and the converter's ready flag. The converter may be
 * touched outside the spin lock only while that flag is false.
 */
#include "driver/miniport/streams/MiniportWaveStreamCapture.h"

#include <new>

#include "driver/core/stream/CyclicControl.h"
#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace miniport_wave_stream_capture_detail {

// The tag alone is not enough: the extension's fields count only if cbSize covers its 22 bytes.
bool IsExtensible(const WAVEFORMATEXTENSIBLE& f) {
    return f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.Format.cbSize >= 22;
}

// A 32-bit container with 24 valid bits gives 24. A plain format, or an extensible one with zero
// valid bits, gives the container size.
WORD ValidBits(const WAVEFORMATEXTENSIBLE& f) {
    return IsExtensible(f) && f.Samples.wValidBitsPerSample ? f.Samples.wValidBitsPerSample
                                                            : f.Format.wBitsPerSample;
}

// The pool block of the converter ("CAPT"): the chain's own operator new uses its own tag.
CDspInterleaveSrc* NewConverter() {
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CDspInterleaveSrc),
                                         CMiniportWaveStreamCapture::kBufferTag);
    if (!memory)
        return nullptr;
    RtlZeroMemory(memory, sizeof(CDspInterleaveSrc));
    // Global placement new constructs in the block just allocated, so the class's own operator new
    // is bypassed and DestroyConverter must free the block by hand.
    return ::new (memory) CDspInterleaveSrc();
}

}  // namespace miniport_wave_stream_capture_detail

CMiniportWaveStreamCapture::CMiniportWaveStreamCapture(PUNKNOWN OuterUnknown)
    : CWaveCyclicStream(OuterUnknown, kBufferTag) {}

// Undoes Init at whatever point it stopped, so each step is tested. Delivery is stopped and the
// destination removed before the converter and buffer go, since Write uses both.
CMiniportWaveStreamCapture::~CMiniportWaveStreamCapture() {
    m_Mutex.Lock();
    if (m_pDestination) {
        if (m_ulState == KSSTATE_RUN)
            m_pDestination->StopDestination(this);
        m_pDestination->Release();
        m_pDestination = nullptr;
    }
    if (m_pCapture) {
        if (m_bAdded)
            m_pCapture->RemoveDestination(this);
        m_pCapture->Release();
        m_pCapture = nullptr;
    }
    if (m_pMiniport) {
        // Set at the very end of Init. A stream that failed earlier was never counted and must not
        // clear the mark of a capture stream.
        if (m_bCounted) {
            m_pMiniport->SetCaptureStreamPresent(false);
            m_pMiniport->StreamDestroyed();
        }
        m_pMiniport->Release();
        m_pMiniport = nullptr;
    }
    DestroyConverter();
    FreeBuffer();
    m_Mutex.Unlock();
}

void CMiniportWaveStreamCapture::DestroyConverter() {
    if (!m_pConverter)
        return;
    // The block came from ExAllocatePoolWithTag, so delete does not fit: the destructor is called
    // explicitly, then the pool is freed under the same tag.
    m_pConverter->~CDspInterleaveSrc();
    ExFreePoolWithTag(m_pConverter, kBufferTag);
    m_pConverter = nullptr;
    m_bConverterReady = false;
}

bool CMiniportWaveStreamCapture::SameFormat(const WAVEFORMATEXTENSIBLE& A,
                                            const WAVEFORMATEXTENSIBLE& B) {
    namespace d = miniport_wave_stream_capture_detail;
    // Valid bits count beside the container size: 24 valid bits in 32 differ from a full 32 and
    // must be converted.
    if (A.Format.nSamplesPerSec != B.Format.nSamplesPerSec ||
        A.Format.nChannels != B.Format.nChannels ||
        A.Format.wBitsPerSample != B.Format.wBitsPerSample ||
        A.Format.nBlockAlign != B.Format.nBlockAlign || d::ValidBits(A) != d::ValidBits(B))
        return false;
    const bool extA = d::IsExtensible(A), extB = d::IsExtensible(B);
    const GUID subA = extA ? A.SubFormat : GUID{};
    const GUID subB = extB ? B.SubFormat : GUID{};
    // PCM written either way is the same data.
    const WORD tagA = extA ? WORD(subA.Data1) : A.Format.wFormatTag;
    // For an extensible format the first field of the subformat stands in for the tag. PCM has the
    // value 1 in both places, so plain 16-bit PCM matches its extensible form.
    const WORD tagB = extB ? WORD(subB.Data1) : B.Format.wFormatTag;
    if (tagA != tagB)
        return false;
    // Equal first fields do not prove equal GUIDs, so two extensible formats are compared in full.
    // With one plain format the tag comparison has to do.
    return !(extA && extB) || IsEqualGUID(subA, subB);
}

// Called after either format changes. The ready flag is lowered under the lock, the converter is
// set up without it, and the flag is raised under the lock if that worked.
void CMiniportWaveStreamCapture::SetUpConverter() {
    // Write leaves the converter alone while it is not ready, so it is set outside the data lock.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_bConverterReady = false;
    // Lets Write report dropped data once more for this new set-up.
    m_bUnreadyReported = false;
    KeReleaseSpinLock(&m_Lock, irql);
    // Equal formats leave the flag false on purpose: Write tests for them first and copies without
    // the converter.
    const bool ready = m_pConverter && !SameFormat(m_DeviceFormat, m_Format) &&
                       m_pConverter->SetFormat(&m_DeviceFormat, &m_Format);
    if (ready)
        m_pConverter->Reset();
    KeAcquireSpinLock(&m_Lock, &irql);
    m_bConverterReady = ready;
    KeReleaseSpinLock(&m_Lock, irql);
}

// A failing step skips the later ones. What was acquired stays in the members for the destructor,
// apart from the control interface, which is released here.
NTSTATUS CMiniportWaveStreamCapture::Init(CKernelLibWaveCyclic* Miniport, IPhysCapture* Capture,
                                          ULONG Pin, PKSDATAFORMAT DataFormat) {
    namespace d = miniport_wave_stream_capture_detail;
    if (!Miniport || !Capture)
        return STATUS_INVALID_PARAMETER;
    m_Mutex.Lock();
    Miniport->AddRef();
    m_pMiniport = Miniport;
    m_ulPin = Pin;
    m_ulInterval = kNotificationMs;
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckFormat(DataFormat, &wave);
    if (NT_SUCCESS(status)) {
        m_pConverter = d::NewConverter();
        if (!m_pConverter || !m_pConverter->Init())
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        CopyClientFormat(&m_Format, wave);
        // Read before registering, because AddDestination is told this format.
        m_DeviceFormat = Miniport->GetCurrentFormat();
        Capture->AddRef();
        m_pCapture = Capture;
        status = Capture->AddDestination(this, &m_DeviceFormat);
        // Remembered apart from m_pCapture, so the destructor removes the destination only if it
        // was really added.
        m_bAdded = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status))
        status = Capture->QueryInterface(IID_IPhysCaptureControl,
                                         reinterpret_cast<void**>(&m_pDestination));
    // A successful query that yields no pointer is still a failure, as SetState and the destructor
    // rely on m_pDestination.
    if (NT_SUCCESS(status) && !m_pDestination)
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status))
        status = AllocateBufferFor(m_Format);
    if (NT_SUCCESS(status)) {
        SetUpConverter();
        // Counted once nothing can fail any more. From here NewStream refuses a second capture
        // stream until this one is destroyed.
        Miniport->StreamCreated();
        Miniport->SetCaptureStreamPresent(true);
        m_bCounted = true;
    } else if (m_pDestination) {
        m_pDestination->Release();
        m_pDestination = nullptr;
    }
    m_Mutex.Unlock();
    return status;
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::SetFormat(PKSDATAFORMAT DataFormat) {
    m_Mutex.Lock();
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = CheckNewFormat(DataFormat, &wave);
    if (NT_SUCCESS(status)) {
        WAVEFORMATEXTENSIBLE format;
        CopyClientFormat(&format, wave);
        // An equivalent format changes nothing, so the buffer and the converter's state survive.
        if (!SameFormat(format, m_Format)) {
            // The buffer's size follows the byte rate. Going from 48000 Hz stereo to 96000 Hz
            // mono, both 16-bit, keeps 192000 bytes a second and therefore the buffer.
            if (format.Format.nAvgBytesPerSec != m_Format.Format.nAvgBytesPerSec || !m_pBuffer)
                status = AllocateBufferFor(format);
            if (NT_SUCCESS(status)) {
                // Taken over only after the allocation succeeded, and before SetUpConverter, which
                // reads it as the target format.
                m_Format = format;
                SetUpConverter();
            }
        }
    }
    m_Mutex.Unlock();
    return status;
}

ULONG CMiniportWaveStreamCapture::SetNotificationFreq(ULONG Interval, PULONG FramingSize) {
    m_Mutex.Lock();
    const ULONG ms = CWaveCyclicStream::SetNotificationFreq(Interval, FramingSize);
    m_Mutex.Unlock();
    return ms;
}

// Only entering and leaving RUN reach the capture client; moves among the other states are just
// recorded. If the client refuses, m_ulState keeps its old value, so the call can be repeated.
NTSTATUS CMiniportWaveStreamCapture::SetState(KSSTATE State) {
    m_Mutex.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    const ULONG next = ULONG(State);
    if (next != m_ulState) {
        if (!m_pDestination)
            status = STATUS_UNSUCCESSFUL;
        else if (m_ulState == KSSTATE_RUN)
            status = m_pDestination->StopDestination(this);
        else if (next == KSSTATE_RUN) {
            status = m_pDestination->StartDestination(this);
            if (NT_SUCCESS(status))
                m_ullStartTime = KeQueryInterruptTime();
        }
        if (NT_SUCCESS(status))
            m_ulState = next;
    }
    m_Mutex.Unlock();
    return status;
}

NTSTATUS CMiniportWaveStreamCapture::GetPosition(PULONG Position) {
    // The position is the byte offset where the next Write begins. It moves with delivered data,
    // not with the clock.
    if (!Position)
        return STATUS_INVALID_PARAMETER;
    *Position = m_ulPosition;
    return STATUS_SUCCESS;
}

// --- ICaptureSink -------------------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::Write(const void* Data, ULONG Length) {
    const auto* input = static_cast<const BYTE*>(Data);
    KIRQL irql;
    // Held through the whole copy, so the position and ready flag cannot change halfway. Null or
    // empty input copies nothing, but the port is still notified below.
    KeAcquireSpinLock(&m_Lock, &irql);
    const ULONG size = m_ulAllocatedSize;
    if (m_pBuffer && input && Length && size) {
        if (SameFormat(m_DeviceFormat, m_Format)) {
            // Never more than the buffer holds: the rest of a longer delivery is dropped.
            ULONG left = Length < size ? Length : size;
            // The modulo brings a position at or beyond the current size back inside the buffer.
            ULONG position = m_ulPosition % size;
            while (left) {
                // Copies up to the buffer's end, then goes on at its start. With size 100,
                // position 90 and 30 bytes, 10 go to offset 90 and 20 to offset 0, which leaves
                // position 20.
                const ULONG piece = left < size - position ? left : size - position;
                RtlCopyMemory(m_pBuffer + position, input, piece);
                input += piece;
                left -= piece;
                position = (position + piece) % size;
            }
            m_ulPosition = position;
        } else if (!m_bConverterReady) {
            // Nothing valid to write: stale buffer bytes are not capture data.
            if (!m_bUnreadyReported) {
                m_bUnreadyReported = true;
                DbgPrint(
                    "CMiniportWaveStreamCapture::Write converter not set up, %u bytes dropped\n",
                    unsigned(Length));
            }
        } else {
            const ULONG inAlign = m_DeviceFormat.Format.nBlockAlign;
            const ULONG outAlign = m_Format.Format.nBlockAlign;
            // Whole frames only: 10 bytes at 4 bytes a frame give 2 frames, and the last 2 bytes
            // are dropped. A zero alignment gives none.
            ULONG framesLeft = inAlign ? Length / inAlign : 0;
            ULONG consumedBytes = 0;
            while (framesLeft && outAlign) {
                ULONG position = m_ulPosition;
                // Output frames are never split across the end. With size 1000 and 6-byte frames,
                // 166 frames end at 996, and the next one starts at 0 rather than straddling the
                // end.
                if (position + outAlign > size)
                    position = 0;
                ULONG in = framesLeft;
                ULONG out = (size - position) / outAlign;
                // Both counts go in as what is available and come back as what was used. The
                // output room ends at the buffer's end, so a long segment takes several passes.
                m_pConverter->Process(input + consumedBytes, &in, m_pBuffer + position, &out);
                // Keeps the returned counts within what was offered: a larger one would make
                // framesLeft wrap around or carry the position past the buffer.
                if (in > framesLeft)
                    in = framesLeft;
                if (out > (size - position) / outAlign)
                    out = (size - position) / outAlign;
                framesLeft -= in;
                consumedBytes += in * inAlign;
                position += out * outAlign;
                if (position + outAlign > size)
                    position = 0;
                m_ulPosition = position;
                if (in == 0 && out == 0)
                    break;  // the chain took nothing and gave nothing: nothing more will come
            }
        }
    }
    m_ullLastWriteTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_Lock, irql);
    // The spin lock is released first, so the port is not called with it held.
    if (m_pMiniport && m_pMiniport->GetPort())
        m_pMiniport->GetPort()->Notify(m_pMiniport->GetServiceGroup(0));
    return STATUS_SUCCESS;
}

// Moves the stream to the miniport's new current format: stop, deregister, take the format,
// register again, rebuild the converter and restart if it was running. The order matters because a
// destination is registered for one format.
NTSTATUS CMiniportWaveStreamCapture::FormatChange(ICaptureSink* Sink) {
    m_Mutex.Lock();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (m_pCapture && m_pMiniport) {
        if (m_ulState == KSSTATE_RUN && m_pDestination)
            m_pDestination->StopDestination(Sink);
        if (m_bAdded)
            m_pCapture->RemoveDestination(Sink);
        // Cleared at once, so that if registering again fails the destructor does not remove a
        // destination that is no longer there.
        m_bAdded = false;
        WAVEFORMATEXTENSIBLE device = m_pMiniport->GetCurrentFormat();
        KIRQL irql;
        KeAcquireSpinLock(&m_Lock, &irql);
        // Format and flag change under one hold of the lock, so Write cannot feed data of the new
        // format to a converter set for the old one.
        m_DeviceFormat = device;
        m_bConverterReady = false;
        KeReleaseSpinLock(&m_Lock, irql);
        status = m_pCapture->AddDestination(Sink, &m_DeviceFormat);
        if (!NT_SUCCESS(status)) {
            DbgPrint("CMiniportWaveStreamCapture::FormatChange Allocate Error ntStatus = %x\n",
                     unsigned(status));
        } else {
            m_bAdded = true;
            // Fetched into a local so the old control interface stays in place until the new one
            // is in hand.
            IPhysCaptureControl* control = nullptr;
            status = m_pCapture->QueryInterface(IID_IPhysCaptureControl,
                                                reinterpret_cast<void**>(&control));
            if (NT_SUCCESS(status) && !control)
                status = STATUS_UNSUCCESSFUL;
            if (!NT_SUCCESS(status)) {
                DbgPrint(
                    "CMiniportWaveStreamCapture::FormatChange QueryInterface for "
                    "m_pDestination Error ntStatus = %x\n",
                    unsigned(status));
            } else {
                if (m_pDestination)
                    m_pDestination->Release();
                m_pDestination = control;
                SetUpConverter();
                // The state never left RUN in this call, so a running client gets its data back
                // without a SetState of its own.
                if (m_ulState == KSSTATE_RUN) {
                    status = m_pDestination->StartDestination(Sink);
                    m_ullStartTime = KeQueryInterruptTime();
                }
            }
        }
    }
    m_Mutex.Unlock();
    return status;
}
