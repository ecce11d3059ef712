/*
 * Does the float-array arithmetic for block-wise spectral processing, with no state kept between
 * calls and all buffers owned by the caller. ComplexFft is the core: it reorders the points and
 * then joins ever longer blocks, taking its factors from a MakeFftTwiddles table built for the
 * same n or working them out itself. The two real-signal wrappers get the opposite exponent sign
 * from it by negating or exchanging arrays. The transforms and the window maker return silently on
 * null or unusable sizes, while the element-wise helpers do not test their pointers.
 */
#include "driver/fx/engines/EngineRoutines.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Twiddles worked out at a time when the transform has no table.
constexpr INT EngineFftMaxStage = 64;

}  // namespace

// n should be a power of two, as ComplexFft requires; then the stage lengths add up to n - 1. For
// n = 8 the cosines of h = 1, 2 and 4 start at 0, 1 and 3, the sines begin at 7, and 14 floats are
// filled.
void MakeFftTwiddles(float* twiddles, INT n) {
    if (twiddles == nullptr || n < 2) {
        return;
    }
    // Stage by stage: the h twiddles cos(pi j / h) of the stage that joins blocks of length h
    // start at h - 1, their sines n - 1 further on.
    for (INT h = 1; h < n; h <<= 1) {
        for (INT j = 0; j < h; ++j) {
            const double angle = kPi * double(j) / double(h);
            twiddles[h - 1 + j] = float(std::cos(angle));
            twiddles[n - 1 + h - 1 + j] = float(std::sin(angle));
        }
    }
}

namespace {

// One stage: every pair of blocks of length h, with the stage's twiddles.
void FftStage(float* re, float* im, INT n, INT h, const float* wr, const float* wi) {
    for (INT k0 = 0; k0 < n; k0 += 2 * h) {
        float* __restrict ar = re + k0;
        float* __restrict ai = im + k0;
        float* __restrict br = re + k0 + h;
        float* __restrict bi = im + k0 + h;
        for (INT j = 0; j < h; ++j) {
            const float tr = wr[j] * br[j] - wi[j] * bi[j];
            const float ti = wr[j] * bi[j] + wi[j] * br[j];
            br[j] = ar[j] - tr;
            bi[j] = ai[j] - ti;
            ar[j] += tr;
            ai[j] += ti;
        }
    }
}

}  // namespace

void ComplexFft(float* re, float* im, INT n, const float* twiddles) {
    if (re == nullptr || im == nullptr || n < 2 || (n & (n - 1)) != 0) {
        return;
    }
    // Bit-reversal reordering.
    for (INT i = 1, j = 0; i < n; ++i) {
        INT bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j |= bit;
        if (i < j) {
            float t = re[i];
            re[i] = re[j];
            re[j] = t;
            t = im[i];
            im[i] = im[j];
            im[j] = t;
        }
    }
    // Each stage joins pairs of blocks of length h with w = cos(pi j / h) + i sin(pi j / h);
    // butterfly t = w x[k + h], x[k + h] = x[k] - t, x[k] = x[k] + t.
    float wr[EngineFftMaxStage];
    float wi[EngineFftMaxStage];
    for (INT h = 1; h < n; h <<= 1) {
        if (twiddles != nullptr) {
            FftStage(re, im, n, h, twiddles + h - 1, twiddles + n - 1 + h - 1);
            continue;
        }
        // Without a table the twiddles are worked out in pieces of the stack buffer.
        for (INT j0 = 0; j0 < h; j0 += EngineFftMaxStage) {
            const INT count = h - j0 < EngineFftMaxStage ? h - j0 : EngineFftMaxStage;
            for (INT j = 0; j < count; ++j) {
                const double angle = kPi * double(j0 + j) / double(h);
                wr[j] = float(std::cos(angle));
                wi[j] = float(std::sin(angle));
            }
            // Starting at j0 puts k at the piece's offset within each block, and the step of 2h
            // keeps that offset.
            for (INT k0 = j0; k0 < n; k0 += 2 * h) {
                for (INT j = 0; j < count; ++j) {
                    const INT k = k0 + j, m = k + h;
                    const float tr = wr[j] * re[m] - wi[j] * im[m];
                    const float ti = wr[j] * im[m] + wi[j] * re[m];
                    re[m] = re[k] - tr;
                    im[m] = im[k] - ti;
                    re[k] += tr;
                    im[k] += ti;
                }
            }
        }
    }
}

void ForwardRealFft(float* x, float* im, INT n, const float* twiddles) {
    if (x == nullptr || im == nullptr || n <= 0) {
        return;
    }
    for (INT i = 0; i < n; ++i) {
        im[i] = 0.0f;
    }
    ComplexFft(x, im, n, twiddles);
    // For a real input the two exponent signs give conjugate results, so negating im is all it
    // takes to change the sign.
    for (INT i = 0; i < n; ++i) {
        im[i] = -im[i];
    }
}

void InverseRealFft(float* re, float* im, INT n, const float* twiddles) {
    if (re == nullptr || im == nullptr || n <= 0) {
        return;
    }
    // With the two arrays exchanged the positive-exponent transform is the negative one.
    ComplexFft(im, re, n, twiddles);
    const float scale = 1.0f / float(n);
    for (INT i = 0; i < n; ++i) {
        re[i] *= scale;
        im[i] *= -scale;
    }
    // Index reversal turns the negative exponent into the positive one. For n = 8 it swaps 1-7,
    // 2-6 and 3-5, while 0 and 4 stay; im is left in its old order.
    for (INT i = 1, j = n - 1; i < j; ++i, --j) {
        const float t = re[i];
        re[i] = re[j];
        re[j] = t;
    }
}

void MakeSineWindow(float* window, INT rise, INT length) {
    if (window == nullptr || rise <= 0 || length < 2 * rise) {
        return;
    }
    for (INT k = 0; k < rise; ++k) {
        // sqrt((1 - cos a) / 2) equals sin(a / 2). For rise = 4 the samples are about 0.383,
        // 0.707, 0.924 and 1; the falling half gives 0.924, 0.707, 0.383 and 0.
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

void MultiplyVectors(const float* a, const float* b, float* out, INT n) {
    INT i = 0;
    // Blocks of four, then the rest: n = 10 takes 0-3 and 4-7 here and leaves 8 and 9 to the tail.
    // out may be the same array as a or b, since each element depends only on its own index.
    for (; i + 4 <= n; i += 4) {
        out[i] = a[i] * b[i];
        out[i + 1] = a[i + 1] * b[i + 1];
        out[i + 2] = a[i + 2] * b[i + 2];
        out[i + 3] = a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = a[i] * b[i];
    }
}

void PowerSpectrum(const float* re, const float* im, float* out, INT n) {
    INT i = 0;
    for (; i + 4 <= n; i += 4) {
        out[i] = re[i] * re[i] + im[i] * im[i];
        out[i + 1] = re[i + 1] * re[i + 1] + im[i + 1] * im[i + 1];
        out[i + 2] = re[i + 2] * re[i + 2] + im[i + 2] * im[i + 2];
        out[i + 3] = re[i + 3] * re[i + 3] + im[i + 3] * im[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = re[i] * re[i] + im[i] * im[i];
    }
}

void DivideFloored(const float* a, const float* b, float* out, float x, INT n) {
    for (INT i = 0; i < n; ++i) {
        // A positive x keeps the divisor away from zero: a = 1, b = 0 and x = 0.5 give 2.
        out[i] = a[i] / (b[i] > x ? b[i] : x);
    }
}

void SmoothSpectrum(float* out, const float* in, const float* kernel, INT half, INT n) {
    if (n <= 0) {
        return;
    }
    // The clamp keeps the copies inside the arrays when half exceeds n. With n = 5 and half = 2
    // they cover bins 0, 1, 3 and 4, and only bin 2 is filtered.
    const INT edge = half < n ? half : n;
    for (INT i = 0; i < edge; ++i) {
        out[i] = in[i];
        out[n - 1 - i] = in[n - 1 - i];
    }
    for (INT i = half; i < n - half; ++i) {
        float acc = 0.0f;
        for (INT k = -half; k <= half; ++k) {
            // Reads neighbours on both sides, so out must not be the same array as in. The sum is
            // not normalised: the taps must add up to 1 for a flat spectrum to keep its level.
            acc += kernel[k + half] * in[i + k];
        }
        out[i] = acc;
    }
}

void ScaleVector(const float* in, float x, float* out, INT n) {
    INT i = 0;
    for (; i + 4 <= n; i += 4) {
        out[i] = x * in[i];
        out[i + 1] = x * in[i + 1];
        out[i + 2] = x * in[i + 2];
        out[i + 3] = x * in[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = x * in[i];
    }
}

void MixVectors(const float* a, const float* b, float ka, float kb, float* out, INT n) {
    INT i = 0;
    for (; i + 4 <= n; i += 4) {
        // Both inputs are read at the index being written, so the mix can go back into a or b.
        out[i] = ka * a[i] + kb * b[i];
        out[i + 1] = ka * a[i + 1] + kb * b[i + 1];
        out[i + 2] = ka * a[i + 2] + kb * b[i + 2];
        out[i + 3] = ka * a[i + 3] + kb * b[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = ka * a[i] + kb * b[i];
    }
}
