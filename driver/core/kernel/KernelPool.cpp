/*
 * Adds the null handling around pool calls: neither ExFreePool nor RtlZeroMemory may be given a
 * null block.
 */
#include "driver/core/kernel/KernelPool.h"

void SafeFreePool(PVOID pBlock) {
    if (pBlock)
        ExFreePool(pBlock);
}

PVOID AllocateZeroedPool(SIZE_T cbSize, POOL_TYPE PoolType, ULONG ulTag) {
    PVOID block = ExAllocatePoolWithTag(PoolType, cbSize, ulTag);
    if (block)
        RtlZeroMemory(block, cbSize);
    return block;
}
