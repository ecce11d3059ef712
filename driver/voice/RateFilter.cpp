/*
 * Converts sample streams between a rate and a third of it, one 71-tap low-pass filter serving
 * both directions. Each stream needs a RateFilterHistory of its own, reset once before use. Its
 * ring carries past samples from call to call, so a stream can be fed in consecutive blocks.
 */
#include "driver/voice/RateFilter.h"

// h[n] = sin(pi n / 3) / (pi n) . I0(5 sqrt(1 - (n / 35)^2)) / I0(5), n = -35 ... 35.
const float kRateFilter71[kRateFilterTaps] = {
    -0.000289139658f, -0.000412017223f, 0.0f, 0.000733814435f,  0.000938346609f,  0.0f,
    -0.00145006587f,  -0.00176403834f,  0.0f, 0.00252713892f,   0.00298483297f,   0.0f,
    -0.00407730369f,  -0.00472381711f,  0.0f, 0.00625330815f,   0.00715434598f,   0.0f,
    -0.00928815454f,  -0.010552817f,    0.0f, 0.0135903833f,    0.0154289585f,    0.0f,
    -0.0199996959f,   -0.0228949208f,   0.0f, 0.0306213666f,    0.0359865166f,    0.0f,
    -0.0526655465f,   -0.066929169f,    0.0f, 0.136829972f,     0.27516222f,      0.333333343f,
    0.27516222f,      0.136829972f,     0.0f, -0.066929169f,    -0.0526655465f,   0.0f,
    0.0359865166f,    0.0306213666f,    0.0f, -0.0228949208f,   -0.0199996959f,   0.0f,
    0.0154289585f,    0.0135903833f,    0.0f, -0.010552817f,    -0.00928815454f,  0.0f,
    0.00715434598f,   0.00625330815f,   0.0f, -0.00472381711f,  -0.00407730369f,  0.0f,
    0.00298483297f,   0.00252713892f,   0.0f, -0.00176403834f,  -0.00145006587f,  0.0f,
    0.000938346609f,  0.000733814435f,  0.0f, -0.000412017223f, -0.000289139658f,
};

void RateFilterHistory::Reset() {
    for (float& s : Ring) {
        s = 0.0f;
    }
    Position = 0;
    Taps = kRateFilterTaps;
}

int Decimate3(RateFilterHistory& history, const float* input, float* output, int count) {
    int made = 0;
    // Gives one output per started group of three: 6 inputs make 2, 7 make 3. Blocks of a multiple
    // of 3 keep the groups aligned across calls.
    for (int i = 0; i < count; i += 3) {
        for (int j = i; j < i + 3 && j < count; ++j) {
            history.Ring[++history.Position] = input[j];
        }
        float y = 0.0f;
        // The uint8_t index wraps from 0 to 255, so the walk back in time needs a 256-sample ring
        // and no bounds test.
        uint8_t p = history.Position;
        for (int k = 0; k < kRateFilterTaps; ++k) {
            y += kRateFilter71[k] * history.Ring[p--];
        }
        output[made++] = y;
    }
    return made;
}

int Interpolate3(RateFilterHistory& history, const float* input, float* output, int count) {
    constexpr int kPhaseTaps = kRateFilterTaps / 3;  // 23; the last two taps stay unused
    for (int i = 0; i < count; ++i) {
        history.Ring[++history.Position] = input[i];
        for (int j = 0; j < 3; ++j) {
            float y = 0.0f;
            uint8_t p = history.Position;
            for (int k = 0; k < kPhaseTaps; ++k) {
                y += kRateFilter71[3 * k + j] * history.Ring[p--];
            }
            // Two of every three filter inputs count as zeros; the factor restores the level. For
            // j = 2 only the centre tap, 35 = 3 * 11 + 2, is nonzero, so that output is in effect
            // the input from 11 samples ago.
            output[3 * i + j] = 3.0f * y;
        }
    }
    return 3 * count;
}
