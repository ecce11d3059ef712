/*
 * Passes allocations through one pair of entry points in SysMemBase, where a test hook can make a
 * call fail or replace the system allocator. The SysMem functions are built on these, and the
 * aligned ones add a hidden start address in front of the block. A block from AlignedAlloc must
 * therefore go back through AlignedRealloc or AlignedFree, not the plain calls. The hook's state
 * is a set of process-wide atomics shared by all threads.
 */
#include "mac/common/SysMem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<const SysMemTest::Allocator*> g_testAllocator{nullptr};
std::atomic<uint64_t> g_allocationCount{0};
std::atomic<uint64_t> g_failAt{0};
std::atomic<bool> g_failFromThenOn{false};

// Counts one Alloc or Realloc; true when it is to fail.
bool CountAndFail() {
    // fetch_add returns the count before this call, so the 1 makes n start at 1. With g_failAt at
    // 3, calls 1 and 2 pass and call 3 fails; call 4 passes too unless g_failFromThenOn is set.
    const uint64_t n = g_allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t at = g_failAt.load(std::memory_order_relaxed);
    if (at == 0) {
        return false;
    }
    return g_failFromThenOn.load(std::memory_order_relaxed) ? n >= at : n == at;
}

// The start of an aligned block's system block lies in the 8 bytes before it.
uintptr_t StoredStart(void* block) {
    uintptr_t start;
    // memcpy is used because a small alignment can leave these 8 bytes at an address unfit for a
    // direct uintptr_t read.
    std::memcpy(&start, static_cast<char*>(block) - 8, sizeof(start));
    return start;
}

// The first multiple of `align` at least 8 bytes after `start`.
uintptr_t AlignedAddress(uintptr_t start, uint64_t align) {
    // With align 16 and start 0x1000, a is first 0x1008, the remainder is 8 and the result is
    // 0x1010. The offset from start is at most align + 7, which is why the block is that much
    // larger than size.
    uintptr_t a = start + 8;
    if (align != 0) {
        const uintptr_t remainder = a % align;
        if (remainder != 0) {
            a += align - remainder;
        }
    }
    return a;
}

// size + align + 7, or false when it does not fit.
bool AlignedBlockSize(uint64_t size, uint64_t align, uint64_t* total) {
    // The tests run left to right: the first keeps the subtraction in the second from wrapping,
    // and the second keeps the sum in the third from wrapping.
    if (size > UINT64_MAX - 7 || align > UINT64_MAX - 7 - size || size + align + 7 > SIZE_MAX) {
        return false;
    }
    *total = size + align + 7;
    return true;
}

}  // namespace

namespace SysMemBase {

void* Alloc(uint64_t size) {
    // CountAndFail comes first so that a request refused for its size is still counted.
    if (CountAndFail() || size > SIZE_MAX) {
        return nullptr;
    }
    if (const SysMemTest::Allocator* a = g_testAllocator.load(std::memory_order_acquire)) {
        return a->alloc(size_t(size));
    }
    return std::malloc(size_t(size));
}

void* Realloc(void* block, uint64_t size) {
    // A failure here leaves the old block untouched, so the caller still owns it and must free it.
    if (CountAndFail() || size > SIZE_MAX) {
        return nullptr;
    }
    if (const SysMemTest::Allocator* a = g_testAllocator.load(std::memory_order_acquire)) {
        return a->realloc(block, size_t(size));
    }
    return std::realloc(block, size_t(size));
}

void Free(void* block) {
    if (block == nullptr) {
        return;
    }
    if (const SysMemTest::Allocator* a = g_testAllocator.load(std::memory_order_acquire)) {
        a->free(block);
        return;
    }
    std::free(block);
}

void* Set(void* block, int byte, uint64_t n) {
    // With n of 0 the pointer is returned without being used, so it may be null; the three
    // functions below keep the same rule.
    return n ? std::memset(block, byte, size_t(n)) : block;
}

void* Zero(void* block, uint64_t n) {
    return n ? std::memset(block, 0, size_t(n)) : block;
}

void* Copy(void* destination, const void* source, uint64_t n) {
    return n ? std::memcpy(destination, source, size_t(n)) : destination;
}

void* Move(void* destination, const void* source, uint64_t n) {
    return n ? std::memmove(destination, source, size_t(n)) : destination;
}

}  // namespace SysMemBase

namespace SysMem {

void* Alloc(uint64_t size) {
    return SysMemBase::Alloc(size);
}

void* Realloc(void* block, uint64_t size) {
    return SysMemBase::Realloc(block, size);
}

void Free(void* block) {
    SysMemBase::Free(block);
}

void* AlignedAlloc(uint64_t size, uint64_t align) {
    uint64_t total;
    if (!AlignedBlockSize(size, align, &total)) {
        return nullptr;
    }
    void* system = SysMemBase::Alloc(total);
    if (system == nullptr) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(system);
    const uintptr_t a = AlignedAddress(start, align);
    std::memcpy(reinterpret_cast<void*>(a - 8), &start, sizeof(start));
    return reinterpret_cast<void*>(a);
}

void* AlignedRealloc(void* block, uint64_t size, uint64_t align) {
    uint64_t total;
    if (!AlignedBlockSize(size, align, &total)) {
        return nullptr;
    }
    void* oldStart = nullptr;
    uintptr_t oldOffset = 0;
    if (block != nullptr) {
        // The stored start must be read before Realloc, which may release the memory that holds
        // it.
        oldStart = reinterpret_cast<void*>(StoredStart(block));
        oldOffset = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(oldStart);
    }
    void* system = SysMemBase::Realloc(oldStart, total);
    if (system == nullptr) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(system);
    const uintptr_t a = AlignedAddress(start, align);
    // The resized system block may sit differently against the boundary. With align 16, a start
    // ending in 0 gives offset 16 and a start ending in 8 gives offset 8, so the data has to
    // shift.
    const uintptr_t newOffset = a - start;
    if (block != nullptr && newOffset != oldOffset) {
        // The system block kept the old bytes at the old offset; at most `size` of them count,
        // and no more than the resized block holds from there.
        uint64_t n = size;
        if (oldOffset + n > total) {
            n = total - oldOffset;
        }
        // The old and new ranges can overlap, hence Move. It must also run before the start is
        // stored below: going from offset 8 to 16, the 8 bytes at a - 8 still hold the first bytes
        // of the data.
        SysMemBase::Move(reinterpret_cast<void*>(a), reinterpret_cast<void*>(start + oldOffset), n);
    }
    std::memcpy(reinterpret_cast<void*>(a - 8), &start, sizeof(start));
    return reinterpret_cast<void*>(a);
}

void AlignedFree(void* block) {
    if (block == nullptr) {
        return;
    }
    SysMemBase::Free(reinterpret_cast<void*>(StoredStart(block)));
}

void* Set(void* block, int byte, uint64_t n) {
    return SysMemBase::Set(block, byte, n);
}

void* Zero(void* block, uint64_t n) {
    return SysMemBase::Zero(block, n);
}

void* Copy(void* destination, const void* source, uint64_t n) {
    return SysMemBase::Copy(destination, source, n);
}

void* Move(void* destination, const void* source, uint64_t n) {
    return SysMemBase::Move(destination, source, n);
}

}  // namespace SysMem

namespace SysMemTest {

void SetAllocator(const Allocator* allocator) {
    // Only the pointer is kept, so the Allocator must outlive its use. The release store pairs
    // with the acquire loads, so a thread that sees the pointer also sees the filled structure.
    g_testAllocator.store(allocator, std::memory_order_release);
}

void FailAllocation(uint64_t n, bool fromThenOn) {
    g_failFromThenOn.store(fromThenOn, std::memory_order_relaxed);
    g_allocationCount.store(0, std::memory_order_relaxed);
    g_failAt.store(n, std::memory_order_relaxed);
}

uint64_t AllocationCount() {
    return g_allocationCount.load(std::memory_order_relaxed);
}

void ResetCount() {
    // The failure setting stays armed: after FailAllocation(3) and two allocations, a reset makes
    // the third allocation from here the failing one.
    g_allocationCount.store(0, std::memory_order_relaxed);
}

}  // namespace SysMemTest
