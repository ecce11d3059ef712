// SSE2 kernels of CDolbyHeadphone's block, and the run-time choice between them and the wider ones.
#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.h"

#include <emmintrin.h>
#include <ipp.h>

namespace {

// Four lanes a step, so the smallest run of 8 bins takes two steps. There is no MulAdd or MulSub,
// in line with kFused being false.
struct Sse2 {
    using T = __m128;
    static constexpr int W = 4;
    static constexpr bool kFused = false;
    static T Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
    static T Set1(float v) { return _mm_set1_ps(v); }
    static T Add(T a, T b) { return _mm_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
};

}  // namespace

#include "driver/fx/virtualizers/dolby/DolbyHeadphoneMac.inl"

namespace dhmac {

const Kernels& Sse2Kernels() {
    return Mac<Sse2>::kKernels;
}

const Kernels& SelectKernels() {
    // Asks for the features IPP has enabled, not just those the processor has, so limiting IPP to
    // a lower level keeps these kernels on SSE2 too.
    if ((ippGetEnabledCpuFeatures() & ippCPUID_AVX2) == 0) {
        return Sse2Kernels();
    }
    return __builtin_cpu_supports("fma") ? FmaKernels() : Avx2Kernels();
}

}  // namespace dhmac
