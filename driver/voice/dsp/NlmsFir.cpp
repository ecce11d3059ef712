#include "driver/voice/dsp/NlmsFir.h"

CNlmsFir::CNlmsFir(int taps) {
    m_Started = 0;
    if (taps < 1 || taps > kMaxTaps) {
        return;
    }
    m_pBuffer = ippsMalloc_32f(6 * taps);
    if (!m_pBuffer) {
        return;
    }
    m_Taps = taps;
    m_pScratch = m_pBuffer + 4 * taps;
    m_pTaps = m_pBuffer + 5 * taps;
    // The window slides from buffer + 1 to 3L - 4 before it is copied back to the start; the
    // newest sample then sits at 4L - 5, inside the 4L delay-line region. Very short filters
    // repack after every step.
    m_RepackAt = 3 * taps - 4 < 2 ? 2 : 3 * taps - 4;
    Reset();
    m_Started = 1;
}

CNlmsFir::~CNlmsFir() {
    if (m_pBuffer) {
        ippsFree(m_pBuffer);
    }
}

void CNlmsFir::Reset() {
    if (!m_pBuffer) {
        return;
    }
    ippsZero_32f(m_pBuffer, 6 * m_Taps);
    m_pWrite = m_pBuffer + m_Taps;
    m_pRead = m_pBuffer + 1;
    m_Energy = 0.0f;
    m_LastOutput = 0.0f;
}

void CNlmsFir::Push(float x) {
    if (!m_pBuffer) {
        return;
    }
    const float leaving = m_pRead[-1];
    *m_pWrite++ = x;
    m_Energy += x * x - leaving * leaving;
}

float CNlmsFir::Output() {
    if (!m_pBuffer) {
        return 0.0f;
    }
    // One pass, the products and their sum in double.
    Ipp32f sum = 0.0f;
    ippsDotProd_32f(m_pRead, m_pTaps, m_Taps, &sum);
    m_LastOutput = sum;
    return sum;
}

float CNlmsFir::Update(float m) {
    if (!m_pBuffer) {
        return 0.0f;
    }
    m_LastOutput += m * m_Energy;
    ippsAddProductC_32f(m_pRead, m, m_pTaps, m_Taps);
    return m_LastOutput;
}

void CNlmsFir::Advance() {
    if (!m_pBuffer) {
        return;
    }
    ++m_pRead;
    if (m_pRead - m_pBuffer >= m_RepackAt) {
        // Keep the sample before the window (the next one to leave the energy) and the window.
        // The regions overlap for very short filters, hence a move.
        const ptrdiff_t distance = (m_pRead - 1) - m_pBuffer;
        ippsMove_32f(m_pRead - 1, m_pBuffer, m_Taps + 1);
        m_pWrite -= distance;
        m_pRead = m_pBuffer + 1;
    }
}

int CNlmsFir::Diverged() {
    if (!m_pBuffer) {
        return 0;
    }
    const int half = m_Taps / 2;
    Ipp32f older = 0.0f;
    Ipp32f newer = 0.0f;
    ippsAbs_32f(m_pTaps, m_pScratch, m_Taps);
    ippsSum_32f(m_pScratch, half, &older, ippAlgHintAccurate);
    ippsSum_32f(m_pScratch + m_Taps - half, half, &newer, ippAlgHintAccurate);
    return older > 0.5f * newer ? -1 : 0;
}
