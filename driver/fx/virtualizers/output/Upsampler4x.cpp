#include "driver/fx/virtualizers/output/Upsampler4x.h"

#include <cstring>

#include "driver/fx/virtualizers/output/OutputRateTables.h"

CUpsampler4x::CUpsampler4x() {
    std::memset(m_afWindow, 0, sizeof(m_afWindow));
}

CUpsampler4x* CreateUpsampler4x() {
    return new CUpsampler4x;
}

void CUpsampler4x::Process(const float* input, float* output) {
    float* x = m_afWindow;
    std::memmove(x, x + kInputFrames, kHistory * sizeof(float));
    std::memcpy(x + kHistory, input, kInputFrames * sizeof(float));
    // Tap by tap over the whole block, so the inner loops run over contiguous samples. Output
    // phase m uses column 3 - m of the prototype.
    float a[kInputFrames] = {}, b[kInputFrames] = {}, c[kInputFrames] = {};
    for (int k = 0; k < kUpsampler4xRows; ++k) {
        const float h1 = kUpsampler4xTaps[k][2], h2 = kUpsampler4xTaps[k][1],
                    h3 = kUpsampler4xTaps[k][0];
        const float* w = x + k;
        for (ULONG j = 0; j < kInputFrames; ++j) {
            a[j] += h1 * w[j];
            b[j] += h2 * w[j];
            c[j] += h3 * w[j];
        }
    }
    for (ULONG j = 0; j < kInputFrames; ++j) {
        float* out = output + 4 * j;
        out[0] = x[j + 15];
        out[1] = a[j];
        out[2] = b[j];
        out[3] = c[j];
    }
}
