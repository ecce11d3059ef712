#include "driver/fx/engines/decoders/Pl2xTables.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>

// clang-format off
const double kPl2xMatrix[kPl2xMatrixSets][kPl2xMatrixTables][kPl2xMatrixValues] = {
    {   // set 0: one mono surround
        {0.37, 0, 0.262, 0.262, 0, 0.37, 0.2685, -0.2685, 0.2685, -0.2685},
        {0.16, 0, -0.27, 0, 0, 0, -0.273, 0, -0.273, 0},
        {0, 0, 0, -0.27, 0, 0.16, 0, 0.273, 0, 0.273},
        {-0.19055, -0.19055, 0.1125, 0.1125, -0.19055, -0.19055, 0, 0, 0, 0},
        {-0.19055, 0.19055, 0, 0, 0.19055, -0.19055, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    },
    {   // set 1
        {0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
        {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, 0.096, 0},
        {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, -0.386},
        {-0.19065, -0.19065, 0.112, 0.112, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
        {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
        {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
        {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755},
    },
    {   // set 2 (panorama): set 1 with other side tables
        {0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
        {0.16, 0, -0.27, 0, 0, 0, 0.127, 0, 0.096, 0},
        {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, 0.127},
        {-0.19065, -0.19065, 0.112, 0.112, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
        {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
        {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
        {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755},
    },
    {   // set 3 (polarity swap): the in-phase part goes to the surrounds
        {0.37, 0, 0.262, -0.262, 0, 0.37, 0.38, 0.085, 0.085, 0.38},
        {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, -0.096, 0},
        {0, 0, 0, 0.27, 0, 0.16, 0, -0.096, 0, -0.386},
        {-0.19245, -0.19245, 0, 0, -0.19245, -0.19245, 0.03485, 0.03485, 0.03485, 0.03485},
        {-0.19065, 0.19065, 0.112, -0.112, 0.19065, -0.19065, -0.1465, 0.1465, 0.1465, -0.1465},
        {-0.1425, -0.1425, 0, 0, 0, 0, 0.1755, 0.1755, -0.185, -0.185},
        {0, 0, 0, 0, -0.1425, -0.1425, -0.185, -0.185, 0.1755, 0.1755},
    },
};

const double kPl2xDimensionDirect[7] = {0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125};
const double kPl2xDimensionCross[7] = {-0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875};
const double kPl2xCentreWidth[8] = {0.0,     0.35511, 0.46947, 0.58779,
                                    0.80902, 0.88295, 0.93483, 0.999969};

const Pl2xRateRow kPl2xRow44100 = {
    {-0.680740702, 0.254714569, 0.143493467, 0.286986934, 0.143493467},
    {0.411880695, 0.208514226, 0.202549365, 0.40509873, 0.202549365},
    {-1.752862449, 0.755497064, 0.917156803, -1.754179756, 0.837022953},
    {-0.594419751, 0.662874807, -0.257294558},
    0.000028344, 0.999971656,
    0.069992249, 0.930007751,
    2.9121072834467128e-6,
    330750,
    440,
};

const Pl2xRateRow kPl2xRow48000 = {
    {-0.779970626, 0.28124186, 0.125317809, 0.250635617, 0.125317809},
    {0.226534312, 0.187758256, 0.176786571, 0.353573142, 0.176786571},
    {-1.770839276, 0.773085703, 0.923165903, -1.771962489, 0.848796586},
    {-0.622688391, 0.656897666, -0.279586058},
    0.000026041, 0.999973959,
    0.064493015, 0.935506985,
    2.6754985666666676e-6,
    360000,
    480,
};
// clang-format on

namespace {

using engine_constants::kPi;
constexpr double kDesignRate = 48000.0;
// The first-order shelf was designed through the bilinear transform prewarped at 4300 Hz.
constexpr double kShelfPrewarpHz = 4300.0;

// A lowpass biquad designed through the prewarped bilinear transform, b = g K^2 n (1, 2, 1):
// recovers its corner, Q and gain from the 48 kHz row and designs it again at `rate`.
void CarryLowpass(const double* from, double rate, double* to) {
    const double a1 = from[0], a2 = from[1], b0 = from[2];
    const double nk2 = (1.0 + a1 + a2) / 4.0;  // n K^2
    const double n = nk2 - a1 / 2.0;
    const double k = std::sqrt(nk2 / n);
    const double q = k / (1.0 / n - 1.0 - k * k);
    const double gain = b0 / nk2;
    double corner = std::atan(k) * kDesignRate / kPi;
    corner = std::fmin(corner, 0.45 * rate);
    const double kr = std::tan(kPi * corner / rate);
    const double nr = 1.0 / (1.0 + kr / q + kr * kr);
    to[2] = gain * kr * kr * nr;
    to[3] = 2.0 * to[2];
    to[4] = to[2];
    to[0] = 2.0 * (kr * kr - 1.0) * nr;
    to[1] = (1.0 - kr / q + kr * kr) * nr;
}

// A biquad designed through the plain bilinear transform s = 2 fs (1 - z^-1) / (1 + z^-1):
// back to its analogue prototype and forward at `rate`.
void CarryBilinear(const double* from, double rate, double* to) {
    const double k = 2.0 * kDesignRate;
    const double b[3] = {from[2], from[3], from[4]};
    const double a[3] = {1.0, from[0], from[1]};
    // Analogue numerator and denominator in powers s^2, s, 1 of s / k.
    auto analogue = [](const double* c, double* out) {
        out[0] = c[0] - c[1] + c[2];
        out[1] = 2.0 * (c[0] - c[2]);
        out[2] = c[0] + c[1] + c[2];
    };
    double num[3], den[3];
    analogue(b, num);
    analogue(a, den);
    // s / k = (kr / k) (1 - z^-1) / (1 + z^-1) at the new rate.
    const double r = 2.0 * rate / k;
    auto digital = [r](const double* p, double* out) {
        out[0] = p[0] * r * r + p[1] * r + p[2];
        out[1] = 2.0 * (p[2] - p[0] * r * r);
        out[2] = p[0] * r * r - p[1] * r + p[2];
    };
    double bn[3], an[3];
    digital(num, bn);
    digital(den, an);
    to[0] = an[1] / an[0];
    to[1] = an[2] / an[0];
    to[2] = bn[0] / an[0];
    to[3] = bn[1] / an[0];
    to[4] = bn[2] / an[0];
}

// The first-order shelf: pole and zero back to analogue frequencies through the prewarped
// transform, then forward at `rate` with its DC gain kept.
void CarryShelf(const double* from, double rate, double* to) {
    const double w0 = 2.0 * kPi * kShelfPrewarpHz;
    const double c48 = w0 / std::tan(w0 / (2.0 * kDesignRate));
    const double pole = -from[0];
    const double zero = -from[2] / from[1];
    const double dc = (from[1] + from[2]) / (1.0 + from[0]);
    const double wp = c48 * (1.0 - pole) / (1.0 + pole);
    const double wz = c48 * (1.0 - zero) / (1.0 + zero);
    const double c = w0 / std::tan(w0 / (2.0 * rate));
    const double p = (c - wp) / (c + wp);
    const double z = (c - wz) / (c + wz);
    const double g = dc * (1.0 - p) / (1.0 - z);
    to[0] = -p;
    to[1] = g;
    to[2] = -g * z;
}

}  // namespace

bool Pl2xDerivedRow(ULONG rate, Pl2xRateRow* row) {
    if (!row || rate < 8000 || rate > 192000) {
        return false;
    }
    const Pl2xRateRow& base = kPl2xRow48000;
    const double fs = double(rate);
    const double ratio = kDesignRate / fs;
    CarryLowpass(base.adSurround, fs, row->adSurround);
    CarryLowpass(base.adDetector1, fs, row->adDetector1);
    CarryBilinear(base.adDetector2, fs, row->adDetector2);
    CarryShelf(base.adShelf, fs, row->adShelf);
    row->dDecay = std::pow(base.dDecay, ratio);
    row->dAttack = 1.0 - row->dDecay;
    row->dSteerOld = std::pow(base.dSteerOld, ratio);
    row->dSteerNew = 1.0 - row->dSteerOld;
    row->dBalanceStep = base.dBalanceStep * ratio;
    row->nHoldLength = ULONG(std::lround(base.nHoldLength / ratio));
    // 5 ms in groups of four frames, as the multichannel upmix node delays the other channels.
    ULONG frames = (rate * 5 / 1000 + 3) & ~3u;
    row->nLookAhead = 2 * frames;
    return true;
}

bool Pl2xRateRowFor(ULONG rate, Pl2xRateRow* row) {
    if (!row) {
        return false;
    }
    if (rate == 44100) {
        *row = kPl2xRow44100;
        return true;
    }
    if (rate == 48000) {
        *row = kPl2xRow48000;
        return true;
    }
    return Pl2xDerivedRow(rate, row);
}
