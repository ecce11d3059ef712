// The standard unknown of PortCls objects.
#include <stdunk.h>

// Gives PortCls objects their reference count and an identity that an outer object can take over.
// Without an outer, m_pUnknownOuter points at the object's own m_Inner, so it is never null. The
// count starts at zero, so a creator calls NonDelegatingAddRef before handing the object out.
CUnknown::CUnknown(PUNKNOWN pUnknownOuter) : m_lRefCount(0) {
    m_Inner.m_pOwner = this;
    m_pUnknownOuter = pUnknownOuter ? pUnknownOuter : &m_Inner;
}

CUnknown::~CUnknown() = default;

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown)) {
        *Object = &m_Inner;
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return ULONG(InterlockedIncrement(&m_lRefCount));
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) {
        // Kept high while the destructor runs, so that a release from inside it cannot recurse.
        m_lRefCount = 0x40000000;
        delete this;
    }
    return ULONG(count);
}

// Zeroed memory covers fields a constructor leaves alone; noexcept makes a null result skip the
// constructor, so creators test the pointer.
void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
    void* p = ExAllocatePoolWithTag(poolType, size, tag);
    if (p)
        RtlZeroMemory(p, size);
    return p;
}

void* CUnknown::operator new(size_t size, POOL_TYPE poolType) noexcept {
    return operator new(size, poolType, HX_TAG("PcUn"));
}

void CUnknown::operator delete(void* p) {
    if (p)
        ExFreePool(p);
}
