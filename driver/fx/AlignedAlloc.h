// Memory of the effects library: 16-byte aligned non-paged blocks under one pool tag, so the
// vector primitives can work on every buffer and the verifier can account for every object.
#pragma once

#include <cstddef>

#include <wdm.h>

// Pool tag of every effects object.
constexpr ULONG kFxPoolTag = HX_TAG("Wdm ");

// A 16-byte aligned block of at least `size` bytes from non-paged pool, uninitialised; null
// when the pool is exhausted. The pool block's own address sits 24 bytes below the result.
void* AlignedAlloc(SIZE_T size);
// Frees a block from AlignedAlloc; null is ignored.
void AlignedFree(void* p);

// Base for effects classes whose objects live in AlignedAlloc memory. `new` answers null when
// the pool is exhausted (the constructor then does not run), so callers test the result.
struct CAlignedNew {
    static void* operator new(std::size_t size) noexcept { return AlignedAlloc(size); }
    static void operator delete(void* p) noexcept { AlignedFree(p); }
};
