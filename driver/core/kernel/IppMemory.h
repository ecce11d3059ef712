// The memory hooks of the signal primitives in the kernel: non-paged pool under "IPP ".
#pragma once

#include <cstddef>

#include <wdm.h>

constexpr ULONG kIppPoolTag = HX_TAG("IPP ");

// Uninitialised; null when the pool is exhausted. Released with IppKernelFree or ExFreePool.
void* IppKernelMalloc(size_t cbSize);
// A null pointer is ignored, as a C free would.
void IppKernelFree(void* pBlock);
// count x size bytes filled with zeros; null when the product overflows or the pool is exhausted.
void* IppKernelCalloc(size_t count, size_t cbElement);
