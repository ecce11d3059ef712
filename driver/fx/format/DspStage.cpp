/*
 * Keeps each channel's samples in a buffer whose unread part starts at index 0. A derived stage
 * appends at the fill in ProcessChannel, and Consume drops samples from the front once the next
 * stage has taken them.
 */
#include "driver/fx/format/DspStage.h"

CDspStage::~CDspStage() {
    for (int ch = 0; ch < kChannels; ++ch) {
        if (m_pUpState[ch])
            ExFreePool(m_pUpState[ch]);
        if (m_pDownState[ch])
            ExFreePool(m_pDownState[ch]);
        if (m_pBuffer[ch])
            ExFreePool(m_pBuffer[ch]);
    }
}

bool CDspStage::ProcessChannel(int, const float*, int*) {
    return false;
}

bool CDspStage::Reset() {
    for (int& fill : m_nFill)
        fill = 0;
    return true;
}

bool CDspStage::Init() {
    // These virtual calls reach the derived stage's sizes only once construction is over, so Init
    // cannot be folded into the constructor.
    const int upSize = GetUpStateSize();
    const int downSize = GetDownStateSize();
    if (m_bInitialised || upSize <= 0 || downSize <= 0)
        return false;
    m_nCapacity = kCapacity;
    for (int ch = 0; ch < kChannels; ++ch) {
        m_pDownState[ch] =
            static_cast<Ipp8u*>(ExAllocatePoolWithTag(NonPagedPool, downSize, kDspBufferTag));
        if (!m_pDownState[ch])
            return false;
        m_pUpState[ch] =
            static_cast<Ipp8u*>(ExAllocatePoolWithTag(NonPagedPool, upSize, kDspBufferTag));
        if (!m_pUpState[ch])
            return false;
        m_pBuffer[ch] = static_cast<float*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(float) * m_nCapacity, kDspBufferTag));
        if (!m_pBuffer[ch])
            return false;
    }
    m_bInitialised = true;
    return true;
}

bool CDspStage::Consume(int channel, int n) {
    int& fill = m_nFill[channel];
    if (n < 0 || fill < n)
        return false;
    if (fill == n) {
        fill = 0;
        return true;
    }
    // With a fill of 500 and n = 200, the 300 samples left move from index 200 to 0; the ranges
    // overlap, so a plain copy will not do.
    ippsMove_32f(m_pBuffer[channel] + n, m_pBuffer[channel], fill - n);
    fill -= n;
    return true;
}
