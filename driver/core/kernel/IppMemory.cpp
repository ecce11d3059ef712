/*
 * Serves the signal primitives' allocations from tagged non-paged pool, which stays resident and
 * can be touched at DISPATCH_LEVEL.
 */
#include "driver/core/kernel/IppMemory.h"

#include <cstdint>

#include "driver/core/kernel/KernelPool.h"

void* IppKernelMalloc(size_t cbSize) {
    return ExAllocatePoolWithTag(NonPagedPool, cbSize, kIppPoolTag);
}

void IppKernelFree(void* pBlock) {
    SafeFreePool(pBlock);
}

void* IppKernelCalloc(size_t count, size_t cbElement) {
    // Testing by division keeps the check itself from wrapping.
    if (cbElement != 0 && count > SIZE_MAX / cbElement)
        return nullptr;
    return AllocateZeroedPool(count * cbElement, NonPagedPool, kIppPoolTag);
}
