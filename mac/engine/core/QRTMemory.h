// Engine memory. Every allocation of the engine, its processors and the clients' settings copies
// is 32-byte aligned and comes from QRTAlloc. A memory buffer keeps two blocks so that a change
// of the graph can allocate while the block in use stays valid, and take the old block back on
// rollback; the old blocks go when the engine's buffer list is flushed at the end of a change.
// The work buffer is the one scratch area of an engine, sized to its largest request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"

namespace HalvionQRT2 {

void* QRTAlloc(size_t bytes);
void* QRTRealloc(void* pointer, size_t bytes);
void QRTFree(void* pointer);
// The smallest multiple of 32 not below `bytes`; saturates at the largest multiple of 32.
size_t QRTAlign(size_t bytes);
void* QRTDuplicate(const void* source, size_t bytes);

// Products and sums of sizes that saturate at the largest size instead of wrapping: a size query
// cannot fail, and a saturated size makes the allocation fail cleanly.
constexpr size_t SatMul(size_t a, size_t b) {
    size_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? ~size_t(0) : r;
}
constexpr size_t SatAdd(size_t a, size_t b) {
    size_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? ~size_t(0) : r;
}

enum EBufferOperation : uint32_t {
    eBufferOp_Exact = 0,  // a block of exactly that size, reused or new and zeroed
    eBufferOp_New = 1,    // a new, zeroed block
    eBufferOp_ById = 2,   // the block with the given id
};

class CBufferList;

class CMemBuffer {
public:
    class CMemBlock {
    public:
        static constexpr size_t kNone = ~size_t(0);
        // The address of every 0-byte block; it owns no memory.
        alignas(32) static char EMPTY_BUFFER[32];
        static size_t GetNewBlockID();

        // Serves one request or answers null (see CMemBuffer::GetVoidPtr).
        void* GetPtr(size_t& bytes, EBufferOperation op, size_t* id);
        void Release();
        bool IsFree() const { return m_nBytes == kNone; }

        void* m_pAddress = nullptr;
        size_t m_nBytes = kNone;
        size_t m_id = kNone;
    };

    explicit CMemBuffer(CBufferList* list);
    ~CMemBuffer();
    CMemBuffer(const CMemBuffer&) = delete;
    CMemBuffer& operator=(const CMemBuffer&) = delete;

    // Block 0, then block 1; when block 1 serves, the two swap and the list is no longer clean.
    EResult GetVoidPtr(size_t& bytes, void*& address, EBufferOperation op, size_t* id = nullptr);
    // Releases the old block.
    void Flush();

    void* GetCurrent() const { return m_blocks[0].m_pAddress; }
    size_t GetCurrentBytes() const { return m_blocks[0].IsFree() ? 0 : m_blocks[0].m_nBytes; }
    const CMemBlock& GetBlock(int i) const { return m_blocks[i & 1]; }

private:
    friend class CBufferList;
    CBufferList* m_pList;
    CMemBuffer* m_pPrev = nullptr;
    CMemBuffer* m_pNext = nullptr;
    CMemBlock m_blocks[2];
};

class CBufferList {
public:
    CBufferList() = default;
    ~CBufferList();
    CBufferList(const CBufferList&) = delete;
    CBufferList& operator=(const CBufferList&) = delete;

    void Add(CMemBuffer* buffer);
    void Remove(CMemBuffer* buffer);
    void Flush();
    bool IsClean() const { return m_bClean; }
    void MarkDirty() { m_bClean = false; }

private:
    CMemBuffer* m_pLast = nullptr;
    CMemBuffer* m_pFirst = nullptr;
    bool m_bClean = true;
};

// A growable byte array whose capacity is a power of two (0 only when its first byte could not
// be had).
template <typename T>
class expandable {
public:
    expandable();
    ~expandable();
    expandable(const expandable&) = delete;
    expandable& operator=(const expandable&) = delete;

    size_t ExpandTo(size_t n);
    size_t ShrinkTo(size_t n);
    size_t GetCapacity() const { return m_nCapacity; }
    T* GetPtr() const { return m_p; }

private:
    size_t m_nCapacity = 0;
    T* m_p = nullptr;
};
extern template class expandable<uint8_t>;

class CWorkBuffer {
public:
    static constexpr size_t kNone = ~size_t(0);
    CWorkBuffer() = default;

    // Code 1 when the storage cannot grow to the request's power of two (or there is none).
    EResult Request(size_t bytes);
    void Release(size_t bytes);
    // Moves one holder's request from `current` (kNone: none yet) to `bytes`.
    EResult Update(size_t& current, size_t bytes);

    void* GetPtr() const { return m_storage.GetPtr(); }
    size_t GetCapacity() const { return m_storage.GetCapacity(); }
    size_t GetNumRequests() const { return m_nTotal; }

private:
    size_t m_anRequests[64] = {};
    size_t m_nTotal = 0;
    expandable<uint8_t> m_storage;
};

}  // namespace HalvionQRT2
