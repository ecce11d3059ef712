/*
 * Changes each channel's rate by a whole factor with an IPP multirate FIR, up or down as m_bUp
 * says. Init allocates the states, but m_pFilter is set only by Reset, so Reset must follow Init
 * and each change of direction before ProcessChannel runs. Outputs are appended at the channel's
 * fill, and a call takes only as much input as the buffer has room for.
 */
#include "driver/fx/format/DspRateFirStage.h"

#include "driver/fx/format/DspFilterTables.h"

CDspRateX2Stage::CDspRateX2Stage() : CDspRateFirStage(2, g_DspRateX2Taps, 66) {}
CDspRateX4Stage::CDspRateX4Stage() : CDspRateFirStage(4, g_DspRateX4Taps, 132) {}

int CDspRateFirStage::GetUpStateSize() const {
    int size = 0;
    ippsFIRMRGetStateSize_32f(m_nTapsLen, m_nFactor, 1, &size);
    return size;
}

int CDspRateFirStage::GetDownStateSize() const {
    int size = 0;
    ippsFIRMRGetStateSize_32f(m_nTapsLen, 1, m_nFactor, &size);
    return size;
}

bool CDspRateFirStage::Reset() {
    CDspStage::Reset();
    // Before Init the state pointers are null, so there is nothing to build a filter in.
    if (!m_bInitialised)
        return true;
    const int up = m_bUp ? m_nFactor : 1;
    const int down = m_bUp ? 1 : m_nFactor;
    for (int ch = 0; ch < kChannels; ++ch)
        ippsFIRMRInit_32f(&m_pFilter[ch], m_pTaps, m_nTapsLen, up, 0, down, 0, nullptr,
                          m_bUp ? m_pUpState[ch] : m_pDownState[ch]);
    return true;
}

bool CDspRateFirStage::ProcessChannel(int channel, const float* input, int* count) {
    const int f = m_nFactor;
    int left = *count;
    int consumed = 0;
    int& fill = m_nFill[channel];
    float* buffer = m_pBuffer[channel];
    IppsFIRState_32f* filter = m_pFilter[channel];
    if (m_bUp) {
        // Zero-stuffing loses a factor f of level; the outputs are scaled back.
        while (left > 0) {
            const int space = m_nCapacity - fill;
            if (space < f)
                break;
            // Each input gives f outputs, so only whole groups are written: with f = 4, 10 free
            // places and 5 inputs left, k is 2, 8 places fill and the last 2 stay empty.
            const int k = space >= f * left ? left : space / f;
            ippsFIR_32f(input + consumed, buffer + fill, k, filter);
            ippsMulC_32f_I(float(f), buffer + fill, f * k);
            fill += f * k;
            consumed += k;
            left -= k;
        }
    } else {
        // Fewer than f leftover inputs wait in the previous stage.
        while (left >= f) {
            const int space = m_nCapacity - fill;
            if (space == 0)
                break;
            const int k = left / f < space ? left / f : space;
            ippsFIR_32f(input + consumed, buffer + fill, k, filter);
            fill += k;
            consumed += f * k;
            left -= f * k;
        }
    }
    *count = consumed;
    return true;
}
