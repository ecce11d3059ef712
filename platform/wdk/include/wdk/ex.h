// Executive pools. Every block is tracked by tag (see hxkernel.h for the verifier controls).
#pragma once

#include <ntdef.h>

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
} POOL_TYPE;

// Blocks are 16-byte aligned and uninitialised (the stand-in fills them with a pattern so that
// code relying on zeroed memory shows itself). A paged allocation at DISPATCH_LEVEL or above is
// a bug check; a non-paged one above DISPATCH_LEVEL too. Null when the pool is exhausted, which
// the verifier can be told to simulate.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);  // tag "None"
// Freeing a pointer that is not a live pool block is a bug check (BAD_POOL_CALLER).
void ExFreePool(PVOID P);
void ExFreePoolWithTag(PVOID P, ULONG Tag);  // the tag must match the block's

// The system timer resolution, in 100 ns units. SetResolution TRUE records one request of the
// caller for DesiredTime (the resolution becomes the finest requested); FALSE gives one back.
// Returns the resolution now in effect (156250, 15.625 ms, when nobody asks for a finer one).
ULONG ExSetTimerResolution(ULONG DesiredTime, BOOLEAN SetResolution);
