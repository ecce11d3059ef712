// AVX2 + FMA kernels of the FFT engine, chosen at run time on processors that have them.
#include "platform/ipp/FftCore.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Everything below is compiled for AVX2 and FMA; only functions of internal linkage follow, so
// nothing built for these instructions is shared with the baseline code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "platform/ipp/FftAvx2Vector.h"
#include "platform/ipp/FftKernels.inl"
#include "platform/ipp/FftDitKernels.inl"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace hxipp::fft {

bool Avx2Available() {
    // Asked on every transform: the processor is looked at once.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
}
const Kernels& Avx2Kernels() {
    static constexpr Kernels k = [] {
        Kernels t = Fft<Avx2>::kKernels;
        t.ditFirst = DitFirstAvx2;
        t.ditMid8 = FftDit<Avx2>::Mid<8>;
        t.ditMid4 = DitMid4Avx2;
        t.ditLast8 = FftDit<Avx2>::Last<8>;
        t.ditLast4 = DitLast4Avx2;
        t.ditHalves = FftDit<Avx2>::Halves;
        t.ditFirstTwo = FftDit<Avx2>::FirstTwo;
        return t;
    }();
    return k;
}

}  // namespace hxipp::fft

#else

namespace hxipp::fft {
bool Avx2Available() {
    return false;
}
const Kernels& Avx2Kernels() {
    return ScalarKernels();
}
}  // namespace hxipp::fft

#endif
