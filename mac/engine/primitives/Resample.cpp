/*
 * Resamples by laying a polynomial through neighbouring input samples and evaluating it at each
 * output position. Resample reads the selected id, has Resample_GetInfo turn it into a procedure
 * and a pointer into the shared matrices, and calls that procedure. Resample_Polynomial then
 * checks the data, pads short input and picks the PolynomialRun for the degree. The matrices are
 * built on the first lookup, which Initialize makes at start-up so that later calls only read
 * them.
 */
#include <atomic>
#include <cmath>
#include <mutex>

#include "mac/common/Log.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace SignalPrimitives {

namespace {

constexpr uint32_t kMaxDegree = 5;
// kMaxDegree + 1, the most nodes one polynomial takes.
constexpr size_t kPaddedInput = 6;

// The inverses of the Vandermonde matrices of the nodes 0 .. degree, built once.
struct PolynomialMatrices {
    double IM_P3[4 * 4];
    double IM_P4[5 * 5];
    double IM_P5[6 * 6];
    PolynomialInfo info[3];

    // The info entries point into this same object, so a copy would still refer to the original's
    // arrays; Matrices() hands out a reference.
    PolynomialMatrices() {
        Invert(3, IM_P3);
        Invert(4, IM_P4);
        Invert(5, IM_P5);
        info[0] = {3, IM_P3};
        info[1] = {4, IM_P4};
        info[2] = {5, IM_P5};
    }

    // V[i][j] = i^j maps the coefficients to the node values; the inverse's row k gives the
    // coefficient of t^k. Gauss-Jordan with partial pivoting, in double.
    static void Invert(uint32_t degree, double* out) {
        const size_t n = degree + 1;
        // The left half starts as V, the right half as the identity; row operations that turn the
        // left into the identity leave the inverse on the right.
        double a[6][12] = {};
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                a[i][j] = std::pow(double(i), double(j));
            }
            a[i][n + i] = 1;
        }
        for (size_t c = 0; c < n; ++c) {
            size_t pivot = c;
            for (size_t r = c + 1; r < n; ++r) {
                if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) {
                    pivot = r;
                }
            }
            for (size_t j = 0; j < 2 * n; ++j) {
                std::swap(a[c][j], a[pivot][j]);
            }
            // Copied first, because the loop overwrites a[c][c] on the way; f below is copied for
            // the same reason.
            const double p = a[c][c];
            for (size_t j = 0; j < 2 * n; ++j) {
                a[c][j] /= p;
            }
            for (size_t r = 0; r < n; ++r) {
                if (r != c && a[r][c] != 0) {
                    const double f = a[r][c];
                    for (size_t j = 0; j < 2 * n; ++j) {
                        a[r][j] -= f * a[c][j];
                    }
                }
            }
        }
        // V^-1 maps node values to coefficients: row k = coefficient k.
        for (size_t k = 0; k < n; ++k) {
            for (size_t j = 0; j < n; ++j) {
                out[k * n + j] = a[k][n + j];
            }
        }
    }
};

const PolynomialMatrices& Matrices() {
    // A function-local static: C++ runs the constructor once even when several threads arrive
    // together.
    static const PolynomialMatrices matrices;
    return matrices;
}

// Starts with a valid id, so Resample also works before Initialize has run.
std::atomic<int32_t> g_selectedResampler{eResampling_Polynomial5};

// The resampler's loop for one degree; x holds `count` samples, 0 beyond them.
template <uint32_t Degree>
void PolynomialRun(const ResamplingData& data, const double* m, const float* x, uint64_t count) {
    constexpr size_t n = Degree + 1;
    // Nodes start at whole + 1 - back. For degree 5 back is 3: nodes whole - 2 to whole + 3, and t
    // lies in [2, 3), the middle interval.
    constexpr int64_t back = int64_t((Degree + 2) / 2);
    const double scale = double(data.inputRate) / double(data.outputRate);
    const double step = 1.0 / double(data.outputRate);
    double c[n] = {};
    // No real g has this value (the smallest is 1 - back), so the first output computes its
    // coefficients.
    int64_t previous = INT64_MIN;
    // p = i / outputRate * inputRate, whole and fractional parts kept exact.
    uint64_t whole = 0, remainder = 0;
    for (uint64_t i = 0; i < data.nOutput; ++i) {
        const int64_t g = int64_t(whole) + 1 - back;
        // Outputs between the same two input samples share their nodes. Going from 24 to 48 kHz,
        // outputs 0 and 1 both have whole = 0 and reuse c.
        if (g != previous) {
            double v[n];
            if (g >= 0 && uint64_t(g) + n <= count) {
                for (size_t k = 0; k < n; ++k) {
                    v[k] = double(x[uint64_t(g) + k]);
                }
            } else {
                for (size_t k = 0; k < n; ++k) {
                    const int64_t at = g + int64_t(k);
                    // Nodes before the start or past the end count as silence.
                    v[k] = at >= 0 && uint64_t(at) < count ? double(x[at]) : 0.0;
                }
            }
            for (size_t j = 0; j < n; ++j) {
                double sum = 0;
                for (size_t k = 0; k < n; ++k) {
                    sum += m[j * n + k] * v[k];
                }
                c[j] = sum;
            }
            previous = g;
        }
        const double t = double(int64_t(whole) - g) + double(remainder) * step;
        // Horner's scheme, from the highest coefficient down.
        double y = c[Degree];
        for (size_t j = Degree; j-- > 0;) {
            y = y * t + c[j];
        }
        data.pOutput[i] = float(scale * y);
        // From 48000 to 44100 the first step gives remainder 48000, hence whole 1 and remainder
        // 3900. Integers keep long runs from drifting.
        remainder += data.inputRate;
        whole += remainder / data.outputRate;
        remainder %= data.outputRate;
    }
}

}  // namespace

EErrorHolder Resample_GetInfo(EResamplingProc id, ResamplingProcedure& procedure,
                              const void*& userData) {
    const PolynomialMatrices& m = Matrices();
    // Checked before the id is used as an index into info.
    if (id < eResampling_Polynomial3 || id > eResampling_Polynomial5) {
        return Common::NewError("Resample_GetInfo", eResult_InvalidParameter,
                                "Invalid resampling ID");
    }
    procedure = &Resample_Polynomial;
    userData = &m.info[id - eResampling_Polynomial3];
    return eResult_NoError;
}

EErrorHolder Initialize() {
    if (EErrorHolder e = Intel::PlatformInitialize()) {
        return e;
    }
    // The results are dropped; the lookup matters because it builds the matrices.
    ResamplingProcedure procedure = nullptr;
    const void* userData = nullptr;
    if (EErrorHolder e = Resample_GetInfo(eResampling_Polynomial5, procedure, userData)) {
        return e;
    }
    g_selectedResampler.store(eResampling_Polynomial5, std::memory_order_relaxed);
    return eResult_NoError;
}

EErrorHolder Resample(const ResamplingData& data) {
    ResamplingProcedure procedure = nullptr;
    const void* userData = nullptr;
    const EResamplingProc id = EResamplingProc(g_selectedResampler.load(std::memory_order_relaxed));
    if (EErrorHolder e = Resample_GetInfo(id, procedure, userData)) {
        return e;
    }
    return procedure(data, userData);
}

// Coefficients and the padded copy are the call's own: any number of threads may resample at
// once.
EErrorHolder Resample_Polynomial(const ResamplingData& data, const void* userData) {
    const PolynomialInfo* info = static_cast<const PolynomialInfo*>(userData);
    // Degrees 1 and 2 are accepted too, for a caller with its own PolynomialInfo.
    if (info == nullptr || info->degree < 1 || info->degree > kMaxDegree) {
        return Common::NewError("Resample_Polynomial", eResult_InvalidParameter,
                                "Invalid resampling information");
    }
    // Comes before the pointer and rate checks, so an empty output succeeds whatever they hold.
    if (data.nOutput == 0) {
        return eResult_NoError;
    }
    if (data.pOutput == nullptr || (data.pInput == nullptr && data.nInput != 0) ||
        data.inputRate == 0 || data.outputRate == 0 || data.inputRate > UINT32_MAX ||
        data.outputRate > UINT32_MAX) {
        return Common::NewError("Resample_Polynomial", eResult_InvalidParameter,
                                "Invalid resampling data");
    }
    const float* x = data.pInput;
    uint64_t count = data.nInput;
    float padded[kPaddedInput] = {};
    // At most five samples get here, so they fit the zeroed array; a null input has count 0 and is
    // not read.
    if (count < uint64_t(info->degree) + 1) {
        for (uint64_t i = 0; i < count; ++i) {
            padded[i] = x[i];
        }
        x = padded;
        count = kPaddedInput;
    }
    switch (info->degree) {
        case 1:
            PolynomialRun<1>(data, info->matrix, x, count);
            break;
        case 2:
            PolynomialRun<2>(data, info->matrix, x, count);
            break;
        case 3:
            PolynomialRun<3>(data, info->matrix, x, count);
            break;
        case 4:
            PolynomialRun<4>(data, info->matrix, x, count);
            break;
        default:
            PolynomialRun<5>(data, info->matrix, x, count);
            break;
    }
    return eResult_NoError;
}

}  // namespace SignalPrimitives
