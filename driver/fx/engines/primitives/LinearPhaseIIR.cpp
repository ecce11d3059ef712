/*
 * Runs recursive filters over float samples and, for linear phase, runs the same filter forward
 * and then backward in time over blocks. CIirFilter owns the coefficients and circular histories,
 * and IirRunner advances one or more of them, with a fixed-order kernel where one fits and a
 * general loop otherwise. Both leave the histories in the same layout, so successive calls may
 * take different paths. CBlockFilter joins two such filters with a work buffer that carries the
 * look-ahead from block to block, so blocks must arrive in stream order and Reset belongs between
 * unrelated streams.
 */
#include "driver/fx/engines/primitives/LinearPhaseIIR.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/fx/support/FxMemory.h"

namespace {

// Reserves 2n floats but fills only the first n. The second half becomes the filter's history, so
// freeing the coefficient pointer releases both. Returns null when the allocation fails.
float* CopyCoefficientBlock(const float* coeffs, INT n) {
    float* block = FxAllocFloats(SIZE_T(n) * 2);
    if (block != nullptr) {
        memcpy(block, coeffs, SIZE_T(n) * sizeof(float));
    }
    return block;
}

// A filter of the orders the engines use, with both sets present, held in registers for a
// pass: the coefficients, and the past inputs and outputs in order of age (xp[j] is the input
// j + 1 samples ago, yp[j] the output). The sums run in the order of the circular form, so
// both give the same results.
template <INT NB, INT NA>
struct FixedLane {
    float b[NB];
    float a[NA];
    float xp[NB - 1];
    float yp[NA - 1];

    // np and dp are the slots the next sample will take, and the slots after them hold ever older
    // samples, wrapping at the end. With NB = 5 and np = 3, the inputs 1 to 4 samples ago come
    // from slots 4, 0, 1 and 2.
    void Load(const float* num, const float* den, const float* xh, const float* yh, INT np,
              INT dp) {
#pragma GCC unroll 8
        for (INT j = 0; j < NB; ++j) {
            b[j] = num[j];
        }
#pragma GCC unroll 8
        for (INT j = 0; j < NA; ++j) {
            a[j] = den[j];
        }
#pragma GCC unroll 8
        for (INT j = 1; j < NB; ++j) {
            xp[j - 1] = xh[(np + j) % NB];
        }
#pragma GCC unroll 8
        for (INT j = 1; j < NA; ++j) {
            yp[j - 1] = yh[(dp + j) % NA];
        }
    }

    // Back into the circular places, n samples on.
    void Store(float* xh, float* yh, INT& np, INT& dp, INT n) const {
        // The position moves down one slot per sample. The remainder of a negative number is
        // negative in C++, so NB is added before the second one: np = 1, n = 3, NB = 5 gives -2,
        // then 3, the same as stepping 1, 0, 4, 3.
        np = ((np - n) % NB + NB) % NB;
        dp = ((dp - n) % NA + NA) % NA;
#pragma GCC unroll 8
        // The slot at the position itself is left as it is, because the next sample overwrites it
        // before it is read.
        for (INT j = 1; j < NB; ++j) {
            xh[(np + j) % NB] = xp[j - 1];
        }
#pragma GCC unroll 8
        for (INT j = 1; j < NA; ++j) {
            yh[(dp + j) % NA] = yp[j - 1];
        }
    }

    // Advances the filter by one sample in direct form: the weighted inputs minus the weighted
    // past outputs. a[0] is not read, so the denominator must be scaled to a[0] = 1 beforehand.
    float Step(float x) {
        float y = b[0] * x;
#pragma GCC unroll 8
        for (INT j = 1; j < NB; ++j) {
            y += b[j] * xp[j - 1];
        }
#pragma GCC unroll 8
        for (INT j = 1; j < NA; ++j) {
            y -= a[j] * yp[j - 1];
        }
#pragma GCC unroll 8
        // Shifts from the oldest end, so that no value is overwritten before it has moved on.
        for (INT j = NB - 2; j > 0; --j) {
            xp[j] = xp[j - 1];
        }
        xp[0] = x;
#pragma GCC unroll 8
        for (INT j = NA - 2; j > 0; --j) {
            yp[j] = yp[j - 1];
        }
        yp[0] = y;
        return y;
    }
};

}  // namespace

// The passes over one or more filters: lane l reads in[l][i x step] and writes out[l][i x step]
// (nothing when out[l] is null, a warm-up); a cascade has one input and one output, each lane
// taking the one before it.
struct IirRunner {
    // Lanes of one pass: up to three in a cascade, four side by side.
    static constexpr INT kMaxLanes = 3;
    static constexpr INT kMaxParallel = 4;

    template <INT NB, INT NA, INT K, bool Cascade, bool Keep>
    static void Fixed(CIirFilter* const* f, const float* const* in, float* const* out,
                      ptrdiff_t step, INT n) {
        // The K filters must be distinct objects. Each lane works on its own copy of the state and
        // writes it back at the end, so a filter listed twice would lose one lane's progress.
        FixedLane<NB, NA> lane[K];
#pragma GCC unroll 4
        for (INT l = 0; l < K; ++l) {
            lane[l].Load(f[l]->m_pNum, f[l]->m_pDen, f[l]->m_pNumHist, f[l]->m_pDenHist,
                         f[l]->m_nNumPos, f[l]->m_nDenPos);
        }
        const float* x0 = in[0];
        float* y0 = out[0];
        for (INT i = 0; i < n; ++i) {
            const ptrdiff_t at = ptrdiff_t(i) * step;
            if (Cascade) {
                float v = x0[at];
#pragma GCC unroll 4
                for (INT l = 0; l < K; ++l) {
                    // The lanes run in order within one sample, so each filter gets its
                    // predecessor's output for the same instant and the cascade adds no delay.
                    v = lane[l].Step(v);
                }
                y0[at] = v;
            } else {
#pragma GCC unroll 4
                for (INT l = 0; l < K; ++l) {
                    // The input is read before the output at the same place is written, so a lane
                    // may run in place. Its output must not be the input of a later lane, which
                    // would then read filtered samples.
                    const float y = lane[l].Step(in[l][at]);
                    if (Keep) {
                        out[l][at] = y;
                    }
                }
            }
        }
#pragma GCC unroll 4
        for (INT l = 0; l < K; ++l) {
            lane[l].Store(f[l]->m_pNumHist, f[l]->m_pDenHist, f[l]->m_nNumPos, f[l]->m_nDenPos, n);
        }
    }

#if defined(__SSE2__)
    // Two channels of the five-coefficient filter in the two lanes of a double vector. The
    // feedback sums run from the oldest output to the newest, so that the newest output is one
    // product and one difference from the next (the circular form's order makes it five), in
    // double precision, the histories rounded to single precision between calls: the results
    // are closer to the exact filter than the single-precision form's, and within 1e-6 of
    // them where its poles are not very close to the unit circle.
    template <bool Keep>
    static void Pair5(CIirFilter* const* f, const float* const* in, float* const* out,
                      ptrdiff_t step, INT n) {
        FixedLane<5, 5> lane[2];
        bool symmetric = true;
        for (INT l = 0; l < 2; ++l) {
            lane[l].Load(f[l]->m_pNum, f[l]->m_pDen, f[l]->m_pNumHist, f[l]->m_pDenHist,
                         f[l]->m_nNumPos, f[l]->m_nDenPos);
            // Both lanes execute the same instructions, so the short form is open only when both
            // filters are symmetric. The comparison is exact, which keeps a nearly symmetric
            // filter on the full form.
            symmetric = symmetric && lane[l].b[0] == lane[l].b[4] && lane[l].b[1] == lane[l].b[3];
        }
        if (symmetric) {
            Pair5Pass<Keep, true>(lane, in, out, step, n);
        } else {
            Pair5Pass<Keep, false>(lane, in, out, step, n);
        }
        for (INT l = 0; l < 2; ++l) {
            lane[l].Store(f[l]->m_pNumHist, f[l]->m_pDenHist, f[l]->m_nNumPos, f[l]->m_nDenPos, n);
        }
    }

    // Symmetric: b[4] = b[0] and b[3] = b[1] (band-passes), whose inputs are paired before
    // their products.
    template <bool Keep, bool Symmetric>
    static void Pair5Pass(FixedLane<5, 5>* lane, const float* const* in, float* const* out,
                          ptrdiff_t step, INT n) {
        // Filter 0 sits in the low half of each vector and filter 1 in the high half, throughout
        // the pass.
        auto pair = [](float v0, float v1) { return _mm_setr_pd(double(v0), double(v1)); };
        __m128d b[5], a[5], xp[4], yp[4];
        for (INT j = 0; j < 5; ++j) {
            b[j] = pair(lane[0].b[j], lane[1].b[j]);
            a[j] = pair(lane[0].a[j], lane[1].a[j]);
        }
        for (INT j = 0; j < 4; ++j) {
            xp[j] = pair(lane[0].xp[j], lane[1].xp[j]);
            yp[j] = pair(lane[0].yp[j], lane[1].yp[j]);
        }
        const float* x0 = in[0];
        const float* x1 = in[1];
        float* y0 = out[0];
        float* y1 = out[1];
        for (INT i = 0; i < n; ++i) {
            const ptrdiff_t at = ptrdiff_t(i) * step;
            // The samples are loaded singly because the two channels lie in separate arrays and
            // the step may be -1.
            const __m128d x =
                _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(x0 + at), _mm_load_ss(x1 + at)));
            __m128d t;
            if (Symmetric) {
                // xp[3] is the input four samples ago, which shares b[0] with the newest one, just
                // as xp[0] and xp[2] share b[1]. Three products thus replace five.
                t = _mm_mul_pd(b[0], _mm_add_pd(x, xp[3]));
                t = _mm_add_pd(t, _mm_mul_pd(b[1], _mm_add_pd(xp[0], xp[2])));
                t = _mm_add_pd(t, _mm_mul_pd(b[2], xp[1]));
            } else {
                t = _mm_mul_pd(b[0], x);
                t = _mm_add_pd(t, _mm_mul_pd(b[1], xp[0]));
                t = _mm_add_pd(t, _mm_mul_pd(b[2], xp[1]));
                t = _mm_add_pd(t, _mm_mul_pd(b[3], xp[2]));
                t = _mm_add_pd(t, _mm_mul_pd(b[4], xp[3]));
            }
            t = _mm_sub_pd(t, _mm_mul_pd(a[4], yp[3]));
            t = _mm_sub_pd(t, _mm_mul_pd(a[3], yp[2]));
            t = _mm_sub_pd(t, _mm_mul_pd(a[2], yp[1]));
            const __m128d y = _mm_sub_pd(t, _mm_mul_pd(a[1], yp[0]));
            xp[3] = xp[2];
            xp[2] = xp[1];
            xp[1] = xp[0];
            xp[0] = x;
            yp[3] = yp[2];
            yp[2] = yp[1];
            yp[1] = yp[0];
            yp[0] = y;
            if (Keep) {
                // The conversion leaves both results in the two lowest floats. The shuffle brings
                // filter 1's result to the lowest place, the only one the single store writes.
                const __m128 v = _mm_cvtpd_ps(y);
                _mm_store_ss(y0 + at, v);
                _mm_store_ss(y1 + at, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
            }
        }
        for (INT j = 0; j < 4; ++j) {
            double v[2];
            _mm_storeu_pd(v, xp[j]);
            lane[0].xp[j] = float(v[0]);
            lane[1].xp[j] = float(v[1]);
            _mm_storeu_pd(v, yp[j]);
            lane[0].yp[j] = float(v[0]);
            lane[1].yp[j] = float(v[1]);
        }
    }
#endif

    template <INT NB, INT NA>
    static bool FixedOrder(CIirFilter* const* f, INT k, bool cascade, const float* const* in,
                           float* const* out, ptrdiff_t step, INT n) {
        // Only the first output is looked at, so the outputs of a side-by-side pass must be either
        // all null or all present.
        const bool keep = cascade || out[0] != nullptr;
        // The key packs the lane count, the cascade bit and the output bit: two channels with
        // output give 2 * 4 + 1 = 9, a cascade of three gives 3 * 4 + 3 = 15. A cascade counts as
        // having output, so cascade without output does not occur.
        switch (k * 4 + (cascade ? 2 : 0) + (keep ? 1 : 0)) {
            case 1 * 4 + 1:
                Fixed<NB, NA, 1, false, true>(f, in, out, step, n);
                return true;
            case 1 * 4 + 0:
                Fixed<NB, NA, 1, false, false>(f, in, out, step, n);
                return true;
            case 2 * 4 + 1:
#if defined(__SSE2__)
                if constexpr (NB == 5 && NA == 5) {
                    Pair5<true>(f, in, out, step, n);
                    return true;
                }
#endif
                Fixed<NB, NA, 2, false, true>(f, in, out, step, n);
                return true;
            case 2 * 4 + 0:
#if defined(__SSE2__)
                if constexpr (NB == 5 && NA == 5) {
                    Pair5<false>(f, in, out, step, n);
                    return true;
                }
#endif
                Fixed<NB, NA, 2, false, false>(f, in, out, step, n);
                return true;
            case 2 * 4 + 3:
                Fixed<NB, NA, 2, true, true>(f, in, out, step, n);
                return true;
            case 4 * 4 + 1:
                Fixed<NB, NA, 4, false, true>(f, in, out, step, n);
                return true;
            case 4 * 4 + 0:
                Fixed<NB, NA, 4, false, false>(f, in, out, step, n);
                return true;
            case 3 * 4 + 3:
                Fixed<NB, NA, 3, true, true>(f, in, out, step, n);
                return true;
            default:
                // Reached by shapes without a kernel, such as three lanes side by side or a
                // cascade of one. Nothing has been processed at this point, so Run can still do
                // the whole block the general way.
                return false;
        }
    }

    // Any lengths, the history circular (b[j] meets the input j samples ago).
    static void Generic(CIirFilter& f, const float* in, float* out, ptrdiff_t step, INT n) {
        const INT nb = f.m_nB;
        const INT na = f.m_nA;
        const float* b = f.m_pNum;
        const float* a = f.m_pDen;
        float* xh = f.m_pNumHist;
        float* yh = f.m_pDenHist;
        INT np = f.m_nNumPos;
        INT dp = f.m_nDenPos;
        for (INT i = 0; i < n; ++i) {
            const ptrdiff_t at = ptrdiff_t(i) * step;
            float w = in[at];
            // Without a numerator the input goes straight to the feedback part; with neither set
            // the sample is simply copied.
            if (nb != 0) {
                // The history runs forward from the position, in two runs either side of the
                // wrap.
                xh[np] = w;
                float acc = 0.0f;
                // With nb = 5 and np = 3, taps 0 and 1 read slots 3 and 4, then taps 2 to 4 read
                // slots 0 to 2. Splitting the sum spares a wrap test at each tap.
                const INT first = nb - np;
                for (INT j = 0; j < first; ++j) {
                    acc += b[j] * xh[np + j];
                }
                for (INT j = first; j < nb; ++j) {
                    acc += b[j] * xh[j - first];
                }
                w = acc;
                // Stepping back lands on the oldest input, which the next sample replaces, while
                // the one just stored becomes one sample old.
                np = np == 0 ? nb - 1 : np - 1;
            }
            float y = w;
            if (na != 0) {
                // The outputs of 1 .. na-1 samples ago sit forward of the position; the new one
                // replaces the oldest there.
                const INT first = na - dp;  // taps j < first read yh[dp + j]
                for (INT j = 1; j < first; ++j) {
                    y -= a[j] * yh[dp + j];
                }
                for (INT j = first > 1 ? first : 1; j < na; ++j) {
                    y -= a[j] * yh[j - first];
                }
                yh[dp] = y;
                dp = dp == 0 ? na - 1 : dp - 1;
            }
            // A null output still advances the histories, which is all a warm-up needs.
            if (out != nullptr) {
                out[at] = y;
            }
        }
        f.m_nNumPos = np;
        f.m_nDenPos = dp;
    }

    // k filters as lanes; filters of one of the fixed orders (all the same) share a pass,
    // others run one after another.
    static void Run(CIirFilter* const* f, INT k, bool cascade, const float* const* in,
                    float* const* out, ptrdiff_t step, INT n) {
        if (n <= 0) {
            return;
        }
        // Reads the first filter before any count check, so k must be at least 1. A fixed kernel
        // needs equal numerator and denominator lengths of 2, 3, 4, 5 or 7; a pair of
        // six-coefficient filters, for example, takes the general loop.
        const INT nb = f[0]->m_nB;
        const INT na = f[0]->m_nA;
        bool same = k <= (cascade ? kMaxLanes : kMaxParallel) && nb == na;
        for (INT l = 0; l < k; ++l) {
            same = same && f[l]->m_nB == nb && f[l]->m_nA == na;
        }
        if (same) {
            bool done = false;
            switch (nb) {
                case 2:
                    done = FixedOrder<2, 2>(f, k, cascade, in, out, step, n);
                    break;
                case 3:
                    done = FixedOrder<3, 3>(f, k, cascade, in, out, step, n);
                    break;
                case 4:
                    done = FixedOrder<4, 4>(f, k, cascade, in, out, step, n);
                    break;
                case 5:
                    done = FixedOrder<5, 5>(f, k, cascade, in, out, step, n);
                    break;
                case 7:
                    done = FixedOrder<7, 7>(f, k, cascade, in, out, step, n);
                    break;
                default:
                    break;
            }
            if (done) {
                return;
            }
        }
        for (INT l = 0; l < k; ++l) {
            if (cascade) {
                // The first filter moves the signal into the output and the later ones work there
                // in place. Running them block after block equals running them sample by sample,
                // as each filter depends only on its own input and past.
                Generic(*f[l], l == 0 ? in[0] : out[0], out[0], step, n);
            } else {
                Generic(*f[l], in[l], out[l], step, n);
            }
        }
    }
};

CIirFilter::CIirFilter(const float* numerator, INT nb, const float* denominator, INT na)
    : m_bOk(1),
      m_pDen(nullptr),
      m_pNum(nullptr),
      m_nA(0),
      m_nB(0),
      m_nNumPos(0),
      m_nDenPos(0),
      m_pNumHist(nullptr),
      m_pDenHist(nullptr) {
    // A set that is null or shorter than two coefficients counts as absent, not as an error, and
    // m_bOk stays set. Only a failed allocation clears it.
    if (numerator != nullptr && nb >= 2) {
        m_pNum = CopyCoefficientBlock(numerator, nb);
        if (m_pNum == nullptr) {
            m_bOk = 0;
        } else {
            m_nB = nb;
            // The history is the second half of the coefficient block and is not freed on its own.
            m_pNumHist = m_pNum + nb;
        }
    }
    if (denominator != nullptr && na >= 2) {
        m_pDen = CopyCoefficientBlock(denominator, na);
        if (m_pDen == nullptr) {
            m_bOk = 0;
        } else {
            m_nA = na;
            m_pDenHist = m_pDen + na;
        }
    }
}

CIirFilter::~CIirFilter() {
    Free();
}

float* CIirFilter::Process(float* out, float* in, INT n) {
    // A null output means in place; the returned pointer tells the caller where the result lies.
    float* dst = out != nullptr ? out : in;
    Process(dst, static_cast<const float*>(in), n);
    return dst;
}

float* CIirFilter::Process(float* out, const float* in, INT n) {
    if (in == nullptr || out == nullptr || n <= 0) {
        return out;
    }
    CIirFilter* self = this;
    IirRunner::Run(&self, 1, false, &in, &out, 1, n);
    return out;
}

void CIirFilter::ProcessPair(CIirFilter& f0, float* out0, const float* in0, CIirFilter& f1,
                             float* out1, const float* in1, INT n) {
    if (in0 == nullptr || out0 == nullptr || in1 == nullptr || out1 == nullptr || n <= 0) {
        // The single calls do their own checks, so a missing buffer on one channel does not stop
        // the other.
        f0.Process(out0, in0, n);
        f1.Process(out1, in1, n);
        return;
    }
    CIirFilter* f[2] = {&f0, &f1};
    const float* in[2] = {in0, in1};
    float* out[2] = {out0, out1};
    IirRunner::Run(f, 2, false, in, out, 1, n);
}

void CIirFilter::ProcessCascade(CIirFilter* const* filters, INT count, float* out, const float* in,
                                INT n) {
    if (filters == nullptr || count <= 0 || in == nullptr || out == nullptr || n <= 0) {
        return;
    }
    // Longer chains run filter by filter over the whole block, from the second one on in place in
    // the output. The input is read only by the first, so it may also be the output.
    if (count > IirRunner::kMaxLanes) {
        filters[0]->Process(out, in, n);
        for (INT l = 1; l < count; ++l) {
            filters[l]->Process(out, static_cast<const float*>(out), n);
        }
        return;
    }
    IirRunner::Run(filters, count, true, &in, &out, 1, n);
}

// Silences the past but keeps the coefficients, so the filter can start on a new signal at once.
void CIirFilter::Reset() {
    if (m_pNumHist != nullptr) {
        memset(m_pNumHist, 0, SIZE_T(m_nB) * sizeof(float));
    }
    if (m_pDenHist != nullptr) {
        memset(m_pDenHist, 0, SIZE_T(m_nA) * sizeof(float));
    }
    m_nNumPos = 0;
    m_nDenPos = 0;
}

void CIirFilter::UpdateCoefficients(const float* numerator, INT nb, const float* denominator,
                                    INT na) {
    const INT storedB = m_pNum != nullptr ? m_nB : 0;
    const INT storedA = m_pDen != nullptr ? m_nA : 0;
    const INT givenB = numerator != nullptr && nb >= 2 ? nb : 0;
    const INT givenA = denominator != nullptr && na >= 2 ? na : 0;
    // The blocks were sized at construction, so a set of another length, or one present on only
    // one side, is ignored and the old coefficients stay in force. On a match the histories are
    // kept, and the signal runs on through the change.
    if (givenB != storedB || givenA != storedA) {
        return;
    }
    if (givenB != 0) {
        memcpy(m_pNum, numerator, SIZE_T(nb) * sizeof(float));
    }
    if (givenA != 0) {
        memcpy(m_pDen, denominator, SIZE_T(na) * sizeof(float));
    }
}

void CIirFilter::Free() {
    FxFree(m_pNum);
    FxFree(m_pDen);
    // The history pointers point into the two blocks just released, so they are cleared with them.
    m_pNum = m_pDen = m_pNumHist = m_pDenHist = nullptr;
    m_nA = m_nB = 0;
}

CBlockFilter::CBlockFilter(INT overlap)
    : m_nCapacity(EachChannelSampleCntMax),
      m_nWorkLen(0),
      m_nOverlap(overlap < 0 ? 0 : overlap),
      m_pForward(nullptr),
      m_pBackward(nullptr),
      m_pFwd(nullptr) {
    // Room for the kept look-ahead plus the largest block. The capacity is also the limit CanRun
    // checks, so the two must change together.
    m_nWorkLen = m_nOverlap + m_nCapacity;
    m_pFwd = FxAllocFloats(SIZE_T(m_nWorkLen));
}

CBlockFilter::~CBlockFilter() {
    Free();
}

bool CBlockFilter::SetCoefficients(const float* numerator, INT nb, const float* denominator,
                                   INT na) {
    FxDelete(m_pForward);
    FxDelete(m_pBackward);
    // Two filters with the same coefficients but separate histories, one for each direction of
    // time. The signal passes the response twice: its magnitude is squared, so a 3 dB loss becomes
    // 6 dB, while the phase shifts of the two passes cancel.
    m_pForward = FxNew<CIirFilter>(numerator, nb, denominator, na);
    m_pBackward = FxNew<CIirFilter>(numerator, nb, denominator, na);
    if (!IsReady()) {
        // If either filter is unusable both are dropped, so a half-built pair is not left behind
        // and processing stays off until a later call succeeds.
        FxDelete(m_pForward);
        FxDelete(m_pBackward);
        return false;
    }
    return true;
}

bool CBlockFilter::IsReady() const {
    return m_pFwd != nullptr && m_pForward != nullptr && m_pBackward != nullptr &&
           m_pForward->IsOk() && m_pBackward->IsOk();
}

// A larger n would write past the end of the work buffer, so such a block is refused, not split.
bool CBlockFilter::CanRun(const float* out, const float* in, INT n) const {
    return IsReady() && out != nullptr && in != nullptr && n > 0 && n <= m_nCapacity;
}

namespace {

// k block filters of one overlap over their blocks. The forward pass filters the new block
// behind the look-ahead kept from the previous one; the backward pass runs from the newest
// sample back to the oldest, the first `overlap` of its outputs dropped (they are the delay).
void RunBlocks(CIirFilter* const* forward, CIirFilter* const* backward, float* const* work,
               const float* const* in, float* const* out, INT k, INT p, INT n) {
    // With p = 64 and n = 256, work[0..63] holds the look-ahead from the last call and
    // work[64..319] receives the new forward output. Samples 319 down to 256 warm the backward
    // filter, then 255 down to 0 give out[255] to out[0]. The output therefore lags the input by p
    // samples.
    const INT total = p + n;
    const float* src[CBlockFilter::kMaxLanes] = {};
    float* dst[CBlockFilter::kMaxLanes] = {};
    float* none[CBlockFilter::kMaxLanes] = {};
    for (INT l = 0; l < k; ++l) {
        dst[l] = work[l] + p;
    }
    IirRunner::Run(forward, k, false, in, dst, 1, n);
    for (INT l = 0; l < k; ++l) {
        src[l] = work[l] + total - 1;
    }
    // The backward filters still hold the state from the oldest end of the previous block, which
    // does not fit the newest end of this one. The warm-up lets that remainder fade, so the
    // overlap must be long enough for the filter's ringing to die away. An overlap of 0 skips this
    // run.
    IirRunner::Run(backward, k, false, src, none, -1, p);
    for (INT l = 0; l < k; ++l) {
        src[l] = work[l] + n - 1;
        dst[l] = out[l] + n - 1;
    }
    // The histories carry straight on from the warm-up, so nothing may reset the filters in
    // between. The inputs were fully read by the forward pass, so the outputs may be the same
    // arrays.
    IirRunner::Run(backward, k, false, src, dst, -1, n);
    for (INT l = 0; l < k; ++l) {
        // Keeps the newest p forward samples as the next call's look-ahead. The ranges overlap
        // when p exceeds n: p = 64, n = 32 moves work[32..95] to work[0..63], hence memmove.
        memmove(work[l], work[l] + n, SIZE_T(p) * sizeof(float));
    }
}

}  // namespace

// A refused call leaves the output and the filter state as they were.
void CBlockFilter::ProcessReversed(float* out, const float* in, INT n) {
    if (!CanRun(out, in, n)) {
        return;
    }
    RunBlocks(&m_pForward, &m_pBackward, &m_pFwd, &in, &out, 1, m_nOverlap, n);
}

void CBlockFilter::ProcessReversedPair(CBlockFilter& f0, float* out0, const float* in0,
                                       CBlockFilter& f1, float* out1, const float* in1, INT n) {
    // RunBlocks takes a single overlap for its lanes, so filters with different ones run singly.
    // So does a pair where one side cannot run, which lets the other still produce its block.
    if (!f0.CanRun(out0, in0, n) || !f1.CanRun(out1, in1, n) || f0.m_nOverlap != f1.m_nOverlap) {
        f0.ProcessReversed(out0, in0, n);
        f1.ProcessReversed(out1, in1, n);
        return;
    }
    CIirFilter* forward[2] = {f0.m_pForward, f1.m_pForward};
    CIirFilter* backward[2] = {f0.m_pBackward, f1.m_pBackward};
    float* work[2] = {f0.m_pFwd, f1.m_pFwd};
    const float* in[2] = {in0, in1};
    float* out[2] = {out0, out1};
    RunBlocks(forward, backward, work, in, out, 2, f0.m_nOverlap, n);
}

void CBlockFilter::ProcessReversedLanes(CBlockFilter* const* f, float* const* out,
                                        const float* const* in, INT k, INT n) {
    bool together = k >= 1 && k <= kMaxLanes;
    // Stops at the first filter that does not fit. Nothing has been processed by then, so the
    // single calls below start from unchanged state.
    for (INT l = 0; together && l < k; ++l) {
        together = f[l]->CanRun(out[l], in[l], n) && f[l]->m_nOverlap == f[0]->m_nOverlap;
    }
    if (!together) {
        for (INT l = 0; l < k; ++l) {
            f[l]->ProcessReversed(out[l], in[l], n);
        }
        return;
    }
    CIirFilter* forward[kMaxLanes];
    CIirFilter* backward[kMaxLanes];
    float* work[kMaxLanes];
    for (INT l = 0; l < k; ++l) {
        forward[l] = f[l]->m_pForward;
        backward[l] = f[l]->m_pBackward;
        work[l] = f[l]->m_pFwd;
    }
    RunBlocks(forward, backward, work, in, out, k, f[0]->m_nOverlap, n);
}

// Clears the look-ahead together with both filters. Otherwise the first overlap samples of a new
// stream would be the tail of the old one.
void CBlockFilter::Reset() {
    if (m_pFwd != nullptr) {
        memset(m_pFwd, 0, SIZE_T(m_nWorkLen) * sizeof(float));
    }
    if (m_pForward != nullptr) {
        m_pForward->Reset();
    }
    if (m_pBackward != nullptr) {
        m_pBackward->Reset();
    }
}

void CBlockFilter::Free() {
    FxDelete(m_pForward);
    FxDelete(m_pBackward);
    FxFree(m_pFwd);
    // A null work buffer makes IsReady false, so later processing calls return without touching
    // the output.
    m_pFwd = nullptr;
}
