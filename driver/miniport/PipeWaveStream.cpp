/*
 * Holds a cyclic audio buffer together with its format and offsets for a stream that is fed by an
 * engine's notifications. InitCommon must run first: it references the engine, copies the checked
 * format and allocates the buffer, and SetFormat repeats the last two steps while the stream is
 * not running. The buffer pointer, its sizes and its offsets are replaced together under m_Lock,
 * while frees and engine calls are made outside it. State changes reach the engine through a
 * ClientRef, which LeaveRun and DropRegistration use to end a registration. Rate helpers turn byte
 * counts of the pipe's format into byte counts of the stream's own.
 */
#include "driver/miniport/PipeWaveStream.h"

#include "driver/core/stream/CyclicControl.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace pipe_wave_stream_detail {

// Accepts a plain or an extended format. With cbSize 0 the extension fields stay zero; a cbSize
// larger than the structure's own extension is cut to that size, so the copy cannot run past the
// destination. The cbSize field itself is copied unchanged.
void CopyClientFormat(WAVEFORMATEXTENSIBLE* to, const WAVEFORMATEX* from) {
    RtlZeroMemory(to, sizeof *to);
    const ULONG extraMax = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    const ULONG extra = from->cbSize < extraMax ? from->cbSize : extraMax;
    RtlCopyMemory(to, from, sizeof(WAVEFORMATEX) + extra);
}

}  // namespace pipe_wave_stream_detail

CPipeWaveStream::ClientRef::ClientRef(PSTREAMENGINE Engine) {
    // A null engine leaves m_Status at its initial failure value.
    if (Engine)
        m_Status = Engine->QueryInterface(IID_IStreamClient, reinterpret_cast<void**>(&m_pClient));
    // Success without a pointer becomes a failure, so a caller that has checked Status() can use
    // operator-> without a null test.
    if (NT_SUCCESS(m_Status) && !m_pClient)
        m_Status = STATUS_UNSUCCESSFUL;
}

CPipeWaveStream::ClientRef::~ClientRef() {
    if (m_pClient)
        m_pClient->Release();
}

CPipeWaveStream::CPipeWaveStream(PUNKNOWN OuterUnknown, ULONG BufferTag)
    : CUnknown(OuterUnknown), m_ulBufferTag(BufferTag) {
    KeInitializeSpinLock(&m_Lock);
}

CPipeWaveStream::~CPipeWaveStream() {
    // Takes m_Lock, which the constructor has initialized, so this also works when InitCommon
    // never ran or failed.
    FreeBuffer();
    if (m_pEngine) {
        m_pEngine->Release();
        m_pEngine = nullptr;
    }
}

NTSTATUS CPipeWaveStream::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Several bases derive from IUnknown, so the cast names one of them. The same pointer must
    // answer each IUnknown query, because COM compares these pointers for identity.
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

NTSTATUS CPipeWaveStream::InitCommon(CKernelLibWaveCyclic* Miniport, ULONG Pin,
                                     PKSDATAFORMAT DataFormat) {
    if (!Miniport)
        return STATUS_INVALID_PARAMETER;
    // Kept without a reference, so the miniport must outlive the stream.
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
    NTSTATUS status = Miniport->CheckStreamFormat(DataFormat, &wave);
    if (NT_SUCCESS(status) && !wave)
        status = STATUS_INVALID_PARAMETER;
    if (NT_SUCCESS(status)) {
        pipe_wave_stream_detail::CopyClientFormat(&m_Format, wave);
        // One twentieth of a second of audio: 48000 Hz, stereo, 16 bits gives 192000 / 20 = 9600
        // bytes. A rate below 20 bytes per second yields 0, which AllocateBuffer refuses.
        status = AllocateBuffer(m_Format.Format.nAvgBytesPerSec / 20, nullptr);
    }
    // The engine reference is given back here and the pointer cleared, so the destructor does not
    // release it a second time.
    if (!NT_SUCCESS(status)) {
        m_pEngine->Release();
        m_pEngine = nullptr;
    }
    return status;
}

ULONGLONG CPipeWaveStream::Now() {
    LARGE_INTEGER frequency;
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    const ULONGLONG f = frequency.QuadPart > 0 ? ULONGLONG(frequency.QuadPart) : 1;
    const ULONGLONG c = counter.QuadPart > 0 ? ULONGLONG(counter.QuadPart) : 0;
    // Whole seconds and the rest are scaled separately, because counter * 100000 could overflow
    // after a long uptime. With f = 10000000 and c = 25000123 this gives 200000 + 50001 = 250001.
    return c / f * 100000 + c % f * 100000 / f;
}

// Splits the rate so that later sums stay in integers: 176400 bytes per second becomes 176 per
// millisecond and a remainder of 400 thousandths.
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

// Bytes short of a whole millisecond are carried to the next call. At 176400 bytes per second,
// 1000 bytes give 5 ms (880 bytes) plus 5 * 400 / 1000 = 2 more, leaving a carry of 118. A stream
// of 192000 bytes per second then gets 192 * 5 = 960.
ULONG CPipeWaveStream::ConvertPipeBytes(ULONG Bytes) {
    if (m_ulPipeBytesPerMs == 0)
        return 0;
    const LONGLONG total = LONGLONG(m_lPipeCarry) + Bytes;
    // The carry can turn negative: three calls of 176 bytes at that rate collect a fraction of
    // 1200, which takes one byte more than arrived and leaves -1. A total of zero or less counts
    // as no time and stays in the carry.
    const LONGLONG ms = total > 0 ? total / m_ulPipeBytesPerMs : 0;
    const ULONGLONG fraction = ULONGLONG(m_ulPipeRemainder) * ULONGLONG(ms) + m_ulPipeFraction;
    m_lPipeCarry = LONG(total - LONGLONG(m_ulPipeBytesPerMs) * ms - LONGLONG(fraction / 1000));
    m_ulPipeFraction = ULONG(fraction % 1000);
    return ULONG(ULONGLONG(m_ulOwnBytesPerMs) * ULONGLONG(ms) +
                 ULONGLONG(m_ulOwnRemainder) * ULONGLONG(ms) / 1000);
}

// Does not take m_Lock itself; the caller must hold it where the buffer could be replaced during
// the copy. A length above the allocated size copies nothing at all.
void CPipeWaveStream::CopyOut(ULONG Offset, BYTE* Destination, ULONG Length) const {
    const ULONG size = m_ulAllocatedSize;
    if (!m_pBuffer || !Destination || !size || Length > size)
        return;
    Offset %= size;
    // The part up to the buffer's end comes first, the rest from its start: size 9600, offset 9000
    // and length 1000 split into 600 and 400.
    const ULONG first = Length < size - Offset ? Length : size - Offset;
    RtlCopyMemory(Destination, m_pBuffer + Offset, first);
    if (Length > first)
        RtlCopyMemory(Destination + first, m_pBuffer, Length - first);
}

// Mirror of CopyOut with the same wrap, limit and locking duty; Source is read as one straight run
// of Length bytes.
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

// Unlike LeaveRun, this neither stops nor closes the client. Taking the handle and clearing it in
// one locked step leaves nothing for a later call to unregister again.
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

// Does nothing and succeeds without a registration. The order is stop, close, forget the record,
// unregister; results of the first two are ignored. Client must have a successful Status(), as it
// is used unchecked.
NTSTATUS CPipeWaveStream::LeaveRun(const ClientRef& Client) {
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

// Context must have been registered as a CPipeWaveStream pointer: a cast from void* cannot adjust
// the address for a derived class's other bases.
void CPipeWaveStream::Notification(PVOID Context, PVOID Argument1, PVOID) {
    if (Context && Argument1)
        static_cast<CPipeWaveStream*>(Context)->OnNotification(
            static_cast<const StreamNotification*>(Argument1));
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

NTSTATUS CPipeWaveStream::SetFormat(PKSDATAFORMAT DataFormat) {
    // A running stream keeps its format, since the change replaces the buffer and resets the
    // offsets.
    if (m_ulState == KSSTATE_RUN || !m_pMiniport)
        return STATUS_UNSUCCESSFUL;
    const WAVEFORMATEX* wave = nullptr;
    NTSTATUS status = m_pMiniport->CheckStreamFormat(DataFormat, &wave);
    if (NT_SUCCESS(status) && !wave)
        status = STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(status))
        return status;
    WAVEFORMATEXTENSIBLE format;
    pipe_wave_stream_detail::CopyClientFormat(&format, wave);
    // An equal rate, channel count and sample size keeps the present buffer, its contents and the
    // offsets.
    if (format.Format.nSamplesPerSec == m_Format.Format.nSamplesPerSec &&
        format.Format.nChannels == m_Format.Format.nChannels &&
        format.Format.wBitsPerSample == m_Format.Format.wBitsPerSample)
        return STATUS_SUCCESS;
    // Allocated before m_Format is touched, so a failure leaves the old format and the old buffer
    // in use.
    status = AllocateBuffer(format.Format.nAvgBytesPerSec / 20, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Format = format;
    KeReleaseSpinLock(&m_Lock, irql);
    // Called after the lock is released, so an override may take m_Lock; a spin lock cannot be
    // acquired twice by its holder.
    FormatChanged();
    return STATUS_SUCCESS;
}

// The requested interval is ignored. The framing size is 10 ms of whole frames: 44100 Hz, stereo,
// 16 bits gives 2 * 441 * 2 = 1764 bytes.
ULONG CPipeWaveStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
    if (FramingSize)
        *FramingSize = (m_Format.Format.wBitsPerSample / 8) *
                       (m_Format.Format.nSamplesPerSec * 10 / 1000) * m_Format.Format.nChannels;
    return kNotificationMs;
}

// Converts bytes in place to units of 100 ns. For 48000 Hz, stereo, 16 bits, 192000 bytes become
// 2500000 * 192000 / 48000 = 10000000, one second. The zero checks protect both divisions.
NTSTATUS CPipeWaveStream::NormalizePhysicalPosition(LONGLONG* PhysicalPosition) {
    if (!PhysicalPosition)
        return STATUS_INVALID_PARAMETER;
    const LONGLONG frameBytes =
        LONGLONG(m_Format.Format.wBitsPerSample / 8) * m_Format.Format.nChannels;
    if (frameBytes == 0 || m_Format.Format.nSamplesPerSec == 0)
        return STATUS_INVALID_DEVICE_STATE;
    *PhysicalPosition =
        (10000000 / frameBytes) * *PhysicalPosition / LONGLONG(m_Format.Format.nSamplesPerSec);
    return STATUS_SUCCESS;
}

void CPipeWaveStream::Silence(PVOID Buffer, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Buffer);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    // The range must lie wholly inside the buffer, otherwise nothing is written; it is not
    // wrapped. Comparing the count with the space left avoids an overflow of offset + count.
    // Unsigned 8-bit samples rest at 0x80, wider ones at 0.
    if (m_pBuffer && at && at >= m_pBuffer && ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlFillMemory(Buffer, ByteCount, m_Format.Format.wBitsPerSample == 8 ? 0x80 : 0);
    KeReleaseSpinLock(&m_Lock, irql);
}

// --- DMA channel --------------------------------------------------------------------------------

NTSTATUS CPipeWaveStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
    if (Size == 0 || Size > kMaximumBufferSize)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* buffer =
        static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size, m_ulBufferTag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(buffer, Size);
    // The pipe callback reads under the lock: it sees the old buffer or the new one whole.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = buffer;
    m_ulAllocatedSize = m_ulBufferSize = Size;
    // Old offsets could lie beyond a smaller new buffer, so they restart at 0 in the same locked
    // step.
    m_ulPosition = m_ulSavedPosition = m_ulReadOffset = 0;
    KeReleaseSpinLock(&m_Lock, irql);
    // Freed once the lock is released: code that takes the lock from now on finds the new pointer.
    if (old)
        ExFreePoolWithTag(old, m_ulBufferTag);
    return STATUS_SUCCESS;
}

// May be called repeatedly, as a second call finds a null pointer. With the size at 0, CopyIn and
// CopyOut do nothing.
void CPipeWaveStream::FreeBuffer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = nullptr;
    m_ulAllocatedSize = m_ulBufferSize = 0;
    m_ulPosition = m_ulSavedPosition = m_ulReadOffset = 0;
    KeReleaseSpinLock(&m_Lock, irql);
    if (old)
        ExFreePoolWithTag(old, m_ulBufferTag);
}

ULONG CPipeWaveStream::TransferCount() {
    return m_ulAllocatedSize;
}

ULONG CPipeWaveStream::MaximumBufferSize() {
    return kMaximumBufferSize;
}

ULONG CPipeWaveStream::AllocatedBufferSize() {
    return m_ulAllocatedSize;
}

ULONG CPipeWaveStream::BufferSize() {
    return m_ulBufferSize ? m_ulBufferSize : m_ulAllocatedSize;
}

// Changes only the size that BufferSize reports; the allocation and the wrap point of CopyIn and
// CopyOut stay. Zero or a size above the allocation is ignored.
void CPipeWaveStream::SetBufferSize(ULONG Size) {
    if (Size == 0 || Size > m_ulAllocatedSize)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ulBufferSize = Size;
    KeReleaseSpinLock(&m_Lock, irql);
}

// The address goes stale when AllocateBuffer, SetFormat or FreeBuffer replaces the buffer.
PVOID CPipeWaveStream::SystemAddress() {
    return m_pBuffer;
}

// The buffer is ordinary pool memory filled by copying, so there is no bus address to report and
// no adapter object.
PHYSICAL_ADDRESS CPipeWaveStream::PhysicalAddress() {
    PHYSICAL_ADDRESS zero;
    zero.QuadPart = 0;
    return zero;
}

PVOID CPipeWaveStream::GetAdapterObject() {
    return nullptr;
}

// Destination must point into the cyclic buffer; a range that leaves it is skipped silently.
// Source is read at DISPATCH_LEVEL, so it must be resident memory.
void CPipeWaveStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Destination);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    if (m_pBuffer && at && Source && at >= m_pBuffer &&
        ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlCopyMemory(Destination, Source, ByteCount);
    KeReleaseSpinLock(&m_Lock, irql);
}

// The reverse of CopyTo: here Source is checked against the buffer, and Destination must be
// resident.
void CPipeWaveStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Source);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    if (m_pBuffer && at && Destination && at >= m_pBuffer &&
        ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlCopyMemory(Destination, Source, ByteCount);
    KeReleaseSpinLock(&m_Lock, irql);
}

// --- IDrmAudioStream ----------------------------------------------------------------------------

NTSTATUS CPipeWaveStream::SetContentId(ULONG ContentId, PCDRMRIGHTS) {
    if (!m_pEngine)
        return STATUS_UNSUCCESSFUL;
    IDrmContentForward* drm = nullptr;
    NTSTATUS status =
        m_pEngine->QueryInterface(IID_IDrmContentForward, reinterpret_cast<void**>(&drm));
    // Success without an interface counts as failure, so the call below has a valid pointer.
    if (!NT_SUCCESS(status) || !drm)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    status = drm->ForwardContent(ContentId, nullptr);
    drm->Release();
    return status;
}
