/*
 * Turns real blocks into half spectra and back through the IPP real FFT, builds the matching
 * overlap-add window, and runs the per-bin arithmetic of the spectral stages. A transform object
 * passes its data through one packed buffer of its own in both directions, so two calls on the
 * same object must not overlap. If construction fails the state pointer stays null, and both
 * transforms then return without writing their outputs. The vector routines keep no state.
 */
#include "driver/fx/engines/primitives/EngineRoutines.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/fx/support/FxMemory.h"

namespace {

using engine_constants::kPi;
constexpr INT kRealFftMinOrder = 4;
constexpr INT kRealFftMaxOrder = 13;

// Gives m for n = 2^m, so 512 gives 9. A length that is not a power of two, or lies outside 16 to
// 8192, gives -1, which the constructor takes as a refusal.
INT OrderOf(INT n) {
    for (INT order = kRealFftMinOrder; order <= kRealFftMaxOrder; ++order) {
        if (n == (INT(1) << order)) {
            return order;
        }
    }
    return -1;
}

}  // namespace

CEngineRealFft::CEngineRealFft(INT n)
    : m_nN(n), m_pMemory(nullptr), m_pSpec(nullptr), m_pPacked(nullptr) {
    const INT order = OrderOf(n);
    int specSize = 0;
    int initSize = 0;
    int workSize = 0;
    if (order < 0 || ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate,
                                          &specSize, &initSize, &workSize) != ippStsNoErr) {
        return;
    }
    // The packed spectrum, then the transform's state (which keeps its own work area, as the
    // engine runs on one thread at a time).
    const SIZE_T packedBytes = (SIZE_T(n) + 2) * sizeof(float);
    // Rounded up to a multiple of 64 to keep the state off the spectrum's last cache line: n = 256
    // needs 1032 bytes, so the state starts at 1088.
    const SIZE_T specOffset = (packedBytes + 63) / 64 * 64;
    m_pMemory = FxAlloc(specOffset + SIZE_T(specSize));
    if (m_pMemory == nullptr) {
        return;
    }
    m_pPacked = static_cast<float*>(m_pMemory);
    Ipp8u* spec = static_cast<Ipp8u*>(m_pMemory) + specOffset;
    if (ippsFFTInit_R_32f(&m_pSpec, order, IPP_FFT_DIV_INV_BY_N, ippAlgHintAccurate, spec,
                          nullptr) != ippStsNoErr) {
        // The state lies inside this block, so both pointers go together; a stale m_pMemory would
        // be freed again by the destructor.
        FxFree(m_pMemory);
        m_pMemory = nullptr;
        m_pPacked = nullptr;
        m_pSpec = nullptr;
    }
}

CEngineRealFft::~CEngineRealFft() {
    FxFree(m_pMemory);
}

void CEngineRealFft::Forward(const float* x, float* re, float* im) {
    if (m_pSpec == nullptr) {
        return;
    }
    ippsFFTFwd_RToCCS_32f(x, m_pPacked, m_pSpec, nullptr);
    const float* y = m_pPacked;
    // The split starts only after the whole transform is in the packed buffer, which is why x may
    // share its storage with re.
    for (INT k = 0; k <= m_nN / 2; ++k) {
        re[k] = y[2 * k];
        im[k] = y[2 * k + 1];
    }
}

void CEngineRealFft::Inverse(const float* re, const float* im, float* x) {
    if (m_pSpec == nullptr) {
        return;
    }
    float* y = m_pPacked;
    for (INT k = 0; k <= m_nN / 2; ++k) {
        y[2 * k] = re[k];
        y[2 * k + 1] = im[k];
    }
    ippsFFTInv_CCSToR_32f(y, x, m_pSpec, nullptr);
}

// sqrt((1 - cos t) / 2) is sin(t / 2). For rise = 4 the rising part is 0.383, 0.707, 0.924, 1 and
// the falling part 0.924, 0.707, 0.383, 0. Unusable arguments leave the window untouched.
void MakeSineWindow(float* window, INT rise, INT length) {
    if (window == nullptr || rise <= 0 || length < 2 * rise) {
        return;
    }
    for (INT k = 0; k < rise; ++k) {
        window[k] = float(std::sqrt((1.0 - std::cos(double(k + 1) * kPi / rise)) / 2.0));
    }
    for (INT k = rise; k < length - rise; ++k) {
        window[k] = 1.0f;
    }
    for (INT k = 0; k < rise; ++k) {
        window[length - rise + k] =
            float(std::sqrt((1.0 - std::cos(double(rise - 1 - k) * kPi / rise)) / 2.0));
    }
}

// The element-wise routines below run four lanes at a time in explicit vectors: most calls are
// in place, which the compiler's own vectors refuse (its overlap test sends them to the scalar
// loop). Each lane computes what the scalar expression does.
void MultiplyVectors(const float* a, const float* b, float* out, INT n) {
    // The index carries over from the vector loop to the scalar tail: n = 10 takes two vector
    // steps, then samples 8 and 9 singly.
    INT i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    }
#endif
    for (; i < n; ++i) {
        out[i] = a[i] * b[i];
    }
}

void PowerSpectrum(const float* re, const float* im, float* out, INT n) {
    INT i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 r = _mm_loadu_ps(re + i);
        const __m128 m = _mm_loadu_ps(im + i);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(m, m)));
    }
#endif
    for (; i < n; ++i) {
        out[i] = re[i] * re[i] + im[i] * im[i];
    }
}

// A positive x keeps the divisor above zero for empty bins.
void DivideFloored(const float* a, const float* b, float* out, float x, INT n) {
    for (INT i = 0; i < n; ++i) {
        out[i] = a[i] / (b[i] > x ? b[i] : x);
    }
}

// The output must not be the input, as later bins still read neighbours already passed. With n =
// 10 and half = 2, bins 0, 1, 8 and 9 are copied and 2 to 7 filtered.
void SmoothSpectrum(float* out, const float* in, const float* kernel, INT half, INT n) {
    if (n <= 0) {
        return;
    }
    const INT edge = half < n ? half : n;
    for (INT i = 0; i < edge; ++i) {
        out[i] = in[i];
        out[n - 1 - i] = in[n - 1 - i];
    }
    for (INT i = half; i < n - half; ++i) {
        float acc = 0.0f;
        for (INT k = -half; k <= half; ++k) {
            acc += kernel[k + half] * in[i + k];
        }
        out[i] = acc;
    }
}

void ScaleVector(const float* in, float x, float* out, INT n) {
    INT i = 0;
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(x);
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(out + i, _mm_mul_ps(k, _mm_loadu_ps(in + i)));
    }
#endif
    for (; i < n; ++i) {
        out[i] = x * in[i];
    }
}

void MixVectors(const float* a, const float* b, float ka, float kb, float* out, INT n) {
    INT i = 0;
#if defined(__SSE2__)
    const __m128 wa = _mm_set1_ps(ka);
    const __m128 wb = _mm_set1_ps(kb);
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(wa, _mm_loadu_ps(a + i)),
                                          _mm_mul_ps(wb, _mm_loadu_ps(b + i))));
    }
#endif
    for (; i < n; ++i) {
        out[i] = ka * a[i] + kb * b[i];
    }
}
