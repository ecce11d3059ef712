/*
 * Converts float runs between decibels and linear gain and moves a smoothing state towards a
 * target, with ForIppPieces cutting each size_t count into int lengths for IPP.
 */
#include <cmath>

#include "mac/engine/primitives/PrimitivesPieces.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace SignalPrimitives {

const float EPSILON = 0x1p-46f;
const float MIN_SAMPLE = 0x1p-23f;
const float MIN_dB = -138.4738f;  // 20 log10(2^-23)

void LinearFromdB(const float* dB, float* linear, size_t n) {
    ForIppPieces(n, [&](size_t at, int len) {
        // 0.05 is 1 / 20: 20 dB becomes 10^1 = 10.
        ippsMulC_32f(dB + at, 0.05f, linear + at, len);
        for (int i = 0; i < len; ++i) {
            linear[at + size_t(i)] = std::pow(10.0f, linear[at + size_t(i)]);
        }
    });
}

void dBFromLinear(const float* linear, float* dB, size_t n) {
    ForIppPieces(n, [&](size_t at, int len) {
        ippsLn_32f(linear + at, dB + at, len);
        // 20 log10(x) = ln(x) * 20 / ln(10), and 20 / ln(10) is 8.685889.
        ippsMulC_32f_I(8.685889f, dB + at, len);
    });
}

float* SmoothBuffer(const float* target, float* state, float alpha, size_t n) {
    ForIppPieces(n, [&](size_t at, int len) {
        ippsMulC_32f_I(1.0f - alpha, state + at, len);
        ippsAddProductC_32f(target + at, alpha, state + at, len);
    });
    return state;
}

}  // namespace SignalPrimitives
