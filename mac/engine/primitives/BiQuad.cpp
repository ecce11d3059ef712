/*
 * Turns a bi-quad description (type, frequency, gain, width) into six filter taps for a given
 * sample rate. GenTaps works in double, narrows to float at the end and refuses whatever has no
 * usable result; Validate runs the same computation and throws the taps away, so the two agree on
 * what is acceptable.
 */
#include <cmath>
#include <numbers>

#include "mac/common/Log.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace SignalPrimitives {

namespace {

EErrorHolder BiQuadOutOfRange() {
    return Common::NewError("GenTaps", eResult_InvalidParameter,
                            "BiQuad parameters out of supported range");
}

}  // namespace

EErrorHolder BiQuadParameters::GenTaps(double rate, CBiQuadTaps& taps) const {
    if (type == eNone) {
        // The identity filter, b0 = a0 = 1. It is returned before the rate or any other parameter
        // is looked at.
        taps = {1, 0, 0, 1, 0, 0};
        return eResult_NoError;
    }
    if (type > eHighShelf) {
        return BiQuadOutOfRange();
    }
    const double w0 = 2 * std::numbers::pi * double(frequency) / rate;
    // Dividing by 40 and not 20 makes A the square root of the amplitude gain. A gain of 12 gives
    // A = 1.995, and a peaking filter reaches A * A = 3.98 at its centre, which is 12 dB.
    const double A = std::pow(10.0, double(gain) / 40);
    const double cw = std::cos(w0);
    const double sw = std::sin(w0);
    // 0 < frequency < rate / 2; at rate / 2 the sine is not exactly 0 in double, so the
    // frequency is checked as well.
    if (!(cw < 1 && sw > 0) || !(double(frequency) > 0 && double(frequency) < rate / 2)) {
        return BiQuadOutOfRange();
    }
    double Q;
    // The width has three readings: Q itself, the slope of a shelf, or a bandwidth in octaves.
    // Slope 1 gives Q = 0.707 whatever the gain, and one octave at a low frequency gives about
    // 1.414.
    if ((flags & eWidthIsQ) || type == eLowPass || type == eHighPass || type == eAllPass) {
        Q = width;
    } else if (type == eLowShelf || type == eHighShelf) {
        Q = 1 / std::sqrt((1 / double(width) - 1) * (A + 1 / A) + 2);
    } else {
        Q = 1 / (2 * std::sinh(std::log(2.0) / 2 * double(width) * w0 / sw));
    }
    // A width of 0 ends here in each reading: Q is 0 directly, 1 / infinity for a slope, or 1 / 0
    // for a bandwidth. A slope that makes the root's argument negative gives NaN.
    if (Q == 0 || !std::isfinite(Q)) {
        return BiQuadOutOfRange();
    }
    const double alpha = sw / (2 * Q);
    const double c = cw;
    const double sA = std::sqrt(A);
    double b0, b1, b2, a0, a1, a2;
    // The taps are not divided by a0. A low pass at a quarter of the rate with Q = 1 has alpha =
    // 0.5 and gives b = 0.5, 1, 0.5 and a = 1.5, 0, 0.5, with the middle a only nearly 0.
    switch (type) {
        case eLowPass:
            b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case eHighPass:
            b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case eBandPassSkirt:
            b0 = sw / 2, b1 = 0, b2 = -sw / 2;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case eBandPassPeak:
            b0 = alpha, b1 = 0, b2 = -alpha;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case eNotch:
            b0 = 1, b1 = -2 * c, b2 = 1;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case eAllPass:
            b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha;
            a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
            break;
        case ePeaking:
            b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
            a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
            break;
        case eLowShelf:
            b0 = A * ((A + 1) - (A - 1) * c + 2 * sA * alpha);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - 2 * sA * alpha);
            a0 = (A + 1) + (A - 1) * c + 2 * sA * alpha;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - 2 * sA * alpha;
            break;
        default:  // high shelf
            b0 = A * ((A + 1) + (A - 1) * c + 2 * sA * alpha);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - 2 * sA * alpha);
            a0 = (A + 1) - (A - 1) * c + 2 * sA * alpha;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - 2 * sA * alpha;
            break;
    }
    const CBiQuadTaps result = {float(b0), float(b1), float(b2), float(a0), float(a1), float(a2)};
    // Non-finite taps (a shelf slope beyond its range, a huge gain) are refused as well.
    const float all[6] = {result.b0, result.b1, result.b2, result.a0, result.a1, result.a2};
    for (float v : all) {
        if (!std::isfinite(v)) {
            return BiQuadOutOfRange();
        }
    }
    // Checked after narrowing, so a value that is nonzero in double but rounds to 0 in float is
    // refused as well.
    if (result.b0 == 0 || result.a0 == 0) {
        return BiQuadOutOfRange();
    }
    // Written only once every check has passed, so on an error the caller's taps keep their old
    // values.
    taps = result;
    return eResult_NoError;
}

EErrorHolder BiQuadParameters::Validate(double rate) const {
    if (type > eHighShelf) {
        return Common::NewError("Validate", eResult_InvalidParameter, "Unknown bi-quad type");
    }
    if (type == eNone) {
        return eResult_NoError;
    }
    CBiQuadTaps scratch;
    return GenTaps(rate, scratch);
}

}  // namespace SignalPrimitives
