// The one way the Mac libraries allocate, free and fill memory. SysMemBase calls the system;
// SysMem forwards to it and adds blocks aligned to any boundary: an aligned block of `size`
// bytes takes a system block of size + align + 7 bytes, and the 8 bytes just before the address
// handed out hold the system block's start. Allocation failure is a null result, never a log
// line or an exception; callers turn it into code 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace SysMemBase {
void* Alloc(uint64_t size);
void* Realloc(void* block, uint64_t size);
void Free(void* block);
void* Set(void* block, int byte, uint64_t n);
void* Zero(void* block, uint64_t n);
void* Copy(void* destination, const void* source, uint64_t n);
void* Move(void* destination, const void* source, uint64_t n);
}  // namespace SysMemBase

namespace SysMem {
void* Alloc(uint64_t size);
void* Realloc(void* block, uint64_t size);
void Free(void* block);
// Null when the system block cannot be had or size + align + 7 does not fit.
void* AlignedAlloc(uint64_t size, uint64_t align);
void* AlignedRealloc(void* block, uint64_t size, uint64_t align);
void AlignedFree(void* block);
void* Set(void* block, int byte, uint64_t n);
void* Zero(void* block, uint64_t n);
void* Copy(void* destination, const void* source, uint64_t n);
void* Move(void* destination, const void* source, uint64_t n);
}  // namespace SysMem

// Test control of the system allocator: tests (and this library's later users' tests) make
// allocations fail to reach their out-of-memory paths, count allocations, and may put their own
// allocator under SysMemBase (to place blocks where a test needs them).
namespace SysMemTest {

struct Allocator {
    void* (*alloc)(size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
};
// Null restores the system's allocator. Only while no block of the other allocator is live.
void SetAllocator(const Allocator* allocator);

// The n-th Alloc or Realloc from now on (1 = the next) fails; with `fromThenOn` every one from
// the n-th on fails. 0 turns the failures off.
void FailAllocation(uint64_t n, bool fromThenOn = false);
// Alloc and Realloc calls since the last FailAllocation or ResetCount (failed ones included).
uint64_t AllocationCount();
void ResetCount();

}  // namespace SysMemTest

namespace Common {

// The timing object the engine holds around its processing; it measures nothing.
class CBenchmark {
public:
    CBenchmark() {}
    ~CBenchmark() {}
    void Reset() {}
    void Start() {}
    uint64_t Stop() { return 0; }
};

}  // namespace Common
