// Signal helpers of the time-domain block tests: tones, levels and responses in double.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2::Test {

constexpr double kTestPi = 3.14159265358979323846;

inline double RmsDB(const float* p, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += double(p[i]) * p[i];
    return 10.0 * std::log10(s / double(n) + 1e-300);
}

// The response of one section at `freq` Hz, in double.
inline std::complex<double> SectionResponse(const SignalPrimitives::CBiQuadTaps& t, double freq,
                                            double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kTestPi * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    return (double(t.b0) + double(t.b1) * z1 + double(t.b2) * z2) /
           (double(t.a0) + double(t.a1) * z1 + double(t.a2) * z2);
}

// The DFT of a real sequence at `freq` Hz.
inline std::complex<double> MeasuredResponse(const std::vector<float>& h, double freq,
                                             double rate) {
    std::complex<double> s = 0;
    for (size_t i = 0; i < h.size(); ++i)
        s += double(h[i]) * std::polar(1.0, -2.0 * kTestPi * freq * double(i) / rate);
    return s;
}

// A tone of `amplitude` at `freq` Hz, sample `start` on.
inline void FillTone(float* p, size_t n, size_t start, double freq, double rate, double amplitude) {
    for (size_t i = 0; i < n; ++i)
        p[i] = float(amplitude * std::sin(2.0 * kTestPi * freq * double(start + i) / rate));
}

}  // namespace HalvionQRT2::Test
