#include "driver/fx/engines/EngineRoutines.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

void ComplexFft(float* re, float* im, INT n) {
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
    // Each stage joins pairs of blocks of length h.
    for (INT h = 1; h < n; h <<= 1) {
        for (INT j = 0; j < h; ++j) {
            const double angle = kPi * double(j) / double(h);
            const float wr = float(std::cos(angle));
            const float wi = float(std::sin(angle));
            for (INT k = j; k < n; k += 2 * h) {
                const INT m = k + h;
                const float tr = wr * re[m] - wi * im[m];
                const float ti = wr * im[m] + wi * re[m];
                re[m] = re[k] - tr;
                im[m] = im[k] - ti;
                re[k] += tr;
                im[k] += ti;
            }
        }
    }
}

void ForwardRealFft(float* x, float* im, INT n) {
    if (x == nullptr || im == nullptr || n <= 0) {
        return;
    }
    for (INT i = 0; i < n; ++i) {
        im[i] = 0.0f;
    }
    ComplexFft(x, im, n);
    for (INT i = 0; i < n; ++i) {
        im[i] = -im[i];
    }
}

void InverseRealFft(float* re, float* im, INT n) {
    if (re == nullptr || im == nullptr || n <= 0) {
        return;
    }
    // With the two arrays exchanged the positive-exponent transform is the negative one.
    ComplexFft(im, re, n);
    const float scale = 1.0f / float(n);
    for (INT i = 0; i < n; ++i) {
        re[i] *= scale;
        im[i] *= -scale;
    }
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
        out[i] = a[i] / (b[i] > x ? b[i] : x);
    }
}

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
        out[i] = ka * a[i] + kb * b[i];
        out[i + 1] = ka * a[i + 1] + kb * b[i + 1];
        out[i + 2] = ka * a[i + 2] + kb * b[i + 2];
        out[i + 3] = ka * a[i + 3] + kb * b[i + 3];
    }
    for (; i < n; ++i) {
        out[i] = ka * a[i] + kb * b[i];
    }
}
