/*
 * Wraps IPP's complex FFT with a lazy rebuild: SetSize only records the new size and raises a
 * flag, and the next Prepare, which Transform calls itself, frees the old transform and builds the
 * new one.
 */
#include "driver/voice/dsp/FftBlock.h"

CFftBlock::~CFftBlock() {
    FreeTransform();
}

void CFftBlock::SetSize(int n) {
    if (n < 2) {
        return;
    }
    int order = 0;
    // Rounds down to a power of two: n = 320 stops at order 8, size 256.
    while ((n >> (order + 1)) != 0) {
        ++order;
    }
    if (order == m_Order) {
        return;
    }
    m_Order = order;
    m_Size = 1 << order;
    m_PreparedFlags |= kNeedsRebuild;
}

void CFftBlock::FreeTransform() {
    if (m_pSpec) {
        ippsFFTFree_C_32f(m_pSpec);
        m_pSpec = nullptr;
    }
    if (m_pBuffer) {
        ippsFree(m_pBuffer);
        m_pBuffer = nullptr;
    }
    if (m_pWork) {
        ippsFree(m_pWork);
        m_pWork = nullptr;
    }
}

int CFftBlock::Prepare() {
    if ((m_PreparedFlags & kNeedsRebuild) == 0) {
        m_PreparedFlags = 0;
        return kUnchanged;
    }
    // The flag is cleared before the build, so a failed build is not repeated until the flag is
    // raised again; until then Transform returns 0.
    m_PreparedFlags = 0;
    FreeTransform();
    if (ippsFFTInitAlloc_C_32f(&m_pSpec, m_Order, IPP_FFT_NODIV_BY_ANY, ippAlgHintNone) !=
        ippStsNoErr) {
        m_pSpec = nullptr;
        return kPrepareFailed;
    }
    int bufferSize = 0;
    if (ippsFFTGetBufSize_C_32f(m_pSpec, &bufferSize) != ippStsNoErr) {
        FreeTransform();
        return kPrepareFailed;
    }
    // A size of 0 means IPP needs no work buffer, and m_pBuffer stays null.
    if (bufferSize > 0) {
        m_pBuffer = ippsMalloc_8u(bufferSize);
        if (!m_pBuffer) {
            FreeTransform();
            return kPrepareFailed;
        }
    }
    m_pWork = ippsMalloc_32f(2 * m_Size);
    if (!m_pWork) {
        FreeTransform();
        return kPrepareFailed;
    }
    return kPrepared;
}

int CFftBlock::ProcessInPlace(float* re, float* im, int n) {
    return Transform(re, im, re, im, n);
}

int CFftBlock::Transform(const float* reIn, const float* imIn, float* reOut, float* imOut, int n) {
    Prepare();
    if (!IsReady() || n < m_Size || !reIn || !imIn || !reOut || !imOut) {
        return 0;
    }
    // Results go to the work arrays first, so a failed transform leaves the outputs untouched,
    // even when they are also the inputs.
    Ipp32f* workRe = m_pWork;
    Ipp32f* workIm = m_pWork + m_Size;
    if (ippsFFTFwd_CToC_32f(reIn, imIn, workRe, workIm, m_pSpec, m_pBuffer) != ippStsNoErr) {
        return 0;
    }
    ippsCopy_32f(workRe, reOut, m_Size);
    ippsCopy_32f(workIm, imOut, m_Size);
    return n;
}
