/*
 * Delays a block stream by a fractional number of samples. The constructor fixes the Lagrange
 * weights once; Process then keeps enough history in front of each new block to run them as a
 * short FIR across block borders.
 */
#include "driver/voice/dsp/FracDelayLine.h"

#include <cmath>
#include <cstring>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr ULONG kTagFracSamples = HX_TAG("SAMP");
}

CFracDelayLine::CFracDelayLine(float delay, int order, int blockLength) {
    if (!(delay >= 0.0f && delay < float(kMaxLength)) || order < 1 || order > kMaxOrder ||
        blockLength < 1 || blockLength > kMaxLength) {
        return;
    }
    m_Order = order;
    m_Left = order / 2;
    m_Right = (order + 1) / 2;
    m_Whole = int(std::floor(delay));
    m_Fraction = delay - float(m_Whole);
    // The points ahead of the delayed position must already have arrived, which sets this minimum.
    // Delay 2.25 at order 3 gives left 1, right 2, served 2 and history 4.
    m_Served = m_Whole > m_Left ? m_Whole : m_Left;
    m_History = m_Right + m_Served;
    m_BlockLength = blockLength;
    const int points = m_Left + m_Right + 1;
    m_pCoefficients = VoicePoolFloats(points, kTagFracSamples);
    m_pBuffer = VoicePoolFloats(SIZE_T(m_History) + SIZE_T(blockLength), kTagFracSamples);
    m_pOutput = VoicePoolFloats(SIZE_T(2) * blockLength, kTagFracSamples);
    if (!m_pCoefficients || !m_pBuffer || !m_pOutput) {
        return;
    }
    m_pWhole = m_pOutput + blockLength;
    // Lagrange weights through the points j = -a/2 .. b, evaluated at j = f.
    for (int k = 0; k < points; ++k) {
        const int j = k - m_Left;
        // For f = 0.25 and order 3 the weights are about -0.055, 0.820, 0.273 and -0.039, which
        // sum to 1.
        double h = 1.0;
        for (int i = -m_Left; i <= m_Right; ++i) {
            if (i != j) {
                h *= (double(m_Fraction) - i) / double(j - i);
            }
        }
        m_pCoefficients[k] = float(h);
    }
    m_Ready = 1;
}

CFracDelayLine::~CFracDelayLine() {
    VoicePoolFree(m_pCoefficients);
    VoicePoolFree(m_pBuffer);
    VoicePoolFree(m_pOutput);
}

int CFracDelayLine::Process(const float* input, int n) {
    if (!m_Ready || !input || n < 1 || n > m_BlockLength) {
        return 0;
    }
    // The newest H samples start at the previous block's length; the ranges may overlap, hence
    // memmove.
    std::memmove(m_pBuffer, m_pBuffer + m_Previous, SIZE_T(m_History) * sizeof(float));
    std::memcpy(m_pBuffer + m_History, input, SIZE_T(n) * sizeof(float));
    m_Previous = n;
    // Input sample t sits at H + t; the point j of output t is the sample c' + j before it.
    const int a = m_Left + m_Right;
    for (int t = 0; t < n; ++t) {
        float s = 0.0f;
        for (int k = 0; k <= a; ++k) {
            // The served delay cancels out of H + t - (served + j), leaving t + a - k. In the
            // example above, output 0 reads j = 0 from index 2, two samples before the input at
            // index 4.
            s += m_pCoefficients[k] * m_pBuffer[t + a - k];
        }
        m_pOutput[t] = s;
    }
    if (m_WholeCopy) {
        std::memcpy(m_pWhole, m_pBuffer + m_History - m_Served, SIZE_T(n) * sizeof(float));
    }
    return n;
}
