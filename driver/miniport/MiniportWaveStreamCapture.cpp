/*
 * Receives captured device data in Write, places it in a cyclic buffer either byte for byte or
 * through a sample converter, and then notifies the port. Init ties the stream to its miniport and
 * capture source and has to succeed before SetFormat and SetState can work; the destructor undoes
 * whatever part of Init was done. m_Lock serialises the control calls, meaning state, client
 * format and device format changes. The m_DataLock spin lock covers what Write shares with them:
 * buffer, write position and converter flag. Where both are held, m_Lock is taken first.
 */
#include "driver/miniport/MiniportWaveStreamCapture.h"

#include <new>

#include "driver/core/stream/CyclicControl.h"
#include "driver/fx/format/DspInterleaveSrc.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace miniport_wave_stream_capture_detail {

// The copy is bounded by the destination: extension bytes beyond the 22 that WAVEFORMATEXTENSIBLE
// has room for are cut off, and a shorter extension leaves the remaining fields zero.
void CopyClientFormat(WAVEFORMATEXTENSIBLE* to, const WAVEFORMATEX* from) {
    RtlZeroMemory(to, sizeof *to);
    const ULONG extraMax = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    const ULONG extra = from->cbSize < extraMax ? from->cbSize : extraMax;
    RtlCopyMemory(to, from, sizeof(WAVEFORMATEX) + extra);
}

// The tag alone does not prove that the extension was supplied, so cbSize must also cover its 22
// bytes before SubFormat or the valid bits are used.
bool IsExtensible(const WAVEFORMATEXTENSIBLE& f) {
    return f.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.Format.cbSize >= 22;
}

// An extensible format that leaves its valid bits at zero counts as using the full container, so
// it can still match a plain format of the same width.
WORD ValidBits(const WAVEFORMATEXTENSIBLE& f) {
    return IsExtensible(f) && f.Samples.wValidBitsPerSample ? f.Samples.wValidBitsPerSample
                                                            : f.Format.wBitsPerSample;
}

// The pool block of the converter ("CAPT"): the chain's own operator new uses its own tag.
CDspInterleaveSrc* NewConverter() {
    // Write runs the converter while holding a spin lock, where a page fault is not allowed, so
    // the object has to live in nonpaged pool.
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(CDspInterleaveSrc),
                                         CMiniportWaveStreamCapture::kBufferTag);
    if (!memory)
        return nullptr;
    RtlZeroMemory(memory, sizeof(CDspInterleaveSrc));
    // The global placement new is named explicitly so that the class's own operator new is not
    // picked. DestroyConverter is the matching teardown.
    return ::new (memory) CDspInterleaveSrc();
}

}  // namespace miniport_wave_stream_capture_detail

CMiniportWaveStreamCapture::CMiniportWaveStreamCapture(PUNKNOWN OuterUnknown)
    : CUnknown(OuterUnknown) {
    KeInitializeSpinLock(&m_DataLock);
}

// Deliveries are stopped and the destination is removed before the converter and buffer go,
// because Write uses both. Each step checks its own pointer or flag, so a stream whose Init failed
// halfway is undone only as far as it got.
CMiniportWaveStreamCapture::~CMiniportWaveStreamCapture() {
    m_Lock.Lock();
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
        if (m_bCounted) {
            m_pMiniport->SetCaptureStreamPresent(false);
            m_pMiniport->StreamDestroyed();
        }
        m_pMiniport->Release();
        m_pMiniport = nullptr;
    }
    DestroyConverter();
    FreeBuffer();
    m_Lock.Unlock();
}

// The object was built in place in tagged pool, so the destructor is called by hand and the block
// freed with the same tag; a plain delete would not match the allocation. A second call finds null
// and does nothing.
void CMiniportWaveStreamCapture::DestroyConverter() {
    if (!m_pConverter)
        return;
    m_pConverter->~CDspInterleaveSrc();
    ExFreePoolWithTag(m_pConverter, kBufferTag);
    m_pConverter = nullptr;
    m_bConverterReady = false;
}

// Each base interface has its own subobject, so the cast must name the interface that was asked
// for. IUnknown is answered through the stream interface to avoid ambiguity. An unsupported
// interface yields null and takes no reference.
NTSTATUS CMiniportWaveStreamCapture::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) ||
        IsEqualGUID(Interface, IID_IMiniportWaveCyclicStream)) {
        *Object = static_cast<IMiniportWaveCyclicStream*>(this);
    } else if (IsEqualGUID(Interface, IID_IDmaChannel)) {
        *Object = static_cast<IDmaChannel*>(this);
    } else if (IsEqualGUID(Interface, IID_IDrmAudioStream)) {
        *Object = static_cast<IDrmAudioStream*>(this);
    } else {
        *Object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// The numeric fields must agree first, then the encoding. The channel mask is not compared, so
// formats that differ only in speaker layout are still copied raw.
bool CMiniportWaveStreamCapture::SameFormat(const WAVEFORMATEXTENSIBLE& A,
                                            const WAVEFORMATEXTENSIBLE& B) {
    namespace d = miniport_wave_stream_capture_detail;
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
    const WORD tagB = extB ? WORD(subB.Data1) : B.Format.wFormatTag;
    if (tagA != tagB)
        return false;
    // Full GUIDs can only be compared when both sides have one. Plain 16-bit PCM with tag 1
    // therefore equals an extensible format whose SubFormat begins with 1, provided rate,
    // channels, block size and valid bits agree.
    return !(extA && extB) || IsEqualGUID(subA, subB);
}

// Callers hold m_Lock, which keeps two set-ups from overlapping. Once the flag is cleared under
// the data lock, no Write is inside the converter and none will enter it until the flag is set
// again.
void CMiniportWaveStreamCapture::SetUpConverter() {
    // Write leaves the converter alone while it is not ready, so it is set outside the data lock.
    KIRQL irql;
    KeAcquireSpinLock(&m_DataLock, &irql);
    m_bConverterReady = false;
    m_bUnreadyReported = false;
    KeReleaseSpinLock(&m_DataLock, irql);
    // Equal formats leave the flag false on purpose: Write tests for equality first and copies
    // raw, so it does not look at the flag then.
    const bool ready = m_pConverter && !SameFormat(m_DeviceFormat, m_ClientFormat) &&
                       m_pConverter->SetFormat(&m_DeviceFormat, &m_ClientFormat);
    if (ready)
        m_pConverter->Reset();
    KeAcquireSpinLock(&m_DataLock, &irql);
    m_bConverterReady = ready;
    KeReleaseSpinLock(&m_DataLock, irql);
}

// Meant to be called once per object. On failure the references to the miniport and the capture
// source, and a completed registration, stay in the members for the destructor to undo; only the
// control interface is released here.
NTSTATUS CMiniportWaveStreamCapture::Init(CKernelLibWaveCyclic* Miniport, IPhysCapture* Capture,
                                          ULONG Pin, PKSDATAFORMAT DataFormat) {
    namespace d = miniport_wave_stream_capture_detail;
    if (!Miniport || !Capture)
        return STATUS_INVALID_PARAMETER;
    m_Lock.Lock();
    Miniport->AddRef();
    m_pMiniport = Miniport;
    m_ulPin = Pin;
    m_ulInterval = kNotificationMs;
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = Miniport->CheckStreamFormat(DataFormat, &wave);
    if (NT_SUCCESS(status) && !wave)
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        m_pConverter = d::NewConverter();
        if (!m_pConverter || !m_pConverter->Init())
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        d::CopyClientFormat(&m_ClientFormat, wave);
        m_DeviceFormat = Miniport->GetCurrentFormat();
        Capture->AddRef();
        m_pCapture = Capture;
        // From here on the source knows this stream, although it has no buffer yet. A Write that
        // came this early would find m_pBuffer null and copy nothing.
        status = Capture->AddDestination(this, &m_DeviceFormat);
        m_bAdded = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status))
        status = Capture->QueryInterface(IID_IPhysCaptureControl,
                                         reinterpret_cast<void**>(&m_pDestination));
    if (NT_SUCCESS(status) && !m_pDestination)
        status = STATUS_UNSUCCESSFUL;
    // One twentieth of the byte rate is 50 ms: 48 kHz 16-bit stereo has 192000 bytes per second
    // and gets 9600 bytes. The limit of 307200 is reached at 6144000 bytes per second, for example
    // 192 kHz with eight 32-bit channels; a faster format makes Init fail.
    if (NT_SUCCESS(status))
        status = AllocateBuffer(m_ClientFormat.Format.nAvgBytesPerSec / 20, nullptr);
    if (NT_SUCCESS(status)) {
        SetUpConverter();
        Miniport->StreamCreated();
        Miniport->SetCaptureStreamPresent(true);
        // Set only after the miniport has been told of the stream, so the destructor takes back
        // the count only if it was made.
        m_bCounted = true;
    } else if (m_pDestination) {
        // With no control interface, SetState refuses every change of state and the destructor
        // does not try to stop the destination.
        m_pDestination->Release();
        m_pDestination = nullptr;
    }
    m_Lock.Unlock();
    return status;
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::SetFormat(PKSDATAFORMAT DataFormat) {
    namespace d = miniport_wave_stream_capture_detail;
    // A running stream keeps its format; the other states allow a change. A format equal to the
    // current one succeeds without touching the buffer or the write position.
    m_Lock.Lock();
    NTSTATUS status = STATUS_SUCCESS;
    const WAVEFORMATEX* wave = nullptr;
    if (m_ulState == KSSTATE_RUN || !m_pMiniport)
        status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status))
        status = m_pMiniport->CheckStreamFormat(DataFormat, &wave);
    if (NT_SUCCESS(status) && !wave)
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        WAVEFORMATEXTENSIBLE format;
        d::CopyClientFormat(&format, wave);
        if (!SameFormat(format, m_ClientFormat)) {
            // The buffer depends only on the byte rate, so 96 kHz mono and 48 kHz stereo, both
            // 16-bit at 192000 bytes per second, share the 9600-byte one. A new buffer is obtained
            // before m_ClientFormat changes, so a failed allocation leaves the old format and
            // buffer in force.
            if (format.Format.nAvgBytesPerSec != m_ClientFormat.Format.nAvgBytesPerSec ||
                !m_pBuffer)
                status = AllocateBuffer(format.Format.nAvgBytesPerSec / 20, nullptr);
            if (NT_SUCCESS(status)) {
                m_ClientFormat = format;
                SetUpConverter();
            }
        }
    }
    m_Lock.Unlock();
    return status;
}

// The requested interval is ignored and 10 ms is returned. The framing size is the bytes of 10 ms
// in whole frames: 2 bytes * 480 frames * 2 channels = 1920 at 48 kHz 16-bit stereo. At 11025 Hz
// the 110.25 frames are cut to 110.
ULONG CMiniportWaveStreamCapture::SetNotificationFreq(ULONG, PULONG FramingSize) {
    m_Lock.Lock();
    if (FramingSize)
        *FramingSize = (m_ClientFormat.Format.wBitsPerSample / 8) *
                       (m_ClientFormat.Format.nSamplesPerSec * 10 / 1000) *
                       m_ClientFormat.Format.nChannels;
    m_Lock.Unlock();
    return kNotificationMs;
}

// Only entering or leaving RUN reaches the capture source; moves among the lower states are just
// recorded. If the source refuses, the old state stays. The write position is not reset here, so a
// restarted stream goes on where it stopped.
NTSTATUS CMiniportWaveStreamCapture::SetState(KSSTATE State) {
    m_Lock.Lock();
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
    m_Lock.Unlock();
    return status;
}

// Read without the data lock: Write works on a local copy and stores only wrapped offsets, so a
// reader does not see a position past the end of the buffer.
NTSTATUS CMiniportWaveStreamCapture::GetPosition(PULONG Position) {
    if (!Position)
        return STATUS_INVALID_PARAMETER;
    *Position = m_ulWritePosition;
    return STATUS_SUCCESS;
}

// Turns a byte offset into time in 100 ns units. With 4-byte frames at 48 kHz, 1920 bytes give
// 10000000 / 4 * 1920 / 48000 = 100000, which is 10 ms. A format with no frame size or rate is
// refused, as it would divide by zero.
NTSTATUS CMiniportWaveStreamCapture::NormalizePhysicalPosition(LONGLONG* PhysicalPosition) {
    if (!PhysicalPosition)
        return STATUS_INVALID_PARAMETER;
    const LONGLONG frameBytes =
        LONGLONG(m_ClientFormat.Format.wBitsPerSample / 8) * m_ClientFormat.Format.nChannels;
    if (frameBytes == 0 || m_ClientFormat.Format.nSamplesPerSec == 0)
        return STATUS_INVALID_DEVICE_STATE;
    *PhysicalPosition = (10000000 / frameBytes) * *PhysicalPosition /
                        LONGLONG(m_ClientFormat.Format.nSamplesPerSec);
    return STATUS_SUCCESS;
}

// Only a range inside the stream's own buffer is filled. The offset is checked first, so the
// subtraction cannot wrap: at offset 9000 of 9600, 600 bytes are accepted and 601 ignored. Silence
// is 0x80 for 8-bit samples because they are unsigned, and zero otherwise.
void CMiniportWaveStreamCapture::Silence(PVOID Buffer, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Buffer);
    if (!m_pBuffer || !at || at < m_pBuffer || ULONG(at - m_pBuffer) > m_ulAllocatedSize ||
        ByteCount > m_ulAllocatedSize - ULONG(at - m_pBuffer))
        return;
    RtlFillMemory(Buffer, ByteCount, m_ClientFormat.Format.wBitsPerSample == 8 ? 0x80 : 0);
}

// --- DMA channel
// ----------------------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
    // The address constraint is ignored, as no hardware reaches this memory. Zero and oversized
    // requests fail before anything changes.
    if (Size == 0 || Size > kMaximumBufferSize)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The new block is obtained while the old one is still in use, so running out of pool leaves
    // the stream as it was. It is nonpaged because Write touches it under a spin lock.
    auto* buffer =
        static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size, kBufferTag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(buffer, Size);
    // Write runs under the data lock: it sees the old buffer or the new one whole.
    KIRQL irql;
    KeAcquireSpinLock(&m_DataLock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = buffer;
    m_ulAllocatedSize = m_ulBufferSize = Size;
    m_ulWritePosition = 0;
    KeReleaseSpinLock(&m_DataLock, irql);
    // Freed only after the swap, when no Write can still hold the old pointer.
    if (old)
        ExFreePoolWithTag(old, kBufferTag);
    return STATUS_SUCCESS;
}

// The pointer is taken away under the data lock before the block is freed, so a later Write finds
// null and copies nothing. Calling it again without a buffer has no effect.
void CMiniportWaveStreamCapture::FreeBuffer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_DataLock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = nullptr;
    m_ulAllocatedSize = m_ulBufferSize = 0;
    m_ulWritePosition = 0;
    KeReleaseSpinLock(&m_DataLock, irql);
    if (old)
        ExFreePoolWithTag(old, kBufferTag);
}

ULONG CMiniportWaveStreamCapture::TransferCount() {
    return m_ulAllocatedSize;
}

ULONG CMiniportWaveStreamCapture::MaximumBufferSize() {
    return kMaximumBufferSize;
}

ULONG CMiniportWaveStreamCapture::AllocatedBufferSize() {
    return m_ulAllocatedSize;
}

ULONG CMiniportWaveStreamCapture::BufferSize() {
    return m_ulBufferSize ? m_ulBufferSize : m_ulAllocatedSize;
}

// Changes only the size that BufferSize reports, within 1 to the allocated size; anything else is
// ignored and the previous value stays. The memory itself is not reallocated.
void CMiniportWaveStreamCapture::SetBufferSize(ULONG Size) {
    if (Size == 0 || Size > m_ulAllocatedSize)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_DataLock, &irql);
    m_ulBufferSize = Size;
    KeReleaseSpinLock(&m_DataLock, irql);
}

PVOID CMiniportWaveStreamCapture::SystemAddress() {
    return m_pBuffer;
}

// The processor fills the buffer in Write, so there is no bus address to give and, below, no DMA
// adapter either.
PHYSICAL_ADDRESS CMiniportWaveStreamCapture::PhysicalAddress() {
    PHYSICAL_ADDRESS zero;
    zero.QuadPart = 0;
    return zero;
}

PVOID CMiniportWaveStreamCapture::GetAdapterObject() {
    return nullptr;
}

// Only the destination is checked against the buffer; the caller answers for the source holding
// ByteCount bytes. A range that does not fit is dropped whole, not shortened.
void CMiniportWaveStreamCapture::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Destination);
    if (!m_pBuffer || !at || !Source || at < m_pBuffer ||
        ULONG(at - m_pBuffer) > m_ulAllocatedSize ||
        ByteCount > m_ulAllocatedSize - ULONG(at - m_pBuffer))
        return;
    RtlCopyMemory(Destination, Source, ByteCount);
}

// The mirror of CopyTo: here the source must lie inside the buffer, and the caller answers for the
// destination.
void CMiniportWaveStreamCapture::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Source);
    if (!m_pBuffer || !at || !Destination || at < m_pBuffer ||
        ULONG(at - m_pBuffer) > m_ulAllocatedSize ||
        ByteCount > m_ulAllocatedSize - ULONG(at - m_pBuffer))
        return;
    RtlCopyMemory(Destination, Source, ByteCount);
}

// --- IDrmAudioStream
// ------------------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::SetContentId(ULONG ContentId, PCDRMRIGHTS) {
    // The stream does not enforce rights itself: it passes the content id on to the stream
    // engine's DRM interface. The rights argument is not used, and the interface is held only for
    // this one call.
    PSTREAMENGINE engine = m_pMiniport ? m_pMiniport->GetStreamEngine() : nullptr;
    if (!engine)
        return STATUS_UNSUCCESSFUL;
    IDrmContentForward* drm = nullptr;
    NTSTATUS status =
        engine->QueryInterface(IID_IDrmContentForward, reinterpret_cast<void**>(&drm));
    if (!NT_SUCCESS(status) || !drm)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    status = drm->ForwardContent(ContentId, nullptr);
    drm->Release();
    return status;
}

// --- ICaptureSink
// ---------------------------------------------------------------------------------

NTSTATUS CMiniportWaveStreamCapture::Write(const void* Data, ULONG Length) {
    const auto* input = static_cast<const BYTE*>(Data);
    KIRQL irql;
    // Held for the whole copy or conversion, so neither the buffer nor the converter can be
    // replaced midway.
    KeAcquireSpinLock(&m_DataLock, &irql);
    const ULONG size = m_ulAllocatedSize;
    if (m_pBuffer && input && Length && size) {
        if (SameFormat(m_DeviceFormat, m_ClientFormat)) {
            // Never more than the buffer holds: the rest of a longer delivery is dropped.
            ULONG left = Length < size ? Length : size;
            ULONG position = m_ulWritePosition % size;
            while (left) {
                // A piece ends at the buffer's end and the rest continues from the start. With
                // 9600 bytes, position 9000 and 1000 bytes to store, 600 go to the end, 400 to the
                // start, and the position becomes 400.
                const ULONG piece = left < size - position ? left : size - position;
                RtlCopyMemory(m_pBuffer + position, input, piece);
                input += piece;
                left -= piece;
                position = (position + piece) % size;
            }
            m_ulWritePosition = position;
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
            const ULONG outAlign = m_ClientFormat.Format.nBlockAlign;
            // The converter counts in frames, so trailing bytes short of a whole device frame are
            // left out. A zero block size gives no frames, and the loop does not run.
            ULONG framesLeft = inAlign ? Length / inAlign : 0;
            ULONG consumedBytes = 0;
            while (framesLeft && outAlign) {
                ULONG position = m_ulWritePosition;
                // Converted data is stored in whole client frames: when not even one fits before
                // the end, writing restarts at zero.
                if (position + outAlign > size)
                    position = 0;
                ULONG in = framesLeft;
                // Offers only the room up to the buffer's end, so one pass may not take all the
                // input. At position 9000 of 9600 with 4-byte frames that is 150 frames; the loop
                // then wraps and converts the rest.
                ULONG out = (size - position) / outAlign;
                m_pConverter->Process(input + consumedBytes, &in, m_pBuffer + position, &out);
                // Both returned counts are capped at what was offered. Otherwise framesLeft could
                // wrap below zero and the position could run past the buffer.
                if (in > framesLeft)
                    in = framesLeft;
                if (out > (size - position) / outAlign)
                    out = (size - position) / outAlign;
                framesLeft -= in;
                consumedBytes += in * inAlign;
                position += out * outAlign;
                if (position + outAlign > size)
                    position = 0;
                m_ulWritePosition = position;
                if (in == 0 && out == 0)
                    break;  // the chain took nothing and gave nothing: nothing more will come
            }
        }
    }
    m_ullLastWriteTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&m_DataLock, irql);
    // The port is told after the spin lock is released, so the lock is not held while foreign code
    // runs. This also happens when the data was dropped.
    if (m_pMiniport && m_pMiniport->GetPort())
        m_pMiniport->GetPort()->Notify(m_pMiniport->GetServiceGroup(0));
    return STATUS_SUCCESS;
}

// Registers the sink again under the miniport's current format, keeping the client format, buffer
// and write position. The order matters: stop, remove, add with the new format, fetch the control
// interface, set up the converter, then restart if the stream was running.
NTSTATUS CMiniportWaveStreamCapture::FormatChange(ICaptureSink* Sink) {
    m_Lock.Lock();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (m_pCapture && m_pMiniport) {
        if (m_ulState == KSSTATE_RUN && m_pDestination)
            m_pDestination->StopDestination(Sink);
        if (m_bAdded)
            m_pCapture->RemoveDestination(Sink);
        m_bAdded = false;
        WAVEFORMATEXTENSIBLE device = m_pMiniport->GetCurrentFormat();
        KIRQL irql;
        // The device format and the flag change in one locked step, so Write cannot feed data of
        // the new format to a converter still set for the old one. Until SetUpConverter finishes,
        // data that needs converting is dropped.
        KeAcquireSpinLock(&m_DataLock, &irql);
        m_DeviceFormat = device;
        m_bConverterReady = false;
        KeReleaseSpinLock(&m_DataLock, irql);
        status = m_pCapture->AddDestination(Sink, &m_DeviceFormat);
        if (!NT_SUCCESS(status)) {
            DbgPrint("CMiniportWaveStreamCapture::FormatChange Allocate Error ntStatus = %x\n",
                     unsigned(status));
        } else {
            m_bAdded = true;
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
                // The old control interface is released only once its replacement is in hand.
                if (m_pDestination)
                    m_pDestination->Release();
                m_pDestination = control;
                SetUpConverter();
                if (m_ulState == KSSTATE_RUN) {
                    status = m_pDestination->StartDestination(Sink);
                    m_ullStartTime = KeQueryInterruptTime();
                }
            }
        }
    }
    m_Lock.Unlock();
    return status;
}
