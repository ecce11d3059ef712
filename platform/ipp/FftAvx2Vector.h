// The eight-lane vector of the FFT kernels (FftKernels.inl's V): AVX2 and FMA. Included inside
// a file's instruction-set region, after <immintrin.h>: FftAvx2.cpp builds the AVX2 kernels on
// it, FftAvx512.cpp the eight-lane kernels it shares with them, whose operations are the same.
#pragma once

namespace {

struct Avx2 {
    using T = __m256;
    static constexpr int W = 8;
    static T Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, T v) { _mm256_storeu_ps(p, v); }
    // Stages too narrow for eight lanes take four.
    static const hxipp::fft::Kernels& Fallback() { return hxipp::fft::Sse2Kernels(); }
    static T Set1(float v) { return _mm256_set1_ps(v); }
    static T Set2(float lo, float hi) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(lo)), _mm_set1_ps(hi), 1);
    }
    static T Add(T a, T b) { return _mm256_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T MulAdd(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
    static T MulSub(T a, T b, T c) { return _mm256_fmsub_ps(a, b, c); }
    // c - a b
    static T NegMulAdd(T a, T b, T c) { return _mm256_fnmadd_ps(a, b, c); }
    static T Reverse(T v) {
        return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    }
    // 4 x 4 transposes inside each 128-bit half.
    static void Transpose(T& y0, T& y1, T& y2, T& y3) {
        const T t0 = _mm256_unpacklo_ps(y0, y1), t1 = _mm256_unpackhi_ps(y0, y1);
        const T t2 = _mm256_unpacklo_ps(y2, y3), t3 = _mm256_unpackhi_ps(y2, y3);
        y0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        y1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        y2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        y3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    // The halves go to memory separately: 128-bit stores cost no shuffle, which is what these
    // kernels run short of.
    static void StoreHalves(float* lo, float* hi, T v) {
        _mm_storeu_ps(lo, _mm256_castps256_ps128(v));
        _mm_storeu_ps(hi, _mm256_extractf128_ps(v, 1));
    }
    // The high half in the low one (the high one unchanged), and the low half to memory.
    static T HighHalf(T v) { return _mm256_permute2f128_ps(v, v, 0x11); }
    static void StoreLow(float* d, T v) { _mm_storeu_ps(d, _mm256_castps256_ps128(v)); }
    static void Store4x(float* d, T y0, T y1, T y2, T y3) {
        Transpose(y0, y1, y2, y3);  // rows 0-3 in the low halves, 4-7 in the high ones
        StoreHalves(d, d + 16, y0);
        StoreHalves(d + 4, d + 20, y1);
        StoreHalves(d + 8, d + 24, y2);
        StoreHalves(d + 12, d + 28, y3);
    }
    // Lane l of y[0..7] to d[8l .. 8l + 7]: an 8 x 8 transpose.
    static void Store8x(float* d, const T* y) {
        T u0 = y[0], u1 = y[1], u2 = y[2], u3 = y[3];
        T u4 = y[4], u5 = y[5], u6 = y[6], u7 = y[7];
        Transpose(u0, u1, u2, u3);
        Transpose(u4, u5, u6, u7);
        StoreHalves(d, d + 32, u0);
        StoreHalves(d + 4, d + 36, u4);
        StoreHalves(d + 8, d + 40, u1);
        StoreHalves(d + 12, d + 44, u5);
        StoreHalves(d + 16, d + 48, u2);
        StoreHalves(d + 20, d + 52, u6);
        StoreHalves(d + 24, d + 56, u3);
        StoreHalves(d + 28, d + 60, u7);
    }
    // Lane l of y[0..7] into y[l]: the 8 x 8 transpose in registers.
    static void Transpose8(T* y) {
        T u0 = y[0], u1 = y[1], u2 = y[2], u3 = y[3];
        T u4 = y[4], u5 = y[5], u6 = y[6], u7 = y[7];
        Transpose(u0, u1, u2, u3);
        Transpose(u4, u5, u6, u7);
        y[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        y[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        y[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        y[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        y[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        y[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        y[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        y[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
    // y_r holds (p, q0..3 | p + 1, q0..3); p's 16 outputs are r0 q0..3, r1 q0..3, ...
    static void StorePairs(float* d, T y0, T y1, T y2, T y3) {
        _mm256_storeu_ps(d, _mm256_permute2f128_ps(y0, y1, 0x20));
        _mm256_storeu_ps(d + 8, _mm256_permute2f128_ps(y2, y3, 0x20));
        _mm256_storeu_ps(d + 16, _mm256_permute2f128_ps(y0, y1, 0x31));
        _mm256_storeu_ps(d + 24, _mm256_permute2f128_ps(y2, y3, 0x31));
    }
    // Loaded as (s0..3 | s8..11) and (s4..7 | s12..15), one in-lane shuffle sorts each half.
    static void Deinterleave(const float* s, T& even, T& odd) {
        const T a = _mm256_loadu2_m128(s + 8, s), b = _mm256_loadu2_m128(s + 12, s + 4);
        even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // Sixteen floats (eight pairs) to their even and odd ones, the lanes in kLaneOrder: two
    // loads and one in-lane shuffle per vector.
    static void DeinterleaveLanes(const float* s, T& even, T& odd) {
        const T a = _mm256_loadu_ps(s), b = _mm256_loadu_ps(s + 8);
        even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // Two vectors with the lanes in kLaneOrder to eight pairs in order: two full stores.
    static void InterleaveLanes(float* d, T a, T b) {
        _mm256_storeu_ps(d, _mm256_unpacklo_ps(a, b));
        _mm256_storeu_ps(d + 8, _mm256_unpackhi_ps(a, b));
    }
    // Lanes 0 .. 6 of v up one lane, f in the first.
    static T ShiftInFirst(T v, float f) {
        return _mm256_blend_ps(
            _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6)),
            _mm256_set1_ps(f), 1);
    }
    // The low halves of a and b as four pairs (a0 b0 .. a3 b3) to d: one full store.
    static void StoreLowPairs(float* d, T a, T b) {
        _mm256_storeu_ps(d, _mm256_permute2f128_ps(_mm256_unpacklo_ps(a, b),
                                                   _mm256_unpackhi_ps(a, b), 0x20));
    }
    // The low halves of a and b, and their high halves.
    static T JoinLow(T a, T b) { return _mm256_permute2f128_ps(a, b, 0x20); }
    static T JoinHigh(T a, T b) { return _mm256_permute2f128_ps(a, b, 0x31); }
    static void Interleave(float* d, T a, T b) {
        const T lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
        StoreHalves(d, d + 8, lo);
        StoreHalves(d + 4, d + 12, hi);
    }
};

}  // namespace
