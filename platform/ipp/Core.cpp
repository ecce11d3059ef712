// Start-up, processor dispatch, floating-point control and the allocation hooks.
#include "platform/ipp/IppInternal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <xmmintrin.h>
#define HX_IPP_X86 1
#endif

namespace {

// Mask of the features that callers permit. It starts with all bits set, so until
// ippSetCpuFeatures narrows it, detection alone decides which kernels run.
std::atomic<Ipp64u> g_allowed{~0ULL};
std::atomic<bool> g_avx2{false};
std::atomic<bool> g_avx512{false};
// Set at the end of Select. While it is false, UseAvx2 and UseAvx512 run Select themselves, so a
// caller that skips ippInit still gets a proper choice.
std::atomic<bool> g_initialised{false};

// Reports what the processor offers and ignores g_allowed; Select and ippGetEnabledCpuFeatures
// apply that mask afterwards. On other architectures the result is 0.
Ipp64u DetectFeatures() {
    Ipp64u f = 0;
#ifdef HX_IPP_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        f |= ippCPUID_SSE2;
    if (__builtin_cpu_supports("sse3"))
        f |= ippCPUID_SSE3;
    if (__builtin_cpu_supports("ssse3"))
        f |= ippCPUID_SSSE3;
    if (__builtin_cpu_supports("sse4.1"))
        f |= ippCPUID_SSE41;
    if (__builtin_cpu_supports("sse4.2"))
        f |= ippCPUID_SSE42;
    if (__builtin_cpu_supports("avx"))
        f |= ippCPUID_AVX;
    // The AVX2 kernels also use FMA; a processor without it runs the baseline.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        f |= ippCPUID_AVX2;
    // Depends on the AVX2 bit set just above, so a processor without FMA loses AVX-512 as well.
    if ((f & ippCPUID_AVX2) && __builtin_cpu_supports("avx512f"))
        f |= ippCPUID_AVX512F;
#endif
    return f;
}

void Select() {
    Ipp64u f = DetectFeatures() & g_allowed.load();
    g_avx2.store((f & ippCPUID_AVX2) != 0);
    // AVX2 is tested again because the mask may clear that bit and leave AVX512F set; in that case
    // both flags end up false.
    g_avx512.store((f & ippCPUID_AVX2) != 0 && (f & ippCPUID_AVX512F) != 0);
    g_initialised.store(true);
}

// Stands in for calloc while custom hooks are installed, since ippSetMemoryFunctions receives no
// calloc of its own.
void* CallocFromMalloc(size_t count, size_t size) {
    // Division keeps the test itself from overflowing, and the size check in front avoids dividing
    // by zero. With a 32-bit size_t, count 0x20000000 and size 8 are refused, as SIZE_MAX / 8 is
    // 0x1FFFFFFF.
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* p = i_malloc(count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

// Blocks are aligned inside a larger hook allocation; the hook's own pointer is kept just below
// the aligned address so that ippsFree can hand it back.
void* AlignedMalloc(size_t bytes) {
    // Rejects requests whose sum with the alignment slack and the pointer slot would wrap round to
    // a small allocation.
    if (bytes > SIZE_MAX - hxipp::kAlign - sizeof(void*))
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(i_malloc(bytes + hxipp::kAlign + sizeof(void*)));
    if (!raw)
        return nullptr;
    // Stepping over one pointer before aligning guarantees room for the slot below p. If kAlign
    // were 64 with 8-byte pointers, raw 0x1010 would give 0x1018, then p = 0x1040, with raw stored
    // at 0x1038.
    uint8_t* p = hxipp::AlignPtr(raw + sizeof(void*));
    memcpy(p - sizeof(void*), &raw, sizeof(void*));
    return p;
}

// len counts elements, not bytes: 10 Ipp32f values request 40 bytes. Zero and negative lengths
// give null without calling the hook.
template <typename T>
T* MallocN(int len) {
    if (len < 1)
        return nullptr;
    return static_cast<T*>(AlignedMalloc(static_cast<size_t>(len) * sizeof(T)));
}

}  // namespace

namespace hxipp {
// Answers for the hardware alone, whatever ippSetCpuFeatures has masked; UseAvx2 is the one that
// honours the mask. The static local makes the query run once.
bool CpuHasAvx2Fma() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

bool UseAvx2() {
    if (!g_initialised.load(std::memory_order_relaxed))
        Select();
    return g_avx2.load(std::memory_order_relaxed);
}

bool UseAvx512() {
    if (!g_initialised.load(std::memory_order_relaxed))
        Select();
    return g_avx512.load(std::memory_order_relaxed);
}
}  // namespace hxipp

extern "C" {

// The current hooks. AlignedMalloc and ippsFree read them at each call, so a block must be freed
// while the hooks that allocated it, or compatible ones, are installed.
IppMallocFunc i_malloc = std::malloc;
IppCallocFunc i_calloc = std::calloc;
IppReallocFunc i_realloc = std::realloc;
IppFreeFunc i_free = std::free;

IppStatus ippStaticInit(void) {
    Select();
    return ippStsNoErr;
}

IppStatus ippInit(void) {
    return ippStaticInit();
}

// Gives the unmasked features. pCpuidInfoRegs is optional, but if given it needs room for four
// values.
IppStatus ippGetCpuFeatures(Ipp64u* pFeaturesMask, Ipp32u* pCpuidInfoRegs) {
    IPP_BAD_PTR(pFeaturesMask);
    *pFeaturesMask = DetectFeatures();
    if (pCpuidInfoRegs) {
        unsigned a = 0, b = 0, c = 0, d = 0;
#ifdef HX_IPP_X86
        // If leaf 1 is unavailable the call leaves its outputs alone, so the zeros set above are
        // what the caller sees.
        __get_cpuid(1, &a, &b, &c, &d);
#endif
        pCpuidInfoRegs[0] = a;
        pCpuidInfoRegs[1] = b;
        pCpuidInfoRegs[2] = c;
        pCpuidInfoRegs[3] = d;
    }
    return ippStsNoErr;
}

// Takes effect at once, because Select recomputes both flags after the new mask is stored. Bits
// the processor lacks are dropped by the AND there, so asking for too much is no error.
IppStatus ippSetCpuFeatures(Ipp64u features) {
    g_allowed.store(features);
    Select();
    return ippStsNoErr;
}

Ipp64u ippGetEnabledCpuFeatures(void) {
    if (!g_initialised.load())
        Select();
    return DetectFeatures() & g_allowed.load();
}

// Returns string literals, which the caller must not free or modify. A value without a case falls
// out of the switch to the generic text.
const char* ippGetStatusString(IppStatus status) {
    switch (status) {
        case ippStsNoErr:
            return "ippStsNoErr: No errors";
        case ippStsNoOperation:
            return "ippStsNoOperation: No operation has been executed";
        case ippStsSqrtNegArg:
            return "ippStsSqrtNegArg: Negative value(s) for the square root";
        case ippStsDivByZero:
            return "ippStsDivByZero: Zero value(s) for the divisor";
        case ippStsLnZeroArg:
            return "ippStsLnZeroArg: Zero value(s) for the logarithm";
        case ippStsLnNegArg:
            return "ippStsLnNegArg: Negative value(s) for the logarithm";
        case ippStsNanArg:
            return "ippStsNanArg: Not-a-number argument";
        case ippStsNonIntelCpu:
            return "ippStsNonIntelCpu: The processor is of another maker";
        case ippStsErr:
            return "ippStsErr: Unknown or unspecified error";
        case ippStsBadArgErr:
            return "ippStsBadArgErr: Incorrect argument";
        case ippStsSizeErr:
            return "ippStsSizeErr: Incorrect value for a data size";
        case ippStsNullPtrErr:
            return "ippStsNullPtrErr: Null pointer";
        case ippStsMemAllocErr:
            return "ippStsMemAllocErr: Not enough memory";
        case ippStsDivByZeroErr:
            return "ippStsDivByZeroErr: Division by zero";
        case ippStsOutOfRangeErr:
            return "ippStsOutOfRangeErr: Argument out of range";
        case ippStsNotSupportedModeErr:
            return "ippStsNotSupportedModeErr: Mode not supported";
        case ippStsFftOrderErr:
            return "ippStsFftOrderErr: Invalid FFT order";
        case ippStsFftFlagErr:
            return "ippStsFftFlagErr: Invalid FFT flag";
        case ippStsContextMatchErr:
            return "ippStsContextMatchErr: Invalid context";
        case ippStsIIROrderErr:
            return "ippStsIIROrderErr: Invalid IIR order";
        case ippStsFIRLenErr:
            return "ippStsFIRLenErr: Invalid FIR length";
        case ippStsFIRMRPhaseErr:
            return "ippStsFIRMRPhaseErr: Invalid multirate FIR phase";
        case ippStsFIRMRFactorErr:
            return "ippStsFIRMRFactorErr: Invalid multirate FIR factor";
        case ippStsChannelErr:
            return "ippStsChannelErr: Invalid channel count";
        case ippStsHugeWinErr:
            return "ippStsHugeWinErr: Length too large";
    }
    return "Unknown status";
}

// Changes MXCSR, which belongs to the calling thread, so each thread that needs the mode must set
// it.
IppStatus ippSetFlushToZero(int value, unsigned int* pUMask) {
#ifdef HX_IPP_X86
    unsigned int csr = _mm_getcsr();
    if (pUMask)
        *pUMask = csr;
    // Only bit 15 changes: 0x1F80 becomes 0x9F80 when value is nonzero and returns to 0x1F80 when
    // it is 0. pUMask has received the register as it was before.
    _mm_setcsr(value ? (csr | 0x8000u) : (csr & ~0x8000u));
#else
    if (pUMask)
        *pUMask = 0;
#endif
    return ippStsNoErr;
}

IppStatus ippSetDenormAreZeros(int value) {
#ifdef HX_IPP_X86
    unsigned int csr = _mm_getcsr();
    // Same scheme with bit 6: 0x1F80 becomes 0x1FC0, and the flush-to-zero bit is untouched.
    _mm_setcsr(value ? (csr | 0x40u) : (csr & ~0x40u));
#endif
    return ippStsNoErr;
}

// Takes both functions or neither, as a block from one allocator cannot go to another's free. Two
// nulls restore the standard library.
IppStatus ippSetMemoryFunctions(IppMallocFunc pMalloc, IppFreeFunc pFree) {
    if ((pMalloc == nullptr) != (pFree == nullptr))
        return ippStsNullPtrErr;
    if (pMalloc == nullptr) {
        i_malloc = std::malloc;
        i_calloc = std::calloc;
        i_realloc = std::realloc;
        i_free = std::free;
    } else {
        i_malloc = pMalloc;
        i_free = pFree;
        i_calloc = CallocFromMalloc;
        // No realloc can be built from malloc and free without knowing the old block size, so this
        // hook is null while custom ones are in place.
        i_realloc = nullptr;
    }
    return ippStsNoErr;
}

Ipp8u* ippsMalloc_8u(int len) {
    return MallocN<Ipp8u>(len);
}
Ipp16s* ippsMalloc_16s(int len) {
    return MallocN<Ipp16s>(len);
}
Ipp32s* ippsMalloc_32s(int len) {
    return MallocN<Ipp32s>(len);
}
Ipp32f* ippsMalloc_32f(int len) {
    return MallocN<Ipp32f>(len);
}
Ipp64f* ippsMalloc_64f(int len) {
    return MallocN<Ipp64f>(len);
}
Ipp32fc* ippsMalloc_32fc(int len) {
    return MallocN<Ipp32fc>(len);
}

// Accepts only pointers from the ippsMalloc functions, because it reads the hook's own pointer
// from the bytes just below ptr. Null is ignored.
void ippsFree(void* ptr) {
    if (!ptr)
        return;
    void* raw;
    memcpy(&raw, static_cast<uint8_t*>(ptr) - sizeof(void*), sizeof(void*));
    i_free(raw);
}

}  // extern "C"
