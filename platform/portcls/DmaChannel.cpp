// The master DMA channel of the WaveCyclic port: a buffer in non-paged pool that the port and the
// miniport share. Copies are checked against the buffer.
#include "PortClsInternal.h"

namespace pcls {
namespace {

// m_ulAllocated is the size of the pool block and m_ulSize the part in use, so m_ulSize <=
// m_ulAllocated <= m_ulMaximum holds. Without a buffer the first two are 0.
class CDmaChannel final : public CUnknown, public IDmaChannel {
public:
    CDmaChannel(PUNKNOWN outer, ULONG maximumLength)
        : CUnknown(outer), m_ulMaximum(maximumLength) {}
    ~CDmaChannel() override { FreeBuffer(); }

    DECLARE_STD_UNKNOWN()

    NTSTATUS AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS) override {
        if (size == 0 || size > m_ulMaximum)
            return STATUS_INVALID_PARAMETER;
        // The new block is obtained before the old one is freed, so a failed call leaves the
        // current buffer in place. After a success, addresses from an earlier SystemAddress are
        // dead.
        void* buffer = ExAllocatePoolWithTag(NonPagedPool, size, kDmaTag);
        if (!buffer)
            return STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(buffer, size);
        FreeBuffer();
        m_pBuffer = static_cast<UCHAR*>(buffer);
        m_ulAllocated = m_ulSize = size;
        return STATUS_SUCCESS;
    }
    void FreeBuffer() override {
        if (m_pBuffer)
            ExFreePoolWithTag(m_pBuffer, kDmaTag);
        m_pBuffer = nullptr;
        m_ulAllocated = m_ulSize = 0;
    }
    ULONG TransferCount() override { return m_ulAllocated; }
    ULONG MaximumBufferSize() override { return m_ulMaximum; }
    ULONG AllocatedBufferSize() override { return m_ulAllocated; }
    ULONG BufferSize() override { return m_ulSize; }
    // A size above the allocation is ignored without a report.
    void SetBufferSize(ULONG size) override {
        if (size <= m_ulAllocated)
            m_ulSize = size;
    }
    PVOID SystemAddress() override { return m_pBuffer; }
    PHYSICAL_ADDRESS PhysicalAddress() override {
        PHYSICAL_ADDRESS a;
        a.QuadPart = 0;
        return a;
    }
    PVOID GetAdapterObject() override { return nullptr; }
    // Only the destination is checked; the source must be readable for count bytes. A copy that
    // does not fit is dropped whole.
    void CopyTo(PVOID destination, PVOID source, ULONG count) override {
        if (Inside(destination, count))
            RtlCopyMemory(destination, source, count);
    }
    void CopyFrom(PVOID destination, PVOID source, ULONG count) override {
        if (Inside(source, count))
            RtlCopyMemory(destination, source, count);
    }

private:
    // count is compared with the allocation before the subtraction, which would otherwise wrap.
    // With 4096 bytes allocated and a count of 1024, offset 3072 passes and 3073 is refused.
    bool Inside(PVOID p, ULONG count) const {
        const UCHAR* c = static_cast<const UCHAR*>(p);
        return m_pBuffer && c >= m_pBuffer && count <= m_ulAllocated &&
               ULONG(c - m_pBuffer) <= m_ulAllocated - count;
    }

    ULONG m_ulMaximum;
    UCHAR* m_pBuffer = nullptr;
    ULONG m_ulAllocated = 0;
    ULONG m_ulSize = 0;
};

NTSTATUS CDmaChannel::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // The cast selects the IDmaChannel part of the object. AddRef counts on the outer object if
    // there is one.
    if (IsEqualGUID(Interface, IID_IDmaChannel)) {
        *Object = static_cast<IDmaChannel*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(Interface, Object);
}

}  // namespace

NTSTATUS NewMasterDmaChannel(PDMACHANNEL* channel, PUNKNOWN outer, ULONG maximumLength) {
    if (!channel)
        return STATUS_INVALID_PARAMETER;
    *channel = nullptr;
    auto* dma = new (NonPagedPool, kDmaTag) CDmaChannel(outer, maximumLength);
    if (!dma)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The caller's reference is counted on this object itself, even under an outer one. There is
    // no buffer until AllocateBuffer.
    dma->NonDelegatingAddRef();
    *channel = dma;
    return STATUS_SUCCESS;
}

}  // namespace pcls
