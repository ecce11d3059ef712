/*
 * Hands out 16-byte aligned non-paged blocks by over-allocating and storing the pool address below
 * the result, where AlignedFree finds it.
 */
#include "driver/fx/support/AlignedAlloc.h"

#include <cstdint>
#include <cstring>

namespace {
// Room for the alignment (up to 15 bytes) and the stored block address below the result.
constexpr SIZE_T kSlack = 40;
constexpr uintptr_t kBackOffset = 24;
}  // namespace

void* AlignedAlloc(SIZE_T size) {
    if (size > SIZE_T(-1) - kSlack) {
        return nullptr;
    }
    void* block = ExAllocatePoolWithTag(NonPagedPool, size + kSlack, kFxPoolTag);
    if (!block) {
        return nullptr;
    }
    // Adding 39 puts the result 24 to 39 bytes in, within kSlack: block 0x1008 gives 0x1020,
    // address stored at 0x1008.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + 39) & ~uintptr_t(15);
    std::memcpy(reinterpret_cast<void*>(aligned - kBackOffset), &block, sizeof(block));
    return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* p) {
    if (!p) {
        return;
    }
    void* block = nullptr;
    std::memcpy(&block, static_cast<char*>(p) - kBackOffset, sizeof(block));
    ExFreePool(block);
}
