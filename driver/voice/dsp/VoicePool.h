// Pool helpers of the voice engine: every object and array is non-paged, zeroed and tagged,
// and every allocation may fail (the caller tests the result).
#pragma once

#include <new>
#include <utility>

#include <wdm.h>

#include "driver/core/kernel/KernelPool.h"

// Pool tags of the voice engine.
constexpr ULONG kVoiceTagEngine = HX_TAG("VOIP");   // engine, modules, FFT objects
constexpr ULONG kVoiceTagFrame = HX_TAG("PREP");    // module frame buffers and filter objects
constexpr ULONG kVoiceTagIir = HX_TAG("IIRF");      // IIR coefficient arrays and rings
constexpr ULONG kVoiceTagIndex = HX_TAG("IPPF");    // scratch index buffer
constexpr ULONG kVoiceTagBands = HX_TAG("HAE2");    // warped band map
constexpr ULONG kVoiceTagLimiter = HX_TAG("HS_S");  // limiter delay line
constexpr ULONG kVoiceTagAgc = HX_TAG("AGC ");      // gain control objects

// Allocates a zeroed block of `count` elements of `size` bytes; null when the product
// overflows or the pool is exhausted.
void* VoicePoolAlloc(SIZE_T count, SIZE_T size, ULONG tag);

inline float* VoicePoolFloats(SIZE_T count, ULONG tag) {
    return static_cast<float*>(VoicePoolAlloc(count, sizeof(float), tag));
}

inline void VoicePoolFree(void* p) {
    SafeFreePool(p);
}

// Constructs T in a zeroed non-paged block; null when the pool is exhausted.
template <class T, class... Args>
T* VoicePoolNew(ULONG tag, Args&&... args) {
    void* p = VoicePoolAlloc(1, sizeof(T), tag);
    if (!p) {
        return nullptr;
    }
    return new (p) T(std::forward<Args>(args)...);
}

template <class T>
void VoicePoolDelete(T* p) {
    if (p) {
        p->~T();
        ExFreePool(p);
    }
}
