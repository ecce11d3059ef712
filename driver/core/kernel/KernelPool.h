// Pool helpers of the driver; they follow the rules of the pool type they are given.
#pragma once

#include <wdm.h>

// ExFreePool for a block that may be null.
void SafeFreePool(PVOID pBlock);
// A block of the pool type and tag filled with zeros; null when the pool is exhausted.
PVOID AllocateZeroedPool(SIZE_T cbSize, POOL_TYPE PoolType, ULONG ulTag);
