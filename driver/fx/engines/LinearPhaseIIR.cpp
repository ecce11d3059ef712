/*
 * Applies a recursive filter forwards in time and then backwards over the same samples, so that
 * the phase shift of one pass offsets that of the other. CIirFilter is a direct-form filter with
 * circular histories; CBlockFilter owns two of them with equal coefficients, plus the work arrays.
 * A block runs through the forward filter, is reversed together with forward output kept from
 * earlier blocks, runs through the backward filter and is reversed again. The result comes out
 * m_nOverlap samples late. SetCoefficients must have succeeded before ProcessReversed writes
 * anything.
 */
#include "driver/fx/engines/LinearPhaseIIR.h"

#include <cstring>

#include "driver/fx/engines/FxMemory.h"

namespace {

float* CopyCoefficientBlock(const float* coeffs, INT n) {
    // The second half of the block becomes the filter's history, so freeing the coefficient
    // pointer frees both.
    float* block = FxAllocFloats(SIZE_T(n) * 2);
    if (block != nullptr) {
        memcpy(block, coeffs, SIZE_T(n) * sizeof(float));
    }
    return block;
}

// The anti-alias orders with both sets present: the histories go into registers for the block
// and back into their circular places afterwards.
template <INT NB, INT NA>
void RunFixedOrder(const float* b, const float* a, float* xh, float* yh, INT& np, INT& dp,
                   float* dst, const float* in, INT n) {
    float xp[NB - 1];  // xp[j] is the input j + 1 samples ago
    float yp[NA - 1];  // yp[j] is the output j + 1 samples ago
    for (INT j = 1; j < NB; ++j) {
        // np is the slot the next input will take, so the latest input sits at np + 1 and the
        // oldest at np + NB - 1, modulo NB.
        xp[j - 1] = xh[(np + j) % NB];
    }
    for (INT j = 1; j < NA; ++j) {
        yp[j - 1] = yh[(dp + j) % NA];
    }
    for (INT i = 0; i < n; ++i) {
        const float x = in[i];
        float y = b[0] * x;
        for (INT j = 1; j < NB; ++j) {
            y += b[j] * xp[j - 1];
        }
        // a[0] is not read here or in the general loop: the denominator has to arrive scaled to a
        // leading 1.
        for (INT j = 1; j < NA; ++j) {
            y -= a[j] * yp[j - 1];
        }
        // Shifts from the oldest end; the other direction would spread xp[0] over the whole array.
        for (INT j = NB - 2; j > 0; --j) {
            xp[j] = xp[j - 1];
        }
        xp[0] = x;
        for (INT j = NA - 2; j > 0; --j) {
            yp[j] = yp[j - 1];
        }
        yp[0] = y;
        dst[i] = y;
    }
    // The position moves back one slot per sample. The second modulo handles C++'s negative
    // remainders: NB = 4, np = 1, n = 6 gives -5 % 4 = -1, then 3.
    np = ((np - n) % NB + NB) % NB;
    dp = ((dp - n) % NA + NA) % NA;
    for (INT j = 1; j < NB; ++j) {
        xh[(np + j) % NB] = xp[j - 1];
    }
    for (INT j = 1; j < NA; ++j) {
        yh[(dp + j) % NA] = yp[j - 1];
    }
}

}  // namespace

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
    // A set with fewer than two coefficients counts as absent: its length stays 0 and Process
    // skips that half of the filter.
    if (numerator != nullptr && nb >= 2) {
        m_pNum = CopyCoefficientBlock(numerator, nb);
        if (m_pNum == nullptr) {
            m_bOk = 0;
        } else {
            m_nB = nb;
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

// Filters n samples into out, or in place when out is null. Each input is read before its output
// is written, so out may equal in. Histories and positions persist, so consecutive calls act as
// one stream.
float* CIirFilter::Process(float* out, float* in, INT n) {
    float* dst = out != nullptr ? out : in;
    if (in == nullptr || n <= 0) {
        return dst;
    }
    const INT nb = m_nB;
    const INT na = m_nA;
    const float* b = m_pNum;
    const float* a = m_pDen;
    float* xh = m_pNumHist;
    float* yh = m_pDenHist;
    INT np = m_nNumPos;
    INT dp = m_nDenPos;
    // RunFixedOrder updates the position members by reference. These branches must return before
    // the write-back at the end, which would restore the old positions.
    if (nb == 4 && na == 4) {
        RunFixedOrder<4, 4>(b, a, xh, yh, m_nNumPos, m_nDenPos, dst, in, n);
        return dst;
    }
    if (nb == 7 && na == 7) {
        RunFixedOrder<7, 7>(b, a, xh, yh, m_nNumPos, m_nDenPos, dst, in, n);
        return dst;
    }
    for (INT i = 0; i < n; ++i) {
        float w = in[i];
        if (nb != 0) {
            // The history runs forward from the position (b[j] meets the input j samples ago),
            // in two runs either side of the wrap.
            xh[np] = w;
            float acc = 0.0f;
            // With nb = 5 and np = 3, first is 2: b[0] and b[1] meet xh[3] and xh[4], then b[2] to
            // b[4] meet xh[0] to xh[2].
            const INT first = nb - np;
            for (INT j = 0; j < first; ++j) {
                acc += b[j] * xh[np + j];
            }
            for (INT j = first; j < nb; ++j) {
                acc += b[j] * xh[j - first];
            }
            w = acc;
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
            // With na = 5 and dp = 4, first is 1: the loop above does nothing and this one reads
            // yh[0] to yh[3].
            for (INT j = first > 1 ? first : 1; j < na; ++j) {
                y -= a[j] * yh[j - first];
            }
            yh[dp] = y;
            dp = dp == 0 ? na - 1 : dp - 1;
        }
        dst[i] = y;
    }
    m_nNumPos = np;
    m_nDenPos = dp;
    return dst;
}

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

// Swaps coefficients under a running filter, leaving histories and positions alone. Both lengths
// must match the stored ones, an absent set counting as 0; otherwise neither set changes.
void CIirFilter::UpdateCoefficients(const float* numerator, INT nb, const float* denominator,
                                    INT na) {
    const INT storedB = m_pNum != nullptr ? m_nB : 0;
    const INT storedA = m_pDen != nullptr ? m_nA : 0;
    const INT givenB = numerator != nullptr && nb >= 2 ? nb : 0;
    const INT givenA = denominator != nullptr && na >= 2 ? na : 0;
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

// The history pointers lie inside the coefficient blocks and are not freed themselves. With both
// lengths at 0, Process copies input to output.
void CIirFilter::Free() {
    FxFree(m_pNum);
    FxFree(m_pDen);
    m_pNum = m_pDen = m_pNumHist = m_pDenHist = nullptr;
    m_nA = m_nB = 0;
}

CBlockFilter::CBlockFilter(INT overlap)
    : m_nCapacity(EachChannelSampleCntMax),
      m_nWorkLen(0),
      m_nOverlap(overlap < 0 ? 0 : overlap),
      m_pForward(nullptr),
      m_pBackward(nullptr),
      m_pWork(nullptr),
      m_pFwd(nullptr),
      m_pRev(nullptr),
      m_pBwd(nullptr) {
    // Each of the three arrays has room for the kept samples plus the largest block.
    m_nWorkLen = m_nOverlap + m_nCapacity;
    m_pWork = FxAllocFloats(SIZE_T(m_nWorkLen) * 3);
    if (m_pWork != nullptr) {
        m_pFwd = m_pWork;
        m_pRev = m_pWork + m_nWorkLen;
        m_pBwd = m_pWork + 2 * SIZE_T(m_nWorkLen);
    }
}

CBlockFilter::~CBlockFilter() {
    Free();
}

bool CBlockFilter::SetCoefficients(const float* numerator, INT nb, const float* denominator,
                                   INT na) {
    FxDelete(m_pForward);
    FxDelete(m_pBackward);
    m_pForward = FxNew<CIirFilter>(numerator, nb, denominator, na);
    m_pBackward = FxNew<CIirFilter>(numerator, nb, denominator, na);
    if (!IsReady()) {
        FxDelete(m_pForward);
        FxDelete(m_pBackward);
        return false;
    }
    return true;
}

bool CBlockFilter::IsReady() const {
    return m_pWork != nullptr && m_pForward != nullptr && m_pBackward != nullptr &&
           m_pForward->IsOk() && m_pBackward->IsOk();
}

// Blocks longer than the capacity, and calls before the filter is ready, leave out untouched.
void CBlockFilter::ProcessReversed(float* out, const float* in, INT n) {
    if (!IsReady() || out == nullptr || in == nullptr || n <= 0 || n > m_nCapacity) {
        return;
    }
    const INT p = m_nOverlap;
    const INT total = p + n;
    // Forward pass behind the look-ahead kept from the previous block.
    memcpy(m_pFwd + p, in, SIZE_T(n) * sizeof(float));
    m_pForward->Process(nullptr, m_pFwd + p, n);
    for (INT i = 0; i < total; ++i) {
        m_pRev[i] = m_pFwd[total - 1 - i];
    }
    m_pBackward->Process(m_pBwd, m_pRev, total);
    for (INT k = 0; k < n; ++k) {
        // Undoes the reversal, starting from the oldest sample. With p = 2 and n = 4, out[0] is
        // m_pBwd[5], which belongs to m_pFwd[0]; the two newest positions are held back for the
        // next block.
        out[k] = m_pBwd[total - 1 - k];
    }
    // Keeps the last p forward outputs. The ranges overlap when p exceeds n, hence memmove.
    memmove(m_pFwd, m_pFwd + n, SIZE_T(p) * sizeof(float));
}

void CBlockFilter::Reset() {
    if (m_pWork != nullptr) {
        memset(m_pWork, 0, SIZE_T(m_nWorkLen) * 3 * sizeof(float));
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
    FxFree(m_pWork);
    m_pWork = m_pFwd = m_pRev = m_pBwd = nullptr;
}
