// SSE2 kernels of the FFT engine (the baseline of every x86-64 processor).
#include "platform/ipp/FftCore.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Supplies the four-lane vector operations from which the Fft template builds the kernel table
// that Sse2Kernels returns; a build without SSE2 gets the scalar table instead. Loads and stores
// accept unaligned addresses, and the helpers at the end transpose or regroup lanes on the way to
// and from memory.
struct Sse2 {
    using T = __m128;
    static constexpr int W = 4;
    static T Load(const float* p) { return _mm_loadu_ps(p); }
    static void Store(float* p, T v) { _mm_storeu_ps(p, v); }
    static const hxipp::fft::Kernels& Fallback() { return hxipp::fft::ScalarKernels(); }
    static T Set1(float v) { return _mm_set1_ps(v); }
    static T Add(T a, T b) { return _mm_add_ps(a, b); }
    static T Sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
    // SSE2 has no fused multiply-add: the product is rounded before the sum, so the low bits can
    // differ from those of an FMA version.
    static T MulAdd(T a, T b, T c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static T MulSub(T a, T b, T c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static T Reverse(T v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static T Set2(float, float) { return _mm_setzero_ps(); }  // 8-lane only
    static void StorePairs(float*, T, T, T, T) {}             // 8-lane only
    // Lane l of y0 .. y3 goes to d[4l .. 4l + 3]. The macro transposes its arguments in place,
    // which changes only the by-value copies.
    static void Store4x(float* d, T y0, T y1, T y2, T y3) {
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
        _mm_storeu_ps(d, y0);
        _mm_storeu_ps(d + 4, y1);
        _mm_storeu_ps(d + 8, y2);
        _mm_storeu_ps(d + 12, y3);
    }
    // Lane l of y[0..7] to d[8l .. 8l + 7].
    static void Store8x(float* d, const T* y) {
        T a0 = y[0], a1 = y[1], a2 = y[2], a3 = y[3];
        T b0 = y[4], b1 = y[5], b2 = y[6], b3 = y[7];
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _mm_storeu_ps(d, a0);
        _mm_storeu_ps(d + 4, b0);
        _mm_storeu_ps(d + 8, a1);
        _mm_storeu_ps(d + 12, b1);
        _mm_storeu_ps(d + 16, a2);
        _mm_storeu_ps(d + 20, b2);
        _mm_storeu_ps(d + 24, a3);
        _mm_storeu_ps(d + 28, b3);
    }
    // From r0 i0 r1 i1 r2 i2 r3 i3, even gets r0 r1 r2 r3 and odd gets i0 i1 i2 i3; Interleave is
    // the inverse.
    static void Deinterleave(const float* s, T& even, T& odd) {
        const T a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4);
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void Interleave(float* d, T a, T b) {
        _mm_storeu_ps(d, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(d + 4, _mm_unpackhi_ps(a, b));
    }
};

}  // namespace

#include "platform/ipp/FftKernels.inl"

namespace hxipp::fft {
const Kernels& Sse2Kernels() {
    return Fft<Sse2>::kKernels;
}
}  // namespace hxipp::fft

#else

namespace hxipp::fft {
const Kernels& Sse2Kernels() {
    return ScalarKernels();
}
}  // namespace hxipp::fft

#endif
