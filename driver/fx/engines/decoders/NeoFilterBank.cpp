/*
 * Splits a signal into 32 sub-bands, 32 samples at a time, and rebuilds it, with one transform
 * serving both directions. Init fills the sine and cosine tables that Dct4 reads, so it has to run
 * before the first Analyse or Synthesise. Those two change only the arrays passed in, so one
 * object can serve several channels as long as each channel keeps its own history and overlap.
 */
#include "driver/fx/engines/decoders/NeoFilterBank.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

namespace {
using engine_constants::kPi;
constexpr int kFold = 2 * CNeoFilterBank::kBands;  // the prototype's sign period
}  // namespace

void CNeoFilterBank::Init() {
    const int n = kBands;
    for (int i = 0; i < n / 2; ++i) {
        // Pre-rotation by exp(-i pi (4i + 1) / 4N), post-rotation by exp(-i pi k / N).
        const double pre = -kPi * (4.0 * i + 1.0) / (4.0 * n);
        m_adPreCos[i] = std::cos(pre);
        m_adPreSin[i] = std::sin(pre);
        const double post = -kPi * i / n;
        m_adPostCos[i] = std::cos(post);
        m_adPostSin[i] = std::sin(post);
    }
    for (int k = 0; k < n / 4; ++k) {
        m_adTwiddleCos[k] = std::cos(-2.0 * kPi * k / (n / 2));
        m_adTwiddleSin[k] = std::sin(-2.0 * kPi * k / (n / 2));
    }
    for (int j = 0; j < 8; ++j) {
        for (int k = 0; k < 8; ++k) {
            // j * k is reduced modulo 8 because the factor repeats after 8 steps: j = 3, k = 5
            // gives 15, which is the same angle as 7.
            m_adDft8Cos[j][k] = std::cos(-2.0 * kPi * ((j * k) % 8) / 8.0);
            m_adDft8Sin[j][k] = std::sin(-2.0 * kPi * ((j * k) % 8) / 8.0);
        }
    }
}

void CNeoFilterBank::Dct4(const double* in, double* out) const {
    const int n = kBands, h = kBands / 2;
    double re[h], im[h];
    for (int i = 0; i < h; ++i) {
        // Packs 32 real values into 16 complex ones, even samples from the front with odd ones
        // from the back: i = 0 takes 0 and 31, i = 1 takes 2 and 29. The input is read completely
        // before the output is written, so `in` and `out` may be the same array.
        const double a = in[2 * i], b = in[n - 1 - 2 * i];
        re[i] = a * m_adPreCos[i] - b * m_adPreSin[i];
        im[i] = a * m_adPreSin[i] + b * m_adPreCos[i];
    }
    // 16 points: the 8-point transforms of the even and of the odd samples, then butterflies.
    double er[8], ei[8], orr[8], oi[8];
    for (int k = 0; k < 8; ++k) {
        double sr = 0, si = 0, tr = 0, ti = 0;
        for (int j = 0; j < 8; ++j) {
            const double c = m_adDft8Cos[j][k], s = m_adDft8Sin[j][k];
            sr += re[2 * j] * c - im[2 * j] * s;
            si += re[2 * j] * s + im[2 * j] * c;
            tr += re[2 * j + 1] * c - im[2 * j + 1] * s;
            ti += re[2 * j + 1] * s + im[2 * j + 1] * c;
        }
        er[k] = sr, ei[k] = si, orr[k] = tr, oi[k] = ti;
    }
    double vr[h], vi[h];
    for (int k = 0; k < 8; ++k) {
        const double c = m_adTwiddleCos[k], s = m_adTwiddleSin[k];
        const double xr = orr[k] * c - oi[k] * s, xi = orr[k] * s + oi[k] * c;
        vr[k] = er[k] + xr;
        vi[k] = ei[k] + xi;
        vr[k + 8] = er[k] - xr;
        vi[k + 8] = ei[k] - xi;
    }
    for (int k = 0; k < h; ++k) {
        const double wr = vr[k] * m_adPostCos[k] - vi[k] * m_adPostSin[k];
        const double wi = vr[k] * m_adPostSin[k] + vi[k] * m_adPostCos[k];
        out[2 * k] = wr;
        out[n - 1 - 2 * k] = -wi;
    }
}

void CNeoFilterBank::Analyse(double* history, const double* in, double* sub) const {
    std::memmove(history, history + kBands, (kTaps - kBands) * sizeof(double));
    std::memcpy(history + kTaps - kBands, in, kBands * sizeof(double));
    double z[kFold] = {};
    for (int i = 0; i < kTaps; i += kFold) {
        for (int j = 0; j < kFold; ++j) {
            z[j] += history[i + j] * kNeoPrototype[i + j];
        }
    }
    double u[kBands];
    for (int k = 0; k < kBands; ++k) {
        u[k] = z[k] - z[kBands - 1 - k] - z[kBands + k] - z[kFold - 1 - k];
    }
    Dct4(u, sub);
}

void CNeoFilterBank::Synthesise(double* overlap, const double* sub, double* out,
                                double scale) const {
    double u[kBands];
    Dct4(sub, u);
    double z[kFold] = {};
    for (int k = 0; k < kBands; ++k) {
        // The four signs match the fold in Analyse term by term; changing one side alone would
        // break the reconstruction.
        z[k] += u[k];
        z[kBands - 1 - k] -= u[k];
        z[kBands + k] -= u[k];
        z[kFold - 1 - k] -= u[k];
    }
    for (int i = 0; i < kTaps; i += kFold) {
        for (int j = 0; j < kFold; ++j) {
            overlap[i + j] += kNeoPrototype[i + j] * z[j];
        }
    }
    // Sixteen calls overlap on each sample (512 / 32), and this one adds the last share to the
    // oldest 32, so they are final. `scale` touches only the output, not what stays in the
    // overlap.
    for (int i = 0; i < kBands; ++i) {
        out[i] = scale * overlap[i];
    }
    std::memmove(overlap, overlap + kBands, (kTaps - kBands) * sizeof(double));
    std::memset(overlap + kTaps - kBands, 0, kBands * sizeof(double));
}
