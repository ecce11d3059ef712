// AVX-512 kernels of the FFT engine, chosen at run time on processors that have them. The
// stages they are too wide for, and the real transforms' pre- and post-passes, run the AVX2
// kernels, so that every transform gives the AVX2 kernels' results bit for bit: the sixteen
// lanes run the same operations as the eight.
#include "platform/ipp/FftCore.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx2,fma"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx2,fma")
// g++ 12's own AVX-512 unpack and extract intrinsics start from an undefined vector, which it
// then reports as (maybe) used uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

struct Avx512 {
    using T = __m512;
    static constexpr int W = 16;
    static const hxipp::fft::Kernels& Fallback() { return hxipp::fft::Avx2Kernels(); }
    static T Load(const float* p) { return _mm512_loadu_ps(p); }
    static void Store(float* p, T v) { _mm512_storeu_ps(p, v); }
    static T Set1(float v) { return _mm512_set1_ps(v); }
    static T Set2(float lo, float hi) {
        return _mm512_mask_blend_ps(0xFF00, _mm512_set1_ps(lo), _mm512_set1_ps(hi));
    }
    static T Add(T a, T b) { return _mm512_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm512_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
    static T MulAdd(T a, T b, T c) { return _mm512_fmadd_ps(a, b, c); }
    static T MulSub(T a, T b, T c) { return _mm512_fmsub_ps(a, b, c); }
    static T NegMulAdd(T a, T b, T c) { return _mm512_fnmadd_ps(a, b, c); }
    static T Reverse(T v) {
        return _mm512_permutexvar_ps(
            _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), v);
    }
    // 4 x 4 transposes inside each 128-bit quarter.
    static void Transpose(T& y0, T& y1, T& y2, T& y3) {
        const T t0 = _mm512_unpacklo_ps(y0, y1), t1 = _mm512_unpackhi_ps(y0, y1);
        const T t2 = _mm512_unpacklo_ps(y2, y3), t3 = _mm512_unpackhi_ps(y2, y3);
        y0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        y1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        y2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        y3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    // Quarter c of v to d + c * step: 128-bit stores take no shuffle.
    static void StoreQuarters(float* d, int step, T v) {
        _mm_storeu_ps(d, _mm512_castps512_ps128(v));
        _mm_storeu_ps(d + step, _mm512_extractf32x4_ps(v, 1));
        _mm_storeu_ps(d + 2 * step, _mm512_extractf32x4_ps(v, 2));
        _mm_storeu_ps(d + 3 * step, _mm512_extractf32x4_ps(v, 3));
    }
    // Lane l of each to d[4l .. 4l + 3].
    static void Store4x(float* d, T y0, T y1, T y2, T y3) {
        Transpose(y0, y1, y2, y3);  // quarter c of y_i: lane 4c + i of the four
        StoreQuarters(d, 16, y0);
        StoreQuarters(d + 4, 16, y1);
        StoreQuarters(d + 8, 16, y2);
        StoreQuarters(d + 12, 16, y3);
    }
    // Lane l of y[0..7] to d[8l .. 8l + 7].
    static void Store8x(float* d, const T* y) {
        T u0 = y[0], u1 = y[1], u2 = y[2], u3 = y[3];
        T u4 = y[4], u5 = y[5], u6 = y[6], u7 = y[7];
        Transpose(u0, u1, u2, u3);
        Transpose(u4, u5, u6, u7);
        StoreQuarters(d, 32, u0);
        StoreQuarters(d + 4, 32, u4);
        StoreQuarters(d + 8, 32, u1);
        StoreQuarters(d + 12, 32, u5);
        StoreQuarters(d + 16, 32, u2);
        StoreQuarters(d + 20, 32, u6);
        StoreQuarters(d + 24, 32, u3);
        StoreQuarters(d + 28, 32, u7);
    }
    static void StorePairs(float*, T, T, T, T) {}  // 8-lane only
    // Eight floats into both halves.
    static T LoadTwice(const float* p) {
        return _mm512_castpd_ps(_mm512_broadcast_f64x4(_mm256_castps_pd(_mm256_loadu_ps(p))));
    }
    // Two vectors whose groups of eight lanes are each in kLaneOrder to sixteen pairs in order.
    static void InterleaveLanes(float* d, T a, T b) {
        const __m512i lo =
            _mm512_setr_epi32(0, 16, 1, 17, 4, 20, 5, 21, 2, 18, 3, 19, 6, 22, 7, 23);
        const __m512i hi =
            _mm512_setr_epi32(8, 24, 9, 25, 12, 28, 13, 29, 10, 26, 11, 27, 14, 30, 15, 31);
        _mm512_storeu_ps(d, _mm512_permutex2var_ps(a, lo, b));
        _mm512_storeu_ps(d + 16, _mm512_permutex2var_ps(a, hi, b));
    }
    // The low eight lanes to lo, the high eight to hi.
    static void StoreHalves(float* lo, float* hi, T v) {
        _mm256_storeu_ps(lo, _mm512_castps512_ps256(v));
        _mm256_storeu_ps(hi, _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
    }
    static void Deinterleave(const float* s, T& even, T& odd) {
        const T a = _mm512_loadu_ps(s), b = _mm512_loadu_ps(s + 16);
        even = _mm512_permutex2var_ps(
            a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
        odd = _mm512_permutex2var_ps(
            a, _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31), b);
    }
    static void Interleave(float* d, T a, T b) {
        _mm512_storeu_ps(
            d,
            _mm512_permutex2var_ps(
                a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b));
        _mm512_storeu_ps(
            d + 16,
            _mm512_permutex2var_ps(
                a, _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31),
                b));
    }
};

}  // namespace

// The eight-lane 256-point kernel again, its register allocation free to use the sixteen further
// vector registers AVX-512 brings (the same operations, so the same results, as in FftAvx2.cpp).
#include "platform/ipp/FftAvx2Vector.h"
#include "platform/ipp/FftKernels.inl"
#include "platform/ipp/FftDitKernels.inl"

namespace {
using Kernels512 = Fft<Avx512>;
using Kernels8 = Fft<Avx2>;
using Dit16 = FftDit<Avx512>;
}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

namespace hxipp::fft {

bool Avx512Available() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               Avx2Available();
    }();
    return has;
}
const Kernels& Avx512Kernels() {
    static const Kernels k = [] {
        const Kernels& avx2 = Avx2Kernels();
        return Kernels{Kernels512::W,
                       Kernels512::Radix8,
                       Kernels512::Radix4,
                       Kernels512::Radix2,
                       Kernels512::Deinterleave,
                       Kernels512::Interleave,
                       Kernels512::Scale,
                       avx2.realPost,
                       avx2.realPre,
                       Kernels512::FirstInter,
                       Kernels512::LastInter,
                       avx2.inter64,
                       avx2.inter32,
                       Kernels8::FirstInterLanes,
                       nullptr,
                       avx2.inter128,
                       Kernels8::Inter256,
                       DitFirstAvx2,
                       Dit16::Mid<8>,
                       Dit16::Mid<4>,
                       Dit16::Last<8>,
                       Dit16::Last<4>,
                       avx2.realInv32,
                       avx2.realInv64,
                       avx2.interSplit64,
                       avx2.realPreInter};
    }();
    return k;
}

}  // namespace hxipp::fft

#else

namespace hxipp::fft {
bool Avx512Available() {
    return false;
}
const Kernels& Avx512Kernels() {
    return Avx2Kernels();
}
}  // namespace hxipp::fft

#endif
