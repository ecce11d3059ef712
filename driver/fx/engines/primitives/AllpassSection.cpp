/*
 * Splits a signal into a low and a high band with two recursive sections fed by the same input.
 * Init has to run before the first Process, since it sets the coefficients and clears the four
 * rings of past inputs and outputs. Process carries those rings from call to call, so consecutive
 * blocks continue one stream.
 */
#include "driver/fx/engines/primitives/AllpassSection.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>
#include <cstring>

namespace {
using engine_constants::kPi;
// Keeps the recursions away from denormal numbers.
constexpr double kAllpassDenormalGuard = 1e-5;
}  // namespace

void CAllpassSection::Init(float cutoff, float rate) {
    Design(cutoff, rate);
    std::memset(m_adInA, 0, sizeof(m_adInA));
    std::memset(m_adInB, 0, sizeof(m_adInB));
    std::memset(m_adOutA, 0, sizeof(m_adOutA));
    std::memset(m_adOutB, 0, sizeof(m_adOutB));
    m_nPosInA = 0;
    m_nPosInB = 0;
    m_nPosOutA = 0;
    m_nPosOutB = 0;
}

// At cutoff = rate / 4, d is 0 and only alpha0 = 0.12 and beta1 = 0.5545 remain. Cutoffs between 0
// and rate / 2 keep d between 1 and -1.
double CAllpassSection::Design(float cutoff, float rate) {
    const float x = cutoff / rate;
    const double d = std::sin(kPi * (0.25 - double(x))) / std::sin(kPi * (0.25 + double(x)));
    const double d2 = d * d;
    m_dWarp = d;
    const double k = 1.0 + 0.12 * d2;
    m_dAlpha0 = (d2 + 0.12) / k;
    m_dAlpha1 = -2.0 * 1.12 * d / k;
    const double m = 1.0 + 0.5545 * d2;
    m_dBeta0 = -(d2 + 0.5545) * d / m;
    m_dBeta1 = (4.109 * d2 + 0.5545) / m;
    m_dBeta2 = -(0.5545 * d2 + 4.109) * d / m;
    return m_dBeta0;
}

void CAllpassSection::Process(const float* in, float* high, float* low, int count) {
    // Each history is a ring; the index of the sample k steps back from the position is
    // (position + k - 1) mod length.
    auto at = [](const double* ring, INT pos, INT back, INT length) {
        return ring[(pos + back - 1) % length];
    };
    for (int i = 0; i < count; ++i) {
        const double x = double(in[i]) + kAllpassDenormalGuard;
        const double x1a = at(m_adInA, m_nPosInA, 1, 3);
        const double x2a = at(m_adInA, m_nPosInA, 2, 3);
        const double a1 = at(m_adOutA, m_nPosOutA, 1, 2);
        const double a2 = at(m_adOutA, m_nPosOutA, 2, 2);
        // The feedback terms reuse the feedforward coefficients in mirrored order, which is what
        // makes the section allpass; change one side only together with the other.
        const double a = m_dAlpha0 * x + m_dAlpha1 * x1a + x2a - m_dAlpha1 * a1 - m_dAlpha0 * a2;

        const double x1b = at(m_adInB, m_nPosInB, 1, 4);
        const double x2b = at(m_adInB, m_nPosInB, 2, 4);
        const double x3b = at(m_adInB, m_nPosInB, 3, 4);
        const double b1 = at(m_adOutB, m_nPosOutB, 1, 3);
        const double b2 = at(m_adOutB, m_nPosOutB, 2, 3);
        const double b3 = at(m_adOutB, m_nPosOutB, 3, 3);
        const double b = m_dBeta0 * x + m_dBeta1 * x1b + m_dBeta2 * x2b + x3b - m_dBeta2 * b1 -
                         m_dBeta1 * b2 - m_dBeta0 * b3;

        // Step every ring back by one and store the newest values at the new positions.
        m_nPosInA = (m_nPosInA + 2) % 3;
        m_adInA[m_nPosInA] = x;
        // Adding length - 1 is one step back modulo the length, with no negative operand for %.
        m_nPosOutA = (m_nPosOutA + 1) % 2;
        m_adOutA[m_nPosOutA] = a;
        m_nPosInB = (m_nPosInB + 3) % 4;
        m_adInB[m_nPosInB] = x;
        m_nPosOutB = (m_nPosOutB + 2) % 3;
        m_adOutB[m_nPosOutB] = b;

        // Both sections have gain 1 at 0 Hz, so the guard offset cancels in the high band and
        // stays in the low band.
        high[i] = float((a - b) * 0.5);
        low[i] = float((a + b) * 0.5);
    }
}
