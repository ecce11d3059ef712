/*
 * Provides 32-byte aligned memory and two kinds of buffer built on it. A CMemBuffer holds up to
 * two blocks, so a new size can be prepared while the previous block stays alive until Flush;
 * CBufferList links such buffers and flushes them together. A CWorkBuffer is scratch shared by
 * several requesters: it counts requests per power-of-two class and follows the largest class
 * still in use.
 */
#include "mac/engine/core/QRTMemory.h"

#include <atomic>
#include <bit>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"

namespace HalvionQRT2 {

namespace {
constexpr uint64_t kQRTAlignment = 32;

// The power-of-two class of a request: P = 2^k is the smallest power not below `bytes` (1 for 0).
// False when no 64-bit power of two holds it.
bool SizeClassOf(size_t bytes, unsigned& k) {
    if (bytes > (size_t(1) << 63)) {
        return false;
    }
    // Subtracting 1 keeps exact powers in their own class: 32 gives k = 5 and 32 bytes, 33 gives k
    // = 6 and 64 bytes.
    k = bytes <= 1 ? 0u : unsigned(std::bit_width(bytes - 1));
    return true;
}
size_t PowerOfTwoAtLeast(size_t n) {
    if (n <= 1) {
        return 1;
    }
    if (n > (size_t(1) << 63)) {
        // 0 reports that no power of two fits; std::bit_ceil has no defined result for such a
        // value.
        return 0;
    }
    return std::bit_ceil(n);
}
}  // namespace

void* QRTAlloc(size_t bytes) {
    return SysMem::AlignedAlloc(bytes, kQRTAlignment);
}
void* QRTRealloc(void* pointer, size_t bytes) {
    return SysMem::AlignedRealloc(pointer, bytes, kQRTAlignment);
}
void QRTFree(void* pointer) {
    SysMem::AlignedFree(pointer);
}
size_t QRTAlign(size_t bytes) {
    // Adding 31 to a larger value would wrap round to a small size, so the result stops at the
    // highest multiple of 32.
    if (bytes > ~size_t(31)) {
        return ~size_t(31);
    }
    return (bytes + 31) & ~size_t(31);
}
void* QRTDuplicate(const void* source, size_t bytes) {
    void* p = QRTAlloc(bytes);
    if (p != nullptr && bytes != 0) {
        SysMem::Copy(p, source, bytes);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------

alignas(32) char CMemBuffer::CMemBlock::EMPTY_BUFFER[32];

size_t CMemBuffer::CMemBlock::GetNewBlockID() {
    static std::atomic<size_t> s_next{0};
    // Relaxed order is enough, because the counter has to give distinct numbers and orders no
    // other memory.
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

void* CMemBuffer::CMemBlock::GetPtr(size_t& bytes, EBufferOperation op, size_t* id) {
    // A lookup by id writes the block's size to `bytes`; the other operations read the wanted size
    // from it.
    if (op == eBufferOp_ById) {
        if (IsFree() || id == nullptr || m_id != *id) {
            return nullptr;
        }
        bytes = m_nBytes;
        return m_pAddress;
    }
    if (IsFree()) {
        if (bytes == 0) {
            // An empty request still needs a non-null address, since GetVoidPtr takes null as
            // failure.
            m_pAddress = EMPTY_BUFFER;
        } else {
            void* p = QRTAlloc(bytes);
            if (p == nullptr) {
                return nullptr;
            }
            SysMem::Zero(p, bytes);
            m_pAddress = p;
        }
    } else if (m_nBytes != bytes || op == eBufferOp_New) {
        return nullptr;
    }
    // A reused block gets a new id too, so an id handed out earlier no longer finds it. Its
    // contents are kept; zeroing happens just on allocation.
    m_id = GetNewBlockID();
    m_nBytes = bytes;
    if (id != nullptr) {
        *id = m_id;
    }
    return m_pAddress;
}

void CMemBuffer::CMemBlock::Release() {
    // The shared static buffer did not come from the allocator and must not be given to it.
    if (m_pAddress != nullptr && m_pAddress != EMPTY_BUFFER) {
        QRTFree(m_pAddress);
    }
    m_pAddress = nullptr;
    m_nBytes = kNone;
    m_id = kNone;
}

CMemBuffer::CMemBuffer(CBufferList* list) : m_pList(list) {
    if (m_pList != nullptr) {
        m_pList->Add(this);
    }
}

CMemBuffer::~CMemBuffer() {
    if (m_pList != nullptr) {
        m_pList->Remove(this);
    }
    m_blocks[0].Release();
    m_blocks[1].Release();
}

EResult CMemBuffer::GetVoidPtr(size_t& bytes, void*& address, EBufferOperation op, size_t* id) {
    if (void* p = m_blocks[0].GetPtr(bytes, op, id)) {
        address = p;
        return eResult_NoError;
    }
    // The block just obtained moves to the front and the former one stays valid behind it. With 64
    // bytes in front, asking for 128 fills the second block and swaps; asking for 256 before a
    // Flush then fails, as both blocks are taken with other sizes.
    if (void* p = m_blocks[1].GetPtr(bytes, op, id)) {
        CMemBlock t = m_blocks[0];
        m_blocks[0] = m_blocks[1];
        m_blocks[1] = t;
        if (m_pList != nullptr) {
            // Without this mark the list would count as clean and its Flush would return without
            // freeing the block now at the back.
            m_pList->MarkDirty();
        }
        address = p;
        return eResult_NoError;
    }
    return Common::NewError("GetVoidPtr", eResult_OutOfMemory, "No memory block for %zu bytes",
                            bytes);
}

// Frees the block at the back; pointers into it end here, while the front block stays.
void CMemBuffer::Flush() {
    m_blocks[1].Release();
}

CBufferList::~CBufferList() {
    // Buffers that outlive their list no longer point at it.
    for (CMemBuffer* b = m_pFirst; b != nullptr;) {
        CMemBuffer* next = b->m_pNext;
        b->m_pList = nullptr;
        b->m_pPrev = b->m_pNext = nullptr;
        b = next;
    }
}

void CBufferList::Add(CMemBuffer* buffer) {
    buffer->m_pPrev = m_pLast;
    buffer->m_pNext = nullptr;
    if (m_pLast != nullptr) {
        m_pLast->m_pNext = buffer;
    } else {
        m_pFirst = buffer;
    }
    m_pLast = buffer;
}

void CBufferList::Remove(CMemBuffer* buffer) {
    if (buffer->m_pPrev != nullptr) {
        // The comparison with the ends means that removing a buffer that is not linked changes
        // nothing.
        buffer->m_pPrev->m_pNext = buffer->m_pNext;
    } else if (m_pFirst == buffer) {
        m_pFirst = buffer->m_pNext;
    }
    if (buffer->m_pNext != nullptr) {
        buffer->m_pNext->m_pPrev = buffer->m_pPrev;
    } else if (m_pLast == buffer) {
        m_pLast = buffer->m_pPrev;
    }
    buffer->m_pPrev = buffer->m_pNext = nullptr;
}

void CBufferList::Flush() {
    if (m_bClean) {
        return;
    }
    for (CMemBuffer* b = m_pFirst; b != nullptr; b = b->m_pNext) {
        b->Flush();
    }
    m_bClean = true;
}

// ---------------------------------------------------------------------------------------------

template <typename T>
expandable<T>::expandable() {
    m_p = static_cast<T*>(QRTAlloc(1));
    m_nCapacity = m_p != nullptr ? 1 : 0;
}

template <typename T>
expandable<T>::~expandable() {
    QRTFree(m_p);
}

template <typename T>
size_t expandable<T>::ExpandTo(size_t n) {
    n = PowerOfTwoAtLeast(n);
    if (n == 0) {
        return 0;
    }
    void* p = QRTRealloc(m_p, n);
    // A failed reallocation is followed by a fresh allocation and a copy by hand, which relies on
    // the old memory still being there.
    if (p == nullptr) {
        p = QRTAlloc(n);
        if (p == nullptr) {
            return 0;
        }
        if (m_p != nullptr) {
            SysMem::Copy(p, m_p, m_nCapacity < n ? m_nCapacity : n);
            QRTFree(m_p);
        }
    }
    m_p = static_cast<T*>(p);
    m_nCapacity = n;
    return n;
}

template <typename T>
size_t expandable<T>::ShrinkTo(size_t n) {
    n = PowerOfTwoAtLeast(n);
    if (n == 0 || n == m_nCapacity) {
        return m_nCapacity;
    }
    void* p = QRTAlloc(n);
    // Failing to shrink is harmless: the larger storage stays and its capacity is returned.
    if (p == nullptr) {
        return m_nCapacity;
    }
    if (m_p != nullptr) {
        SysMem::Copy(p, m_p, m_nCapacity < n ? m_nCapacity : n);
        QRTFree(m_p);
    }
    m_p = static_cast<T*>(p);
    m_nCapacity = n;
    return n;
}

// The capacity is handed to the allocator as a number of bytes, which matches the element count
// because the element is one byte.
template class expandable<uint8_t>;

EResult CWorkBuffer::Request(size_t bytes) {
    unsigned k = 0;
    if (!SizeClassOf(bytes, k)) {
        return Common::NewError("Request", eResult_OutOfMemory,
                                "Work buffer request of %zu bytes is too large", bytes);
    }
    const size_t p = size_t(1) << k;
    const size_t before = m_storage.GetCapacity();
    // Capacity + 1 rounds up to the next power of two, so each pass doubles: 64 becomes 128. The
    // loop therefore ends exactly at p.
    while (m_storage.GetCapacity() < p) {
        if (m_storage.ExpandTo(m_storage.GetCapacity() + 1) == 0) {
            if (before != 0) {
                m_storage.ShrinkTo(before);
            }
            return Common::NewError("Request", eResult_OutOfMemory,
                                    "Work buffer cannot grow to %zu bytes", p);
        }
    }
    // Counted after the growth succeeded, so a failed request must not be paired with a Release.
    ++m_anRequests[k];
    ++m_nTotal;
    if (m_storage.GetCapacity() != before) {
        // Growth clears the whole buffer and may move it. Neither contents nor pointers may be
        // kept across a request.
        SysMem::Zero(m_storage.GetPtr(), p);
    }
    return eResult_NoError;
}

void CWorkBuffer::Release(size_t bytes) {
    unsigned k = 0;
    if (bytes == kNone || !SizeClassOf(bytes, k) || m_anRequests[k] == 0) {
        return;
    }
    // Shrinks when the last request of the top class goes. With requests of 100 and 20 bytes the
    // capacity is 128; releasing the 100 finds the class of 32 next and shrinks to it. The size
    // passed must fall in the class that was requested, or the counts go wrong.
    if (--m_anRequests[k] == 0 && m_storage.GetCapacity() == (size_t(1) << k)) {
        size_t capacity = 1;
        for (unsigned j = k; j-- > 0;) {
            if (m_anRequests[j] != 0) {
                capacity = size_t(1) << j;
                break;
            }
        }
        if (capacity < m_storage.GetCapacity()) {
            m_storage.ShrinkTo(capacity);
        }
    }
    --m_nTotal;
}

EResult CWorkBuffer::Update(size_t& current, size_t bytes) {
    if (current == bytes) {
        return eResult_NoError;
    }
    // The new size is requested before the old one is released, so a failure leaves the present
    // reservation intact and the storage does not shrink just to grow again. A first call with
    // kNone has nothing to release, which Release accepts.
    if (EResult r = Request(bytes); r != eResult_NoError) {
        return r;
    }
    Release(current);
    current = bytes;
    return eResult_NoError;
}

}  // namespace HalvionQRT2
