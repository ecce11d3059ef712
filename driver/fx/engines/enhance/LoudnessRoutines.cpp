/*
 * Does the numeric work of a loudness-driven gain control: it converts filters between sample
 * rates, measures level and slope from circular histories, maps a level to a gain and applies that
 * gain to rows of samples. The routines keep no state; the ramps return the gain they reached,
 * which the caller needs as the start of the next ramp.
 */
#include "driver/fx/engines/enhance/LoudnessRoutines.h"

#include <cmath>

BiquadCoeffs RedesignBiquad(const BiquadCoeffs& c, INT rate) {
    if (rate == 48000 || rate <= 0) {
        return c;
    }
    // The analog prototype: K = tan(w0 / 2), its Q and the high, band and low gains.
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    // With a0 the unnormalised leading coefficient, a2 - a1 + 1 equals 4 / a0 and a1 + a2 + 1
    // equals 4 K^2 / a0, so their ratio leaves K squared.
    const double kSq = (a1 + a2 + 1.0) / (a2 - a1 + 1.0);
    const double kOverQ = 2.0 * (1.0 - a2) / (a2 - a1 + 1.0);
    const double a0 = 1.0 + kOverQ + kSq;
    const double vh = (b0 - b1 + b2) * a0 / 4.0;
    const double vb = (b0 - b2) * a0 / (2.0 * kOverQ);
    const double vl = (b0 + b1 + b2) * a0 / (4.0 * kSq);
    const double k = std::sqrt(kSq);
    const double q = k / kOverQ;
    // atan(k) is half the corner's digital angle at 48 kHz; scaling it keeps the corner at the
    // same frequency in Hz. For k = 1 at 96000 Hz the angle halves from pi/4 to pi/8, giving k2 =
    // 0.414.
    const double k2 = std::tan(std::atan(k) * 48000.0 / rate);
    const double k2OverQ = k2 / q;
    const double k2Sq = k2 * k2;
    const double a0n = 1.0 + k2OverQ + k2Sq;
    BiquadCoeffs r;
    r.b0 = float((vh + vb * k2OverQ + vl * k2Sq) / a0n);
    r.b1 = float(2.0 * (vl * k2Sq - vh) / a0n);
    r.b2 = float((vh - vb * k2OverQ + vl * k2Sq) / a0n);
    r.a1 = float(2.0 * (k2Sq - 1.0) / a0n);
    r.a2 = float((1.0 - k2OverQ + k2Sq) / a0n);
    return r;
}

float LoudnessSlope(const float* h, INT d, INT size) {
    double acc = 0.0;
    for (INT i = -2; i <= 2; ++i) {
        INT k = (d + i) % size;
        // The remainder of a negative index lies above -size, so one addition brings it into
        // range: index -1 becomes size - 1.
        if (k < 0) {
            k += size;
        }
        acc += double(i) * h[k];
    }
    // 10 is the sum of the squared offsets (4 + 1 + 0 + 1 + 4). A history rising by 1 dB per frame
    // gives acc = 10 and a result of 2.
    return float(2.0 * acc / 10.0);
}

float GatedLoudness(const float* meanSquares, const float* momentary, INT from, INT count,
                    INT size) {
    if (count <= 0 || size <= 0) {
        return float(10.0 * std::log10(LOUDNESS_EPSILON));
    }
    INT start = from % size;
    if (start < 0) {
        start += size;
    }
    double gatedSum = 0.0, allSum = 0.0;
    INT gated = 0;
    for (INT i = 0, k = start; i < count; ++i, k = k + 1 == size ? 0 : k + 1) {
        allSum += meanSquares[k];
        if (momentary[k] > -70.0f) {
            gatedSum += meanSquares[k];
            ++gated;
        }
    }
    // The relative gate needs the mean of the frames that passed the absolute one, hence a second
    // pass. A mean square of 0.01 is -20 dB and sets the gate at -28 dB. If no frame passes, the
    // mean of all frames is returned below.
    if (gated > 0) {
        const double relative = 10.0 * std::log10(gatedSum / gated + LOUDNESS_EPSILON) - 8.0;
        double sum = 0.0;
        INT passed = 0;
        for (INT i = 0, k = start; i < count; ++i, k = k + 1 == size ? 0 : k + 1) {
            if (momentary[k] > relative) {
                sum += meanSquares[k];
                ++passed;
            }
        }
        if (passed > 0) {
            return float(10.0 * std::log10(sum / passed + LOUDNESS_EPSILON));
        }
    }
    return float(10.0 * std::log10(allSum / count + LOUDNESS_EPSILON));
}

// The segments of each mode meet at their borders, so the gain doesn't jump when x crosses one;
// changing one slope means moving its neighbours' offsets. At x = -46 and target -23, mode 0 gives
// y = -35 and a gain of 11 dB, the other modes y = -26 and 20 dB.
float GainCurve(float x, INT mode, float target) {
    double y;
    if (x < -70.0f) {
        y = x + 20.0;
    } else if (x < -46.0f) {
        y = mode == 0 ? (x + 70.0) * 0.625 - 50.0 : x + 20.0;
    } else if (x < -23.0f) {
        y = mode == 0 ? (x + 46.0) * 12.0 / 23.0 - 35.0 : (x + 46.0) * 3.0 / 23.0 - 26.0;
    } else if (x < 0.0f) {
        y = mode == 0 ? (x + 23.0) * 12.0 / 23.0 - 23.0 : (x + 23.0) * 3.0 / 23.0 - 23.0;
    } else {
        y = mode == 0 ? x - 11.0 : x - 20.0;
    }
    const double gain = y - x + (target + 23.0);
    return float(gain < -23.0 ? -23.0 : (gain > 30.0 ? 30.0 : gain));
}

void RampGainExact(float* rows, INT F, float g, float G) {
    if (F <= 0) {
        return;
    }
    // The step is the F-th root of the ratio and is applied before each row, so the last row gets
    // G: from 1 to 4 over two rows the gains are 2 and 4. g must not be zero.
    const double step = std::pow(double(G) / double(g), 1.0 / F);
    double gain = g;
    for (INT j = 0; j < F; ++j) {
        gain *= step;
        float* row = rows + SIZE_T(j) * LOUDNESS_ROW_SLOTS;
        for (INT s = 0; s < LOUDNESS_ROW_SLOTS; ++s) {
            row[s] *= float(gain);
        }
    }
}

namespace {

float RampTable(float* rows, INT F, float g, const float* table) {
    for (INT j = 0; j < F; ++j) {
        const float gain = g * table[j];
        float* row = rows + SIZE_T(j) * LOUDNESS_ROW_SLOTS;
        for (INT s = 0; s < LOUDNESS_ROW_SLOTS; ++s) {
            row[s] *= gain;
        }
    }
    return g * table[F - 1];
}

}  // namespace

float RampGainUp(float* rows, INT F, float g, float G, const float* up) {
    if (F <= 0 || g <= 0.0f) {
        return g;
    }
    // When the table's rise over F rows exceeds the rise still needed, following it could
    // overshoot G, so the exact ramp lands on G instead. Otherwise the table limits the speed and
    // a later call continues from the returned gain.
    if (up[F - 1] / up[0] > G / g) {
        RampGainExact(rows, F, g, G);
        return G;
    }
    return RampTable(rows, F, g, up);
}

float RampGainDown(float* rows, INT F, float g, float G, const float* down) {
    if (F <= 0 || g <= 0.0f) {
        return g;
    }
    // The ratios are below 1 when the gain falls, so the comparison is the mirror of the one in
    // RampGainUp.
    if (G / g > down[F - 1] / down[0]) {
        RampGainExact(rows, F, g, G);
        return G;
    }
    return RampTable(rows, F, g, down);
}

void DebugTraceNoop(ULONG level, const char* format, LONG value) {
    (void)level;
    (void)format;
    (void)value;
}
