/*
 * Sets release factors and offset for the rate and scale; Detect wraps each sample in its own Run,
 * whose destructor writes the state back.
 */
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
    return Run(*this).Step(sample);
}
