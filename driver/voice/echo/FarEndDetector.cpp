#include "driver/voice/echo/FarEndDetector.h"

#include <cmath>

CFarEndDetector::CFarEndDetector(int rate, float fullScale)
    : m_FullScale(fullScale),
      m_FastRelease(rate == 8000 ? 0.998002f : 0.999f),
      m_SlowRelease(rate == 8000 ? 0.992218f : 0.996101f),
      m_Offset(0.01f * fullScale) {
    Reset();
}

void CFarEndDetector::Reset() {
    m_Fast = 0.0f;
    m_Slow = 0.1f * m_FullScale;
    m_Floor = 0.1f * m_FullScale;
    m_Active = 0;
}

int CFarEndDetector::Detect(float sample) {
    const float a = std::fabs(sample);
    m_Fast = a >= m_Fast ? a : m_FastRelease * (m_Fast - a) + a;
    m_Slow = a >= m_Slow ? a : m_SlowRelease * (m_Slow - a) + a;
    if (m_Floor <= m_Slow) {
        m_Floor = kFloorRise * (m_Floor - m_Slow) + m_Slow;
    } else {
        m_Floor = m_Slow;
    }
    if (m_Fast > kOnFactor * m_Floor + m_Offset) {
        m_Active = 1;
    } else if (m_Fast < kOffFactor * m_Floor + m_Offset) {
        m_Active = 0;
    }
    return m_Active;
}
