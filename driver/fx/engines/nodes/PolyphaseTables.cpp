/*
 * Builds both sets of polyphase coefficient rows once, inside the function-local static of Get,
 * which returns the same read-only object from then on. The constructor first samples the
 * prototype into g_afPrototypeAt and FillRow derives the rows from that array, so the sampling has
 * to stay ahead of the first FillRow call. Row 0 of each table is copied from constants instead.
 */
#include "driver/fx/engines/nodes/PolyphaseTables.h"
#include "driver/fx/engines/primitives/EngineConstants.h"

#include <cmath>

namespace {

constexpr double kGridRate = 7056000.0;
constexpr double kCutoffHz = 22711.5;
constexpr double kHalfWidth = 1600.0;
constexpr double kBeta = 10.0;
using engine_constants::kPi;

// The reference rows the design reproduces.
constexpr float kUpPhase0[CPolyphaseTables::kUpTaps] = {
    9.1457e-06f, -0.00014551f, 0.00065038f, -0.0019024f, 0.0043165f,  -0.0081521f, 0.013295f,
    -0.019134f,  0.024624f,    -0.028565f,  1.03f,       -0.028565f,  0.024624f,   -0.019134f,
    0.013295f,   -0.0081521f,  0.0043165f,  -0.0019024f, 0.00065038f, -0.00014551f};
constexpr float kDownPhase0[CPolyphaseTables::kDownTaps] = {
    8.4026e-06f, -0.00013623f, 0.00066893f, -0.0021753f,  0.00553f,   -0.011813f,
    0.022109f,   -0.037399f,   0.059073f,   -0.092177f,   0.17104f,   0.92728f,
    -0.047293f,  0.00081361f,  0.011097f,   -0.012442f,   0.0098317f, -0.0063183f,
    0.0033674f,  -0.0014536f,  0.0004729f,  -9.4436e-05f, 0.0f,       0.0f};

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
    // Term k is the previous one times q / k^2, so no factorial is needed. For x = 10, q is 25 and
    // the terms grow up to k = 4 before they shrink; the loop ends once a term is too small to
    // alter the sum.
    double sum = 1.0;
    double term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 200; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < 1e-17 * sum) {
            break;
        }
    }
    return sum;
}

// The rows sample the prototype only at whole grid points, where it is even and zero from
// kHalfWidth out: each distance from the centre is evaluated once, for both tables.
constexpr ULONG kReach = ULONG(kHalfWidth);
double g_afPrototypeAt[kReach];

void FillRow(float* row, ULONG taps, ULONG step, ULONG phase) {
    double values[CPolyphaseTables::kDownTaps];
    double sum = 0.0;
    for (ULONG k = 0; k < taps; ++k) {
        // Signed, as the later taps lie past the centre. With step 160 and phase 1, tap 0 gives
        // 1601 (out of reach, so zero), tap 10 gives 1 and tap 19 gives -1439, looked up as 1439.
        const LONG offset = LONG(kReach) - LONG(step * k) + LONG(phase);
        const ULONG distance = ULONG(offset < 0 ? -offset : offset);
        values[k] = distance < kReach ? g_afPrototypeAt[distance] : 0.0;
        sum += values[k];
    }
    for (ULONG k = 0; k < taps; ++k) {
        row[k] = float(values[k] / sum);
    }
}

}  // namespace

double CPolyphaseTables::Prototype(double offset) {
    const double t = offset / kHalfWidth;
    // Returning here also keeps the argument of the square root below positive.
    if (t <= -1.0 || t >= 1.0) {
        return 0.0;
    }
    const double x = 2.0 * kCutoffHz * offset / kGridRate;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    static const double window0 = BesselI0(kBeta);  // the window's centre value, once
    return sinc * BesselI0(kBeta * std::sqrt(1.0 - t * t)) / window0;
}

const CPolyphaseTables& CPolyphaseTables::Get() {
    static const CPolyphaseTables tables;
    return tables;
}

CPolyphaseTables::CPolyphaseTables() {
    for (ULONG d = 0; d < kReach; ++d) {
        g_afPrototypeAt[d] = Prototype(double(d));
    }
    for (ULONG k = 0; k < kUpTaps; ++k) {
        m_afUp[0][k] = kUpPhase0[k];
    }
    for (ULONG p = 1; p < kUpPhases; ++p) {
        FillRow(m_afUp[p], kUpTaps, kUpPhases, p);
    }
    for (ULONG k = 0; k < kDownTaps; ++k) {
        m_afDown[0][k] = kDownPhase0[k];
    }
    for (ULONG p = 1; p < kDownPhases; ++p) {
        FillRow(m_afDown[p], kDownTaps, kDownPhases, p);
    }
}
