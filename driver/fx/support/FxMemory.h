// Memory of the render-effect primitives and of the surround-headphone engine built on them.
//
// The legacy build takes it from the effects library's aligned allocator (tag "Wdm "). The
// Windows 8 build has no effects library: there the same sources take zero-filled non-paged
// pool under the surround-headphone tag "ASHP" (compile definition HX_WIN8).
#pragma once

#include <cstring>
#include <new>
#include <utility>

#include <wdm.h>

#if defined(HX_WIN8)

constexpr ULONG kShpPoolTag = HX_TAG("ASHP");

inline void* FxAlloc(SIZE_T bytes) {
    void* p = ExAllocatePoolWithTag(NonPagedPool, bytes, kShpPoolTag);
    if (p != nullptr) {
        memset(p, 0, bytes);
    }
    return p;
}

inline void FxFree(void* p) {
    if (p != nullptr) {
        ExFreePoolWithTag(p, kShpPoolTag);
    }
}

// The tag under which FxAlloc blocks are accounted.
constexpr ULONG kFxMemoryTag = kShpPoolTag;

#else

#include "driver/fx/support/AlignedAlloc.h"

inline void* FxAlloc(SIZE_T bytes) {
    return AlignedAlloc(bytes);
}
inline void FxFree(void* p) {
    AlignedFree(p);
}

constexpr ULONG kFxMemoryTag = kFxPoolTag;

#endif

// An array of `count` floats from FxAlloc, zeroed; null when the pool is exhausted.
inline float* FxAllocFloats(SIZE_T count) {
    void* p = FxAlloc(count * sizeof(float));
    if (p != nullptr) {
        memset(p, 0, count * sizeof(float));
    }
    return static_cast<float*>(p);
}

// Objects of the primitives live in FxAlloc memory: constructed in place, null when the pool is
// exhausted (the constructor then does not run).
template <class T, class... Args>
T* FxNew(Args&&... args) {
    void* p = FxAlloc(sizeof(T));
    return p != nullptr ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void FxDelete(T*& p) {
    if (p != nullptr) {
        p->~T();
        FxFree(p);
        p = nullptr;
    }
}
