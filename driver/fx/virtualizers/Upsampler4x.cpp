/*
 * Turns kInputFrames samples into four times as many by running three filter phases over a sliding
 * window and passing one window sample through unfiltered as the first of each four outputs.
 */
#include "driver/fx/virtualizers/Upsampler4x.h"

#include <cstring>

#include "driver/fx/virtualizers/OutputRateTables.h"

CUpsampler4x::CUpsampler4x() {
    std::memset(m_afWindow, 0, sizeof(m_afWindow));
}

void CUpsampler4x::Process(const float* input, float* output) {
    float* x = m_afWindow;
    // The last kHistory samples move to the front before new input lands, so the filters run on
    // across calls.
    std::memmove(x, x + kInputFrames, kHistory * sizeof(float));
    std::memcpy(x + kHistory, input, kInputFrames * sizeof(float));
    for (ULONG j = 0; j < kInputFrames; ++j) {
        // Output phase m uses column 3 - m of the prototype.
        float a = 0.0f, b = 0.0f, c = 0.0f;
        const float* w = x + j;
        for (int k = 0; k < kUpsampler4xRows; ++k) {
            a += kUpsampler4xTaps[k][2] * w[k];
            b += kUpsampler4xTaps[k][1] * w[k];
            c += kUpsampler4xTaps[k][0] * w[k];
        }
        float* out = output + 4 * j;
        out[0] = w[15];
        out[1] = a;
        out[2] = b;
        out[3] = c;
    }
}
