// Memory of the effects library: 16-byte aligned non-paged blocks under one pool tag, so the
// vector primitives can work on every buffer and the verifier can account for every object.
#pragma once

#include <cstddef>
#include <type_traits>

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

// The deleting destructor of an effects object: destroys the whole object (from whichever base
// it is reached) and, with bit 0 of `flags`, frees it; flags 0 leave the memory to the caller.
// Returns the object's start.
template <class T>
void* AlignedDeletingDestructor(T* self, unsigned long flags) {
    void* start;
    if constexpr (std::is_polymorphic_v<T>) {
        start = dynamic_cast<void*>(self);
    } else {
        start = self;
    }
    self->~T();
    if ((flags & 1) != 0) {
        AlignedFree(start);
    }
    return start;
}
