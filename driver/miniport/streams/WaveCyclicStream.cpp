/*
 * Owns a stream's cyclic buffer and answers the port's calls for its size, address and contents.
 * The buffer is swapped or freed under m_Lock, and Silence, CopyTo and CopyFrom take the same lock
 * before they check a range and touch it. Derived streams have to set m_pMiniport before
 * CheckFormat, and they learn of a changed buffer through BufferReplacedLocked. Content ids take a
 * separate path, through ContentEngine to the engine's DRM interface.
 */
#include "driver/miniport/streams/WaveCyclicStream.h"

#include "driver/core/stream/CyclicControl.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

CWaveCyclicStream::CWaveCyclicStream(PUNKNOWN OuterUnknown, ULONG BufferTag,
                                     ULONG AllocationLimit)
    : CUnknown(OuterUnknown), m_ulBufferTag(BufferTag), m_ulAllocationLimit(AllocationLimit) {
    KeInitializeSpinLock(&m_Lock);
}

// A virtual call in a destructor stays at this class's level, so a derived BufferReplacedLocked is
// no longer reached. If a derived destructor has already freed the buffer, this call finds none.
CWaveCyclicStream::~CWaveCyclicStream() {
    FreeBuffer();
}

NTSTATUS CWaveCyclicStream::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Each interface is a separate base with its own address, hence the casts. IUnknown goes
    // through one fixed base so that the object keeps a single COM identity.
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

// To is zeroed first, so a plain WAVEFORMATEX with cbSize 0 leaves the extensible fields at zero.
// At most 22 extension bytes are copied, which fills the target exactly.
void CWaveCyclicStream::CopyClientFormat(WAVEFORMATEXTENSIBLE* To, const WAVEFORMATEX* From) {
    RtlZeroMemory(To, sizeof *To);
    const ULONG extraMax = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    const ULONG extra = From->cbSize < extraMax ? From->cbSize : extraMax;
    RtlCopyMemory(To, From, sizeof(WAVEFORMATEX) + extra);
}

NTSTATUS CWaveCyclicStream::CheckFormat(PKSDATAFORMAT DataFormat,
                                        const WAVEFORMATEX** Wave) const {
    *Wave = nullptr;
    const NTSTATUS status = m_pMiniport->CheckStreamFormat(DataFormat, Wave);
    // Callers read the wave format without a null check, so success without one becomes an error.
    if (NT_SUCCESS(status) && !*Wave)
        return STATUS_INVALID_PARAMETER;
    return status;
}

NTSTATUS CWaveCyclicStream::CheckNewFormat(PKSDATAFORMAT DataFormat,
                                           const WAVEFORMATEX** Wave) const {
    *Wave = nullptr;
    // A running stream keeps its format because the data path is using the buffer sized for it.
    if (m_ulState == KSSTATE_RUN || !m_pMiniport)
        return STATUS_UNSUCCESSFUL;
    return CheckFormat(DataFormat, Wave);
}

// At 192000 bytes/s this asks for 9600 bytes. A rate below 20 bytes/s comes out as 0, which
// AllocateBuffer refuses.
NTSTATUS CWaveCyclicStream::AllocateBufferFor(const WAVEFORMATEXTENSIBLE& Format) {
    return AllocateBuffer(Format.Format.nAvgBytesPerSec / 20, nullptr);
}

PSTREAMENGINE CWaveCyclicStream::ContentEngine() const {
    return m_pMiniport ? m_pMiniport->GetStreamEngine() : nullptr;
}

// --- IMiniportWaveCyclicStream ------------------------------------------------------------------

ULONG CWaveCyclicStream::SetNotificationFreq(ULONG, PULONG FramingSize) {
    // The requested interval is ignored and the framing is always for 10 ms: 16-bit stereo at
    // 48000 Hz gives 2 * 480 * 2 = 1920 bytes.
    if (FramingSize)
        *FramingSize = (m_Format.Format.wBitsPerSample / 8) *
                       (m_Format.Format.nSamplesPerSec * 10 / 1000) * m_Format.Format.nChannels;
    return kNotificationMs;
}

NTSTATUS CWaveCyclicStream::NormalizePhysicalPosition(LONGLONG* PhysicalPosition) {
    if (!PhysicalPosition)
        return STATUS_INVALID_PARAMETER;
    // Turns bytes into units of 100 nanoseconds. For 1920 bytes of 16-bit stereo at 48000 Hz,
    // 2500000 * 1920 / 48000 = 100000, which is 10 ms. A zero frame size or rate is refused first
    // because both are divisors.
    const LONGLONG frameBytes =
        LONGLONG(m_Format.Format.wBitsPerSample / 8) * m_Format.Format.nChannels;
    if (frameBytes == 0 || m_Format.Format.nSamplesPerSec == 0)
        return STATUS_INVALID_DEVICE_STATE;
    *PhysicalPosition =
        (10000000 / frameBytes) * *PhysicalPosition / LONGLONG(m_Format.Format.nSamplesPerSec);
    return STATUS_SUCCESS;
}

void CWaveCyclicStream::Silence(PVOID Buffer, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Buffer);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    // The offset is tested before it is subtracted, so the remaining room cannot wrap. With 9600
    // bytes allocated and an offset of 9000, a count of 600 is filled and 601 writes nothing.
    if (m_pBuffer && at && at >= m_pBuffer && ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlFillMemory(Buffer, ByteCount, SilenceByte());
    KeReleaseSpinLock(&m_Lock, irql);
}

// --- DMA channel --------------------------------------------------------------------------------

NTSTATUS CWaveCyclicStream::AllocateBuffer(ULONG Size, PPHYSICAL_ADDRESS) {
    // The limit is the one given to the constructor, which may differ from what MaximumBufferSize
    // reports. A refusal or a failed allocation leaves the present buffer in use.
    if (Size == 0 || Size > m_ulAllocationLimit)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* buffer =
        static_cast<BYTE*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, Size, m_ulBufferTag));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Cleared before it is published, so the data path never finds stale pool contents in it.
    RtlZeroMemory(buffer, Size);
    // The data path runs under the lock: it sees the old buffer or the new one whole.
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = buffer;
    m_ulAllocatedSize = m_ulBufferSize = Size;
    m_ulPosition = 0;
    // The hook runs with the spin lock held and must not take it again, as that would deadlock.
    BufferReplacedLocked();
    KeReleaseSpinLock(&m_Lock, irql);
    // Freed only after the swap: whoever takes the lock from here on sees the new buffer.
    if (old)
        ExFreePoolWithTag(old, m_ulBufferTag);
    return STATUS_SUCCESS;
}

// Can be called repeatedly: with no buffer it only resets the sizes and the position. Afterwards
// the copy routines do nothing, because they test m_pBuffer under the lock.
void CWaveCyclicStream::FreeBuffer() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    BYTE* old = m_pBuffer;
    m_pBuffer = nullptr;
    m_ulAllocatedSize = m_ulBufferSize = 0;
    m_ulPosition = 0;
    BufferReplacedLocked();
    KeReleaseSpinLock(&m_Lock, irql);
    if (old)
        ExFreePoolWithTag(old, m_ulBufferTag);
}

ULONG CWaveCyclicStream::TransferCount() {
    return m_ulAllocatedSize;
}

ULONG CWaveCyclicStream::MaximumBufferSize() {
    return kMaximumBufferSize;
}

ULONG CWaveCyclicStream::AllocatedBufferSize() {
    return m_ulAllocatedSize;
}

ULONG CWaveCyclicStream::BufferSize() {
    return m_ulBufferSize ? m_ulBufferSize : m_ulAllocatedSize;
}

// Changes only the size that BufferSize reports; the allocation and TransferCount stay the same.
// Zero or a size beyond the allocation is ignored, and the next AllocateBuffer sets it back to the
// full size.
void CWaveCyclicStream::SetBufferSize(ULONG Size) {
    if (Size == 0 || Size > m_ulAllocatedSize)
        return;
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_ulBufferSize = Size;
    KeReleaseSpinLock(&m_Lock, irql);
}

// The pointer holds only until the next AllocateBuffer or FreeBuffer.
PVOID CWaveCyclicStream::SystemAddress() {
    return m_pBuffer;
}

// The buffer is plain pool memory filled by processor copies, so there is no bus address to give,
// and likewise no adapter object.
PHYSICAL_ADDRESS CWaveCyclicStream::PhysicalAddress() {
    PHYSICAL_ADDRESS zero;
    zero.QuadPart = 0;
    return zero;
}

PVOID CWaveCyclicStream::GetAdapterObject() {
    return nullptr;
}

void CWaveCyclicStream::CopyTo(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Destination);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    // Here the destination has to lie inside the cyclic buffer; Source is only checked for null. A
    // range that does not fit is dropped whole, not shortened.
    if (m_pBuffer && at && Source && at >= m_pBuffer &&
        ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlCopyMemory(Destination, Source, ByteCount);
    KeReleaseSpinLock(&m_Lock, irql);
}

void CWaveCyclicStream::CopyFrom(PVOID Destination, PVOID Source, ULONG ByteCount) {
    const auto* at = static_cast<const BYTE*>(Source);
    KIRQL irql;
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    // The mirror of CopyTo: the range check applies to Source, the side inside the cyclic buffer.
    if (m_pBuffer && at && Destination && at >= m_pBuffer &&
        ULONG(at - m_pBuffer) <= m_ulAllocatedSize &&
        ByteCount <= m_ulAllocatedSize - ULONG(at - m_pBuffer))
        RtlCopyMemory(Destination, Source, ByteCount);
    KeReleaseSpinLock(&m_Lock, irql);
}

// --- IDrmAudioStream ----------------------------------------------------------------------------

NTSTATUS CWaveCyclicStream::SetContentId(ULONG ContentId, PCDRMRIGHTS) {
    PSTREAMENGINE engine = ContentEngine();
    if (!engine)
        return STATUS_UNSUCCESSFUL;
    IDrmContentForward* drm = nullptr;
    NTSTATUS status =
        engine->QueryInterface(IID_IDrmContentForward, reinterpret_cast<void**>(&drm));
    // Success without an interface is reported as a failure, since there is nothing to forward to.
    if (!NT_SUCCESS(status) || !drm)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    // The pipe takes the content id only.
    status = drm->ForwardContent(ContentId, nullptr);
    // Gives back the reference from QueryInterface, whatever ForwardContent returned. The engine
    // pointer is borrowed and is not released.
    drm->Release();
    return status;
}
